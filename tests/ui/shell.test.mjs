// The page shell: navigation, the settings lock, banners, toasts, dialogs, themes and languages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, sleep, tick, until, withStub } from "./harness.mjs";
import { idleSnapshot, VERSION } from "./stub-host.mjs";

const env = withStub();
const visible = (page) => page.evaluate(() => [...document.querySelectorAll("section.page.on")].map((s) => s.id));
const highlighted = (page) => page.evaluate(() => [...document.querySelectorAll("#side .nav.on")].map((b) => b.dataset.go));
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll(".toast")].map((x) => x.className + "|" + x.textContent));
const callsOf = (name) => env.stub.calls.filter((c) => c.name === name).map((c) => c.args);

test("navigation shows one section and highlights its button; unknown pages show the dashboard", async () => {
  const page = await open(env.browser, env.stub.url);
  assert.deepEqual(await visible(page), ["p-dashboard"]);
  assert.equal(await page.locator("#side .nav").count(), 9);
  assert.equal(await page.locator("#side .foot").textContent(), `Hourloom v${VERSION}`);
  await page.click("#side .nav[data-go=timeline]");
  assert.deepEqual(await visible(page), ["p-timeline"]);
  assert.deepEqual(await highlighted(page), ["timeline"]);
  assert.ok(callsOf("timeline").length >= 1);
  env.stub.emit({ type: "go", page: "no-such-page" });
  await page.waitForFunction(() => S.page === "dashboard");
  assert.deepEqual(await visible(page), ["p-dashboard"]);
  env.stub.emit({ type: "go", page: "timeline" });
  await page.waitForFunction(() => S.page === "timeline");
  await page.click("text=Dashboard");
  await page.click("[data-go=timeline] >> text=Open timeline");
  assert.deepEqual(await visible(page), ["p-timeline"]);
  await page.context().close();

  env.stub.state.start_page = "<b>bogus</b>";
  const p2 = await open(env.browser, env.stub.url);
  await p2.waitForFunction(() => document.querySelector("section.page.on"));
  assert.deepEqual(await visible(p2), ["p-dashboard"]);
  await p2.context().close();
});

test("settings lock: asks for the password, cancel and wrong keep the page, hiding locks again", async () => {
  env.stub.state.settings.protect_settings = true;
  env.stub.state.settings.has_vault = true;
  const page = await open(env.browser, env.stub.url);
  await page.click("#side .nav[data-go=timeline]");
  await page.click("#side .nav[data-go=settings]");
  await page.waitForSelector(".dialog");
  assert.equal(await page.locator(".dialog h2").textContent(), "Settings are locked");
  await page.click(".dialog [data-a=cancel]");
  assert.deepEqual(await visible(page), ["p-timeline"]);
  assert.deepEqual(await highlighted(page), ["timeline"]);

  await page.click("#side .nav[data-go=settings]");
  await page.fill(".dialog input", "nope");
  await page.press(".dialog input", "Enter");
  await page.waitForFunction(() => document.querySelector(".toast.err"));
  assert.match((await toasts(page)).join(), /err\|Wrong password\./);
  assert.deepEqual(await visible(page), ["p-timeline"]);
  assert.deepEqual(callsOf("check_password"), [{ password: "nope" }]);

  await page.click("#side .nav[data-go=settings]");
  await page.fill(".dialog input", "secret");
  await page.click(".dialog [data-a=ok]");
  await page.waitForFunction(() => S.page === "settings");
  assert.deepEqual(await highlighted(page), ["settings"]);
  await page.click("#side .nav[data-go=dashboard]");
  await page.click("#side .nav[data-go=settings]");
  assert.equal(await page.locator(".dialog").count(), 0, "unlocked until the window hides");

  // The window is hidden to the tray and shown again.
  await page.evaluate(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
  });
  await page.click("#side .nav[data-go=dashboard]");
  env.stub.emit({ type: "go", page: "settings" });
  await page.waitForSelector(".dialog");
  // Forgot password: the reset dialog's new password opens the page.
  await page.click(".dialog [data-a=forgot]");
  await page.waitForSelector("text=Reset your password");
  await page.fill("[data-f=a]", "abcd");
  await page.fill("[data-f=b]", "abce");
  await page.click(".dialog [data-a=ok]");
  assert.match((await toasts(page)).join(), /The passwords don't match\./);
  await page.fill("[data-f=b]", "abcd");
  await page.click(".dialog [data-a=ok]");
  await page.waitForFunction(() => S.page === "settings");
  assert.deepEqual(callsOf("reset_password"), [{ new: "abcd" }]);
  assert.match((await toasts(page)).join(), /ok\|New password saved\. 3 screenshots deleted\./);
  await page.context().close();
});

