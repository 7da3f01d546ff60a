// Layout at the window's sizes (1180x760 and the minimum 920x620) with hostile data: long
// unbroken names, a 40-character note, right-to-left text. Nothing may leave its card or widen
// the page; the timeline's hour labels never overlap; the dashboard of a full day fits.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { open, withStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";

const env = withStub();
const NOW = new Date("2026-12-13T09:30:00Z").getTime(); // 15:30 in Asia/Dhaka
const FROM = Date.UTC(2026, 11, 12, 18) / 1000; // 13 Dec, local midnight
const at = (h, m = 0) => FROM + h * 3600 + m * 60;
const LONG = "Überlangername".repeat(22).slice(0, 300);
const NOTE = "Sprint planning and a long note of forty"; // 40 characters

async function openAt(width, height, page, extra = {}) {
  env.stub.state.start_page = page;
  Object.assign(env.stub.state.settings, extra.settings || {});
  Object.assign(env.stub.state.answers, extra.answers || {});
  if (extra.snap) env.stub.state.snapshot = idleSnapshot(extra.snap);
  const p = await open(env.browser, env.stub.url, { clock: NOW, viewport: { width, height } });
  env.opened.push(p.context());
  await p.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  return p;
}

// Rectangles of what must stay inside: {inside: [[what, innerRect, outerRect]], mainOverflow}.
const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;

function session(id, o) {
  return { id, kind: "work", start: at(9 + id), end: at(9 + id, 45), secs: 2700, note: "", manual: 0,
    project_id: 1, project: "Docs", color: "#0ea5e9", task: null, task_id: null, ...o };
}

test("History at 920x620: rows on one line, long names cut, buttons inside the card", async () => {
  const rows = [
    session(1, { note: NOTE, project: LONG, task: LONG, manual: 1 }),
    session(2, { note: "مراجعة الكود مع الفريق 👍 " + LONG, project: "تطبيق الجوال" }),
    session(3, { end: null, note: "" }),
  ];
  for (const lang of ["en", "bn"]) {
    const page = await openAt(920, 620, "history", { settings: { lang }, answers: { sessions: { ok: rows } } });
    await page.waitForSelector("#hTable .tbl");
    const r = await page.evaluate(() => {
      const card = document.getElementById("hTable").getBoundingClientRect();
      const main = document.getElementById("main");
      return {
        card: { left: card.left, right: card.right },
        overflow: main.scrollWidth - main.clientWidth,
        table: document.querySelector("#hTable .tbl").getBoundingClientRect().toJSON(),
        buttons: [...document.querySelectorAll("#hTable .row-acts button")].map((b) => b.getBoundingClientRect().toJSON()),
        heights: [...document.querySelectorAll("#hTable tbody tr")].map((tr) => tr.getBoundingClientRect().height),
        cut: [...document.querySelectorAll("#hTable .cut, #hTable .note-btn")].map((e) => [e.scrollWidth > e.clientWidth, e.title]),
      };
    });
    assert.equal(r.overflow, 0, lang + ": the page does not scroll sideways");
    assert.ok(within(r.table, r.card), lang + ": the table stays in its card");
    assert.equal(r.buttons.length, 4);
    for (const b of r.buttons) assert.ok(within(b, r.card), lang + ": a row button left the card");
    for (const h of r.heights) assert.ok(h < 50, `${lang}: a row is ${h}px tall (dates, times or names wrapped)`);
    // The long name and notes are cut, and their tooltip holds them whole.
    assert.deepEqual(r.cut[0], [true, LONG + " · " + LONG]);
    assert.equal(r.cut[1][1], NOTE);
    assert.equal(r.cut[3][1], "مراجعة الكود مع الفريق 👍 " + LONG);
    assert.equal(r.cut[3][0], true);
    assert.equal(await page.locator("#hTable .note-btn").nth(1).getAttribute("dir"), "auto");
  }
});

