// The text and address tests that recognise a client on the machine: Unicode
// word forms, keyword scoring against the held context, client addresses and
// the browser test. Pure functions of their arguments and the fixed tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/server_records.h"

namespace qv {

inline constexpr uint32_t KEYWORD_MIN_SCORE = 30;

// ---- Unicode text forms ----

// The full default lower-case mapping of the whole text (final sigma included).
std::string lower_text(std::string_view s);
// Appends lower_text(s) to out.
void append_lower_text(std::string& out, std::string_view s);
// The text with Unicode white space removed at both ends.
std::string_view trim_space(std::string_view s);
// The non-empty pieces between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view s);
// Number of Unicode scalar values.
size_t char_count(std::string_view s);
// The first n characters (never splits a character).
std::string_view cut_chars(std::string_view s, size_t n);
// An ASCII letter or digit, or from U+00AA on an Alphabetic or numeric character.
bool is_alnum_char(char32_t c);
bool is_space_char(char32_t c);

// The maximal runs of alphanumeric characters, in order.
std::vector<std::string> alnum_words(std::string_view s);

namespace detail {
// Decodes the non-ASCII scalar value at i and moves i past it (ill-formed
// bytes read as U+FFFD, as ICU's conversions read them).
char32_t decode_multibyte(std::string_view s, size_t& i);
inline char32_t next_char(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return decode_multibyte(s, i);
}
inline bool ascii_alnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
}  // namespace detail

// Calls f(run) for every maximal run of alphanumeric characters, in order.
template <class F>
void for_each_alnum_run(std::string_view s, F&& f) {
  size_t i = 0, start = 0;
  bool in_run = false;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = detail::next_char(s, i);
    bool a = c < 0x80 ? detail::ascii_alnum(static_cast<unsigned char>(c)) : is_alnum_char(c);
    if (a && !in_run) {
      start = at;
      in_run = true;
    } else if (!a && in_run) {
      f(s.substr(start, at - start));
      in_run = false;
    }
  }
  if (in_run) f(s.substr(start));
}
// Calls f(word) for every non-empty piece between runs of Unicode white
// space, in order (the words of split_words).
template <class F>
void for_each_word(std::string_view s, F&& f) {
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    size_t at = i;
    auto b = static_cast<unsigned char>(s[i]);
    bool sp;
    if (b < 0x80) {
      ++i;
      sp = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      sp = is_space_char(detail::decode_multibyte(s, i));
    }
    if (!sp && !in_word) {
      start = at;
      in_word = true;
    } else if (sp && in_word) {
      f(s.substr(start, at - start));
      in_word = false;
    }
  }
  if (in_word) f(s.substr(start));
}
// The per-word filter of title_words: at least 3 bytes and not a stop word.
bool collect_title_words(std::string_view lowered_word);
// The distinct alnum_words of the lower-cased text that pass collect_title_words.
std::unordered_set<std::string> title_words(std::string_view s);
// " w1 w2 ... " of the lower-cased text: a substring test on two of these is a
// whole-word phrase test.
std::string spaced_words(std::string_view s);
// The text without its non-alphanumeric characters (case kept).
std::string alnum_only(std::string_view s);

bool is_browser(std::string_view app);

// ---- Addresses ----

std::string normalize_address(std::string_view s);
std::string address_host(std::string_view normalized);
std::string address_path(std::string_view normalized, std::string_view host);
std::string url_host(std::string_view url);
bool is_shared_host(std::string_view host);
// Whether a client address matches the window's URL (may be empty) or its
// place key. A bare address on a shared host never matches.
bool address_matches(std::string_view address, std::string_view url,
                     std::optional<std::string_view> place);

// A client address taken apart once, for many windows.
struct PreparedAddress {
  std::string trimmed;     // the address as listed, trimmed (its length ranks matches)
  std::string normalized;  // empty: never matches
  std::string host;
  std::string path;
  bool query_pair = false;
  bool bare_shared = false;
};
PreparedAddress prepare_address(std::string_view address);

// The window's side of an address test, taken apart once per pass.
struct PreparedWindow {
  std::string url;      // normalized
  std::string host;
  std::string path;
  std::vector<std::string> query_pieces;
  std::optional<std::string> place;  // trimmed, lower-cased
};
PreparedWindow prepare_window(std::string_view url, std::optional<std::string_view> place);
bool address_matches(const PreparedAddress& a, const PreparedWindow& w);

// ---- Keyword scoring ----

