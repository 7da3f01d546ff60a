// Contrast in every theme. First from the colours the theme's custom properties give the real
// elements: text at least 4.5:1 on its background, a selected control at least 3:1 against what
// is around it. Then as drawn: every visible text of every page, state, banner, dialog and
// window, measured where it stands (see contrast-scan.mjs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, settle, until, withStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";
import { inPage } from "./colour.mjs";
import { scanPage } from "./contrast-scan.mjs";
import { emptyStub, fillStub, SNAPS } from "./sample.mjs";

const env = withStub();
const THEMES = ["light", "dark", "aurora", "ocean", "sunset", "midnight", "system"];

// Runs in the page: the contrast pairs of the theme now applied.
function measure(kit) {
  const parse = (css) => kit.parse(kit.canonical(css));
  const { over } = kit;
  const ratio = (a, b) => Math.round(kit.ratio(a, b) * 100) / 100;
  const root = getComputedStyle(document.documentElement);
  const v = (name) => parse(root.getPropertyValue(name));
  const bg = v("--bg");
  const card = over(v("--card"), bg);
  const solid = v("--card-solid");
  const colour = (el, prop = "color") => parse(getComputedStyle(el)[prop]);

  // Elements of the pop-up and the dialogs are styled by class: stand-ins carry those classes.
  const popCount = document.body.appendChild(Object.assign(document.createElement("div"), { className: "pop-card" }))
    .appendChild(Object.assign(document.createElement("span"), { className: "pop-count", textContent: "+2" }));
  const link = document.body.appendChild(Object.assign(document.createElement("div"), { className: "dialog" }))
    .appendChild(Object.assign(document.createElement("button"), { className: "linkbtn", textContent: "Forgot?" }));
  const on = document.querySelector("#appRange .btn.on");
  const track = over(colour(document.getElementById("appRange"), "backgroundColor"), bg);
  const onFill = over(colour(on, "backgroundColor"), track);
  const muted = colour(document.querySelector(".phead .sub"));
  const out = {
    "text on a card": ratio(colour(document.body), card),
    "muted text on a card": ratio(muted, card),
    "muted text on a dialog": ratio(muted, solid),
    "pomodoro phase on its card": ratio(colour(document.getElementById("pomoPhase")), card),
    "pop-up counter on its card": ratio(colour(popCount), solid),
    "dialog link on the dialog": ratio(colour(link), solid),
    "selected range text on its fill": ratio(colour(on), onFill),
    "selected range against its track": ratio(onFill, track),
  };
  popCount.parentNode.remove();
  link.parentNode.remove();
  return out;
}

test("text and selected controls are readable in all seven themes", async () => {
  env.stub.state.answers.goals = { ok: { streak: 0, best: 0, pomos: 0, badges: [] } };
  const page = await open(env.browser, env.stub.url, { colorScheme: "dark" });
  env.opened.push(page.context());
  // Colours are read at rest, not half-way through a transition.
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  await page.evaluate(() => go("apps"));
  await page.waitForSelector("#appRange .btn.on");
  const bad = [];
  for (const theme of THEMES) {
    await page.evaluate((th) => applyTheme(th), theme);
    const got = await page.evaluate(inPage(measure));
    for (const [what, r] of Object.entries(got)) {
      const need = what.startsWith("selected range against") ? 3 : 4.5;
      if (r < need) bad.push(`${theme}: ${what} ${r}:1 (needs ${need}:1)`);
    }
  }
  assert.deepEqual(bad, []);
});

const PAGES = ["dashboard", "timeline", "projects", "apps", "reports", "history", "shots", "focus", "settings"];
// Dialogs of the main window, each opened by a call in the page.
const DIALOGS = {
  confirm: () => confirmBox(t("Delete this session?"), t("This can't be undone."), t("Delete"), true),
  password: () => passwordDialog(),
  backup: () => backupDialog(),
  restore: () => restoreDialog(),
  project: () => projectDialog(S.projectsAll[0]),
  invoice: () => invoiceDialog(),
  session: () => sessionDialog(null),
  reset: () => resetPasswordDialog(),
};
const ALERTS = []; // the pop-up's queue

// Runs in the page: the scan of what is shown, or of the top dialog when one is open, once the
// page has drawn a frame of it.
async function scanAll(page, where, bad) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  for (const b of await scanPage(page)) bad.push(`${where}: "${b.text}" ${b.ratio}:1 < ${b.need} (${b.fg} on ${b.bg}) at ${b.path}`);
}

// A page of the stub host with transitions and animations off, so that a scan sees final colours.
async function openStill() {
  const page = await open(env.browser, env.stub.url, { colorScheme: "dark" });
  env.opened.push(page.context());
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  return page;
}

