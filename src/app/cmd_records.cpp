// Listing, creating and changing projects, tasks and sessions.
#include <sqlite3.h>

#include <cmath>

#include "app/commands.h"
#include "app/members.h"
#include "app/stats_json.h"
#include "db/earnings.h"
#include "db/query.h"
#include "db/writes.h"
#include "util/clock.h"
#include "util/limits.h"
#include "util/money.h"

namespace app {

using nlohmann::json;

Answer cmd_projects(Args& a) {
  const auto all = a.opt_bool("all");
  if (!a.ok()) return rejected(a);
  const int64_t now = util::now_secs();
  const auto [day_start, day_end] = util::day_bounds(util::today_text());
  json rows = db::query_json("SELECT p.*, " + std::string(db::kRateColumn) +
                                 " bill_rate, (SELECT SUM(COALESCE(s.end, ?1) - s.start) FROM "
                                 "sessions s WHERE s.project_id = p.id AND "
                                 "s.kind = 'work') total, (SELECT SUM(MAX(0, MIN(COALESCE(s.end, "
                                 "?1), ?3) - MAX(s.start, ?2))) FROM "
                                 "sessions s WHERE s.project_id = p.id AND s.kind = 'work' AND "
                                 "s.start < ?3 AND COALESCE(s.end, ?1) > ?2) "
                                 "today FROM projects p WHERE ?4 OR p.archived = 0 ORDER BY "
                                 "p.archived, p.name COLLATE NOCASE",
                             {now, day_start, day_end, all.value_or(false) ? 1 : 0});
  // The money of each project's whole time, by the rule the reports bill
  // with, and whether its stored rate can be billed at all: the page marks
  // a rate that cannot, for every document refuses its time.
  for (json& row : rows) {
    const json& bill_rate = row["bill_rate"];
    const double rate = bill_rate.is_number() ? bill_rate.get<double>() : -1;
    const json& total = row["total"];
    const int64_t secs = total.is_number_integer() ? total.get<int64_t>() : 0;
    row["billable"] = util::rate_in_bounds(rate);
    row["earned"] = money_json(util::cents_for(secs, rate));
    row.erase("bill_rate");
  }
  return rows;
}

Answer cmd_project_save(Args& a) {
  const json p = a.value("p");
  if (!a.ok()) return rejected(a);
  const Members m(p);
  const std::string name = m.trimmed("name");
  if (name.empty()) return util::Error{"project.name"};
  const std::string client = m.trimmed("client");
  const auto given_rate = m.number("rate");
  // A rate out of bounds (negative, too large, infinite as a too large
  // number reads) is refused, as nothing could bill it; a missing rate is none.
  if (given_rate && !util::rate_in_bounds(*given_rate)) return util::Error{"rate.range"};
  const double rate = given_rate && *given_rate > 0 ? *given_rate : 0.0;
  const auto* color_member = m.raw("color");
  const std::string color = color_member != nullptr && color_member->is_string()
                                ? color_member->get<std::string>()
                                : std::string("#6366f1");
  if (auto refusal = util::texts_refusal(
          {{name, util::kNameLimit}, {client, util::kNameLimit}, {color, util::kShortLimit}})) {
    return *refusal;
  }
  if (const auto id = m.integer("id")) {
    auto r = db::execute(db::writes::kProjectSave,
                         {*id, name, client, rate, color, m.flag("archived") ? 1 : 0});
    if (!r) return write_refused(r);
    return json(*id);
  }
  auto r = db::insert(db::writes::kProjectAdd,
                      {db::uid_new(), name, client, rate, color, util::now_secs()});
  if (!r) return write_refused(r);
  return json(*r);
}

Answer cmd_tasks(Args& a) {
  const auto project_id = a.opt_i64("projectId");
  if (!a.ok()) return rejected(a);
  return db::query_json(
      "SELECT * FROM tasks WHERE (?1 IS NULL AND project_id IS NULL) OR project_id = ?1 ORDER BY "
      "done, id DESC",
      {project_id});
}

util::Error write_refused(const std::string& message, db::WriteCause cause) {
  if (cause == db::WriteCause::full) return util::Error{sqlite3_errstr(SQLITE_FULL)};
  return util::Error{message};
}

std::optional<util::Error> record_links_missing(std::optional<int64_t> project_id,
                                                std::optional<int64_t> task_id) {
  if (project_id &&
      db::query_i64("SELECT COUNT(*) FROM projects WHERE id = ?1", {*project_id}) == 0) {
    return util::Error{"project.missing"};
  }
  if (task_id && db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = ?1", {*task_id}) == 0) {
    return util::Error{"task.missing"};
  }
  return std::nullopt;
}

Answer cmd_task_save(Args& a) {
  const json t = a.value("t");
  if (!a.ok()) return rejected(a);
  const Members m(t);
  const std::string name = m.trimmed("name");
  const bool done = m.flag("done");
  if (auto refusal = util::text_refusal(name, util::kNameLimit)) return *refusal;
  if (const auto id = m.integer("id")) {
    auto r = db::execute(db::writes::kTaskSave, {*id, name, done ? 1 : 0});
    if (!r) return write_refused(r);
    // No row changed: the task is gone, and a page that shows it as saved would be wrong.
    if (r.value() == 0) return util::Error{"task.missing"};
    return json(*id);
  }
  if (name.empty()) return util::Error{"task.name"};
  const auto project_id = m.integer("project_id");
  // A task of a project that is gone would be listed nowhere.
  if (auto missing = record_links_missing(project_id, std::nullopt)) return *missing;
  auto r = db::insert(db::writes::kTaskAdd, {db::uid_new(), project_id, name, util::now_secs()});
  if (!r) return write_refused(r);
  return json(*r);
}

Answer cmd_sessions(Args& a) {
  const std::string from = a.text("from");
  const std::string to = a.text("to");
  if (!a.ok()) return rejected(a);
  const int64_t start = util::day_bounds(from).first;
  const int64_t end = util::day_bounds(to).second;
  return db::query_json(
      "SELECT s.id, s.kind, s.start, s.end, COALESCE(s.end, ?3) - s.start secs, s.note, s.manual, "
      "s.source, "
      "s.project_id, s.task_id, p.name project, p.color color, tk.name task FROM sessions s LEFT "
      "JOIN projects p ON "
      "p.id = s.project_id LEFT JOIN tasks tk ON tk.id = s.task_id WHERE s.start >= ?1 AND s.start "
      "< ?2 ORDER BY "
      "s.start DESC LIMIT 3000",
      {start, end, util::now_secs()});
}

}  // namespace app
