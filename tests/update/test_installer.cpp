// The installer on a real installed layout in a temporary folder: a good
// package becomes a new version folder and the current pointer moves to it;
// a bad one leaves the layout exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

#include "update/package_fixture.h"
#include "update/linux/installer_linux.h"
#include "support/temp_dir.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

class Installing : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(root / "1.4.11" / "bin" / "qv-observer", "old");
    fs::create_directory_symlink("1.4.11", root / "current");
  }

  Status install(const std::string& package, const std::string& version = "1.4.12") {
    LinuxInstaller installer(root / "1.4.11" / "bin" / "qv-observer");
    auto file = installer.create_package_file();
    if (!file) return fail(file.error());
    auto b = reinterpret_cast<const unsigned char*>(package.data());
    if (auto s = (*file)->write({b, package.size()}); !s) return s;
    if (auto s = (*file)->finish_writing(); !s) return s;
    return installer.install(**file, version);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }

  test::TempDir tmp{std::string("qv-inst-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path top = tmp.path();
  const fs::path root = top / "lib" / "qv-observer";
};

TEST_F(Installing, APackageBecomesTheCurrentVersion) {
  auto s = install(test::tar_gz(test::good_package()));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(fs::read_symlink(root / "current"), "1.4.12");
  EXPECT_EQ(names(), (std::set<std::string>{"1.4.11", "1.4.12", "current"})) << "no download or staging left";
  EXPECT_EQ(test::read_file(root / "current" / "bin" / "qv-observer"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE((fs::status(root / "1.4.12" / "bin" / "qv-observer").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(fs::read_symlink(root / "1.4.12" / "share" / "icon.png"), "icons/32x32.png");
  EXPECT_EQ(test::read_file(root / "1.4.11" / "bin" / "qv-observer"), "old") << "the running version is untouched";

  // What an interrupted earlier attempt left makes way.
  test::write_file(root / "1.4.13" / "bin" / "qv-observer", "half");
  ASSERT_TRUE(install(test::tar_gz(test::good_package("newest", "1.4.13")), "1.4.13"));
  EXPECT_EQ(test::read_file(root / "current" / "bin" / "qv-observer"), "newest");
}

TEST_F(Installing, AFailureLeavesTheLayoutAsItWas) {
  using E = test::TarEntry;
  auto with = [](E extra) {
    auto entries = test::good_package();
    entries.push_back(std::move(extra));
    return test::tar_gz(entries);
  };
  struct Case {
    const char* what;
    std::string package;
    std::string version;
    std::string error_part;
  } cases[] = {
      {"link out", with({'2', "1.4.12/share/passwd", "../../../../etc/passwd"}), "1.4.12", "link that leaves its folder"},
      {"absolute", with({'0', "/tmp/qv-evil", "x"}), "1.4.12", "absolute path"},
      {"no program", test::tar_gz({{'0', "1.4.12/share/readme", "x"}}), "1.4.12", "holds no program"},
      {"program is a link",
       test::tar_gz({{'0', "1.4.12/bin/real", "x", 0755}, {'2', "1.4.12/bin/qv-observer", "real"}}), "1.4.12",
       "holds no program"},
      {"another version's folder", test::tar_gz(test::good_package("old", "1.4.11")), "1.4.12",
       "the package is version 1.4.11, not 1.4.12 as offered"},
      {"cut short", test::tar_gz(test::good_package()).substr(0, 60), "1.4.12", "ends before its archive does"},
      {"bad version", test::tar_gz(test::good_package()), "../1.4.12", "cannot name a folder"},
      {"pointer name", test::tar_gz(test::good_package()), "current", "cannot name a folder"},
      {"running version", test::tar_gz(test::good_package()), "1.4.11", "is the one running"},
  };
  for (const auto& c : cases) {
    auto s = install(c.package, c.version);
    ASSERT_FALSE(s) << c.what;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.what << ": " << s.error();
    EXPECT_EQ(fs::read_symlink(root / "current"), "1.4.11") << c.what;
    EXPECT_EQ(names(), (std::set<std::string>{"1.4.11", "current"})) << c.what;
    EXPECT_EQ(test::read_file(root / "1.4.11" / "bin" / "qv-observer"), "old") << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/qv-evil"));
}

// cmake --install makes the version folders 0755; an update's folder takes
// the mode of the one it follows, whatever that is.
TEST_F(Installing, TheNewFolderTakesTheModeOfTheRunningOne) {
  struct Case {
    fs::perms running;
    std::string version;
  } cases[] = {{fs::perms(0755), "1.4.12"}, {fs::perms(0750), "1.4.13"}};
  for (const auto& c : cases) {
    fs::permissions(root / "1.4.11", c.running);
    auto s = install(test::tar_gz(test::good_package("new", c.version)), c.version);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(fs::status(root / c.version).permissions(), c.running) << c.version;
  }
}

// A kill halfway through an install leaves its files beside the versions:
// the next install and every start remove them, and nothing else.
TEST_F(Installing, LeftoversOfAnInterruptedInstallGo) {
  LinuxInstaller installer(root / "1.4.11" / "bin" / "qv-observer");
  auto leave_some = [&] {
    test::write_file(root / ".staging-Ab12Cd" / "bin" / "qv-observer", std::string(1 << 16, 'x'));
    test::write_file(root / ".download-Q1w2E3", "half a package");
    test::write_file(root / ".stale-1234567890" / "share" / "x", "x");
    fs::create_directory_symlink("1.4.11", root / ".current-987654321");
  };
  const std::set<std::string> not_ours = {"1.4.11", "current", ".staging-notours", ".current-install", "notes.txt"};
  test::write_file(root / ".staging-notours" / "x", "x");
  fs::create_directory_symlink("1.4.11", root / ".current-install");
  test::write_file(root / "notes.txt", "mine");

  leave_some();
  installer.tidy();
  EXPECT_EQ(names(), not_ours) << "at start";
  EXPECT_EQ(fs::read_symlink(root / "current"), "1.4.11");

  leave_some();
  ASSERT_TRUE(install(test::tar_gz(test::good_package())));
  auto after = not_ours;
  after.insert("1.4.12");
  EXPECT_EQ(names(), after) << "before an install";

  // While an install holds the layout, its files are not leftovers.
  leave_some();
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  installer.tidy();
  EXPECT_TRUE(fs::exists(root / ".staging-Ab12Cd" / "bin" / "qv-observer"));
  ::close(fd);
}

// Once the program runs the version the pointer names, the version before
// it stays (to go back to) and older ones go; nothing else is touched.
TEST_F(Installing, OldVersionsGoOnceTheNewOneRuns) {
  for (const char* v : {"1.4.9", "1.4.10", "1.4.12", "1.5.0", "custom"}) test::write_file(root / v / "bin" / "qv-observer", v);
  fs::create_directory_symlink("1.4.9", root / "1.4.8");
  LinuxInstaller running_12(root / "1.4.12" / "bin" / "qv-observer");

  // The pointer names another version: nothing goes.
  running_12.tidy();
  EXPECT_EQ(names(), (std::set<std::string>{"1.4.8", "1.4.9", "1.4.10", "1.4.11", "1.4.12", "1.5.0", "custom", "current"}));

  fs::remove(root / "current");
  fs::create_directory_symlink("1.4.12", root / "current");
  running_12.tidy();
  EXPECT_EQ(names(), (std::set<std::string>{"1.4.8", "1.4.11", "1.4.12", "1.5.0", "custom", "current"}));
  EXPECT_EQ(test::read_file(root / "1.4.11" / "bin" / "qv-observer"), "old");
  EXPECT_EQ(test::read_file(root / "1.4.12" / "bin" / "qv-observer"), "1.4.12");
}

TEST_F(Installing, OnlyAnInstalledLayoutCanBeUpdated) {
  for (fs::path exe : {top / "build" / "src" / "app" / "qv-observer", top / "lib" / "1.4.11" / "bin" / "qv-observer"}) {
    LinuxInstaller installer(exe);
    auto f = installer.create_package_file();
    ASSERT_FALSE(f) << exe;
    EXPECT_EQ(f.error(), "this copy of the program does not run from an installed layout");
  }
  auto lay = installed_layout_of(root / "1.4.11" / "bin" / "qv-observer");
  ASSERT_TRUE(lay);
  EXPECT_EQ(lay->root, root);
  EXPECT_EQ(lay->running, root / "1.4.11");
}

}  // namespace

}  // namespace qv
