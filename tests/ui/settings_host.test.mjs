// The Settings page against the real program (the headless host with a fresh data folder): every
// control saves its own key, the page's rules for numbers, days, folders, themes and language,
// and the update card against a local HTTPS update server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { keepToasts, launch, NO_HOST, open, REAL_HOST, startRealHost, until } from "./harness.mjs";
import { startUpdateServer } from "./update_server.mjs";
import { VERSION } from "./stub-host.mjs";

const NOW = 1767262500; // 2026-01-01 16:15 in Dhaka
let host, browser, updates, cache;
before(async () => {
  if (!REAL_HOST) return;
  updates = await startUpdateServer();
  cache = fs.mkdtempSync(path.join(os.tmpdir(), "hl-cache-"));
  host = await startRealHost({ env: { ZQX_UPDATE_URL: updates.url, ZQX_UPDATE_CA_FILE: updates.ca, XDG_CACHE_HOME: cache } });
  await host.fake({ now: NOW });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.close();
  await updates?.close();
  if (cache) fs.rmSync(cache, { recursive: true, force: true });
});
const skip = () => NO_HOST;
const seeToast = (page, text) =>
  page.waitForFunction((want) => {
    const at = (window.__toasts || []).findIndex((x) => x.includes(want));
    if (at < 0) return false;
    window.__toasts.splice(at, 1);
    return true;
  }, text);
const stored = async () => (await host.call("get_state")).ok.settings;

async function openSettings() {
  const page = await open(browser, host.url, { clock: NOW * 1000, init: { fn: keepToasts } });
  await page.click("#side .nav[data-go=settings]");
  await page.waitForSelector("#p-settings.on .scard");
  return page;
}

// How a person changes each kind of control.
const field = (page, key) => page.locator(`#p-settings [data-key="${key}"]`);
const fill = (value) => async (page, key) => {
  await field(page, key).fill(value);
  await field(page, key).blur();
};
const choose = (value) => (page, key) => field(page, key).selectOption(value);
const toggle = (page, key) => page.locator(`#p-settings label.switch:has([data-key="${key}"])`).click();

