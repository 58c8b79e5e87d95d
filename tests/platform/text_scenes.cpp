#include "text_scenes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string_view>
#include <vector>

namespace qv::testing {

namespace {

const char* const SENTENCES[] = {
    "The quarterly report for Northwind Traders is due on Friday.",
    "Please review the budget before the planning meeting.",
    "Invoice 4711 was sent to the customer last week.",
    "We moved the release to the second half of June.",
    "The import dialog opens slowly when the folder is large.",
    "Hiring plan: two engineers and one designer this year.",
    "Remember to update the roadmap after the review.",
    "The export works well, but the preview needs more contrast.",
    "Customer feedback arrived from the Berlin office today.",
    "Travel costs are booked under project Harbour Lights.",
    "The contract renewal needs a signature from legal.",
    "Server maintenance is planned for Sunday morning.",
    "Our new onboarding guide is ready for comments.",
    "The workshop agenda covers pricing, support and training.",
    "Monthly active users grew by eleven percent.",
    "Call with Fabrikam about the shipping schedule.",
};
constexpr int N_SENTENCES = sizeof(SENTENCES) / sizeof(SENTENCES[0]);

const char* const CODE[] = {
    "def handle_request(self, request):",
    "    route = self.router.match(request.path)",
    "    if route is None:",
    "        return Response(status=404, body=\"not found\")",
    "    user = self.sessions.lookup(request.cookie)",
    "    with self.metrics.timer(\"request\"):",
    "        result = route.handler(request, user)",
    "    self.audit.record(user, request.path)",
    "    return Response(status=200, body=result)",
    "",
    "class InvoiceStore:",
    "    def __init__(self, database, currency=\"EUR\"):",
    "        self.database = database",
    "        self.currency = currency",
    "    def total_for(self, customer_id):",
    "        rows = self.database.query(customer_id)",
    "        return sum(row.amount for row in rows)",
};
constexpr int N_CODE = sizeof(CODE) / sizeof(CODE[0]);

struct Painter {
  cairo_surface_t* surface;
  cairo_t* cr;
  uint32_t width, height;

