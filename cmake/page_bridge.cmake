# The HTTP form of the page bridge, compiled into the headless host as a string so that the
# host can put it in front of every page it serves.
set(HL_BRIDGE_JS_FILE "${PROJECT_SOURCE_DIR}/src/host/bridge_http.js")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HL_BRIDGE_JS_FILE}")
file(READ "${HL_BRIDGE_JS_FILE}" HL_BRIDGE_JS)
string(TOLOWER "${HL_BRIDGE_JS}" hl_bridge_lower)
if(HL_BRIDGE_JS MATCHES "\\)hlbridge\"" OR hl_bridge_lower MATCHES "</script")
  message(FATAL_ERROR "bridge_http.js must not contain \")hlbridge\"\" nor a closing script tag")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/bridge_http_js.cpp" @ONLY CONTENT
"// Generated from src/host/bridge_http.js; do not edit.
#include <string_view>
namespace host {
extern const std::string_view kPageBridgeJs;
const std::string_view kPageBridgeJs = R\"hlbridge(@HL_BRIDGE_JS@)hlbridge\";
}  // namespace host
")
target_sources(hourloom-host PRIVATE "${CMAKE_BINARY_DIR}/generated/bridge_http_js.cpp")