// Scans every page in the theme; `after(id)` runs on each page once it is scanned.
async function scanPages(page, theme, label, bad, after = async () => {}) {
  await page.evaluate((th) => applyTheme(th), theme);
  for (const id of PAGES) {
    await page.evaluate((p) => go(p), id);
    await page.waitForFunction((p) => document.querySelector("#p-" + p + ".on"), id);
    await settle(env.stub, page); // the page's data has arrived and is drawn
    await scanAll(page, `${label} ${id}`, bad);
    await after(id);
  }
}

// Every page with nothing recorded yet: the empty states, badges not earned, screenshots off.
test("every empty page reads at 4.5:1 (3:1 when large) in all seven themes", async () => {
  emptyStub(env.stub);
  const bad = [];
  const shown = {};
  const page = await openStill();
  for (const theme of THEMES) {
    await scanPages(page, theme, `${theme} empty`, bad, async (id) => {
      if (theme === "light") shown[id] = await page.evaluate((p) => document.querySelectorAll(`#p-${p} .empty`).length, id);
    });
  }
  // The states are there to be scanned: a page that drew none is no test of them.
  assert.deepEqual(Object.keys(shown).filter((id) => shown[id] > 0),
    ["dashboard", "timeline", "projects", "apps", "reports", "history", "shots"]);
  if (process.env.HL_DEBUG) console.error(bad.join("\n"));
  assert.deepEqual(bad, []);
});

test("every text as drawn reads at 4.5:1 (3:1 when large) in all seven themes", async () => {
  fillStub(env.stub);
  const bad = [];
  const page = await openStill();
  for (const theme of THEMES) {
    await scanPages(page, theme, theme, bad);
    await page.evaluate(() => go("dashboard"));
    for (const [name, snap] of Object.entries(SNAPS)) {
      const extra = name === "idle" ? { idle_pending: { from: 1773110000, to: 1773110600, secs: 600 } } : {};
      env.stub.emit(idleSnapshot({ ...snap, ...extra }));
      await page.waitForFunction((s) => S.snap && S.snap.state === s, snap.state);
      if (name === "idle") await page.evaluate(() => showUpdate("2.0.0"));
      await scanAll(page, `${theme} dashboard ${name}`, bad);
    }
    await page.evaluate(() => { toast("Saved.", "ok"); toast("disk I/O error", "err"); });
    await scanAll(page, `${theme} toasts`, bad);
    await page.evaluate(() => document.querySelectorAll(".toast, #updBanner").forEach((e) => e.remove()));
    for (const [name, fn] of Object.entries(DIALOGS)) {
      await page.evaluate(`void (${fn})()`); // not awaited: a dialog answers when closed
      await page.waitForSelector(".overlay .dialog");
      await settle(env.stub, page);
      await page.evaluate(() => document.querySelectorAll("#main, #side, .titlebar").forEach((e) => (e.inert = true, e.style.visibility = "hidden")));
      await scanAll(page, `${theme} dialog ${name}`, bad);
      await page.evaluate(() => {
        document.querySelectorAll(".overlay").forEach((e) => e.remove());
        document.querySelectorAll("#main, #side, .titlebar").forEach((e) => (e.inert = false, e.style.visibility = ""));
      });
    }
  }

  // The mini timer in its three states and the pop-up with its notices.
  env.stub.state.answers.popup_take = () => ({ ok: ALERTS.splice(0) });
  for (const theme of THEMES) {
    for (const file of ["mini.html", "popup.html"]) {
      env.stub.state.settings.theme = theme;
      if (file === "popup.html") ALERTS.push({ kind: "idle", data: { secs: 600, from: 1773110000, to: 1773110600 } }, { kind: "break_reminder", data: { mins: 50 } });
      const p = await open(env.browser, env.stub.url, { file, ready: false, colorScheme: "dark", viewport: file === "mini.html" ? { width: 300, height: 56 } : { width: 380, height: 196 } });
      env.opened.push(p.context());
      await p.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
      await p.evaluate((th) => document.documentElement.setAttribute("data-theme", th === "system" ? "dark" : th), theme);
      if (file === "mini.html") {
        for (const snap of Object.values(SNAPS)) {
          env.stub.emit(idleSnapshot(snap));
          await until(() => p.evaluate((s) => document.getElementById("strip").classList.contains(s), snap.state), "the strip");
          await scanAll(p, `${theme} mini ${snap.state}`, bad);
        }
      } else {
        await until(() => p.evaluate(() => document.getElementById("ptitle").textContent !== ""), "a notice");
        await scanAll(p, `${theme} pop-up`, bad);
      }
    }
  }
  if (process.env.HL_DEBUG) console.error(bad.join("\n"));
  assert.deepEqual(bad, []);
});
