// The focus, apps and history pages of the main window against the page-only stub
// host: the exact arguments they send and what they draw from given answers,
// including the cases the real program cannot be brought into on demand (failing
// saves, archived projects, a clock change at midnight).
import { test } from "node:test";
import assert from "node:assert/strict";
import { keepToasts, open as openHost, settle, until, withStub } from "./harness.mjs";
import { defaultSettings, idleSnapshot } from "./stub-host.mjs";

const env = withStub();

// 2026-03-31 10:00 local time in Europe/Berlin.
const NOW = new Date("2026-03-31T08:00:00Z").getTime();
const TZ = "Europe/Berlin";
const at = (iso) => Math.floor(new Date(iso).getTime() / 1000);

// Opens the main window on a page with the given snapshot members, settings and answers
// ({__by: key, map} answers by one argument's value); `failing` commands answer an error.
async function open(page, arg = {}) {
  env.stub.state.settings = { ...defaultSettings(), daily_goal_min: 0, ...arg.settings };
  env.stub.state.snapshot = idleSnapshot({ goal_min: 0, ...arg.snap });
  env.stub.state.start_page = page;
  env.stub.state.answers = {};
  for (const [k, v] of Object.entries(arg.answers || {})) {
    env.stub.state.answers[k] = v && v.__by ? (a) => ({ ok: v.map[String(a[v.__by])] ?? null }) : { ok: v };
  }
  for (const k of arg.failing || []) env.stub.state.answers[k] = { err: arg.failingText || "disk I/O error" };
  const p = await openHost(env.browser, env.stub.url, { clock: NOW, tz: TZ, init: { fn: keepToasts } });
  env.opened.push(p.context());
  await p.waitForFunction((id) => document.querySelector("#p-" + id + ".on"), page);
  await settle(env.stub, p);
  return { page: p, context: p.context(), errors: p.errors };
}
// The arguments of every call of cmd so far, once there are at least `count` of them.
const sent = async (page, cmd, count = 1) => {
  const args = () => env.stub.calls.filter((c) => c.name === cmd).map((c) => c.args);
  await until(() => args().length >= count, `${count} calls of ${cmd}`);
  await settle(env.stub, page);
  return args();
};
const emit = async (page, name, payload) => {
  env.stub.emit(payload, name);
  await settle(env.stub, page);
};
const txt = (page, sel) => page.locator(sel).first().textContent();
const toasts = async (page, n = 1) => {
  await page.waitForFunction((k) => window.__toasts.length >= k, n);
  return page.evaluate(() => window.__toasts);
};
const clearToasts = (page) => page.evaluate(() => { window.__toasts = []; });

test("focus: clock, ring, label, round line and buttons follow the pomodoro", async () => {
  const { page, context, errors } = await open("focus", { answers: { goals: { streak: 0, best: 0, pomos: 0, badges: [] } } });
  assert.equal(await txt(page, "#pomoClock"), "25:00");
  assert.equal(await txt(page, "#pomoPhase"), "Ready");
  assert.equal(await page.locator("#pomoArc").evaluate((e) => e.style.strokeDashoffset), "0");
  assert.deepEqual(await page.locator("#pomoBtns button").allTextContents(), ["Start focus"]);

  const p = (phase, round, o = {}) => ({ type: "tick", state: "work", goal_min: 0, pomo: { phase, left: 60, paused: false, round, rounds: 4, ...o } });
  const rounds = [
    [p("focus", 0), "Focus", "Round 1 of 4"],
    [p("short", 1), "Short break", "Round 1 of 4"],
    [p("focus", 3), "Focus", "Round 4 of 4"],
    [p("long", 4), "Long break", "Round 4 of 4"],
    [p("focus", 4), "Focus", "Round 1 of 4"],
    [p("short", 1, { rounds: 0 }), "Short break", "Round 1 of 0"],
    [p("focus", 2, { paused: true, left: 754 }), "Paused", "Round 3 of 4"],
  ];
  for (const [snap, label, line] of rounds) {
    await emit(page, "zq", snap);
    // Each step changes the label or the round line: wait until the page has drawn this one.
    await until(async () => (await txt(page, "#pomoPhase")) === label && (await txt(page, "#pomoRound")) === line,
      "the pomodoro drawn").catch(() => {});
    assert.equal(await txt(page, "#pomoPhase"), label, JSON.stringify(snap.pomo));
    assert.equal(await txt(page, "#pomoRound"), line, JSON.stringify(snap.pomo));
  }
  assert.equal(await txt(page, "#pomoClock"), "12:34");
  assert.deepEqual(await page.locator("#pomoBtns button").allTextContents(), ["Continue", "Skip", "Stop"]);
  await emit(page, "zq", p("short", 1, { left: 150 }));
  assert.deepEqual(await page.locator("#pomoBtns button").allTextContents(), ["Pause", "Skip", "Stop"]);
  // Half of a five-minute break left: half the ring, amber.
  const arc = await page.locator("#pomoArc").evaluate((e) => [e.style.strokeDashoffset, e.style.stroke]);
  assert.equal(Number(arc[0]).toFixed(1), "339.3");
  assert.match(arc[1], /245, 158, 11|f59e0b/);
  assert.deepEqual(errors, []);
  await context.close();
});