test("settings open without a question while no privacy password is set", async () => {
  env.stub.state.settings.protect_settings = true;
  const page = await open(env.browser, env.stub.url);
  await page.click("#side .nav[data-go=settings]");
  await page.waitForFunction(() => S.page === "settings");
  assert.equal(await page.locator(".dialog").count(), 0);
  await page.context().close();
});

test("idle banner follows idle_pending; update banner appears once", async () => {
  env.stub.state.update_ready = "1.2.0";
  const page = await open(env.browser, env.stub.url);
  const banners = () => page.evaluate(() => [...document.querySelectorAll("#banners .banner")].map((b) => b.id));
  assert.deepEqual(await banners(), ["updBanner"]);
  env.stub.emit({ type: "update", state: "ready", version: "1.2.0", notes: "" });
  env.stub.emit({ type: "update", state: "downloading", version: "1.3.0", pct: 0 });
  await tick(env, page, idleSnapshot({ session_secs: 1 })); // events arrive in order: those two are handled
  assert.deepEqual(await banners(), ["updBanner"]);
  assert.match(await page.locator("#updBanner").textContent(), /Version 1\.2\.0 is ready.*Restart to install the update\./);

  const from = Date.UTC(2024, 0, 1, 4, 0) / 1000; // 10:00 in Dhaka
  const pending = { from, to: from + 1500, secs: 1500 };
  await tick(env, page, idleSnapshot({ idle_pending: pending }));
  assert.deepEqual(await banners(), ["idleBanner", "updBanner"]);
  assert.equal(await page.locator("#idleBanner b").textContent(), "You were away for 25m");
  assert.equal(await page.locator("#idleBanner .bsub").textContent(), "10:00 – 10:25 · What should this time count as?");
  await page.evaluate(() => { document.getElementById("idleBanner").dataset.mark = "same"; });
  await tick(env, page, idleSnapshot({ idle_pending: { ...pending, to: from + 1600, secs: 1600 } }));
  assert.equal(await page.locator("#idleBanner").getAttribute("data-mark"), "same", "same period: not rebuilt");
  env.stub.emit(idleSnapshot({ idle_pending: { from: from + 5000, to: from + 6000, secs: 1000 } }));
  await page.waitForFunction(() => !document.getElementById("idleBanner").dataset.mark);
  env.stub.emit(idleSnapshot());
  await page.waitForFunction(() => !document.getElementById("idleBanner"));

  env.stub.emit(idleSnapshot({ idle_pending: pending }));
  await page.waitForSelector("#idleBanner");
  await page.click("#idleBanner [data-action=discard]");
  assert.equal(await page.locator("#idleBanner").count(), 0);
  await until(() => callsOf("resolve_idle").length === 1, "resolve_idle");
  assert.deepEqual(callsOf("resolve_idle"), [{ action: "discard" }]);
  await page.click("#updBanner button");
  await until(() => callsOf("install_update").length === 1, "install_update");
  await page.context().close();
});

test("toasts fade and go; errors are translated by code", async () => {
  const page = await open(env.browser, env.stub.url, { fakeTimers: true });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000); // time moves only when the test says so
  await page.evaluate(() => { toast("plain"); err("session.future"); err("bad rule"); });
  assert.deepEqual(await toasts(page), ["toast|plain", "toast err|The time can't be in the future.", "toast err|bad rule"]);
  await page.clock.runFor(3199);
  assert.ok((await toasts(page)).every((x) => !x.includes(" out")));
  await page.clock.runFor(2);
  assert.ok((await toasts(page)).every((x) => x.includes(" out")));
  await page.clock.runFor(398);
  assert.equal((await toasts(page)).length, 3);
  await page.clock.runFor(2);
  assert.deepEqual(await toasts(page), []);
  await page.context().close();
});

