#include "update/linux/installer_linux.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "base/mutex.h"
#include "update/release_archive.h"
#include "update/release_feed.h"
#include "base/text_format.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

std::string os_error(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::span<const unsigned char> piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error(n < 0 ? errno : ENOSPC));
    piece = piece.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::string random_suffix() {
  static Mutex mu;
  static std::mt19937_64 gen GUARDED_BY(mu){std::random_device{}()};
  MutexLock g(mu);
  return std::to_string(gen());
}

// The package file: unlinked as soon as it is made, so it never outlives
// the process, whatever happens.
class LinuxPackageFile final : public PackageFile {
 public:
  explicit LinuxPackageFile(Fd fd) : fd_(std::move(fd)) {}
  Status write(std::span<const unsigned char> piece) override {
    if (done_) return fail("the package file is already complete");
    if (auto s = write_all(fd_.get(), piece); !s) return fail(qv::format("the package could not be saved: {}", s.error()));
    return {};
  }
  Status finish_writing() override {
    done_ = true;
    if (::fsync(fd_.get()) != 0) return fail(qv::format("the package could not be saved: {}", os_error(errno)));
    return {};
  }
  Status read(const std::function<Status(std::span<const unsigned char>)>& piece) override {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return fail(qv::format("the package could not be read: {}", os_error(errno)));
    (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buf(256 * 1024);
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(qv::format("the package could not be read: {}", os_error(errno)));
      if (n == 0) return {};
      if (auto s = piece({buf.data(), static_cast<size_t>(n)}); !s) return s;
    }
  }

 private:
  Fd fd_;
  bool done_ = false;
};

// Writes the archive's entries below one folder, never following a link
// that is already there and never replacing anything.
class Unpacker final : public ArchiveSink {
 public:
  explicit Unpacker(int top) : top_(top) {}

  Status begin(const ArchiveEntry& e) override {
    size_t slash = e.path.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : e.path.substr(0, slash);
    std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    auto dir = open_folder(parent);
    if (!dir) return fail(dir.error());
    switch (e.kind) {
      case ArchiveEntry::Kind::file: {
        int fd = ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          e.executable ? 0755 : 0644);
        if (fd < 0) return fail(qv::format("{} could not be unpacked: {}", e.path, os_error(errno)));
        file_ = Fd(fd);
        path_ = e.path;
        return {};
      }
      case ArchiveEntry::Kind::directory:
        return make_folder(dir->get(), name, e.path);
      case ArchiveEntry::Kind::symlink:
        if (::symlinkat(e.link_target.c_str(), dir->get(), name.c_str()) != 0)
          return fail(qv::format("{} could not be unpacked: {}", e.path, os_error(errno)));
        return {};
    }
    return {};
  }
  Status data(std::span<const unsigned char> piece) override {
    if (auto s = write_all(file_.get(), piece); !s) return fail(qv::format("{} could not be unpacked: {}", path_, s.error()));
    return {};
  }
  Status end() override {
    if (file_) {
      if (::fsync(file_.get()) != 0) return fail(qv::format("{} could not be unpacked: {}", path_, os_error(errno)));
      file_.reset();
    }
    return {};
  }

  // Syncs every folder, deepest first, so that every name is on disk.
  Status sync_folders() {
    folders_.insert("");
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      auto dir = open_folder(*it);
      if (!dir) return fail(dir.error());
      if (::fsync(dir->get()) != 0) return fail(qv::format("the new version could not be saved: {}", os_error(errno)));
    }
    return {};
  }

 private:
  Status make_folder(int parent, const std::string& name, const std::string& path) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) {
      struct stat st;
      if (errno != EEXIST || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return fail(qv::format("{} could not be unpacked: {}", path, os_error(errno == EEXIST ? EEXIST : errno)));
    }
    folders_.insert(path);
    return {};
  }

  // Opens (making it when missing) the folder at rel below the top, one
  // part at a time and without following links.
  Result<Fd> open_folder(const std::string& rel) {
    Fd dir(::fcntl(top_, F_DUPFD_CLOEXEC, 0));
    if (!dir) return fail(os_error(errno));
    std::string so_far;
    size_t i = 0;
    while (i < rel.size()) {
      size_t slash = rel.find('/', i);
      if (slash == std::string::npos) slash = rel.size();
      std::string part = rel.substr(i, slash - i);
      so_far += (so_far.empty() ? "" : "/") + part;
      if (auto s = make_folder(dir.get(), part, so_far); !s) return fail(s.error());
      int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return fail(qv::format("{} could not be unpacked: {}", so_far, os_error(errno)));
      dir = Fd(next);
      i = slash + 1;
    }
    return dir;
  }

  int top_;
  Fd file_;
  std::string path_;
  std::set<std::string> folders_;
};

