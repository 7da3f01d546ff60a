// The page bridge of the headless host: the script that gives every served page the same global
// object as the desktop shell does, over loopback HTTP.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The bridge script (src/host/bridge_http.js), compiled in.
extern const std::string_view kPageBridgeJs;

// The page with the bridge as the first script of its <head>, so it is in place before any of
// the page's own scripts runs. A page without <head> gets it at the very start.
std::string with_page_bridge(std::string_view html);

}  // namespace host
