// Which programs use the microphone or the camera, in the shape of the
// capability consent store: key paths holding one sub-key per program, each
// with "LastUsedTimeStart" and "LastUsedTimeStop" in file-time units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The key under which the capabilities are listed, and the two capabilities.
inline constexpr std::string_view CONSENT_STORE_BASE =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";
inline constexpr std::string_view CONSENT_MICROPHONE = "microphone";
inline constexpr std::string_view CONSENT_WEBCAM = "webcam";
inline constexpr std::string_view CONSENT_NON_PACKAGED = "NonPackaged";
// Seconds from 1601-01-01 to 1970-01-01, and file-time units per second.
inline constexpr uint64_t FILETIME_UNIX_OFFSET_SECS = 11'644'473'600;
inline constexpr uint64_t FILETIME_UNITS_PER_SEC = 10'000'000;

class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  // The sub-key names of a key path in listing order; none when the key
  // cannot be opened.
  virtual std::optional<std::vector<std::string>> consent_app_keys(std::string_view path) = 0;
  // A 64-bit value of sub-key name under path; none when it cannot be read.
  virtual std::optional<uint64_t> read_qword_value(std::string_view path, std::string_view name,
                                                   std::string_view value) = 0;
};

}  // namespace qv
