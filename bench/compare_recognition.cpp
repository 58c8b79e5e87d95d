// Recognises 20,000 random window texts against random workspaces, small and
// large, and writes one line per text: the keyword hit and the cascade's
// answer. Run it on two builds and compare the outputs to show that a change
// to the matcher's inner workings gives the same answers.
//   compare_recognition > answers.txt
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/held_context.h"
#include "large_workspace.h"
#include "recognition/recognition.h"

namespace qv {
namespace {

// A fixed generator, the same on every build.
struct Random {
  uint64_t s;
  uint64_t next() {
    s += 0x9E3779B97F4A7C15ULL;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

const std::vector<std::string> PIECES = {
    "a", "b", "c", "x", "q", "z", "e", "é", "É", "ß", "ü", "Ü", "σ", "Σ", "ç", "ø", "İ", "ı", "日本", "ä", "1", "2", "7",
    "0", "ab", "abc", "acme", "corp", "nova", "lab", "labs", "dev", "web", "shop", "ﬁ", "Ⅻ", "²", "٣"};
const std::vector<std::string> SEPARATORS = {" ", " ", " ", "-", ".", "/", "_", "\n", "", "  ", ", ", "!", "\u00A0", "\u3000"};
const std::vector<std::string> STOPS = {"the", "new", "tab", "file", "code", "docs"};

std::string random_word(Random& r) {
  std::string w;
  size_t n = 1 + r.below(4);
  for (size_t i = 0; i < n; ++i) w += r.pick(PIECES);
  if (r.below(5) == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

std::string random_phrase(Random& r, size_t words) {
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i) out += r.pick(SEPARATORS);
    out += random_word(r);
  }
  return out;
}

ObserverContext random_context(Random& r, int spaces, int tasks) {
  ObserverContext c;
  for (int i = 0; i < spaces; ++i) {
    CtxSpace s;
    s.id = "s" + std::to_string(i % (spaces - 1 > 0 ? spaces - 1 : 1));  // one id given twice
    s.key = r.below(4) ? random_word(r) : "";
    s.name = random_phrase(r, 1 + r.below(3));
    for (size_t k = 0, n = r.below(6); k < n; ++k) s.keywords.push_back(random_phrase(r, 1 + r.below(2)));
    for (size_t k = 0, n = r.below(3); k < n; ++k) s.never.push_back(random_phrase(r, 1 + r.below(2)));
    for (size_t k = 0, n = r.below(3); k < n; ++k)
      s.addresses.push_back(r.below(3) ? random_word(r) + ".example.com" + (r.below(2) ? "/" + random_word(r) : "")
                                       : "utm_source=" + random_word(r));
    s.is_private = r.below(5) == 0;
    c.spaces.push_back(std::move(s));
  }
  for (int t = 0; t < tasks; ++t)
    c.tasks.push_back(CtxTask{"t" + std::to_string(t), r.below(3) ? random_word(r) + "-" + std::to_string(r.below(50)) : "",
                              random_phrase(r, 1 + r.below(4)), "s" + std::to_string(r.below(static_cast<size_t>(spaces) + 3))});
  return c;
}

// Words that can score against the context: its names, keys, keywords, never
// phrases and references, whole or cut, and noise between them.
std::vector<std::string> pool_of(const ObserverContext& c) {
  std::vector<std::string> pool;
  for (const auto& s : c.spaces) {
    pool.push_back(s.name);
    pool.push_back(s.key);
    for (const auto& k : s.keywords) pool.push_back(k);
    for (const auto& n : s.never) pool.push_back(n);
  }
  for (const auto& t : c.tasks) {
    pool.push_back(t.ref);
    pool.push_back(t.name);
  }
  return pool;
}

std::string random_text(Random& r, const std::vector<std::string>& pool) {
  std::string out;
  size_t n = r.below(8) == 0 ? 200 + r.below(800) : r.below(12);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += r.pick(SEPARATORS);
    switch (r.below(6)) {
      case 0: out += random_word(r); break;
      case 1: out += r.pick(STOPS); break;
      case 2: {
        const std::string& p = r.pick(pool);
        out += p.substr(r.below(p.size() + 1) / 2);
        break;
      }
      default: out += r.pick(pool);
    }
  }
  return out;
}

std::string describe(const std::optional<KeywordHit>& h) {
  if (!h) return "-";
  if (const auto* t = std::get_if<KeywordTaskHit>(&*h)) return "task " + t->id + " " + std::to_string(t->score);
  const auto& s = std::get<KeywordSpaceHit>(*h);
  return "space " + s.id + " " + std::to_string(s.score);
}

std::string describe(const Recognition& r) {
  std::string out = describe(r.keywords) + " | ";
  out += r.match ? r.match->space_id + " " + std::string(match_source_name(r.match->source)) : "-";
  out += " | " + r.ai_state + " | " + r.window_key + " | " + std::to_string(r.hashes.size());
  return out;
}

void run(const char* name, ObserverContext ctx, Random& r, int texts, bool ai) {
  auto state = std::make_unique<AppState>();
  RecognitionCache cache;
  std::vector<std::string> pool = pool_of(ctx);
  MutexLock g(state->mutex);  // one thread: held for the whole run
  state->settings.ocr = true;
  state->settings.ai = ai;
  for (size_t p = 0; p < 50 && p < ctx.spaces.size(); ++p)
    state->known_places["learned" + std::to_string(p) + ".example.org"] =
        Place{ctx.spaces[p].id, 3, 0, false, 1'760'000'000, "2025-10-09"};
  replace_context(*state, std::move(ctx));
  const std::vector<std::string> apps = {"winword", "chrome", "code", "slack", "excel", "firefox"};
  for (int i = 0; i < texts; ++i) {
    RecognitionInput in;
    std::string app = r.pick(apps);
    std::string title = random_text(r, pool);
    in.sample = Sample{app, title, 0};
    if (is_browser(app) && r.below(3)) {
      TabReport tab;
      const auto& s = r.pick(state->context.spaces);
      switch (r.below(6)) {
        case 0:
        case 1:
          if (!s.addresses.empty()) {
            tab.url = "https://" + std::string(r.below(3) ? "" : "www.") + std::string(r.below(3) ? "" : "eu.") +
                      r.pick(s.addresses) + (r.below(2) ? "/x?y=1" : r.below(2) ? "?a=b&utm_source=" + random_word(r) : "");
            break;
          }
          [[fallthrough]];
        case 2: tab.url = "https://learned" + std::to_string(r.below(60)) + ".example.org/page"; break;
        case 3: tab.url = "https://" + random_word(r) + ".example.com/?utm_source=" + random_word(r); break;
        case 4: tab.url = "https://" + alnum_only(lower_text(s.name)) + "-portal.example.net:8443/home"; break;
        default: tab.url = "http://" + random_word(r) + "." + random_word(r) + ".example.com/" + random_word(r);
      }
      tab.title = title;
      tab.hint = r.below(3) ? "" : random_text(r, pool);
      in.recent_tab = tab;
    }
    if (r.below(3) == 0) {
      in.ocr_head = random_text(r, pool);
      in.ocr_tail = random_text(r, pool);
    }
    in.now = 1'760'000'000 + static_cast<uint64_t>(i);
    Recognition got = recognize(*state, cache, in);
    const PreparedContext& prepared = cache.prepared(state->context, state->context_generation);
    std::string chat_title = describe(match_keywords(state->context, prepared, title));
    std::printf("%s %d: %s | %s\n", name, i, describe(got).c_str(), chat_title.c_str());
  }
}

}  // namespace
}  // namespace qv

int main() {
  using namespace qv;
  Random r{18};
  run("tiny", random_context(r, 6, 10), r, 4000, false);
  run("small", random_context(r, 60, 200), r, 4000, true);
  run("random", random_context(r, 2000, 3000), r, 4000, false);
  // The large workspace on both sides of the size where the search tables
  // used to give up their fast form.
  run("large", scaled_context(1200, 20, 3000), r, 4000, false);
  run("larger", scaled_context(4800, 20, 3000), r, 4000, true);
  return 0;
}
