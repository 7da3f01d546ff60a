// Screenshots of the dashboard and the timeline in every theme, for a person to look at:
//   node screens.mjs OUT_DIR
// Uses the page-only stub with a sample day (no program needed).
import fs from "node:fs";
import path from "node:path";
import { launch, open, startStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";

const out = process.argv[2] || "screens";
fs.mkdirSync(out, { recursive: true });
const now = Math.floor(Date.now() / 1000);
const d = new Date();
const from = Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000);
const at = (h, m = 0) => from + h * 3600 + m * 60;
const sessions = [
  { id: 1, kind: "work", start: at(9, 5), end: at(10, 40), note: "Sprint planning", project: "Website redesign", task: "Wireframes", color: "#0ea5e9" },
  { id: 2, kind: "break", start: at(10, 40), end: at(10, 55), note: "", project: null, task: null, color: null },
  { id: 3, kind: "work", start: at(10, 55), end: at(12, 30), note: "", project: "Client portal", task: null, color: "#f43f5e" },
  { id: 4, kind: "break", start: at(12, 30), end: at(13, 15), note: "", project: null, task: null, color: null },
  { id: 5, kind: "work", start: at(13, 15), end: at(16, 20), note: "", project: null, task: null, color: null },
];
const apps = [];
const names = [["Code", "", "productive"], ["Firefox", "github.com", "productive"], ["Slack", "", "neutral"], ["Firefox", "youtube.com", "distracting"], ["Terminal", "", "productive"]];
for (let t = at(9, 5), i = 0; t < at(16, 20); i++) {
  const len = 300 + ((i * 937) % 1500);
  const [app, site, category] = names[i % names.length];
  apps.push({ start: t, end: Math.min(t + len, at(16, 20)), app, site, title: `${app} window ${i}`, exe: app.toLowerCase(), category });
  t += len;
}
const activity = [];
for (let s = at(9); s < at(16, 20); s += 600) activity.push({ slot: s, active: 200 + ((s / 600) * 131) % 400, total: 600 });
const rec = { from, to: from + 86400, sessions, idle: [{ start: at(14, 10), end: at(14, 30), action: "work" }], apps, activity, shots: [{ id: 1 }] };

const stub = await startStub();
stub.state.settings.your_name = "Rahim Uddin";
stub.state.snapshot = idleSnapshot({
  state: "work", session_secs: 11234, today_work: 5 * 3600 + 1300, today_break: 3600, today_breaks: 2, score: 86,
  activity: 71, activity_now: 64, earned: 182.5, project_id: 1,
  app_now: { app: "Code", site: "", title: "charts.js — hourloom", category: "productive" },
});
stub.state.answers.projects = { ok: [{ id: 1, name: "Website redesign", client: "Acme", archived: 0, color: "#0ea5e9" }] };
stub.state.answers.tasks = { ok: [{ id: 1, name: "Wireframes", done: 0 }] };
stub.state.answers.timeline = { ok: rec };
stub.state.answers.day_summary = { ok: { work: 6 * 3600, break: 3600, breaks: 2, activity: 71 } };
stub.state.answers.apps = { ok: { apps: [
  { name: "Code", exe: "code", secs: 9800, category: "productive" }, { name: "Firefox", exe: "firefox", secs: 6100, category: "productive" },
  { name: "Slack", exe: "slack", secs: 2400, category: "neutral" }, { name: "YouTube", exe: "yt", secs: 1300, category: "distracting" },
  { name: "Terminal", exe: "term", secs: 900, category: "productive" }, { name: "Files", exe: "files", secs: 200, category: "neutral" } ] } };

const browser = await launch();
for (const theme of ["light", "dark", "aurora", "ocean", "sunset", "midnight"]) {
  for (const lang of theme === "light" ? ["en", "bn"] : ["en"]) {
    stub.state.settings.theme = theme;
    stub.state.settings.lang = lang;
    const page = await open(browser, stub.url);
    await page.waitForSelector("#dTopApps .toprow");
    await page.waitForTimeout(1000);
    await page.screenshot({ path: path.join(out, `dashboard-${theme}-${lang}.png`) });
    await page.click("#side .nav[data-go=timeline]");
    await page.waitForSelector("#tlTracks .legend");
    await page.hover("#tlTracks .lane.work .tl-seg >> nth=0");
    await page.waitForTimeout(700);
    await page.screenshot({ path: path.join(out, `timeline-${theme}-${lang}.png`) });
    await page.context().close();
  }
}
await browser.close();
await stub.close();
console.log("screenshots in", out);
