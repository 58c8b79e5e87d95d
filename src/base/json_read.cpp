#include "base/json_read.h"

#include "base/unicode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include "base/text_format.h"

namespace qv::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

char Reader::peek() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

Status Reader::expect(char c) {
  if (peek() != c) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    return fail(error(qv::format("expected `{}`", c)));
  }
  ++pos_;
  return {};
}

bool Reader::consume(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

Status Reader::enter() {
  if (++depth_ >= DEPTH_LIMIT) return fail(error("recursion limit exceeded"));
  return {};
}

Status Reader::finish() {
  skip_ws();
  if (pos_ != text_.size()) return fail(error("trailing characters"));
  return {};
}

std::string Reader::error(std::string_view msg) const {
  size_t line = 1, col = 0;
  size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return qv::format("{} at line {} column {}", msg, line, col);
}

std::string_view Reader::found_kind() {
  switch (peek()) {
    case '"': return "string";
    case '{': return "map";
    case '[': return "sequence";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    case '\0': return "end of input";
    default: {
      char c = text_[pos_];
      if (c == '-' || (c >= '0' && c <= '9')) return "number";
      return "invalid value";
    }
  }
}

std::string Reader::type_error(std::string_view expected) {
  std::string_view found = found_kind();
  return error(qv::format("invalid type: {}, expected {}", found, expected));
}

Status Reader::read_string(std::string& out) {
  if (peek() != '"') return fail(error("expected string"));
  size_t start = ++pos_;
  // Fast path: plain ASCII without escapes.
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.assign(text_.data() + start, pos_ - start);
      ++pos_;
      return {};
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos_;
  }
  return read_string_slow(out, start);
}

Status Reader::read_string_slow(std::string& out, size_t start) {
  out.assign(text_.data() + start, pos_ - start);
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      size_t n = utf8_valid_length(text_, pos_);
      if (n == 0) return fail(error("invalid unicode code point"));
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    if (++pos_ >= text_.size()) break;
    char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) -> bool {
          if (pos_ + 4 > text_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_ + k]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return fail(error("invalid escape"));
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone trailing surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail(error("lone leading surrogate in hex escape"));
          pos_ += 2;
          if (!hex4(lo)) return fail(error("invalid escape"));
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8_append(out, cp);
        break;
      }
      default: return fail(error("invalid escape"));
    }
  }
  return fail(error("EOF while parsing a string"));
}

Result<bool> Reader::scan_number() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (!digit()) return fail(error("invalid number"));
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit()) return fail(error("invalid number"));
  } else {
    while (digit()) ++pos_;
  }
  bool fraction = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    fraction = true;
    ++pos_;
    if (!digit()) return fail(error("invalid number"));
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    fraction = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) return fail(error("invalid number"));
    while (digit()) ++pos_;
  }
  return fraction;
}

namespace {

// Whether a well-formed JSON number that does not fit a double is smaller in
// magnitude than 1 (it underflowed) rather than too large.
bool below_one(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  // Decimal order of the mantissa: the power of ten of its first non-zero digit.
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  long long order = 0;
  size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    order = static_cast<long long>(whole.size() - lead) - 1;
  } else {
    size_t first = frac.find_first_not_of('0');
    if (first == std::string_view::npos) return true;  // zero
    order = -static_cast<long long>(first) - 1;
  }
  if (e != std::string_view::npos) {
    std::string_view x = t.substr(e + 1);
    bool minus = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    long long v = 0;
    for (char c : x) {
      v = v * 10 + (c - '0');
      if (v > 1'000'000'000) break;  // far beyond any double either way
    }
    order += minus ? -v : v;
  }
  return order < 0;
}

}  // namespace

