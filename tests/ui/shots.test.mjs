// The Screenshots page against the real program: the headless host (one synthetic monitor)
// with a fresh data folder and a frozen clock, driven as a person would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { dhaka, launch, NO_HOST, open, REAL_HOST, startRealHost, until } from "./harness.mjs";

// A Tuesday mid-morning in Dhaka, where the browser and the host run.
const NOW = dhaka("2024-05-14 10:30");

let host, browser;
before(async () => {
  if (!REAL_HOST) return;
  host = await startRealHost({ now: NOW });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.close();
});
const skip = () => NO_HOST;

async function shotsPage(opts = {}, now = NOW) {
  await host.fake({ now });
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
  await page.waitForSelector(".toast >> text=1 screenshot saved.");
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

test("a sealed screenshot asks for the privacy password: a wrong one says so, the right one shows it", async (t) => {
  if (skip()) return t.skip(skip());
  const day = dhaka("2024-05-11 09:00");
  assert.equal((await host.call("set_password", { new: "moth and lamp" })).ok?.has_vault, true);
  await host.call("vault", { action: "lock" });
  await host.call("save_settings", { patch: { shots_enabled: true, shots_encrypt: true } });
  try {
    await host.fake({ now: day });
    assert.deepEqual(await host.call("shot_now"), { ok: 1 });
  } finally {
    await host.call("save_settings", { patch: { shots_encrypt: false } });
  }
  const [sealed] = (await list("2024-05-11")).shots;
  assert.ok(sealed.encrypted && sealed.path.endsWith(".zqs"), JSON.stringify(sealed));

  const page = await shotsPage();
  await page.selectOption("#shDay", "2024-05-11");
  await page.waitForSelector("#shBanner .shot-banner >> text=These screenshots are encrypted");
  assert.equal(await page.locator("#shGrid .shot-tile .shot-lock").count(), 1);
  assert.equal(await loaded(page), 0, "no thumbnail while locked");

  const ask = async (password) => {
    await tiles(page).first().click();
    await page.waitForSelector(".dialog h2 >> text=Unlock screenshots");
    await page.fill(".dialog input[type=password]", password);
    await page.click('.dialog [data-a="ok"]');
  };
  await ask("moth and lamb");
  await page.waitForSelector(".toast >> text=Wrong password.");
  assert.equal(await page.locator(".viewer").count(), 0);
  assert.equal((await host.call("shots_list", { day: "2024-05-11" })).ok.unlocked, false);

  await ask("moth and lamp");
  await page.waitForSelector(".toast >> text=Unlocked for 10 minutes.");
  await until(async () => (await loaded(page)) === 1, "the thumbnail after unlocking");
  await page.waitForSelector("#shLock:not(.hidden)");
  await tiles(page).first().click();
  await page.waitForSelector(".viewer .viewer-img");
  const size = await page.$eval(".viewer .viewer-img", (img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
  assert.deepEqual(size, [1920, 1080]);
  // A sealed file is never shown in its folder: a plain copy is saved instead.
  assert.equal(await page.locator(".viewer >> text=Show in folder").count(), 0);
  await page.click(".viewer >> text=Save a copy");
  const copy = sealed.path.replace(/\.zqs$/, ".jpg");
  await until(async () => (await shellCalls("open_path")).some((c) => c.path === copy && c.select), "the copy shown");
  assert.equal(fs.readFileSync(copy).subarray(0, 3).toString("hex"), "ffd8ff");
  await page.click(".viewer >> text=Close");
  await page.click("#shLock");
  await page.waitForSelector("#shGrid .shot-tile .shot-lock");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("in Bangla: a day of screenshots and an empty day", async (t) => {
  if (skip()) return t.skip(skip());
  const day = dhaka("2024-05-09 14:05");
  await host.call("save_settings", { patch: { lang: "bn", shots_enabled: true } });
  try {
    await host.fake({ now: day });
    await host.call("shot_now");
    await host.fake({ now: day + 3600 });
    await host.call("shot_now");
    // Today has none: the empty state, in Bangla.
    const page = await shotsPage({}, dhaka("2024-05-20 10:00"));
    await page.waitForSelector("#shGrid .shot-empty");
    assert.equal(await page.locator("#p-shots h1").textContent(), "স্ক্রিনশট");
    assert.match(await page.locator("#shGrid .shot-empty").textContent(), /এই দিনে কোনো স্ক্রিনশট নেই।/);
    assert.equal(await page.locator("#shNow span").textContent(), "এখনই একটি তুলুন");
    const options = await page.$$eval("#shDay option", (os) => os.map((o) => [o.value, o.textContent]));
    const bangla = (s) => !/[0-9]/.test(s) && /[০-৯]/.test(s);
    assert.ok(options.every(([, text]) => bangla(text)), JSON.stringify(options));
    assert.ok(options.some(([value, text]) => value === "2024-05-09" && text.endsWith("(২)")), JSON.stringify(options));

    await page.selectOption("#shDay", "2024-05-09");
    await until(async () => (await loaded(page)) === 2, "two thumbnails");
    const captions = await page.$$eval("#shGrid .shot-cap", (cs) => cs.map((c) => [...c.children].map((s) => s.textContent)));
    assert.deepEqual(captions, [["১৪:০৫", "মনিটর ১"], ["১৫:০৫", "মনিটর ১"]]);
    assert.match(await page.locator("#shSub").textContent(), /^মোট [০-৯]+\.[০-৯] MB। কাজের সময় তোলা।$/);
    await tiles(page).first().click();
    await page.waitForSelector(".viewer .viewer-img");
    assert.match(await page.locator(".viewer-info").textContent(), / · ১৪:০৫ · মনিটর ১$/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await host.call("save_settings", { patch: { lang: "en" } });
  }
});

test("a picture of several megabytes reaches the viewer through the bridge", async (t) => {
  if (skip()) return t.skip(skip());
  const day = dhaka("2024-05-08 11:00");
  // A noisy screen at the highest quality: JPEG cannot make it small.
  assert.deepEqual(await host.fake({ now: day, monitor: { width: 1920, height: 1300, noise: true } }), { ok: true });
  await host.call("save_settings", { patch: { shots_enabled: true, shots_quality: 95 } });
  try {
    assert.deepEqual(await host.call("shot_now"), { ok: 1 });
  } finally {
    await host.fake({ monitor: { width: 1920, height: 1080, noise: false } });
    await host.call("save_settings", { patch: { shots_quality: 60 } });
  }
  const [big] = (await list("2024-05-08")).shots;
  assert.ok(big.size > 5.5e6, `${big.size} bytes`);

  const page = await shotsPage();
  await page.selectOption("#shDay", "2024-05-08");
  await until(async () => (await loaded(page)) === 1, "the thumbnail");
  await tiles(page).first().click();
  await page.waitForSelector(".viewer .viewer-img", { timeout: 60000 });
  const got = await page.$eval(".viewer .viewer-img", (img) =>
    img.decode().then(() => ({ length: img.src.length, size: [img.naturalWidth, img.naturalHeight] })));
  assert.deepEqual(got.size, [1920, 1300]);
  assert.equal(got.length, "data:image/jpeg;base64,".length + Math.ceil(big.size / 3) * 4);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
