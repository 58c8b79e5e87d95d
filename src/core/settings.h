// The program's settings: settings.json in the data directory, with the
// device token and the bridge key kept only in the credential store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/build_identity.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/result.h"
#include "base/secret_store.h"

#ifndef QV_DEFAULT_SERVER
#define QV_DEFAULT_SERVER "https://app.pelmorin.com"
#endif

namespace qv {

// The address of the service's web application (a build setting).
inline constexpr std::string_view DEFAULT_SERVER = QV_DEFAULT_SERVER;
inline constexpr std::string_view APP_IDENTIFIER = "app.pelmorin.desktop";
inline constexpr std::string_view OLD_APP_IDENTIFIER = "app.pelmorin.observer";
inline constexpr size_t BRIDGE_KEY_DIGITS = 24;

struct Settings {
  std::string server;
  std::string token;
  bool observing = false;
  bool auto_start = true;  // key "auto"
  std::string bridge_key;
  bool ocr = true;
  bool ai = true;
  bool remote_ok = false;  // kept and written back unchanged
  bool remote_ok_observing = false;
  bool remote_ok_ocr = false;
  bool remote_ok_ai = false;
  // Not part of the file: the credential store could not be read for the
  // entry at start-up, so its value here says nothing about what the store
  // holds, and no save may replace or delete that until a read succeeds.
  bool token_unread = false;
  bool bridge_key_unread = false;
  bool operator==(const Settings&) const = default;
};

// The settings used when settings.json is missing or unusable.
Settings default_settings();

// Reads settings.json (defaults when it is missing or unusable) and applies
// the stored secrets; secrets found in the clear are moved into the store.
// Never fails.
Settings load_settings(Files& files, const std::filesystem::path& dir, SecretStore& secrets);

// Stores the two secrets and writes settings.json with both left empty.
// When the store does not take a secret, nothing is written and the error is
// answered, so the file never claims a secret that the store lacks. An entry
// that could not be read is read again first: while that still fails nothing
// is written; once it reads, a value the store holds replaces the one in s.
Status save_settings_file(Files& files, const std::filesystem::path& dir, Settings& s, SecretStore& secrets);

// count lower-case hex digits from the system's secure random source.
std::string random_hex_key(size_t count);
// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);
// True for "http://" addresses whose host is localhost, 127.0.0.1 or [::1].
bool is_loopback_http(std::string_view address);

}  // namespace qv

namespace qv::json {

template <>
struct Record<Settings> {
  static constexpr std::string_view name = "struct Settings";
  static constexpr std::array fields{
      field<&Settings::server>("server"),
      field<&Settings::token>("token"),
      field<&Settings::observing>("observing"),
      field<&Settings::auto_start>("auto", Presence::defaulted),
      field<&Settings::bridge_key>("bridge_key", Presence::defaulted),
      field<&Settings::ocr>("ocr", Presence::defaulted),
      field<&Settings::ai>("ai", Presence::defaulted),
      field<&Settings::remote_ok>("remote_ok", Presence::defaulted),
      field<&Settings::remote_ok_observing>("remote_ok_observing", Presence::defaulted),
      field<&Settings::remote_ok_ocr>("remote_ok_ocr", Presence::defaulted),
      field<&Settings::remote_ok_ai>("remote_ok_ai", Presence::defaulted),
  };
};

}  // namespace qv::json
