#include "db/heartbeat.h"

#include <sqlite3.h>

#include <charconv>

#include "db/statement.h"

namespace db {

std::optional<int64_t> parse_int64(std::string_view text) {
  // from_chars takes no '+' and no blanks; a leading '+' is still a sign.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty() || text[0] == '-') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

int64_t heartbeat_end(const std::optional<std::string>& stored, int64_t fallback) {
  if (!stored) return fallback;
  return parse_int64(*stored).value_or(fallback);
}

int close_open_sessions(sqlite3* db, int64_t fallback) {
  std::optional<std::string> stored;
  int rc = SQLITE_OK;
  {
    Statement read(db, "SELECT v FROM kv WHERE k = 'alive'");
    if (!read.prepared()) return sqlite3_errcode(db);
    rc = read.step();
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(read.get(), 0);
      if (text != nullptr) stored = reinterpret_cast<const char*>(text);
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;

  Statement close(db, kCloseOpenSessionsSql);
  if (!close.prepared()) return sqlite3_errcode(db);
  sqlite3_bind_int64(close.get(), 1, heartbeat_end(stored, fallback));
  return close.step();
}

}  // namespace db
