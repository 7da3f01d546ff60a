// The main window by keyboard: Escape and Enter in dialogs, focus kept inside an open dialog and
// given back to what opened it, and a visible focus ring on buttons and switches.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, until, withStub } from "./harness.mjs";

const env = withStub();
const NOW = new Date("2026-12-13T09:30:00Z").getTime(); // 15:30 in Asia/Dhaka
const row = { id: 7, kind: "work", start: 1765600000, end: 1765603600, secs: 3600, note: "", manual: 0,
  project_id: null, project: null, color: null, task: null, task_id: null };

async function history() {
  env.stub.state.start_page = "history";
  env.stub.state.answers.sessions = { ok: [row] };
  env.stub.state.answers.session_save = { ok: 7 };
  env.stub.state.answers.session_delete = { ok: null };
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.waitForSelector("#hTable .tbl");
  return page;
}
const calls = (name) => env.stub.calls.filter((c) => c.name === name).map((c) => c.args);
const active = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.id || a.getAttribute("data-a") || a.getAttribute("data-f") || a.className) : null;
});
const dialogOpen = (page) => page.evaluate(() => !!document.querySelector("#layer .overlay"));

test("delete question: Escape cancels and gives focus back, Enter confirms", async () => {
  const page = await history();
  const del = page.locator("#hTable .icon-btn.bad");
  await del.focus();
  await page.keyboard.press("Enter");
  await page.waitForSelector("#layer .dialog");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  assert.deepEqual(calls("session_delete"), []);
  assert.equal(await del.evaluate((e) => e === document.activeElement), true, "focus is back on the delete button");

  await page.keyboard.press("Enter");
  await page.waitForSelector("#layer .dialog");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  await until(() => calls("session_delete").length > 0, "the delete call");
  assert.deepEqual(calls("session_delete"), [{ id: 7 }]);
  assert.deepEqual(page.errors, []);
});

test("note: 'add a note' is a button; Enter in the text area is a new line; Tab stays in the dialog", async () => {
  const page = await history();
  const add = page.locator("#hTable .note-cell button");
  assert.equal(await add.textContent(), "add a note");
  await add.focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.activeElement?.tagName === "TEXTAREA");
  await page.keyboard.type("one");
  await page.keyboard.press("Enter");
  await page.keyboard.type("two");
  assert.equal(await dialogOpen(page), true, "Enter in a text area does not submit");
  // Tab walks the text area, Cancel, Save and wraps to the text area; Shift+Tab wraps back.
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    seen.push(await active(page));
  }
  assert.deepEqual(seen, ["btn", "save", "input", "btn"]);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await active(page), "save");
  await page.keyboard.press("Enter"); // on the Save button: its own click
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  assert.deepEqual(calls("session_save"), [{ s: { id: 7, note: "one\ntwo" } }]);
  assert.deepEqual(page.errors, []);
});

test("session dialog: Enter in a field saves; Escape closes it like Cancel", async () => {
  const page = await history();
  await page.click("#hAdd");
  await page.waitForSelector('#layer [data-f="note"]');
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  assert.deepEqual(calls("session_save"), []);
  assert.equal(await active(page), "hAdd");

  await page.locator("#hTable .icon-btn:not(.bad)").click();
  await page.waitForSelector('#layer [data-f="note"]');
  await page.fill('#layer [data-f="note"]', "fixed");
  await page.press('#layer [data-f="note"]', "Enter");
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  const saved = calls("session_save");
  assert.equal(saved.length, 1);
  assert.equal(saved[0].s.id, 7);
  assert.equal(saved[0].s.note, "fixed");
  assert.deepEqual(page.errors, []);
});

test("locked settings: Enter in the password field unlocks, Escape answers nothing", async () => {
  env.stub.state.settings.protect_settings = true;
  env.stub.state.settings.has_vault = true;
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.click('#side .nav[data-go="settings"]');
  await page.waitForSelector("#layer input[type=password]");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("#layer .overlay"));
  assert.deepEqual(calls("check_password"), []);
  assert.equal(await page.evaluate(() => S.page), "dashboard");

  await page.click('#side .nav[data-go="settings"]');
  await page.waitForSelector("#layer input[type=password]");
  await page.keyboard.type("secret");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => S.page === "settings");
  assert.deepEqual(calls("check_password"), [{ password: "secret" }]);
  assert.deepEqual(page.errors, []);
});