Result<Reader::Number> Reader::read_number() {
  skip_ws();
  size_t start = pos_;
  auto scanned = scan_number();
  if (!scanned) return fail(scanned.error());
  bool fraction = *scanned;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  bool neg = *b == '-';
  Number n{};
  if (!fraction) {
    if (!neg) {
      auto [p, ec] = std::from_chars(b, e, n.u);
      if (ec == std::errc() && p == e) {
        n.kind = Number::Kind::unsigned_int;
        return n;
      }
    } else {
      auto [p, ec] = std::from_chars(b, e, n.i);
      if (ec == std::errc() && p == e) {
        n.kind = Number::Kind::negative_int;
        return n;
      }
    }
  }
  // Fractions, exponents and integers beyond 64 bits read as floating point;
  // a value too small for a double reads as zero.
  n.kind = Number::Kind::fraction;
  auto [p, ec] = std::from_chars(b, e, n.f);
  if (ec == std::errc::result_out_of_range && below_one(std::string_view(b, static_cast<size_t>(e - b)))) {
    n.f = neg ? -0.0 : 0.0;
    return n;
  }
  if (ec != std::errc() || p != e || !std::isfinite(n.f)) return fail(error("number out of range"));
  return n;
}

Result<bool> Reader::read_bool() {
  char c = peek();
  if (c == 't' && text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (c == 'f' && text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  return fail(type_error("a boolean"));
}

bool Reader::consume_null() {
  if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

Status Reader::skip_value() {
  char c = peek();
  switch (c) {
    case '"': {
      std::string tmp;
      return read_string(tmp);
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return fail(b.error());
      return {};
    }
    case 'n':
      if (consume_null()) return {};
      return fail(error("expected value"));
    case '[': {
      if (auto s = enter(); !s) return s;
      ++pos_;
      if (!consume(']')) {
        for (;;) {
          if (auto s = skip_value(); !s) return s;
          if (consume(',')) continue;
          if (auto s = expect(']'); !s) return s;
          break;
        }
      }
      leave();
      return {};
    }
    case '{': {
      if (auto s = enter(); !s) return s;
      ++pos_;
      std::string key;
      if (!consume('}')) {
        for (;;) {
          if (peek() != '"') return fail(error("key must be a string"));
          if (auto s = read_string(key); !s) return s;
          if (auto s = expect(':'); !s) return s;
          if (auto s = skip_value(); !s) return s;
          if (consume(',')) continue;
          if (auto s = expect('}'); !s) return s;
          break;
        }
      }
      leave();
      return {};
    }
    case '\0': return fail(error("EOF while parsing a value"));
    default: {
      // A skipped number need only be well-formed, whatever its magnitude.
      auto n = scan_number();
      if (!n) return fail(error("expected value"));
      return {};
    }
  }
}

std::string missing_field(std::string_view key) { return qv::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return qv::format("duplicate field `{}`", key); }

std::string invalid_length(size_t n, std::string_view record, size_t fields) {
  return qv::format("invalid length {}, expected {} with {} elements", n, record, fields);
}

Status read_unsigned(Reader& r, uint64_t& v, uint64_t max, std::string_view name) {
  char c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return fail(r.type_error(name));
  auto n = r.read_number();
  if (!n) return fail(n.error());
  using K = Reader::Number::Kind;
  if (n->kind == K::fraction) return fail(r.error(qv::format("invalid type: floating point `{}`, expected {}", n->f, name)));
  if (n->kind == K::negative_int) return fail(r.error(qv::format("invalid value: integer `{}`, expected {}", n->i, name)));
  if (n->u > max) return fail(r.error(qv::format("invalid value: integer `{}`, expected {}", n->u, name)));
  v = n->u;
  return {};
}

Status Codec<double>::read(Reader& r, double& v) {
  char c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return fail(r.type_error("f64"));
  auto n = r.read_number();
  if (!n) return fail(n.error());
  using K = Reader::Number::Kind;
  switch (n->kind) {
    case K::unsigned_int: v = static_cast<double>(n->u); break;
    case K::negative_int: v = static_cast<double>(n->i); break;
    case K::fraction: v = n->f; break;
  }
  return {};
}

ordered_json Codec<double>::write(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace qv::json
