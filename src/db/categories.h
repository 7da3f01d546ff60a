// Category of an application or web site: "productive", "neutral" or "distracting".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace db {

// Site rule first (the whole host, then its last two labels when it has three
// or more), then the lower-cased executable; "neutral" when nothing matches.
std::string app_category(std::string_view exe, std::string_view site);

// The rule of exactly that name, under the caller's connection lock.
std::optional<std::string> rule_get(const SharedConnection::Guard& guard, std::string_view name);

}  // namespace db
