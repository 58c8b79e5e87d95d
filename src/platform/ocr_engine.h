// Text recognition on the machine. An engine belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture.h"

namespace qv {

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The largest side the engine accepts; none when it names no limit.
  virtual std::optional<uint32_t> max_image_dimension() const = 0;
  // The recognised text as the engine joins it (not yet normalised); none on
  // any failure, a time limit included.
  virtual std::optional<std::string> recognize(const Capture& image) = 0;
};

}  // namespace qv
