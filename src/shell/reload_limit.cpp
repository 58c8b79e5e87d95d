#include "shell/reload_limit.h"

namespace qv {

std::chrono::milliseconds ReloadLimit::next(Time now) {
  constexpr auto MINUTE = std::chrono::minutes(1);
  while (!recent_.empty() && recent_.front() + MINUTE <= now) recent_.pop_front();
  Time at = now;
  if (recent_.size() >= RELOADS_PER_MINUTE) at = recent_[recent_.size() - RELOADS_PER_MINUTE] + MINUTE;
  recent_.push_back(at);
  while (recent_.size() > RELOADS_PER_MINUTE) recent_.pop_front();
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

}  // namespace qv