test("buttons, navigation entries and switches show a focus ring from the keyboard", async () => {
  env.stub.state.start_page = "focus";
  env.stub.state.answers.goals = { ok: { streak: 0, best: 0, pomos: 0, badges: [] } };
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.waitForSelector("#pomoBtns button");
  await page.keyboard.press("Tab"); // keyboard use from here on
  for (const [sel, ring] of [
    ["#pomoBtns button", "#pomoBtns button"],
    ['#side .nav[data-go="history"]', '#side .nav[data-go="history"]'],
    ["#bTheme", "#bTheme"],
    ["#focusSw", "#focusSw + span"],
  ]) {
    await page.locator(sel).focus();
    const outline = await page.locator(ring).evaluate((e) => getComputedStyle(e).outlineStyle + " " + getComputedStyle(e).outlineWidth);
    assert.equal(outline, "solid 2px", sel);
  }
});

const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

test("screenshot viewer: the arrow keys move, stopping at either end; Escape closes to the tile", async () => {
  const shots = [1, 2, 3].map((id) => ({ id, ts: 1765600000 + id * 60, monitor: 1, encrypted: false, blurred: false,
    path: `/tmp/${id}.jpg` }));
  env.stub.state.start_page = "shots";
  env.stub.state.answers.shots_list = { ok: { days: [{ d: "2026-12-13", n: 3 }], shots, unlocked: false, total_mb: 1 } };
  env.stub.state.answers.shot_image = { ok: PIXEL };
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.waitForSelector("#shGrid .shot-tile");
  const tile = (id) => page.locator(`#shGrid .shot-tile[data-id="${id}"]`);
  const shown = () => page.evaluate(() => document.querySelector(".viewer-info")?.textContent || null);
  const viewerFor = (minute) => page.waitForFunction((m) => document.querySelector(".viewer-info")?.textContent.includes(m), minute);

  await tile(2).focus();
  await page.keyboard.press("Enter");
  await viewerFor("10:28"); // shot 2: 1765600120 is 10:28 in Dhaka
  await page.keyboard.press("ArrowRight");
  await viewerFor("10:29");
  await page.keyboard.press("ArrowRight"); // the last one: it stays
  await page.waitForTimeout(100);
  assert.match(await shown(), /10:29/);
  assert.equal(await page.locator(".viewer").count(), 1);
  await page.keyboard.press("ArrowLeft");
  await viewerFor("10:28");
  await page.keyboard.press("ArrowLeft");
  await viewerFor("10:27");
  await page.keyboard.press("ArrowLeft"); // the first one: it stays
  await page.waitForTimeout(100);
  assert.match(await shown(), /10:27/);

  await page.keyboard.press("Escape");
  await page.waitForSelector(".viewer", { state: "detached" });
  assert.equal(await tile(1).evaluate((e) => e === document.activeElement), true, "focus on the tile last shown");
  assert.equal(await page.evaluate(() => S.page), "shots", "Escape only closed the viewer");
  assert.deepEqual(page.errors, []);
});

test("project rows: Tab reaches them, Enter and Space choose one, the focus stays on it", async () => {
  env.stub.state.start_page = "projects";
  const projects = [{ id: 4, name: "Alpha", client: "", rate: 0, color: "#6366f1", archived: 0, total: 0, today: 0 },
    { id: 9, name: "Beta", client: "", rate: 0, color: "#22c55e", archived: 0, total: 0, today: 0 }];
  env.stub.state.answers.projects = { ok: projects };
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.waitForSelector("#pjList .pj-row");
  const row = (id) => page.locator(`#pjList .pj-row[data-id="${id}"]`);
  const tasksAsked = () => calls("tasks").map((a) => a.projectId);

  await row(4).locator(".icon-btn").focus();
  await page.keyboard.press("Shift+Tab");
  assert.equal(await row(4).evaluate((e) => e === document.activeElement), true, "the row itself takes the focus");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector('#pjList .pj-row[data-id="4"]')?.classList.contains("on"));
  assert.equal(await row(4).getAttribute("aria-pressed"), "true");
  assert.equal(await row(4).evaluate((e) => e === document.activeElement), true, "focus kept on the redrawn row");
  assert.equal(await page.locator("#pjTasksTitle").textContent(), "Tasks · Alpha");

  await page.keyboard.press("Tab"); // its edit button
  await page.keyboard.press("Tab"); // the next row
  await page.keyboard.press(" ");
  await page.waitForFunction(() => document.querySelector('#pjList .pj-row[data-id="9"]')?.classList.contains("on"));
  assert.equal(await row(4).getAttribute("aria-pressed"), "false");
  assert.equal(await page.locator("#pjTasksTitle").textContent(), "Tasks · Beta");
  assert.deepEqual(tasksAsked().slice(-2), [4, 9]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#layer .overlay").length), 0, "Enter on a row opens no dialog");
  assert.deepEqual(page.errors, []);
});
