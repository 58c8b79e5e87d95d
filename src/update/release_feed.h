// The release feed: a small JSON document of our own that names the newest
// release of the program, and how its version compares with the running one.
//
//   {"version": "1.4.12", "notes": "...", "url": "https://.../qv-observer-1.4.12.tar.gz",
//    "signature": "<the package's .minisig file, as text>"}
//
// Versions are dotted numbers ("1.4.12"; a missing element counts as 0, so
// "1.4" is "1.4.0"), optionally followed by "-" and a pre-release tag and by
// "+" and build data. A pre-release comes before the release of the same
// numbers ("1.5.0-rc.1" < "1.5.0"); two pre-release tags compare part by part
// between the dots, numbers by value and below words, words byte-wise, and
// a shorter tag first when all its parts are equal. Build data is ignored.
//
// The feed is not signed, only the package is: its version and notes reach
// the windows as plain text, cut to a size and without control characters,
// and its version is installed only when it is the signed package's own
// (the name of the one folder the package holds, and the version that the
// signature's trusted comment names, when it names one).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

struct Version {
  std::vector<uint32_t> numbers;
  std::vector<std::string> pre;  // the pre-release tag's parts; empty for a release
};

Result<Version> parse_release_version(std::string_view text);
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline constexpr size_t MAX_FEED_BYTES = 1u << 20;
inline constexpr size_t MAX_VERSION_BYTES = 64;
inline constexpr size_t MAX_NOTES_BYTES = 4096;

// What the feed offers.
struct FeedRelease {
  std::string version;
  std::string notes;
  std::string url;        // the package's address
  std::string signature;  // the package's minisign signature file
};

// Reads the feed's body; none when it offers nothing newer than running.
Result<std::optional<FeedRelease>> read_feed(std::string_view body, std::string_view running);

// The trusted comment of a release's signature holds tab-separated fields,
// as minisign's own does ("timestamp:1700000000\tfile:qv-observer-1.4.12.tar.gz
// \tversion:1.4.12"): every "version:" field must name offered. A comment
// without one passes.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered);

// Text for the windows: at most max_bytes (cut between characters), control
// characters other than line feeds and tabs dropped, CR LF as LF.
std::string plain_release_text(std::string_view text, size_t max_bytes);

}  // namespace qv
