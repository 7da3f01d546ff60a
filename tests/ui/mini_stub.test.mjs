// The mini timer page against a scripted bridge: clock and status line from
// snapshots, the state buttons, Open and Hide, language changes and the drag strip.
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

const snap = (o) => ({ type: "tick", state: "idle", session_secs: 0, today_work: 0, pomo: null, ...o });

function setup(lang) {
  const s = (state) => ({ type: "tick", state, session_secs: 0, today_work: 0, pomo: null });
  window.__answers.get_state = { settings: { lang, theme: "light" }, snapshot: s("idle") };
  window.__answers.start_work = s("work");
  window.__answers.take_break = s("break");
  window.__answers.resume_work = s("work");
  window.__answers.end_work = s("idle");
}

async function mini(lang = "en") {
  const r = await openPage(browser, server, "mini.html", { setup, setupArg: lang, size: { width: 318, height: 64 } });
  await r.page.waitForFunction(() => document.querySelector("#mstatus").textContent !== "");
  return r;
}
const text = (page, id) => page.locator("#" + id).textContent();
const tips = (page) => page.locator("#mbtns button").evaluateAll((bs) => bs.map((b) => b.title));

test("clock and status line follow the snapshot", async () => {
  const { page, context, errors } = await mini();
  const cases = [
    [snap({}), "00:00:00", "Not tracking · Today 0m"],
    [snap({ state: "work", session_secs: 3725, today_work: 59 }), "01:02:05", "Working · Today 0m"],
    [snap({ state: "work", session_secs: 400000, today_work: 3599 }), "111:06:40", "Working · Today 59m"],
    [snap({ state: "break", session_secs: 61, today_work: 7530 }), "00:01:01", "On a break · Today 2h 05m"],
    // A running pomodoro counts down; a paused one gives the session clock back.
    [snap({ state: "work", session_secs: 100, pomo: { phase: "focus", left: 1499, paused: false } }), "24:59", "Working · Today 0m"],
    [snap({ state: "work", session_secs: 100, pomo: { phase: "focus", left: 6000, paused: false } }), "100:00", "Working · Today 0m"],
    [snap({ state: "work", session_secs: 100, pomo: { phase: "focus", left: 1499, paused: true } }), "00:01:40", "Working · Today 0m"],
  ];
  for (const [s, clock, status] of cases) {
    await emit(page, "zq", s);
    assert.equal(await text(page, "mclock"), clock, JSON.stringify(s));
    assert.equal(await text(page, "mstatus"), status, JSON.stringify(s));
    assert.equal(await page.locator("#strip").getAttribute("class"), "mini " + s.state);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("state buttons call the tracker and redraw from the answer", async () => {
  const { page, context } = await mini();
  assert.deepEqual(await tips(page), ["Start work"]);
  await page.click("#mbtns button");
  assert.deepEqual(await tips(page), ["Take a break", "End work"]);
  await page.click("#mbtns button >> nth=0");
  assert.deepEqual(await tips(page), ["Resume work", "End work"]);
  await page.click("#mbtns button >> nth=0");
  await page.click("#mbtns button >> nth=1");
  assert.deepEqual(await tips(page), ["Start work"]);
  await page.click("#mopen");
  await page.click("#mhide");
  const sent = (await calls(page)).filter((c) => c.cmd && c.cmd !== "get_state");
  assert.deepEqual(sent, [
    { cmd: "start_work", args: {} },
    { cmd: "take_break", args: {} },
    { cmd: "resume_work", args: {} },
    { cmd: "end_work", args: {} },
    { cmd: "show_window", args: { page: null } },
    { cmd: "mini", args: { on: false } },
  ]);
  await context.close();
});

test("a language change retranslates the buttons at once", async () => {
  const { page, context } = await mini("bn");
  assert.equal(await text(page, "mstatus"), "ট্র্যাকিং বন্ধ · " + (await page.evaluate(() => t("Today {d}", { d: "০মি" }))));
  assert.deepEqual(await tips(page), ["কাজ শুরু"]);
  await emit(page, "zq", { type: "settings", settings: { lang: "en", theme: "system" } });
  assert.deepEqual(await tips(page), ["Start work"]);
  assert.equal(await page.locator("#mhide").getAttribute("title"), "Hide");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await emit(page, "zq", snap({ state: "work", session_secs: 45296 }));
  assert.equal(await text(page, "mclock"), "12:34:56");
  await context.close();
});

test("the strip drags the window; its buttons do not", async () => {
  const { page, context } = await mini();
  const drags = async () => (await calls(page)).filter((c) => c.win === "startDragging").length;
  await page.mouse.move(100, 20);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.move(6, 32);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await drags(), 2);
  await page.click("#mbtns button");
  await page.click("#mopen");
  assert.equal(await drags(), 2);
  await context.close();
});
