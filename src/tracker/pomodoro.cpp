#include "tracker/pomodoro.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "db/query.h"
#include "db/writes.h"
#include "tracker/hooks.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "util/clock.h"

namespace tracker {

int64_t pomo_length(const std::string& phase, const util::Settings& settings) {
  const uint32_t minutes = phase == "focus"   ? settings.pomo_focus
                           : phase == "short" ? settings.pomo_short
                                              : settings.pomo_long;
  return static_cast<int64_t>(std::max<uint32_t>(minutes, 1)) * 60;
}

util::Result<void> pomo_start() {
  const util::Settings settings = util::settings_get();
  std::optional<Pomodoro> before;
  {
    std::lock_guard lock(STATE.mutex);
    TrackerState& st = STATE.s;
    before = st.pomo;
    Pomodoro p;
    p.phase = "focus";
    p.end = util::now_secs() + pomo_length("focus", settings);
    p.version = ++st.pomo_versions;
    st.pomo = p;
  }
  std::string kind;
  {
    std::lock_guard lock(STATE.mutex);
    kind = STATE.s.kind;
  }
  if (kind != "work") {
    // Without the work session's row no focus phase runs: the timer stays as it was.
    if (auto started = work_start("pomodoro"); !started) {
      std::lock_guard lock(STATE.mutex);
      STATE.s.pomo = before;
      return started;
    }
  }
  state_emit();
  return {};
}

void pomo_pause() {
  {
    std::lock_guard lock(STATE.mutex);
    TrackerState& st = STATE.s;
    if (st.pomo) {
      const int64_t t = util::now_secs();
      Pomodoro& p = *st.pomo;
      if (p.paused_left) {
        p.end = t + *p.paused_left;
        p.paused_left.reset();
      } else {
        p.paused_left = std::max<int64_t>(p.end - t, 0);
      }
      p.version = ++st.pomo_versions;
    }
  }
  state_emit();
}

void pomo_stop() {
  {
    std::lock_guard lock(STATE.mutex);
    STATE.s.pomo.reset();
  }
  state_emit();
}

void pomo_skip() {
  std::optional<uint64_t> version;
  {
    std::lock_guard lock(STATE.mutex);
    TrackerState& st = STATE.s;
    if (st.pomo) {
      st.pomo->end = util::now_secs();
      st.pomo->paused_left.reset();
      st.pomo->version = ++st.pomo_versions;
      version = st.pomo->version;
    }
  }
  if (version) pomo_advance(version);
}

void pomo_advance(std::optional<uint64_t> version) {
  const util::Settings settings = util::settings_get();
  std::string next;
  uint64_t due = 0;
  {
    std::lock_guard lock(STATE.mutex);
    TrackerState& st = STATE.s;
    if (!st.pomo) return;
    // A skip, pause, restart or another advance since the phase was found
    // due: that phase is no longer the one to end.
    if (version && st.pomo->version != *version) return;
    const Pomodoro& p = *st.pomo;
    if (p.phase == "focus") {
      next =
          settings.pomo_rounds != 0 && (p.round + 1) % settings.pomo_rounds == 0 ? "long" : "short";
    } else {
      next = "focus";
    }
    due = p.version;
  }
  // The session follows the phase first. When its rows cannot be written the
  // phase stays as it was and still due, so the tick tries again each second;
  // the user hears of it once.
  util::Result<void> moved;
  if (next == "focus") {
    if (auto resumed = work_resume(); !resumed) moved = util::Error{resumed.error()};
  } else {
    moved = break_start();
  }
  bool tell = false;
  {
    std::lock_guard lock(STATE.mutex);
    TrackerState& st = STATE.s;
    if (!st.pomo || st.pomo->version != due) return;  // moved on meanwhile
    Pomodoro& p = *st.pomo;
    if (!moved) {
      tell = !std::exchange(p.unwritten, true);
    } else {
      if (p.phase == "focus") {
        ++p.round;
        // Only the pomodoro badge counts these; the phase itself is written.
        (void)db::execute(
            db::writes::kPomodoroCount);
      }
      p.phase = next;
      p.end = util::now_secs() + pomo_length(next, settings);
      p.version = ++st.pomo_versions;
      p.unwritten = false;
    }
  }
  if (!moved) {
    if (tell) tell_failure(moved);
    return;
  }
  alert_raise("pomo", {{"phase", next}});
  badges_check();
}

}  // namespace tracker
