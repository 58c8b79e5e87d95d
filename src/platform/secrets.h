// The system's credential store (the Secret Service on Linux). Start-up hands
// it to App before the settings are loaded.
#pragma once

#include "base/secret_store.h"

namespace qv {

SecretStore& system_secret_store();

}  // namespace qv