test("confirm and password dialogs answer as documented", async () => {
  const page = await open(env.browser, env.stub.url);
  const run = (fn) => page.evaluate((src) => { window.__answer = "pending"; eval(src).then((v) => { window.__answer = v; }); }, fn);
  const answer = () => page.waitForFunction(() => window.__answer !== "pending").then(() => page.evaluate(() => window.__answer));

  await run("confirmBox('Delete this session?', 'This can\\'t be undone.', 'Delete', true)");
  assert.equal(await page.locator(".dialog [data-a=yes]").getAttribute("class"), "btn danger");
  await page.click(".dialog [data-a=yes]");
  assert.equal(await answer(), true);
  await run("confirmBox('T', 'x')");
  assert.equal(await page.locator(".dialog [data-a=yes]").textContent(), "OK");
  await page.click(".dialog [data-a=no]");
  assert.equal(await answer(), false);
  await run("confirmBox('T', 'x')");
  await page.mouse.click(5, 5); // outside the box
  assert.equal(await answer(), null);
  assert.equal(await page.locator(".overlay").count(), 0);

  await run("askPassword('Title', 'Text')");
  await page.waitForFunction(() => document.activeElement.type === "password"); // focused after 60 ms
  await page.press(".dialog input", "Enter");
  assert.equal(await answer(), "");
  await run("askPassword('Title', 'Text')");
  await page.click(".dialog [data-a=cancel]");
  assert.equal(await answer(), null);

  await page.evaluate(() => { const m = modal("<p>x</p><button data-close>c</button>", { sticky: true, wide: true }); window.__m = m; });
  assert.equal(await page.locator(".dialog.wide").count(), 1);
  await page.mouse.click(5, 5);
  assert.equal(await page.locator(".overlay").count(), 1, "sticky dialogs stay");
  await page.click("[data-close]");
  assert.equal(await page.locator(".overlay").count(), 0);
  await page.context().close();
});

// The overlay covers the whole window, the title bar too: a press meant for the window's Close
// button, or a stray one on the dimmed area, must not throw away what was typed into a dialog.
test("a dialog that holds typed input stays open on a press outside it; untouched, it closes", async () => {
  const page = await open(env.browser, env.stub.url);
  const dialogs = page.locator("#layer .overlay");
  const closeButton = await page.locator("#bClose").boundingBox();
  const pressOn = async (x, y) => { await page.mouse.click(x, y); await sleep(50); };
  const cases = [
    { name: "Add time", page: "history", opener: "#hAdd", field: '[data-f="note"]' },
    { name: "invoice", page: "projects", opener: "#pjInvoice", field: '[data-f="notes"]' },
    { name: "backup", page: "settings", opener: 'button:text-is("Make a backup")', field: '[data-f="pw"]' },
  ];
  for (const c of cases) {
    await page.evaluate((p) => go(p), c.page);
    const openDialog = async () => {
      await page.click(`#p-${c.page} ${c.opener}`);
      await dialogs.locator(".dialog").waitFor();
    };
    await openDialog();
    await pressOn(20, 400);
    assert.equal(await dialogs.count(), 0, `${c.name}: untouched, a press outside closes it`);

    await openDialog();
    await dialogs.locator(c.field).fill("Call with Acme, 40 min");
    await pressOn(closeButton.x + closeButton.width / 2, closeButton.y + closeButton.height / 2);
    await pressOn(20, 400);
    assert.equal(await dialogs.count(), 1, `${c.name}: typed into, it stays`);
    assert.equal(await dialogs.locator(c.field).inputValue(), "Call with Acme, 40 min", `${c.name}: the text is kept`);
    await page.keyboard.press("Escape");
    assert.equal(await dialogs.count(), 0, `${c.name}: Escape closes it`);

    await openDialog();
    await dialogs.locator(c.field).fill("x");
    await dialogs.locator("[data-close]").click();
    assert.equal(await dialogs.count(), 0, `${c.name}: Cancel closes it`);
  }
  assert.deepEqual(callsOf("hide_main"), [], "the window was never closed");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the theme is set before the first paint from local storage", async () => {
  const themeAtFirstScript = async (stored, colorScheme) => {
    const page = await open(env.browser, env.stub.url, {
      colorScheme, ready: false,
      init: {
        fn: (stored) => {
          if (stored === null) localStorage.removeItem("zq-theme");
          else localStorage.setItem("zq-theme", stored);
          // Read the theme as soon as <body> starts, before any stylesheet or page script ran.
          new MutationObserver((_, obs) => {
            if (document.body) { window.__early = document.documentElement.getAttribute("data-theme"); obs.disconnect(); }
          }).observe(document, { childList: true, subtree: true });
        },
        arg: stored,
      },
    });
    const early = await page.evaluate(() => window.__early);
    await page.context().close();
    return early;
  };
  assert.equal(await themeAtFirstScript(null, "dark"), "light");
  assert.equal(await themeAtFirstScript("midnight", "light"), "midnight");
  assert.equal(await themeAtFirstScript("system", "dark"), "dark");
  assert.equal(await themeAtFirstScript("system", "light"), "light");
});

