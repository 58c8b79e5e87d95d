#include "recognition/addresses.h"

#include <algorithm>

#include "recognition/outside_names.h"
#include "recognition/text_forms.h"

namespace qv {

std::string normalize_address(std::string_view s) {
  std::string a = lower_text(trim_unicode(s));
  if (size_t p = a.find("://"); p != std::string::npos) a.erase(0, p + 3);
  if (a.starts_with("www.")) a.erase(0, 4);
  while (a.size() >= 2 && a.back() == '/') a.pop_back();
  return a;
}

std::string address_host(std::string_view a) {
  std::string_view h = a.substr(0, std::min(a.find_first_of("/?#"), a.size()));
  return std::string(h.substr(0, std::min(h.find(':'), h.size())));
}

std::string address_path(std::string_view a, std::string_view host) {
  size_t p = a.find(host);
  if (p == std::string_view::npos) return {};
  std::string_view rest = a.substr(p + host.size());
  if (rest.starts_with(':')) {
    size_t q = rest.find_first_of("/?#");
    if (q == std::string_view::npos) return {};
    rest = rest.substr(q);
  }
  return std::string(rest);
}

std::string url_host(std::string_view url) {
  std::string_view u = trim_unicode(url);
  if (u.empty()) return {};
  if (size_t p = u.find("://"); p != std::string_view::npos) {
    u = u.substr(p + 3);
    u = u.substr(0, std::min(u.find("://"), u.size()));
  }
  u = u.substr(0, std::min(u.find_first_of("/?#"), u.size()));
  return lower_text(u);
}

bool is_shared_host(std::string_view host) {
  return std::find(SHARED_HOSTS.begin(), SHARED_HOSTS.end(), host) != SHARED_HOSTS.end();
}

PreparedAddress prepare_address(std::string_view address) {
  PreparedAddress a;
  a.trimmed_size = static_cast<uint32_t>(trim_unicode(address).size());
  a.normalized = normalize_address(address);
  if (a.normalized.empty()) return a;
  // The host is the normal form's start and the path its end.
  std::string host = address_host(a.normalized);
  std::string path = address_path(a.normalized, host);
  a.host_size = static_cast<uint32_t>(host.size());
  a.path_begin = static_cast<uint32_t>(a.normalized.size() - path.size());
  a.query_pair = a.normalized.find('/') == std::string::npos && a.normalized.find('=') != std::string::npos &&
                 host.find('.') == std::string::npos;
  a.bare_shared = !a.query_pair && path.empty() && is_shared_host(host);
  return a;
}

PreparedWindow prepare_window(std::string_view url, std::optional<std::string_view> place) {
  PreparedWindow w;
  w.url = normalize_address(url);
  if (place) w.place = lower_text(trim_unicode(*place));
  if (w.url.empty()) return w;
  w.host = address_host(w.url);
  w.path = address_path(w.url, w.host);
  if (size_t q = w.url.find('?'); q != std::string::npos) {
    std::string_view rest = std::string_view(w.url).substr(q + 1);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    size_t start = 0;
    while (true) {
      size_t amp = rest.find('&', start);
      w.query_pieces.emplace_back(rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return w;
}

bool address_matches(const PreparedAddress& a, const PreparedWindow& w) {
  if (a.normalized.empty()) return false;
  // A bare shared host names no client, however it reaches us: also an
  // address equal to the window's place key is refused here.
  if (a.bare_shared) return false;
  if (w.place && *w.place == a.normalized) return true;
  if (w.url.empty()) return false;
  if (a.query_pair)
    return std::find(w.query_pieces.begin(), w.query_pieces.end(), a.normalized) != w.query_pieces.end();
  const std::string_view host = a.host();
  if (host.empty()) return false;
  const std::string& hu = w.host;
  bool host_ok = hu == host || (hu.size() > host.size() && hu.ends_with(host) && hu[hu.size() - host.size() - 1] == '.');
  if (!host_ok) return false;
  const std::string_view path = a.path();
  if (path.empty()) return true;  // a bare shared host was refused above
  const std::string& pu = w.path;
  if (!pu.starts_with(path)) return false;
  if (pu.size() == path.size()) return true;
  char next = pu[path.size()];
  return next == '/' || next == '?' || next == '#' || path.back() == '/';
}

bool address_matches(std::string_view address, std::string_view url, std::optional<std::string_view> place) {
  return address_matches(prepare_address(address), prepare_window(url, place));
}

}  // namespace qv
