#include "db/statement_cache.h"

#include <sqlite3.h>

#include <algorithm>

namespace db {

sqlite3_stmt* StatementCache::take(sqlite3* db, std::string_view sql) {
  ++clock_;
  for (Entry& e : entries_) {
    if (!e.busy && e.sql == sql) {
      e.busy = true;
      e.used = clock_;
      return e.stmt;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (stmt == nullptr) return nullptr;
  if (entries_.size() >= kMostKept) {
    // The least recently used one that is not in use makes room; with every
    // one in use (statements nested that deep), this one is not kept.
    auto idle = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->busy && (idle == entries_.end() || it->used < idle->used)) idle = it;
    }
    if (idle == entries_.end()) return stmt;
    sqlite3_finalize(idle->stmt);
    entries_.erase(idle);
  }
  entries_.push_back(Entry{std::string(sql), stmt, true, clock_});
  return stmt;
}

void StatementCache::give_back(sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = std::find_if(entries_.begin(), entries_.end(), [stmt](const Entry& e) { return e.stmt == stmt; });
  if (it == entries_.end()) {
    sqlite3_finalize(stmt);  // one that was not kept
  } else {
    it->busy = false;
  }
}

void StatementCache::clear() {
  for (Entry& e : entries_) sqlite3_finalize(e.stmt);
  entries_.clear();
}

}  // namespace db
