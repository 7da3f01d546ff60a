// Pages that load on a user's choice draw only the newest choice: an older answer that arrives
// late (a slow range, day or date) must not replace what the user chose after it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, sleep, withStub } from "./harness.mjs";

const env = withStub();
const NOW = new Date("2026-12-13T09:30:00Z").getTime(); // 15:30 in Asia/Dhaka

function deferred() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release };
}

// Opens the main window on `page` with the given answers and waits for its first drawing.
async function openOn(page, answers, drawn) {
  env.stub.state.start_page = page;
  Object.assign(env.stub.state.answers, answers);
  const p = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(p.context());
  await p.waitForFunction(drawn);
  return p;
}

// Lets the held answer go and waits until the page has received all of it; the page then has
// had every chance to draw it.
async function releaseLate(page, gate, command) {
  const finished = page.waitForEvent("requestfinished", (r) => r.url().endsWith("/invoke/" + command));
  gate.release();
  await finished;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
}

const usage = (secs) => ({ ok: { apps: [{ name: "App" + secs, exe: "a", secs, category: "productive" }], sites: [],
  categories: { productive: secs, neutral: 0, distracting: 0 } } });

test("apps: 30 days answered after Today does not replace Today", async () => {
  const gate = deferred();
  let hold = false;
  const page = await openOn("apps", {
    apps: (a) => (a.from === "2026-11-14" && hold ? gate.promise.then(() => usage(36000)) : usage(a.from === "2026-11-14" ? 36000 : 60)),
  }, () => document.querySelector("#appList .use-row"));
  hold = true;
  await page.click('#appRange [data-range="month"]');
  await page.click('#appRange [data-range="today"]');
  await page.waitForFunction(() => document.querySelector("#appList b")?.textContent === "App60");
  await releaseLate(page, gate, "apps");
  assert.equal(await page.locator("#appList b").first().textContent(), "App60");
  assert.equal(await page.locator("#appCats .value").first().textContent(), "1m");
  assert.equal(await page.locator("#appRange .on").getAttribute("data-range"), "today");
  assert.deepEqual(page.errors, []);
});

test("history: a From date answered late does not replace the newer From date", async () => {
  const gate = deferred();
  const row = (id, note) => ({ id, kind: "work", start: 1765600000 + id, end: 1765603600, secs: 3600, note, manual: 0,
    project_id: null, project: null, color: null, task: null, task_id: null });
  const page = await openOn("history", {
    sessions: (a) => (a.from === "2026-12-05" ? gate.promise.then(() => ({ ok: [row(1, "five"), row(2, "five")] })) : { ok: [row(3, a.from)] }),
  }, () => document.querySelector("#hTable .tbl"));
  await page.fill("#hFrom", "2026-12-05");
  await page.fill("#hFrom", "2026-12-13");
  await page.waitForFunction(() => document.querySelector("#hTable .note-cell")?.textContent === "2026-12-13");
  await releaseLate(page, gate, "sessions");
  assert.deepEqual(await page.locator("#hTable .note-cell").allTextContents(), ["2026-12-13"]);
  assert.equal(await page.locator("#hCount").textContent(), "1");
  assert.deepEqual(page.errors, []);
});

test("timeline: an earlier day answered late does not replace the day picked after it", async () => {
  const gate = deferred();
  const FROM = Date.UTC(2026, 11, 9, 18) / 1000; // 10 Dec, local midnight
  const rec = (note) => ({ ok: { from: FROM, to: FROM + 86400, apps: [], idle: [], activity: [], shots: [],
    sessions: [{ id: 1, kind: "work", start: FROM + 9 * 3600, end: FROM + 10 * 3600, note, project: null, task: null, color: null }] } });
  const page = await openOn("timeline", {
    timeline: (a) => (a.day === "2026-12-12" ? gate.promise.then(() => rec("twelve")) : rec(a.day)),
    day_summary: (a) => ({ ok: { day: a.day, work: a.day === "2026-12-12" ? 7200 : 600, break: 0, breaks: 0, activity: null } }),
  }, () => document.querySelector("#tlTracks .tl"));
  await page.click("#tlPrev");
  await page.fill("#tlDate", "2026-12-10");
  await page.waitForFunction(() => document.getElementById("tlWork").textContent === "10m");
  await releaseLate(page, gate, "timeline");
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200))); // its day_summary follows
  assert.equal(await page.locator("#tlWork").textContent(), "10m");
  assert.equal(await page.locator("#tlDate").inputValue(), "2026-12-10");
  assert.match(await page.locator("#tlTracks .lane.work .tl-seg").first().getAttribute("data-tip"), /2026-12-10/);
  assert.deepEqual(page.errors, []);
});
