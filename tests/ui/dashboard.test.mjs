// The dashboard's drawing and controls, from snapshots the test controls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dhaka, open, settle, tick as send, until, withStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";

const env = withStub();
const text = (page, sel) => page.locator(sel).textContent();
const callsOf = (name) => env.stub.calls.filter((c) => c.name === name).map((c) => c.args);
const tick = (page, snap) => send(env, page, snap);

test("goal ring, clock and cards follow the snapshot", async () => {
  const page = await open(env.browser, env.stub.url);
  await tick(page, idleSnapshot({ goal_min: 0 }));
  assert.equal(await page.evaluate(() => document.getElementById("dRing").style.strokeDashoffset), "704");
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("dRing")).visibility), "hidden");
  assert.equal(await text(page, "#dUnder"), "Today 0s");
  assert.equal(await text(page, "#dGoal"), "No daily goal");
  assert.equal(await text(page, "#dAct"), "—");
  assert.equal(await text(page, "#dActNow"), "Keyboard & mouse activity");
  assert.equal(await text(page, "#dEarned"), "Work share, breaks and activity");

  await tick(page, idleSnapshot({ state: "work", session_secs: 3725, goal_min: 120, today_work: 3 * 3600, today_break: 600,
    today_breaks: 1, activity: 55, activity_now: 80, score: 91, earned: 15 }));
  assert.equal(await page.evaluate(() => document.getElementById("dRing").style.strokeDashoffset), "0");
  assert.equal(await text(page, "#dUnder"), "100% of today's goal");
  assert.equal(await page.evaluate(() => document.getElementById("dGoalBar").style.width), "100%");
  assert.equal(await text(page, "#dGoal"), "Goal 2h 00m");
  assert.equal(await text(page, "#dClock"), "01:02:05");
  assert.equal(await text(page, "#dChip"), "Working");
  assert.equal(await page.locator("#dChip").getAttribute("class"), "chip work");
  assert.deepEqual([await text(page, "#dWork"), await text(page, "#dBreak"), await text(page, "#dBreaks")], ["3h 00m", "10m", "1 break"]);
  assert.deepEqual([await text(page, "#dAct"), await text(page, "#dActNow")], ["55%", "Last 10 min: 80%"]);
  assert.deepEqual([await text(page, "#dScore"), await text(page, "#dEarned")], ["91", "Earned $15.00"]);
  // Today's time at a rate that cannot be billed: the money has no figure, and says so.
  await tick(page, idleSnapshot({ state: "work", today_work: 3 * 3600, earned: null }));
  assert.equal(await text(page, "#dEarned"), "Earned —");

  await tick(page, idleSnapshot({ state: "work", goal_min: 360, today_work: 5400 }));
  assert.equal(await text(page, "#dUnder"), "25% of today's goal");
  // Whole pixels: the ring's end moves (and its transition runs) only when it moves a pixel.
  assert.equal(await page.evaluate(() => document.getElementById("dRing").style.strokeDashoffset), "528");
  await page.context().close();
});

test("decoration stands still while the window is covered or unfocused; ticks held back are drawn when uncovered", async () => {
  const page = await open(env.browser, env.stub.url);
  await tick(page, idleSnapshot({ state: "work", session_secs: 60 }));
  const playState = () => page.evaluate(() => getComputedStyle(document.querySelector(".bg .b1")).animationPlayState);
  const rootClass = () => page.evaluate(() => document.documentElement.className);
  assert.equal(await playState(), "running");

  env.stub.emit({ covered: true }, "window");
  await until(async () => (await rootClass()).includes("covered"), "covered mark");
  assert.equal(await playState(), "paused");
  env.stub.emit(idleSnapshot({ state: "work", session_secs: 61 }));
  env.stub.emit(idleSnapshot({ state: "work", session_secs: 62 }));
  await settle(env.stub, page);
  assert.equal(await text(page, "#dClock"), "00:01:00", "nothing is drawn while covered");

  env.stub.emit({ covered: false }, "window");
  await until(async () => (await text(page, "#dClock")) === "00:01:02", "the last tick drawn once uncovered");
  assert.equal(await playState(), "running");
  assert.ok(!(await rootClass()).includes("covered"));

  // The main window's page also stands still while its window does not have the focus.
  await page.evaluate(() => { Document.prototype.hasFocus = () => false; window.dispatchEvent(new Event("blur")); });
  assert.equal(await playState(), "paused");
  await page.evaluate(() => { Document.prototype.hasFocus = () => true; window.dispatchEvent(new Event("focus")); });
  assert.equal(await playState(), "running");
  await page.context().close();
});

