#include "platform/linux/tesseract_engine.h"

#include <dlfcn.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/unicode.h"

// Tesseract's recogniser opens a parallel region of four sections (its four
// gates) at every step of every line: over a hundred thousand regions for a
// page of text. Even when such a region runs on one thread, libgomp makes a
// team for it and, at its end, wakes the team's waiters with a system call
// although there are none; on a full page that cost a fifth of the reading.
// These definitions come before libgomp's for every library of the program:
// a region that libgomp would run on the calling thread alone runs its
// sections here, in order, on that thread; any other region goes to libgomp.
// Tesseract's regions hold no worksharing of their own inside their sections.
namespace {

struct InlineSections {
  bool active = false;
  unsigned next = 0, count = 0;
};
thread_local InlineSections inline_sections;

template <class F>
F libgomp_entry(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned num_threads, unsigned count, unsigned flags) {
  using Entry = void (*)(void (*)(void*), void*, unsigned, unsigned, unsigned);
  static const Entry real = libgomp_entry<Entry>("GOMP_parallel_sections");
  const InlineSections outer = inline_sections;
  if (num_threads == 1 || omp_get_active_level() >= omp_get_max_active_levels()) {
    inline_sections = {true, 1, count};
    fn(data);
  } else {
    inline_sections.active = false;
    real(fn, data, num_threads, count, flags);
  }
  inline_sections = outer;
}

unsigned GOMP_sections_next() {
  using Entry = unsigned (*)();
  static const Entry real = libgomp_entry<Entry>("GOMP_sections_next");
  InlineSections& s = inline_sections;
  if (!s.active) return real();
  return s.next <= s.count ? s.next++ : 0;
}

void GOMP_sections_end_nowait() {
  using Entry = void (*)();
  static const Entry real = libgomp_entry<Entry>("GOMP_sections_end_nowait");
  if (!inline_sections.active) real();
}

}  // extern "C"

