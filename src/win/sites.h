// Web sites from browser window titles: the browser table, the profile
// suffixes, the known sites and the host-name rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

struct PageInfo {
  std::string title;  // the page title: the window text without the browser's suffixes
  std::string site;   // lower-case host without "www.", or empty
};

// The page title and site of a browser window; nothing when exe is not one of
// the known browsers.
std::optional<PageInfo> browser_page(std::string_view exe, std::string_view window_text);

// The site a page title names: a known site by its fragment, else its first
// word when that is a host name.
std::string site_from_title(std::string_view page_title);

// Whether a lower-case text is a host name of two or more labels whose last
// label is letters only (matched by hand: a regular expression on outside text
// can exhaust the stack).
bool host_like(std::string_view text);

}  // namespace win
