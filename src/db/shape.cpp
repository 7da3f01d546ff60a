#include "db/shape.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "db/schema.h"
#include "db/statement.h"

namespace db {
namespace {

// Tables without which a database holds none of the user's records; the
// others, when missing, are created empty as the database opens.
const std::set<std::string> kRequired = {"projects", "tasks", "sessions"};

// Runs the statement; its rows as text columns, or nothing when it fails.
std::optional<std::vector<std::vector<std::string>>> rows_of(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  if (!stmt.prepared()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const auto* text = sqlite3_column_text(stmt.get(), i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::string lower(std::string_view text) {
  std::string low(text);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low;
}

std::string joined(std::span<const std::string> tokens) {
  std::string out;
  for (const std::string& token : tokens) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// "create index NAME on ...": the statement normalised, its name left out.
std::string index_without_name(std::string_view sql) {
  std::vector<std::string> tokens = sql_tokens(sql);
  const auto on = std::find(tokens.begin(), tokens.end(), "on");
  if (on != tokens.begin() && on != tokens.end()) tokens.erase(on - 1);
  return joined(tokens);
}

// A CREATE TABLE statement in parts: its columns by name (each its tokens),
// its table constraints and what follows the column list (WITHOUT ROWID,
// STRICT), each normalised.
struct TableShape {
  std::map<std::string, std::vector<std::string>> columns;
  std::vector<std::string> constraints;
  std::string options;
};

std::optional<TableShape> shape_of(std::string_view sql) {
  const std::vector<std::string> tokens = sql_tokens(sql);
  const auto open = std::find(tokens.begin(), tokens.end(), "(");
  if (open == tokens.end()) return std::nullopt;
  TableShape shape;
  std::vector<std::string> item;
  auto item_end = [&] {
    if (item.empty()) return false;
    static const std::set<std::string> kConstraintWords = {"constraint", "primary", "unique", "check", "foreign"};
    if (kConstraintWords.count(item.front()) != 0) {
      shape.constraints.push_back(joined(item));
    } else if (!shape.columns.emplace(item.front(), item).second) {
      return false;
    }
    item.clear();
    return true;
  };
  int depth = 0;
  for (auto it = open + 1; it != tokens.end(); ++it) {
    if (*it == "(") ++depth;
    if (*it == ")" && depth-- == 0) {
      if (!item_end()) return std::nullopt;
      shape.options = joined({it + 1, tokens.end()});
      return shape;
    }
    if (*it == "," && depth == 0) {
      if (!item_end()) return std::nullopt;
      continue;
    }
    item.push_back(*it);
  }
  return std::nullopt;
}

// The longest literal default, as written, of a column of the backup's own:
// every row the program writes takes it (a megabyte of one would cost a
// megabyte per session and per heartbeat).
constexpr size_t kLargestDefault = 256;

// The size of the literal that starts at `at`, as written: a blob (x'...')
// and a signed number are two tokens.
size_t literal_size(const std::vector<std::string>& tokens, size_t at) {
  if (at >= tokens.size()) return 0;
  const std::string& first = tokens[at];
  const bool two = first == "x" || first == "-" || first == "+";
  return first.size() + (two && at + 1 < tokens.size() ? tokens[at + 1].size() : 0);
}

// A column of the backup's own takes the rows the program writes, which never
// name it: no constraint of its own, a value where it must have one, and no
// default larger than a value of ours.
bool column_of_its_own_fits(const std::vector<std::string>& tokens) {
  static const std::set<std::string> kRefused = {"constraint", "primary", "unique", "check",
                                                 "references", "generated", "as"};
  bool not_null = false;
  bool has_default = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (kRefused.count(tokens[i]) != 0) return false;
    // A default in parentheses is an expression, evaluated at each insert:
    // one that fails after some date, or on some clock, refuses every row
    // from then on. Without them SQLite takes only a literal.
    if (tokens[i] == "default" && i + 1 < tokens.size() && tokens[i + 1] == "(") return false;
    if (tokens[i] == "default" && literal_size(tokens, i + 1) > kLargestDefault) return false;
    if (tokens[i] == "not" && i + 1 < tokens.size() && tokens[i + 1] == "null") not_null = true;
    if (tokens[i] == "default" && i + 1 < tokens.size() && tokens[i + 1] != "null") has_default = true;
  }
  return !not_null || has_default;
}

// Table name (in lower case, as SQLite matches names): its CREATE statement.
using Definitions = std::map<std::string, std::string>;

constexpr const char* kTablesSql = "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND sql IS NOT NULL";

Definitions definitions_of(const std::vector<std::vector<std::string>>& rows) {
  Definitions out;
  for (const auto& row : rows) out[lower(row[0])] = row[1];
  return out;
}

// The rows of a query on our schema as it makes them, in a database of its
// own; none when it cannot be made.
std::vector<std::vector<std::string>> rows_of_our_schema(const char* sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* db = nullptr;
  // A private database in memory, closed below: the schema's statements are
  // read by their answer, and nothing of it outlives this call.
  if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (auto rows = rows_of(db, sql)) out = std::move(*rows);
  }
  sqlite3_close(db);
  return out;
}

// Our tables as the schema makes them.
const Definitions& our_tables() {
  static const Definitions tables = definitions_of(rows_of_our_schema(kTablesSql));
  return tables;
}

// Our indexes as the schema makes them, each without its name: an index of
// the backup's that repeats one of ours under another name evaluates only
// what ours does.
std::set<std::string> our_indexes() {
  std::set<std::string> out;
  for (const auto& row : rows_of_our_schema(
           "SELECT sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL")) {
    out.insert(index_without_name(row[0]));
  }
  return out;
}

// The indexes on our tables evaluate nothing of their own: an expression or
// a condition runs on every row the program writes, and one that fails (or
// fails only for values other than those the restore's trial writes: a note,
// a name, a session longer than the trial's) refuses those writes for good.
// A plain index of the user's on columns takes any value, and stays; so do
// ours, however they are named. No unique index of its own either: it
// refuses a second row alike.
bool indexes_are_ours(sqlite3* db, const Definitions& tables) {
  static const std::set<std::string> ours = our_indexes();
  const auto rows =
      rows_of(db,
              "SELECT m.tbl_name, m.sql, l.\"unique\", l.partial, "
              "(SELECT count(*) FROM pragma_index_xinfo(m.name) x WHERE x.key AND x.cid = -2) "
              "FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name "
              "WHERE m.type = 'index' AND m.sql IS NOT NULL");
  if (!rows || ours.empty()) return false;
  for (const auto& row : *rows) {
    if (tables.count(lower(row[0])) == 0) continue;
    if (row[2] != "0") return false;
    const bool evaluates = row[3] != "0" || row[4] != "0";
    if (evaluates && ours.count(index_without_name(row[1])) == 0) return false;
  }
  return true;
}

// No table of the backup's own points into ours: a foreign key there refuses
// to delete a project it names, or deletes its rows with the project. Our
// tables themselves hold no foreign key (table_fits refuses REFERENCES and
// FOREIGN KEY there).
bool no_foreign_keys_into(sqlite3* db, const Definitions& tables) {
  const auto rows =
      rows_of(db,
              "SELECT m.name, f.\"table\" FROM sqlite_schema m, pragma_foreign_key_list(m.name) f "
              "WHERE m.type = 'table'");
  if (!rows) return false;
  return std::none_of(rows->begin(), rows->end(), [&](const auto& row) {
    return tables.count(lower(row[0])) == 0 && tables.count(lower(row[1])) != 0;
  });
}

}  // namespace

std::vector<std::string> sql_tokens(std::string_view sql) {
  std::vector<std::string> out;
  auto word = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80; };
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::string token;
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    if (sql.substr(i, 2) == "--") {
      i = std::min(sql.find('\n', i), sql.size());
      continue;
    }
    if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      std::string inner;
      while (j < sql.size()) {
        if (sql[j] == close) {
          if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
            inner += close;
            j += 2;
            continue;
          }
          break;
        }
        inner += sql[j++];
      }
      i = j + 1;
      token = c == '\'' ? "'" + inner + "'" : lower(inner);
    } else if (word(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < sql.size() && word(static_cast<unsigned char>(sql[j]))) ++j;
      token = lower(sql.substr(i, j - i));
      i = j;
    } else {
      token = std::string(1, c);
      ++i;
    }
    out.push_back(std::move(token));
  }
  return out;
}

