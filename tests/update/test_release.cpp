// The readers of what the release feed hands over: minisign signatures made
// by Debian's minisign, the feed and its versions, and the package archive
// with what it must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "update/minisign.h"
#include "update/package_fixture.h"
#include "update/release_archive.h"
#include "update/release_feed.h"
#include "core/build_identity.h"
#include "support/temp_dir.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir("qv-sig");
    key = new test::SigningKey(dir->path() / "a");
    other = new test::SigningKey(dir->path() / "b");
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    delete dir;
  }
  static Result<std::string> verify(const test::SigningKey& k, const std::string& sig, const std::string& msg) {
    auto pk = parse_minisign_key(k.pub_text());
    EXPECT_TRUE(pk) << pk.error();
    auto s = parse_minisign_signature(sig);
    if (!s) return fail(s.error());
    return minisign_verify(*pk, *s, bytes(msg));
  }
  static inline test::TempDir* dir = nullptr;
  static inline test::SigningKey* key = nullptr;
  static inline test::SigningKey* other = nullptr;
};

TEST_F(Signatures, BothFormsVerifyAndEveryTamperingFails) {
  const std::string msg = "package bytes\n" + std::string(100'000, 'x');
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = key->sign(msg, legacy, "version 1.4.12");
    auto ok = verify(*key, sig, msg);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "version 1.4.12");

    // What minisign itself lets pass: another untrusted comment, CRLF line ends.
    std::string edited = "untrusted comment: edited" + sig.substr(sig.find('\n'));
    EXPECT_TRUE(verify(*key, edited, msg));
    std::string crlf;
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(*key, crlf, msg));

    std::string flipped = msg;
    flipped[5] ^= 1;
    EXPECT_EQ(verify(*key, sig, flipped).error(), "the package's signature does not match it");
    EXPECT_EQ(verify(*key, sig, msg + "!").error(), "the package's signature does not match it");

    size_t tc = sig.find("trusted comment: version");
    std::string comment = sig;
    comment.replace(tc + 17, 7, "VERSION");
    EXPECT_EQ(verify(*key, comment, msg).error(), "the signature's trusted comment has been altered");

    auto by_other = verify(*key, other->sign(msg, legacy), msg);
    ASSERT_FALSE(by_other);
    EXPECT_NE(by_other.error().find("not with the configured key"), std::string::npos) << by_other.error();

    EXPECT_FALSE(verify(*key, sig.substr(0, sig.size() / 2), msg));
    EXPECT_FALSE(verify(*key, "", msg));
  }
}

TEST_F(Signatures, KeysInEveryFormTheConfigurationMayHold) {
  auto from_file = parse_minisign_key(key->pub_text());
  ASSERT_TRUE(from_file);
  std::string text = key->pub_text();
  std::string line = text.substr(text.find('\n') + 1);
  auto bare = parse_minisign_key(line);
  auto base64 = parse_minisign_key(key->pub_base64());
  ASSERT_TRUE(bare && base64);
  EXPECT_EQ(bare->public_key, from_file->public_key);
  EXPECT_EQ(base64->public_key, from_file->public_key);
  EXPECT_NE(text.find(key_id_text(from_file->key_id)), std::string::npos) << "the id as minisign prints it";

  // The program's own key reads, and names the id of config/update-key.pub.
  auto shipped = parse_minisign_key(UPDATE_PUBKEY);
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(key_id_text(shipped->key_id), "304B0E2C223CFAB6");

  for (const char* bad : {"", "not base64!", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="})
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
}

TEST_F(Signatures, LegacyFormHasASizeLimitAndThePrehashedFormStreams) {
  auto pk = *parse_minisign_key(key->pub_text());
  std::string big(LEGACY_MESSAGE_LIMIT + 1, 'a');
  auto legacy = *parse_minisign_signature(key->sign(big, true));
  auto v = MinisignVerifier::make(pk, legacy);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->update(bytes(big)));
  EXPECT_FALSE(v->finish());

  // 100 MB through the prehashed check, in the pieces a download brings.
  std::string piece(1 << 20, 'b');
  std::string whole;
  for (int i = 0; i < 100; ++i) whole += piece;
  auto sig = *parse_minisign_signature(key->sign(whole));
  auto start = std::chrono::steady_clock::now();
  auto w = MinisignVerifier::make(pk, sig);
  ASSERT_TRUE(w);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->update(bytes(piece)));
  EXPECT_TRUE(w->finish());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("verify_100MB_ms", static_cast<int>(ms));
  std::printf("verifying 100 MB took %lld ms\n", static_cast<long long>(ms));
}

