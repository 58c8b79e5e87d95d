// Whole-file reads, the atomic replace (also of a file another handle holds
// open), appends, files written in pieces and read-only maps on Wine's file
// system.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/windows/win_text.h"
#include "support/eventually.h"
#include "win_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct FilesTest : ::testing::Test {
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
  ASSERT_TRUE(replace_file(p, "first"));
  ASSERT_TRUE(replace_file(p, std::string(200'000, 'x')));
  EXPECT_EQ(read_whole_file(p), std::string(200'000, 'x'));
  ASSERT_TRUE(replace_file(p, ""));
  EXPECT_EQ(read_whole_file(p), std::string());
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, ReplaceOfAFileThatAnotherHandleHoldsOpen) {
  fs::path p = dir / "settings.json";
  ASSERT_TRUE(replace_file(p, "old"));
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
    auto r = replace_file(p, "new");
    holder.join();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(read_whole_file(p), "new");
  }
  {
    // A holder that never lets go: the replace fails with a message naming
    // the file, the old content stays whole and no temporary file is left.
    win::Handle locker(open_held(p, FILE_SHARE_READ));
    ASSERT_TRUE(locker);
    auto r = replace_file(p, "newer");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().operation.starts_with("rename ")) << r.error().message();
    EXPECT_EQ(r.error().path, p);
    EXPECT_FALSE(r.error().system.empty());
    EXPECT_EQ(read_whole_file(p), "new");
    EXPECT_EQ(entries(), 1u);
  }
  EXPECT_TRUE(replace_file(p, "newer"));
  EXPECT_EQ(read_whole_file(p), "newer");
}

TEST_F(FilesTest, ReadsAndFailuresOfMissingThingsAndFolders) {
  EXPECT_FALSE(read_whole_file(dir / "missing"));
  EXPECT_FALSE(read_whole_file(dir));
  auto r = replace_file(dir / "no-folder" / "x.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().operation, "create");
  EXPECT_FALSE(MappedFile::open(dir / "missing"));
}

TEST_F(FilesTest, AppendCreatesAndAdds) {
  fs::path p = dir / "decisions-2026-12-16.log";
  ASSERT_TRUE(append_to_file(p, "10:00:00 one\n"));
  ASSERT_TRUE(append_to_file(p, "10:00:02 two\n"));
  EXPECT_EQ(read_whole_file(p), "10:00:00 one\n10:00:02 two\n");
}

TEST_F(FilesTest, WriterWritesPiecesFromTheStart) {
  fs::path p = dir / "model.safetensors.part";
  ASSERT_TRUE(replace_file(p, "an older and longer start"));
  {
    auto w = FileWriter::create(p);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write("one "));
    ASSERT_TRUE((*w)->write(std::string(70'000, 'x')));
  }
  EXPECT_EQ(read_whole_file(p), "one " + std::string(70'000, 'x'));
  auto none = FileWriter::create(dir / "no-folder" / "x.part");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST_F(FilesTest, MapsFilesReadOnly) {
  fs::path p = dir / "model.safetensors";
  std::string bytes(100'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(replace_file(p, bytes));
  {
    auto m = MappedFile::open(p);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ((*m)->size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*m)->data()), (*m)->size()), bytes);
  }
  ASSERT_TRUE(replace_file(p, ""));
  auto empty = MappedFile::open(p);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->size(), 0u);
}

}  // namespace
}  // namespace qv
