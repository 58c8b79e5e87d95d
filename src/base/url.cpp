#include "base/url.h"

#include <cctype>

#include "base/unicode.h"

namespace qv {

namespace {


bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '~' ||
         c == '%';
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return fail("The address holds a character no address may hold.");
  }
  Url u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("The address has no scheme.");
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail("The address has no scheme.");
    u.scheme.push_back(ascii_lower(c));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    u.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail("The address has a broken host.");
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail("The address has a broken host.");
        port = after.substr(1);
      }
      for (char c : host.substr(1, host.size() - 2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
          return fail("The address has a broken host.");
      }
      for (char c : host) u.host.push_back(ascii_lower(c));
    } else {
      if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
      }
      for (char c : host) {
        char l = ascii_lower(c);
        if (!host_char(l)) return fail("The address has a broken host.");
        u.host.push_back(l);
      }
    }
    if (!port.empty()) {
      uint32_t v = 0;
      if (port.size() > 5) return fail("The address has a broken port.");
      for (char c : port) {
        if (c < '0' || c > '9') return fail("The address has a broken port.");
        v = v * 10 + static_cast<uint32_t>(c - '0');
      }
      if (v > 65535) return fail("The address has a broken port.");
      u.port = static_cast<uint16_t>(v);
    }
  }
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  return u;
}

std::optional<uint16_t> effective_port(const Url& u) {
  if (u.port) return u.port;
  if (u.scheme == "http") return 80;
  if (u.scheme == "https") return 443;
  return std::nullopt;
}

bool same_origin(const Url& a, const Url& b) {
  return a.has_authority && b.has_authority && a.scheme == b.scheme && a.host == b.host &&
         effective_port(a) == effective_port(b);
}

bool is_https_address(std::string_view text) {
  auto u = parse_url(text);
  return u && u->scheme == "https" && u->has_authority && !u->host.empty();
}

}  // namespace qv
