#include "api/presence.h"

#include "api/client.h"
#include "base/runtime.h"

namespace qv {

void report_presence(const Http& http, Credentials as, std::string text, std::vector<std::string> live_task_ids,
                     std::vector<std::string> live_labels) {
  (void)post_presence(http, as, text, live_task_ids, live_labels);
}

void spawn_report_presence(App app, Credentials as, std::string text, std::vector<std::string> live_task_ids,
                           std::vector<std::string> live_labels) {
  app.runtime->spawn([http = app.http, as = std::move(as), text = std::move(text), ids = std::move(live_task_ids),
                      labels = std::move(live_labels)]() mutable {
    report_presence(*http, std::move(as), std::move(text), std::move(ids), std::move(labels));
  });
}

}  // namespace qv
