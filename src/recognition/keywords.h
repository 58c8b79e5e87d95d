// Keyword scoring: which task or client space of the held context a window
// text names, by task references, name words, keys, keywords and compact
// forms. Pure functions of their arguments and the fixed tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/server_records.h"
#include "recognition/addresses.h"
#include "recognition/pattern_set.h"
#include "recognition/text_forms.h"
#include "recognition/word_index.h"

namespace qv {

inline constexpr uint32_t KEYWORD_MIN_SCORE = 30;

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


// What the matcher needs of one held context, prepared once per replacement.
// A pass looks up what its text holds in indexes built here, so it visits only
// the tasks, spaces and addresses its text or address can score for.
struct PreparedContext {
  static constexpr int32_t NONE = -1;
  // A stretch of name_words: the distinct title words of one name, as word
  // ids in ascending order.
  struct NameWords {
    uint32_t begin = 0, end = 0;
    bool empty() const { return begin == end; }
    size_t size() const { return end - begin; }
  };
  struct Task {
    int32_t ref = NONE;    // pattern in refs (lower-cased ref)
    int32_t space = NONE;  // index of the first space with the task's space id
    NameWords name_words;
  };
  struct Keyword {
    int32_t word = NONE;     // the keyword as stored, as a word id
    int32_t compact = NONE;  // pattern in compacts, when longer than 3 bytes
  };
  struct Space {
    int32_t key_word = NONE;  // the lower-cased key as a word id
    int32_t compact_name = NONE;  // pattern in compacts, when longer than 5 bytes
    NameWords name_words;
    uint32_t keywords_begin = 0, keywords_end = 0;  // its stretch of keywords
    std::vector<uint32_t> never;  // patterns in nevers
  };

  std::vector<uint32_t> name_words;  // every task's and space's, a stretch each
  std::span<const uint32_t> words_of(NameWords n) const { return {name_words.data() + n.begin, n.size()}; }
  std::vector<Task> tasks;
  std::vector<Space> spaces;
  WordIndex space_ids;
  std::vector<uint32_t> first_space;  // by space id number: the first space with that id
  WordIndex words;
  std::vector<uint8_t> word_titled;  // by word id: whether collect_title_words passes it
  PatternSet refs, compacts, nevers;
  // Compact names of at least 6 bytes, for the name rule, and the spaces of each.
  PatternSet names;
  IdLists spaces_of_name;
  // In ascending order: the tasks a word id (among their name words) or a
  // reference pattern scores for, and the spaces a word id (key, name word or
  // keyword) or a compact pattern (name or keyword) scores for.
  IdLists tasks_of_word, tasks_of_ref, spaces_of_word, spaces_of_compact;
  // Every space's keywords numbered in turn: the space of each, and the
  // keywords a word id or a compact pattern hits.
  std::vector<Keyword> keywords;
  std::vector<uint32_t> keyword_space;
  IdLists keywords_of_word, keywords_of_compact;
  // Every space's addresses numbered in turn, in the context's order: the
  // space of each, and the addresses by normal form (the place and query
  // rules) and by host (the host rule).
  std::vector<PreparedAddress> addresses;
  std::vector<uint32_t> address_space;
  WordIndex address_forms, address_hosts;
  IdLists addresses_of_form, addresses_of_host;

  explicit PreparedContext(const ObserverContext& c);
  PreparedContext(const PreparedContext&) = delete;
  PreparedContext& operator=(const PreparedContext&) = delete;
  std::optional<uint32_t> space_of(std::string_view id) const;
  // The first space, in the context's order, whose compact name of at least
  // 6 bytes is inside host (already lower-cased and compacted).
  std::optional<uint32_t> space_named_in(std::string_view host) const;
  // The address that matches the window, the longest as listed and of those
  // the first in the context's order.
  std::optional<uint32_t> best_address(const PreparedWindow& w) const;
};

// One text's side of the keyword tests: its lower-cased form and the task
// references found in it.
struct ScannedText {
  std::string lower;
  std::vector<uint8_t> refs;        // found flags by pattern of PreparedContext::refs
  std::vector<uint32_t> found_refs;  // the patterns found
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
