// Whether a database file from elsewhere (a restored backup) is one of ours:
// what each of its tables looks like beside ours, and whether its schema runs
// code of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace db {

// A statement's text as a list of tokens: comments and blanks dropped,
// keywords and identifiers (quoted or not) in lower case, string literals as
// written. Statements that differ only in how they are written compare equal.
std::vector<std::string> sql_tokens(std::string_view sql);

// Whether a table made by `theirs_sql` takes the program's writes as ours
// (made by `ours_sql`) does: each of our columns defined as ours (type,
// default and constraints), no table constraint or option (WITHOUT ROWID,
// STRICT) of its own, and columns of its own only where a row that never
// names them fits (no constraint of their own, a default that is a literal,
// and one other than NULL where they must have a value).
bool table_fits(std::string_view theirs_sql, std::string_view ours_sql);

// Whether the database's schema is ours: no trigger, view or virtual table
// (a trigger fires on the writes of the open, of closing what ran and of
// every Start); projects, tasks and sessions there; each of our tables that
// it has fits ours (table_fits); no index of its own on any of them that is
// unique, partial or on an expression (a plain one takes any value); no
// foreign key from a table of its own into ours. Reads the schema only.
// False too when it cannot be read.
bool database_is_ours(sqlite3* db);

// Whether SQLite's quick integrity check finds nothing wrong.
bool quick_check_passes(sqlite3* db);

}  // namespace db
