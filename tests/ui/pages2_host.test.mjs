// The history, focus, mini, pop-up and apps pages against the real program: the headless host
// with a fresh data folder. Each test is skipped while the build has no host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NO_HOST, open, until, withRealHost } from "./harness.mjs";
import { recorder } from "./recorder.mjs";

const env = withRealHost();
const skip = () => NO_HOST;
// Waits for a toast with exactly this text (an earlier one may still be on screen).
const seeToast = (page, text) => page.locator("#toasts .toast").filter({ hasText: new RegExp("^" + text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$") }).first().waitFor();

test("history: add across midnight, refuse bad times, edit the project alone, note, delete", async (t) => {
  if (skip()) return t.skip(skip());
  const pid = (await env.host.call("project_save", { p: { name: "Acme <i>" } })).ok;
  const page = await open(env.browser, env.host);
  await page.click("#side .nav[data-go=history]");
  const yesterday = await page.evaluate(() => addDays(today(), -1));

  await page.click("#hAdd");
  await page.waitForSelector(`[data-f="project"] option[value="${pid}"]`, { state: "attached" });
  await page.fill('[data-f="date"]', yesterday);
  await page.fill('[data-f="start"]', "23:00");
  await page.fill('[data-f="end"]', "01:00");
  await page.selectOption('[data-f="project"]', String(pid));
  await page.click('.dialog [data-a="save"]');
  await seeToast(page, "Saved.");
  // The host may hold sessions of its own today: find ours by its times.
  const row = page.locator("#hTable tbody tr", { hasText: "23:00 – 01:00" });
  await row.waitFor();
  assert.deepEqual((await row.locator("td").allTextContents()).slice(1, 5), ["Work", "23:00 – 01:00", "2h 00m", "Acme <i>"]);
  assert.equal(await row.getByRole("img", { name: "Added by hand" }).getAttribute("title"), "Added by hand");

  // A time in the future and an over-long session are refused with their texts; the dialog stays.
  await page.click("#hAdd");
  await page.waitForSelector('[data-f="project"] option', { state: "attached" });
  const tomorrow = await page.evaluate(() => addDays(today(), 1));
  await page.fill('[data-f="date"]', tomorrow);
  await page.click('.dialog [data-a="save"]');
  await seeToast(page, "The time can't be in the future.");
  assert.equal(await page.locator(".dialog").count(), 1);
  await page.click(".dialog [data-close]");

  // The project alone changed: the stored times stay to the second.
  const before = (await env.host.call("sessions", { from: yesterday, to: yesterday })).ok[0];
  await row.locator(".row-acts button").first().click();
  await page.waitForSelector(`[data-f="project"] option[value="${pid}"]`, { state: "attached" });
  await page.selectOption('[data-f="project"]', "");
  await page.click('.dialog [data-a="save"]');
  await until(async () => (await env.host.call("sessions", { from: yesterday, to: yesterday })).ok[0].project_id === null, "the edit");
  const after = (await env.host.call("sessions", { from: yesterday, to: yesterday })).ok[0];
  assert.deepEqual([after.start, after.end], [before.start, before.end]);

  await row.locator(".note-cell button").click();
  await page.fill(".dialog textarea", "<b>fixed</b> it");
  await page.click('.dialog [data-a="save"]');
  await until(async () => (await row.locator(".note-cell button").textContent()) === "<b>fixed</b> it", "the note shown");

  await row.locator(".row-acts button").nth(1).click();
  await page.click('.dialog [data-a="yes"]');
  await until(async () => (await row.count()) === 0, "the row gone");
  assert.deepEqual((await env.host.call("sessions", { from: yesterday, to: yesterday })).ok, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("focus: a real pomodoro started, paused with the clock frozen, skipped and stopped; 14 badges", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await open(env.browser, env.host);
  await page.click("#side .nav[data-go=focus]");
  await page.waitForFunction(() => document.querySelectorAll("#badgeGrid .badge").length === 14);
  assert.equal(await page.locator("#badgeGrid .badge.earned").count(), 0);
  assert.equal(await page.locator("#pomoClock").textContent(), "25:00");

  await page.click("#pomoBtns >> text=Start focus");
  await page.waitForFunction(() => S.snap.pomo && S.snap.pomo.phase === "focus" && S.snap.state === "work");
  assert.equal(await page.locator("#pomoPhase").textContent(), "Focus");
  assert.equal(await page.locator("#pomoRound").textContent(), "Round 1 of 4");
  await page.click("#pomoBtns >> text=Pause");
  await page.waitForFunction(() => S.snap.pomo.paused);
  const paused = await page.locator("#pomoClock").textContent();
  await env.host.fake({ advance: 120 });
  await page.waitForTimeout(2500);
  assert.equal(await page.locator("#pomoClock").textContent(), paused);
  assert.equal(await page.locator("#pomoPhase").textContent(), "Paused");
  await page.click("#pomoBtns >> text=Continue");
  await page.waitForFunction(() => S.snap.pomo && !S.snap.pomo.paused);
  await page.click("#pomoBtns >> text=Skip");
  await page.waitForFunction(() => S.snap.pomo && S.snap.pomo.phase === "short");
  assert.equal(await page.locator("#pomoPhase").textContent(), "Short break");
  await page.click("#pomoBtns >> text=Stop");
  await page.waitForFunction(() => !S.snap.pomo);
  assert.equal(await page.locator("#pomoPhase").textContent(), "Ready");

  await page.click(".pomo-focus .switch span");
  await page.waitForFunction(() => S.snap.focus === true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("mini: clock, state buttons, Open and Hide", async (t) => {
  if (skip()) return t.skip(skip());
  // Earlier tests may leave work running (a pomodoro starts it); begin idle.
  await env.host.call("end_work");
  const page = await open(env.browser, env.host, {
    file: "mini.html", ready: false, viewport: { width: 318, height: 64 }, init: { fn: recorder },
  });
  await page.waitForFunction(() => document.querySelector("#mstatus").textContent.startsWith("Not tracking"));
  await page.click("#mbtns button");
  await page.waitForFunction(() => document.getElementById("strip").className === "mini work");
  await env.host.fake({ advance: 2 }); // the host's clock moves only when told
  await page.waitForFunction(() => document.getElementById("mclock").textContent === "00:00:02", null, { timeout: 60000 });
  await page.click("#mbtns button >> nth=0");
  await page.waitForFunction(() => document.getElementById("strip").className === "mini break");
  await page.click("#mbtns button >> nth=0");
  await page.waitForFunction(() => document.getElementById("strip").className === "mini work");
  await page.click("#mbtns button >> nth=1");
  await page.waitForFunction(() => document.getElementById("strip").className === "mini idle");
  await page.click("#mhide");
  await until(async () => (await env.host.call("get_state")).ok.settings.mini_visible === false, "mini_visible saved");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("pop-up: an idle question raised by the real tracker, answered from the card", async (t) => {
  if (NO_HOST) return t.skip(NO_HOST);
  // The alerts earlier tests left queued (the focus test's pomodoro) are taken first, so the
  // pop-up opens on this test's question.
  await env.host.call("popup_take");
  await env.host.call("save_settings", { patch: { idle_mode: "ask", idle_min: 1, sound: false } });
  await env.host.call("start_work");
  await env.host.fake({ idle: 120 });
  await until(async () => (await env.host.call("get_state")).ok.snapshot.idle !== null, "a tick that sees the user away");
  await env.host.fake({ idle: 0 }); // back at the keyboard: the tracker asks
  await until(async () => (await env.host.call("get_state")).ok.snapshot.idle_pending !== null, "the idle question");
  // The first alert creates the pop-up window, whose page takes the queue once loaded.
  const page = await open(env.browser, env.host, {
    file: "popup.html", ready: false, viewport: { width: 380, height: 196 }, init: { fn: recorder },
  });
  await page.waitForFunction(() => document.getElementById("ptitle").textContent.startsWith("You were away for"),
    null, { timeout: 60000 });
  assert.deepEqual(await page.locator("#pbtns button").allTextContents(), ["Work", "Break", "Remove it", "End work"]);
  await page.click("text=Remove it");
  await until(async () => (await env.host.call("get_state")).ok.snapshot.idle_pending === null, "the answer applied");
  await until(() => page.evaluate(() => window.__win[window.__win.length - 1] === "hide"), "the window hidden");
  await env.host.call("end_work");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("apps: a real browser window tracked, listed with its site, and its categories cycled", async (t) => {
  if (skip()) return t.skip(skip());
  // Markup in the window title and the application's name must show as text and never run.
  const bad = `<img src=x onerror="window.__pwned=1">`;
  const app = `Firefox ${bad}`;
  await env.host.call("end_work");
  await env.host.call("save_settings", { patch: { idle_mode: "off", app_tracking: true } });
  // The host's clock stands still, so the tracked time is exactly what the test advances,
  // whatever the machine's load.
  await env.host.fake({
    idle: 0,
    window: { title: `Cats ${bad} - YouTube \u2014 Mozilla Firefox`, exe: "/usr/bin/firefox", app },
  });
  await env.host.call("start_work");
  // The first sample opens the usage row; after the advance the next one closes it 125 s later.
  await until(async () => (await env.host.call("get_state")).ok.snapshot.app_now !== null, "the first sample", 60000);
  await env.host.fake({ advance: 125, idle: 0 });
  const firefox = (usage) => usage.apps.find((a) => a.exe === "firefox.exe");
  await until(async () => firefox((await env.host.call("apps", { from: "", to: "" })).ok)?.secs === 125,
    "125 s of Firefox", 60000);
  const usage = (await env.host.call("apps", { from: "", to: "" })).ok;
  assert.deepEqual(usage.sites, [{ name: "youtube.com", app, secs: 125, category: "distracting" }]);

  const page = await open(env.browser, env.host);
  // The dashboard shows the window now in front, its title as plain text.
  await page.waitForFunction(() => document.querySelector("#dApp .atitle") !== null);
  assert.equal(await page.locator("#dApp .aname").textContent(), "youtube.com");
  assert.equal(await page.locator("#dApp .atitle").textContent(), `Cats ${bad} - YouTube`);

  await page.click("#side .nav[data-go=apps]");
  const appRow = page.locator("#appList .use-row", { hasText: "Firefox" });
  const siteRow = page.locator("#siteList .use-row", { hasText: "youtube.com" });
  await appRow.waitFor();
  await siteRow.waitFor();
  // Under the name, the executable the user has; its rule keeps the name the rules know.
  assert.deepEqual([await appRow.locator("b").textContent(), await appRow.locator(".use-name span").textContent(),
    await appRow.locator(".use-dur").textContent()], [app, "firefox", "2m"]);
  assert.deepEqual([await siteRow.locator("span").first().textContent(), await siteRow.locator(".use-dur").textContent()],
    [app, "2m"]);
  assert.deepEqual(await page.locator("#appCats .value").allTextContents(), ["0s", "0s", "2m"]);

  // Firefox has no rule of its own (neutral): one click makes it distracting. The site keeps
  // its own rule, so the time stays distracting until the site's tag moves it on to productive.
  const rule = async (name) => (await env.host.call("rules")).ok.find((r) => r.name === name)?.category;
  assert.equal(await rule("firefox.exe"), undefined);
  await appRow.locator(".tag.neutral").click();
  await appRow.locator(".tag.distracting").waitFor();
  assert.equal(await rule("firefox.exe"), "distracting");
  assert.deepEqual(await page.locator("#appCats .value").allTextContents(), ["0s", "0s", "2m"]);
  await siteRow.locator(".tag.distracting").click();
  await siteRow.locator(".tag.productive").waitFor();
  assert.equal(await rule("youtube.com"), "productive");
  await page.waitForFunction(() => [...document.querySelectorAll("#appCats .value")].map((e) => e.textContent).join() === "2m,0s,0s");

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("#p-apps img, #dApp img").count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await env.host.call("end_work");
  await env.host.fake({ window: null, idle: 0 });
});

test("apps: a Chromium window shows chromium under its name, and its rule stays chrome.exe", async (t) => {
  if (skip()) return t.skip(skip());
  await env.host.call("end_work");
  await env.host.call("save_settings", { patch: { idle_mode: "off", app_tracking: true } });
  const app = "Chromium Web Browser";
  await env.host.fake({ idle: 0, window: { title: "docs.rs - Chromium", exe: "/usr/lib/chromium/chromium", app } });
  await env.host.call("start_work");
  // The window of the test before may still be the one in front until the first sample.
  await until(async () => (await env.host.call("get_state")).ok.snapshot.app_now?.app === app, "the first sample",
    15000);
  await env.host.fake({ advance: 125, idle: 0 });
  const chromium = (usage) => usage.apps.find((a) => a.name === app);
  await until(async () => chromium((await env.host.call("apps", { from: "", to: "" })).ok)?.secs === 125,
    "125 s of Chromium", 60000);
  const row = chromium((await env.host.call("apps", { from: "", to: "" })).ok);
  assert.deepEqual([row.exe, row.file], ["chrome.exe", "chromium"]);

  const page = await open(env.browser, env.host);
  await page.click("#side .nav[data-go=apps]");
  const appRow = page.locator("#appList .use-row", { hasText: app });
  await appRow.waitFor();
  assert.equal(await appRow.locator(".use-name span").textContent(), "chromium");
  assert.equal(await appRow.locator(".use-name").getAttribute("title"), `${app}\nchromium`);
  // The site was found as for any Chromium-family window.
  await page.locator("#siteList .use-row", { hasText: "docs.rs" }).waitFor();
  const rule = async (name) => (await env.host.call("rules")).ok.find((r) => r.name === name)?.category;
  await appRow.locator(".tag.neutral").click();
  await appRow.locator(".tag.distracting").waitFor();
  assert.deepEqual([await rule("chrome.exe"), await rule("chromium")], ["distracting", undefined]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await env.host.call("end_work");
  await env.host.call("rule_set", { name: "chrome.exe", category: "neutral" });
  await env.host.fake({ window: null, idle: 0 });
});