test("the greeting uses the hour and the first word of the name", async () => {
  const cases = [["04:30", "Working late"], ["05:00", "Good morning"], ["12:00", "Good afternoon"], ["17:00", "Good evening"]];
  env.stub.state.settings.your_name = "  Ada   Lovelace ";
  for (const [hhmm, want] of cases) {
    const page = await open(env.browser, env.stub.url, { clock: new Date(`2024-03-05T${hhmm}:00+06:00`) });
    assert.equal(await text(page, "#dGreet"), `${want}, Ada`);
    assert.equal(await text(page, "#dGreet2"), "Press Start when you begin working.");
    await page.context().close();
  }
});

test("action buttons by state call their commands; a pomodoro forces a rebuild", async () => {
  const page = await open(env.browser, env.stub.url);
  const buttons = () => page.evaluate(() => [...document.querySelectorAll("#dActions button")].map((b) => `${b.className}:${b.textContent}:${b.dataset.cmd}`));
  assert.deepEqual(await buttons(), ["btn lg primary:Start work:start_work"]);
  env.stub.state.answers.start_work = { ok: idleSnapshot({ state: "work", session_secs: 1 }) };
  await page.click("#dActions button");
  await page.waitForFunction(() => S.snap.state === "work");
  assert.deepEqual(callsOf("start_work"), [{}]);
  assert.deepEqual(await buttons(), ["btn lg amber:Take a break:take_break", "btn lg danger:End work:end_work"]);
  assert.equal(await text(page, "#dGreet2"), "Tracking your work — keep going!");
  await page.evaluate(() => { document.querySelector("#dActions button").dataset.mark = "old"; });
  await tick(page, idleSnapshot({ state: "work", session_secs: 2 }));
  assert.equal(await page.locator("#dActions button >> nth=0").getAttribute("data-mark"), "old", "same state: kept");
  await tick(page, idleSnapshot({ state: "work", session_secs: 3, pomo: { phase: "focus", left: 1500, paused: false, round: 1, rounds: 4 } }));
  assert.equal(await page.locator("#dActions button >> nth=0").getAttribute("data-mark"), null, "pomodoro started: rebuilt");
  assert.deepEqual(await buttons(), ["btn lg amber:Take a break:take_break", "btn lg danger:End work:end_work"]);
  await tick(page, idleSnapshot({ state: "break", session_secs: 4 }));
  assert.deepEqual(await buttons(), ["btn lg go:Resume work:resume_work", "btn lg danger:End work:end_work"]);
  assert.equal(await text(page, "#dChip"), "On a break");
  // A session row that cannot be written: the state stays, and the toast says why.
  env.stub.state.answers.resume_work = { err: "session.not_written" };
  await page.click("#dActions [data-cmd=resume_work]");
  await until(() => callsOf("resume_work").length === 1, "resume_work");
  await page.locator("#toasts .toast").filter({ hasText: "The session could not be saved" }).first().waitFor();
  assert.equal(await text(page, "#dChip"), "On a break");
  await page.context().close();
});