test("focus: goal card, streak, badges and a failing focus switch", async () => {
  const badges = ["first_hour", "hours_10", "hours_100", "hours_500", "goal_first", "streak_3", "streak_7", "streak_30",
    "early_bird", "night_owl", "deep_work", "pomo_10", "pomo_50", "focused_day"]
    .map((id, i) => ({ id, earned: i === 0 ? at("2026-03-02T09:00:00Z") : null }));
  const { page, context } = await open("focus", {
    snap: { goal_min: 120, today_work: 5400 },
    answers: { goals: { streak: 2, best: 9, pomos: 17, badges: [...badges, { id: "mystery", earned: null }] } },
    failing: ["focus_mode"],
  });
  assert.equal(await txt(page, "#goalBig"), "75%");
  assert.equal(await txt(page, "#goalLine"), "1h 30m of 2h 00m today");
  assert.equal(await txt(page, "#streakBig"), "🔥 2");
  assert.equal(await txt(page, "#streakBest"), "Best: 9 days");
  assert.equal(await txt(page, "#pomosBig"), "17");
  const tiles = page.locator("#badgeGrid .badge");
  assert.equal(await tiles.count(), 15);
  assert.equal(await page.locator("#badgeGrid .badge.earned").count(), 1);
  assert.equal(await tiles.nth(0).getAttribute("title"), "02/03/2026");
  assert.equal(await tiles.nth(13).textContent(), "💎Focused day80%+ activity on a 2-hour day");
  assert.equal(await tiles.nth(14).textContent(), "🏅mystery");

  await page.click(".pomo-focus .switch span");
  assert.deepEqual(await toasts(page), ["disk I/O error"]);
  assert.equal(await page.locator("#focusSw").isChecked(), false);
  assert.deepEqual(await sent(page, "focus_mode"), [{ on: true }]);

  await emit(page, "zq", { type: "tick", state: "idle", goal_min: 0, today_work: 99 });
  assert.equal(await txt(page, "#goalBig"), "—");
  assert.equal(await txt(page, "#goalLine"), "Set a daily goal in Settings.");
  await context.close();
});

test("focus: Pomodoros done follows a focus block that ends while the page is open", async () => {
  let pomos = 3;
  const { page, context, errors } = await open("focus", { answers: { goals: { streak: 0, best: 0, pomos: 0, badges: [] } } });
  env.stub.state.answers.goals = () => ({ ok: { streak: 0, best: 0, pomos, badges: [] } });
  await emit(page, "zq", { type: "tick", state: "work", goal_min: 0, pomo: { phase: "focus", left: 60, paused: false, round: 0, rounds: 4 } });
  assert.equal(await txt(page, "#pomosBig"), "0");
  const goalsAsked = env.stub.calls.filter((c) => c.name === "goals").length;

  // A break's end (the next phase is focus) changes no count: nothing is asked.
  await emit(page, "zq", { type: "alert", alert: { kind: "pomo", data: { phase: "focus" } } });
  assert.equal(env.stub.calls.filter((c) => c.name === "goals").length, goalsAsked);
  // The block ends: the pop-up's alert reaches the main window too, and the figure is read again.
  pomos = 4;
  await emit(page, "zq", { type: "alert", alert: { kind: "pomo", data: { phase: "short" } } });
  await page.waitForFunction(() => document.querySelector("#pomosBig").textContent === "4");
  assert.deepEqual(errors, []);
  await context.close();
});

