// Release packages for the updater's tests: gzip-compressed tar archives
// written entry by entry (so that the bad ones can be made too), and
// signatures made by Debian's minisign under throwaway keys.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

struct TarEntry {
  char type = '0';        // '0' file, '5' folder, '2' symlink, '1' hard link, '3' device, '6' pipe
  std::string name;
  std::string content;    // a file's bytes, or a link's target
  unsigned mode = 0644;
  bool pax_name = false;  // give the name in a pax header instead
  bool pax_link = false;  // give a link's target in a pax header too
};

// len - 1 octal digits and a NUL, as tar writes its numbers.
inline void put_octal(char* field, size_t len, uint64_t v) {
  field[len - 1] = '\0';
  for (size_t i = len - 1; i-- > 0; v >>= 3) field[i] = static_cast<char>('0' + (v & 7));
}

inline std::string tar_header(const TarEntry& e, const std::string& name, uint64_t size) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  put_octal(h.data() + 100, 8, e.mode);
  put_octal(h.data() + 108, 8, 0);
  put_octal(h.data() + 116, 8, 0);
  put_octal(h.data() + 124, 12, size);
  put_octal(h.data() + 136, 12, 1'700'000'000);
  h[156] = e.type;
  if (e.type == '1' || e.type == '2') std::memcpy(h.data() + 157, e.content.data(), std::min<size_t>(e.content.size(), 100));
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

inline void pad_block(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

inline std::string pax_record(const std::string& key, const std::string& value) {
  std::string rec = " " + key + "=" + value + "\n";
  size_t len = rec.size() + 2;
  while (std::to_string(len).size() + rec.size() != len) ++len;
  return std::to_string(len) + rec;
}

inline std::string tar_of(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (e.pax_name || e.pax_link) {
      std::string pax = (e.pax_name ? pax_record("path", e.name) : "") + (e.pax_link ? pax_record("linkpath", e.content) : "");
      TarEntry x{'x', "", "", 0644};
      out += tar_header(x, "PaxHeader", pax.size());
      out += pax;
      pad_block(out);
    }
    bool has_body = e.type == '0';
    out += tar_header(e, e.pax_name ? "long" : e.name, has_body ? e.content.size() : 0);
    if (has_body) {
      out += e.content;
      pad_block(out);
    }
  }
  out.append(1024, '\0');
  return out;
}

inline std::string gzip(const std::string& raw) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string tar_gz(const std::vector<TarEntry>& entries) { return gzip(tar_of(entries)); }

// The smallest package that installs: the folder of version with a program
// and a data file.
inline std::vector<TarEntry> good_package(const std::string& program = "#!/bin/sh\necho new\n",
                                          const std::string& version = "1.4.12") {
  const std::string v = version + "/";
  return {{'5', version, "", 0755},
          {'5', v + "bin", "", 0755},
          {'0', v + "bin/qv-observer", program, 0755},
          {'0', v + "share/icons/32x32.png", "png", 0644},
          {'2', v + "share/icon.png", "icons/32x32.png", 0777}};
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline int run_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A throwaway minisign key pair made by Debian's minisign, without a password.
class SigningKey {
 public:
  explicit SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    EXPECT_EQ(run_quiet("minisign -G -W -f -p '" + pub().string() + "' -s '" + secret().string() + "'"), 0);
  }
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path secret() const { return dir_ / "key.key"; }
  // The key file's text, and its base64 as the configuration holds it.
  std::string pub_text() const { return read_file(pub()); }
  std::string pub_base64() const {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = pub_text(), out;
    for (size_t i = 0; i < in.size(); i += 3) {
      uint32_t n = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
      if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
      out += abc[(n >> 18) & 63];
      out += abc[(n >> 12) & 63];
      out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
      out += i + 2 < in.size() ? abc[n & 63] : '=';
    }
    return out;
  }
  // Signs bytes; legacy makes the old whole-message form.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& comment = "") const {
    std::filesystem::path m = dir_ / ("msg-" + std::to_string(++n_));
    write_file(m, bytes);
    std::string cmd = "minisign -S -s '" + secret().string() + "' -m '" + m.string() + "'";
    if (legacy) cmd += " -l";
    if (!comment.empty()) cmd += " -t '" + comment + "'";
    EXPECT_EQ(run_quiet(cmd), 0) << cmd;
    return read_file(m.string() + ".minisig");
  }

 private:
  std::filesystem::path dir_;
  mutable int n_ = 0;
};

}  // namespace qv::test
