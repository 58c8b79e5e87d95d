#include "core/decision_log.h"

#include "base/clock.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/text_format.h"
#include "core/app_state.h"

namespace qv {

void append_decision(Files& files, const std::filesystem::path& dir, std::string_view day, const Clock& clock,
                     std::string_view text) {
  std::string line = qv::format("{} {}\n", time_of_day(clock.unix_seconds()), text);
  std::filesystem::path file = dir / qv::format("decisions-{}.log", day);
  // A line that cannot be written is lost; the program goes on.
  (void)files.append(file, line);
}

void log_decision(Files& files, const AppState& s, const Clock& clock, std::string_view text) {
  append_decision(files, s.data_dir, s.current_day, clock, text);
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace qv