struct KeywordTaskHit {
  std::string id, ref, name, space_id;
  uint32_t score = 0;
  bool operator==(const KeywordTaskHit&) const = default;
};
struct KeywordSpaceHit {
  std::string id, key, name;
  uint32_t score = 0;
  bool operator==(const KeywordSpaceHit&) const = default;
};
// A keyword hit; "none" is an empty optional.
using KeywordHit = std::variant<KeywordTaskHit, KeywordSpaceHit>;

// A set of byte patterns searched for all at once (Aho-Corasick), so that the
// thousands of references, names and keywords of a context cost one pass over
// the text instead of one search each.
class PatternSet {
 public:
  // Adds a pattern (equal patterns share one id); answers its id.
  uint32_t add(std::string_view pattern);
  void build();
  size_t size() const { return patterns_.size(); }
  // found[id] becomes 1 for every pattern occurring in text (resized to size()).
  void find_all(std::string_view text, std::vector<uint8_t>& found) const;

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> patterns_;
  static constexpr uint32_t OUTPUT_FLAG = 0x8000'0000u;
  bool naive_ = false;
  size_t max_length_ = 0;
  uint32_t classes_ = 1;
  std::array<uint16_t, 256> byte_class_{};
  std::vector<uint32_t> delta_;      // row offset + class -> row offset of the next state (+ OUTPUT_FLAG)
  std::vector<int32_t> out_;         // pattern ending at the node, or -1
  std::vector<uint32_t> dict_link_;  // next node of the failure chain with an output; 0 none
};

// A read-only word -> id table probed once per word of every window text, so
// it avoids the standard map's modulo and pointer chasing.
class WordIndex {
 public:
  void build(const std::unordered_map<std::string_view, uint32_t>& words);
  int32_t find(std::string_view w) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string_view word;
    int32_t id = -1;
  };
  static uint64_t hash_of(std::string_view w);
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// What the matcher needs of one held context, prepared once per replacement.
struct PreparedContext {
  static constexpr int32_t NONE = -1;
  struct Task {
    int32_t ref = NONE;  // pattern in refs (lower-cased ref)
    std::vector<uint32_t> name_words;  // distinct title words of the name (word ids)
    int32_t space = NONE;  // index of the first space with the task's space id
  };
  struct Keyword {
    int32_t word = NONE;     // the keyword as stored, as a word id
    int32_t compact = NONE;  // pattern in compacts, when longer than 3 bytes
  };
  struct Space {
    int32_t key_word = NONE;  // the lower-cased key as a word id
    std::vector<uint32_t> name_words;
    int32_t compact_name = NONE;  // pattern in compacts, when longer than 5 bytes
    std::vector<Keyword> keywords;
    std::vector<uint32_t> never;  // patterns in nevers
    std::string name_compact;     // for the name rule (kept when at least 6 bytes)
    std::vector<PreparedAddress> addresses;
  };

  std::vector<Task> tasks;
  std::vector<Space> spaces;
  std::unordered_map<std::string, uint32_t> space_index;  // id -> first space with it
  std::unordered_map<std::string_view, uint32_t> words;   // word -> word id
  std::vector<std::unique_ptr<std::string>> word_store;
  WordIndex word_index;
  std::vector<uint8_t> word_titled;  // by word id: whether collect_title_words passes it
  PatternSet refs, compacts, nevers;
  // In ascending order: the tasks a word id (among their name words) or a
  // reference pattern scores for, and the spaces a word id (key, name word or
  // keyword) or a compact pattern (name or keyword) scores for.
  std::vector<std::vector<uint32_t>> tasks_of_word, tasks_of_ref, spaces_of_word, spaces_of_compact;
  // Every space's keywords numbered in turn: the space of each, and the
  // keywords a word id or a compact pattern hits.
  std::vector<uint32_t> keyword_space;
  std::vector<std::vector<uint32_t>> keywords_of_word, keywords_of_compact;

  explicit PreparedContext(const ObserverContext& c);
  PreparedContext(const PreparedContext&) = delete;
  PreparedContext& operator=(const PreparedContext&) = delete;
  std::optional<uint32_t> space_of(std::string_view id) const;

 private:
  uint32_t word_id(std::string_view w);
};

// One text's side of the keyword tests: its lower-cased form and the task
// references found in it.
struct ScannedText {
  std::string lower;
  std::vector<uint8_t> refs;  // found flags by pattern of PreparedContext::refs
};
ScannedText scan_text(const PreparedContext& p, std::string_view text);
// The same for a text already lowered (lower must be lower_text of the text).
ScannedText scan_lowered(const PreparedContext& p, std::string lower);

std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text, const ScannedText& scanned);
std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text);
// Prepares the context on the spot: for one-off callers.
std::optional<KeywordHit> match_keywords(const ObserverContext& c, std::string_view text);

}  // namespace qv