test("theme and language buttons save the documented patches and relabel the page", async () => {
  env.stub.state.settings.theme = "midnight";
  env.stub.state.snapshot = idleSnapshot({ today_breaks: 12 });
  const page = await open(env.browser, env.stub.url);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "midnight");
  await page.click("#bTheme");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  assert.equal(await page.evaluate(() => localStorage.getItem("zq-theme")), "light");
  await page.click("#bTheme");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  assert.deepEqual(callsOf("save_settings"), [{ patch: { theme: "light" } }, { patch: { theme: "dark" } }]);

  await page.click("#bLang");
  await page.waitForFunction(() => LANG === "bn");
  assert.deepEqual(callsOf("save_settings").at(-1), { patch: { lang: "bn" } });
  assert.equal(await page.locator("#side .nav[data-go=dashboard]").textContent(), "ড্যাশবোর্ড");
  assert.equal(await page.locator("#dActions button").textContent(), "কাজ শুরু");
  assert.equal(await page.locator("#dBreaks").textContent(), "১২টি বিরতি");
  assert.equal(await page.locator("#bTheme").getAttribute("title"), "থিম"); // the tooltips follow the language too
  // Another window switches back to English: the whole page follows.
  env.stub.emit({ type: "settings", settings: { ...env.stub.state.settings, lang: "en" } });
  await page.waitForFunction(() => LANG === "en");
  assert.equal(await page.locator("#dActions button").textContent(), "Start work");
  assert.equal(await page.locator("p-dashboard h3, #p-dashboard h3").first().textContent(), "Today at a glance");
  await page.context().close();
});

test("start-up reports the chosen language; the mini button flips the setting", async () => {
  env.stub.state.settings.lang = "";
  const page = await open(env.browser, env.stub.url, { locale: "bn-BD" });
  await until(() => callsOf("set_ui_lang").length === 1, "set_ui_lang");
  assert.deepEqual(callsOf("set_ui_lang"), [{ lang: "bn" }]);
  assert.equal(await page.locator("#dChip").textContent(), "ট্র্যাকিং বন্ধ");
  await page.click("#bMini");
  await page.waitForFunction(() => S.settings.mini_visible === true);
  env.stub.state.answers.mini = { err: "locked" };
  await page.click("#bMini");
  await page.waitForSelector(".toast.err");
  assert.equal(await page.locator(".toast.err").textContent(), "লক করা — আগে আনলক করুন।");
  assert.deepEqual(callsOf("mini"), [{ on: true }, { on: false }]);
  assert.equal(await page.evaluate(() => S.settings.mini_visible), true);
  await page.click("#bClose");
  await until(() => callsOf("hide_main").length === 1, "hide_main");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
