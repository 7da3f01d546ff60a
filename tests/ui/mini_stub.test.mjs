// The mini timer page against the page-only stub host: clock and status line from
// snapshots, the state buttons, Open and Hide, language changes and the drag strip.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { open, settle, streamOpen, withStub } from "./harness.mjs";
import { idleSnapshot, VERSION } from "./stub-host.mjs";
import { recorder, windowOps } from "./recorder.mjs";

const env = withStub();
beforeEach(() => {
  const as = (state) => ({ ok: idleSnapshot({ state }) });
  env.stub.state.answers = { start_work: as("work"), take_break: as("break"), resume_work: as("work"), end_work: as("idle") };
});

const snap = (o) => idleSnapshot(o);

async function mini(lang = "en") {
  env.stub.state.settings.lang = lang;
  const page = await open(env.browser, env.stub.url, {
    file: "mini.html", ready: false, viewport: { width: 318, height: 64 }, init: { fn: recorder },
  });
  env.opened.push(page.context());
  await page.waitForFunction(() => document.querySelector("#mstatus").textContent !== "");
  await streamOpen(page);
  return { page, context: page.context(), errors: page.errors };
}
const text = (page, id) => page.locator("#" + id).textContent();
// Waits (a while) for an element's text to become the expected one, then checks it.
const seeText = async (page, id, want, msg) => {
  await page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, want], { timeout: 30000 }).catch(() => {});
  assert.equal(await text(page, id), want, msg);
};
const tips = (page) => page.locator("#mbtns button").evaluateAll((bs) => bs.map((b) => b.title));
const emit = async (page, name, payload) => {
  const n = await page.evaluate(() => (window.__seen = (window.__seen || 0) + 1));
  env.stub.emit(payload, name);
  await settle(env.stub, page);
  return n;
};
const calls = async (page) => [
  ...env.stub.calls.map((c) => ({ cmd: c.name, args: c.args })),
  ...(await windowOps(page)).map((w) => ({ win: w })),
];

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
    await seeText(page, "mclock", clock, JSON.stringify(s));
    await seeText(page, "mstatus", status, JSON.stringify(s));
    assert.equal(await page.locator("#strip").getAttribute("class"), "mini " + s.state);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("state buttons call the tracker and redraw from the answer", async () => {
  const { page, context } = await mini();
  const tipsAre = (list) => page.waitForFunction((l) => JSON.stringify([...document.querySelectorAll("#mbtns button")]
    .map((b) => b.title)) === JSON.stringify(l), list);
  await tipsAre(["Start work"]);
  await page.click("#mbtns button");
  await tipsAre(["Take a break", "End work"]);
  await page.click("#mbtns button >> nth=0");
  await tipsAre(["Resume work", "End work"]);
  await page.click("#mbtns button >> nth=0");
  await tipsAre(["Take a break", "End work"]);
  await page.click("#mbtns button >> nth=1");
  await tipsAre(["Start work"]);
  await page.click("#mopen");
  await page.click("#mhide");
  await settle(env.stub, page);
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

test("a refused Start shows why in place of the status line, while ticks go on", async () => {
  env.stub.state.answers.start_work = { err: "session.not_written" };
  const { page, context } = await mini();
  await page.click("#mbtns button");
  await seeText(page, "mstatus", "The session could not be saved, so tracking did not change. Check the free disk space and try again.");
  await emit(page, "zq", snap({}));
  assert.equal(await text(page, "mstatus"),
    "The session could not be saved, so tracking did not change. Check the free disk space and try again.");
  assert.deepEqual(await tips(page), ["Start work"]);
  await context.close();
});

test("a language change retranslates the buttons at once", async () => {
  const { page, context } = await mini("bn");
  await seeText(page, "mstatus", "ট্র্যাকিং বন্ধ · " + (await page.evaluate(() => t("Today {d}", { d: "০মি" }))));
  assert.deepEqual(await tips(page), ["কাজ শুরু"]);
  await emit(page, "zq", { type: "settings", settings: { lang: "en", theme: "system" } });
  assert.deepEqual(await tips(page), ["Start work"]);
  assert.equal(await page.locator("#mhide").getAttribute("title"), "Hide");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await emit(page, "zq", snap({ state: "work", session_secs: 45296 }));
  await seeText(page, "mclock", "12:34:56");
  await context.close();
});

test("the strip is the window's drag region; its buttons keep their clicks", async () => {
  const { page, context } = await mini();
  // The hosts' rule: a press inside a data-drag-region element moves the window unless it
  // lands on a control.
  const drags = (x, y) => page.evaluate(([px, py]) => {
    const el = document.elementFromPoint(px, py);
    const region = el.closest("[data-drag-region]");
    const control = el.closest("button, a, input, select, textarea, label, [data-no-drag]");
    return !!region && !(control && region.contains(control));
  }, [x, y]);
  const box = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  assert.equal(await drags(4, 4), true);
  assert.equal(await drags(...(await box(".mini-dot"))), true);
  assert.equal(await drags(...(await box("#mclock"))), true);
  assert.equal(await drags(...(await box("#mstatus"))), true);
  for (const sel of ["#mbtns button", "#mopen", "#mhide"]) assert.equal(await drags(...(await box(sel))), false, sel);
  await context.close();
});

test("a tick that comes before the settings does not leave the buttons in English", async () => {
  env.stub.state.settings.lang = "bn";
  let release;
  const held = new Promise((r) => (release = r));
  const state = env.stub.state;
  env.stub.state.answers.get_state = () => held.then(() => ({ ok: { app: "Hourloom", version: VERSION, settings: state.settings,
    snapshot: idleSnapshot({ state: "work" }), update_ready: null, start_page: null, autostarted: false } }));
  const page = await open(env.browser, env.stub.url, { file: "mini.html", ready: false, viewport: { width: 318, height: 64 } });
  env.opened.push(page.context());
  // A tick once the page listens; get_state is still held, so only the tick can draw buttons.
  await streamOpen(page);
  env.stub.emit(snap({ state: "work" }));
  await page.waitForFunction(() => document.querySelectorAll("#mbtns button").length > 0);
  assert.deepEqual(await tips(page), ["Take a break", "End work"], "before the language is known");
  release();
  await page.waitForFunction(() => document.querySelector("#mbtns button").title === "বিরতি নিন");
  assert.deepEqual(await tips(page), ["বিরতি নিন", "কাজ শেষ"]);
  assert.deepEqual(page.errors, []);
});
