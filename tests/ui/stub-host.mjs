// A small stand-in for the headless host, for page tests that need no real program behind them
// (formatters, charts, themes, dialogs, the settings lock). It serves the ui files with the same
// HTTP bridge the real host injects, answers commands from a table the test fills, and lets the
// test push page events.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const UI = path.join(root, "ui");
const BRIDGE = fs.readFileSync(path.join(root, "src/host/bridge_http.js"), "utf8");
// The program's version as the build sets it: ctest passes it; a run by hand reads project().
export const VERSION = process.env.HL_VERSION ||
  /project\(Hourloom VERSION ([0-9.]+)/.exec(fs.readFileSync(path.join(root, "CMakeLists.txt"), "utf8"))[1];
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".png": "image/png" };

export function injectBridge(html, bridge = BRIDGE) {
  const i = html.indexOf("<head>");
  if (i < 0) return html;
  const at = i + "<head>".length;
  return html.slice(0, at) + "<script>" + bridge + "</script>" + html.slice(at);
}

export function defaultSettings() {
  return {
    theme: "light", lang: "en", idle_min: 5, idle_mode: "ask", work_reminder_min: 90, eye_care: false,
    eye_every_min: 20, sound: true, app_tracking: true, activity_tracking: true, shots_enabled: false,
    shots_interval_sec: 600, shots_random: true, shots_blur: false, shots_all_monitors: true,
    shots_quality: 60, shots_folder: "/tmp/Screenshots", shots_keep_days: 30, shots_max_mb: 2000,
    shots_encrypt: false, vault_pub: "", vault_secret: "", protect_settings: false, daily_goal_min: 360,
    pomo_focus: 25, pomo_short: 5, pomo_long: 15, pomo_rounds: 4, distraction_alert: true,
    schedule_enabled: false, schedule_start: "09:00", schedule_end: "18:00", schedule_days: [1, 2, 3, 4, 5],
    overtime_alert: true, autostart: false, start_minimized: true, auto_start_work: false,
    close_to_tray: true, hotkeys: true, hk_toggle: "Ctrl+Alt+S", hk_end: "Ctrl+Alt+E", hk_mini: "Ctrl+Alt+M",
    mini_visible: false, mini_x: null, mini_y: null, currency: "$", auto_report: "off",
    reports_folder: "/tmp/Reports", last_report: "", your_name: "", project_id: null, task_id: null,
    has_vault: false,
  };
}

export function idleSnapshot(extra = {}) {
  return { type: "tick", state: "idle", session_secs: 0, today_work: 0, today_break: 0, today_breaks: 0,
    score: 0, activity: null, activity_now: null, idle: null, idle_pending: null, app_now: null,
    project_id: null, task_id: null, pomo: null, focus: false, goal_min: 360, earned: 0, currency: "$", ...extra };
}

// Starts the stub on a free loopback port. Returns {url, state, emit, calls, close}.
export async function startStub() {
  const clients = new Set();
  const calls = [];
  const fresh = () => ({
    settings: defaultSettings(),
    snapshot: idleSnapshot(),
    update_ready: null,
    start_page: null,
    password: "secret",
    answers: {}, // command -> {ok} | {err} | (args) => either, overriding the built-in answers
  });
  const state = fresh();
  const reset = () => {
    Object.assign(state, fresh());
    calls.length = 0;
  };
  const emit = (payload, event = "zq") => {
    const line = `data: ${JSON.stringify({ event, payload })}\n\n`;
    for (const res of clients) res.write(line);
  };
  const builtIn = {
    get_state: () => ({ ok: { app: "Hourloom", version: VERSION, developer: "", site: "",
      settings: state.settings, snapshot: state.snapshot, update_ready: state.update_ready,
      start_page: state.start_page, autostarted: false } }),
    save_settings: (a) => {
      if (!a.patch || typeof a.patch !== "object" || Array.isArray(a.patch)) return { err: "bad patch" };
      for (const [k, v] of Object.entries(a.patch)) {
        if (k in state.settings && !["vault_pub", "vault_secret", "has_vault"].includes(k)) state.settings[k] = v;
      }
      emit({ type: "settings", settings: state.settings });
      return { ok: state.settings };
    },
    check_password: (a) => ({ ok: a.password === state.password }),
    reset_password: (a) => {
      state.password = a.new;
      return { ok: { settings: state.settings, removed: 3 } };
    },
    projects: () => ({ ok: [] }),
    tasks: () => ({ ok: [] }),
    timeline: () => ({ ok: { from: 0, to: 86400, sessions: [], idle: [], apps: [], activity: [], shots: [] } }),
    day_summary: (a) => ({ ok: { day: a.day, work: 0, break: 0, breaks: 0, activity: null, score: 0, earned: 0, first: 0, last: 0 } }),
    apps: () => ({ ok: { apps: [], sites: [], categories: {} } }),
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
      res.write(": hello\n\n");
      clients.add(res);
      req.on("close", () => clients.delete(res));
      return;
    }
    if (req.method === "POST" && url.pathname.startsWith("/invoke/")) {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        const name = decodeURIComponent(url.pathname.slice("/invoke/".length));
        let args = {};
        try { args = JSON.parse(body || "{}"); } catch { args = {}; }
        calls.push({ name, args });
        // A test's answer: {ok} or {err}, or a function of the arguments giving one (or a
        // promise of one, to answer late).
        const given = state.answers[name];
        const fn = typeof given === "function" ? given : given ? () => given : builtIn[name];
        Promise.resolve(fn ? fn(args) : { ok: null }).then((answer) => {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify(answer));
        });
      });
      return;
    }
    const file = path.join(UI, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(UI + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const ext = path.extname(file);
    let data = fs.readFileSync(file);
    if (ext === ".html") data = injectBridge(data.toString("utf8"));
    res.writeHead(200, { "Content-Type": TYPES[ext] || "application/octet-stream" });
    res.end(data);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url, state, emit, calls, reset,
    close: () => new Promise((r) => { for (const c of clients) c.end(); server.close(r); }),
  };
}