test("apps: ranges, shares, empty lists and the category cycle", async () => {
  const usage = {
    apps: [{ name: "Code", exe: "code.exe", secs: 3000, category: "productive" },
      { name: "Odd", exe: "odd.exe", secs: 1000, category: "weird" }],
    sites: [{ name: "youtube.com", app: "Firefox", secs: 1000, category: "distracting" }],
    categories: { productive: 3000, neutral: 0, distracting: 1000 },
  };
  const { page, context } = await open("apps", { answers: { apps: usage } });
  assert.deepEqual(await page.locator("#appCats .note").allTextContents(), ["75%", "0%", "25%"]);
  assert.deepEqual(await page.locator("#appCats .value").allTextContents(), ["50m", "0s", "16m"]);
  await page.click("#siteList .tag");
  await page.click("#appList .use-row >> nth=0 >> .tag");
  await page.click("#appList .use-row >> nth=1 >> .tag");
  assert.deepEqual(await sent(page, "rule_set", 3), [
    { name: "youtube.com", category: "productive" },
    { name: "code.exe", category: "neutral" },
    { name: "odd.exe", category: "productive" },
  ]);
  await page.click("text=30 days");
  await page.click("text=7 days");
  const ranges = (await sent(page, "apps")).map((a) => a.from + ".." + a.to);
  assert.equal(ranges[0], "2026-03-31..2026-03-31");
  assert.ok(ranges.includes("2026-03-02..2026-03-31"));
  assert.equal(ranges[ranges.length - 1], "2026-03-25..2026-03-31");
  await context.close();

  const empty = await open("apps", { failing: ["apps"] });
  assert.deepEqual(await empty.page.locator("#appCats .value").allTextContents(), ["0s", "0s", "0s"]);
  assert.deepEqual(await empty.page.locator("#appCats .note").allTextContents(), ["0%", "0%", "0%"]);
  assert.equal(await empty.page.locator("#appList").textContent(), "Nothing tracked yet.");
  assert.deepEqual(await toasts(empty.page), ["disk I/O error"]);
  await empty.context.close();
});

const ROWS = [
  { id: 9, kind: "work", start: at("2026-03-31T07:30:00Z"), end: null, secs: 1800, note: "", manual: 0,
    project_id: 1, task_id: null, project: "Acme", color: "#10b981", task: null },
  { id: 8, kind: "work", start: at("2026-03-30T15:00:17Z"), end: at("2026-03-30T16:10:43Z"), secs: 4226, note: "<b>x</b>",
    manual: 0, project_id: 7, task_id: 70, project: "Old client", color: "red;background:url(x)", task: "Audit" },
  { id: 7, kind: "break", start: at("2026-03-30T12:00:00Z"), end: at("2026-03-30T12:30:00Z"), secs: 1800, note: "", manual: 1,
    project_id: null, task_id: null, project: null, color: null, task: null },
];
const historyAnswers = {
  sessions: ROWS,
  projects: [{ id: 1, name: "Acme", archived: 0 }],
  tasks: { __by: "projectId", map: { 7: [{ id: 70, name: "Audit", done: 1 }], 1: [{ id: 11, name: "Design", done: 0 }] } },
  session_save: 1,
};

