// The pop-up notice page against the page-only stub host: queue order, the idle
// rules, automatic closing under a fake clock, the tones, and what each button sends.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { open, settle, until, withStub } from "./harness.mjs";
import { recorder, windowOps } from "./recorder.mjs";

const env = withStub();
let waiting = []; // the native alert queue: popup_take empties it
let current; // the pop-up page of the running test
beforeEach(() => {
  env.stub.state.settings.sound = false;
  waiting = [];
  env.stub.state.answers = {
    popup_take: () => {
      const list = waiting;
      waiting = [];
      return { ok: list };
    },
  };
});

const takes = () => env.stub.calls.filter((c) => c.name === "popup_take").length;

async function popup(alerts, settings = {}) {
  waiting = alerts;
  Object.assign(env.stub.state.settings, settings);
  const page = await open(env.browser, env.stub.url, {
    file: "popup.html", ready: false, fakeTimers: true, viewport: { width: 380, height: 196 },
    init: { fn: recorder, arg: { audio: true } },
  });
  env.opened.push(page.context());
  await until(() => takes() === 1, "the first take");
  await until(async () => (await windowOps(page)).length > 0, "the first alert or none");
  await settle(env.stub, page);
  current = page;
  return { page, context: page.context(), errors: page.errors };
}
const text = (page, id) => page.locator("#" + id).textContent();
// Waits (a while) for an element's text to become the expected one, then checks it.
const seeText = async (page, id, want, msg) => {
  await page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, want], { timeout: 30000 }).catch(() => {});
  assert.equal(await text(page, id), want, msg);
};
const buttons = (page) => page.locator("#pbtns button").allTextContents();
// What the page sent besides its start-up and its takes, once the calls have arrived.
const actions = async (n) => {
  const sent = () => env.stub.calls.filter((c) => !["get_state", "popup_take"].includes(c.name));
  if (n !== undefined) await until(() => sent().length >= n, n + " calls");
  else await settle(env.stub, current);
  return sent().map((c) => ({ cmd: c.name, args: c.args }));
};
const calls = async (page) => (await windowOps(page)).map((w) => ({ win: w }));
// Queues alerts and wakes the page; with `shown`, waits until one is on screen.
const push = async (page, alerts, shown) => {
  const n = takes();
  const ops = (await windowOps(page)).length;
  waiting = alerts;
  env.stub.emit({}, "popup");
  await until(() => takes() > n, "a take");
  if (shown) await until(async () => (await windowOps(page)).slice(ops).includes("show"), "the window shown");
  await settle(env.stub, page);
};
const emit = async (page, name, payload) => {
  env.stub.emit(payload, name);
  await settle(env.stub, page);
};

const idle = (from, secs) => ({ kind: "idle", data: { from, to: from + secs, secs } });