test("Apps at 920x620 and the top apps: names keep their share, bars share their columns", async () => {
  const apps = [
    { name: "Visual Studio Code", exe: "code", secs: 9800, category: "productive" },
    { name: LONG, exe: LONG, secs: 1300, category: "distracting" },
    { name: "Slack", exe: "slack", secs: 40, category: "neutral" },
  ];
  const sites = [{ name: "youtube.com", app: "Firefox", secs: 36000, category: "distracting" }, { name: "مثال.مصر", app: "Chromium", secs: 5, category: "neutral" }];
  const answers = { apps: { ok: { apps, sites, categories: { productive: 9800, neutral: 40, distracting: 37300 } } } };
  for (const [w, h, page, list] of [[920, 620, "apps", "#appList"], [920, 620, "apps", "#siteList"], [920, 620, "dashboard", "#dTopApps"], [1180, 760, "apps", "#appList"], [1180, 760, "dashboard", "#dTopApps"]]) {
    for (const lang of ["en", "bn"]) {
      const p = await openAt(w, h, page, { settings: { lang }, answers });
      const rowSel = list === "#dTopApps" ? ".toprow" : ".use-row";
      await p.waitForSelector(`${list} ${rowSel}`);
      const r = await p.evaluate(([sel, rowSel]) => {
        const box = document.querySelector(sel);
        const card = box.closest(".card").getBoundingClientRect();
        const main = document.getElementById("main");
        return {
          overflow: main.scrollWidth - main.clientWidth,
          card: { left: card.left + 18, right: card.right - 18 },
          rows: [...box.querySelectorAll(rowSel)].map((row) => ({
            row: row.getBoundingClientRect().toJSON(),
            name: row.firstElementChild.getBoundingClientRect().toJSON(),
            bar: row.querySelector(".bar, .track").getBoundingClientRect().toJSON(),
            parts: [...row.children].map((c) => c.getBoundingClientRect().toJSON()),
            tip: row.firstElementChild.title,
          })),
        };
      }, [list, rowSel]);
      const where = `${page} ${list} ${w} ${lang}`;
      assert.equal(r.overflow, 0, where + ": the page does not scroll sideways");
      for (const row of r.rows) {
        for (const part of row.parts) assert.ok(within(part, r.card), where + ": part of a row left its card");
        assert.ok(row.name.width >= 0.3 * row.row.width, `${where}: the name has ${Math.round(row.name.width)} of ${Math.round(row.row.width)}px`);
        assert.ok(row.bar.width >= 24, where + ": the bar keeps some length");
      }
      const lefts = new Set(r.rows.map((x) => Math.round(x.bar.left)));
      const rights = new Set(r.rows.map((x) => Math.round(x.bar.right)));
      assert.equal(lefts.size, 1, where + ": bars start at one x");
      assert.equal(rights.size, 1, where + ": bars end at one x");
      assert.ok(r.rows.some((x) => x.tip.startsWith(LONG) || x.tip.startsWith("مثال")), where + ": the full name is in a tooltip");
    }
  }
});

test("timeline hour labels never overlap, at every span, size and language", async () => {
  const rec = (hours, start = 8) => ({ from: FROM, to: FROM + 86400, idle: [], apps: [], activity: [], shots: [],
    sessions: [{ id: 1, kind: "work", start: at(start), end: Math.min(FROM + 86400, at(start) + hours * 3600 - 60), note: "", project: null, task: null, color: null }] });
  const page = await openAt(920, 620, "timeline", {});
  await page.waitForSelector("#tlTracks .tl");
  const bad = [];
  for (const [width, height] of [[920, 620], [1180, 760], [1600, 900]]) {
    await page.setViewportSize({ width, height });
    for (const lang of ["en", "bn"]) {
      for (const [hours, start] of [[1, 9], [4, 9], [10, 8], [12, 6], [13, 6], [17, 6], [24, 0]]) {
        for (const where of ["timeline", "dashboard"]) {
          const r = await page.evaluate(async ([record, lang, where]) => {
            setLang(lang);
            const host = where === "timeline" ? document.getElementById("tlTracks") : document.getElementById("dTimeline");
            document.querySelectorAll("section.page").forEach((s) => s.classList.toggle("on", s.id === "p-" + where));
            host.replaceChildren(timelineTracks(record, where === "dashboard"));
            // The labels are thinned once laid out: wait (a while) for a drawing without overlaps.
            const read = () => {
              const axis = host.querySelector(".axis").getBoundingClientRect();
              return {
                axis: { left: axis.left, right: axis.right },
                labels: [...host.querySelectorAll(".axis span")].map((s) => ({
                  text: s.textContent, shown: getComputedStyle(s).visibility !== "hidden", box: s.getBoundingClientRect().toJSON(), left: s.style.left,
                })),
              };
            };
            let r;
            for (let frame = 0; frame < 120; frame++) {
              await new Promise((ok) => requestAnimationFrame(ok));
              r = read();
              const shown = r.labels.filter((l) => l.shown);
              if (shown.every((l, i) => i === 0 || shown[i - 1].box.right <= l.box.left - 2)) break;
            }
            return r;
          }, [rec(hours, start), lang, where]);
          const tag = `${where} ${width} ${lang} ${hours}h`;
          const shown = r.labels.filter((l) => l.shown);
          if (shown.length < 2) bad.push(`${tag}: ${shown.length} label(s) shown`);
          if (!r.labels[0].shown) bad.push(`${tag}: the first label is hidden`);
          for (let i = 1; i < shown.length; i++) {
            if (shown[i - 1].box.right > shown[i].box.left - 2) bad.push(`${tag}: ${shown[i - 1].text} touches ${shown[i].text}`);
          }
          for (const l of shown) if (!within(l.box, r.axis)) bad.push(`${tag}: ${l.text} leaves the axis`);
        }
      }
    }
  }
  assert.deepEqual(bad, []);
});