test("the app in front is shown as text, never as HTML", async () => {
  const page = await open(env.browser, env.stub.url);
  assert.equal(await text(page, "#dApp"), "The app you are using will show here while you work.");
  const evil = `<img src=x onerror="window.__pwned=1">`;
  await tick(page, idleSnapshot({ state: "work", app_now: { app: evil, site: "", title: evil + " title", category: "distracting" } }));
  assert.equal(await text(page, "#dApp .aname"), evil);
  assert.equal(await page.locator("#dApp .aname").getAttribute("title"), evil + " title");
  assert.equal(await text(page, "#dApp .atitle"), evil + " title");
  assert.equal(await page.locator("#dApp .tag").getAttribute("class"), "tag distracting");
  await tick(page, idleSnapshot({ state: "work", app_now: { app: "Firefox", site: "docs.example", title: "Docs", category: "productive" } }));
  assert.deepEqual([await text(page, "#dApp .aname"), await text(page, "#dApp .atitle"), await text(page, "#dApp .tag")], ["docs.example", "Docs", "productive"]);
  await tick(page, idleSnapshot({ state: "work", app_now: { app: "Code", site: "", title: "Code", category: "bogus" } }));
  assert.equal(await page.locator("#dApp .atitle").count(), 0, "a title equal to the app name is not repeated");
  assert.equal(await page.locator("#dApp .tag").getAttribute("class"), "tag neutral");
  await tick(page, idleSnapshot({ state: "work", session_secs: 9, app_now: null }));
  assert.equal(await text(page, "#dApp .aname"), "Code", "no sample: the box keeps its content");
  env.stub.emit({ type: "settings", settings: { ...env.stub.state.settings, app_tracking: false } });
  await tick(page, idleSnapshot({ state: "work", session_secs: 10 }));
  assert.equal(await text(page, "#dApp"), "App tracking is off (Settings).");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("project and task selectors: integers out, the snapshot's choice in", async () => {
  const evil = `<img src=x onerror="window.__pwned=1">`;
  env.stub.state.answers.projects = { ok: [
    { id: 2, name: "Alpha", client: "Acme", archived: 0 },
    { id: 3, name: evil, client: "", archived: 0 },
    { id: 4, name: "Old", client: "", archived: 1 },
  ] };
  env.stub.state.answers.tasks = { ok: [{ id: 8, name: "Newest", done: 0 }, { id: 7, name: "Write", done: 0 }, { id: 6, name: "Finished", done: 1 }] };
  env.stub.state.snapshot = idleSnapshot({ project_id: 2, task_id: 7 });
  const page = await open(env.browser, env.stub.url);
  await page.waitForFunction(() => document.getElementById("dTask").dataset.loaded);
  const options = (sel) => page.evaluate((s) => [...document.querySelectorAll(s + " option")].map((o) => [o.value, o.textContent]), sel);
  assert.deepEqual(await options("#dProject"), [["", "No project"], ["2", "Alpha · Acme"], ["3", evil]]);
  assert.deepEqual(await options("#dTask"), [["", "No task"], ["8", "Newest"], ["7", "Write"]]);
  assert.equal(await page.inputValue("#dProject"), "2");
  assert.equal(await page.inputValue("#dTask"), "7");
  assert.deepEqual(callsOf("projects"), [{ all: false }]);
  assert.deepEqual(callsOf("tasks"), [{ projectId: 2 }]);

  env.stub.state.answers.set_project = { ok: idleSnapshot({ project_id: 3, task_id: null }) };
  await page.selectOption("#dProject", "3");
  await page.waitForFunction(() => S.snap.project_id === 3);
  assert.deepEqual(callsOf("set_project"), [{ projectId: 3, taskId: null }]);
  await until(() => callsOf("tasks").length === 2, "the tasks of the new project");
  assert.deepEqual(callsOf("tasks").at(-1), { projectId: 3 });
  env.stub.state.answers.set_project = { ok: idleSnapshot({ project_id: 3, task_id: 8 }) };
  await page.selectOption("#dTask", "8");
  await page.waitForFunction(() => S.snap.task_id === 8);
  assert.deepEqual(callsOf("set_project").at(-1), { projectId: 3, taskId: 8 });

  // Changes made elsewhere (tray, shortcut, mini window) show up, "no project" included.
  await tick(page, idleSnapshot({ project_id: 2, task_id: null }));
  await page.waitForFunction(() => document.getElementById("dProject").value === "2");
  await until(() => callsOf("tasks").at(-1).projectId === 2, "tasks reloaded for the new project");
  await page.waitForFunction(() => document.querySelector("#dTask option[value='7']"));
  assert.equal(await page.inputValue("#dTask"), "");
  await tick(page, idleSnapshot({ project_id: null, task_id: null }));
  assert.equal(await page.inputValue("#dProject"), "");
  assert.equal(await page.locator("#dTask").isHidden(), true);
  await tick(page, idleSnapshot({ project_id: 4, task_id: null }));
  assert.equal(await page.evaluate(() => document.getElementById("dProject").selectedIndex), -1, "archived: no selection");

  env.stub.state.answers.set_project = { ok: idleSnapshot({ project_id: null, task_id: null }) };
  await page.selectOption("#dProject", "");
  await page.waitForFunction(() => S.snap.project_id === null);
  assert.deepEqual(callsOf("set_project").at(-1), { projectId: null, taskId: null });
  assert.equal(await page.locator("#dTask").isHidden(), true);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});

test("today's extras: compact timeline and the top six apps", async () => {
  const evil = `<img src=x onerror="window.__pwned=1">`;
  const apps = [["Code", 1000, "productive"], [evil, 500, "distracting"], ["C", 250, "neutral"], ["D", 100, "x"], ["E", 50, "neutral"], ["F", 20, "neutral"], ["G", 10, "neutral"]]
    .map(([name, secs, category]) => ({ name, exe: "e", secs, category }));
  env.stub.state.answers.apps = { ok: { apps, sites: [], categories: {} } };
  const from = dhaka("2026-03-10 00:00"); // the day of the pages' fixed clock
  env.stub.state.answers.timeline = { ok: { from, to: from + 86400, sessions: [{ kind: "work", start: from + 3600, end: from + 7200 }], idle: [], apps: [], activity: [{ slot: from + 3600, active: 1, total: 2 }], shots: [] } };
  const page = await open(env.browser, env.stub.url);
  await page.waitForSelector("#dTopApps .toprow");
  const rows = await page.evaluate(() => [...document.querySelectorAll("#dTopApps .toprow")].map((r) => [r.querySelector(".nm").textContent, r.querySelector(".track i").style.width, r.querySelector(".track i").style.background, r.querySelector(".dur").textContent]));
  assert.equal(rows.length, 6);
  assert.deepEqual(rows[0], ["Code", "100%", "var(--productive)", "16m"]);
  assert.deepEqual(rows[1], [evil, "50%", "var(--distracting)", "8m"]);
  assert.deepEqual(rows[3], ["D", "10%", "var(--neutral)", "1m"]);
  const day = await page.evaluate(() => today());
  assert.deepEqual(callsOf("timeline"), [{ day }]);
  assert.deepEqual(callsOf("apps"), [{ from: day, to: day }]);
  // Compact: tracks and axis, no activity bars and no legend.
  assert.equal(await page.locator("#dTimeline .lane").count(), 2);
  assert.equal(await page.locator("#dTimeline .acts").count(), 0);
  assert.equal(await page.locator("#dTimeline .legend").count(), 0);

  // A failing timeline call leaves both cards as they were.
  env.stub.state.answers.timeline = { err: "boom" };
  env.stub.state.answers.apps = { ok: { apps: [], sites: [], categories: {} } };
  env.stub.calls.length = 0;
  await page.click("#side .nav[data-go=timeline]");
  await until(() => callsOf("timeline").length === 1, "the timeline page");
  env.stub.calls.length = 0;
  await page.click("#side .nav[data-go=dashboard]");
  await until(() => callsOf("timeline").length === 1, "the dashboard's timeline call");
  await settle(env.stub, page);
  assert.equal(callsOf("apps").length, 0, "the refresh stops at the failed call");
  assert.equal(await page.locator("#dTopApps .toprow").count(), 6);
  env.stub.state.answers.timeline = { ok: { from, to: from + 86400, sessions: [], idle: [], apps: [], activity: [], shots: [] } };
  await page.click("#side .nav[data-go=timeline]");
  await page.click("#side .nav[data-go=dashboard]");
  await page.waitForSelector("#dTopApps >> text=Nothing yet today.");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});
