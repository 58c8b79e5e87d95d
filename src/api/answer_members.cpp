#include "api/answer_members.h"

#include <algorithm>

#include "base/json_read.h"

namespace qv {

namespace {

Status read_member(json::Reader& r, AnswerMember& out) {
  char next = r.peek();
  if (next == '"') {
    std::string text;
    if (auto s = r.read_string(text); !s) return s;
    out = std::move(text);
    return {};
  }
  if (next == '-' || (next >= '0' && next <= '9')) {
    auto n = r.read_number();
    if (!n) return fail(n.error());
    if (n->kind == json::Reader::Number::Kind::unsigned_int) out = n->u;
    else out = std::monostate{};
    return {};
  }
  out = std::monostate{};
  return r.skip_value();
}

}  // namespace

Result<std::map<std::string, AnswerMember, std::less<>>> answer_members(std::string_view body,
                                                                       const std::vector<std::string_view>& wanted) {
  std::map<std::string, AnswerMember, std::less<>> found;
  json::Reader r(body);
  if (r.peek() != '{') {
    if (auto s = r.skip_value(); !s) return fail(s.error());
    if (auto s = r.finish(); !s) return fail(s.error());
    return found;
  }
  if (auto s = r.enter(); !s) return fail(s.error());
  (void)r.expect('{');
  if (!r.consume('}')) {
    std::string key;
    for (;;) {
      if (r.peek() != '"') return fail(r.error("key must be a string"));
      if (auto s = r.read_string(key); !s) return fail(s.error());
      if (auto s = r.expect(':'); !s) return fail(s.error());
      if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
        AnswerMember m;
        if (auto s = read_member(r, m); !s) return fail(s.error());
        found.insert_or_assign(key, std::move(m));
      } else if (auto s = r.skip_value(); !s) {
        return fail(s.error());
      }
      if (r.consume(',')) continue;
      if (auto s = r.expect('}'); !s) return fail(s.error());
      break;
    }
  }
  r.leave();
  if (auto s = r.finish(); !s) return fail(s.error());
  return found;
}

}  // namespace qv
