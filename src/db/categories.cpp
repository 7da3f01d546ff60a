#include "db/categories.h"

#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/query.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/writes.h"
#include "util/text.h"

namespace db {

std::optional<std::string> rule_get(const SharedConnection::Guard& guard, std::string_view name) {
  Statement stmt(guard, "SELECT category FROM app_rules WHERE name = ?1");
  const int rc = stmt.ok() && stmt.bind({name}) ? stmt.step() : sqlite3_extended_errcode(guard.get());
  if (rc == SQLITE_ROW && sqlite3_column_type(stmt.get(), 0) == SQLITE_TEXT) {
    return util::utf8_lossy(stmt.text(0));
  }
  // A document showing categories must not take an unread rule for none.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) read_failed(rc, sqlite3_errmsg(guard.get()));
  return std::nullopt;
}

void default_rules_insert(sqlite3* db) {
  std::set<std::string, std::less<>> present;
  {
    Statement stmt(db, "SELECT name FROM app_rules");
    if (!stmt.ok()) return;  // no table: the schema's failure is what the start-up tells
    int rc = SQLITE_ROW;
    while ((rc = stmt.step()) == SQLITE_ROW) present.insert(stmt.text(0));
    if (rc != SQLITE_DONE) return;
  }
  std::vector<std::pair<std::string_view, std::string_view>> missing;
  for (const auto& rule : kDefaultRules) {
    if (!present.contains(rule.first)) missing.push_back(rule);
  }
  if (missing.empty()) return;
  // The rules are a convenience: without them every application counts as neutral.
  (void)transaction(db, [&](Transaction& tx) -> util::Result<void> {
    for (const auto& [name, category] : missing) {
      auto r = tx.execute(writes::kRuleDefault, {name, category});
      if (!r) return util::Error{r.error()};
    }
    return {};
  });
}

std::string app_category(std::string_view exe, std::string_view site) {
  // One lock span for every lookup, so a concurrent rule change is seen whole.
  auto guard = CONNECTION.lock();
  if (!site.empty()) {
    if (auto rule = rule_get(guard, site)) return *rule;
    std::vector<std::string_view> labels;
    size_t begin = 0;
    for (size_t dot = site.find('.'); dot != std::string_view::npos; dot = site.find('.', begin)) {
      labels.push_back(site.substr(begin, dot - begin));
      begin = dot + 1;
    }
    labels.push_back(site.substr(begin));
    if (labels.size() >= 3) {
      const std::string domain = std::string(labels[labels.size() - 2]) + "." + std::string(labels.back());
      if (auto rule = rule_get(guard, domain)) return *rule;
    }
  }
  if (auto rule = rule_get(guard, util::to_lower(exe))) return *rule;
  return "neutral";
}

}  // namespace db