test("each kind shows its emoji, title, text and buttons", async () => {
  const cases = [
    [{ kind: "idle", data: { from: 1773133200, to: 1773137100, secs: 3900 } },
      "🛋️", "You were away for 1h 05m", "15:00 – 16:05 · What should this time count as?", ["Work", "Break", "Remove it", "End work"]],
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
    [{ kind: "not_written", data: { error: "session.not_written" } }, "⚠️", "Tracking did not change",
      "The session could not be saved, so tracking did not change. Check the free disk space and try again.", ["OK"]],
    [{ kind: "not_written", data: { error: "session.not_written.busy" } }, "⚠️", "Tracking did not change",
      "Another program is using Hourloom's data, so the session could not be saved and tracking did not change. Close that program and try again.", ["OK"]],
    [{ kind: "not_written", data: { error: "session.not_written.full" } }, "⚠️", "Tracking did not change",
      "The disk is full, so the session could not be saved and tracking did not change. Free some disk space and try again.", ["OK"]],
    [{ kind: "mystery", data: {} }, "🔔", "Hourloom", "", ["OK"]],
  ];
  const { page, context, errors } = await popup(cases.map((c) => c[0]));
  for (const [alert, emoji, title, body, btns] of cases) {
    const label = alert.kind + " " + JSON.stringify(alert.data);
    await seeText(page, "pemoji", emoji, label);
    await seeText(page, "ptitle", title, label);
    await seeText(page, "ptext", body, label);
    assert.deepEqual(await buttons(page), btns, label);
    await page.click("#pclose");
  }
  assert.equal(await page.locator("img").count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

// Every text a pop-up shows, each kind and cause with its figures at their widest.
const everyText = [
  idle(1773133200, 36000 + 3540),
  { kind: "idle_dropped", data: { secs: 36000 + 3540 } },
  { kind: "break_reminder", data: { mins: 1 } },
  { kind: "break_reminder", data: { mins: 600 } },
  { kind: "eye", data: {} },
  { kind: "distraction", data: { name: "Visual Studio Code" } },
  { kind: "overtime", data: { end: "18:00" } },
  { kind: "goal", data: { mins: 720 } },
  { kind: "pomo", data: { phase: "focus" } },
  { kind: "pomo", data: { phase: "long" } },
  { kind: "pomo", data: { phase: "short" } },
  ...["first_hour", "hours_10", "hours_100", "hours_500", "goal_first", "streak_3", "streak_7", "streak_30",
    "early_bird", "night_owl", "deep_work", "pomo_10", "pomo_50", "focused_day"].map((id) => ({ kind: "badge", data: { id } })),
  ...["session.not_written", "session.not_written.busy", "session.not_written.full",
    "settings.json: No space left on device"].map((error) => ({ kind: "not_written", data: { error } })),
  { kind: "report_ready", data: { path: "/home/me/Documents/Hourloom/Monthly report 2026-03.pdf" } },
];

// Runs in the pop-up: what of the card on screen is cut off, scrolls, or lies under another part.
function clipped() {
  const found = [];
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  // Where the letters stand, not the block that holds them.
  const letters = (id) => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById(id));
    return range.getBoundingClientRect();
  };
  const card = box("card");
  const buttons = box("pbtns");
  const style = getComputedStyle(document.getElementById("card"));
  const inner = { left: card.left + parseFloat(style.paddingLeft), right: card.right - parseFloat(style.paddingRight) };
  // Edges are laid out in fractions of a pixel and may differ in the last bits.
  const slack = 0.01;
  const apart = (a, b) =>
    a.right <= b.left + slack || b.right <= a.left + slack || a.bottom <= b.top + slack || b.bottom <= a.top + slack;
  for (const which of ["#card", ".pop-head", ".pop-body", "#ptitle", "#ptext"]) {
    const el = document.querySelector(which);
    if (el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth) {
      found.push(which + " holds " + el.scrollWidth + "x" + el.scrollHeight + " in " + el.clientWidth + "x" + el.clientHeight);
    }
  }
  for (const id of ["ptitle", "ptext"]) {
    const r = letters(id);
    if (r.left < inner.left - slack || r.right > inner.right + slack) found.push(id + " leaves the card's sides");
    if (r.bottom > buttons.top + slack) found.push(id + " runs " + (r.bottom - buttons.top) + " px into the buttons");
    for (const other of ["pclose", "pcount"]) {
      const o = box(other);
      if (o.width > 0 && !apart(r, o)) found.push(id + " runs under " + other);
    }
  }
  if (buttons.bottom > card.bottom + slack) found.push("the buttons leave the card");
  return found;
}

// At the window's own size, in both languages: the title and the text show whole (no line cut
// off, nothing to scroll), inside the card, above its buttons, clear of the close button and
// of the counter (on screen while the others wait).
for (const lang of ["en", "bn"]) {
  test("every pop-up text shows whole in " + lang, async () => {
    const { page, context } = await popup(everyText, { sound: false, lang });
    for (const a of everyText) {
      const label = lang + " " + a.kind + " " + JSON.stringify(a.data);
      const shown = await text(page, "ptext");
      assert.notEqual(shown, "", label);
      assert.deepEqual(await page.evaluate(clipped), [], label + ": " + shown);
      // Clicked in the page: the pointer would wait for the card's rising to end.
      await page.evaluate(() => document.getElementById("pclose").click());
    }
    await context.close();
  });
}

// A text longer than any the program sends (an application's name is the user's) scrolls in
// the room above the buttons: its end can be reached, and nothing runs under the buttons.
test("a text longer than the room scrolls above the buttons", async () => {
  const name = "Very long application name ".repeat(20) + "END";
  const { page, context } = await popup([{ kind: "distraction", data: { name } }], { sound: false, lang: "en" });
  const room = await page.evaluate(() => {
    const body = document.querySelector(".pop-body");
    body.scrollTop = body.scrollHeight;
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("ptext"));
    const last = [...range.getClientRects()].pop();
    return {
      scrolls: body.scrollHeight > body.clientHeight,
      bodyEnd: body.getBoundingClientRect().bottom,
      lastLine: [last.top, last.bottom],
      buttons: document.getElementById("pbtns").getBoundingClientRect().top,
    };
  });
  assert.equal(room.scrolls, true);
  // Edges are laid out in fractions of a pixel and may differ in the last bits.
  const slack = 0.01;
  assert.ok(room.bodyEnd <= room.buttons + slack, JSON.stringify(room));
  assert.ok(room.lastLine[0] >= 0 && room.lastLine[1] <= room.bodyEnd + slack,
    "the last line in view: " + JSON.stringify(room));
  await context.close();
});

