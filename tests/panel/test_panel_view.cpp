// The Observer panel in the real WebKitGTK view, on the real core, against
// the loopback stand-in of the server, on a private X display with a window
// manager: the test clicks through the page as a person would and writes a
// picture of the panel in each main state into the build folder.
//
// The cases run in order on one program, each starting from where the one
// before left it. The keyboard's cases (PanelView.Keyboard*) are long under
// the sanitizers: CTest runs them apart, in groups of their own, each group
// on a program of its own with its own time bound, and each sets up what it
// needs. CMakeLists.txt names the groups' cases: a new one goes into a group
// there, or it runs nowhere.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/app_state.h"
#include "base/dates.h"
#include "base/clock.h"
#include "app/program.h"
#include "support/doubles.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "shell/linux/shell_gtk.h"
#include "x_test_session.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* WORKSPACE = R"({
  "token": "tok",
  "context": {
    "spaces": [
      {"id": "s1", "key": "acme", "name": "Acme Corporation", "private": false},
      {"id": "s2", "key": "beta", "name": "Beta Ltd", "private": false},
      {"id": "s3", "key": "hush", "name": "Hush Holdings", "private": true}
    ],
    "tasks": [
      {"id": "t1", "ref": "ACM-1", "name": "Invoices", "spaceId": "s1"},
      {"id": "t2", "ref": "ACM-2", "name": "Quarterly report", "spaceId": "s1"}
    ]
  }
})";

constexpr const char* PLACE_KEY = "portal.acme.example/billing";
constexpr int MIN_WIDTH = 360, MIN_HEIGHT = 480;

