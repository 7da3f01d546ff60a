// Places the HTTP page bridge in front of a served page's own scripts.
#include "host/page_bridge.h"

namespace host {

std::string with_page_bridge(std::string_view html) {
  constexpr std::string_view kHead = "<head>";
  const size_t head = html.find(kHead);
  const size_t at = head == std::string_view::npos ? 0 : head + kHead.size();
  std::string out;
  out.reserve(html.size() + kPageBridgeJs.size() + 20);
  out.append(html.substr(0, at));
  out.append("<script>");
  out.append(kPageBridgeJs);
  out.append("</script>");
  out.append(html.substr(at));
  return out;
}

}  // namespace host
