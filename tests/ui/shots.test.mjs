// The Screenshots page against the real program: the headless host (one synthetic monitor)
// with a fresh data folder and a frozen clock, driven as a person would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { dhaka, launch, open, REAL_HOST, startRealHost, until } from "./harness.mjs";

// A Tuesday mid-morning in Dhaka, where the browser and the host run.
const NOW = dhaka("2024-05-14 10:30");

let host, browser, missing = [];
before(async () => {
  if (!REAL_HOST) return;
  host = await startRealHost({ now: NOW });
  for (const name of ["shots_list", "shot_image", "shots_delete", "shot_export"]) { // shot_now would capture
    const res = await fetch(`${host.url}/invoke/${name}`, { method: "POST", body: JSON.stringify({ id: "probe", ids: "probe", day: 0 }) });
    if (res.status === 404) missing.push(name);
  }
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.close();
});
const skip = () => (!REAL_HOST ? "no headless host in this build" : missing.length ? "host lacks " + missing.join(", ") : false);

async function shotsPage(opts = {}) {
  await host.fake({ now: NOW });
  const page = await open(browser, host, opts);
  await page.click("#side .nav[data-go=shots]");
  return page;
}

const tiles = (page) => page.locator("#shGrid .shot-tile");
const loaded = (page) => page.evaluate(() => document.querySelectorAll("#shGrid .shot-tile img.shot-img").length);
const shellCalls = async (call) => (await (await fetch(`${host.url}/shell-log`)).json()).filter((c) => c.call === call);
const list = async (day) => (await host.call("shots_list", { day })).ok;

test("a day of screenshots: days, thumbnails, the viewer, taking one now and deleting", async (t) => {
  if (skip()) return t.skip(skip());
  await host.call("save_settings", { patch: { shots_enabled: true } });
  await host.fake({ now: NOW - 86400 });
  assert.deepEqual(await host.call("shot_now"), { ok: 1 });
  await host.fake({ now: NOW });
  await host.call("shot_now");
  await host.fake({ now: NOW + 60 });
  await host.call("shot_now");

  const page = await shotsPage();
  await until(async () => (await loaded(page)) === 2, "two thumbnails");
  const days = await page.$$eval("#shDay option", (os) => os.map((o) => [o.value, o.textContent]));
  const label = (d) => page.evaluate((d) => dateLabel(d), d);
  assert.deepEqual(days, [["2024-05-14", `${await label("2024-05-14")} (2)`], ["2024-05-13", `${await label("2024-05-13")} (1)`]]);
  const captions = await page.$$eval("#shGrid .shot-cap", (cs) => cs.map((c) => c.textContent));
  assert.deepEqual(captions, ["10:30Monitor 1", "10:31Monitor 1"]);
  assert.match(await page.locator("#shSub").textContent(), /^\d+\.\d MB in total\. Taken while you work\.$/);
  assert.equal(await page.locator("#shLock").isVisible(), false);
  const src = await page.locator("#shGrid img.shot-img").first().getAttribute("src");
  assert.ok(src.startsWith("data:image/jpeg;base64,/9j/"), src.slice(0, 40));

  // The viewer: the whole picture, the row under it, moving on, showing the file.
  await tiles(page).first().click();
  await page.waitForSelector(".viewer .viewer-img");
  const size = await page.$eval(".viewer .viewer-img", (img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
  assert.deepEqual(size, [1920, 1080]);
  assert.equal(await page.locator(".viewer-info").textContent(), `${await label("2024-05-14")} · 10:30 · Monitor 1`);
  await page.click(".viewer >> text=Show in folder");
  const first = (await list("2024-05-14")).shots[0];
  await until(async () => (await shellCalls("open_path")).some((c) => c.path === first.path && c.select), "the file shown");
  await page.click(".viewer >> text=›");
  await page.waitForFunction(() => document.querySelector(".viewer-info")?.textContent.includes("10:31"));
  await page.click(".viewer >> text=›"); // at the end: only closes
  await page.waitForSelector(".viewer", { state: "detached" });

  // Delete from the viewer: no question, the tile and the file go.
  await tiles(page).first().click();
  await page.waitForSelector(".viewer .viewer-img");
  await page.click(".viewer >> text=Delete");
  await page.waitForSelector(".viewer", { state: "detached" });
  await until(async () => (await tiles(page).count()) === 1, "one tile left");
  assert.equal(fs.existsSync(first.path), false);

  // An older day, then "Take one now" jumps back to today.
  await page.selectOption("#shDay", "2024-05-13");
  await page.waitForFunction(() => shotData && shotData.shots.length === 1 && shotDay === "2024-05-13");
  await page.click("#shNow");
  await page.waitForSelector(".toast >> text=1 screenshot(s) saved.");
  await page.waitForFunction(() => shotDay === "2024-05-14" && document.querySelectorAll("#shGrid .shot-tile").length === 2);
  // Open folder opens the screenshots folder.
  await page.click("#shFolder");
  const folder = (await host.call("get_state")).ok.settings.shots_folder;
  await until(async () => (await shellCalls("open_path")).some((c) => c.path === folder && !c.select), "the folder opened");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("thumbnails load as tiles scroll into the main area", async (t) => {
  if (skip()) return t.skip(skip());
  await host.fake({ now: NOW + 7200 });
  for (let i = 0; i < 36; i++) await host.call("shot_now");
  const page = await shotsPage({ viewport: { width: 920, height: 620 } });
  await page.evaluate(() => { shotDay = "2024-05-14"; return loadShots(); });
  await page.waitForFunction(() => document.querySelectorAll("#shGrid .shot-tile").length >= 37);
  await until(async () => (await loaded(page)) > 0, "the first thumbnails");
  const total = await tiles(page).count();
  await page.waitForTimeout(300); // nothing below the fold may follow on its own
  const early = await loaded(page);
  assert.ok(early < total, `${early} of ${total} loaded before scrolling`);
  await page.evaluate(() => { document.getElementById("main").scrollTop = 1e6; });
  await until(async () => (await loaded(page)) > early, "thumbnails after scrolling");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
