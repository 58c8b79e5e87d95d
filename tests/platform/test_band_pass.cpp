// Reading only the changed bands of a window gives the words a whole reading
// gives: real Tesseract on windows shown under a private Xvfb and captured
// the way the worker captures them, before and after typing, new output, a new
// message and a scroll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "core/app_state.h"
#include "eventually.h"
#include "senses/ocr.h"
#include "platform/linux/tesseract_engine.h"
#include "platform/linux/x11_desktop.h"
#include "text_scenes.h"
#include "x_test_session.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::PictureWindow;
using testing::SceneKind;

bool same_colours(const Capture& a, const Capture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
  for (size_t i = 0; i < a.pixels.size(); i += 4)
    if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2])
      return false;
  return true;
}

// The words of a text; marks that hold no letter or digit (what the engine
// makes of an icon or a rule) are no words.
std::map<std::string, int> word_counts(const std::string& text) {
  std::map<std::string, int> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (std::any_of(w.begin(), w.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; })) ++out[w];
  return out;
}

// How many words of `from` (counted with their multiplicity) `to` lacks;
// detail lists them.
int words_missing(const std::string& from, const std::string& to, std::string* detail) {
  auto have = word_counts(to);
  int missing = 0;
  for (auto& [w, n] : word_counts(from)) {
    int m = have.count(w) ? have[w] : 0;
    if (n > m) *detail += " " + w + "(" + std::to_string(n - m) + ")", missing += n - m;
  }
  return missing;
}

int total_words(const std::string& text) {
  int n = 0;
  for (auto& [w, c] : word_counts(text)) n += c;
  return n;
}

class ScreenBandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb or openbox did not start";
    desktop = X11Desktop::open(session.display().c_str());
    ASSERT_TRUE(desktop);
    // The words read are the point here, not how fast: a loaded run under a
    // sanitizer may need more than the program's own bound for a whole pass.
    engine = TesseractEngine::create(120'000);
    ASSERT_TRUE(engine) << "no Tesseract language data";
    {
      MutexLock g(state.mutex);
      state.settings.observing = state.settings.ocr = true;
      state.settings.token = "t";
    }
    deps.foreground = desktop.get();
    deps.capturer = desktop.get();
    deps.engine = [this]() -> OcrEngine* { return engine.get(); };
    deps.is_browser = [](std::string_view) { return false; };
    deps.recent_tab = [] { return std::optional<TabReport>(); };
  }

  // Shows the picture and waits until a capture of the window in front has it.
  void show(PictureWindow& w, const Capture& c) {
    session.xdotool({"windowactivate", "--sync", std::to_string(w.id())});
    ASSERT_TRUE(eventually([&] {
      w.show(c);
      auto got = desktop->capture_foreground(w.id());
      return got && same_colours(*got, c);
    }, 20s)) << "the window never showed the picture";
  }

  std::string pass(ScreenTextMemory& memory, PassOutcome want) {
    // The X server counts the time since the last input, and a pass skips an
    // idle user: on a slow run the cases together outlast that bound.
    session.xdotool({"mousemove_relative", "--", "1", "0"});
    OCR_SNAPSHOT.set(std::nullopt);
    EXPECT_EQ(screen_text_pass(App{&state, nullptr, nullptr, nullptr, &clock}, deps, memory), want);
    auto snap = OCR_SNAPSHOT.get();
    return snap ? snap->text : "";
  }

  testing::XTestSession session{1280, 1024};
  std::unique_ptr<X11Desktop> desktop;
  std::unique_ptr<TesseractEngine> engine;
  AppState state;
  SystemClock clock;
  ScreenTextDeps deps;
};

TEST_F(ScreenBandsTest, ChangedBandsReadTheSameWordsAsAWholePass) {
  struct Case {
    SceneKind kind;
    int from, to;  // steps of the scene
  };
  const Case cases[] = {
      {SceneKind::editor, 0, 3},    // typing in the middle of a file
      {SceneKind::terminal, 0, 1},  // one more line of output: the screen scrolls by a line, light on dark
      {SceneKind::chat, 2, 3},      // a new message at the bottom, the older ones move up
      {SceneKind::web, 0, 2},       // the page scrolls under its fixed header
  };
  PictureWindow w(session.display(), 1000, 720);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::scene_name(c.kind));
    ScreenTextMemory memory;
    show(w, testing::render_scene(c.kind, c.from, w.width(), w.height()));
    std::string before = pass(memory, PassOutcome::stored);
    EXPECT_GT(word_counts(before).size(), 40u) << before;
    Capture after = testing::render_scene(c.kind, c.to, w.width(), w.height());
    show(w, after);
    std::string banded = pass(memory, PassOutcome::stored_bands);
    ScreenTextMemory none;
    std::string whole = pass(none, PassOutcome::stored);
    // Tesseract may read a word of a strip a little differently from the
    // same word on the whole page (an underscore as a blank, a lone number
    // beside a line): no more than three words in a hundred.
    std::string lost, extra;
    int total = total_words(whole);
    EXPECT_LE(words_missing(whole, banded, &lost) * 100, 3 * total) << lost << "\nwhole:  " << whole
                                                                     << "\nbanded: " << banded;
    EXPECT_LE(words_missing(banded, whole, &extra) * 100, 3 * total) << extra << "\nwhole:  " << whole
                                                                      << "\nbanded: " << banded;
    EXPECT_NE(whole, before);
  }
}

}  // namespace
}  // namespace qv