  Painter(uint32_t w, uint32_t h, uint32_t bg) : width(w), height(h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
    cr = cairo_create(surface);
    rect(0, 0, static_cast<int>(w), static_cast<int>(h), bg);
  }
  ~Painter() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void colour(uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
  }
  void rect(int x, int y, int w, int h, uint32_t rgb) {
    colour(rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  }
  // Draws text at x, y (top of the line); answers the height of the line.
  int text(int x, int y, std::string_view s, const char* font, uint32_t rgb) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    colour(rgb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(desc);
    g_object_unref(layout);
    return h;
  }
  Capture take() {
    cairo_surface_flush(surface);
    Capture c;
    c.width = width;
    c.height = height;
    c.pixels.resize(static_cast<size_t>(width) * height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(c.pixels.data() + static_cast<size_t>(y) * width * 4, data + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
    return c;
  }
};

std::string sentence(int i) { return SENTENCES[((i % N_SENTENCES) + N_SENTENCES) % N_SENTENCES]; }

Capture editor(int step, uint32_t w, uint32_t h) {
  Painter p(w, h, 0xFFFFFF);
  p.rect(0, 0, static_cast<int>(w), 30, 0xE8E8E8);
  p.text(12, 6, "invoice_store.py   request_handler.py   notes.md", "DejaVu Sans 10", 0x202020);
  p.rect(0, 30, 48, static_cast<int>(h) - 54, 0xF3F3F3);
  const int line_h = 20;
  int rows = (static_cast<int>(h) - 30 - 24) / line_h;
  // The typed line grows by one character per step; it sits near the middle.
  const std::string typed_full = "    # Totals are rounded to whole cents before they are stored in the ledger";
  int typed_row = rows / 2;
  for (int r = 0; r < rows; ++r) {
    int y = 34 + r * line_h;
    p.text(8, y, std::to_string(r + 1), "DejaVu Sans Mono 10", 0x909090);
    std::string line = r == typed_row ? typed_full.substr(0, std::min<size_t>(typed_full.size(), 8 + step))
                                      : CODE[(r > typed_row ? r - 1 : r) % N_CODE];
    p.text(56, y, line, "DejaVu Sans Mono 10", 0x1E1E1E);
  }
  p.rect(0, static_cast<int>(h) - 24, static_cast<int>(w), 24, 0x007ACC);
  p.text(12, static_cast<int>(h) - 21, "Ln " + std::to_string(typed_row + 1) + ", Col " + std::to_string(9 + step) + "   UTF-8   Python",
         "DejaVu Sans 9", 0xFFFFFF);
  return p.take();
}

Capture terminal(int step, uint32_t w, uint32_t h) {
  Painter p(w, h, 0x000000);
  const int line_h = 17;
  int rows = static_cast<int>(h) / line_h - 1;
  // Output so far: a prompt and a command every fourth line, sentences between.
  int total = 30 + step;
  std::vector<std::string> lines;
  for (int i = 0; i < total; ++i)
    lines.push_back(i % 4 == 0 ? "user@build:~/ledger$ make test TARGET=invoice" + std::to_string(i)
                               : "  " + sentence(i * 3));
  lines.push_back("user@build:~/ledger$ ");
  int first = std::max(0, static_cast<int>(lines.size()) - rows);
  for (int i = first; i < static_cast<int>(lines.size()); ++i)
    p.text(4, 2 + (i - first) * line_h, lines[i], "DejaVu Sans Mono 10", i % 4 == 0 ? 0x8AE234 : 0xE0E0E0);
  return p.take();
}

Capture chat(int step, uint32_t w, uint32_t h) {
  Painter p(w, h, 0xFFFFFF);
  const int side = 220;
  p.rect(0, 0, side, static_cast<int>(h), 0x3F0E40);
  const char* channels[] = {"# general", "# design", "# finance", "# support", "# random", "Anna Berg", "Tom Okafor"};
  p.text(16, 14, "Harbour Lights", "DejaVu Sans Bold 12", 0xFFFFFF);
  for (int i = 0; i < 7; ++i) p.text(16, 56 + i * 28, channels[i], "DejaVu Sans 11", 0xD8C8D8);
  p.rect(side, 0, static_cast<int>(w) - side, 48, 0xF8F8F8);
  p.text(side + 16, 12, "# finance   Budget and invoices", "DejaVu Sans Bold 12", 0x1D1C1D);
  const int input_h = 56;
  p.rect(side + 12, static_cast<int>(h) - input_h + 8, static_cast<int>(w) - side - 24, input_h - 16, 0xF0F0F0);
  p.text(side + 24, static_cast<int>(h) - input_h + 18, "Message # finance", "DejaVu Sans 10", 0x808080);
  // One message every third step; the newest at the bottom, older ones move up.
  const char* people[] = {"Anna Berg", "Tom Okafor", "Lena Fischer", "Ravi Menon"};
  const int msg_h = 58;
  int count = 12 + step / 3;
  int bottom = static_cast<int>(h) - input_h - 8;
  for (int m = count - 1; m >= 0 && bottom - msg_h > 56; --m) {
    int y = bottom - msg_h;
    p.rect(side + 16, y + 4, 36, 36, 0x6090C0 + 0x101010 * (m % 4));
    p.text(side + 64, y + 2, std::string(people[m % 4]) + "   10:" + std::to_string(10 + m % 50), "DejaVu Sans Bold 10",
           0x1D1C1D);
    p.text(side + 64, y + 22, sentence(m * 5 + 1), "DejaVu Sans 10", 0x1D1C1D);
    bottom = y;
  }
  return p.take();
}

Capture web(int step, uint32_t w, uint32_t h) {
  Painter p(w, h, 0xFFFFFF);
  // The page scrolls under a fixed header.
  const int scroll = step * 40;
  const int header = 64;
  const int column = static_cast<int>(w) * 2 / 3;
  int y = header + 20 - scroll;
  for (int block = 0; y < static_cast<int>(h); ++block) {
    if (y > header - 40) p.text(40, y, "Section " + std::to_string(block + 1) + ": " + sentence(block * 7).substr(0, 32),
                                "DejaVu Serif Bold 16", 0x111111);
    y += 40;
    for (int l = 0; l < 5; ++l, y += 24)
      if (y > header - 24 && y < static_cast<int>(h)) p.text(40, y, sentence(block * 5 + l), "DejaVu Serif 12", 0x333333);
    y += 20;
  }
  // A side column that scrolls with the page.
  for (int i = 0; i < 30; ++i) {
    int sy = header + 30 + i * 36 - scroll;
    if (sy > header - 20 && sy < static_cast<int>(h))
      p.text(column + 40, sy, "Related: " + sentence(i + 3).substr(0, 24), "DejaVu Sans 10", 0x1A0DAB);
  }
  p.rect(0, 0, static_cast<int>(w), header, 0x24292F);
  p.text(24, 20, "Northwind Knowledge Base      Docs   Pricing   Support   Sign in", "DejaVu Sans 12", 0xFFFFFF);
  return p.take();
}

}  // namespace

Capture render_scene(SceneKind kind, int step, uint32_t width, uint32_t height) {
  switch (kind) {
    case SceneKind::editor: return editor(step, width, height);
    case SceneKind::terminal: return terminal(step, width, height);
    case SceneKind::chat: return chat(step, width, height);
    case SceneKind::web: return web(step, width, height);
  }
  return {};
}

const char* scene_name(SceneKind kind) {
  switch (kind) {
    case SceneKind::editor: return "editor";
    case SceneKind::terminal: return "terminal";
    case SceneKind::chat: return "chat";
    case SceneKind::web: return "web";
  }
  return "";
}

PictureWindow::PictureWindow(const std::string& display, unsigned w, unsigned h) {
  Display* d = XOpenDisplay(display.c_str());
  display_ = d;
  if (!d) return;
  XSetWindowAttributes a{};
  a.background_pixel = 0x808080;
  window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel, &a);
  XStoreName(d, window_, "picture");
  XMapRaised(d, window_);
  XSync(d, False);
  for (int i = 0; i < 500; ++i) {
    XWindowAttributes wa{};
    XGetWindowAttributes(d, window_, &wa);
    width_ = static_cast<uint32_t>(wa.width), height_ = static_cast<uint32_t>(wa.height);
    if (wa.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PictureWindow::~PictureWindow() {
  if (!display_) return;
  XDestroyWindow(static_cast<Display*>(display_), window_);
  XCloseDisplay(static_cast<Display*>(display_));
}

void PictureWindow::show(const Capture& c) {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                             const_cast<char*>(reinterpret_cast<const char*>(c.pixels.data())), c.width, c.height, 32,
                             static_cast<int>(c.width * 4));
  XPutImage(d, window_, DefaultGC(d, DefaultScreen(d)), img, 0, 0, 0, 0, c.width, c.height);
  img->data = nullptr;
  XDestroyImage(img);
  XSync(d, False);
}

}  // namespace qv::testing
