// Windows full of text drawn with Pango into BGRA pixels, as the screen-text
// worker would capture them: an editor, a terminal (light on dark), a chat and
// a web page. Each scene is a function of a step, so that a sequence of steps
// shows typing, new messages, scrolling or new output the way a person sees it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/capture.h"

namespace qv::testing {

enum class SceneKind { editor, terminal, chat, web };

// The scene at `step`: the editor gains one typed character per step, the
// terminal one line of output, the chat one message every third step, and
// the web page scrolls by 40 pixels a step.
Capture render_scene(SceneKind kind, int step, uint32_t width, uint32_t height);

const char* scene_name(SceneKind kind);

// A window on an X display whose content is a picture the caller puts there.
class PictureWindow {
 public:
  PictureWindow(const std::string& display, unsigned w, unsigned h);
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;
  // Draws c at the window's top left corner.
  void show(const Capture& c);
  unsigned long id() const { return window_; }
  // The size the window manager gave it.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  uint32_t width_ = 0, height_ = 0;
};

}  // namespace qv::testing
