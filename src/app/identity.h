// Who the program is: the texts the pages, the window titles and the updater use.
#pragma once

namespace app {

inline constexpr const char* kAppName = "Hourloom";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kDeveloper = "fenmoor";
inline constexpr const char* kSite = "https://fenmoor.example/hourloom";

}  // namespace app
