#include "db/categories.h"

#include <sqlite3.h>

#include <vector>

#include "db/connection.h"
#include "util/text.h"

namespace db {

std::optional<std::string> rule_get(const SharedConnection::Guard& guard, std::string_view name) {
  sqlite3_stmt* stmt = guard.statements().take(guard.get(), "SELECT category FROM app_rules WHERE name = ?1");
  std::optional<std::string> result;
  if (stmt != nullptr &&
      sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    result = util::utf8_lossy(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0))));
  }
  guard.statements().give_back(stmt);
  return result;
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
