#include "app/stats_json.h"

namespace app {
namespace {

using nlohmann::json;

json optional_json(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json total_json(const stats::RangeTotal& t) {
  json out = json::object();
  out["activity"] = optional_json(t.activity);
  out["avg"] = t.avg;
  out["break"] = t.brk;
  out["breaks"] = t.breaks;
  out["days_worked"] = t.days_worked;
  out["earned"] = money_json(t.earned_cents);
  out["work"] = t.work;
  return out;
}

json project_json(const stats::ProjectTime& p) {
  json out = json::object();
  out["client"] = p.client;
  out["color"] = p.color;
  out["earned"] = money_json(p.earned_cents);
  out["id"] = optional_json(p.id);
  out["name"] = p.name;
  // The row of the sessions without a project has the integer 0 the
  // database gives for its missing rate; a project's rate is a real number.
  out["rate"] = p.id ? json(p.rate) : json(0);
  out["secs"] = p.secs;
  return out;
}

}  // namespace

json money_json(std::optional<int64_t> cents) {
  return cents ? json(static_cast<double>(*cents) / 100.0) : json(nullptr);
}

json day_json(const stats::DayStats& d) {
  json out = json::object();
  out["activity"] = optional_json(d.activity);
  out["break"] = d.brk;
  out["breaks"] = d.breaks;
  out["day"] = d.day;
  out["earned"] = money_json(d.earned_cents);
  out["first"] = d.first;
  out["last"] = d.last;
  out["score"] = d.score;
  out["work"] = d.work;
  return out;
}

json range_json(const stats::RangeStats& range) {
  json out = json::object();
  out["best"] = optional_json(range.best);
  out["days"] = json::array();
  for (const stats::DayStats& d : range.days) out["days"].push_back(day_json(d));
  out["hours"] = range.hours;
  out["projects"] = json::array();
  for (const stats::ProjectTime& p : range.projects) out["projects"].push_back(project_json(p));
  out["total"] = total_json(range.total);
  out["worst"] = optional_json(range.worst);
  return out;
}

json usage_json(const stats::Usage& usage) {
  json out = json::object();
  out["apps"] = json::array();
  for (const stats::AppTime& a : usage.apps) {
    out["apps"].push_back(
        {{"category", a.category}, {"exe", a.exe}, {"name", optional_json(a.name)}, {"secs", a.secs}});
  }
  out["categories"] = json::object();
  for (const auto& [name, secs] : usage.categories) out["categories"][name] = secs;
  out["sites"] = json::array();
  for (const stats::SiteTime& s : usage.sites) {
    out["sites"].push_back(
        {{"app", optional_json(s.app)}, {"category", s.category}, {"name", s.name}, {"secs", s.secs}});
  }
  return out;
}

}  // namespace app
