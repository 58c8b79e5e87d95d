// Text recognition on the machine. An engine belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace qv {

// One recognised word and the box of the image its ink covers (top and left
// inclusive, bottom and right exclusive).
struct OcrWord {
  std::string text;
  uint32_t top = 0;
  uint32_t bottom = 0;
  uint32_t left = 0;
  uint32_t right = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The largest side the engine accepts; none when it names no limit.
  virtual std::optional<uint32_t> max_image_dimension() const = 0;
  // The recognised text as the engine joins it (not yet normalised); none on
  // any failure, a time limit included.
  virtual std::optional<std::string> recognize(const Capture& image) = 0;
  // Whether recognize_words gives words.
  virtual bool reads_words() const { return false; }
  // The words of the rows top..bottom of image (the whole width), in the
  // engine's reading order, with rows counted in the whole image; none on
  // any failure or when the engine cannot tell words apart.
  virtual std::optional<std::vector<OcrWord>> recognize_words(const Capture& image, uint32_t top, uint32_t bottom) {
    (void)image, (void)top, (void)bottom;
    return std::nullopt;
  }
};

}  // namespace qv
