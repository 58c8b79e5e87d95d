#include "update/release_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.h"
#include "update/release_feed.h"

namespace qv {

namespace {

constexpr size_t BLOCK = 512;
constexpr size_t MAX_META = 64 * 1024;  // a long name or pax header

// One parsed path: its parts, none empty, ".", or "..".
Result<std::vector<std::string>> parts_of(std::string_view raw, size_t max_path) {
  if (raw.size() > max_path) return fail("the package holds a path that is too long");
  if (raw.starts_with('/')) return fail(qv::format("the package holds an absolute path: {}", raw));
  if (raw.find('\0') != std::string_view::npos) return fail("the package holds a path with a zero byte");
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t slash = raw.find('/', i);
    if (slash == std::string_view::npos) slash = raw.size();
    std::string_view p = raw.substr(i, slash - i);
    if (p == "..") return fail(qv::format("the package holds a path that leaves its folder: {}", raw));
    if (!p.empty() && p != ".") parts.emplace_back(p);
    i = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::optional<uint64_t> number_field(const unsigned char* f, size_t n) {
  if (n && (f[0] & 0x80)) {  // GNU base-256
    if (f[0] != 0x80) return std::nullopt;  // negative or too large
    uint64_t v = 0;
    for (size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | f[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && f[i] == ' ') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (f[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  if (!any) return 0;
  return v;
}

std::string text_field(const unsigned char* f, size_t n) {
  size_t len = 0;
  while (len < n && f[len]) ++len;
  return std::string(reinterpret_cast<const char*>(f), len);
}

bool checksum_ok(const unsigned char* h) {
  auto stored = number_field(h + 148, 8);
  if (!stored) return false;
  uint64_t u = 0;
  int64_t s = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    unsigned char c = (i >= 148 && i < 156) ? ' ' : h[i];
    u += c;
    s += static_cast<signed char>(c);
  }
  return *stored == u || static_cast<int64_t>(*stored) == s;
}

// The pax records "len key=value\n" that name a path, a link or a size.
struct Pax {
  std::optional<std::string> path, linkpath;
  std::optional<uint64_t> size;
};

Result<Pax> parse_pax(std::string_view text) {
  Pax pax;
  while (!text.empty()) {
    size_t sp = text.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 8) return fail("the package holds a broken pax header");
    size_t len = 0;
    for (size_t i = 0; i < sp; ++i) {
      if (text[i] < '0' || text[i] > '9') return fail("the package holds a broken pax header");
      len = len * 10 + (text[i] - '0');
    }
    if (len <= sp + 1 || len > text.size() || text[len - 1] != '\n') return fail("the package holds a broken pax header");
    std::string_view rec = text.substr(sp + 1, len - sp - 2);
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return fail("the package holds a broken pax header");
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") pax.path = std::string(value);
    else if (key == "linkpath") pax.linkpath = std::string(value);
    else if (key == "size") {
      uint64_t v = 0;
      if (value.empty() || value.size() > 19) return fail("the package holds a broken pax header");
      for (char c : value) {
        if (c < '0' || c > '9') return fail("the package holds a broken pax header");
        v = v * 10 + (c - '0');
      }
      pax.size = v;
    }
    text.remove_prefix(len);
  }
  return pax;
}

}  // namespace

struct ReleaseArchiveReader::Impl {
  ArchiveSink& sink;
  std::string version;  // the one folder's name
  ArchiveLimits limits;
  z_stream z{};
  bool z_ready = false;
  bool z_ended = false;
  std::optional<std::string> error;

  // Tar state.
  enum class State { header, file, meta, skip, ended } state = State::header;
  std::vector<unsigned char> block;  // a header being gathered
  uint64_t left = 0;                 // content bytes still to come in this entry
  uint64_t pad = 0;                  // padding after them
  char meta_kind = 0;                // 'L', 'K', 'x' or 'g' while gathering meta
  std::string meta;
  std::optional<std::string> long_name, long_link;
  Pax pax;
  uint64_t entries = 0, unpacked = 0;
  std::set<std::string> seen;   // every path given so far
  std::set<std::string> links;  // the symlinks among them

  Impl(ArchiveSink& s, std::string v, ArchiveLimits l) : sink(s), version(std::move(v)), limits(l) {
    z_ready = inflateInit2(&z, 15 + 16) == Z_OK;  // gzip wrapper only
  }
  ~Impl() {
    if (z_ready) inflateEnd(&z);
  }

  Status stop(std::string text) {
    if (!error) error = std::move(text);
    return fail(*error);
  }

  Status take_header(const unsigned char* h) {
    if (std::all_of(h, h + BLOCK, [](unsigned char c) { return c == 0; })) return end_archive();
    if (!checksum_ok(h)) return stop("the package's archive is damaged (a header's checksum does not match)");
    auto size = number_field(h + 124, 12);
    if (!size) return stop("the package's archive is damaged (a size is unreadable)");
    char type = static_cast<char>(h[156]);
    if (pax.size) size = pax.size;
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') return begin_meta(type, *size);

    auto [name, link] = entry_names(h);
    auto kind = entry_kind(type, name);
    if (!kind) return stop(kind.error());
    auto parts = parts_of(name, limits.max_path);
    if (!parts) return stop(parts.error());
    auto inside = strip_version_folder(*parts, *kind);
    if (!inside) return stop(inside.error());
    if (!*inside) return skip(*size);
    ArchiveEntry e;
    e.kind = *kind;
    e.path = joined(*parts);
    if (auto s = take_path(*parts, e.path); !s) return s;
    if (e.kind == ArchiveEntry::Kind::symlink)
      if (auto s = take_link(e, *parts, link); !s) return s;
    if (e.kind == ArchiveEntry::Kind::file)
      if (auto s = take_file(e, h, *size); !s) return s;
    return begin_entry(e, *size);
  }

  // A block of zeros ends the archive, unless a long name or a pax header
  // still waits for its entry.
  Status end_archive() {
    if (long_name || long_link || pax.path || pax.linkpath || pax.size)
      return stop("the package's archive ends inside an entry");
    state = State::ended;
    return {};
  }

  // A GNU long name or link, or a pax header, that the next entry uses.
  Status begin_meta(char type, uint64_t size) {
    if (size > MAX_META) return stop("the package holds a header that is too long");
    meta_kind = type;
    meta.clear();
    left = size;
    pad = (BLOCK - left % BLOCK) % BLOCK;
    state = State::meta;
    if (left == 0) return end_meta();
    return {};
  }

  // The entry's path and link target: those that a long name or a pax header
  // gave for it, else the header's own. Either is used up here.
  std::pair<std::string, std::string> entry_names(const unsigned char* h) {
    std::string name = text_field(h, 100);
    if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
      std::string prefix = text_field(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (long_name) name = *long_name;
    if (pax.path) name = *pax.path;
    std::string link = text_field(h + 157, 100);
    if (long_link) link = *long_link;
    if (pax.linkpath) link = *pax.linkpath;
    long_name.reset();
    long_link.reset();
    pax = Pax{};
    return {std::move(name), std::move(link)};
  }

  static Result<ArchiveEntry::Kind> entry_kind(char type, const std::string& name) {
    switch (type) {
      case '0': case '\0': case '7': return ArchiveEntry::Kind::file;
      case '5': return ArchiveEntry::Kind::directory;
      case '2': return ArchiveEntry::Kind::symlink;
      case '1': return fail(qv::format("the package holds a hard link: {}", name));
      case '3': case '4': return fail(qv::format("the package holds a device file: {}", name));
      case '6': return fail(qv::format("the package holds a pipe: {}", name));
      default: return fail(qv::format("the package holds an entry of an unknown kind: {}", name));
    }
  }

  // Takes the version folder off the front of parts. False for the archive's
  // own top and for the version folder itself, which are no entries.
  Result<bool> strip_version_folder(std::vector<std::string>& parts, ArchiveEntry::Kind kind) const {
    if (parts.empty()) {
      if (kind != ArchiveEntry::Kind::directory) return fail("the package holds an entry without a name");
      return false;
    }
    if (parts[0] != version) {
      if (seen.empty() && parse_release_version(parts[0]))
        return fail(qv::format("the package is version {}, not {} as offered", parts[0], version));
      return fail(qv::format("the package holds {} outside the folder of version {}", joined(parts), version));
    }
    parts.erase(parts.begin());
    if (parts.empty()) {
      if (kind != ArchiveEntry::Kind::directory) return fail(qv::format("the package holds no folder of version {}", version));
      return false;
    }
    return true;
  }

  // Counts the entry, and refuses a path given before or one behind a link.
  Status take_path(const std::vector<std::string>& parts, const std::string& path) {
    if (++entries > limits.max_entries) return stop("the package holds too many entries");
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i ? "/" : "") + parts[i];
      if (links.contains(prefix)) return stop(qv::format("the package holds a path behind a link: {}", path));
    }
    if (!seen.insert(path).second) return stop(qv::format("the package holds {} twice", path));
    return {};
  }

  // A link: nothing given before lies behind it, and its target stays in the folder.
  Status take_link(ArchiveEntry& e, const std::vector<std::string>& parts, const std::string& link) {
    // Nothing given before may lie behind the link either.
    if (auto below = seen.lower_bound(e.path + "/"); below != seen.end() && below->starts_with(e.path + "/"))
      return stop(qv::format("the package holds a path behind a link: {}", *below));
    if (link.empty() || link.starts_with('/'))
      return stop(qv::format("the package holds a link that leaves its folder: {}", e.path));
    if (link.find('\0') != std::string::npos)
      return stop(qv::format("the package holds a link with a zero byte: {}", e.path));
    // The target, read from the link's own folder, must stay inside. It
    // may only climb before it names anything: a name it then climbs back
    // from could be a link itself, now or later in the archive, and lead
    // anywhere.
    std::vector<std::string> at(parts.begin(), parts.end() - 1);
    bool named = false;
    size_t i = 0;
    while (i <= link.size()) {
      size_t slash = link.find('/', i);
      if (slash == std::string::npos) slash = link.size();
      std::string p = link.substr(i, slash - i);
      if (p == "..") {
        if (named) return stop(qv::format("the package holds a link with \"..\" inside its target: {}", e.path));
        if (at.empty()) return stop(qv::format("the package holds a link that leaves its folder: {}", e.path));
        at.pop_back();
      } else if (!p.empty() && p != ".") {
        at.push_back(p);
        named = true;
      }
      i = slash + 1;
    }
    if (link.size() > limits.max_path) return stop("the package holds a path that is too long");
    e.link_target = link;
    links.insert(e.path);
    return {};
  }

  // A file: its execute bit and size, within what the package may unpack to.
  Status take_file(ArchiveEntry& e, const unsigned char* h, uint64_t size) {
    auto mode = number_field(h + 100, 8);
    e.executable = mode && (*mode & 0111);
    e.size = size;
    if (size > limits.max_unpacked_bytes - std::min(unpacked, limits.max_unpacked_bytes))
      return stop("the package unpacks to more than its size limit");
    unpacked += size;
    return {};
  }

  // Hands the entry to the sink; a file's content follows.
  Status begin_entry(const ArchiveEntry& e, uint64_t size) {
    if (auto s = sink.begin(e); !s) return stop(s.error());
    if (e.kind != ArchiveEntry::Kind::file) {
      if (auto s = sink.end(); !s) return stop(s.error());
      return skip(size);
    }
    left = size;
    pad = (BLOCK - left % BLOCK) % BLOCK;
    state = State::file;
    if (left == 0) return end_file();
    return {};
  }

  Status skip(uint64_t size) {
    if (size > limits.max_unpacked_bytes) return stop("the package unpacks to more than its size limit");
    left = size + (BLOCK - size % BLOCK) % BLOCK;
    pad = 0;
    state = left ? State::skip : State::header;
    return {};
  }

  Status end_file() {
    if (auto s = sink.end(); !s) return stop(s.error());
    left = pad;
    pad = 0;
    state = left ? State::skip : State::header;
    return {};
  }

  Status end_meta() {
    if (meta_kind == 'L' || meta_kind == 'K') {
      std::string v = meta.substr(0, meta.find('\0'));
      (meta_kind == 'L' ? long_name : long_link) = std::move(v);
    } else if (meta_kind == 'x') {
      auto p = parse_pax(meta);
      if (!p) return stop(p.error());
      if (p->path) pax.path = p->path;
      if (p->linkpath) pax.linkpath = p->linkpath;
      if (p->size) pax.size = p->size;
    }
    left = pad;
    pad = 0;
    state = left ? State::skip : State::header;
    return {};
  }

  // Tar bytes, after decompression.
  Status take(const unsigned char* p, size_t n) {
    while (n) {
      switch (state) {
        case State::ended:
          // Only the end's zero padding may follow.
          if (std::any_of(p, p + n, [](unsigned char c) { return c != 0; }))
            return stop("the package holds data after its archive's end");
          return {};
        case State::header: {
          size_t k = std::min(n, BLOCK - block.size());
          block.insert(block.end(), p, p + k);
          p += k;
          n -= k;
          if (block.size() == BLOCK) {
            std::vector<unsigned char> h;
            h.swap(block);
            if (auto s = take_header(h.data()); !s) return s;
          }
          break;
        }
        case State::file: {
          size_t k = static_cast<size_t>(std::min<uint64_t>(n, left));
          if (auto s = sink.data({p, k}); !s) return stop(s.error());
          p += k;
          n -= k;
          left -= k;
          if (left == 0)
            if (auto s = end_file(); !s) return s;
          break;
        }
        case State::meta: {
          size_t k = static_cast<size_t>(std::min<uint64_t>(n, left));
          meta.append(reinterpret_cast<const char*>(p), k);
          p += k;
          n -= k;
          left -= k;
          if (left == 0)
            if (auto s = end_meta(); !s) return s;
          break;
        }
        case State::skip: {
          size_t k = static_cast<size_t>(std::min<uint64_t>(n, left));
          p += k;
          n -= k;
          left -= k;
          if (left == 0) state = State::header;
          break;
        }
      }
    }
    return {};
  }

  Status feed(std::span<const unsigned char> in) {
    if (error) return fail(*error);
    if (!z_ready) return stop("the package could not be unpacked (no decompressor)");
    if (in.empty()) return {};
    if (z_ended) return stop("the package holds data after its archive's end");
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    unsigned char out[64 * 1024];
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return stop(qv::format("the package is not a gzip-compressed archive ({})", z.msg ? z.msg : "damaged"));
      size_t got = sizeof out - z.avail_out;
      if (auto s = take(out, got); !s) return s;
      if (rc == Z_STREAM_END) {
        z_ended = true;
        break;
      }
      if (rc == Z_BUF_ERROR) break;  // nothing more to do with what came so far
    } while (z.avail_in > 0 || z.avail_out == 0);
    if (z_ended && z.avail_in > 0) return stop("the package holds data after its archive's end");
    return {};
  }

  Status finish() {
    if (error) return fail(*error);
    if (!z_ended || state != State::ended) return stop("the package ends before its archive does");
    return {};
  }
};

ReleaseArchiveReader::ReleaseArchiveReader(ArchiveSink& sink, std::string version, ArchiveLimits limits)
    : impl_(std::make_unique<Impl>(sink, std::move(version), limits)) {}
ReleaseArchiveReader::~ReleaseArchiveReader() = default;

Status ReleaseArchiveReader::feed(std::span<const unsigned char> compressed) { return impl_->feed(compressed); }
Status ReleaseArchiveReader::finish() { return impl_->finish(); }

}  // namespace qv
