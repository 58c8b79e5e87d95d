#include "update/release_feed.h"

#include "base/json_read.h"
#include "base/text_format.h"
#include "base/unicode.h"

namespace qv::json {
template <>
struct Record<FeedRelease> {
  static constexpr std::string_view name = "struct ReleaseFeed";
  static constexpr std::array fields{
      field<&FeedRelease::version>("version"),
      field<&FeedRelease::notes>("notes", Presence::defaulted),
      field<&FeedRelease::url>("url"),
      field<&FeedRelease::signature>("signature"),
  };
};
}  // namespace qv::json

namespace qv {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool tag_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t at = s.find(sep, i);
    out.push_back(s.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
    if (at == std::string_view::npos) return out;
    i = at + 1;
  }
}

std::vector<std::string_view> split_dots(std::string_view s) { return split_on(s, '.'); }

std::strong_ordering compare_tag_part(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<Version> parse_release_version(std::string_view text) {
  auto bad = [&] { return fail(qv::format("\"{}\" is not a dotted version", plain_release_text(text, MAX_VERSION_BYTES))); };
  if (text.empty() || text.size() > MAX_VERSION_BYTES) return bad();
  std::string_view core = text;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    for (char c : core.substr(plus + 1))
      if (!tag_char(c) && c != '.') return bad();
    core = core.substr(0, plus);
  }
  Version v;
  std::string_view pre;
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return bad();
    for (auto part : split_dots(pre)) {
      if (part.empty()) return bad();
      for (char c : part)
        if (!tag_char(c)) return bad();
      v.pre.emplace_back(part);
    }
  }
  for (auto part : split_dots(core)) {
    if (!all_digits(part) || part.size() > 9) return bad();
    v.numbers.push_back(static_cast<uint32_t>(std::stoul(std::string(part))));
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    uint32_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  // A release comes after its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (auto c = compare_tag_part(a.pre[i], b.pre[i]); c != 0) return c;
  return a.pre.size() <=> b.pre.size();
}

std::string plain_release_text(std::string_view text, size_t max_bytes) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = utf8_decode(text, i);
    std::string_view piece = text.substr(i, len);
    i += len;
    if (cp == '\r' && i < text.size() && text[i] == '\n') continue;
    if (cp == '\r') cp = '\n', piece = "\n";
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control && cp != '\n' && cp != '\t') continue;
    std::string ch = cp == 0xFFFD ? std::string("\xEF\xBF\xBD") : std::string(piece);
    if (out.size() + ch.size() > max_bytes) break;
    out += ch;
  }
  return out;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view offered) {
  constexpr std::string_view KEY = "version:";
  for (auto field : split_on(trusted_comment, '\t')) {
    if (!field.starts_with(KEY)) continue;
    std::string_view named = field.substr(KEY.size());
    if (named != offered)
      return fail(qv::format("the signature's trusted comment names version {}, not {} as offered",
                             plain_release_text(named, MAX_VERSION_BYTES), offered));
  }
  return {};
}

Result<std::optional<FeedRelease>> read_feed(std::string_view body, std::string_view running) {
  if (body.size() > MAX_FEED_BYTES) return fail("the release feed is too large");
  auto feed = json::parse<FeedRelease>(body);
  if (!feed) return fail(qv::format("the release feed is not readable: {}", feed.error()));
  auto offered = parse_release_version(feed->version);
  if (!offered) return fail(qv::format("the release feed's version is unreadable: {}", offered.error()));
  auto mine = parse_release_version(running);
  if (!mine) return fail(mine.error());
  if (compare_versions(*offered, *mine) <= 0) return std::optional<FeedRelease>();
  feed->notes = plain_release_text(feed->notes, MAX_NOTES_BYTES);
  return std::optional<FeedRelease>(std::move(*feed));
}

}  // namespace qv
