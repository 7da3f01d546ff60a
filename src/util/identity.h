// Who the program is: the texts the pages, the window titles, the updater and
// the reports use. Low in the layers so that every module can name it.
#pragma once

#include "generated/version.h"

namespace util {

inline constexpr const char* kAppName = "Hourloom";
// Set once, by the build, from the project version.
inline constexpr const char* kVersion = HL_VERSION;
inline constexpr const char* kDeveloper = "fenmoor";
inline constexpr const char* kSite = "https://fenmoor.example/hourloom";
// How the updater names the program to the update server.
inline constexpr const char* kUserAgent = "Hourloom/" HL_VERSION " (Linux)";

}  // namespace util