test("short app switches are drawn at their own width, not padded wider", async () => {
  const apps = [];
  for (let i = 0; i < 40; i++) apps.push({ start: at(9) + i * 20, end: at(9) + i * 20 + 10, app: "A" + i, site: "", title: "", category: "productive" });
  const record = { from: FROM, to: FROM + 86400, idle: [], activity: [], shots: [], apps,
    sessions: [{ id: 1, kind: "work", start: at(9), end: at(13), note: "", project: null, task: null, color: null }] };
  const page = await openAt(1180, 760, "timeline", { answers: { timeline: { ok: record } } });
  await page.waitForSelector("#tlTracks .lane.apps .tl-seg");
  const r = await page.evaluate(() => {
    const lane = document.querySelector("#tlTracks .lane.apps").getBoundingClientRect().width;
    return [...document.querySelectorAll("#tlTracks .lane.apps .tl-seg")].map((s) => [s.getBoundingClientRect().width, (parseFloat(s.style.width) / 100) * lane]);
  });
  assert.equal(r.length, 40);
  for (const [drawn, want] of r) assert.ok(Math.abs(drawn - want) < 0.5, `drawn ${drawn}px for ${want}px`);
  // No activity rows (time added by hand): no activity box.
  assert.equal(await page.locator("#tlTracks .acts").isVisible(), false);
});

test("a full day's dashboard fits 1180x760; a long unbroken name never widens the page", async () => {
  const apps = [];
  for (let t = at(8), i = 0; t < at(18); i++, t += 600) apps.push({ start: t, end: t + 500, app: "App" + (i % 6), site: "", title: "", category: "productive" });
  const sessions = [at(8), at(10), at(12), at(14), at(16)].map((s, i) => ({ id: i, kind: i === 2 ? "break" : "work", start: s, end: s + 7000, note: "", project: LONG, task: null, color: null }));
  const answers = {
    projects: { ok: [{ id: 1, name: LONG, client: LONG, archived: 0, color: "#0ea5e9" }] }, tasks: { ok: [{ id: 1, name: LONG, done: 0 }] },
    timeline: { ok: { from: FROM, to: FROM + 86400, sessions, idle: [], apps, activity: [], shots: [] } },
    apps: { ok: { apps: [0, 1, 2, 3, 4, 5, 6].map((i) => ({ name: "App " + LONG.slice(0, 10 * i), exe: "a", secs: 9000 - i * 1000, category: "productive" })), sites: [], categories: {} } },
  };
  const snap = { state: "work", session_secs: 11234, today_work: 19000, project_id: 1, task_id: 1, activity: 70, activity_now: 60, score: 80,
    app_now: { app: LONG, site: "", title: LONG, category: "productive" } };
  for (const lang of ["en", "bn"]) {
    const page = await openAt(1180, 760, "dashboard", { settings: { lang, your_name: LONG + " Uddin" }, answers, snap });
    await page.waitForSelector("#dTopApps .toprow");
    await page.waitForSelector("#dTimeline .tl .lane");
    const m = await page.evaluate(() => {
      const main = document.getElementById("main");
      return [main.scrollHeight - main.clientHeight, main.scrollWidth - main.clientWidth];
    });
    assert.deepEqual(m, [0, 0], lang + ": no scroll bar at 1180x760");
    await page.setViewportSize({ width: 920, height: 620 });
    assert.equal(await page.evaluate(() => { const m = document.getElementById("main"); return m.scrollWidth - m.clientWidth; }), 0, lang + ": nothing wider than the page at 920");
    assert.equal(await page.locator("#dGreet bdi").textContent(), LONG);
  }
});

test("Settings at 920 and 1180 px in both languages: every choice, field and label shows whole", async () => {
  Object.assign(env.stub.state.settings, { schedule_enabled: true, auto_report: "monthly", shots_interval_sec: 1800, idle_mode: "ask" });
  for (const lang of ["bn", "en"]) {
    for (const [width, height] of [[920, 620], [1180, 760]]) {
      const page = await openAt(width, height, "settings", { settings: { lang } });
      await page.waitForSelector("#p-settings.on .scard .srow");
      await page.addScriptTag({ path: fileURLToPath(new URL("./settings_fit.js", import.meta.url)) });
      assert.deepEqual(await page.evaluate(() => settingsCut()), [], `${lang} at ${width}px`);
      await page.context().close();
    }
  }
});
