// The pop-up notice page against a scripted bridge: queue order, the idle rules,
// automatic closing under a fake clock, the tones, and what each button sends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serveUi, launch, openPage, calls, emit } from "./stub_kit.mjs";

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

const T0 = new Date("2026-03-10T09:00:00Z").getTime();

// Alerts waiting in the native queue before the page loads, settings as get_state gives them.
function setup({ alerts, settings }) {
  window.__alerts = alerts;
  window.__answers.get_state = { settings, snapshot: { state: "work" } };
  // Records every tone instead of playing it.
  window.__tones = [];
  class FakeParam {
    constructor(log) { this.log = log; }
    setValueAtTime(v, t) { this.log.push(["set", v, t]); }
    exponentialRampToValueAtTime(v, t) { this.log.push(["ramp", v, t]); }
  }
  window.AudioContext = class {
    constructor() { this.currentTime = 0; this.destination = {}; this.state = "running"; }
    createOscillator() {
      const o = { type: "", frequency: { value: 0 }, connect() {}, start(t) { o.at = t; }, stop(t) { o.until = t; } };
      window.__tones.push(o);
      return o;
    }
    createGain() { const log = []; window.__tones.push({ gain: log }); return { gain: new FakeParam(log), connect() {} }; }
  };
}

async function popup(alerts, settings = { sound: false, lang: "en", theme: "light" }) {
  const r = await openPage(browser, server, "popup.html", { setup, setupArg: { alerts, settings }, clock: T0, tz: "UTC" });
  await r.page.waitForFunction(() => window.__calls.some((c) => c.cmd === "popup_take"));
  return r;
}
const text = (page, id) => page.locator("#" + id).textContent();
const buttons = (page) => page.locator("#pbtns button").allTextContents();
const actions = async (page) => (await calls(page)).filter((c) => c.cmd && c.cmd !== "get_state" && c.cmd !== "popup_take");
const push = async (page, alerts) => {
  await page.evaluate((a) => { window.__alerts = a; }, alerts);
  await emit(page, "popup", {});
  await page.waitForTimeout(30);
};

const idle = (from, secs) => ({ kind: "idle", data: { from, to: from + secs, secs } });