test("projects: rates show as the documents print them, money is the host's figure, a rate nothing can bill is marked", async () => {
  // Rows as the host answers them: its money by the documents' rule, and whether the rate can be billed.
  const row = (id, name, rate, total, earned, billable = true) =>
    ({ id, name, client: "", color: "#4f46e5", rate, total, today: 0, archived: 0, earned, billable });
  const projects = [
    row(1, "Half", 0.285, 72000, 5.7), // the rate 0.29 (not the binary 0.28)
    row(2, "Cent", 1.005, 3600, 1.01),
    row(3, "Rupiah", 1500000, 4140, 1725000),
    row(4, "Beyond", 1e12, 3600, null, false), // stored by another program: no bill at it
    row(5, "Text", "abc", 3600, null, false),
    row(6, "Infinite", null, 3600, null, false),
    row(7, "Unused", 1e12, null, 0, false),
    row(8, "Host", 1, 3600, 12.34), // the page shows the host's figure, it does not work one out
  ];
  const shown = (page, id) => page.locator(`.pj-row[data-id="${id}"]`).evaluate((r) =>
    [r.querySelector(".pj-who .muted").textContent, r.querySelector(".pj-sums .muted").textContent,
      r.querySelector(".pj-unbillable")?.title ?? null]);
  for (const lang of ["en", "bn"]) {
    const { page, errors } = await open("projects", { settings: { lang }, answers: { projects, tasks: [] } });
    await page.locator('.pj-row[data-id="8"]').waitFor();
    if (lang === "en") {
      const why = "Reports and invoices refuse this project's time until its hourly rate is set again.";
      assert.deepEqual(await shown(page, 1), ["No client · $0.29/h", "$5.70", null]);
      assert.deepEqual(await shown(page, 2), ["No client · $1.01/h", "$1.01", null]);
      assert.deepEqual(await shown(page, 3), ["No client · $1500000.00/h", "$1725000.00", null]);
      for (const id of [4, 5, 6]) assert.deepEqual(await shown(page, id), ["No client", "—", why], String(id));
      assert.deepEqual(await shown(page, 7), ["No client", "$0.00", why]);
      assert.equal(await page.locator('.pj-row[data-id="4"] .pj-unbillable').textContent(), "Rate can't be billed");
      assert.deepEqual(await shown(page, 8), ["No client · $1.00/h", "$12.34", null]);
    } else {
      const why = await page.locator('.pj-row[data-id="4"] .pj-unbillable').getAttribute("title");
      assert.equal(await page.locator('.pj-row[data-id="4"] .pj-unbillable').textContent(), "রেট দিয়ে হিসাব করা যায় না");
      assert.match(why, /^ঘণ্টাপ্রতি রেট আবার না দেওয়া পর্যন্ত/);
    }
    // The mark is drawn in the warning colour, its sign a shape in that colour.
    const mark = page.locator('.pj-row[data-id="4"] .pj-unbillable');
    const [colour, want, fill] = await mark.evaluate((m) => [getComputedStyle(m).color,
      getComputedStyle(m).getPropertyValue("--bad-text").trim(), getComputedStyle(m.querySelector("svg")).fill]);
    assert.equal(fill, colour);
    assert.ok(await page.evaluate(([c, w]) => { const e = document.createElement("i"); e.style.color = w; document.body.append(e);
      const same = getComputedStyle(e).color === c; e.remove(); return same; }, [colour, want]));
    assert.deepEqual(errors, []);
  }
});

// A refusal that names a project shows its name, in either language; a key with no such words
// shows as it came.
test("errors: a refusal names the project whose rate cannot be billed", async () => {
  for (const [lang, text] of [
    ["en", "The hourly rate of the project “Wild <b>” can't be billed. Set the rate again on the Projects page."],
    ["bn", "“Wild <b>” প্রজেক্টের ঘণ্টাপ্রতি রেট দিয়ে হিসাব করা যাচ্ছে না। প্রজেক্ট পাতায় রেটটি আবার দিন।"],
  ]) {
    const { page, errors } = await open("reports", { settings: { lang } });
    await page.evaluate(() => {
      err(new Error("rate.unbillable\nWild <b>"));
      err("no.such.key\nx $& y");
    });
    assert.deepEqual(await toasts(page, 2), [text, "no.such.key\nx $& y"]);
    assert.deepEqual(errors, []);
  }
});

test("history: cards, rows, running session and outside text", async () => {
  const { page, context } = await open("history", { answers: historyAnswers });
  assert.deepEqual(await sent(page, "sessions"), [{ from: "2026-03-25", to: "2026-03-31" }]);
  assert.deepEqual(await page.locator("#p-history .stat .value").allTextContents(), ["1h 40m", "30m", "3", "1"]);
  const rows = page.locator("#hTable tbody tr");
  assert.deepEqual(await rows.nth(0).locator("td").allTextContents(),
    ["Tue 31 Mar", "Work", "09:30 – now", "30m", "Acme", "add a note", ""]);
  assert.deepEqual(await rows.nth(1).locator("td").allTextContents(),
    ["Mon 30 Mar", "Work", "17:00 – 18:10", "1h 10m", "Old client · Audit", "<b>x</b>", ""]);
  assert.equal(await rows.nth(2).locator("td").nth(0).textContent(), "");
  // The hand-added mark is a drawn shape with its name, not a character of some symbol font.
  assert.equal(await rows.nth(2).locator("td").nth(1).textContent(), "Break");
  assert.equal(await rows.nth(2).locator("td").nth(1).getByRole("img", { name: "Added by hand" }).locator("svg").count(), 1);
  assert.equal(await rows.nth(1).locator(".hand-mark").count(), 0);
  assert.equal(await rows.nth(0).locator(".row-acts button").count(), 0);
  assert.equal(await rows.nth(1).locator(".row-acts button").count(), 2);
  assert.equal(await page.locator("#hTable .swatch").nth(1).evaluate((e) => e.style.background), "");
  // A date range turned around is asked for as it stands.
  await page.fill("#hTo", "2026-03-20");
  assert.deepEqual((await sent(page, "sessions", 2)).pop(), { from: "2026-03-25", to: "2026-03-20" });
  await context.close();
});

