// The text of the window in front that recognition works on: from the tab
// report or the title, with screen text added when the switches allow it and
// only after its secrets were hidden.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recognition/sense_records.h"

namespace qv {

inline constexpr std::string_view HIDDEN = "[hidden]";

struct WindowText {
  std::string window_text;  // matched for keywords and task references
  std::string full_text;    // hashed and sent with an AI client question
  std::optional<std::string> screen_text;  // redacted screen text on the tool or tab path
  bool own_page = false;
  bool tool_window = false;
  bool chat_app = false;
  std::optional<TabReport> tab;  // the tab report in use (a browser with a fresh report)
};

// What decides whether screen text is read.
struct ScreenTextGates {
  bool ocr = false;           // the ocr setting
  bool ai = false;            // the ai setting
  bool tool_windows = false;  // the held context's toolWindows
};

// sample: the window in front; recent_tab: the bridge's fresh tab report, if
// any; ocr_head/ocr_tail: the start and end of fresh screen text of this app.
WindowText build_window_text(const Sample& sample, const std::optional<TabReport>& recent_tab,
                             const std::optional<std::string>& ocr_head, const std::optional<std::string>& ocr_tail,
                             const ScreenTextGates& gates);

// The lower_text of a WindowText's texts, made while building it.
struct LoweredWindowText {
  std::string window_text;
  std::optional<std::string> screen_text;
};
// As above; when lowered is set, it receives the lowered texts too.
WindowText build_window_text(const Sample& sample, const std::optional<TabReport>& recent_tab,
                             const std::optional<std::string>& ocr_head, const std::optional<std::string>& ocr_tail,
                             const ScreenTextGates& gates, LoweredWindowText* lowered);

// The lower-case app with a trailing ".exe" removed.
std::string app_stem(std::string_view app);
bool is_tool_app(std::string_view app);
bool is_chat_app(std::string_view app);
bool is_own_page(std::string_view app, std::string_view title, const std::optional<TabReport>& tab);

// The address with the values of its secret-looking query and fragment
// parameters (tokens, codes, signatures, passwords...) and any user
// information before its host replaced by "[hidden]".
std::string hide_query_secrets(std::string_view address);

// Every word that looks like a secret becomes "[hidden]"; words are re-joined
// with single spaces. Never empties a non-empty text.
std::string redact_screen_text(std::string_view text);
// As above; when lowered is set, lower_text of the result is appended to it.
std::string redact_screen_text(std::string_view text, std::string* lowered);

}  // namespace qv
