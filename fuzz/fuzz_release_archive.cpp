// The release package reader over arbitrary archives. The first byte picks
// the form of the rest: a package as it comes (gzip and all), or a bare tar
// archive that is compressed here after every header's checksum has been
// made right, so that the search reaches the entries. The second byte gives
// the size of the pieces fed. Whatever the reader hands over is checked
// against what it promises: relative paths that stay in the folder, each
// given once and none behind a link, links that lead nowhere outside even
// when followed through one another, file contents of their stated size,
// and the limits. The archive holds the folder of version 1.4.12, and the
// paths handed over are relative to it.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/release_archive.h"

namespace {

void check(bool ok, const char* what, const std::string& path = {}) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", what, path.c_str());
    std::abort();
  }
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t slash = std::min(s.find('/', i), s.size());
    out.emplace_back(s.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// What an unpacker would make of the entries, and the checks on each.
struct Model final : qv::ArchiveSink {
  qv::ArchiveLimits limits;
  std::set<std::string> given;
  std::map<std::string, std::string> links;
  std::optional<qv::ArchiveEntry> open;
  uint64_t got = 0, unpacked = 0;

  explicit Model(qv::ArchiveLimits l) : limits(l) {}

  // Where a walk from the folder `at` along `target` ends, following the
  // links met on the way as the system would; none when it leaves the folder.
  // As in the system, a walk follows at most 40 links: past them it ends
  // where it is (the system refuses it).
  std::optional<std::vector<std::string>> walk(std::vector<std::string> at, std::string_view target, int& follows) const {
    for (const auto& p : split(target)) {
      if (follows > 40) return at;
      if (p.empty() || p == ".") continue;
      if (p == "..") {
        if (at.empty()) return std::nullopt;
        at.pop_back();
        continue;
      }
      at.push_back(p);
      auto link = links.find(joined(at));
      if (link == links.end()) continue;
      at.pop_back();
      ++follows;
      auto next = walk(at, link->second, follows);
      if (!next) return std::nullopt;
      at = std::move(*next);
    }
    return at;
  }

  void check_links() const {
    for (const auto& [path, target] : links) {
      auto at = split(path);
      at.pop_back();
      int follows = 0;
      check(walk(at, target, follows).has_value(), "a link leads out of the folder", path);
    }
  }

  qv::Status begin(const qv::ArchiveEntry& e) override {
    check(!open, "an entry begins inside another", e.path);
    check(!e.path.empty() && e.path.size() <= limits.max_path, "a path is empty or too long", e.path);
    check(e.path.find('\0') == std::string::npos, "a path holds a zero byte", e.path);
    for (const auto& p : split(e.path)) check(!p.empty() && p != "." && p != "..", "a path has a bad part", e.path);
    check(given.insert(e.path).second, "a path is given twice", e.path);
    check(given.size() <= limits.max_entries, "more entries than the limit", e.path);
    for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      check(!links.contains(e.path.substr(0, slash)), "an entry behind a link", e.path);
    if (e.kind == qv::ArchiveEntry::Kind::symlink) {
      // Nothing given before may lie below the link either.
      auto below = given.lower_bound(e.path + "/");
      check(below == given.end() || !below->starts_with(e.path + "/"), "an entry behind a later link", *below);
      check(!e.link_target.empty() && e.link_target.front() != '/', "a link is empty or absolute", e.path);
      check(e.link_target.find('\0') == std::string::npos, "a link holds a zero byte", e.path);
      check(e.link_target.size() <= limits.max_path, "a link is too long", e.path);
      links[e.path] = e.link_target;
      check_links();
    }
    if (e.kind == qv::ArchiveEntry::Kind::file) {
      unpacked += e.size;
      check(unpacked <= limits.max_unpacked_bytes, "more unpacked bytes than the limit", e.path);
    }
    open = e;
    got = 0;
    return {};
  }
  qv::Status data(std::span<const unsigned char> piece) override {
    check(open && open->kind == qv::ArchiveEntry::Kind::file, "data outside a file");
    got += piece.size();
    check(got <= open->size, "more data than the file's size", open->path);
    return {};
  }
  qv::Status end() override {
    check(open.has_value(), "an entry ends that did not begin");
    check(open->kind != qv::ArchiveEntry::Kind::file || got == open->size, "less data than the file's size", open->path);
    open.reset();
    return {};
  }
};

// Every non-zero block gets the checksum a header would have.
std::string with_checksums(std::string tar) {
  tar.resize((tar.size() + 511) / 512 * 512, '\0');
  for (size_t at = 0; at < tar.size(); at += 512) {
    char* h = tar.data() + at;
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) continue;
    std::fill(h + 148, h + 156, ' ');
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum);
  }
  return tar;
}

std::string gzip(const std::string& raw) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string package = data[0] & 1 ? rest : gzip(with_checksums(rest));
  // Small limits now and then, so that reaching them is searched too.
  qv::ArchiveLimits limits = data[0] & 2 ? qv::ArchiveLimits{4096, 8, 120} : qv::ArchiveLimits{};
  size_t piece = data[1] ? data[1] : package.size() + 1;

  Model model(limits);
  bool ok;
  {
    qv::ReleaseArchiveReader reader(model, "1.4.12", limits);
    ok = true;
    for (size_t i = 0; ok && i < package.size(); i += piece)
      ok = bool(reader.feed({reinterpret_cast<const unsigned char*>(package.data()) + i,
                             std::min(piece, package.size() - i)}));
    if (ok) ok = bool(reader.finish());
  }
  if (ok) check(!model.open, "the archive ends inside an entry", model.open ? model.open->path : "");
  model.check_links();
  return 0;
}
