// Prepared statements kept between uses on the shared connection. The tracker
// runs the same few queries every second; compiling them anew each time was
// most of what the program did while its windows were hidden.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Used only under the connection's mutex.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A statement for `sql`, prepared on `db` or taken from the cache; nullptr
  // when it does not prepare (or prepares to nothing, as an all-comment text
  // does). Hand it back with give_back.
  sqlite3_stmt* take(sqlite3* db, std::string_view sql);
  // Resets and unbinds a statement from take: a statement left stepped would
  // keep its read transaction open.
  void give_back(sqlite3_stmt* stmt);
  // Finalises every kept statement: before its connection is closed, which
  // statements left open would keep from closing.
  void clear();

  size_t size() const { return entries_.size(); }
  static constexpr size_t kMostKept = 48;

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    uint64_t used = 0;
  };
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

}  // namespace db
