// Whole-file reads, the atomic replace (also of a file another handle holds
// open), appends, files written in pieces, read-only maps and the folder
// operations on Wine's file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/system_files.h"
#include "platform/windows/win_text.h"
#include "support/eventually.h"
#include "win_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct FilesTest : ::testing::Test {
  Files& files = system_files();
  fs::path dir = fs::temp_directory_path() / wintest::unique_name(L"qv-files");
  FilesTest() { fs::create_directories(dir); }
  ~FilesTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  HANDLE open_held(const fs::path& p, DWORD share) {
    return CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(FilesTest, ReplaceWritesWholeFilesAndLeavesNothingBehind) {
  fs::path p = dir / L"caf\u00e9.json";
  ASSERT_TRUE(files.replace(p, "first"));
  ASSERT_TRUE(files.replace(p, std::string(200'000, 'x')));
  EXPECT_EQ(files.read(p).value_or("<unreadable>"), std::string(200'000, 'x'));
  ASSERT_TRUE(files.replace(p, ""));
  EXPECT_EQ(files.read(p).value_or("<unreadable>"), std::string());
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, ReplaceOfAFileThatAnotherHandleHoldsOpen) {
  fs::path p = dir / "settings.json";
  ASSERT_TRUE(files.replace(p, "old"));
  {
    // The holder lets go while the replace waits (its temporary file is
    // written by then): the new content goes in whole, and the holder read
    // the old content to its end.
    win::Handle reader(open_held(p, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    ASSERT_TRUE(reader);
    std::string seen;
    std::thread holder([&] {
      eventually([&] { return entries() == 2; }, std::chrono::milliseconds(10000));
      char buf[8] = {};
      DWORD n = 0;
      if (ReadFile(reader.get(), buf, sizeof buf, &n, nullptr)) seen.assign(buf, n);
      reader.reset();
    });
    auto r = files.replace(p, "new");
    holder.join();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(files.read(p).value_or("<unreadable>"), "new");
  }
  {
    // A holder that never lets go: the replace fails with a message naming
    // the file, the old content stays whole and no temporary file is left.
    win::Handle locker(open_held(p, FILE_SHARE_READ));
    ASSERT_TRUE(locker);
    auto r = files.replace(p, "newer");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().operation.starts_with("rename ")) << r.error().message();
    EXPECT_EQ(r.error().path, p);
    EXPECT_FALSE(r.error().system.empty());
    EXPECT_EQ(files.read(p).value_or("<unreadable>"), "new");
    EXPECT_EQ(entries(), 1u);
  }
  EXPECT_TRUE(files.replace(p, "newer"));
  EXPECT_EQ(files.read(p).value_or("<unreadable>"), "newer");
}

TEST_F(FilesTest, ReadsAndFailuresOfMissingThingsAndFolders) {
  EXPECT_FALSE(files.read(dir / "missing"));
  EXPECT_FALSE(files.read(dir));
  auto r = files.replace(dir / "no-folder" / "x.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().operation, "create");
  EXPECT_FALSE(files.map(dir / "missing"));
}

TEST_F(FilesTest, AppendCreatesAndAdds) {
  fs::path p = dir / "decisions-2026-12-16.log";
  ASSERT_TRUE(files.append(p, "10:00:00 one\n"));
  ASSERT_TRUE(files.append(p, "10:00:02 two\n"));
  EXPECT_EQ(files.read(p).value_or("<unreadable>"), "10:00:00 one\n10:00:02 two\n");
}

TEST_F(FilesTest, WriterWritesPiecesFromTheStart) {
  fs::path p = dir / "model.safetensors.part";
  ASSERT_TRUE(files.replace(p, "an older and longer start"));
  {
    auto w = files.create_writer(p);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write("one "));
    ASSERT_TRUE((*w)->write(std::string(70'000, 'x')));
  }
  EXPECT_EQ(files.read(p).value_or("<unreadable>"), "one " + std::string(70'000, 'x'));
  auto none = files.create_writer(dir / "no-folder" / "x.part");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST_F(FilesTest, MapsFilesReadOnly) {
  fs::path p = dir / "model.safetensors";
  std::string bytes(100'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(files.replace(p, bytes));
  {
    auto m = files.map(p);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ((*m)->size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*m)->data()), (*m)->size()), bytes);
  }
  ASSERT_TRUE(files.replace(p, ""));
  auto empty = files.map(p);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->size(), 0u);
}

TEST_F(FilesTest, FoldersAreMadeListedAndEmptied) {
  fs::path sub = dir / L"caf\u00e9" / "days";
  ASSERT_TRUE(files.make_folders(sub));
  ASSERT_TRUE(files.make_folders(sub)) << "a folder that is there already";
  ASSERT_TRUE(files.replace(sub / L"r\u00e9sum\u00e9.json", "{}"));
  ASSERT_TRUE(files.replace(sub / "big.json", std::string((3 << 20) + 17, 'x')));
  ASSERT_TRUE(files.make_folders(sub / "inner"));
  auto listed = files.list(sub);
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "big.json");
  EXPECT_TRUE(listed[0].regular);
  EXPECT_EQ(listed[1].name, "inner");
  EXPECT_FALSE(listed[1].regular);
  EXPECT_EQ(listed[2].name, "r\xC3\xA9sum\xC3\xA9.json") << "names in UTF-8";
  EXPECT_TRUE(files.list(dir / "missing").empty());
  EXPECT_FALSE(files.make_folders(sub / "big.json" / "under-a-file").error().empty());

  // Read in pieces: every byte once, and a reader can stop it.
  size_t bytes = 0, pieces = 0;
  ASSERT_TRUE(files.read_in_pieces(sub / "big.json", [&](std::string_view piece) {
    bytes += piece.size();
    ++pieces;
    return true;
  }));
  EXPECT_EQ(bytes, (3u << 20) + 17);
  EXPECT_GT(pieces, 1u);
  EXPECT_FALSE(files.read_in_pieces(sub / "big.json", [](std::string_view) { return false; }));
  EXPECT_FALSE(files.read_in_pieces(sub / "inner", [](std::string_view) { return true; }));

  // A rename replaces a file and moves a folder; what is gone cannot move.
  ASSERT_TRUE(files.rename(sub / "big.json", sub / L"r\u00e9sum\u00e9.json"));
  EXPECT_FALSE(files.exists(sub / "big.json"));
  EXPECT_EQ(files.read(sub / L"r\u00e9sum\u00e9.json").value_or("").size(), (3u << 20) + 17);
  ASSERT_TRUE(files.rename(sub / "inner", sub / "inner.bad"));
  EXPECT_TRUE(files.exists(sub / "inner.bad"));
  EXPECT_FALSE(files.rename(sub / "inner", sub / "again"));

  // A file and an empty folder go; nothing is no removal.
  EXPECT_TRUE(files.remove(sub / L"r\u00e9sum\u00e9.json"));
  EXPECT_TRUE(files.remove(sub / "inner.bad"));
  EXPECT_FALSE(files.remove(sub / "inner.bad"));
  EXPECT_TRUE(files.list(sub).empty());
}

}  // namespace
}  // namespace qv
