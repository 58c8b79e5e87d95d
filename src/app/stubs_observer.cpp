// Stands in for the observer engine until it is built.
#include "core/services.h"

namespace qv {

void start_observer_thread(App) {}

}  // namespace qv
