// The installer on a real installed layout in a temporary folder: a good
// package becomes a new version folder and the current pointer moves to it;
// a bad one leaves the layout exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "update/package_fixture.h"
#include "update/linux/installer_linux.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

class Installing : public ::testing::Test {
 protected:
  void SetUp() override {
    top = fs::temp_directory_path() /
          ("qv-inst-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(top);
    root = top / "lib" / "qv-observer";
    test::write_file(root / "1.4.11" / "bin" / "qv-observer", "old");
    fs::create_directory_symlink("1.4.11", root / "current");
  }
  void TearDown() override { fs::remove_all(top); }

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

  fs::path top, root;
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
  ASSERT_TRUE(install(test::tar_gz(test::good_package("newest")), "1.4.13"));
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
      {"link out", with({'2', "share/passwd", "../../../../etc/passwd"}), "1.4.12", "link that leaves its folder"},
      {"absolute", with({'0', "/tmp/qv-evil", "x"}), "1.4.12", "absolute path"},
      {"no program", test::tar_gz({{'0', "share/readme", "x"}}), "1.4.12", "holds no program"},
      {"program is a link", test::tar_gz({{'0', "bin/real", "x", 0755}, {'2', "bin/qv-observer", "real"}}), "1.4.12",
       "holds no program"},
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
