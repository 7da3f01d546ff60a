// Statements over the shared connection: each helper locks it, runs one
// statement to the end and unlocks, turning failures into fixed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

struct sqlite3;

namespace db {

// A statement parameter. Times and ids are 64-bit integers: a double bound in
// their place would turn sums into REAL values, which integer readers treat as 0.
// Plain members rather than a std::variant: GCC 12's optimiser, copying a variant
// that holds an integer (as every braced parameter list does), warned that its
// string might be read uninitialised, which failed Release builds with -Werror.
class Param {
 public:
  enum class Kind { null, integer, real, text };

  Param(std::nullopt_t) {}                                                  // NOLINT: NULL
  Param(int v) : kind_(Kind::integer), i_(v) {}                             // NOLINT
  Param(long v) : kind_(Kind::integer), i_(v) {}                            // NOLINT
  Param(long long v) : kind_(Kind::integer), i_(v) {}                       // NOLINT
  Param(unsigned v) : kind_(Kind::integer), i_(v) {}                        // NOLINT
  Param(bool v) : kind_(Kind::integer), i_(v ? 1 : 0) {}                    // NOLINT
  Param(double v) : kind_(Kind::real), d_(v) {}                             // NOLINT
  Param(std::optional<int64_t> v)                                           // NOLINT
      : kind_(v ? Kind::integer : Kind::null), i_(v.value_or(0)) {}
  Param(std::string v) : kind_(Kind::text), s_(std::move(v)) {}             // NOLINT
  Param(std::string_view v) : kind_(Kind::text), s_(v) {}                   // NOLINT
  Param(const char* v) : kind_(Kind::text), s_(v) {}                        // NOLINT

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }  // for Kind::integer
  double real() const { return d_; }      // for Kind::real
  const std::string& text() const { return s_; }  // for Kind::text

 private:
  Kind kind_ = Kind::null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

using Params = std::vector<Param>;

// Number of rows changed, or SQLite's message.
util::Result<int64_t> execute(std::string_view sql, const Params& params = {});

// Runs the statements in order inside one transaction: all of them take
// effect, or, at the first failure, none does and its message is the answer.
util::Result<int64_t> execute_all(const std::vector<std::pair<std::string_view, Params>>& statements);

// Row id of the inserted row (read under the same lock), or SQLite's message.
util::Result<int64_t> insert(std::string_view sql, const Params& params = {});

// A JSON array of row objects keyed by column name. A prepare or bind failure
// gives an empty array; a step failure the rows read before it.
nlohmann::json query_json(std::string_view sql, const Params& params = {});

// First column of the first row when it is an INTEGER; 0 otherwise and on failure.
int64_t query_i64(std::string_view sql, const Params& params = {});

std::optional<std::string> kv_get(std::string_view key);
void kv_set(std::string_view key, std::string_view value);

// New session id, or 0 when the insert failed.
int64_t session_insert(std::string_view kind, int64_t start, std::optional<int64_t> project_id,
                       std::optional<int64_t> task_id, std::string_view source);
void session_end(int64_t id, int64_t end);
void usage_end(int64_t id, int64_t end);

// Seconds that sessions of a kind overlap [from, to); a running session ends at now.
int64_t kind_seconds(std::string_view kind, int64_t from, int64_t to, int64_t now);

// Active share of the activity slots in [from, to), 0 to 100; nothing without data.
std::optional<int64_t> activity_percent(int64_t from, int64_t to);

// 24 lower-case hexadecimal digits from 12 random bytes.
std::string uid_new();

// For helpers that run their own statements with the connection already locked.
nlohmann::json rows_locked(sqlite3* db, std::string_view sql, const Params& params);

}  // namespace db
