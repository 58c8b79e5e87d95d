#include "shell/acl.h"

#include "base/text_format.h"

namespace qv {

std::string embedded_address(std::string_view asset_path) {
  std::string out = qv::format("{}://{}", EMBEDDED_SCHEME, EMBEDDED_HOST);
  if (!asset_path.starts_with('/')) out.push_back('/');
  out.append(asset_path);
  return out;
}

bool is_embedded_address(std::string_view address) {
  auto u = parse_url(address);
  return u && u->scheme == EMBEDDED_SCHEME && u->has_authority && !u->has_userinfo && u->host == EMBEDDED_HOST &&
         !u->port;
}

namespace {

std::string origin_of(std::string_view server) {
  auto u = parse_url(server);
  if (!u || !u->has_authority) return std::string(server);
  std::string o = qv::format("{}://{}", u->scheme, u->host);
  if (u->port) o += qv::format(":{}", *u->port);
  return o;
}

bool page_matches(const PageContext& pages, std::string_view address) {
  if (!pages.remote) return is_embedded_address(address);
  if (is_embedded_address(address)) return false;
  auto page = parse_url(address);
  auto origin = parse_url(pages.origin);
  return page && origin && same_origin(*page, *origin);
}

}  // namespace

CommandGrants command_grants(std::string_view server, std::span<const CommandEntry> commands) {
  const PageContext local{false, ""};
  const PageContext remote{true, origin_of(server)};
  const std::vector<GrantEntry> panel = {{"observer", local, std::nullopt}};
  const std::vector<GrantEntry> windows = {
      {"observer", local, std::nullopt}, {"main", local, std::nullopt}, {"main", remote, std::nullopt}};
  CommandGrants g;
  for (const auto& c : commands) g[std::string(c.name)] = c.callers == Callers::panel ? panel : windows;
  g[std::string(EVENT_LISTEN)] = windows;
  return g;
}

Status check_command(const CommandGrants& grants, std::string_view command, std::string_view window,
                     std::string_view page_address) {
  auto it = grants.find(command);
  if (it != grants.end()) {
    for (const auto& e : it->second) {
      if (e.window == window && page_matches(e.pages, page_address)) return {};
    }
  }
  return fail(qv::format("Command {} not allowed by ACL", command));
}

}  // namespace qv