test("every control saves its own key as it changes", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openSettings();
  const cases = [
    ["your_name", fill("Ada <b>Lovelace</b>"), "Ada <b>Lovelace</b>"],
    ["currency", fill("€"), "€"],
    ["autostart", toggle, true],
    ["start_minimized", toggle, false],
    ["auto_start_work", toggle, true],
    ["close_to_tray", toggle, false],
    ["idle_mode", choose("pause"), "pause"],
    ["idle_min", fill("500"), 120],
    ["work_reminder_min", fill("45"), 45],
    ["app_tracking", toggle, false],
    ["activity_tracking", toggle, false],
    ["sound", toggle, false],
    ["daily_goal_min", fill("7.5"), 450],
    ["pomo_focus", fill("50"), 50],
    ["pomo_short", fill("0"), 1],
    ["pomo_long", fill("20"), 20],
    ["pomo_rounds", fill("3"), 3],
    ["distraction_alert", toggle, false],
    ["eye_care", toggle, true],
    ["schedule_enabled", toggle, true],
    ["schedule_start", fill("08:30"), "08:30"],
    ["schedule_end", fill("17:15"), "17:15"],
    ["overtime_alert", toggle, false],
    ["shots_enabled", toggle, true],
    ["shots_interval_sec", choose("300"), 300],
    ["shots_random", toggle, false],
    ["shots_blur", toggle, true],
    ["shots_all_monitors", toggle, false],
    ["shots_keep_days", fill("7"), 7],
    ["shots_max_mb", fill("500"), 500],
    ["hotkeys", toggle, false],
    ["hk_toggle", fill("Ctrl+Alt+K"), "Ctrl+Alt+K"],
    ["hk_end", fill("Ctrl+Alt+J"), "Ctrl+Alt+J"],
    ["hk_mini", fill("Ctrl+Alt+N"), "Ctrl+Alt+N"],
    ["auto_report", choose("weekly"), "weekly"],
  ];
  for (const [key, act, want] of cases) {
    await act(page, key);
    await until(async () => JSON.stringify((await stored())[key]) === JSON.stringify(want), `${key} saved as ${want}`);
  }
  // A clamped number shows what was stored.
  assert.equal(await field(page, "idle_min").inputValue(), "120");
  const shell = await (await fetch(`${host.url}/shell-log`)).json();
  assert.ok(shell.some((c) => c.call === "autostart_set" && c.on === true), "autostart entry written");

  // Empty fields take their minimum; a fraction in a whole-number field is refused with a plain message.
  await fill("")(page, "idle_min");
  await until(async () => (await stored()).idle_min === 1, "idle_min at its minimum");
  await fill("2.5")(page, "work_reminder_min");
  await seeToast(page, "Use a whole number.");
  assert.equal((await stored()).work_reminder_min, 45);
  assert.equal(await field(page, "work_reminder_min").inputValue(), "45", "the field shows the kept value again");
  // A shortcut field refuses a word that is no shortcut, and shows the kept one again.
  await fill("banana")(page, "hk_toggle");
  await seeToast(page, "That is no shortcut. Type one like Ctrl+Alt+S.");
  assert.equal((await stored()).hk_toggle, "Ctrl+Alt+K");
  assert.equal(await field(page, "hk_toggle").inputValue(), "Ctrl+Alt+K");
  await fill("30")(page, "daily_goal_min");
  await until(async () => (await stored()).daily_goal_min === 1440, "goal of 30 h stored as 24 h");
  await fill("")(page, "daily_goal_min");
  await until(async () => (await stored()).daily_goal_min === 0, "empty goal stored as 0");

  // Work days: Sunday added in order, then every day off.
  await page.click('#p-settings .dayb[data-day="7"]');
  await until(async () => JSON.stringify((await stored()).schedule_days) === "[1,2,3,4,5,7]", "Sunday added");
  for (const day of [1, 2, 3, 4, 5, 7]) {
    await page.click(`#p-settings .dayb[data-day="${day}"].on`);
    await page.waitForSelector(`#p-settings .dayb[data-day="${day}"]:not(.on)`);
  }
  assert.deepEqual((await stored()).schedule_days, []);

  // Encrypting needs a privacy password first.
  await toggle(page, "shots_encrypt");
  await seeToast(page, "Set a privacy password first.");
  assert.equal(await field(page, "shots_encrypt").isChecked(), false);
  assert.equal((await stored()).shots_encrypt, false);
  // So does locking the settings: without one there would be nothing to ask for.
  await toggle(page, "protect_settings");
  await seeToast(page, "Set a privacy password first.");
  assert.equal(await field(page, "protect_settings").isChecked(), false);
  assert.equal((await stored()).protect_settings, false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("folders come from the folder picker; themes and language redraw the page", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openSettings();
  const before = await stored();
  const shots = "/home/ada/Pictures/Work <shots>";
  await host.fake({ dialogs: [shots, null] });
  await field(page, "shots_folder").click();
  await until(async () => (await stored()).shots_folder === shots, "shots folder saved");
  await page.waitForFunction((p) => [...document.querySelectorAll("#p-settings .sdesc")].some((d) => d.textContent === p), shots);
  await field(page, "reports_folder").click(); // dismissed: nothing saved
  await until(async () => {
    const log = await (await fetch(`${host.url}/shell-log`)).json();
    return log.filter((c) => c.call === "folder_dialog").length === 2;
  }, "second dialog");
  assert.equal((await stored()).reports_folder, before.reports_folder);
  const dialogs = (await (await fetch(`${host.url}/shell-log`)).json()).filter((c) => c.call === "folder_dialog");
  assert.equal(dialogs[0].start, "", "the default folder does not exist yet: the system chooses");

  await page.click('#p-settings .theme[data-tile="ocean"]');
  await page.waitForSelector('#p-settings .theme[data-tile="ocean"].on');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "ocean");
  assert.equal((await stored()).theme, "ocean");

  await choose("bn")(page, "lang");
  await page.waitForFunction(() => document.querySelector("#p-settings h1").textContent === "সেটিংস");
  assert.equal(await page.locator('#p-settings label.switch:has([data-key="autostart"])').locator("xpath=../..").locator("b").textContent(),
    "লগইনের সময় চালু");
  await choose("en")(page, "lang");
  await page.waitForFunction(() => document.querySelector("#p-settings h1").textContent === "Settings");
  await host.call("save_settings", { patch: { theme: "light" } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the update card: latest, a failed check, then a verified update that installs", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openSettings();
  const status = page.locator("#p-settings .supd");
  const button = page.locator("#updCheck");
  assert.equal(await status.textContent(), `You have version ${VERSION}.`);

  updates.serve(updates.signed(VERSION));
  await button.click();
  await page.waitForFunction((v) => document.querySelector("#p-settings .supd").textContent === `You have the latest version (${v}).`, VERSION);
  assert.equal(await button.isEnabled(), true);

  updates.serve("<html>not a manifest</html>");
  await button.click();
  await page.waitForFunction(() => document.querySelector("#p-settings .supd").textContent === "Couldn't check right now — try again later.");

  updates.serve(updates.signed("1.1.0"));
  await button.click();
  await page.waitForFunction(() => document.querySelector("#p-settings .supd").textContent === "Version 1.1.0 is ready — restart to install.");
  await page.waitForSelector("#updBanner");
  assert.equal(await page.locator("#updBanner b").textContent(), "Version 1.1.0 is ready");
  const asked = updates.requests.filter((r) => r.startsWith("/latest.json"));
  assert.ok(asked.every((r) => r.includes(`?t=${NOW}`)), "the frozen host clock dates each request");

  // An installer that cannot run: the page says why, in words, and stays usable.
  const installer = path.join(cache, "Hourloom", "updates", "Hourloom-setup-1.1.0.exe");
  fs.chmodSync(installer, 0o600);
  await page.click("#updBanner button");
  const refused = "The update could not be started: Permission denied (os error 13)";
  await seeToast(page, refused);
  await page.waitForFunction((want) => document.querySelector("#p-settings .supd").textContent === want, refused);
  assert.equal(await page.locator("#updBanner button").isEnabled(), true);
  assert.equal(fs.existsSync(updates.marker), false);

  fs.chmodSync(installer, 0o700);
  await page.click("#updBanner button");
  await until(() => fs.existsSync(updates.marker) && fs.readFileSync(updates.marker, "utf8") === "/S\n", "the installer ran with /S");
  // The quit follows the installer's start: the marker may be written before it is logged.
  await until(async () => {
    const log = await (await fetch(`${host.url}/shell-log`)).json();
    return log.some((c) => c.call === "exit" && c.code === 0);
  }, "the program quits after starting the installer");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a save that settings.json cannot take is said, and the control shows the stored value again", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openSettings();
  const was = (await stored()).sound;
  const file = path.join(host.data, "settings.json");
  const kept = fs.existsSync(file) ? fs.readFileSync(file) : null;
  fs.rmSync(file, { force: true });
  fs.mkdirSync(path.join(file, "x"), { recursive: true }); // a folder in its place: the rename fails
  await toggle(page, "sound");
  await seeToast(page, "settings.json: Is a directory");
  await page.waitForFunction((want) => document.querySelector('#p-settings [data-key="sound"]').checked === want, was);
  assert.equal((await stored()).sound, was);
  fs.rmSync(file, { recursive: true });
  if (kept) fs.writeFileSync(file, kept, { mode: 0o600 });
  await toggle(page, "sound");
  await until(async () => (await stored()).sound === !was, "saved once the file can be written");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("in Bangla that error is a Bangla sentence naming the file, the system's reason kept as it is", async (t) => {
  if (skip()) return t.skip(skip());
  assert.ok((await host.call("save_settings", { patch: { lang: "bn" } })).ok);
  const page = await openSettings();
  const file = path.join(host.data, "settings.json");
  const kept = fs.readFileSync(file);
  fs.rmSync(file);
  fs.mkdirSync(path.join(file, "x"), { recursive: true });
  await toggle(page, "sound");
  await seeToast(page, "settings.json ফাইলে সেটিংস সংরক্ষণ করা যায়নি: Is a directory");
  fs.rmSync(file, { recursive: true });
  fs.writeFileSync(file, kept, { mode: 0o600 });
  assert.ok((await host.call("save_settings", { patch: { lang: "en" } })).ok);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("privacy password, reset, backup and restore against the real vault", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openSettings();
  const dialog = page.locator("#pwDialog");
  const save = () => dialog.locator('[data-a="save"]').click();

  // No password yet: encrypting is refused; a first password makes the row "Change password".
  await page.click("#pwSet");
  await dialog.locator('[data-f="new"]').fill("abc");
  await dialog.locator('[data-f="again"]').fill("abc");
  await save();
  await seeToast(page, "Use at least 4 characters.");
  await dialog.locator('[data-f="new"]').fill("secret1");
  await dialog.locator('[data-f="again"]').fill("secret1");
  await save();
  await seeToast(page, "Password saved.");
  await page.waitForFunction(() => document.getElementById("pwSet").textContent === "Change");
  assert.equal((await stored()).has_vault, true);
  await toggle(page, "shots_encrypt");
  await until(async () => (await stored()).shots_encrypt === true, "encrypt saved once a password exists");

  // A wrong current password is said; Forgot resets with a new one.
  await page.click("#pwSet");
  await dialog.locator('[data-f="old"]').fill("nope");
  await dialog.locator('[data-f="new"]').fill("secret2");
  await dialog.locator('[data-f="again"]').fill("secret2");
  await save();
  await seeToast(page, "The current password is wrong.");
  await dialog.locator('[data-a="forgot"]').click();
  const reset = page.locator(".dialog", { hasText: "Reset your password" });
  await reset.locator('[data-f="a"]').fill("secret3");
  await reset.locator('[data-f="b"]').fill("secret3");
  await reset.locator('[data-a="ok"]').click();
  await seeToast(page, "New password saved. 0 screenshots deleted.");
  assert.equal((await host.call("check_password", { password: "secret3" })).ok, true);

  // A backup to the file the save dialog answers, then a change, then the restore brings it back.
  const file = path.join(os.tmpdir(), `hl-settings-${process.pid}.zqbackup`);
  await fill("Before Backup")(page, "your_name");
  await until(async () => (await stored()).your_name === "Before Backup", "name saved");
  await host.fake({ dialogs: [null, file, file, file] });
  const backup = page.locator("#backupDialog");
  await page.click("#bkMake");
  await backup.locator('[data-f="pw"]').fill("bkpass1");
  await backup.locator('[data-f="again"]').fill("bkpass1");
  await backup.locator('[data-a="go"]').click();
  await backup.waitFor({ state: "detached" }); // dismissed: nothing said
  await page.click("#bkMake");
  await backup.locator('[data-f="pw"]').fill("bkpass1");
  await backup.locator('[data-f="again"]').fill("bkpass1");
  await backup.locator('[data-a="go"]').click();
  await seeToast(page, "Backup saved.");
  assert.ok(fs.statSync(file).size > 0);

  await fill("After Backup")(page, "your_name");
  await until(async () => (await stored()).your_name === "After Backup", "name changed");
  const restore = page.locator("#restoreDialog");
  await page.click("#bkRestore");
  await restore.locator('[data-f="pw"]').fill("wrong-one");
  await restore.locator('[data-a="go"]').click();
  await seeToast(page, "The backup password is wrong, or the file is damaged.");
  await restore.locator('[data-f="pw"]').fill("bkpass1");
  await restore.locator('[data-a="go"]').click();
  await seeToast(page, "Backup restored.");
  await page.waitForFunction(() => document.querySelector('#p-settings [data-key="your_name"]').value === "Before Backup");
  assert.equal((await stored()).your_name, "Before Backup");
  // The restore dialog starts in the documents folder, offering backups only.
  const opened = (await (await fetch(`${host.url}/shell-log`)).json()).filter((c) => c.call === "open_dialog");
  assert.ok(opened.length >= 1 && opened.every((c) => c.start.endsWith("/Documents/Hourloom") && fs.statSync(c.start).isDirectory()));
  assert.deepEqual(opened[0].filter, { name: "Hourloom backup", extension: "zqbackup" });
  fs.rmSync(file, { force: true });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
