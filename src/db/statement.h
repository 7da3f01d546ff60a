// A prepared statement that finalises itself, or, taken from the shared
// connection's cache, goes back to it: the one way to run SQL in the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

struct sqlite3;
struct sqlite3_stmt;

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

class Statement {
 public:
  // Prepared on its own on a bare connection (a database being checked, one
  // the caller opened itself), and finalised at the end. With `rest`, the
  // text after the first statement is left there, for texts that hold several.
  Statement(sqlite3* db, std::string_view sql, std::string_view* rest = nullptr);
  // Taken from the shared connection's cache, and handed back at the end;
  // usable while the guard lives.
  Statement(const SharedConnection::Guard& guard, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The text prepared: true too for an all-comment text, which prepares to nothing.
  bool prepared() const { return prepared_; }
  // Prepared and not empty.
  bool ok() const { return prepared_ && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // Binds the parameters in order from ?1; false at the first that fails.
  bool bind(const Params& params);
  // One sqlite3_step: SQLITE_ROW, SQLITE_DONE or the failure's code.
  int step();
  // A column's bytes as text (empty for NULL), embedded NULs kept.
  std::string text(int col) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  bool prepared_ = false;
};

}  // namespace db
