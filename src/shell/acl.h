// Which window may call which command from which page: the resolved grant
// table and the check that the shell runs on every call before the command
// layer sees it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "base/result.h"
#include "base/url.h"

namespace qv {

// Embedded pages are served under this scheme and host.
inline constexpr std::string_view EMBEDDED_SCHEME = "qv";
inline constexpr std::string_view EMBEDDED_HOST = "localhost";
// The address of an embedded asset path such as "/index.html".
std::string embedded_address(std::string_view asset_path);
// True when the address is one of the shell's embedded pages.
bool is_embedded_address(std::string_view address);

// The pages a grant entry covers: the embedded pages, or the remote pages of
// one origin (every path, query and fragment of it).
struct PageContext {
  bool remote = false;
  std::string origin;  // for remote entries: the pattern's scheme://host[:port]
  bool operator==(const PageContext&) const = default;
};

struct GrantEntry {
  std::string window;  // one plain label
  PageContext pages;
  std::optional<uint32_t> scope;
  bool operator==(const GrantEntry&) const = default;
};

using CommandGrants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// The shell's own operation that lets a page hear the program's events; it
// is granted as a command of Callers::windows.
inline constexpr std::string_view EVENT_LISTEN = "event|listen";

// The grants of the commands (the program's command table) and of
// EVENT_LISTEN, with the remote origin built from server (scheme and host of
// the service's web application). Callers::panel grants the observer window
// on embedded pages; Callers::windows also the main window on embedded pages
// and on the remote origin. Nothing else is granted.
CommandGrants command_grants(std::string_view server, std::span<const CommandEntry> commands);

// The permission check. page_address is the address the calling web view
// actually shows. Refusal: "Command {} not allowed by ACL".
Status check_command(const CommandGrants& grants, std::string_view command, std::string_view window,
                     std::string_view page_address);

}  // namespace qv
