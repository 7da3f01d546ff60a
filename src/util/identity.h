// Who the program is: the texts the pages, the window titles, the updater and
// the reports use. Low in the layers so that every module can name it.
#pragma once

namespace util {

inline constexpr const char* kAppName = "Hourloom";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kDeveloper = "fenmoor";
inline constexpr const char* kSite = "https://fenmoor.example/hourloom";

}  // namespace util
