// The strict JSON reader, and the record descriptions that drive both reading
// and writing.
//
// Every record that is read from a file or a server answer is described once
// as a list of fields (key, member, presence). From that description the
// reader accepts the record in object form (keys exact and case-sensitive,
// unknown keys skipped, a repeated key an error, required keys checked in
// declared order) or in array form (values in declared order, a missing
// trailing value taking its default, extra values an error), and the writer
// produces the object form with keys in declared order.
//
// Rules for the document as a whole: exactly one JSON value, surrounded only
// by spaces, tabs, carriage returns and line feeds; strings valid UTF-8 after
// their escapes; containers nested at most 127 deep; integers told apart from
// numbers with a fraction or exponent. Error texts end in " at line L column C".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

// The one compact JSON text of the program: no white space, keys in the
// order the value keeps them (declared for ordered_json, ascending for json),
// bytes that are not UTF-8 written as U+FFFD rather than failing the dump.
template <class Json>
std::string compact_json(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv

namespace qv::json {

using ordered_json = nlohmann::ordered_json;

// Containers may nest at most this many levels minus one.
inline constexpr int DEPTH_LIMIT = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  struct Number {
    enum class Kind { unsigned_int, negative_int, fraction } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  // Skips JSON white space (space, tab, line feed, carriage return).
  void skip_ws();
  // The next character after white space, or '\0' at the end of the text.
  char peek();
  // Consumes c after white space or fails.
  Status expect(char c);
  // Consumes c after white space when it is next; answers whether it did.
  bool consume(char c);
  // Reads a JSON string (after white space) into out.
  Status read_string(std::string& out);
  // Reads a JSON number (after white space).
  Result<Number> read_number();
  // Reads true or false (after white space).
  Result<bool> read_bool();
  // Consumes null when it is next; answers whether it did.
  bool consume_null();
  // Skips one well-formed value of any kind.
  Status skip_value();
  // Counts one level of nesting; fails at the depth limit.
  Status enter();
  void leave() { --depth_; }
  // Succeeds when nothing but white space is left.
  Status finish();

  // The error text msg with the current position.
  std::string error(std::string_view msg) const;
  // "invalid type: <what is next>, expected <expected>" at the current position.
  std::string type_error(std::string_view expected);
  size_t position() const { return pos_; }

 private:
  std::string_view found_kind();
  // Consumes a well-formed number; answers whether it has a fraction or exponent.
  Result<bool> scan_number();
  Status read_string_slow(std::string& out, size_t start);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// How an absent key is treated.
enum class Presence : uint8_t {
  required,         // missing-field error; the array form must reach it
  defaulted,        // the record's default, in both forms
  object_optional,  // the default in object form; the array form must reach it
};

template <class T>
struct Codec;  // read(Reader&, T&) and write(const T&) for each value type

template <class T>
struct Record;  // specialised per record: name and fields

template <class T>
struct FieldDesc {
  std::string_view key;
  Presence presence;
  Status (*read)(Reader&, T&);
  ordered_json (*write)(const T&);
};

template <auto M>
struct MemberTraits;
template <class C, class V, V C::*M>
struct MemberTraits<M> {
  using Class = C;
  using Value = V;
};

// One field of a record: its key, the member it fills and how its absence reads.
template <auto M>
constexpr FieldDesc<typename MemberTraits<M>::Class> field(std::string_view key,
                                                           Presence presence = Presence::required) {
  using C = typename MemberTraits<M>::Class;
  using V = typename MemberTraits<M>::Value;
  return {key, presence, [](Reader& r, C& c) -> Status { return Codec<V>::read(r, c.*M); },
          [](const C& c) -> ordered_json { return Codec<V>::write(c.*M); }};
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(size_t n, std::string_view record, size_t fields);

template <class T>
Status read_record(Reader& r, T& out) {
  constexpr auto& fields = Record<T>::fields;
  static_assert(fields.size() <= 64);
  out = T{};
  char c = r.peek();
  if (c == '{') {
    if (auto s = r.enter(); !s) return s;
    (void)r.expect('{');
    uint64_t seen = 0;
    std::string key;
    if (!r.consume('}')) {
      for (;;) {
        if (r.peek() != '"') return fail(r.error("key must be a string"));
        if (auto s = r.read_string(key); !s) return s;
        if (auto s = r.expect(':'); !s) return s;
        size_t idx = fields.size();
        for (size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].key == key) {
            idx = i;
            break;
          }
        }
        if (idx == fields.size()) {
          if (auto s = r.skip_value(); !s) return s;
        } else {
          if (seen & (uint64_t{1} << idx)) return fail(r.error(duplicate_field(key)));
          if (auto s = fields[idx].read(r, out); !s) return s;
          seen |= uint64_t{1} << idx;
        }
        if (r.consume(',')) continue;
        if (auto s = r.expect('}'); !s) return s;
        break;
      }
    }
    r.leave();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::required && !(seen & (uint64_t{1} << i)))
        return fail(r.error(missing_field(fields[i].key)));
    }
    return {};
  }
  if (c == '[') {
    if (auto s = r.enter(); !s) return s;
    (void)r.expect('[');
    size_t n = 0;
    if (!r.consume(']')) {
      for (;;) {
        if (n == fields.size()) return fail(r.error(invalid_length(n + 1, Record<T>::name, fields.size())));
        if (auto s = fields[n].read(r, out); !s) return s;
        ++n;
        if (r.consume(',')) continue;
        if (auto s = r.expect(']'); !s) return s;
        break;
      }
    }
    r.leave();
    for (size_t i = n; i < fields.size(); ++i) {
      if (fields[i].presence != Presence::defaulted)
        return fail(r.error(invalid_length(n, Record<T>::name, fields.size())));
    }
    return {};
  }
  return fail(r.type_error(Record<T>::name));
}

