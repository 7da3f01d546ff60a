// The schema text and the default category rules of tracker.db.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace db {

extern const char* const kSchema;

// Executables first, then web sites; each one a database lacks is put in on every open.
extern const std::array<std::pair<std::string_view, std::string_view>, 43> kDefaultRules;

}  // namespace db