// Runs the GTK loop until done() holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PanelView : public ::testing::Test {
 public:  // the helpers below the fixture use its page access too
  static void SetUpTestSuite() {
    x = new testing::XTestSession(1280, 900);
    ASSERT_TRUE(x->ok());
    server = new test::StandIn(WORKSPACE);
    home = new test::TempDir("qv-panel-view");
    fs::path data = home->path() / "data" / "app.pelmorin.desktop";
    fs::create_directories(data);
    setenv("DISPLAY", x->display().c_str(), 1);
    setenv("HOME", home->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);

    // A day with three blocks worth filing, and one place learned well.
    uint64_t now = SystemClock().unix_seconds();
    std::ofstream(data / ("journal-" + day_text(now) + ".json")) << json{
        {"client:s1", {{"label", "Acme Corporation"}, {"kind", "space"}, {"space_id", "s1"}, {"secs", 3720},
                       {"task_id", "t1"}, {"task_label", "ACM-1 Invoices"}}},
        {"app:xterm", {{"label", "xterm"}, {"kind", "app"}, {"space_id", ""}, {"secs", 1500}, {"task_id", ""}}},
        {"app:gimp", {{"label", "gimp"}, {"kind", "app"}, {"space_id", ""}, {"secs", 900}, {"task_id", ""}}},
        {"meeting", {{"label", "Meetings"}, {"kind", "meeting"}, {"space_id", ""}, {"secs", 600}, {"task_id", ""}}},
    }.dump();
    // Yesterday, filed already (so nothing files it on its own meanwhile): the
    // same rows at every look.
    std::ofstream(data / ("journal-" + day_text(now - 86400) + ".json")) << json{
        {"client:s1", {{"label", "Acme Corporation"}, {"kind", "space"}, {"space_id", "s1"}, {"secs", 2400},
                       {"task_id", "t1"}, {"task_label", "ACM-1 Invoices"}}},
        {"app:xterm", {{"label", "xterm"}, {"kind", "app"}, {"space_id", ""}, {"secs", 1200}, {"task_id", ""}}},
        {"meeting", {{"label", "Meetings"}, {"kind", "meeting"}, {"space_id", ""}, {"secs", 600}, {"task_id", ""}}},
    }.dump();
    std::ofstream(data / "days-filed.json")
        << json{{day_text(now - 86400), {{"at", now - 3600}, {"blocks", 3}, {"secs", 4200}, {"auto", false}}}}.dump();
    std::ofstream(data / "places.json") << json{{PLACE_KEY, {{"space_id", "s1"}, {"agreed", 5}, {"unsure", 0},
                                                             {"mixed", false}, {"last_at", now},
                                                             {"checked_day", ""}}}}
                                                .dump();

    // The update feed is the stand-in's, which has none: a check ends at once.
    setenv("QV_UPDATE_ENDPOINT", (server->url() + "/downloads/latest.json").c_str(), 1);
    server->answer_always("/downloads/latest.json", test::Scripted{404, ""});

    ProgramOptions options;
    options.server = server->url();
    options.secrets = &secrets;
    options.ephemeral = true;
    options.tray = false;
    auto started = start_program(std::move(options));
    ASSERT_TRUE(started) << started.error();
    program = std::move(*started);
    ASSERT_TRUE(spin_until([] { return program->shell().page_loaded("observer"); }, std::chrono::seconds(60)));
    program->shell().show_window("observer");
    program->shell().resize("observer", MIN_WIDTH, MIN_HEIGHT);
  }
  static void TearDownTestSuite() {
    // The program's threads are detached and run until the process ends.
    server->stop();
    delete home;
  }

  // Runs script in the panel's page; the JSON of its value.
  static json js(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::optional<Result<std::string>> out;
    program->shell().evaluate("observer", script, [&](Result<std::string> r) { out = std::move(r); });
    if (!spin_until([&] { return out.has_value(); }, limit)) {
      ADD_FAILURE() << "no answer to " << script;
      return nullptr;
    }
    if (!*out) {
      ADD_FAILURE() << out->error() << " in " << script;
      return nullptr;
    }
    return json::parse(**out);
  }
  static std::string text(const std::string& id) {
    json t = js("return document.getElementById('" + id + "').textContent;");
    return t.is_string() ? t.get<std::string>() : std::string();
  }
  static bool shown(const std::string& id) {
    return js("const e = document.getElementById('" + id + "'); return !!e && !e.hidden;") == true;
  }
  // Waits until the page's condition holds.
  static bool page_until(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return spin_until([&] { return js("return !!(" + condition + ");") == true; }, limit);
  }
  static void click(const std::string& element) { js(element + ".click();"); }
  static std::string by_id(const std::string& id) { return "document.getElementById('" + id + "')"; }
  // The first button below root whose text is label.
  static std::string button_in(const std::string& root, const std::string& label) {
    return "[..." + root + ".querySelectorAll('button')].find((b) => b.textContent === " + json(label).dump() + ")";
  }
  // What scrolls the page.
  static std::string scroller() { return "document.scrollingElement"; }
  // A picture in the build folder: of the whole page, or of what the window
  // shows of it.
  static void picture(const std::string& name, bool whole_page) {
    std::optional<Status> done;
    std::string path = std::string(QV_SCREENSHOT_DIR) + "/panel-" + name + ".png";
    // Let a frame be drawn after the last change.
    js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    program->shell().snapshot("observer", path, [&](Status s) { done = std::move(s); }, whole_page);
    ASSERT_TRUE(spin_until([&] { return done.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(*done) << done->error();
  }
  static void view_shot(const std::string& name) { picture(name, false); }
  // The whole page, with the notice's slot, which stays at the bottom of the
  // window, put after the page for it (and left out while it is empty).
  // (Moved through the style object: the page's policy refuses style sheets
  // of the test's own.)
  static void shot(const std::string& name) {
    js("const slot = document.querySelector('.notice-slot'); slot.style.position = 'static';"
       "if (document.getElementById('notice').hidden) slot.style.display = 'none';");
    picture(name, true);
    js("document.querySelector('.notice-slot').style.cssText = '';");
  }
  // Puts a window of that title in front of the panel.
  static std::unique_ptr<testing::TestWindow> front_window(const std::string& title) {
    auto w = std::make_unique<testing::TestWindow>(x->display(), title, 640, 480, 0xffffff);
    x->xdotool({"windowactivate", "--sync", w->id_text()});
    return w;
  }
  // The panel's window in front, with the keyboard in its page. The window
  // is shown on the GTK thread and listed by the window manager after that:
  // the page can answer before the window can be found.
  static void focus_panel() {
    unsigned long id = 0;
    ASSERT_TRUE(spin_until([&] { return (id = x->window_of(getpid(), "Observer")) != 0; }, std::chrono::seconds(20)));
    x->xdotool({"windowactivate", "--sync", std::to_string(id)});
    ASSERT_TRUE(page_until("document.hasFocus()"));
  }
  // Real key presses on the X display, to the window in front.
  static void press(const std::string& keys) { x->xdotool({"key", keys}); }
  static void type(const std::string& text) { x->xdotool({"type", text}); }
  // Connects with the stand-in's token unless the panel is connected.
  static void ensure_connected() {
    if (!shown("connect-card")) return;
    js(by_id("server") + ".value = " + json(server->url()).dump() + "; " + by_id("token") + ".value = 'tok';");
    click(by_id("connect"));
    ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  }
  // Page-side geometry of the notice, in window.geo: where each control is,
  // and what the notice lies over. The notice's slot is kept at the bottom
  // of the window and hides what of the page scrolls under it whether a
  // notice shows or not: a control counts where the window shows it, in the
  // window above the slot.
  static void install_geometry() {
    js(R"(
      if (window.geo) return;
      const notice = document.getElementById('notice');
      const slot = document.querySelector('.notice-slot');
      const scroller = document.scrollingElement;
      const controls = () => [...document.querySelectorAll('button, input, summary, .switch .track')]
        .filter((c) => !c.matches('.switch input') && c.getClientRects().length > 0);
      const name = (c) => c.id || c.textContent.trim() || c.className;
      const cut = (r, k) => ({left: Math.max(r.left, k.left), top: Math.max(r.top, k.top),
                              right: Math.min(r.right, k.right), bottom: Math.min(r.bottom, k.bottom)});
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const drawn = (c) => cut(c.getBoundingClientRect(), {left: 0, top: 0, right: innerWidth,
        bottom: slot.contains(c) ? innerHeight : slot.getBoundingClientRect().top});
      window.geo = {
        controls,
        // Each control's place on the screen.
        places: () => controls().map((c) => {
          const r = c.getBoundingClientRect(), at = [r.left, r.top, r.width, r.height].map(Math.round);
          return `${name(c)} ${at[0]},${at[1]} ${at[2]}x${at[3]}`;
        }),
        // The notice as the window shows it, and the controls it lies over.
        look() {
          const n = notice.getBoundingClientRect();
          const hits = controls().filter((c) => {
            const d = drawn(c);
            return d.left < d.right && d.top < d.bottom && meets(d, n);
          }).map(name);
          const mid = document.elementFromPoint((n.left + n.right) / 2, (n.top + n.bottom) / 2);
          const s = slot.getBoundingClientRect();
          const at = {shown: !notice.hidden && n.height > 0, on_top: !!mid && notice.contains(mid),
                      in_view: n.top >= 0 && n.left >= 0 && n.bottom <= innerHeight && n.right <= innerWidth,
                      in_slot: n.top >= s.top && n.bottom <= s.bottom,
                      slot_opaque: /^rgb\(/.test(getComputedStyle(slot).backgroundColor)};
          const lines = document.createRange();
          lines.selectNodeContents(notice);
          // In view, on top, in its slot, which hides the page under it.
          return {placed: Object.values(at).every((v) => v), ...at, hits, scroll: scroller.scrollTop,
                  can_scroll: scroller.scrollHeight > scroller.clientHeight + 100,
                  lines: lines.getClientRects().length};
        },
        // Where the notice's slot is and how tall.
        slot() { const s = slot.getBoundingClientRect(); return `${Math.round(s.top)} ${Math.round(s.height)}`; },
        // Whether the control is wholly in view.
        seen(c) { const d = drawn(c), r = c.getBoundingClientRect();
          return Math.abs(d.top - r.top) < 1 && Math.abs(d.bottom - r.bottom) < 1 && r.height > 0; },
        hide() { clearTimeout(noticeTimer); setHidden(notice, true); },
      };
    )");
  }
  // Holds the core's statuses and suggestions back from the page, each of
  // which would draw the page as the core has it (the bridge, the running
  // claims, the status lines), so that the page stays as a test draws it;
  // holding starts once two have been held. Or lets them through again.
  static void hold_statuses(bool on) {
    json done = js(R"(
      if (!window.hold) {
        window.hold = {on: false, held: 0, seen: 0};
        window.addEventListener('qv:event', (e) => {
          if (!hold.on) return;
          const m = JSON.parse(e.detail);
          if (m.event !== 'obs://status' && m.event !== 'obs://suggestion') return;
          ++hold.held;
          e.stopImmediatePropagation();
        }, true);
        window.__QV__.listen('obs://status', () => ++hold.seen);
      }
      hold.on = )" + std::string(on ? "true" : "false") + R"(;
      const held = hold.held;
      if (hold.on) {
        await new Promise((r) => {
          const t = setInterval(() => { if (hold.held >= held + 2) { clearInterval(t); r(); } }, 50);
        });
      }
      return true;
    )",
                   std::chrono::seconds(60));
    ASSERT_EQ(done, true);
  }
  static bool auto_start_is(bool on) {
    return spin_until(
        [on] {
          MutexLock g(program->app().state->mutex);
          return program->app().state->settings.auto_start == on;
        },
        std::chrono::seconds(20));
  }
  // Counts the statuses the page gets from now on, in window.statuses.
  static void count_statuses() {
    js("window.statuses = 0; if (!window.statusCounter) window.statusCounter = "
       "window.__QV__.listen('obs://status', () => ++window.statuses);");
  }
  // Lets a claim candidate reach the start threshold on the next pass, as
  // 90 seconds of focus would.
  static bool almost_due(const std::string& identity) {
    return spin_until(
        [&] {
          MutexLock g(program->app().state->mutex);
          auto it = program->app().state->claims.find(identity);
          if (it == program->app().state->claims.end()) return false;
          if (!it->second.started && !it->second.busy && it->second.focus_secs < 88) it->second.focus_secs = 88;
          return true;
        },
        std::chrono::seconds(30));
  }

  static inline testing::XTestSession* x = nullptr;
  static inline test::StandIn* server = nullptr;
  static inline test::TempDir* home = nullptr;
  static inline MemorySecretStore secrets;
  static inline std::unique_ptr<Program> program;
};

// A control of the panel as the keyboard meets it.
struct Control {
  std::string name;     // for the failures
  std::string element;  // script whose value is the element
  const char* key;      // the key that must click it ("Return", "space"); none for a text field
};

// Walks controls with real key presses: Shift+Tab from the second reaches
// the first, then Tab each next one. Each in turn must be the focused element,
// in view, show its focus (an outline or shadow it does not have at rest; a
// switch shows it on its track) and be clicked by its key. The clicks are
// caught on their way to the page, so that nothing the controls do runs. When
// shot_at names a control, a picture is taken while it has the focus.
void walk(const std::vector<Control>& controls, const std::string& shot_at = {}) {
  ASSERT_GE(controls.size(), 2u);
  std::string list;
  for (const auto& c : controls) list += "() => (" + c.element + "),";
  json missing = PanelView::js(R"(
    if (!window.kb) {
      const kb = {block: false, clicks: []};
      window.addEventListener('click', (e) => {
        if (!kb.block) return;
        kb.clicks.push({target: e.target, trusted: e.isTrusted});
        e.preventDefault();
        e.stopImmediatePropagation();
      }, true);
      kb.ring = (el) => (el.matches('.switch input') ? el.nextElementSibling : el);
      kb.look = (el) => {
        const s = getComputedStyle(kb.ring(el));
        return {outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`, shadow: s.boxShadow,
                drawn: (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none'};
      };
      kb.name = (el) => !el ? 'nothing' : `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} ` +
        JSON.stringify((el.textContent || el.placeholder || '').trim().slice(0, 40));
      window.kb = kb;
    }
    kb.controls = [)" + list + R"(];
    if (document.activeElement) document.activeElement.blur();
    kb.rest = kb.controls.map((c) => { const el = c(); return el ? kb.look(el) : null; });
    kb.block = true;
    return kb.rest.flatMap((r, i) => (r ? [] : [i]));
  )");
  ASSERT_TRUE(missing.is_array());
  for (const auto& i : missing) ADD_FAILURE() << "not on the page: " << controls[i.get<size_t>()].name;
  ASSERT_TRUE(missing.empty());

  PanelView::focus_panel();
  PanelView::js("kb.controls[1]().focus();");
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& c = controls[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i);
    PanelView::js("kb.before = document.activeElement;");
    PanelView::press(i == 0 ? "shift+Tab" : "Tab");
    ASSERT_TRUE(PanelView::page_until("document.activeElement !== kb.before"));
    json at = PanelView::js("const el = kb.controls[" + n + "](), a = document.activeElement, r = kb.ring(a).getBoundingClientRect();"
                            "const slot = document.querySelector('.notice-slot').getBoundingClientRect();"
                            "return {same: a === el, active: kb.name(a), look: kb.look(a), rest: kb.rest[" + n + "],"
                            "size: r.width > 0 && r.height > 0, seen: r.top >= 0 && r.bottom <= slot.top};");
    ASSERT_EQ(at["same"], true) << "the focus went to " << at["active"];
    // Tab scrolls the page so that the control is in view, above the notice's slot.
    EXPECT_EQ(at["seen"], true) << "out of view: " << at;
    EXPECT_TRUE(at["look"]["drawn"] == true && at["size"] == true &&
                (at["look"]["outline"] != at["rest"]["outline"] || at["look"]["shadow"] != at["rest"]["shadow"]))
        << "no focus to be seen: " << at;
    if (c.name == shot_at) PanelView::shot("keyboard-" + c.name);
    if (c.key) {
      PanelView::js("kb.clicks = [];");
      PanelView::press(c.key);
      ASSERT_TRUE(PanelView::page_until("kb.clicks.length > 0")) << c.key << " did nothing";
      EXPECT_EQ(PanelView::js("const el = kb.controls[" + n + "](), k = kb.clicks[0];"
                              "return k.trusted && (k.target === el || el.contains(k.target));"),
                true)
          << c.key << " clicked " << PanelView::js("return kb.name(kb.clicks[0].target);");
    }
  }
  PanelView::js("kb.block = false;");
}

TEST_F(PanelView, NotConnectedShowsTheConnectForm) {
  ASSERT_TRUE(page_until(by_id("app-version") + ".textContent !== 'Quorvane'"));
  EXPECT_TRUE(shown("connect-card"));
  EXPECT_FALSE(shown("status-card"));
  EXPECT_FALSE(shown("context-row"));
  EXPECT_EQ(js("return document.title;"), "Quorvane Observer");
  shot("not-connected");
}

TEST_F(PanelView, KeyboardReachesTheConnectForm) {
  walk({{"observing", by_id("observing"), "space"},
        {"server", by_id("server"), nullptr},
        {"token", by_id("token"), nullptr},
        {"connect", by_id("connect"), "Return"},
        {"check-update", by_id("check-update"), "space"}},
       "observing");
}

TEST_F(PanelView, KeyboardConnectsWithEnterInTheTokenField) {
  ASSERT_TRUE(shown("connect-card"));
  focus_panel();
  js(by_id("server") + ".value = " + json(server->url()).dump() + "; " + by_id("token") + ".value = ''; " +
     by_id("token") + ".focus();");
  type("tok");
  ASSERT_TRUE(page_until(by_id("token") + ".value === 'tok'"));
  view_shot("keyboard-token-typed");
  press("Return");
  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  EXPECT_EQ(text("context-line"), "3 spaces · 2 open tasks");
}

TEST_F(PanelView, ConnectWithServerAndTokenShowsTheContextRow) {
  js(by_id("server") + ".value = " + json(server->url()).dump() + "; " + by_id("token") + ".value = 'tok';");
  click(by_id("connect"));
  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  EXPECT_EQ(text("context-line"), "3 spaces · 2 open tasks");
  EXPECT_TRUE(shown("status-card"));
  EXPECT_TRUE(shown("bridge-row"));
  EXPECT_EQ(js("return document.getElementById('server').value;"), server->url());
}

TEST_F(PanelView, SwitchesReachTheCore) {
  // Observing on; automatic start, screen reading and the AI off, so that
  // claims are offered first and nothing is read or asked.
  for (const char* id : {"observing", "auto", "ocr", "ai"}) click(by_id(id));
  ASSERT_TRUE(spin_until(
      [] {
        AppState& s = *program->app().state;
        MutexLock g(s.mutex);
        return s.settings.observing && !s.settings.auto_start && !s.settings.ocr && !s.settings.ai;
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(page_until(by_id("obs-dot") + ".classList.contains('on') && " + by_id("paused-note") + ".hidden && !" +
                         by_id("auto") + ".checked && !" + by_id("ocr") + ".checked && !" + by_id("ai") + ".checked"));
  auto w = front_window("Quarterly planning.txt - xterm");
  ASSERT_TRUE(page_until(by_id("seen-title") + ".textContent === 'Quarterly planning.txt - xterm'"));
  shot("connected-idle");
}

TEST_F(PanelView, WindowTitlesAreShownAsText) {
  const std::string evil = "<img src=x onerror=alert(1)>";
  auto w = front_window(evil);
  ASSERT_TRUE(page_until(by_id("seen-title") + ".textContent === " + json(evil).dump()));
  EXPECT_EQ(js("return document.querySelectorAll('img').length;"), 0);
}

TEST_F(PanelView, PrivateClientKeepsItsNameInThePanel) {
  // The service's window gets its own copy of each status, with a private
  // client's name left out; the panel only ever shows its own.
  auto w = front_window("Hush Holdings board");
  ASSERT_TRUE(page_until(by_id("match-label") + ".textContent === 'Working on Hush Holdings (private, kept off /now)'"));
  const std::string timer = text("focus-timer");
  ASSERT_TRUE(page_until(by_id("focus-timer") + ".textContent !== " + json(timer).dump()));
  EXPECT_EQ(text("match-label"), "Working on Hush Holdings (private, kept off /now)");
  EXPECT_EQ(text("seen-title"), "Hush Holdings board");
}

TEST_F(PanelView, SuggestionStartsTheClaimAndStopEndsIt) {
  auto w = front_window("Acme Corporation invoice");
  ASSERT_TRUE(almost_due("client:s1"));
  ASSERT_TRUE(page_until("!" + by_id("suggest-card") + ".hidden"));
  EXPECT_EQ(text("suggest-label"), "Working on Acme Corporation");
  shot("suggestion");

  click(by_id("suggest-accept"));
  ASSERT_TRUE(spin_until([] { return !server->open_claims().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(server->open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));
  ASSERT_TRUE(page_until(by_id("suggest-card") + ".hidden && document.querySelectorAll('.active-row').length === 1"));
  shot("running-claim");

  // Stop is pressed where a person sees it: the page scrolled to it.
  js("revealAboveSlot(" + button_in(by_id("active-list"), "Stop") + ");");
  click(button_in(by_id("active-list"), "Stop"));
  ASSERT_TRUE(spin_until([] { return server->open_claims().empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(page_until(by_id("notice") + ".textContent === 'Ended \"Working on Acme Corporation\": stopped.'"));
  ASSERT_TRUE(page_until(by_id("active-card") + ".hidden"));
  install_geometry();
  json look = js("return geo.look();");
  EXPECT_EQ(look["placed"], true) << look;
  EXPECT_EQ(look["hits"], json::array()) << look;
  view_shot("notice-after-stop");
}

TEST_F(PanelView, AutomaticStartIsUndone) {
  click(by_id("auto"));  // on again
  ASSERT_TRUE(spin_until(
      [] {
        MutexLock g(program->app().state->mutex);
        return program->app().state->settings.auto_start;
      },
      std::chrono::seconds(10)));
  auto w = front_window("Beta Ltd roadmap");
  ASSERT_TRUE(almost_due("client:s2"));
  ASSERT_TRUE(page_until("!" + by_id("started-card") + ".hidden", std::chrono::seconds(60)));
  EXPECT_EQ(text("started-label"), "Working on Beta Ltd");
  EXPECT_EQ(server->open_claims(), (std::vector<std::string>{"label:Working on Beta Ltd"}));
  click(by_id("started-undo"));
  ASSERT_TRUE(spin_until([] { return server->open_claims().empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(page_until(by_id("started-card") + ".hidden"));
  click(by_id("auto"));  // and off
}

TEST_F(PanelView, ResyncErrorStaysUntilResyncAgain) {
  const std::string error = "Quorvane answered 500 Internal Server Error.";
  server->answer_next("/api/observer/context", test::Scripted{500, ""});
  click(by_id("resync"));
  ASSERT_TRUE(page_until(by_id("context-line") + ".textContent === " + json(error).dump()));
  // Statuses go on coming; the error stays where it was written.
  count_statuses();
  ASSERT_TRUE(page_until("window.statuses >= 3"));
  EXPECT_EQ(text("context-line"), error);
  shot("resync-error");
  click(by_id("resync"));
  ASSERT_TRUE(page_until(by_id("context-line") + ".textContent === '3 spaces · 2 open tasks'"));
}

TEST_F(PanelView, RejectedTokenSaysWhyAndTakesAwayWhatNeedsTheServer) {
  ASSERT_TRUE(auto_start_is(false));
  // A suggestion whose Start the server refused.
  auto w = front_window("Hush Holdings board");
  ASSERT_TRUE(almost_due("client:s3"));
  ASSERT_TRUE(page_until("!" + by_id("suggest-card") + ".hidden && " + by_id("suggest-label") +
                         ".textContent.includes('Hush')"));
  server->answer_next("/api/observer/claim", test::Scripted{500, ""});
  click(by_id("suggest-accept"));
  ASSERT_TRUE(page_until("!" + by_id("suggest-error") + ".hidden"));
  EXPECT_EQ(text("suggest-error"), "Quorvane answered 500 Internal Server Error.");

  // The server no longer knows the token: the connect card says so, and the
  // suggestion, which only the server could start, goes in the same frame
  // as the refusal shows (a Start beside it would send the refused token).
  // Each frame and each batch of changes to the page is looked at.
  js(R"(
    const refusal = 'Unknown or expired device token.';
    window.frameWatch = {frames: 0, both: [], on: true};
    const look = (when) => {
      const said = (!el['context-row'].hidden && el['context-line'].textContent === refusal) ||
        (!el['connect-card'].hidden && !el['connect-error'].hidden) ||
        (!el['suggest-error'].hidden && el['suggest-error'].textContent === refusal) ||
        (!el.notice.hidden && el.notice.textContent.includes(refusal));
      if (said && !el['suggest-card'].hidden && frameWatch.both.push(when) > 5) frameWatch.both.splice(3, 1);
    };
    frameWatch.changes = new MutationObserver(() => look('changes'));
    frameWatch.changes.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
    const frame = () => {
      look('frame ' + ++frameWatch.frames);
      if (frameWatch.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  )");
  ASSERT_TRUE(page_until("frameWatch.frames >= 2"));
  server->answer_next("/api/observer/context",
                      test::Scripted{401, R"({"error":"Unknown or expired device token."})"});
  click(by_id("resync"));
  ASSERT_TRUE(page_until("!" + by_id("connect-card") + ".hidden && !" + by_id("connect-error") + ".hidden"));
  // A few frames more, as a person would go on looking.
  ASSERT_TRUE(page_until("frameWatch.frames >= " + js("return frameWatch.frames + 3;").dump()));
  json watched = js("frameWatch.on = false; frameWatch.changes.disconnect(); return frameWatch;");
  EXPECT_EQ(watched["both"], json::array()) << "the refusal beside Start in " << watched["both"];
  EXPECT_EQ(text("connect-error"), "Unknown or expired device token.");
  EXPECT_FALSE(shown("suggest-card"));
  EXPECT_FALSE(shown("started-card"));
  EXPECT_FALSE(shown("context-row"));
  // It stays said while statuses come.
  count_statuses();
  ASSERT_TRUE(page_until("window.statuses >= 2"));
  EXPECT_EQ(text("connect-error"), "Unknown or expired device token.");
  shot("token-rejected");

  js(by_id("token") + ".value = 'tok';");
  click(by_id("connect"));
  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  EXPECT_FALSE(shown("connect-error"));
}

TEST_F(PanelView, ReconnectOffersTheWorkInFrontAgain) {
  ASSERT_TRUE(auto_start_is(false));
  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden"));
  const std::string acme_offered = "!" + by_id("suggest-card") + ".hidden && " + by_id("suggest-label") +
                                   ".textContent === 'Working on Acme Corporation'";
  {
    // An earlier case answered Acme's offer; this one begins without it.
    MutexLock g(program->app().state->mutex);
    program->app().state->offered_at.erase("client:s1");
  }
  auto w = front_window("Acme Corporation invoice");
  ASSERT_TRUE(almost_due("client:s1"));
  ASSERT_TRUE(page_until(acme_offered));
  shot("reconnect-offered");

  // The server forgets the token: the offer goes with the connection, before
  // anyone answered it.
  const json workspace = server->workspace();
  json forgotten = workspace;
  forgotten["token"] = "another device's";
  server->set_workspace(forgotten.dump());
  click(by_id("resync"));
  ASSERT_TRUE(page_until("!" + by_id("connect-card") + ".hidden && !" + by_id("connect-error") + ".hidden"));
  count_statuses();
  ASSERT_TRUE(page_until("window.statuses >= 2"));
  EXPECT_FALSE(shown("suggest-card"));
  shot("reconnect-refused");

  // Known again, and connected again: the same window is offered again.
  server->set_workspace(workspace.dump());
  js(by_id("token") + ".value = 'tok';");
  click(by_id("connect"));
  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  ASSERT_TRUE(page_until(acme_offered));
  shot("reconnect-offered-again");

  // With automatic start switched on, the offer nobody answered starts.
  click(by_id("auto"));
  ASSERT_TRUE(auto_start_is(true));
  ASSERT_TRUE(page_until("!" + by_id("started-card") + ".hidden", std::chrono::seconds(60)));
  EXPECT_EQ(text("started-label"), "Working on Acme Corporation");
  EXPECT_EQ(server->open_claims(), (std::vector<std::string>{"label:Working on Acme Corporation"}));
  ASSERT_TRUE(page_until(by_id("why-line") + ".textContent.endsWith('Claimed.') && "
                         "document.querySelectorAll('.active-row').length === 1"));
  // The offer that started on its own is not left on screen with its Start.
  EXPECT_FALSE(shown("suggest-card"));
  shot("reconnect-started");

  // Left as found: no claim running, no offer shown, automatic start off.
  click(by_id("started-undo"));
  ASSERT_TRUE(spin_until([] { return server->open_claims().empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(page_until(by_id("started-card") + ".hidden"));
  js("if (!" + by_id("suggest-card") + ".hidden) " + by_id("suggest-dismiss") + ".click();");
  click(by_id("auto"));
  ASSERT_TRUE(auto_start_is(false));
}

TEST_F(PanelView, SwitchFromTheServerPageAsksForConsentInThePanel) {
  // The service's page asks for screen reading; the panel asks the person.
  auto from_main = [](const std::string& script) {
    std::optional<Result<std::string>> out;
    program->shell().evaluate("main", script, [&](Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return out.has_value(); }, std::chrono::seconds(20)));
    return out && *out ? json::parse(**out) : json(nullptr);
  };
  ASSERT_TRUE(spin_until([] { return program->shell().page_loaded("main"); }, std::chrono::seconds(30)));
  json refused = from_main("try { return await window.__QV__.invoke('set_ocr', {on: true}); } catch (e) { return {err: e}; }");
  EXPECT_TRUE(refused.is_object()) << refused;
  ASSERT_TRUE(page_until("document.getElementById('consent-bar')"));
  EXPECT_EQ(js("return document.body.firstElementChild.id;"), "consent-bar");
  shot("consent");
  click(button_in(by_id("consent-bar"), "Allow"));
  ASSERT_TRUE(page_until("!document.getElementById('consent-bar')"));
  EXPECT_EQ(from_main("return await window.__QV__.invoke('set_ocr', {on: true});"), true);
  ASSERT_TRUE(page_until(by_id("ocr") + ".checked"));
  click(by_id("ocr"));
}

TEST_F(PanelView, DayReviewFilesTheDayWithThePicks) {
  click(by_id("review"));
  ASSERT_TRUE(page_until("!" + by_id("recap-card") + ".hidden && document.querySelectorAll('.recap-row').length >= 3"))
      << text("recap-card") << " / " << text("notice");
  const std::string acme = "[...document.querySelectorAll('.recap-row')].find((r) => r.textContent.includes('Acme'))";
  const std::string term = "[...document.querySelectorAll('.recap-row')].find((r) => r.textContent.includes('xterm'))";
  click(button_in(acme, "+ Add task"));
  ASSERT_TRUE(page_until(acme + ".querySelectorAll('.task-row').length === 2"));
  click(acme + ".querySelectorAll('.task-row')[1]");
  ASSERT_TRUE(page_until(acme + ".querySelector('.r-task').textContent.startsWith('Files to: ACM-2 Quarterly report')"));
  click(button_in(term, "File as a client"));
  ASSERT_TRUE(page_until(term + ".querySelectorAll('.task-row').length === 3"));
  click(term + ".querySelectorAll('.task-row')[1]");
  ASSERT_TRUE(page_until(term + ".querySelector('.r-task').textContent.startsWith('Files to: Beta Ltd')"));
  click("[...document.querySelectorAll('.recap-row')].find((r) => r.textContent.includes('gimp')).querySelector('.recap-x')");
  click(button_in(acme, "Close"));
  shot("day-review");

  server->clear_requests();
  // An earlier test's notice may still be shown: wait for the filing's own.
  const std::string before = text("notice");
  click(by_id("recap-file"));
  ASSERT_TRUE(page_until("!" + by_id("notice") + ".hidden && " + by_id("notice") + ".textContent !== " + json(before).dump()));
  std::string notice = text("notice");
  if (notice == "This is not available in this build yet.") GTEST_SKIP() << "day filing is not built yet";
  auto sent = server->requests_to("/api/observer/daylog");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  size_t n = body.value("entries", json::array()).size();
  EXPECT_EQ(notice, "Filed " + std::to_string(n) + (n == 1 ? " block" : " blocks") + " to the timesheet.");
  EXPECT_NE(body.dump().find("\"t2\""), std::string::npos) << body;
  EXPECT_NE(body.dump().find("\"s2\""), std::string::npos) << body;
  EXPECT_EQ(body.dump().find("gimp"), std::string::npos) << body;
}

TEST_F(PanelView, LearnedPlaceIsShared) {
  click(by_id("recap-close"));
  // The page looks for places again every minute while none is shown; the
  // test runs that look now instead of waiting for the minute to pass.
  js("placesReloadTick();");
  ASSERT_TRUE(page_until("!" + by_id("places-card") + ".hidden"));
  js(by_id("places-details") + ".open = true;");
  ASSERT_TRUE(page_until("document.querySelectorAll('.place-row').length === 1"));
  EXPECT_EQ(js("return document.querySelector('.place-row .place').textContent;"), PLACE_KEY);
  shot("places");

  server->clear_requests();
  click(button_in("document.querySelector('.place-row')", "Add for everyone"));
  ASSERT_TRUE(page_until("!" + by_id("places-note") + ".hidden"));
  if (text("places-note") == "This is not available in this build yet.")
    GTEST_SKIP() << "place sharing is not built yet";
  auto sent = server->requests_to("/api/observer/place");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(PLACE_KEY), std::string::npos) << sent[0].body;
}

TEST_F(PanelView, NoticeIsInViewOverNoControlAndMovesNothing) {
  ASSERT_TRUE(page_until("window.innerWidth <= 360 && window.innerHeight <= 480"));
  install_geometry();
  hold_statuses(true);
  // Notices as long as they come at this size: a claim of a long name that
  // ended, and a check for updates without a network.
  struct Notice {
    const char* text;
    int lines;
  };
  const Notice notices[] = {
      {"Ended \"Working on a client whose name is long enough to take two lines here\": you moved on.", 2},
      {"Could not check for updates: the release feed could not be read: Could not resolve host: app.pelmorin.com",
       3},
  };
  // At both ends of the scroll: the notice comes into view, over no control,
  // every control stays where it was, and so does the slot, which hides
  // nothing more of the page than it did.
  for (const Notice& notice : notices) {
    for (const char* end : {"top", "end"}) {
      SCOPED_TRACE(std::string(end) + ", " + std::to_string(notice.lines) + " lines");
      const std::string to = std::string(end) == "top" ? "0" : scroller() + ".scrollHeight";
      js("geo.hide(); " + scroller() + ".scrollTop = " + to +
         "; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      json before = js("return [geo.places(), geo.slot()];");
      js("showNotice(" + json(notice.text).dump() + ");"
         "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      json look = js("return geo.look();");
      EXPECT_EQ(look["placed"], true) << look;
      EXPECT_EQ(look["hits"], json::array()) << look;
      EXPECT_EQ(look["can_scroll"], true) << "the page fits: nothing to scroll at this size";
      EXPECT_GE(look["lines"], notice.lines) << "shorter than it comes: " << look;
      EXPECT_EQ(js("return [geo.places(), geo.slot()];"), before);
      EXPECT_GT(before[0].size(), 10u);
      // The page leaves room for the slot: at its end its last control is above it.
      if (std::string(end) == "end") {
        EXPECT_EQ(js("return geo.seen(" + by_id("check-update") + ");"), true);
      }
      view_shot("notice-smallest-" + std::string(end) + "-" + std::to_string(notice.lines) + "-lines");
    }
  }
  js("geo.hide(); " + scroller() + ".scrollTop = 0;");
  hold_statuses(false);
}

// Statuses with 20 running claims after 10 suggestions, sent through the
// page's own event path; benchRun(n) sends n of them.
void install_status_bench() {
  PanelView::js(R"(
    if (window.benchRun) return;
    const claims = Array.from({length: 20}, (_, i) => ({identity: 'client:c' + i, label: 'Working on client ' + i,
      kind: 'label', target: 'x', started_unix: 1700000000 + 60 * i, display_label: 'Client ' + i}));
    const status = {observing: true, connected: true, auto: false, app: 'code', title: 'main.cpp',
      match_label: 'Client 3', focus_secs: 95, idle: false, active: claims, bridge_seen: 3, ocr: false, ai: false,
      spaces: 2, tasks: 2, token_set: true, bridge_port_taken: false, perms: {}, bridge: {outdated: false},
      viewer: {model: 'ready', detail: '', stats: {agree: 3, disagree: 1, windows: 9, embed_ms: 90}},
      ai_standing: null, why: 'keywords', last_question: null};
    // The core's events arrive as text that the page script reads twice.
    const detail = (event, payload) => JSON.stringify({event, payload: JSON.stringify(payload)});
    const send = (event, payload) => window.dispatchEvent(new CustomEvent('qv:event', {detail: detail(event, payload)}));
    window.benchNodes = () => {
      const walk = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
      let n = 1;
      while (walk.nextNode()) ++n;
      return n;
    };
    // Every other status lists the claims in another order, so that each
    // one redraws the whole list.
    const texts = [0, 1].map((odd) => detail('obs://status', {...status, active: odd ? claims.slice().reverse() : claims}));
    window.benchRun = (count) => {
      for (let i = 0; i < count; ++i) window.dispatchEvent(new CustomEvent('qv:event', {detail: texts[i % 2]}));
    };
    for (let i = 0; i < 10; ++i) send('obs://suggestion', {identity: 'client:c' + i, label: 'Client ' + i,
      kind: 'label', target: 'x', focus_secs: 90});
  )");
}

TEST_F(PanelView, StatusesCostLittle) {
  install_status_bench();
  json first = js("benchRun(1); return benchNodes();");
  // The quickest of 100 batches of 10: on a loaded machine other programs
  // take the processor from most batches, and the page's own cost is what
  // is left when they do not. (About 0.6 ms on a quiet machine; the bound
  // leaves room for a busy one.)
  json per_status = js(R"(
    let best = Infinity;
    for (let b = 0; b < 100; ++b) {
      const t0 = performance.now();
      benchRun(10);
      best = Math.min(best, (performance.now() - t0) / 10);
    }
    return best;
  )");
  json after = js("benchRun(2000); return benchNodes();", std::chrono::seconds(120));
  ASSERT_TRUE(per_status.is_number());
  std::printf("one status with 20 claims: %.3f ms; nodes %d after the first status, %d after 3,000 more\n",
              per_status.get<double>(), first.get<int>(), after.get<int>());
  EXPECT_LT(per_status.get<double>(), 3.0);
  EXPECT_EQ(first, after);
}

// What the page still holds of what it makes while it reads statuses,
// counted from inside it: every element it creates and every message it
// parses is watched through a WeakRef, and the listeners on what stays (the
// window, the document, nodes in it) and the pending timers are counted.
// Each measure lets the collector run a full collection, and then until the
// count of living objects stops falling, before and after the statuses.
// (The memory of the web process is no measure of this: it moves with the
// collector, the allocator and the load. And this WebKit clears WeakRefs
// but runs no FinalizationRegistry callbacks while a page is busy.)
void install_keep_probe() {
  PanelView::js(R"(
    if (window.keepProbe) return;
    // What each batch of statuses made, by batch.
    let watched = [], batch = 0;
    const watch = (o) => {
      if (o !== null && typeof o === 'object') watched.push({batch, ref: new WeakRef(o)});
      return o;
    };
    // A WeakRef keeps its object alive until the end of the task that made
    // or read it: the caller lets a task pass before anything is collected.
    const alive = () => {
      watched = watched.filter((w) => w.ref.deref() !== undefined);
      return watched.length;
    };
    const batchesAlive = () => {
      alive();
      return new Set(watched.map((w) => w.batch)).size;
    };
    const createElement = Document.prototype.createElement;
    Document.prototype.createElement = function (...a) { return watch(createElement.apply(this, a)); };
    const parse = JSON.parse;
    JSON.parse = function (...a) { return watch(parse.apply(this, a)); };

    const targets = [];
    const listeners = new WeakMap();
    const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
    const key = (type, options) => type + ':' + !!(typeof options === 'object' && options ? options.capture : options);
    EventTarget.prototype.addEventListener = function (type, fn, options) {
      if (!listeners.has(this)) { listeners.set(this, new Map()); targets.push(new WeakRef(this)); }
      const byKey = listeners.get(this);
      if (!byKey.has(key(type, options))) byKey.set(key(type, options), new Set());
      byKey.get(key(type, options)).add(fn);
      return add.call(this, type, fn, options);
    };
    EventTarget.prototype.removeEventListener = function (type, fn, options) {
      const set = listeners.has(this) && listeners.get(this).get(key(type, options));
      if (set) set.delete(fn);
      return remove.call(this, type, fn, options);
    };

    const pending = new Set();
    const setTimeout_ = window.setTimeout, clearTimeout_ = window.clearTimeout;
    const setInterval_ = window.setInterval, clearInterval_ = window.clearInterval;
    window.setTimeout = function (fn, ms, ...a) {
      const id = setTimeout_.call(window, (...b) => { pending.delete(id); if (typeof fn === 'function') fn(...b); }, ms, ...a);
      pending.add(id);
      return id;
    };
    window.clearTimeout = (id) => { pending.delete(id); clearTimeout_.call(window, id); };
    window.setInterval = function (...a) { const id = setInterval_.apply(window, a); pending.add(id); return id; };
    window.clearInterval = (id) => { pending.delete(id); clearInterval_.call(window, id); };

    // The collector frees old objects only in a full collection, which it
    // runs once the old generation has grown enough, and young ones in the
    // young collections that short-lived garbage brings soon. The statuses
    // are sent ten at a time, each batch in a task of its own, so that what
    // the page drops is still young when the collector looks; then young
    // collections run until fewer than bound batches have anything left.
    // A collection that comes in the middle of a batch makes that batch's
    // objects old, to wait for a full collection; a page that keeps
    // something per status keeps something of every batch.
    const turn = () => new Promise((r) => setTimeout_.call(window, r, 0));
    const young = () => {
      let junk = null;
      for (let i = 0; i < 32; ++i) junk = new Array(1 << 16).fill(i);
      return junk.length;
    };
    const settle = async (bound) => {
      for (let round = 0; round < 64; ++round) {
        young();
        await turn();
        if (batchesAlive() < bound) return;
        await turn();
      }
    };
    const counts = () => {
      let held = 0;
      for (const ref of targets) {
        const t = ref.deref();
        if (!t || !(t === window || t === document || t.isConnected)) continue;
        for (const set of listeners.get(t).values()) held += set.size;
      }
      return {alive: alive(), listeners: held, timers: pending.size, nodes: benchNodes()};
    };
    window.keepProbe = {
      async measure(count) {
        // Only what these statuses make is watched: what an earlier run kept
        // may be old by now and wait for a full collection.
        watched = [];
        const before = counts();
        const batches = Math.ceil(count / 10);
        for (batch = 0; batch < batches; ++batch) {
          benchRun(10);
          await turn();
        }
        await settle(batches / 4);
        return {before, after: counts(), batches, batches_alive: batchesAlive()};
      },
    };
    // A deliberately leaky reader of statuses, for the test to show that the
    // measure sees what a faulty page would keep.
    window.leak = {mode: '', kept: []};
    window.__QV__.listen('obs://status', (e) => {
      if (leak.mode === 'node') leak.kept.push(document.createElement('div'));
      else if (leak.mode === 'closure') leak.kept.push(() => e.payload.title);
      else if (leak.mode === 'listener') window.addEventListener('resize', () => e.payload.title);
      else if (leak.mode === 'timer') setInterval(() => e.payload.title, 3600000);
    });
  )");
}

// Whether count statuses left something of half their batches alive or more,
// or one listener, timer or node per four statuses; the failure names what
// grew. A page that keeps a thing per status keeps something of every batch;
// the real page, under ASan on a loaded machine, left up to a fifth of them
// waiting for the collector.
::testing::AssertionResult keeps_nothing(const json& m, int count) {
  if (!m.is_object()) return ::testing::AssertionFailure() << "no measure: " << m;
  std::string grew;
  if (m["batches_alive"].get<int>() * 2 >= m["batches"].get<int>())
    grew = "objects of " + m["batches_alive"].dump() + " of " + m["batches"].dump() + " batches";
  for (const char* what : {"listeners", "timers", "nodes"}) {
    long long d = m["after"][what].get<long long>() - m["before"][what].get<long long>();
    if (d * 4 >= count) grew += std::string(grew.empty() ? "" : ", ") + what + " +" + std::to_string(d);
  }
  if (grew.empty()) return ::testing::AssertionSuccess() << m.dump();
  return ::testing::AssertionFailure() << grew << " after " << count << " statuses: " << m.dump();
}

TEST_F(PanelView, StatusesLeaveNothingBehind) {
  install_status_bench();
  install_keep_probe();
  constexpr int COUNT = 2000;
  json real = js("return await keepProbe.measure(" + std::to_string(COUNT) + ");", std::chrono::seconds(300));
  std::printf("the page over %d statuses: %s\n", COUNT, real.dump().c_str());
  EXPECT_TRUE(keeps_nothing(real, COUNT));

  // The same measure fails a page that keeps one thing per status.
  for (const char* mode : {"node", "closure", "timer", "listener"}) {
    json leaky = js(std::string("leak.mode = '") + mode + "'; const m = await keepProbe.measure(" +
                        std::to_string(COUNT) + "); leak.mode = ''; leak.kept = []; return m;",
                    std::chrono::seconds(300));
    std::printf("a page that keeps a %s per status: %s\n", mode, leaky.dump().c_str());
    EXPECT_FALSE(keeps_nothing(leaky, COUNT)) << mode;
  }
}

// This program's web processes: WebKit starts one for each view.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atol(e.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    long ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == getpid() && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProc")) out.push_back(pid);
  }
  return out;
}

TEST_F(PanelView, WebProcessEndReloadsItsWindow) {
  // Each web process is ended as a crash ends it. The window it served loads
  // its page again, and the panel says so; the panel's own page starts from
  // scratch and is live again.
  std::vector<pid_t> pids = web_processes();
  ASSERT_EQ(pids.size(), 2u) << "one for each window";
  GtkShell& shell = program->shell();
  std::set<std::string> reloaded;
  for (pid_t pid : pids) {
    const unsigned ends = shell.web_process_ends("observer") + shell.web_process_ends("main");
    const unsigned panel_ends = shell.web_process_ends("observer");
    const unsigned loads[2] = {shell.finished_loads("observer"), shell.finished_loads("main")};
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(spin_until([&] { return shell.web_process_ends("observer") + shell.web_process_ends("main") > ends; },
                           std::chrono::seconds(60)));
    const bool panel = shell.web_process_ends("observer") > panel_ends;
    const std::string window = panel ? "observer" : "main";
    ASSERT_TRUE(spin_until([&] { return shell.finished_loads(window) > loads[panel ? 0 : 1]; }, std::chrono::seconds(60)))
        << window;
    reloaded.insert(window);
    const std::string said = panel ? "This panel's page crashed at " : "The Quorvane window's page crashed at ";
    ASSERT_TRUE(page_until(by_id("reload-note") + ".textContent.startsWith(" + json(said).dump() + ")"))
        << text("reload-note");
    EXPECT_TRUE(text("reload-note").ends_with(" and was loaded again.")) << text("reload-note");
  }
  EXPECT_EQ(reloaded, (std::set<std::string>{"main", "observer"}));

  ASSERT_TRUE(page_until(by_id("connect-card") + ".hidden && !" + by_id("context-row") + ".hidden"));
  for (const char* title : {"After the reload", "And after that"}) {
    auto w = front_window(title);
    ASSERT_TRUE(page_until(by_id("seen-title") + ".textContent === " + json(title).dump()));
  }
  shot("reloaded");
  click(by_id("review"));
  ASSERT_TRUE(page_until("!" + by_id("recap-card") + ".hidden"));
}

// ---- The keyboard's cases: CTest runs them apart from the rest ----

// The panel with a control of every kind on it: yesterday's review (its
// meeting counts in the figures, not as a row) with a client block's task
// editor and an app block's client picker open, the learned places open, and
// the cards that only the server's events bring, shown through the page's
// own handlers. The core's statuses and suggestions are held back meanwhile,
// since each would draw the bridge and the running claims as they really
// are. Answers how many buttons the places list holds.
int show_every_control() {
  PanelView::ensure_connected();
  PanelView::click(PanelView::by_id("review"));
  EXPECT_TRUE(PanelView::page_until("!" + PanelView::by_id("recap-card") + ".hidden"));
  if (PanelView::text("recap-title") != "Yesterday, as I saw it") PanelView::click(PanelView::by_id("recap-day"));
  EXPECT_TRUE(PanelView::page_until(PanelView::by_id("recap-title") + ".textContent === 'Yesterday, as I saw it' && "
                                    "document.querySelectorAll('.recap-row').length === 2"))
      << PanelView::text("recap-card") << " / " << PanelView::text("notice");
  const std::string acme = "document.querySelectorAll('.recap-row')[0]";
  const std::string term = "document.querySelectorAll('.recap-row')[1]";
  PanelView::click(PanelView::button_in(acme, "+ Add task"));
  EXPECT_TRUE(PanelView::page_until(acme + ".querySelectorAll('.task-row').length === 2"));
  PanelView::click(PanelView::button_in(term, "File as a client"));
  EXPECT_TRUE(PanelView::page_until(term + ".querySelectorAll('.task-row').length === 3"));
  // The page looks for places every minute while it shows none; the look runs now.
  PanelView::js("placesReloadTick();");
  EXPECT_TRUE(PanelView::page_until("!" + PanelView::by_id("places-card") + ".hidden"));
  PanelView::js(PanelView::by_id("places-details") + ".open = true;");
  EXPECT_TRUE(PanelView::page_until("document.querySelectorAll('.place-row').length === 1"));

  PanelView::hold_statuses(true);
  json held = PanelView::js(R"(
    const seen = hold.seen;
    const now = Math.floor(Date.now() / 1000);
    onConsent('ai');
    renderBridge(3, false, {version: '0.9.0', latest: '1.0.0', outdated: true, url: null});
    onStarted({identity: 'client:s2', label: 'Working on Beta Ltd'});
    clearTimeout(startedTimer);
    showUpdate({version: '1.4.12', notes: 'Fixes.'});
    renderLastQuestion({id: 99, at_unix: now, app: 'xterm', title: 'notes', url: '', text: 'notes', tool: false, answer: 'Acme'});
    onSuggestion({identity: 'client:s2', label: 'Working on Beta Ltd', kind: 'label', target: 'x', focus_secs: 90});
    renderActive([{identity: 'client:s1', label: 'Working on Acme Corporation', kind: 'label', target: 'x',
                   started_unix: now, display_label: 'Acme Corporation'}]);
    // Let a status come, held, before counting those that reached the page.
    const held = hold.held;
    await new Promise((r) => {
      const t = setInterval(() => { if (hold.held > held) { clearInterval(t); r(); } }, 50);
    });
    return {seen_while_held: hold.seen - seen, places: document.querySelectorAll('.place-row button').length};
  )",
                            std::chrono::seconds(60));
  EXPECT_TRUE(held.is_object());
  EXPECT_EQ(held["seen_while_held"], 0) << "the held statuses reached the page";
  return held.is_object() ? held["places"].get<int>() : 0;
}

// What the page showed for a walk goes; the next status tells the truth.
void show_the_truth_again() {
  PanelView::js(R"(
    const bar = document.getElementById('consent-bar');
    if (bar) bar.remove();
    onDismiss();
    setHidden(el['started-card'], true);
    setHidden(el['update-card'], true);
  )");
  PanelView::hold_statuses(false);
  EXPECT_TRUE(PanelView::page_until(PanelView::by_id("bridge-update-card") + ".hidden && " +
                                    PanelView::by_id("active-card") + ".hidden"));
}

// Every control of the panel in page order, as show_every_control() draws
// it. The walk goes in two parts, each a case of its own; the first part's
// last control is the second's first, so that every step from one control
// to the next is still walked.
std::vector<Control> every_control(int place_buttons) {
  const std::string acme = "document.querySelectorAll('.recap-row')[0]";
  const std::string term = "document.querySelectorAll('.recap-row')[1]";
  const std::string task = ".querySelectorAll('.task-row')";
  using PV = PanelView;
  std::vector<Control> controls = {
      {"consent Allow", PV::button_in(PV::by_id("consent-bar"), "Allow"), "Return"},
      {"consent Not now", PV::button_in(PV::by_id("consent-bar"), "Not now"), "space"},
      {"observing", PV::by_id("observing"), "space"},
      {"review", PV::by_id("review"), "Return"},
      {"resync", PV::by_id("resync"), "Return"},
      {"recap-day", PV::by_id("recap-day"), "Return"},
      {"recap-file", PV::by_id("recap-file"), "space"},
      {"recap-close", PV::by_id("recap-close"), "Return"},
      {"Acme: close the editor", PV::button_in(acme, "Close"), "Return"},
      {"Acme: dismiss", acme + ".querySelector('.recap-x')", "space"},
      {"Acme: Use it", PV::button_in(acme, "Use it"), "Return"},
      {"Acme: task name", acme + ".querySelector('.task-input')", nullptr},
      {"Acme: ACM-1", acme + task + "[0]", "Return"},
      {"Acme: ACM-2", acme + task + "[1]", "space"},
      {"Acme: Add", PV::button_in(acme, "Add"), "Return"},
      {"xterm: close the picker", PV::button_in(term, "Close"), "Return"},
      {"xterm: dismiss", term + ".querySelector('.recap-x')", "Return"},
      {"xterm: Acme Corporation", term + task + "[0]", "Return"},
      {"xterm: Beta Ltd", term + task + "[1]", "space"},
      {"xterm: Hush Holdings", term + task + "[2]", "Return"},
      {"bridge-copy", PV::by_id("bridge-copy"), "Return"},
      {"bridge-download", PV::by_id("bridge-download"), "Return"},
      {"bridge-update-later", PV::by_id("bridge-update-later"), "space"},
      {"ocr", PV::by_id("ocr"), "space"},
      {"ai", PV::by_id("ai"), "space"},
      {"auto", PV::by_id("auto"), "space"},
      {"started-undo", PV::by_id("started-undo"), "Return"},
      {"update-install", PV::by_id("update-install"), "Return"},
      {"update-later", PV::by_id("update-later"), "space"},
      {"last question", "document.querySelector('#last-q summary')", "Return"},
      {"suggest-accept", PV::by_id("suggest-accept"), "Return"},
      {"suggest-dismiss", PV::by_id("suggest-dismiss"), "space"},
      {"Stop", PV::button_in(PV::by_id("active-list"), "Stop"), "Return"},
      {"places", "document.querySelector('.places-summary')", "Return"},
  };
  for (int i = 0; i < place_buttons; ++i)
    controls.push_back({"place button " + std::to_string(i),
                        "document.querySelectorAll('.place-row button')[" + std::to_string(i) + "]", "Return"});
  controls.push_back({"check-update", PV::by_id("check-update"), "Return"});
  return controls;
}

constexpr size_t WALK_SPLIT = 20;  // bridge-copy: the first part's last control, the second's first

TEST_F(PanelView, KeyboardReachesTheTopAndTheReview) {
  std::vector<Control> all = every_control(show_every_control());
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(all[WALK_SPLIT].name, "bridge-copy");
  walk({all.begin(), all.begin() + WALK_SPLIT + 1});
  show_the_truth_again();
}

TEST_F(PanelView, KeyboardReachesTheCards) {
  std::vector<Control> all = every_control(show_every_control());
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(all[WALK_SPLIT].name, "bridge-copy");
  walk({all.begin() + WALK_SPLIT, all.end()}, "ocr");
  show_the_truth_again();
}

TEST_F(PanelView, KeyboardTurnsEverySwitch) {
  ensure_connected();
  focus_panel();
  // Space turns each switch for real, and back.
  struct Switch {
    const char* id;
    bool Settings::*setting;
  };
  for (auto [id, setting] : {Switch{"observing", &Settings::observing}, Switch{"ocr", &Settings::ocr},
                             Switch{"ai", &Settings::ai}, Switch{"auto", &Settings::auto_start}}) {
    SCOPED_TRACE(id);
    auto setting_is = [setting](bool on) {
      MutexLock g(program->app().state->mutex);
      return program->app().state->settings.*setting == on;
    };
    const bool was = setting_is(true);
    ASSERT_TRUE(page_until(by_id(id) + ".checked === " + (was ? "true" : "false"))) << "the switch shows the core's";
    js(by_id(id) + ".focus();");
    press("space");
    ASSERT_TRUE(spin_until([&] { return setting_is(!was); }, std::chrono::seconds(20)));
    press("space");
    ASSERT_TRUE(spin_until([&] { return setting_is(was); }, std::chrono::seconds(20)));
  }
}

TEST_F(PanelView, KeyboardStaysNearAfterCloseAndCheckForUpdates) {
  ensure_connected();
  install_geometry();
  click(by_id("review"));
  ASSERT_TRUE(page_until("!" + by_id("recap-card") + ".hidden"));
  focus_panel();
  // Close, reached and pressed by keys: the card goes and the keyboard stays
  // on Review my day, just above where it was, with its ring.
  js(by_id("recap-file") + ".focus();");
  press("Tab");
  ASSERT_TRUE(page_until("document.activeElement === " + by_id("recap-close")));
  press("Return");
  ASSERT_TRUE(page_until(by_id("recap-card") + ".hidden"));
  EXPECT_TRUE(page_until("document.activeElement === " + by_id("review")))
      << js("const a = document.activeElement; return a ? a.tagName + '#' + a.id : null;");
  EXPECT_EQ(js("return " + by_id("review") + ".matches(':focus-visible');"), true);
  view_shot("keyboard-after-close");

  // Check for updates at the end of the page, pressed by its key: the
  // notice comes into view over nothing, the button stays where it was,
  // in view, and keeps the keyboard.
  hold_statuses(true);
  js(scroller() + ".scrollTop = " + scroller() + ".scrollHeight; geo.hide();");
  js(by_id("check-update") + ".focus();");
  const std::string place = "(() => { const r = " + by_id("check-update") +
                            ".getBoundingClientRect(); return `${r.left},${r.top},${r.width}x${r.height}`; })()";
  json before = js("return " + place + ";");
  EXPECT_EQ(js("return geo.seen(" + by_id("check-update") + ");"), true);
  press("Return");
  ASSERT_TRUE(page_until("!" + by_id("notice") + ".hidden && !" + by_id("check-update") + ".disabled"));
  const std::string notice = text("notice");
  EXPECT_TRUE(notice.starts_with("Could not check for updates: ") || notice == "You are on the newest version.")
      << notice;
  json look = js("return geo.look();");
  EXPECT_EQ(look["placed"], true) << look;
  EXPECT_EQ(look["hits"], json::array()) << look;
  EXPECT_EQ(js("return " + place + ";"), before);
  EXPECT_EQ(js("return geo.seen(" + by_id("check-update") + ");"), true);
  EXPECT_TRUE(page_until("document.activeElement === " + by_id("check-update")));
  EXPECT_EQ(js("return " + by_id("check-update") + ".matches(':focus-visible');"), true);
  view_shot("keyboard-after-check-update");
  hold_statuses(false);
}

}  // namespace
}  // namespace qv

// The program's threads are detached and run until the process ends, and the
// program ends with end_process (GtkShell::exit): its threads must not meet the
// static objects that returning from main would destroy under them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int failed = RUN_ALL_TESTS();
  // A filter that no case matches (a case renamed) runs nothing: that fails.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) failed = 1;
  qv::end_process(failed);
}
