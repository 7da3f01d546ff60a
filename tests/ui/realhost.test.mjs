// The dashboard and the timeline against the real program: the headless host with a fresh data
// folder, driven as a person would. Skipped while the build has no host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NO_HOST, open, takeErrors, withRealHost } from "./harness.mjs";

const env = withRealHost();
const skip = () => NO_HOST;

test("the host serves the pages with the page bridge in place before their scripts", async (t) => {
  if (NO_HOST) return t.skip(NO_HOST);
  const page = await open(env.browser, env.host, { ready: false });
  const seen = await page.evaluate(async () => {
    const out = { first: document.head.firstElementChild.textContent.includes("window.hourloom"), type: typeof hourloom.invoke };
    out.projects = Array.isArray(await hourloom.invoke("projects", { all: true }));
    out.unknown = await hourloom.invoke("no_such_command").then(() => "resolved", (e) => typeof e);
    out.bad = await hourloom.invoke("projects", { all: "yes" }).then(() => "resolved", (e) => e);
    return out;
  });
  assert.deepEqual({ ...seen, bad: seen.bad.startsWith("invalid args `all` for command `projects`") },
    { first: true, type: "function", projects: true, unknown: "string", bad: true });
  // The unknown command was asked on purpose: its 404 is the one page error expected here.
  assert.deepEqual(takeErrors(page), ["the host has no command no_such_command"]);
  await page.context().close();
});

test("a work session driven from the dashboard", async (t) => {
  if (skip()) return t.skip(skip());
  const evil = `<img src=x onerror="window.__pwned=1">`;
  const saved = await env.host.call("project_save", { p: { name: evil, client: "Acme", rate: 36, color: "#10b981" } });
  const pid = saved.ok;
  const page = await open(env.browser, env.host);
  await page.waitForSelector(`#dProject option[value="${pid}"]`, { state: "attached" });
  assert.equal(await page.locator(`#dProject option[value="${pid}"]`).textContent(), `${evil} · Acme`);
  await page.selectOption("#dProject", String(pid));
  await page.waitForFunction((id) => S.snap.project_id === id, pid);

  assert.equal(await page.locator("#dChip").textContent(), "Not tracking");
  await page.click("#dActions >> text=Start work");
  await page.waitForFunction(() => S.snap.state === "work");
  assert.equal(await page.locator("#dChip").textContent(), "Working");
  // Ticks arrive over the event stream: the clock follows the host's, which moves only when told.
  await env.host.fake({ advance: 65 });
  await page.waitForFunction(() => document.getElementById("dClock").textContent === "00:01:05", null, { timeout: 60000 });
  // A hostile window title in front: shown as text, nothing runs.
  const fake = await env.host.fake({ window: { title: evil, exe: "/usr/bin/hl-test-editor" } });
  if (fake.ok) {
    await page.waitForSelector("#dApp .aname", { timeout: 60000 });
    assert.equal(await page.locator("#dApp .aname").getAttribute("title"), evil);
  }
  await page.click("#dActions >> text=Take a break");
  await page.waitForFunction(() => S.snap.state === "break");
  assert.equal(await page.locator("#dChip").textContent(), "On a break");
  await env.host.fake({ advance: 60 });
  await page.click("#dActions >> text=Resume work");
  await page.waitForFunction(() => S.snap.state === "work");
  await env.host.fake({ advance: 60 });
  await page.click("#dActions >> text=End work");
  await page.waitForFunction(() => S.snap.state === "idle");
  assert.equal(await page.locator("#dActions button").count(), 1);
  assert.equal(await page.locator("#dBreaks").textContent(), "1 break");

  // The day's sessions reach the dashboard's timeline card.
  await page.click("#side .nav[data-go=timeline]");
  await page.click("#side .nav[data-go=dashboard]");
  await page.waitForFunction(() => document.querySelectorAll("#dTimeline .lane.work .tl-seg").length >= 3);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the timeline of a day built from saved sessions", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await open(env.browser, env.host);
  const yesterday = await page.evaluate(() => addDays(today(), -1));
  const [y, m, d] = yesterday.split("-").map(Number);
  // The browser and the host run in the same time zone.
  const local = (h, min) => page.evaluate(([y, m, d, h, min]) => Math.floor(new Date(y, m - 1, d, h, min).getTime() / 1000), [y, m, d, h, min]);
  const pid = (await env.host.call("project_save", { p: { name: "<b>Bold</b> & co", color: "#ff8800" } })).ok;
  const s1 = await env.host.call("session_save", { s: { kind: "work", start: await local(9, 10), end: await local(9, 30), project_id: pid, note: "<script>x</script>" } });
  const s2 = await env.host.call("session_save", { s: { kind: "break", start: await local(9, 40), end: await local(9, 50) } });
  assert.ok(s1.ok && s2.ok, JSON.stringify([s1, s2]));

  await page.click("#side .nav[data-go=timeline]");
  await page.click("#tlPrev");
  // The day's name changes at the click; its drawing follows when the answer arrives.
  await page.waitForFunction(
    (day) => tlDay === day && [...document.querySelectorAll("#tlTracks .lane.work .tl-seg")].some((s) => (s.getAttribute("data-tip") || "").includes("09:10")),
    yesterday,
  );
  const axis = await page.evaluate(() => [...document.querySelectorAll("#tlTracks .axis span")].map((s) => [s.textContent, parseFloat(s.style.left)]));
  assert.deepEqual(axis, [["09:00", 0], ["10:00", 25], ["11:00", 50], ["12:00", 75], ["13:00", 100]]);
  const segs = await page.evaluate(() => [...document.querySelectorAll("#tlTracks .lane.work .tl-seg")].map((s) => [s.className, s.getAttribute("data-tip")]));
  assert.deepEqual(segs, [
    ["tl-seg work", "<b>Work</b> · 20m<br>09:10 – 09:30<br><bdi>&lt;b&gt;Bold&lt;/b&gt; &amp; co</bdi><br><bdi>&lt;script&gt;x&lt;/script&gt;</bdi>"],
    ["tl-seg break", "<b>Break</b> · 10m<br>09:40 – 09:50"],
  ]);
  const figures = await page.evaluate(() => ["tlWork", "tlBreak", "tlAct", "tlShots"].map((id) => document.getElementById(id).textContent));
  assert.deepEqual(figures, ["20m", "10m", "—", "0"]);
  await page.click("#tlNext");
  await page.waitForFunction(() => tlDay === today());
  // There is no day after today to step to.
  assert.equal(await page.isDisabled("#tlNext"), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
