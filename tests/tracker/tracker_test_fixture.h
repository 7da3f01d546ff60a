// A tracker on a fresh store with the fake system and shell: a scripted clock
// and input, a scripted foreground window, and every event and alert recorded.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "db/query.h"
#include "events/events.h"
#include "platform/fake/fake_shell.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "tracker/hooks.h"
#include "tracker/idle.h"
#include "tracker/pomodoro.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/settings/settings.h"
#include "win/sample.h"

namespace tracker_test {

using testing_support::must;

// Monday 2 March 2026, 09:00 UTC (the tests run with TZ=UTC); a multiple of 600.
constexpr int64_t kMonday9 = 1772442000;

class TrackerTest : public ::testing::Test {
 protected:
  // The idle tracker, the empty alert queue and the unknown app names come from
  // the shared main's reset before every test.
  TrackerTest() : shell(platform::fake::install_shell()) {
    sys().set_now(static_cast<double>(kMonday9));
    sys().press_key();
    tracker::set_badges_check_hook([this] { ++badge_checks; });
    tracker::set_tray_refresh_hook([this] { ++tray_refreshes; });
  }
  // The hooks point into this fixture: gone with it.
  ~TrackerTest() override {
    tracker::set_badges_check_hook(nullptr);
    tracker::set_tray_refresh_hook(nullptr);
  }

  platform::fake::FakeSystem& sys() { return store.system(); }

  void settings(const std::function<void(util::Settings&)>& change) {
    must(util::settings_update(change));
  }

  // Projects, each with a task of its own or none: a choice names rows that
  // exist, as the pages list them.
  void projects(std::initializer_list<std::pair<int64_t, std::optional<int64_t>>> chosen) {
    for (const auto& [project, task] : chosen) {
      must(db::execute(
          "INSERT OR IGNORE INTO projects(id, uid, name, created) VALUES (?1, 'p' || ?1, 'P', 1)",
          {project}));
      if (!task) continue;
      must(
          db::execute("INSERT OR IGNORE INTO tasks(id, uid, project_id, name, created) VALUES (?1, "
                      "'t' || ?1, ?2, 'T', 1)",
                      {*task, project}));
    }
  }

  // No break reminder and no daily goal: tests of other alerts see only theirs.
  void quiet() {
    settings([](util::Settings& s) {
      s.work_reminder_min = 0;
      s.daily_goal_min = 0;
    });
  }

  // Moves the clock by whole seconds without ticking.
  void wait(int64_t secs) { sys().advance(static_cast<double>(secs)); }

  // Runs ticks one second apart; with input, a key is pressed just before each.
  void run(int64_t secs, bool input = true) {
    for (int64_t i = 0; i < secs; ++i) {
      sys().advance(1.0);
      if (input) sys().press_key();
      tracker::tick(++n);
    }
  }

  int64_t t() { return static_cast<int64_t>(sys().now()); }

  nlohmann::json rows(const std::string& sql) { return db::query_json(sql); }
  nlohmann::json sessions() {
    return rows("SELECT kind, start, end, source, project_id, task_id FROM sessions ORDER BY id");
  }

  // The alerts queued since the last call, as [kind, data] pairs.
  nlohmann::json alerts() { return events::alerts_take(); }
  std::vector<std::string> alert_kinds() {
    std::vector<std::string> kinds;
    for (const auto& a : alerts()) kinds.push_back(a["kind"].get<std::string>());
    return kinds;
  }

  // The "zq" events of type "tick" sent since the shell log was cleared.
  int ticks_emitted() {
    int count = 0;
    for (const auto& e : shell.events()) {
      if (e["event"] == "zq" && e["payload"]["type"] == "tick") ++count;
    }
    return count;
  }

  tracker::TrackerState state() {
    std::lock_guard lock(tracker::STATE.mutex);
    return tracker::STATE.s;
  }

  // What an operation that wrote nothing must leave as it was: the record's
  // session, state, idle and pomodoro fields, and the project stored for the
  // next sessions.
  nlohmann::json state_json() {
    const tracker::TrackerState s = state();
    nlohmann::json j = {{"kind", s.kind},
                        {"session", s.session ? nlohmann::json(*s.session) : nullptr},
                        {"serial", s.session_serial},
                        {"session_start", s.session_start},
                        {"work_since", s.work_since},
                        {"idle_since", s.idle_since ? nlohmann::json(*s.idle_since) : nullptr},
                        {"usage", s.usage ? nlohmann::json(s.usage->first) : nullptr}};
    if (s.idle_pending)
      j["idle_pending"] = {s.idle_pending->from, s.idle_pending->to,
                           s.idle_pending->session_serial};
    if (s.pomo) j["pomo"] = {s.pomo->phase, s.pomo->end, s.pomo->round, s.pomo->version};
    const util::Settings settings = util::settings_get();
    j["project"] = {settings.project_id ? nlohmann::json(*settings.project_id) : nullptr,
                    settings.task_id ? nlohmann::json(*settings.task_id) : nullptr};
    return j;
  }

  // Makes every write to the sessions rows of one kind ("INSERT" or
  // "UPDATE") fail, as a full disk would; the other kind still works.
  void refuse(const std::string& what) {
    must(db::execute("DROP TRIGGER IF EXISTS refuse"));
    if (!what.empty()) {
      must(db::execute("CREATE TRIGGER refuse BEFORE " + what +
                       " ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END"));
    }
  }

  // A foreground window; the image name is the path's file name unless given.
  void window(const std::string& path, const std::string& title, std::string image = {}) {
    if (image.empty()) image = path.substr(path.rfind('/') + 1);
    sys().set_foreground(platform::WindowSample{title, path, image, ""});
  }

  testing_support::FreshStore store;
  platform::fake::FakeShell& shell;
  uint64_t n = 0;
  int badge_checks = 0;
  int tray_refreshes = 0;
};

}  // namespace tracker_test
