// The consent store as this desktop knows it: programs with a sound-server
// recording stream are microphone users, processes holding a /dev/video*
// device open are webcam users. Each appears under "<capability>\NonPackaged"
// as its executable path with every "/" written as "#", with a use in
// progress: a start time (when this store first saw it in use) and a stop
// time of 0. Without a sound server the microphone keys cannot be opened.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "platform/consent_store.h"

namespace qv {

// The process ids with a live (uncorked) recording stream on the PulseAudio
// or PipeWire-pulse server; none when no server answers within timeout_ms.
std::optional<std::vector<int>> pulse_recording_pids(int timeout_ms = 500);

class LinuxConsentStore final : public ConsentStore {
 public:
  using RecordingPids = std::function<std::optional<std::vector<int>>()>;
  explicit LinuxConsentStore(const Clock& clock, std::string proc_root = "/proc",
                             RecordingPids recording = [] { return pulse_recording_pids(); });

  std::optional<std::vector<std::string>> consent_app_keys(std::string_view path) override;
  std::optional<uint64_t> read_qword_value(std::string_view path, std::string_view name,
                                           std::string_view value) override;

 private:
  // Program key names of the users of one capability; none when unknown.
  std::optional<std::vector<std::string>> users(std::string_view capability) REQUIRES(mu_);
  std::optional<std::vector<std::string>> webcam_users();
  std::optional<std::vector<std::string>> microphone_users();
  std::string key_name_of_pid(const std::string& pid);

  Mutex mu_ ACQUIRED_AFTER(StateLock::mutex);  // the observer pass reads with the state locked
  std::string proc_root_;
  RecordingPids recording_;
  const Clock& clock_;
  // capability -> program key name -> unix seconds when first seen in use
  std::map<std::string, std::map<std::string, uint64_t>, std::less<>> first_seen_ GUARDED_BY(mu_);
};

}  // namespace qv
