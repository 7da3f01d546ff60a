/*
 * Ties a sqlite3_stmt to a scope. One constructor prepares on a bare connection, and the
 * destructor finalises the statement. The other borrows from the guard's StatementCache, and the
 * destructor hands it back there to be reset and unbound. bind, step and text call SQLite on the
 * held handle.
 */
#include "db/statement.h"

#include <sqlite3.h>

namespace db {

Statement::Statement(sqlite3* db, std::string_view sql, std::string_view* rest) {
  const char* tail = nullptr;
  prepared_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) == SQLITE_OK;
  // On failure rest is left empty, so a loop over several statements stops there.
  if (rest != nullptr) {
    *rest = prepared_ && tail != nullptr ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
  }
}

Statement::Statement(const SharedConnection::Guard& guard, std::string_view sql) : cache_(&guard.statements()) {
  stmt_ = cache_->take(guard.get(), sql);
  // A null statement with no error on the connection comes from an empty or all-comment text. It
  // counts as prepared, and ok() tells it apart.
  prepared_ = stmt_ != nullptr || sqlite3_errcode(guard.get()) == SQLITE_OK;
}

Statement::~Statement() {
  if (cache_ != nullptr) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

bool Statement::bind(const Params& params) {
  int index = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case Param::Kind::null: rc = sqlite3_bind_null(stmt_, index); break;
      case Param::Kind::integer: rc = sqlite3_bind_int64(stmt_, index, p.integer()); break;
      case Param::Kind::real: rc = sqlite3_bind_double(stmt_, index, p.real()); break;
      case Param::Kind::text:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Param may go before step.
        rc = sqlite3_bind_text64(stmt_, index, p.text().data(), p.text().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

int Statement::step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }

std::string Statement::text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(size));
}

}  // namespace db