bool safe_folder_name(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.front() == '.' || v == CURRENT_POINTER) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+'))
      return false;
  return true;
}

std::optional<std::string> pointer_target(int root) {
  char buf[256];
  ssize_t n = ::readlinkat(root, std::string(CURRENT_POINTER).c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// The names an install makes beside the versions for a while: the package
// file (".download-" and mkostemp's six characters), the folder it unpacks
// into (".staging-", mkdtemp's six), a folder on its way out (".stale-") and
// the new pointer (".current-", both with a random number). A kill leaves
// them behind; nothing else makes these names.
bool install_leftover(std::string_view name) {
  auto tail_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    return name.substr(prefix.size());
  };
  auto alnum = [](std::string_view t) {
    return t.size() == 6 && std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  };
  auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (auto t = tail_of(".download-")) return alnum(*t);
  if (auto t = tail_of(".staging-")) return alnum(*t);
  if (auto t = tail_of(".stale-")) return digits(*t);
  if (auto t = tail_of(".current-")) return digits(*t);
  return false;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

void remove_leftovers(const fs::path& root) {
  for (const auto& name : names_in(root)) {
    if (!install_leftover(name)) continue;
    std::error_code ec;
    fs::remove_all(root / name, ec);  // a link goes itself; nothing behind it is followed
  }
}

// Removes a folder of the layout: first renamed aside in one step, so that a
// kill halfway leaves a leftover that the next start removes, never a
// version folder with half its files. Fails only when the rename does.
Status remove_aside(int root_fd, const fs::path& root, const std::string& name) {
  std::string aside = ".stale-" + random_suffix();
  if (::renameat(root_fd, name.c_str(), root_fd, aside.c_str()) != 0) return fail(os_error(errno));
  std::error_code ec;
  fs::remove_all(root / aside, ec);
  return {};
}

// The versions to remove once the program runs the version the pointer
// names: those older than the newest one before it (which stays, to go
// back to). Only real folders whose names read as versions; newer ones and
// anything else stay.
std::vector<std::string> versions_past_keeping(int root_fd, const fs::path& root, const std::string& running) {
  auto mine = parse_release_version(running);
  if (!mine) return {};
  std::vector<std::pair<Version, std::string>> older;
  for (const auto& name : names_in(root)) {
    if (name.starts_with('.') || name == CURRENT_POINTER || name == running) continue;
    struct stat st;
    if (::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto v = parse_release_version(name);
    if (v && compare_versions(*v, *mine) < 0) older.emplace_back(std::move(*v), name);
  }
  std::sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return compare_versions(a.first, b.first) < 0; });
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < older.size(); ++i) out.push_back(older[i].second);
  return out;
}

}  // namespace

Result<InstalledLayout> installed_layout_of(const fs::path& executable) {
  const char* not_installed = "this copy of the program does not run from an installed layout";
  fs::path version = executable.parent_path().parent_path();
  if (executable.filename() != fs::path(PROGRAM_IN_VERSION).filename() || executable.parent_path().filename() != "bin")
    return fail(not_installed);
  fs::path root = version.parent_path();
  std::error_code ec;
  if (!fs::is_symlink(root / CURRENT_POINTER, ec)) return fail(not_installed);
  return InstalledLayout{root, version};
}

Result<InstalledLayout> installed_layout() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(qv::format("the running program cannot be found: {}", ec.message()));
  return installed_layout_of(exe);
}

LinuxInstaller::LinuxInstaller(std::optional<fs::path> executable) : executable_(std::move(executable)) {}

Result<InstalledLayout> LinuxInstaller::layout() const {
  return executable_ ? installed_layout_of(*executable_) : installed_layout();
}

Result<std::unique_ptr<PackageFile>> LinuxInstaller::create_package_file() {
  auto lay = layout();
  if (!lay) return fail(lay.error());
  std::string path = (lay->root / ".download-XXXXXX").string();
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return fail(qv::format("the package cannot be saved in {}: {}", lay->root.string(), os_error(errno)));
  ::unlink(path.c_str());
  return std::unique_ptr<PackageFile>(new LinuxPackageFile(Fd(fd)));
}

