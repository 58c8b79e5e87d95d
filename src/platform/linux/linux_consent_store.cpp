#include "platform/linux/linux_consent_store.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>

#include "base/clock.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct PulseQuery {
  std::vector<int> pids;
  bool done = false;
};

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (eol) {
    q->done = true;
    return;
  }
  if (!info || info->corked) return;
  const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (!pid) return;
  char* end = nullptr;
  long v = std::strtol(pid, &end, 10);
  if (end != pid && *end == '\0' && v > 0 && v < INT_MAX) q->pids.push_back(static_cast<int>(v));
}

std::optional<std::string> read_link(const fs::path& p) {
  char buf[PATH_MAX];
  ssize_t n = readlink(p.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::vector<int>> pulse_recording_pids(int timeout_ms) {
  pa_mainloop* ml = pa_mainloop_new();
  if (!ml) return std::nullopt;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "observer");
  std::optional<std::vector<int>> out;
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    PulseQuery q;
    pa_operation* op = nullptr;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
      if (st == PA_CONTEXT_READY && !op) {
        op = pa_context_get_source_output_info_list(ctx, on_source_output, &q);
        if (!op) break;
      }
      if (q.done) {
        out = std::move(q.pids);
        break;
      }
      if (pa_mainloop_prepare(ml, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(ml) < 0 ||
          pa_mainloop_dispatch(ml) < 0)
        break;
    }
    if (op) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(ml);
  return out;
}

LinuxConsentStore::LinuxConsentStore(const Clock& clock, std::string proc_root, RecordingPids recording)
    : proc_root_(std::move(proc_root)), recording_(std::move(recording)), clock_(clock) {}

std::string LinuxConsentStore::key_name_of_pid(const std::string& pid) {
  auto exe = read_link(fs::path(proc_root_) / pid / "exe");
  if (!exe) return {};
  std::string name = *exe;
  constexpr std::string_view deleted = " (deleted)";
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  std::replace(name.begin(), name.end(), '/', '#');
  return name;
}

std::optional<std::vector<std::string>> LinuxConsentStore::microphone_users() {
  auto pids = recording_ ? recording_() : std::nullopt;
  if (!pids) return std::nullopt;
  std::vector<std::string> out;
  for (int pid : *pids)
    if (auto name = key_name_of_pid(std::to_string(pid)); !name.empty()) out.push_back(name);
  return out;
}

std::optional<std::vector<std::string>> LinuxConsentStore::webcam_users() {
  std::error_code ec;
  fs::directory_iterator procs(proc_root_, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; procs != end; procs.increment(ec)) {
    if (ec) break;
    std::string pid = procs->path().filename().string();
    if (!all_digits(pid)) continue;
    std::error_code fd_ec;
    fs::directory_iterator fds(procs->path() / "fd", fd_ec);
    if (fd_ec) continue;  // another user's process
    bool uses = false;
    for (; !uses && fds != end; fds.increment(fd_ec)) {
      if (fd_ec) break;
      auto target = read_link(fds->path());
      uses = target && target->starts_with("/dev/video");
    }
    if (uses)
      if (auto name = key_name_of_pid(pid); !name.empty()) out.push_back(name);
  }
  return out;
}

std::optional<std::vector<std::string>> LinuxConsentStore::users(std::string_view capability) {
  auto found = capability == CONSENT_MICROPHONE ? microphone_users() : webcam_users();
  if (!found) return std::nullopt;
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
  // A program keeps the start of its use while it stays in use; one that
  // stopped starts afresh next time.
  uint64_t now = clock_.unix_seconds();
  auto& seen = first_seen_[std::string(capability)];
  std::map<std::string, uint64_t> kept;
  for (auto& name : *found) {
    auto it = seen.find(name);
    kept[name] = it == seen.end() ? now : it->second;
  }
  seen = std::move(kept);
  return found;
}

std::optional<std::vector<std::string>> LinuxConsentStore::consent_app_keys(std::string_view path) {
  MutexLock g(mu_);
  for (std::string_view cap : {CONSENT_MICROPHONE, CONSENT_WEBCAM}) {
    std::string key = std::string(CONSENT_STORE_BASE) + "\\" + std::string(cap);
    if (path == key + "\\" + std::string(CONSENT_NON_PACKAGED)) return users(cap);
    if (path == key) {
      // No packaged apps here: the capability key only holds "NonPackaged".
      bool readable = cap == CONSENT_MICROPHONE ? (recording_ && recording_().has_value())
                                                : fs::is_directory(proc_root_);
      if (!readable) return std::nullopt;
      return std::vector<std::string>{std::string(CONSENT_NON_PACKAGED)};
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> LinuxConsentStore::read_qword_value(std::string_view path, std::string_view name,
                                                            std::string_view value) {
  MutexLock g(mu_);
  for (std::string_view cap : {CONSENT_MICROPHONE, CONSENT_WEBCAM}) {
    std::string key = std::string(CONSENT_STORE_BASE) + "\\" + std::string(cap) + "\\" + std::string(CONSENT_NON_PACKAGED);
    if (path != key) continue;
    auto seen = first_seen_.find(std::string(cap));
    if (seen == first_seen_.end()) return std::nullopt;
    auto it = seen->second.find(std::string(name));
    if (it == seen->second.end()) return std::nullopt;
    if (value == "LastUsedTimeStop") return uint64_t{0};
    if (value == "LastUsedTimeStart") return (it->second + FILETIME_UNIX_OFFSET_SECS) * FILETIME_UNITS_PER_SEC;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv
