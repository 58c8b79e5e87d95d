#include "engine/day_journal.h"

#include "base/dates.h"
#include "core/day_files.h"
#include "base/saturating.h"
#include "base/text_format.h"
#include "recognition/places.h"
#include "recognition/text_forms.h"

namespace qv {

void journal_step(Files& files, AppState& s, const JournalInput& in, const std::function<void()>& new_day) {
  const uint64_t now = in.now;
  const std::string today = day_text(now);
  if (today != s.current_day) {
    save_journal(files, s);
    // A day that already has a journal (the clock stepped back, or the program
    // ran earlier that day) goes on from its file instead of starting empty and
    // overwriting it at the next save.
    s.journal = load_journal_for_writing(files, s.data_dir, today);
    s.current_day = today;
    s.journal_saved_at = now;
    if (new_day) new_day();
  }

  const std::string app = lower_text(in.app);
  if (in.in_meeting) {
    auto [it, fresh] = s.journal.try_emplace(std::string(MEETING_IDENTITY));
    if (fresh) {
      it->second.label = "In meetings";
      it->second.kind = "meeting";
    }
    it->second.secs = saturating_add(it->second.secs, TICK_SECS);
  } else {
    std::string key = in.match ? std::string(CLIENT_IDENTITY_PREFIX) + in.match->space_id : "app:" + app;
    auto [it, fresh] = s.journal.try_emplace(key);
    JournalEntry& e = it->second;
    if (fresh) {
      if (in.match) {
        e.label = in.match->space_name;
        e.kind = "space";
        e.space_id = in.match->space_id;
      } else {
        e.label = qv::format("In {}", app_label(app));
        e.kind = "app";
      }
    }
    e.secs = saturating_add(e.secs, TICK_SECS);
    uint64_t& src = e.sources[app];
    src = saturating_add(src, TICK_SECS);
    if (in.match && in.match->task) {
      e.task_id = in.match->task->task_id;
      e.task_label = in.match->task->task_label;
    }
  }

  if ((now > s.journal_saved_at ? now - s.journal_saved_at : 0) > JOURNAL_SAVE_SECS) {
    s.journal_saved_at = now;
    save_journal(files, s);
    save_learned_places(files, s);
  }
}

}  // namespace qv
