// Stands in for the observer engine until it is built.
#include "core/services.h"

namespace qv {

void start_observer_thread(App) {}
void start_screen_text_thread(App) {}
void start_bridge_thread() {}
std::optional<uint64_t> tab_age() { return std::nullopt; }
std::optional<std::pair<std::string, uint64_t>> extension_version() { return std::nullopt; }

}  // namespace qv
