// Client addresses against the window's address and place key: their
// normal form, host and path, and the match rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string normalize_address(std::string_view s);
std::string address_host(std::string_view normalized);
std::string address_path(std::string_view normalized, std::string_view host);
std::string url_host(std::string_view url);
bool is_shared_host(std::string_view host);
// Whether a client address matches the window's URL (may be empty) or its
// place key. A bare address on a shared host never matches.
bool address_matches(std::string_view address, std::string_view url,
                     std::optional<std::string_view> place);

// A client address taken apart once, for many windows. The host and the path
// are parts of the normal form, held as their bounds: a large context holds
// tens of thousands of addresses.
struct PreparedAddress {
  std::string normalized;     // empty: never matches
  uint32_t trimmed_size = 0;  // of the address as listed, trimmed: it ranks matches
  uint32_t host_size = 0;     // the host begins the normal form
  uint32_t path_begin = 0;    // the path ends it
  bool query_pair = false;
  bool bare_shared = false;
  std::string_view host() const { return std::string_view(normalized).substr(0, host_size); }
  std::string_view path() const { return std::string_view(normalized).substr(path_begin); }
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

}  // namespace qv
