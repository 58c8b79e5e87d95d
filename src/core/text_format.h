// A small stand-in for std::format, which g++ 12 lacks: "{}" placeholders
// and zero-padded widths such as "{:02}", for texts, integers and floats.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

namespace detail {

inline void append_arg(std::string& out, std::string_view v, int width) {
  for (int i = static_cast<int>(v.size()); i < width; ++i) out.push_back(' ');
  out.append(v);
}

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void append_arg(std::string& out, I v, int width) {
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  std::string_view digits(buf, static_cast<size_t>(p - buf));
  bool neg = !digits.empty() && digits[0] == '-';
  if (neg) {
    out.push_back('-');
    digits.remove_prefix(1);
    --width;
  }
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out.append(digits);
}

inline void append_arg(std::string& out, double v, int) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, p);
}

inline void append_arg(std::string& out, bool v, int) { out.append(v ? "true" : "false"); }
inline void append_arg(std::string& out, char v, int) { out.push_back(v); }
inline void append_arg(std::string& out, const char* v, int w) { append_arg(out, std::string_view(v), w); }
inline void append_arg(std::string& out, const std::string& v, int w) { append_arg(out, std::string_view(v), w); }

// Copies fmt up to the next placeholder, reading its width; false at the end.
inline bool next_placeholder(std::string& out, std::string_view& fmt, int& width) {
  while (!fmt.empty()) {
    char c = fmt.front();
    if (c == '{' && fmt.size() > 1 && fmt[1] == '{') {
      out.push_back('{');
      fmt.remove_prefix(2);
    } else if (c == '}' && fmt.size() > 1 && fmt[1] == '}') {
      out.push_back('}');
      fmt.remove_prefix(2);
    } else if (c == '{') {
      size_t close = fmt.find('}');
      std::string_view spec = fmt.substr(1, close - 1);
      width = 0;
      if (spec.starts_with(':')) {
        for (char d : spec.substr(1))
          if (d >= '0' && d <= '9') width = width * 10 + (d - '0');
      }
      fmt.remove_prefix(close == std::string_view::npos ? fmt.size() : close + 1);
      return true;
    } else {
      out.push_back(c);
      fmt.remove_prefix(1);
    }
  }
  return false;
}

}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  std::string out;
  out.reserve(fmt.size() + 16 * sizeof...(Args));
  int width = 0;
  auto one = [&](const auto& a) {
    if (detail::next_placeholder(out, fmt, width)) detail::append_arg(out, a, width);
  };
  (one(args), ...);
  while (detail::next_placeholder(out, fmt, width)) {
  }
  return out;
}

}  // namespace qv
