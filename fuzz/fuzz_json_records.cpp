// The strict reader behind every record: the first byte picks the record, the
// rest is the text. A record the program writes to its own files must read
// again from what the writer made of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_read.h"
#include "core/records.h"
#include "core/server_records.h"
#include "core/settings.h"
#include "core/viewer_queue.h"

namespace {

template <class T>
void read_only(std::string_view text) {
  (void)qv::json::parse<T>(text);
}

template <class T>
void read_write_read(std::string_view text) {
  auto first = qv::json::parse<T>(text);
  if (!first) return;
  std::string written = qv::json::to_json(*first).dump();
  auto again = qv::json::parse<T>(written);
  if (!again) {
    std::fprintf(stderr, "written form does not read: %s\n%s\n", again.error().c_str(), written.c_str());
    std::abort();
  }
  if (qv::json::to_json(*again).dump() != written) {
    std::fprintf(stderr, "written form changes on a second round\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 15) {
    case 0: read_write_read<qv::Journal>(text); break;
    case 1: read_write_read<qv::FiledDays>(text); break;
    case 2: read_write_read<qv::Corrections>(text); break;
    case 3: read_write_read<qv::Places>(text); break;
    case 4: read_write_read<qv::Settings>(text); break;
    case 5: read_write_read<qv::Stats>(text); break;
    case 6: read_only<qv::ObserverContext>(text); break;
    case 7: read_only<qv::Reply>(text); break;
    case 8: read_only<qv::Ended>(text); break;
    case 9: read_only<qv::ApiError>(text); break;
    case 10: read_only<qv::RefusalBody>(text); break;
    case 11: read_only<qv::ClassifyBody>(text); break;
    case 12: read_only<qv::TaskBody>(text); break;
    case 13: read_only<qv::Versions>(text); break;
    default: {
      // Skipping any well-formed value, as unknown keys are skipped.
      qv::json::Reader r(text);
      if (r.skip_value()) (void)r.finish();
    }
  }
  return 0;
}