bool table_fits(std::string_view theirs_sql, std::string_view ours_sql) {
  const auto theirs = shape_of(theirs_sql);
  const auto ours = shape_of(ours_sql);
  if (!theirs || !ours || theirs->constraints != ours->constraints || theirs->options != ours->options) return false;
  for (const auto& [name, definition] : ours->columns) {
    const auto found = theirs->columns.find(name);
    if (found == theirs->columns.end() || found->second != definition) return false;
  }
  for (const auto& [name, definition] : theirs->columns) {
    if (ours->columns.count(name) == 0 && !column_of_its_own_fits(definition)) return false;
  }
  return true;
}

bool database_is_ours(sqlite3* db) {
  const auto foreign = rows_of(
      db, "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view') "
          "OR (type = 'table' AND sql LIKE 'CREATE VIRTUAL%')");
  if (!foreign || foreign->empty() || foreign->front().front() != "0") return false;
  const auto rows = rows_of(db, kTablesSql);
  if (!rows) return false;
  const Definitions theirs = definitions_of(*rows);
  const Definitions& ours = our_tables();
  if (ours.empty()) return false;
  for (const auto& [table, definition] : ours) {
    const auto found = theirs.find(table);
    if (found == theirs.end()) {
      if (kRequired.count(table) != 0) return false;
      continue;
    }
    if (!table_fits(found->second, definition)) return false;
  }
  return indexes_are_ours(db, ours) && no_foreign_keys_into(db, ours);
}

bool quick_check_passes(sqlite3* db) {
  const auto check = rows_of(db, "PRAGMA quick_check");
  return check && check->size() == 1 && check->front().front() == "ok";
}

}  // namespace db