// Appends a member whose key is known to be new. ordered_json looks every
// inserted key up first, one by one, which makes writing a large map quadratic.
inline void append_member(ordered_json& obj, std::string key, ordered_json value) {
  auto& members = obj.get_ref<ordered_json::object_t&>();
  static_cast<ordered_json::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

template <class T>
ordered_json write_record(const T& v) {
  ordered_json j = ordered_json::object();
  j.get_ref<ordered_json::object_t&>().reserve(Record<T>::fields.size());
  for (const auto& f : Record<T>::fields) append_member(j, std::string(f.key), f.write(v));
  return j;
}

template <class T>
struct Codec {
  static_assert(is_record<T>::value, "no JSON form for this type");
  static Status read(Reader& r, T& v) { return read_record(r, v); }
  static ordered_json write(const T& v) { return write_record(v); }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& v) {
    if (r.peek() != '"') return fail(r.type_error("a string"));
    return r.read_string(v);
  }
  static ordered_json write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& v) {
    auto b = r.read_bool();
    if (!b) return fail(b.error());
    v = *b;
    return {};
  }
  static ordered_json write(bool v) { return v; }
};

Status read_unsigned(Reader& r, uint64_t& v, uint64_t max, std::string_view name);

template <>
struct Codec<uint64_t> {
  static Status read(Reader& r, uint64_t& v) { return read_unsigned(r, v, UINT64_MAX, "u64"); }
  static ordered_json write(uint64_t v) { return v; }
};

template <>
struct Codec<uint32_t> {
  static Status read(Reader& r, uint32_t& v) {
    uint64_t w = 0;
    if (auto s = read_unsigned(r, w, UINT32_MAX, "u32"); !s) return s;
    v = static_cast<uint32_t>(w);
    return {};
  }
  static ordered_json write(uint32_t v) { return v; }
};

// Any JSON number; written as null when it is not finite.
template <>
struct Codec<double> {
  static Status read(Reader& r, double& v);
  static ordered_json write(double v);
};

template <class X>
struct Codec<std::optional<X>> {
  static Status read(Reader& r, std::optional<X>& v) {
    if (r.consume_null()) {
      v.reset();
      return {};
    }
    X x{};
    if (auto s = Codec<X>::read(r, x); !s) return s;
    v = std::move(x);
    return {};
  }
  static ordered_json write(const std::optional<X>& v) { return v ? Codec<X>::write(*v) : ordered_json(nullptr); }
};

template <class X>
struct Codec<std::vector<X>> {
  static Status read(Reader& r, std::vector<X>& v) {
    if (r.peek() != '[') return fail(r.type_error("a sequence"));
    if (auto s = r.enter(); !s) return s;
    (void)r.expect('[');
    v.clear();
    if (!r.consume(']')) {
      for (;;) {
        X x{};
        if (auto s = Codec<X>::read(r, x); !s) return s;
        v.push_back(std::move(x));
        if (r.consume(',')) continue;
        if (auto s = r.expect(']'); !s) return s;
        break;
      }
    }
    r.leave();
    return {};
  }
  static ordered_json write(const std::vector<X>& v) {
    ordered_json j = ordered_json::array();
    for (const auto& x : v) j.push_back(Codec<X>::write(x));
    return j;
  }
};

// Maps from text: a key given twice is no error, the later value wins.
template <class M>
struct MapCodec {
  using X = typename M::mapped_type;
  static Status read(Reader& r, M& m) {
    if (r.peek() != '{') return fail(r.type_error("a map"));
    if (auto s = r.enter(); !s) return s;
    (void)r.expect('{');
    m.clear();
    std::string key;
    if (!r.consume('}')) {
      for (;;) {
        if (r.peek() != '"') return fail(r.error("key must be a string"));
        if (auto s = r.read_string(key); !s) return s;
        if (auto s = r.expect(':'); !s) return s;
        X x{};
        if (auto s = Codec<X>::read(r, x); !s) return s;
        m.insert_or_assign(key, std::move(x));
        if (r.consume(',')) continue;
        if (auto s = r.expect('}'); !s) return s;
        break;
      }
    }
    r.leave();
    return {};
  }
  static ordered_json write(const M& m) {
    ordered_json j = ordered_json::object();
    j.get_ref<ordered_json::object_t&>().reserve(m.size());
    for (const auto& [k, x] : m) append_member(j, k, Codec<X>::write(x));  // a map's keys are distinct
    return j;
  }
};

template <class X>
struct Codec<std::map<std::string, X>> : MapCodec<std::map<std::string, X>> {};
template <class X>
struct Codec<std::unordered_map<std::string, X>> : MapCodec<std::unordered_map<std::string, X>> {};

// Reads a whole document holding one T.
template <class T>
Result<T> parse(std::string_view text) {
  Reader r(text);
  T v{};
  if (auto s = Codec<T>::read(r, v); !s) return fail(s.error());
  if (auto s = r.finish(); !s) return fail(s.error());
  return v;
}

template <class T>
ordered_json to_json(const T& v) {
  return Codec<T>::write(v);
}

}  // namespace qv::json
