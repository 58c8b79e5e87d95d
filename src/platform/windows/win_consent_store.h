// The capability consent store of the user's registry (HKEY_CURRENT_USER),
// read only: one sub-key per program under each capability's keys, with its
// last start and stop of use as REG_QWORD file times.
#pragma once

#include "platform/consent_store.h"

namespace qv {

class WinConsentStore final : public ConsentStore {
 public:
  // At most this many sub-keys are listed, each name at most 511 UTF-16 units.
  static constexpr unsigned MAX_KEYS = 2000;
  static constexpr unsigned NAME_UNITS = 512;

  std::optional<std::vector<std::string>> consent_app_keys(std::string_view path) override;
  std::optional<uint64_t> read_qword_value(std::string_view path, std::string_view name,
                                           std::string_view value) override;
};

}  // namespace qv
