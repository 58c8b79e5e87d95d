#include "recognition/answers.h"

#include <algorithm>

#include "base/siphash.h"
#include "recognition/text_forms.h"

namespace qv {

std::vector<std::string> split_on(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (auto piece : split_at(s, sep)) out.emplace_back(piece);
  return out;
}

namespace {

void append_word_hashes(std::vector<uint64_t>& out, std::string_view s) {
  for_each_alnum_run(s, [&](std::string_view w) {
    if (w.size() >= 4) out.push_back(siphash13_word(w));
  });
}

}  // namespace

std::vector<uint64_t> hash_words(std::string_view s) {
  std::vector<uint64_t> out;
  append_word_hashes(out, s);
  return out;
}

namespace {

std::vector<uint64_t> distinct_hashes(std::vector<uint64_t> h) {
  std::sort(h.begin(), h.end());
  h.erase(std::unique(h.begin(), h.end()), h.end());
  if (h.size() > HASHES_MAX) h.resize(HASHES_MAX);
  return h;
}

}  // namespace

std::vector<uint64_t> hashes_of_lowered(std::initializer_list<std::string_view> lowered) {
  std::vector<uint64_t> h;
  size_t bytes = 0;
  for (auto t : lowered) bytes += t.size();
  h.reserve(bytes / 6 + 8);
  for (auto t : lowered) append_word_hashes(h, t);
  return distinct_hashes(std::move(h));
}

std::vector<uint64_t> word_hashes(std::string_view text) { return hashes_of_lowered({lower_text(text)}); }

namespace {

bool overlap_fits(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  if (a.empty() || b.empty()) return false;
  if (a.size() < 12 || b.size() < 12) return a == b;
  size_t i = 0, j = 0, common = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j])
      ++i;
    else if (b[j] < a[i])
      ++j;
    else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common * 100 / std::min(a.size(), b.size()) >= 70;
}

}  // namespace

bool answer_still_fits(uint64_t now, const std::vector<uint64_t>& hashes, const AiAnswer& answer) {
  uint64_t age = now > answer.at ? now - answer.at : 0;
  if (std::holds_alternative<AiAnswer::Client>(answer.answer))
    return age <= ANSWER_KEEP_SECS && overlap_fits(hashes, answer.hashes);
  return (age <= PENDING_KEEP_SECS && overlap_fits(hashes, answer.hashes)) || age <= PENDING_ANY_TEXT_SECS;
}

AnswerMatch answer_match(const AiAnswer& answer) {
  if (const auto* c = std::get_if<AiAnswer::Client>(&answer.answer))
    return AnsweredClient{c->space_id, c->space_name, answer.task};
  if (std::holds_alternative<AiAnswer::Pending>(answer.answer)) return AiAnswer::Pending{};
  return AiAnswer::Unclear{};
}

}  // namespace qv