TEST(ReleaseFeed, VersionsCompareAsDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.4.12", "1.4.11", 1},   {"1.4.11", "1.4.11", 0},     {"1.10.0", "1.9.9", 1},
      {"1.4", "1.4.0", 0},       {"2", "1.99.99", 1},         {"1.4.011", "1.4.11", 0},
      {"1.5.0-rc.1", "1.5.0", -1}, {"1.5.0-rc.1", "1.4.11", 1}, {"1.5.0-rc.2", "1.5.0-rc.10", -1},
      {"1.5.0-1", "1.5.0-alpha", -1}, {"1.5.0-alpha", "1.5.0-alpha.1", -1}, {"1.5.0+build.7", "1.5.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_release_version(c.a), b = parse_release_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto got = compare_versions(*a, *b);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "v1.4", "1..4", "1.4.", "1.4-", "1.4.x", "1.4 .5", "1.4.12\n", "1234567890.1"})
    EXPECT_FALSE(parse_release_version(bad)) << bad;
}

TEST(ReleaseFeed, OffersOnlyANewerVersionAndItsNotesAsPlainText) {
  auto feed = [](const std::string& version, const std::string& notes = "") {
    return R"({"version":")" + version + R"(","notes":)" + notes + R"(,"url":"https://x.test/p.tar.gz","signature":"s"})";
  };
  auto newer = read_feed(feed("1.4.12", R"("Fixes.\r\nMore\u0007 \u009b[31mred\u001b")"), "1.4.11");
  ASSERT_TRUE(newer && *newer) << (newer ? "none" : newer.error());
  EXPECT_EQ((*newer)->version, "1.4.12");
  EXPECT_EQ((*newer)->notes, "Fixes.\nMore [31mred");
  EXPECT_EQ((*newer)->url, "https://x.test/p.tar.gz");

  auto long_notes = read_feed(feed("2.0", "\"" + std::string(10'000, 'n') + "\""), "1.4.11");
  ASSERT_TRUE(long_notes && *long_notes);
  EXPECT_EQ((*long_notes)->notes.size(), MAX_NOTES_BYTES);
  auto cut = plain_release_text(std::string(4095, 'a') + "\xC3\xA9", MAX_NOTES_BYTES);
  EXPECT_EQ(cut.size(), 4095u) << "never half a character";

  for (const char* same_or_lower : {"1.4.11", "1.4.10", "1.4.11-rc.1", "1.4"}) {
    auto r = read_feed(feed(same_or_lower, "\"\""), "1.4.11");
    ASSERT_TRUE(r) << same_or_lower;
    EXPECT_FALSE(*r) << same_or_lower;
  }
  for (const char* bad : {"<html>not json</html>", "", R"({"version":"1.5"})", R"({"version":1,"url":"u","signature":"s"})",
                          R"({"version":"1.5","url":"u","signature":"s"} x)"}) {
    auto r = read_feed(bad, "1.4.11");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("the release feed is not readable: ")) << r.error();
  }
  auto bad_version = read_feed(feed("1.5\u202e", "\"\""), "1.4.11");
  EXPECT_FALSE(bad_version);
}

// A signature may name the version it was made for; when it does, it must be
// the one offered.
TEST(ReleaseFeed, TheSignedVersionMustBeTheOneOffered) {
  for (const char* same : {"timestamp:1700000000\tfile:qv-observer-1.4.12.tar.gz\tversion:1.4.12", "version:1.4.12",
                           "timestamp:1700000000\tfile:qv-observer-1.4.11.tar.gz\thashed", "", "version 1.4.11"})
    EXPECT_TRUE(check_signed_version(same, "1.4.12")) << same;
  for (const char* other : {"timestamp:1\tversion:1.4.11", "version:1.4.12\tversion:1.4.11", "version:1.4.12 ",
                            "version:"}) {
    auto s = check_signed_version(other, "1.4.12");
    ASSERT_FALSE(s) << other;
    EXPECT_TRUE(s.error().starts_with("the signature's trusted comment names version ")) << s.error();
  }
  EXPECT_EQ(check_signed_version("version:1.4.11", "1.4.13").error(),
            "the signature's trusted comment names version 1.4.11, not 1.4.13 as offered");
}

// Records what the reader hands over.
struct Listing final : ArchiveSink {
  std::map<std::string, std::string> files;  // path -> kind and content
  std::string current;
  Status begin(const ArchiveEntry& e) override {
    current = e.path;
    switch (e.kind) {
      case ArchiveEntry::Kind::file: files[e.path] = e.executable ? "x:" : "f:"; break;
      case ArchiveEntry::Kind::directory: files[e.path] = "d"; break;
      case ArchiveEntry::Kind::symlink: files[e.path] = "l:" + e.link_target; break;
    }
    return {};
  }
  Status data(std::span<const unsigned char> p) override {
    files[current].append(reinterpret_cast<const char*>(p.data()), p.size());
    return {};
  }
  Status end() override { return {}; }
};

Status read_all(const std::string& package, ArchiveSink& sink, size_t piece = 1 << 16, ArchiveLimits limits = {}) {
  ReleaseArchiveReader r(sink, "1.4.12", limits);
  for (size_t i = 0; i < package.size(); i += piece)
    if (auto s = r.feed(bytes(package.substr(i, piece))); !s) return s;
  return r.finish();
}

TEST(ReleaseArchive, ReadsAPackageInAnyPieces) {
  std::string long_name = "share/" + std::string(150, 'n') + "/file.txt";
  auto entries = test::good_package();
  entries.push_back({'0', "1.4.12/" + long_name, "long", 0644, true});
  entries.push_back({'0', "./1.4.12/share/./dotted", "", 0600});
  entries.push_back({'5', ".", "", 0755});
  entries.push_back({'2', "1.4.12/share/program", "../bin/qv-observer", 0777, false, true});
  std::string pkg = test::tar_gz(entries);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, pkg.size()}) {
    Listing l;
    ASSERT_TRUE(read_all(pkg, l, piece)) << piece;
    EXPECT_EQ(l.files, (std::map<std::string, std::string>{{"bin", "d"},
                                                           {"bin/qv-observer", "x:#!/bin/sh\necho new\n"},
                                                           {"share/icons/32x32.png", "f:png"},
                                                           {"share/icon.png", "l:icons/32x32.png"},
                                                           {"share/program", "l:../bin/qv-observer"},
                                                           {long_name, "f:long"},
                                                           {"share/dotted", "f:"}}));
  }
}

TEST(ReleaseArchive, RefusesWhatMustNotBeUnpacked) {
  using E = test::TarEntry;
  struct Case {
    const char* what;
    std::vector<E> entries;
    const char* error;
  } cases[] = {
      {"absolute path", {{'0', "/etc/cron.d/x", "x"}}, "the package holds an absolute path: /etc/cron.d/x"},
      {"dot-dot", {{'0', "../x", "x"}}, "the package holds a path that leaves its folder: ../x"},
      {"dot-dot inside", {{'0', "1.4.12/bin/../../x", "x"}},
       "the package holds a path that leaves its folder: 1.4.12/bin/../../x"},
      {"pax dot-dot", {{'0', "1.4.12/a/../../x", "x", 0644, true}},
       "the package holds a path that leaves its folder: 1.4.12/a/../../x"},
      {"absolute link", {{'2', "1.4.12/bin/sh", "/bin/sh"}}, "the package holds a link that leaves its folder: bin/sh"},
      {"link out", {{'2', "1.4.12/bin/up", "../../x"}}, "the package holds a link that leaves its folder: bin/up"},
      // Inside the archive, but out of the version folder once installed.
      {"link into another version", {{'2', "1.4.12/share/old", "../../1.4.11/bin/qv-observer"}},
       "the package holds a link that leaves its folder: share/old"},
      {"behind a link", {{'5', "1.4.12/d"}, {'2', "1.4.12/l", "d"}, {'0', "1.4.12/l/x", "x"}},
       "the package holds a path behind a link: l/x"},
      {"link over what came before", {{'0', "1.4.12/l/y", "y"}, {'2', "1.4.12/l", "d"}},
       "the package holds a path behind a link: l/y"},
      // Read one part at a time, "a/.." stays inside; followed, it leaves once "a" is a link to ".".
      {"link back through a link", {{'2', "1.4.12/a", "."}, {'2', "1.4.12/b", "a/.."}},
       "the package holds a link with \"..\" inside its target: b"},
      {"link back through a later link", {{'2', "1.4.12/b", "a/.."}, {'2', "1.4.12/a", "."}},
       "the package holds a link with \"..\" inside its target: b"},
      // The system would cut the target at the zero byte, to "..".
      {"zero byte in a pax link", {{'2', "1.4.12/l", std::string("..\0/..", 6), 0777, false, true}},
       "the package holds a link with a zero byte: l"},
      {"hard link", {{'1', "1.4.12/bin/h", "bin/qv-observer"}}, "the package holds a hard link: 1.4.12/bin/h"},
      {"device", {{'3', "1.4.12/bin/tty", ""}}, "the package holds a device file: 1.4.12/bin/tty"},
      {"pipe", {{'6', "1.4.12/bin/p", ""}}, "the package holds a pipe: 1.4.12/bin/p"},
      {"twice", {{'0', "1.4.12/a", "1"}, {'2', "1.4.12/a", "b"}}, "the package holds a twice"},
      // The one folder must be that of the version offered, with nothing beside it.
      {"another version", {{'5', "1.4.11"}, {'0', "1.4.11/bin/qv-observer", "x", 0755}},
       "the package is version 1.4.11, not 1.4.12 as offered"},
      {"no version folder", {{'0', "bin/qv-observer", "x", 0755}},
       "the package holds bin/qv-observer outside the folder of version 1.4.12"},
      {"beside the folder", {{'0', "1.4.12/bin/qv-observer", "x", 0755}, {'0', "1.4.13/x", "x"}},
       "the package holds 1.4.13/x outside the folder of version 1.4.12"},
      {"the folder as a file", {{'0', "1.4.12", "x"}}, "the package holds no folder of version 1.4.12"},
      {"the folder as a link", {{'2', "1.4.12", "."}}, "the package holds no folder of version 1.4.12"},
  };
  for (const auto& c : cases) {
    Listing l;
    auto s = read_all(test::tar_gz(c.entries), l);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_FALSE(l.files.contains("x")) << c.what;
  }
}

TEST(ReleaseArchive, RefusesBrokenAndOversizedPackages) {
  std::string tar = test::tar_of(test::good_package());
  std::string pkg = test::gzip(tar);
  std::string bad_sum = tar;
  bad_sum[0] ^= 1;
  std::string garbage = tar + std::string("junk") + std::string(508, '\0');
  struct Case {
    const char* what;
    std::string package;
    const char* error_start;
  } cases[] = {
      {"cut short", pkg.substr(0, pkg.size() / 2), "the package ends before its archive does"},
      {"without its last bytes", pkg.substr(0, pkg.size() - 4), "the package ends before its archive does"},
      {"not gzip", tar, "the package is not a gzip-compressed archive"},
      {"a web page", "<!doctype html><html></html>", "the package is not a gzip-compressed archive"},
      {"damaged header", test::gzip(bad_sum), "the package's archive is damaged"},
      {"data after the end", test::gzip(garbage), "the package holds data after its archive's end"},
      {"bytes after the gzip stream", pkg + "x", "the package holds data after its archive's end"},
      {"empty", "", "the package ends before its archive does"},
  };
  for (const auto& c : cases) {
    Listing l;
    auto s = read_all(c.package, l);
    ASSERT_FALSE(s) << c.what;
    EXPECT_TRUE(s.error().starts_with(c.error_start)) << c.what << ": " << s.error();
  }
  Listing l;
  EXPECT_EQ(read_all(pkg, l, 1 << 16, ArchiveLimits{10, 100, 4096}).error(),
            "the package unpacks to more than its size limit");
  EXPECT_EQ(read_all(pkg, l, 1 << 16, ArchiveLimits{1 << 20, 2, 4096}).error(), "the package holds too many entries");
  // A bomb: little compressed, far beyond the limit once unpacked.
  std::string bomb = test::tar_gz({{'0', "1.4.12/bin/qv-observer", std::string(8 << 20, '\0'), 0755}});
  EXPECT_LT(bomb.size(), 64u << 10);
  EXPECT_EQ(read_all(bomb, l, 1 << 16, ArchiveLimits{1 << 20, 100, 4096}).error(),
            "the package unpacks to more than its size limit");
}

}  // namespace

}  // namespace qv
