// A full sample day for the page-only stub, so that every page draws its cards, tags, charts and
// rows: the contrast and translation scans look at what a user sees, not at empty states.
// The day is that of the harness's MOMENT (Tuesday 10 March 2026, 10:30 in Dhaka).
import { dhaka } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";

const FROM = dhaka("2026-03-10 00:00");
const at = (h, m = 0) => FROM + h * 3600 + m * 60;

// Names the pages show as data, never as interface text: a scan for English words skips them.
export const DATA_WORDS = ["Website", "redesign", "Acme", "Wireframes", "Code", "Firefox", "github.com",
  "Slack", "youtube.com", "Terminal", "Sprint", "planning", "window", "Files", "Rahim", "Uddin", "Brochure"];

export const SNAPS = {
  work: { state: "work", session_secs: 4000, today_work: 12000, today_break: 1800, today_breaks: 1, score: 81,
    activity: 70, activity_now: 64, earned: 52.5, project_id: 1,
    app_now: { app: "Code", site: "", title: "Code window", category: "productive" } },
  break: { state: "break", session_secs: 300, today_work: 12000, today_break: 2100, today_breaks: 2, score: 81,
    activity: 70, activity_now: 0, project_id: 1 },
  idle: { state: "idle", today_work: 12000, today_break: 2100, today_breaks: 1 },
};

export function fillStub(stub, extra = {}) {
  stub.state.settings.your_name = "Rahim Uddin";
  stub.state.settings.shots_enabled = true;
  stub.state.snapshot = idleSnapshot(SNAPS.work);
  const sessions = [
    { id: 1, kind: "work", start: at(8, 5), end: at(9, 40), secs: 5700, note: "Sprint planning", manual: 0,
      project_id: 1, project: "Website redesign", task_id: 1, task: "Wireframes", color: "#0ea5e9" },
    { id: 2, kind: "break", start: at(9, 40), end: at(9, 55), secs: 900, note: "", manual: 1,
      project_id: null, project: null, task_id: null, task: null, color: null },
    { id: 3, kind: "work", start: at(9, 55), end: null, secs: 2100, note: "", manual: 0,
      project_id: null, project: null, task_id: null, task: null, color: null },
  ];
  const apps = [];
  const names = [["Code", "", "productive"], ["Firefox", "github.com", "productive"], ["Slack", "", "neutral"], ["Firefox", "youtube.com", "distracting"]];
  for (let t = at(8, 5), i = 0; t < at(10, 30); i++) {
    const [app, site, category] = names[i % names.length];
    apps.push({ start: t, end: t + 900, app, site, title: `${app} window`, exe: app.toLowerCase(), category });
    t += 900;
  }
  const activity = [];
  for (let s = at(8); s < at(10, 30); s += 600) activity.push({ slot: s, active: 300 + ((s / 600) * 131) % 300, total: 600 });
  const days = [];
  for (let d = 0; d < 7; d++) days.push({ day: `2026-03-${String(4 + d).padStart(2, "0")}`, work: 3600 * (3 + (d % 4)), break: 1200 });
  const heat = {};
  for (let d = 1; d <= 60; d++) heat[new Date(Date.UTC(2026, 0, d)).toISOString().slice(0, 10)] = 3600 * (d % 8);
  Object.assign(stub.state.answers, {
    projects: { ok: [
      { id: 1, name: "Website redesign", client: "Acme", archived: 0, color: "#0ea5e9", rate: 40, total: 36000, today: 5700,
        earned: 400, billable: true },
      { id: 2, name: "Brochure", client: "", archived: 1, color: "#f43f5e", rate: 0, total: 3600, today: 0, earned: 0,
        billable: true },
    ] },
    tasks: { ok: [{ id: 1, name: "Wireframes", done: 0 }, { id: 2, name: "Brochure", done: 1 }] },
    timeline: { ok: { from: FROM, to: FROM + 86400, sessions, idle: [{ start: at(9, 10), end: at(9, 20), action: "break" }], apps, activity, shots: [] } },
    day_summary: { ok: { day: "2026-03-10", work: 7800, break: 900, breaks: 1, activity: 70, score: 81, earned: 52.5, first: at(8, 5), last: at(10, 30) } },
    apps: { ok: {
      apps: [{ name: "Code", exe: "code", secs: 5400, category: "productive" }, { name: "Slack", exe: "slack", secs: 1800, category: "neutral" },
        { name: "Firefox", exe: "firefox", secs: 900, category: "distracting" }],
      sites: [{ name: "github.com", app: "Firefox", secs: 900, category: "productive" }, { name: "youtube.com", app: "Firefox", secs: 600, category: "distracting" }],
      categories: { productive: 6300, neutral: 1800, distracting: 1500 } } },
    sessions: { ok: sessions },
    stats_range: { ok: { total: { work: 90000, avg: 18000, activity: 72, breaks: 1, earned: 410, days_worked: 1 }, best: "2026-03-09",
      days, hours: Array.from({ length: 24 }, (_, h) => (h >= 8 && h < 18 ? 1800 : 0)),
      projects: [{ id: 1, name: "Website redesign", color: "#0ea5e9", secs: 50000 }, { id: null, name: null, secs: 40000 }] } },
    heatmap: { ok: { days: heat, goal: 21600, streak: 1, best_streak: 2 } },
    goals: { ok: { streak: 1, best: 2, pomos: 1, badges: [{ id: "first_hour", earned: at(8, 5) }, { id: "hours_10", earned: 0 }] } },
    shots_list: { ok: { days: [{ d: "2026-03-10", n: 2 }], total_mb: 1.5, unlocked: false,
      shots: [{ id: 1, ts: at(8, 30), monitor: 1, blurred: 1, encrypted: 1 }, { id: 2, ts: at(9, 0), monitor: 2, blurred: 0, encrypted: 1 },
        { id: 3, ts: at(9, 30), monitor: 1, blurred: 0, encrypted: 0 }] } },
    ...extra,
  });
}

// A first day: nothing recorded yet, so every page draws its empty states.
export function emptyStub(stub) {
  Object.assign(stub.state.answers, {
    projects: { ok: [] },
    tasks: { ok: [] },
    sessions: { ok: [] },
    stats_range: { ok: { total: { work: 0, avg: 0, activity: null, breaks: 0, earned: 0, days_worked: 0 }, best: null,
      days: [{ day: "2026-03-10", work: 0, break: 0 }], hours: Array(24).fill(0), projects: [] } },
    heatmap: { ok: { days: {}, goal: 21600, streak: 0, best_streak: 0 } },
    goals: { ok: { streak: 0, best: 0, pomos: 0, badges: [] } },
    shots_list: { ok: { days: [], total_mb: 0, unlocked: false, has_vault: false, shots: [] } },
  });
}
