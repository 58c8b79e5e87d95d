// Text recognition with Tesseract 5 (LSTM). One engine per thread: it is made
// once and reused by every pass of the thread that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace qv {

// Tesseract language codes for the user's locale ($LC_ALL, $LC_MESSAGES,
// $LANG, $LANGUAGE) followed by "eng", keeping only those with trained data
// in tessdata_dir (empty: the compiled-in folder).
std::vector<std::string> ocr_languages(const std::string& tessdata_dir = "");

class TesseractEngine final : public OcrEngine {
 public:
  // None when no language has trained data or the engine cannot start.
  static std::unique_ptr<TesseractEngine> create(int time_limit_ms = 30'000, const std::string& tessdata_dir = "");
  ~TesseractEngine() override;

  std::optional<uint32_t> max_image_dimension() const override { return std::nullopt; }
  std::optional<std::string> recognize(const Capture& image) override;
  bool reads_words() const override { return true; }
  std::optional<std::vector<OcrWord>> recognize_words(const Capture& image, uint32_t top, uint32_t bottom) override;

  struct Impl;

 private:
  explicit TesseractEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
