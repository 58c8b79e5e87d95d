#include "core/settings.h"

#include <openssl/rand.h>

#include "base/text_format.h"
#include "base/secret_store.h"

namespace qv {

namespace fs = std::filesystem;

Settings default_settings() {
  Settings s;
  s.server = std::string(DEFAULT_SERVER);
  return s;
}

Settings load_settings(Files& files, const fs::path& dir, SecretStore& secrets) {
  const fs::path file = dir / "settings.json";
  Settings s = default_settings();
  bool clear_token = false, clear_key = false;
  if (auto bytes = files.read(file)) {
    if (auto parsed = json::parse<Settings>(*bytes)) {
      s = std::move(*parsed);
      clear_token = !s.token.empty();
      clear_key = !s.bridge_key.empty();
    } else {
      keep_aside(files, file);
    }
  } else if (files.exists(file)) {
    keep_aside(files, file);  // there but unreadable: the next save must not destroy it
  }
  // A read that fails is no answer: the store may well hold the entry.
  auto read = [&](std::string_view entry, std::string& value, bool& unread) {
    auto v = secrets.get(entry);
    if (!v) {
      unread = true;
      return;
    }
    if (*v) value = **v;
  };
  read(SECRET_DEVICE_TOKEN, s.token, s.token_unread);
  read(SECRET_BRIDGE_KEY, s.bridge_key, s.bridge_key_unread);
  if ((clear_token || clear_key) && !s.token_unread && !s.bridge_key_unread) {
    // The file keeps its clear values until the store holds them.
    bool held = store_secret(secrets, SECRET_DEVICE_TOKEN, s.token).has_value();
    held = store_secret(secrets, SECRET_BRIDGE_KEY, s.bridge_key).has_value() && held;
    if (held) (void)save_settings_file(files, dir, s, secrets);
  }
  return s;
}

Status save_settings_file(Files& files, const fs::path& dir, Settings& s, SecretStore& secrets) {
  auto read_again = [&](std::string_view entry, std::string& value, bool& unread) -> Status {
    if (!unread) return {};
    auto v = secrets.get(entry);
    if (!v) return fail(qv::format("The credential store could not be read: {}", v.error()));
    // What the store holds wins over a value made while it could not be read.
    unread = false;
    if (*v) value = **v;
    return {};
  };
  if (auto r = read_again(SECRET_DEVICE_TOKEN, s.token, s.token_unread); !r) return r;
  if (auto r = read_again(SECRET_BRIDGE_KEY, s.bridge_key, s.bridge_key_unread); !r) return r;
  if (auto made = files.make_folders(dir); !made) return made;
  if (auto r = store_secret(secrets, SECRET_DEVICE_TOKEN, s.token); !r)
    return fail(qv::format("The device token could not be kept in the credential store: {}", r.error()));
  if (auto r = store_secret(secrets, SECRET_BRIDGE_KEY, s.bridge_key); !r)
    return fail(qv::format("The bridge key could not be kept in the credential store: {}", r.error()));
  Settings on_disk = s;
  on_disk.token.clear();
  on_disk.bridge_key.clear();
  // A text that is not valid UTF-8 is written with U+FFFD in its place
  // rather than failing the whole file.
  // The text of a failed write is the system's message alone.
  auto written = files.replace(dir / "settings.json",
                               json::to_json(on_disk).dump(2, ' ', false, json::ordered_json::error_handler_t::replace));
  if (!written) return fail(written.error().system_text());
  return {};
}

std::string random_hex_key(size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned char b[4];
    if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no secure randomness: never make a weak key
    uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    out.push_back(kHex[v >> 28]);
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool is_loopback_http(std::string_view address) {
  constexpr std::string_view prefix = "http://";
  if (!address.starts_with(prefix)) return false;
  std::string_view rest = address.substr(prefix.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && colon + 1 < authority.size()) {
    bool digits = true;
    for (char c : authority.substr(colon + 1)) digits = digits && c >= '0' && c <= '9';
    if (digits) host = authority.substr(0, colon);
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace qv