test("history: an edit of the project alone keeps times, archived project and task", async () => {
  const { page, context } = await open("history", { answers: historyAnswers });
  await page.click("#hTable tbody tr >> nth=1 >> .row-acts button >> nth=0");
  await page.waitForSelector('[data-f="task"] option[value="70"]', { state: "attached" });
  assert.equal(await page.locator('[data-f="project"]').inputValue(), "7");
  assert.equal(await page.locator('[data-f="project"] option:checked').textContent(), "Old client");
  assert.equal(await page.locator('[data-f="task"]').inputValue(), "70");
  assert.equal(await page.locator('[data-f="start"]').inputValue(), "17:00");
  await page.click('[data-a="save"]');
  assert.deepEqual((await sent(page, "session_save")).pop(), { s: {
    id: 8, kind: "work", start: ROWS[1].start, end: ROWS[1].end, project_id: 7, task_id: 70, note: "<b>x</b>" } });

  await page.click("#hTable tbody tr >> nth=1 >> .row-acts button >> nth=0");
  await page.waitForSelector('[data-f="task"] option[value="70"]', { state: "attached" });
  await page.selectOption('[data-f="project"]', "1");
  await page.waitForSelector('[data-f="task"] option[value="11"]', { state: "attached" });
  await page.click('[data-a="save"]');
  assert.deepEqual((await sent(page, "session_save", 2)).pop(), { s: {
    id: 8, kind: "work", start: ROWS[1].start, end: ROWS[1].end, project_id: 1, task_id: null, note: "<b>x</b>" } });
  assert.deepEqual([...new Set(await toasts(page))], ["Saved."]);
  await context.close();
});

test("history: new and changed times, midnight, errors keep the dialog", async () => {
  const { page, context } = await open("history", { answers: historyAnswers });
  await page.click("#hAdd");
  await page.waitForSelector('[data-f="project"] option[value="1"]', { state: "attached" });
  assert.equal(await page.locator('[data-f="date"]').inputValue(), "2026-03-31");
  assert.equal(await page.locator('[data-f="start"]').inputValue(), "09:00");
  assert.equal(await page.locator('[data-f="end"]').inputValue(), "10:00");
  await page.fill('[data-f="date"]', "2026-03-29");
  await page.fill('[data-f="start"]', "23:00");
  await page.fill('[data-f="end"]', "01:00");
  await page.selectOption('[data-f="kind"]', "break");
  await page.fill('[data-f="note"]', "forgot");
  await page.click('[data-a="save"]');
  // 29 March is the day clocks go forward in Berlin: 23:00 CEST to 01:00 CEST is two hours.
  assert.deepEqual((await sent(page, "session_save")).pop(), { s: {
    kind: "break", start: at("2026-03-29T21:00:00Z"), end: at("2026-03-29T23:00:00Z"), project_id: null, task_id: null, note: "forgot" } });

  // Same start and end: a whole day. A change of the minutes of an edited row sends the new times.
  await page.click("#hTable tbody tr >> nth=2 >> .row-acts button >> nth=0");
  await page.waitForSelector('[data-f="project"] option', { state: "attached" });
  await page.fill('[data-f="end"]', "14:00");
  await page.click('[data-a="save"]');
  assert.deepEqual((await sent(page, "session_save", 2)).pop().s,
    { id: 7, kind: "break", start: at("2026-03-30T12:00:00Z"), end: at("2026-03-31T12:00:00Z"), project_id: null, task_id: null, note: "" });
  await context.close();

  const bad = await open("history", { answers: historyAnswers, failing: ["session_save"], failingText: "session.future" });
  await bad.page.click("#hAdd");
  await bad.page.waitForSelector('[data-f="project"] option', { state: "attached" });
  await bad.page.click('[data-a="save"]');
  assert.deepEqual(await toasts(bad.page), ["The time can't be in the future."]);
  assert.equal(await bad.page.locator(".dialog").count(), 1);
  // A note that fails to save says so and keeps its dialog.
  await bad.page.click(".dialog [data-close]");
  await bad.page.click("#hTable tbody tr >> nth=0 >> .note-cell button");
  await bad.page.fill(".dialog textarea", "new note");
  await clearToasts(bad.page);
  await bad.page.click('.dialog [data-a="save"]');
  assert.deepEqual(await toasts(bad.page), ["The time can't be in the future."]);
  assert.deepEqual((await sent(bad.page, "session_save")).pop(), { s: { id: 9, note: "new note" } });
  assert.equal(await bad.page.locator(".dialog textarea").count(), 1);
  await bad.context.close();
});
