#include "recognition/window_text.h"

#include <algorithm>
#include <array>

#include "base/text_format.h"
#include "recognition/text_forms.h"
#include "recognition/outside_names.h"

namespace qv {

namespace {

// The lower-cased word into buf (reused between words: the redaction runs on
// every pass that reads screen text).
void lower_into(std::string& buf, std::string_view w) {
  buf.clear();
  append_lower_text(buf, w);
}

bool has_secret_word(std::string_view lw) {
  for (size_t i = 0; i < lw.size(); ++i) {
    char c = lw[i];
    if (c != 'p' && c != 's' && c != 't' && c != 'a') continue;
    std::string_view rest = lw.substr(i);
    for (auto word : SECRET_WORDS)
      if (word[0] == c && rest.starts_with(word)) return true;
  }
  return false;
}

bool looks_like_token(std::string_view core, std::string& buf) {
  if (core.size() >= 16) {
    lower_into(buf, core);
    for (auto prefix : SECRET_PREFIXES)
      if (std::string_view(buf).starts_with(prefix)) return true;
  }
  if (core.size() >= 20 && core.starts_with("eyJ")) return true;
  if (core.size() >= 24) {
    size_t digits = 0, letters = 0;
    for (char c : core) {
      if (ascii_digit(c))
        ++digits;
      else if (ascii_letter(c))
        ++letters;
      else if (c != '-' && c != '_' && c != '+' && c != '/' && c != '=' && c != '.')
        return false;
    }
    return digits >= 4 && letters >= 4;
  }
  return false;
}

// Query parameter names whose values are credentials: exactly these, or any
// name holding one of the stems below (compared lower-cased).
constexpr std::array<std::string_view, 10> SECRET_PARAMS{"code", "sig", "key", "auth", "pwd", "pass",
                                                         "otp", "sid", "jwt", "ticket"};
constexpr std::array<std::string_view, 8> SECRET_PARAM_STEMS{"token", "secret", "passw", "signature",
                                                             "credential", "apikey", "api_key", "session"};

bool secret_param(std::string_view name) {
  std::string lower = lower_text(name);
  if (std::find(SECRET_PARAMS.begin(), SECRET_PARAMS.end(), lower) != SECRET_PARAMS.end()) return true;
  return std::any_of(SECRET_PARAM_STEMS.begin(), SECRET_PARAM_STEMS.end(),
                     [&](std::string_view stem) { return contains(lower, stem); });
}

// Appends the parameters of a query or fragment with the secret values hidden.
void append_params(std::string& out, std::string_view params) {
  size_t start = 0;
  while (start <= params.size()) {
    size_t end = params.find_first_of("&;", start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view pair = params.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size() && secret_param(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out.append(HIDDEN);
    } else {
      out.append(pair);
    }
    if (end == params.size()) break;
    out.push_back(params[end]);
    start = end + 1;
  }
}

}  // namespace

std::string hide_query_secrets(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  size_t scheme = address.find("://");
  size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t authority_end = address.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = address.size();
  size_t at = address.substr(0, authority_end).rfind('@');
  if (scheme != std::string_view::npos && at != std::string_view::npos && at >= authority) {
    out.append(address.substr(0, authority));
    out.append(HIDDEN);
    address.remove_prefix(at);
    authority_end -= at;
  }
  size_t query = address.find_first_of("?#", authority_end);
  if (query == std::string_view::npos) {
    out.append(address);
    return out;
  }
  out.append(address.substr(0, query + 1));
  std::string_view rest = address.substr(query + 1);
  if (address[query] == '?') {
    size_t hash = rest.find('#');
    append_params(out, rest.substr(0, hash));
    if (hash == std::string_view::npos) return out;
    out.push_back('#');
    rest.remove_prefix(hash + 1);
  }
  append_params(out, rest);
  return out;
}

std::string app_stem(std::string_view app) {
  std::string stem = lower_text(app);
  if (stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return stem;
}

bool is_tool_app(std::string_view app) {
  std::string stem = app_stem(app);
  if (std::find(TOOL_APPS.begin(), TOOL_APPS.end(), stem) != TOOL_APPS.end()) return true;
  return std::any_of(TERMINAL_NAMES.begin(), TERMINAL_NAMES.end(),
                     [&](std::string_view t) { return contains(stem, t); });
}

bool is_chat_app(std::string_view app) {
  std::string lower = lower_text(app);
  return std::any_of(CHAT_APPS.begin(), CHAT_APPS.end(), [&](std::string_view c) { return contains(lower, c); });
}

bool is_own_page(std::string_view app, std::string_view title, const std::optional<TabReport>& tab) {
  bool browser = is_browser(app);
  // A host written in capitals is still ours.
  if (browser && tab) return contains(lower_text(tab->url), MAKER_STEM);
  std::string stem = app_stem(app);
  if (stem == PRODUCT_NAME_LOWER || stem == PACKAGE_NAME) return true;
  if (!browser) return false;
  std::string t = lower_text(trim_unicode(title));
  std::string spaced = format(" {}", PRODUCT_NAME_LOWER);
  std::string barred = format("|{}", PRODUCT_NAME_LOWER);
  std::string prefixed = format("{}:", PRODUCT_NAME_LOWER);
  return contains(t, MAKER_STEM) || t == PRODUCT_NAME_LOWER || t.ends_with(spaced) || t.ends_with(barred) ||
         t.starts_with(prefixed);
}

WindowText build_window_text(const Sample& sample, const std::optional<TabReport>& recent_tab,
                             const std::optional<std::string>& ocr_head, const std::optional<std::string>& ocr_tail,
                             const ScreenTextGates& gates) {
  return build_window_text(sample, recent_tab, ocr_head, ocr_tail, gates, nullptr);
}

WindowText build_window_text(const Sample& sample, const std::optional<TabReport>& recent_tab,
                             const std::optional<std::string>& ocr_head, const std::optional<std::string>& ocr_tail,
                             const ScreenTextGates& gates, LoweredWindowText* lowered) {
  WindowText w;
  if (recent_tab && is_browser(sample.app)) w.tab = recent_tab;
  if (w.tab)
    w.window_text = format("{} {} {}", w.tab->title, w.tab->hint, w.tab->url);
  else
    w.window_text = sample.title;
  w.own_page = is_own_page(sample.app, sample.title, w.tab);
  w.tool_window = is_tool_app(sample.app);
  w.chat_app = is_chat_app(sample.app);
  auto finish = [&]() -> WindowText& {
    if (w.full_text.empty()) w.full_text = w.window_text;
    return w;
  };
  if (lowered) {
    lowered->window_text = lower_text(w.window_text);
    lowered->screen_text.reset();
  }
  if (!gates.ocr || w.own_page) return finish();

  const std::optional<std::string>* source = nullptr;
  bool appended = false;  // the screen text joins the window text itself
  if (w.tool_window) {
    if (gates.tool_windows && gates.ai) source = &ocr_tail;
  } else if (w.tab) {
    if (gates.ai) source = &ocr_head;
  } else {
    source = &ocr_head;
    appended = true;
  }
  if (!source || !*source) return finish();
  // The redaction lowers every word anyway, so it hands back the lowered
  // text too; white space bounds the lower-case mapping, so lowered pieces
  // joined by a space are the lowered whole.
  std::string redacted_lower;
  std::string redacted = redact_screen_text(**source, lowered ? &redacted_lower : nullptr);
  if (appended) {
    w.window_text.reserve(w.window_text.size() + 1 + redacted.size());
    w.window_text.push_back(' ');
    w.window_text.append(redacted);
    if (lowered) {
      lowered->window_text.push_back(' ');
      lowered->window_text.append(redacted_lower);
    }
  } else if (!trim_unicode(redacted).empty()) {
    w.full_text = format("{} {}", w.window_text, redacted);
    w.screen_text = std::move(redacted);
    if (lowered) lowered->screen_text = std::move(redacted_lower);
  }
  return finish();
}

std::string redact_screen_text(std::string_view text) { return redact_screen_text(text, nullptr); }

std::string redact_screen_text(std::string_view text, std::string* lowered) {
  std::string out;
  out.reserve(text.size());
  if (lowered) lowered->reserve(lowered->size() + text.size());
  bool hide_next = false;
  bool previous_secret = false;
  bool first = true;
  std::string lw, core_lower;
  // lower: the piece lower-cased, or empty when the piece needs lowering here.
  auto emit = [&](std::string_view piece, std::string_view lower) {
    if (!first) {
      out.push_back(' ');
      if (lowered) lowered->push_back(' ');
    }
    out.append(piece);
    if (lowered) {
      if (!lower.empty())
        lowered->append(lower);
      else
        append_lower_text(*lowered, piece);
    }
    first = false;
  };
  for_each_word(text, [&](std::string_view word) {
    if (hide_next) {
      emit(HIDDEN, HIDDEN);
      hide_next = previous_secret = false;
      return;
    }
    if (contains(word, "://") && !contains(word, "@")) {
      std::string cleaned = hide_query_secrets(word);
      if (cleaned != word) {
        emit(cleaned, {});
        hide_next = previous_secret = false;
        return;
      }
    }
    lower_into(lw, word);
    bool marked = has_secret_word(lw);
    size_t sep = std::string_view::npos;
    for (size_t k = 0; k < word.size(); ++k)
      if (word[k] == '=' || word[k] == ':') {
        sep = k;
        break;
      }
    if (sep != std::string_view::npos && marked) {
      std::string_view key = word.substr(0, sep + 1);
      std::string_view value = word.substr(sep + 1);
      if (value.empty()) {
        emit(word, lw);
        hide_next = true;
      } else if (value.starts_with("//")) {
        emit(word, lw);  // an address that merely mentions a secret word
      } else {
        emit(format("{}{}", key, HIDDEN), {});
      }
      previous_secret = false;
      return;
    }
    if (contains(word, "://") && contains(word, "@")) {
      emit(HIDDEN, HIDDEN);
      hide_next = previous_secret = false;
      return;
    }
    size_t b = 0, e = word.size();
    while (b < e && !ascii_alnum(word[b])) ++b;
    while (e > b && !ascii_alnum(word[e - 1])) --e;
    if (looks_like_token(word.substr(b, e - b), core_lower)) {
      emit(HIDDEN, HIDDEN);
      hide_next = previous_secret = false;
      return;
    }
    emit(word, lw);
    hide_next = word.size() == 1 && previous_secret && (word[0] == ':' || word[0] == '=');
    previous_secret = marked;
  });
  return out;
}

}  // namespace qv
