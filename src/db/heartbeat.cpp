#include "db/heartbeat.h"

#include <sqlite3.h>

#include <charconv>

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
  sqlite3_stmt* read = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = 'alive'", -1, &read, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(read);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(read, 0);
      if (text != nullptr) stored = reinterpret_cast<const char*>(text);
    }
  }
  sqlite3_finalize(read);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;

  sqlite3_stmt* close = nullptr;
  rc = sqlite3_prepare_v2(db, kCloseOpenSessionsSql.data(), static_cast<int>(kCloseOpenSessionsSql.size()), &close,
                          nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(close, 1, heartbeat_end(stored, fallback));
    rc = sqlite3_step(close);
  }
  sqlite3_finalize(close);
  return rc;
}

}  // namespace db