test("the counter counts what waits, and the window hides when all are done", async () => {
  const { page, context } = await popup([{ kind: "eye", data: {} }, { kind: "eye", data: {} }, { kind: "eye", data: {} }]);
  await seeText(page, "pcount", "+2");
  await page.click("#pbtns button");
  await seeText(page, "pcount", "+1");
  await page.click("#pbtns button");
  await seeText(page, "pcount", "");
  const before = (await calls(page)).filter((c) => c.win === "hide").length;
  await page.click("#pbtns button");
  const log = await calls(page);
  assert.equal(log.filter((c) => c.win === "hide").length, before + 1);
  assert.equal(log.filter((c) => c.win === "show").length, 3);
  // Nothing on screen: a stray close does nothing.
  await page.click("#pclose");
  assert.deepEqual(await actions(), []);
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
  assert.deepEqual(await actions(5), [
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
  await seeText(page, "pcount", "+2");
  await page.click("text=Later");
  await seeText(page, "ptitle", "Rest your eyes");
  await page.click("text=Done");
  await seeText(page, "ptitle", "You were away for 15m");
  await seeText(page, "pcount", "");

  // A newer question while one is on screen replaces the card at once.
  await push(page, [{ kind: "eye", data: {} }, idle(1773136800, 1800)]);
  await seeText(page, "ptitle", "You were away for 30m");
  await seeText(page, "pcount", "+1");
  assert.deepEqual(await actions(), []);

  // The close button keeps the time as work.
  await page.click("#pclose");
  assert.deepEqual(await actions(1), [{ cmd: "popup_action", args: { kind: "idle", action: "work" } }]);
  await seeText(page, "ptitle", "Rest your eyes");

  // Answered in the main window: the next tick without a period drops it silently.
  await push(page, [idle(1773140400, 300)]);
  await seeText(page, "ptitle", "Rest your eyes");
  await page.click("text=Done");
  await seeText(page, "ptitle", "You were away for 5m");
  await emit(page, "zq", { type: "tick", state: "work", idle_pending: { from: 1773140400, to: 1773140700, secs: 300 } });
  await seeText(page, "ptitle", "You were away for 5m");
  await emit(page, "zq", { type: "tick", state: "work", idle_pending: null });
  assert.equal((await actions()).length, 1);
  const log = await calls(page);
  assert.equal(log[log.length - 1].win, "hide");

  // Answer buttons.
  await push(page, [idle(1773144000, 300), idle(1773147600, 300), idle(1773151200, 300), idle(1773154800, 300)]);
  await page.click("text=Remove it");
  await push(page, [idle(1773158400, 300)]);
  await page.click("text=End work");
  assert.deepEqual((await actions(3)).slice(1), [
    { cmd: "popup_action", args: { kind: "idle", action: "discard" } },
    { cmd: "popup_action", args: { kind: "idle", action: "end" } },
  ]);
  await context.close();
});

test("kinds close on their own after their time; an idle question never does", async () => {
  const cases = [["idle_dropped", 15], ["break_reminder", 60], ["eye", 25], ["distraction", 12], ["overtime", 60],
    ["goal", 40], ["pomo", 20], ["badge", 20], ["report_ready", 30], ["not_written", 60], ["other", 10]];
  const { page, context } = await popup([]);
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60000); // only runFor moves the page's time from here
  for (const [kind, secs] of cases) {
    await push(page, [{ kind, data: { phase: "short", mins: 1, secs: 60, id: "first_hour" } }], true);
    await page.clock.runFor(secs * 1000 - 500);
    assert.equal(await text(page, "ptitle") !== "", true, kind);
    const hides = (await calls(page)).filter((c) => c.win === "hide").length;
    await page.clock.runFor(600);
    assert.equal((await calls(page)).filter((c) => c.win === "hide").length, hides + 1, kind + " closes after " + secs + " s");
  }
  // A goal notice closes by itself without ending work.
  assert.deepEqual(await actions(), []);
  await push(page, [idle(1773133200, 600)]);
  await page.clock.runFor(3600 * 1000);
  await seeText(page, "ptitle", "You were away for 10m");
  assert.deepEqual(await actions(), []);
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
  await seeText(page, "ptitle", "Daily goal reached!");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  await context.close();
});

// Each cause of a session not written in Bangla: the lock is no full disk.
test("a session not written says why in Bangla", async () => {
  const cases = [
    ["session.not_written.busy", "অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা ব্যবহার করছে, তাই সেশনটি সংরক্ষণ করা যায়নি এবং ট্র্যাকিং বদলায়নি। সেই প্রোগ্রামটি বন্ধ করে আবার চেষ্টা করুন।"],
    ["session.not_written.full", "ডিস্ক ভরে গেছে, তাই সেশনটি সংরক্ষণ করা যায়নি এবং ট্র্যাকিং বদলায়নি। ডিস্কে কিছু জায়গা খালি করে আবার চেষ্টা করুন।"],
  ];
  const { page, context } = await popup(cases.map(([error]) => ({ kind: "not_written", data: { error } })),
    { sound: false, lang: "bn" });
  for (const [error, body] of cases) {
    await seeText(page, "ptitle", "ট্র্যাকিং বদলায়নি", error);
    await seeText(page, "ptext", body, error);
    await page.click("#pclose");
  }
  await context.close();
});

test("Bangla texts and digits", async () => {
  const { page, context } = await popup([{ kind: "idle_dropped", data: { secs: 4500 } }], { sound: false, lang: "bn" });
  const title = await text(page, "ptitle");
  assert.notEqual(title, "Welcome back");
  assert.match(await text(page, "ptext"), /১ঘ ১৫মি/);
  await context.close();
});