namespace {

// Unpacks the package into the staging folder top and checks that it holds
// the program. The folder takes the mode of the running version's (the
// installed layout's; mkdtemp made it the owner's alone), and every name in
// it is on disk before this returns.
Status unpack(PackageFile& package, const std::string& version, int top, int root, const fs::path& running) {
  Unpacker sink(top);
  ReleaseArchiveReader reader(sink, version);
  if (auto s = package.read([&](std::span<const unsigned char> p) { return reader.feed(p); }); !s) return s;
  if (auto s = reader.finish(); !s) return s;
  struct stat st;
  std::string program(PROGRAM_IN_VERSION);
  if (::fstatat(top, program.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail(qv::format("the package holds no program ({})", program));
  struct stat theirs;
  mode_t mode = ::fstatat(root, running.filename().c_str(), &theirs, 0) == 0 ? theirs.st_mode & 07777 : 0755;
  if (::fchmod(top, mode) != 0) return fail(qv::format("the new version cannot be unpacked: {}", os_error(errno)));
  return sink.sync_folders();
}

// Points "current" at the version folder in one step: a new link renamed
// over the old one.
Status switch_current(int root, const std::string& version) {
  std::string link = ".current-" + random_suffix();
  if (::symlinkat(version.c_str(), root, link.c_str()) != 0)
    return fail(qv::format("the current version cannot be switched: {}", os_error(errno)));
  if (::renameat(root, link.c_str(), root, std::string(CURRENT_POINTER).c_str()) != 0) {
    int err = errno;
    ::unlinkat(root, link.c_str(), 0);
    return fail(qv::format("the current version cannot be switched: {}", os_error(err)));
  }
  return {};
}

}  // namespace

Status LinuxInstaller::install(PackageFile& package, std::string_view version) {
  auto lay = layout();
  if (!lay) return fail(lay.error());
  if (!safe_folder_name(version)) return fail(qv::format("the version \"{}\" cannot name a folder", version));
  const std::string name(version);
  if (lay->running.filename() == name) return fail(qv::format("version {} is the one running", name));

  Fd root(::open(lay->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(qv::format("{} cannot be opened: {}", lay->root.string(), os_error(errno)));
  // One install or tidying of the layout at a time; the lock goes with the
  // descriptor, also when the process dies.
  while (::flock(root.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(qv::format("{} cannot be locked: {}", lay->root.string(), os_error(errno)));
  // An earlier install of it went through but the restart did not.
  if (pointer_target(root.get()) == name) return {};
  remove_leftovers(lay->root);

  std::string staging = (lay->root / ".staging-XXXXXX").string();
  if (!::mkdtemp(staging.data())) return fail(qv::format("the new version cannot be unpacked in {}: {}", lay->root.string(), os_error(errno)));
  const std::string staging_name = fs::path(staging).filename();
  bool keep = false;
  struct Cleanup {
    const std::string& path;
    const bool& keep;
    ~Cleanup() {
      std::error_code ec;
      if (!keep) fs::remove_all(path, ec);
    }
  } cleanup{staging, keep};

  {
    Fd top(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) return fail(qv::format("the new version cannot be unpacked: {}", os_error(errno)));
    if (auto s = unpack(package, name, top.get(), root.get(), lay->running); !s) return s;
  }

  // A folder of that version that is not current is what an earlier attempt
  // left: it makes way.
  struct stat st;
  if (::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    if (auto s = remove_aside(root.get(), lay->root, name); !s)
      return fail(qv::format("{} is in the way: {}", (lay->root / name).string(), s.error()));
  if (::renameat(root.get(), staging_name.c_str(), root.get(), name.c_str()) != 0)
    return fail(qv::format("the new version cannot be put in place: {}", os_error(errno)));
  keep = true;
  auto drop_new = [&](Status failed) {
    std::error_code ec;
    fs::remove_all(lay->root / name, ec);
    return failed;
  };
  if (::fsync(root.get()) != 0) return drop_new(fail(qv::format("the new version could not be saved: {}", os_error(errno))));
  if (auto s = switch_current(root.get(), name); !s) return drop_new(s);
  (void)::fsync(root.get());  // the switch is made; a late sync error changes nothing
  return {};
}

void LinuxInstaller::tidy() {
  auto lay = layout();
  if (!lay) return;
  Fd root(::open(lay->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An install under way has the lock: its files are not leftovers.
  if (!root || ::flock(root.get(), LOCK_EX | LOCK_NB) != 0) return;
  remove_leftovers(lay->root);
  const std::string running = lay->running.filename();
  if (pointer_target(root.get()) != running) return;
  for (const auto& name : versions_past_keeping(root.get(), lay->root, running))
    (void)remove_aside(root.get(), lay->root, name);
  (void)::fsync(root.get());
}

void exec_program_again() {
  std::vector<std::string> args;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  }
  std::string exe = "/proc/self/exe";
  if (auto lay = installed_layout()) {
    std::error_code ec;
    fs::path next = fs::canonical(lay->root / CURRENT_POINTER / PROGRAM_IN_VERSION, ec);
    if (!ec) exe = next.string();
  }
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing of this process but the standard streams reaches the next one.
  (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(exe.c_str(), argv.data());
}

}  // namespace qv