namespace qv {

namespace {

// Two-letter locale languages and their Tesseract names.
constexpr std::pair<std::string_view, std::string_view> LANGUAGE_NAMES[] = {
    {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
    {"nl", "nld"}, {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"nn", "nor"}, {"no", "nor"},
    {"fi", "fin"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"sl", "slv"}, {"hu", "hun"},
    {"ro", "ron"}, {"ru", "rus"}, {"uk", "ukr"}, {"bg", "bul"}, {"el", "ell"}, {"tr", "tur"},
    {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"}, {"ar", "ara"}, {"he", "heb"}, {"hr", "hrv"},
    {"et", "est"}, {"lv", "lav"}, {"lt", "lit"}, {"ca", "cat"}, {"vi", "vie"}, {"th", "tha"},
};

std::string tessdata_folder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) return p;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

}  // namespace

std::vector<std::string> ocr_languages(const std::string& tessdata_dir) {
  std::vector<std::string> wanted;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    const char* v = std::getenv(var);
    if (!v || std::string_view(v).size() < 2) continue;
    std::string_view two = std::string_view(v).substr(0, 2);
    for (auto [code, name] : LANGUAGE_NAMES)
      if (code == two) wanted.emplace_back(name);
  }
  wanted.emplace_back("eng");
  std::vector<std::string> out;
  std::string dir = tessdata_folder(tessdata_dir);
  for (auto& w : wanted) {
    bool seen = false;
    for (auto& o : out) seen = seen || o == w;
    std::error_code ec;
    if (!seen && std::filesystem::exists(std::filesystem::path(dir) / (w + ".traineddata"), ec)) out.push_back(w);
  }
  return out;
}

struct TesseractEngine::Impl {
  tesseract::TessBaseAPI api;
  int time_limit_ms = 0;
  std::vector<uint8_t> gray;
  ~Impl() { api.End(); }
};

TesseractEngine::TesseractEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TesseractEngine::~TesseractEngine() = default;

std::unique_ptr<TesseractEngine> TesseractEngine::create(int time_limit_ms, const std::string& tessdata_dir) {
  auto langs = ocr_languages(tessdata_dir);
  if (langs.empty()) return nullptr;
  std::string joined;
  for (auto& l : langs) joined += (joined.empty() ? "" : "+") + l;
  // Tesseract's OpenMP regions would otherwise spread over several cores and
  // cost several times the CPU for the same text; this thread's regions run
  // on this thread alone. Some regions ask for their own number of threads
  // (the recogniser's four gates), which only a limit of no active level
  // overrides: their helper threads spin while they wait, and on a busy
  // machine that spinning costs more than the reading.
  omp_set_dynamic(0);
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
  auto impl = std::make_unique<Impl>();
  impl->time_limit_ms = time_limit_ms;
  std::string dir = tessdata_folder(tessdata_dir);
  if (impl->api.Init(dir.c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  impl->api.SetPageSegMode(tesseract::PSM_AUTO);
  // Sauvola thresholding reads light text on dark areas, which screens have.
  impl->api.SetVariable("thresholding_method", "2");
  return std::unique_ptr<TesseractEngine>(new TesseractEngine(std::move(impl)));
}

namespace {

// Sets the rows top..bottom of image as the page, in grey.
bool set_rows(TesseractEngine::Impl& t, const Capture& image, uint32_t top, uint32_t bottom);

}  // namespace

std::optional<std::string> TesseractEngine::recognize(const Capture& image) {
  Impl& t = *impl_;
  if (!set_rows(t, image, 0, image.height)) return std::nullopt;
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(t.time_limit_ms);
  int rc = t.api.Recognize(&monitor);
  std::optional<std::string> out;
  if (rc == 0 && !monitor.deadline_exceeded()) {
    if (char* text = t.api.GetUTF8Text()) {
      out = std::string(text);
      delete[] text;
    }
  }
  t.api.Clear();
  return out;
}

std::optional<std::vector<OcrWord>> TesseractEngine::recognize_words(const Capture& image, uint32_t top,
                                                                     uint32_t bottom) {
  Impl& t = *impl_;
  if (!set_rows(t, image, top, bottom)) return std::nullopt;
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(t.time_limit_ms);
  int rc = t.api.Recognize(&monitor);
  std::optional<std::vector<OcrWord>> out;
  if (rc == 0 && !monitor.deadline_exceeded()) {
    out.emplace();
    std::unique_ptr<tesseract::ResultIterator> it(t.api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
      do {
        int left = 0, y0 = 0, right = 0, y1 = 0;
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &y0, &right, &y1)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!text || trim_unicode(text.get()).empty()) continue;
        OcrWord word;
        word.text = text.get();
        word.top = top + static_cast<uint32_t>(std::max(y0, 0));
        word.bottom = top + static_cast<uint32_t>(std::clamp(y1, std::max(y0, 0), static_cast<int>(bottom - top)));
        word.left = static_cast<uint32_t>(std::max(left, 0));
        word.right = static_cast<uint32_t>(std::clamp(right, std::max(left, 0), static_cast<int>(image.width)));
        out->push_back(std::move(word));
      } while (it->Next(tesseract::RIL_WORD));
    }
  }
  t.api.Clear();
  return out;
}

namespace {

bool set_rows(TesseractEngine::Impl& t, const Capture& image, uint32_t top, uint32_t bottom) {
  size_t n = static_cast<size_t>(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != n * 4 || top >= bottom || bottom > image.height)
    return false;
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
  size_t first = static_cast<size_t>(top) * image.width, count = static_cast<size_t>(bottom - top) * image.width;
  t.gray.resize(count);
  const uint8_t* p = image.pixels.data() + first * 4;
  for (size_t i = 0; i < count; ++i, p += 4) t.gray[i] = static_cast<uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
  t.api.SetImage(t.gray.data(), static_cast<int>(image.width), static_cast<int>(bottom - top), 1,
                 static_cast<int>(image.width));
  t.api.SetSourceResolution(96);
  return true;
}

}  // namespace

}  // namespace qv
