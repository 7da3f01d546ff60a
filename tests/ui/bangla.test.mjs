// In Bangla every word a user reads or hears is Bangla: the texts of every page, state,
// dialog, the mini timer and the pop-up, and the tooltips, accessible names and placeholders
// of their elements. Latin words are allowed only for names (the program's, file formats,
// keys, the languages' own names) and for the data the pages show (names, folders, files).
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, sleep, until, withStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";
import { fillStub, DATA_WORDS, SNAPS } from "./sample.mjs";

const env = withStub();
const NAMES = ["Hourloom", "PDF", "CSV", "JSON", "Excel", "Word", "MB", "Ctrl", "Alt", "Shift", "English", "Bangla",
  // The language button's tooltip names the choice in both languages, so either reader finds it.
  "Language"];
const ALLOWED = new Set([...NAMES, ...DATA_WORDS].map((w) => w.toLowerCase()));

// Runs in the page: [where, text] of every visible text and every tooltip, accessible name and
// placeholder; and the button groups whose labels repeat.
function collect() {
  const out = [];
  const visible = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && !["SCRIPT", "STYLE"].includes(el.tagName) && n.textContent.trim() && visible(el)) out.push([el.id || el.className || el.tagName, n.textContent]);
  }
  for (const el of document.querySelectorAll("[title], [aria-label], [placeholder]")) {
    for (const a of ["title", "aria-label", "placeholder"]) {
      if (el.getAttribute(a)) out.push([`${el.id || el.className || el.tagName} ${a}`, el.getAttribute(a)]);
    }
  }
  for (const el of document.querySelectorAll("select")) for (const o of el.options) out.push([el.id + " option", o.text]);
  const repeats = [];
  for (const box of document.querySelectorAll(".bacts, .pop-btns, .dacts, .actions, #pomoBtns")) {
    const labels = [...box.querySelectorAll("button")].filter(visible).map((b) => b.textContent.trim()).filter(Boolean);
    if (new Set(labels).size !== labels.length) repeats.push(labels.join(" | "));
  }
  return { texts: out, repeats };
}

const PAGES = ["dashboard", "timeline", "projects", "apps", "reports", "history", "shots", "focus", "settings"];
const DIALOGS = [
  () => confirmBox(t("Delete this session?"), t("This can't be undone."), t("Delete"), true),
  () => passwordDialog(),
  () => backupDialog(),
  () => restoreDialog(),
  () => projectDialog(S.projectsAll[0]),
  () => invoiceDialog(),
  () => sessionDialog(null),
  () => resetPasswordDialog(),
  () => noteDialog({ id: 1, note: "" }),
];

test("the Bangla pages show no English words, in texts, tooltips, names or placeholders", async () => {
  fillStub(env.stub);
  env.stub.state.settings.lang = "bn";
  const english = new Set();
  const repeats = new Set();
  const look = async (p, where) => {
    await sleep(60);
    const got = await p.evaluate(collect);
    for (const [el, text] of got.texts) {
      if (/^[/~]|\.[a-z]{2,4}$/.test(text.trim())) continue; // a folder or a file: data
      const words = (text.match(/[A-Za-z][A-Za-z.]*[A-Za-z]/g) || []).filter((w) => !ALLOWED.has(w.toLowerCase()) && !/\.(com|org)$/.test(w));
      if (words.length) english.add(`${where} ${el}: "${text.trim().slice(0, 60)}"`);
    }
    for (const r of got.repeats) repeats.add(`${where}: ${r}`);
  };
  const page = await open(env.browser, env.stub.url);
  env.opened.push(page.context());
  for (const id of PAGES) {
    await page.evaluate((p) => go(p), id);
    await page.waitForFunction((p) => document.querySelector("#p-" + p + ".on"), id);
    await sleep(250);
    await look(page, id);
  }
  await page.evaluate(() => go("dashboard"));
  for (const snap of Object.values(SNAPS)) {
    const extra = snap.state === "idle" ? { idle_pending: { from: 1773110000, to: 1773110600, secs: 600 } } : {};
    env.stub.emit(idleSnapshot({ ...snap, ...extra }));
    await page.waitForFunction((s) => S.snap && S.snap.state === s, snap.state);
    if (snap.state === "idle") await page.evaluate(() => showUpdate("2.0.0"));
    await look(page, "dashboard " + snap.state);
  }
  for (const fn of DIALOGS) {
    await page.evaluate(`void (${fn})()`); // not awaited: a dialog answers when closed
    await page.waitForSelector(".overlay .dialog");
    await sleep(150);
    await look(page, "dialog " + String(fn).slice(6, 30));
    await page.evaluate(() => document.querySelectorAll(".overlay").forEach((e) => e.remove()));
  }

  // The mini timer in its three states; the pop-up with each kind of notice.
  const mini = await open(env.browser, env.stub.url, { file: "mini.html", ready: false, viewport: { width: 300, height: 56 } });
  env.opened.push(mini.context());
  for (const snap of Object.values(SNAPS)) {
    env.stub.emit(idleSnapshot(snap));
    await until(() => mini.evaluate((s) => document.getElementById("strip").classList.contains(s) && document.documentElement.lang === "bn", snap.state), "the strip");
    await look(mini, "mini " + snap.state);
  }
  const kinds = [
    { kind: "idle", data: { secs: 600, from: 1773110000, to: 1773110600 } }, { kind: "idle_dropped", data: { secs: 600 } },
    { kind: "break_reminder", data: { mins: 50 } }, { kind: "eye", data: {} }, { kind: "pomo", data: { phase: "focus" } },
    { kind: "pomo", data: { phase: "short" } }, { kind: "goal", data: { mins: 360 } }, { kind: "distraction", data: { name: "youtube.com" } },
    { kind: "overtime", data: { end: "18:00" } }, { kind: "badge", data: { id: "first_hour" } }, { kind: "report_ready", data: { path: "/tmp/r.pdf" } },
  ];
  for (const alert of kinds) {
    let queue = [alert];
    env.stub.state.answers.popup_take = () => ({ ok: queue.splice(0) });
    const pop = await open(env.browser, env.stub.url, { file: "popup.html", ready: false, viewport: { width: 380, height: 196 } });
    await until(() => pop.evaluate(() => document.getElementById("ptitle").textContent !== "" && document.documentElement.lang === "bn"), "a notice");
    await look(pop, "pop-up " + alert.kind);
    await pop.context().close();
    queue = [];
  }
  assert.deepEqual([...english], []);
  assert.deepEqual([...repeats], [], "a group of buttons with two the same");
});