test("each kind shows its emoji, title, text and buttons", async () => {
  const cases = [
    [{ kind: "idle", data: { from: 1773133200, to: 1773137100, secs: 3900 } },
      "🛋️", "You were away for 1h 05m", "09:00 – 10:05 · What should this time count as?", ["Work", "Break", "Remove it", "End work"]],
    [{ kind: "idle_dropped", data: { secs: 30 } }, "👋", "Welcome back", "1m of idle time was removed.", ["OK"]],
    [{ kind: "break_reminder", data: { mins: 50 } }, "☕", "Time for a break",
      "You've worked 50 minutes in a row. A short break helps you stay sharp.", ["Later", "Take a break"]],
    [{ kind: "eye", data: {} }, "👀", "Rest your eyes", "Look at something 20 feet (6 m) away for 20 seconds.", ["Done"]],
    [{ kind: "distraction", data: { name: "<img src=x onerror=alert(1)>" } }, "🎯", "Stay focused",
      "<img src=x onerror=alert(1)> is marked as distracting. Back to work?", ["OK"]],
    [{ kind: "overtime", data: { end: "18:00" } }, "🌙", "You're past your work hours",
      "Your work day ended at 18:00. Time to rest?", ["Keep going", "End work"]],
    [{ kind: "goal", data: { mins: 480 } }, "🎉", "Daily goal reached!", "You reached your goal of 8h 00m today. Great work!",
      ["Keep going", "End work"]],
    [{ kind: "pomo", data: { phase: "focus" } }, "🍅", "Back to focus", "The break is over. Let's focus again.", ["Skip", "OK"]],
    [{ kind: "pomo", data: { phase: "long" } }, "☕", "Long break", "Well done! Take a breather — the timer counts it as a break.", ["Skip", "OK"]],
    [{ kind: "pomo", data: { phase: "short" } }, "☕", "Short break", "Well done! Take a breather — the timer counts it as a break.", ["Skip", "OK"]],
    [{ kind: "badge", data: { id: "pomo_10" } }, "🍅", "New achievement!", "10 Pomodoros", ["See all", "Nice!"]],
    [{ kind: "badge", data: { id: "toString" } }, "🏅", "New achievement!", "toString", ["See all", "Nice!"]],
    [{ kind: "report_ready", data: { path: "C:\\Users\\me\\Documents\\Hourloom\\week-12.pdf" } }, "📄", "Your report is ready", "week-12.pdf", ["Close", "Open"]],
    [{ kind: "report_ready", data: { path: "/home/me/Documents/Hourloom/week 12.pdf" } }, "📄", "Your report is ready", "week 12.pdf", ["Close", "Open"]],
    [{ kind: "report_ready", data: {} }, "📄", "Your report is ready", "", ["Close", "Open"]],
    [{ kind: "mystery", data: {} }, "🔔", "Hourloom", "", ["OK"]],
  ];
  const { page, context, errors } = await popup(cases.map((c) => c[0]));
  for (const [alert, emoji, title, body, btns] of cases) {
    const label = alert.kind + " " + JSON.stringify(alert.data);
    assert.equal(await text(page, "pemoji"), emoji, label);
    assert.equal(await text(page, "ptitle"), title, label);
    assert.equal(await text(page, "ptext"), body, label);
    assert.deepEqual(await buttons(page), btns, label);
    await page.click("#pclose");
  }
  assert.equal(await page.locator("img").count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the counter counts what waits, and the window hides when all are done", async () => {
  const { page, context } = await popup([{ kind: "eye", data: {} }, { kind: "eye", data: {} }, { kind: "eye", data: {} }]);
  assert.equal(await text(page, "pcount"), "+2");
  await page.click("#pbtns button");
  assert.equal(await text(page, "pcount"), "+1");
  await page.click("#pbtns button");
  assert.equal(await text(page, "pcount"), "");
  const before = (await calls(page)).filter((c) => c.win === "hide").length;
  await page.click("#pbtns button");
  const log = await calls(page);
  assert.equal(log.filter((c) => c.win === "hide").length, before + 1);
  assert.equal(log.filter((c) => c.win === "show").length, 3);
  // Nothing on screen: a stray close does nothing.
  await page.click("#pclose");
  assert.deepEqual(await actions(page), []);
  await context.close();
});

test("buttons send their actions; close, show and open are the page's own", async () => {
  const { page, context } = await popup([
    { kind: "break_reminder", data: { mins: 50 } },
    { kind: "pomo", data: { phase: "focus" } },
    { kind: "goal", data: { mins: 60 } },
    { kind: "overtime", data: { end: "18:00" } },
    { kind: "badge", data: { id: "first_hour" } },
    { kind: "report_ready", data: { path: "/home/me/r.pdf" } },
    { kind: "eye", data: {} },
  ]);
  await page.click("text=Take a break");
  await page.click("text=Skip");
  await page.click("text=End work");
  await page.click("text=Keep going");
  await page.click("text=See all");
  await page.click("text=Open");
  await page.click("#pclose");
  assert.deepEqual(await actions(page), [
    { cmd: "popup_action", args: { kind: "break_reminder", action: "break" } },
    { cmd: "popup_action", args: { kind: "pomo", action: "skip" } },
    { cmd: "popup_action", args: { kind: "goal", action: "end" } },
    { cmd: "show_window", args: { page: "focus" } },
    { cmd: "open_path", args: { path: "/home/me/r.pdf", select: true } },
  ]);
  await context.close();
});

test("idle questions: newest wins, closing answers work, a tick without a period drops it", async () => {
  // Two idle questions arrive while a reminder is on screen: only the newer waits.
  const { page, context } = await popup([{ kind: "break_reminder", data: { mins: 50 } }]);
  await push(page, [idle(1773133200, 600), { kind: "eye", data: {} }, idle(1773134400, 900)]);
  assert.equal(await text(page, "pcount"), "+2");
  await page.click("text=Later");
  assert.equal(await text(page, "ptitle"), "Rest your eyes");
  await page.click("text=Done");
  assert.equal(await text(page, "ptitle"), "You were away for 15m");
  assert.equal(await text(page, "pcount"), "");

  // A newer question while one is on screen replaces the card at once.
  await push(page, [{ kind: "eye", data: {} }, idle(1773136800, 1800)]);
  assert.equal(await text(page, "ptitle"), "You were away for 30m");
  assert.equal(await text(page, "pcount"), "+1");
  assert.deepEqual(await actions(page), []);

  // The close button keeps the time as work.
  await page.click("#pclose");
  assert.deepEqual(await actions(page), [{ cmd: "popup_action", args: { kind: "idle", action: "work" } }]);
  assert.equal(await text(page, "ptitle"), "Rest your eyes");

  // Answered in the main window: the next tick without a period drops it silently.
  await push(page, [idle(1773140400, 300)]);
  assert.equal(await text(page, "ptitle"), "Rest your eyes");
  await page.click("text=Done");
  assert.equal(await text(page, "ptitle"), "You were away for 5m");
  await emit(page, "zq", { type: "tick", state: "work", idle_pending: { from: 1773140400, to: 1773140700, secs: 300 } });
  assert.equal(await text(page, "ptitle"), "You were away for 5m");
  await emit(page, "zq", { type: "tick", state: "work", idle_pending: null });
  assert.equal((await actions(page)).length, 1);
  const log = await calls(page);
  assert.equal(log[log.length - 1].win, "hide");

  // Answer buttons.
  await push(page, [idle(1773144000, 300), idle(1773147600, 300), idle(1773151200, 300), idle(1773154800, 300)]);
  await page.click("text=Remove it");
  await push(page, [idle(1773158400, 300)]);
  await page.click("text=End work");
  assert.deepEqual((await actions(page)).slice(1), [
    { cmd: "popup_action", args: { kind: "idle", action: "discard" } },
    { cmd: "popup_action", args: { kind: "idle", action: "end" } },
  ]);
  await context.close();
});

test("kinds close on their own after their time; an idle question never does", async () => {
  const cases = [["idle_dropped", 15], ["break_reminder", 60], ["eye", 25], ["distraction", 12], ["overtime", 60],
    ["goal", 40], ["pomo", 20], ["badge", 20], ["report_ready", 30], ["other", 10]];
  const { page, context } = await popup([]);
  for (const [kind, secs] of cases) {
    await push(page, [{ kind, data: { phase: "short", mins: 1, secs: 60, id: "first_hour" } }]);
    await page.clock.runFor(secs * 1000 - 500);
    assert.equal(await text(page, "ptitle") !== "", true, kind);
    const hides = (await calls(page)).filter((c) => c.win === "hide").length;
    await page.clock.runFor(600);
    assert.equal((await calls(page)).filter((c) => c.win === "hide").length, hides + 1, kind + " closes after " + secs + " s");
  }
  // A goal notice closes by itself without ending work.
  assert.deepEqual(await actions(page), []);
  await push(page, [idle(1773133200, 600)]);
  await page.clock.runFor(3600 * 1000);
  assert.equal(await text(page, "ptitle"), "You were away for 10m");
  assert.deepEqual(await actions(page), []);
  await context.close();
});

test("tones by kind, only with sound on", async () => {
  const { page, context } = await popup([{ kind: "goal", data: { mins: 60 } }, { kind: "distraction", data: { name: "x" } },
    { kind: "eye", data: {} }], { sound: true, lang: "en" });
  const freqs = () => page.evaluate(() => window.__tones.filter((o) => o.frequency).map((o) => o.frequency.value));
  assert.deepEqual(await freqs(), [660, 880, 1320]);
  const first = await page.evaluate(() => window.__tones.slice(0, 2));
  assert.equal(first[0].type, "sine");
  assert.equal(first[0].at, 0);
  assert.equal(first[0].until, 0.32);
  assert.deepEqual(first[1].gain, [["set", 0.0001, 0], ["ramp", 0.18, 0.02], ["ramp", 0.0001, 0.3]]);
  const second = await page.evaluate(() => window.__tones.filter((o) => o.frequency)[1].at);
  assert.equal(second, 0.16);
  await page.click("#pclose");
  assert.deepEqual((await freqs()).slice(3), [440, 330]);
  await page.click("#pclose");
  assert.deepEqual((await freqs()).slice(5), [880, 660]);
  await page.click("#pclose");

  // Sound switched off from the settings page: silence, the rest the same.
  await emit(page, "zq", { type: "settings", settings: { sound: false, lang: "en", theme: "dark" } });
  await push(page, [{ kind: "goal", data: { mins: 60 } }]);
  assert.equal((await freqs()).length, 7);
  assert.equal(await text(page, "ptitle"), "Daily goal reached!");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  await context.close();
});

test("Bangla texts and digits", async () => {
  const { page, context } = await popup([{ kind: "idle_dropped", data: { secs: 4500 } }], { sound: false, lang: "bn" });
  const title = await text(page, "ptitle");
  assert.notEqual(title, "Welcome back");
  assert.match(await text(page, "ptext"), /১ঘ ১৫মি/);
  await context.close();
});
