// A main window that rested: the desktop shell asks the page with a cancelable "hourloom-rest"
// event, ends its web process, and loads the address the page left (its view in the fragment)
// when the window is shown again. Here the rest is that event and a reload of the same address.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open as openHost, sleep, until, withStub } from "./harness.mjs";
import { defaultSettings, idleSnapshot } from "./stub-host.mjs";

const env = withStub();

const PROJECTS = [
  { id: 1, name: "Alpha", client: "", color: "#4f46e5", rate: 0, total: 0, today: 0, archived: false },
  { id: 2, name: "Beta", client: "", color: "#06b6d4", rate: 40, total: 3600, today: 0, archived: false },
];

async function open(page) {
  env.stub.state.settings = { ...defaultSettings(), daily_goal_min: 0 };
  env.stub.state.snapshot = idleSnapshot({ goal_min: 0 });
  env.stub.state.start_page = page;
  env.stub.state.answers = {
    projects: { ok: PROJECTS },
    stats_range: { ok: { total: {}, days: [], hours: [], projects: [] } },
    heatmap: { ok: { days: {}, goal: 0, streak: 0, best_streak: 0 } },
    goals: { ok: { streak: 0, best: 0, pomos: 0, badges: [] } },
  };
  const p = await openHost(env.browser, env.stub.url);
  env.opened.push(p.context());
  await p.waitForFunction((id) => document.querySelector("#p-" + id + ".on"), page);
  return p;
}

// What the shell does before it ends the web process: true when the page refused.
const askRest = (page) => page.evaluate(() => {
  const ask = new CustomEvent("hourloom-rest", { cancelable: true });
  window.dispatchEvent(ask);
  return ask.defaultPrevented;
});

// The rest, then the page loaded again from the address it left.
async function restAndWake(page) {
  assert.equal(await askRest(page), false, "the page let the window rest");
  env.stub.calls.length = 0;
  await page.reload();
  await page.waitForFunction(() => typeof S !== "undefined" && S.version !== "");
  await sleep(200);
}
const args = (cmd) => env.stub.calls.filter((c) => c.name === cmd).map((c) => c.args);
const shownPage = (page) => page.evaluate(() => document.querySelector("section.page.on")?.id);

test("a rested window comes back on its page with its choices", async () => {
  // The dashboard is where a fresh start opens: each case moves away from it first.
  const cases = [
    {
      name: "projects keeps its project",
      choose: async (p) => {
        await p.goto(env.stub.url + "/index.html");
        await p.waitForFunction(() => typeof S !== "undefined" && S.version !== "");
        await p.locator('#side .nav[data-go="projects"]').click();
        await p.locator('.pj-row[data-id="2"]').click();
        await until(() => args("tasks").some((a) => a.projectId === 2), "Beta's tasks");
      },
      page: "p-projects",
      check: async (p) => {
        await until(() => args("tasks").some((a) => a.projectId === 2), "Beta's tasks after waking");
        assert.equal(await p.locator(".pj-row.on").getAttribute("data-id"), "2");
      },
    },
    {
      name: "timeline keeps its day",
      choose: async (p) => {
        await p.locator('#side .nav[data-go="timeline"]').click();
        await p.locator("#tlPrev").click();
        await p.locator("#tlPrev").click();
        await until(() => args("timeline").some((a) => a.day === "2026-03-08"), "two days back");
      },
      page: "p-timeline",
      check: async () => {
        await until(() => args("timeline").length > 0, "the timeline after waking");
        assert.deepEqual(args("timeline").map((a) => a.day), ["2026-03-08"]);
      },
    },
    {
      name: "reports keep their range and year",
      choose: async (p) => {
        await p.locator('#side .nav[data-go="reports"]').click();
        await p.locator('#repRange button[data-range="month"]').click();
        await p.locator("#heatPrev").click();
        await until(() => args("heatmap").some((a) => a.year === 2025), "last year's heat map");
      },
      page: "p-reports",
      check: async (p) => {
        assert.equal(await p.locator("#repRange button.on").getAttribute("data-range"), "month");
        await until(() => args("heatmap").length > 0, "the heat map after waking");
        assert.deepEqual(args("heatmap"), [{ year: 2025 }]);
      },
    },
    {
      name: "focus stays focus (the mini's Open shows the window without naming a page)",
      choose: async (p) => {
        await p.locator('#side .nav[data-go="focus"]').click();
      },
      page: "p-focus",
      check: async () => {},
    },
  ];
  const page = await open("dashboard");
  for (const c of cases) {
    await c.choose(page);
    await restAndWake(page);
    assert.equal(await shownPage(page), c.page, c.name);
    await c.check(page);
  }
  // A fresh start (no view in the address) opens where the settings say.
  await page.goto(env.stub.url + "/index.html");
  await page.waitForFunction(() => document.querySelector("#p-dashboard.on"));
  assert.deepEqual(page.errors, []);
});

test("a view in the address that does not fit is ignored, piece by piece", async () => {
  const page = await open("dashboard");
  const view = { page: "nowhere", tlDay: "yesterday", repRange: "decade", heatYear: 99999, curProject: "2" };
  // Only a change of fragment would not load the page again.
  await page.goto("about:blank");
  await page.goto(env.stub.url + "/index.html#view=" + encodeURIComponent(JSON.stringify(view)));
  await page.waitForFunction(() => document.querySelector("#p-dashboard.on"));
  assert.equal(await page.evaluate(() => location.hash), "", "the view is taken out of the address");
  assert.deepEqual(await page.evaluate(() => [tlDay, repRange, heatYear, curProject]), ["2026-03-10", "week", 2026, null]);
  await page.goto("about:blank");
  await page.goto(env.stub.url + "/index.html#view=%7Bbroken");
  await page.waitForFunction(() => document.querySelector("#p-dashboard.on"));
  assert.deepEqual(page.errors, []);
});

test("a dialog holding typed input keeps the window from resting; untouched or closed, it does not", async () => {
  const page = await open("projects");
  await page.locator("#pjInvoice").click();
  const dialog = page.locator("#layer .overlay .dialog");
  await dialog.waitFor();
  assert.equal(await askRest(page), false, "an untouched dialog");
  await dialog.locator('[data-f="number"]').fill("INV-7");
  assert.equal(await askRest(page), true, "typed into");
  assert.equal(await askRest(page), true, "asked again a minute later");
  await page.keyboard.press("Escape");
  await until(async () => (await page.locator("#layer .overlay").count()) === 0, "the dialog closed");
  assert.equal(await askRest(page), false, "closed");
  assert.deepEqual(page.errors, []);
});
