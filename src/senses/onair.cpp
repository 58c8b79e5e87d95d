#include "senses/onair.h"

#include <memory>

#include "base/clock.h"
#include "base/unicode.h"
#include "platform/desktop.h"

namespace qv {

Guarded<std::optional<OnAirCacheEntry>> ONAIR_CACHE;

namespace {

std::string alnum_lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    c = ascii_lower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool in_use(ConsentStore& store, const std::string& key, const std::string& name, uint64_t now) {
  auto stop = store.read_qword_value(key, name, "LastUsedTimeStop");
  auto start = store.read_qword_value(key, name, "LastUsedTimeStart");
  if (!stop || *stop != 0 || !start || *start == 0) return false;
  uint64_t secs = *start / FILETIME_UNITS_PER_SEC;
  uint64_t start_unix = secs > FILETIME_UNIX_OFFSET_SECS ? secs - FILETIME_UNIX_OFFSET_SECS : 0;
  uint64_t age = now > start_unix ? now - start_unix : 0;
  return age < ONAIR_MAX_USE_SECS;
}

}  // namespace

bool consent_name_matches(std::string_view name, std::string_view exe) {
  size_t hash = name.rfind('#');
  if (hash != std::string_view::npos) {
    std::string tail = lower_text(name.substr(hash + 1));
    while (tail.ends_with(".exe")) tail.resize(tail.size() - 4);
    return tail == exe;
  }
  std::string want = alnum_lower(exe);
  if (want.size() < 4) return false;
  return alnum_lower(name).find(want) != std::string::npos;
}

OnAir onair_state(ConsentStore& store, std::string_view app, uint64_t now, const Clock& clock) {
  std::string exe = lower_text(trim_unicode(valid_utf8(app)));
  if (exe.empty()) return OnAir::unknown;
  uint64_t mono = clock.monotonic_millis();
  auto cached = ONAIR_CACHE.get();
  if (cached && cached->exe == exe) {
    uint64_t age = mono > cached->at_mono_ms ? (mono - cached->at_mono_ms) / 1000 : 0;
    if (age <= ONAIR_CACHE_SECS) return cached->state;
  }
  bool readable = false;
  OnAir answer = OnAir::off;
  bool found = false;
  for (std::string_view cap : {CONSENT_MICROPHONE, CONSENT_WEBCAM}) {
    std::string cap_key = std::string(CONSENT_STORE_BASE) + "\\" + std::string(cap);
    for (const std::string& key : {cap_key + "\\" + std::string(CONSENT_NON_PACKAGED), cap_key}) {
      auto names = store.consent_app_keys(key);
      if (!names) continue;
      readable = true;
      for (const std::string& name : *names) {
        if (name == CONSENT_NON_PACKAGED) continue;
        if (!consent_name_matches(name, exe)) continue;
        if (in_use(store, key, name, now)) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (found) break;
  }
  answer = found ? OnAir::on : readable ? OnAir::off : OnAir::unknown;
  ONAIR_CACHE.set(OnAirCacheEntry{exe, mono, answer});
  return answer;
}

OnAir onair_state(std::string_view app, uint64_t now, const Clock& clock) {
  return onair_state(desktop_consent_store(clock), app, now, clock);
}

}  // namespace qv
