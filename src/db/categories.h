// Category of an application or web site: "productive", "neutral" or "distracting".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

struct sqlite3;

namespace db {

// Site rule first (the whole host, then its last two labels when it has three
// or more), then the lower-cased executable; "neutral" when nothing matches.
std::string app_category(std::string_view exe, std::string_view site);

// Puts in the default rules a database lacks (a new one, or one whose user
// deleted some), on a handle being opened. Reads first and writes only what
// is missing, in one transaction: while another program holds the write lock
// the open waits once at most, and not at all when nothing is missing. A
// failed write is left for the next open to make good.
void default_rules_insert(sqlite3* db);

// The rule of exactly that name, under the caller's connection lock.
std::optional<std::string> rule_get(const SharedConnection::Guard& guard, std::string_view name);

}  // namespace db
