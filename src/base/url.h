// Addresses as the permission check and the opener compare them: parsed
// into scheme, user information, host and port, never matched as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

struct Url {
  std::string scheme;  // lower case
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;            // lower case; IPv6 hosts keep their brackets
  std::optional<uint16_t> port;  // none when the address names none
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Reads an absolute address. Refuses white space, control characters,
// backslashes and hosts with characters no host name has, so that an
// address this reader accepts names the same host for every reader.
Result<Url> parse_url(std::string_view text);

// The port the scheme implies when the address names none (http 80,
// https 443); none for schemes without one.
std::optional<uint16_t> effective_port(const Url& u);

// Same scheme, host and effective port.
bool same_origin(const Url& a, const Url& b);

// True for an absolute "https://" address with a host.
bool is_https_address(std::string_view text);

}  // namespace qv
