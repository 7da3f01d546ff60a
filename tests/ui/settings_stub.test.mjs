// The Settings page's password, reset, backup and restore dialogs and the encrypt rule, against the
// page-only stub, whose answers each test sets (the program's own answers are tested in C++).
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, until, withStub } from "./harness.mjs";

const env = withStub();
const callsOf = (name) => env.stub.calls.filter((c) => c.name === name).map((c) => c.args);
const seeToast = (page, text) => page.locator("#toasts .toast").filter({ hasText: text }).first().waitFor();
const NOW = Date.UTC(2026, 0, 1, 10, 15);

async function openSettings() {
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.click("#side .nav[data-go=settings]");
  await page.waitForSelector("#p-settings.on .scard");
  return page;
}
const rowTitle = (page) => page.locator("#pwSet").locator("xpath=../..").locator("b").textContent();

test("first password: the fields must agree, errors keep the dialog, success turns the row into Change", async () => {
  const page = await openSettings();
  assert.equal(await rowTitle(page), "Set a password");
  assert.equal(await page.locator("#pwSet").textContent(), "Set");
  await page.click("#pwSet");
  const dialog = page.locator("#pwDialog");
  assert.equal(await dialog.locator("h2").textContent(), "Set a password");
  assert.equal(await dialog.locator('[data-f="old"]').count(), 0);
  assert.equal(await dialog.locator('[data-a="forgot"]').count(), 0);

  await dialog.locator('[data-f="new"]').fill("abcd");
  await dialog.locator('[data-f="again"]').fill("abce");
  await dialog.locator('[data-a="save"]').click();
  await seeToast(page, "The passwords don't match.");
  assert.deepEqual(callsOf("set_password"), []);

  env.stub.state.answers.set_password = { err: "pw.short" };
  await dialog.locator('[data-f="again"]').fill("abcd");
  await dialog.locator('[data-a="save"]').click();
  await seeToast(page, "Use at least 4 characters.");
  assert.equal(await dialog.count(), 1);

  env.stub.state.answers.set_password = () => ({ ok: { ...env.stub.state.settings, has_vault: true } });
  await dialog.locator('[data-a="save"]').click();
  await seeToast(page, "Password saved.");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(callsOf("set_password").at(-1), { old: null, new: "abcd" });
  assert.equal(await rowTitle(page), "Change password");
  assert.equal(await page.locator("#pwSet").textContent(), "Change");

  // With a password, encrypting is allowed.
  await page.locator('#p-settings label.switch:has([data-key="shots_encrypt"])').click();
  await until(() => callsOf("save_settings").some((a) => a.patch.shots_encrypt === true), "encrypt saved");
  assert.deepEqual(page.errors, []);
});

test("changing a password: the current one is asked, a wrong one is said, Forgot resets", async () => {
  env.stub.state.settings.has_vault = true;
  const page = await openSettings();
  await page.click("#pwSet");
  const dialog = page.locator("#pwDialog");
  assert.equal(await dialog.locator("h2").textContent(), "Change password");
  env.stub.state.answers.set_password = { err: "pw.wrong" };
  await dialog.locator('[data-f="old"]').fill("nope");
  await dialog.locator('[data-f="new"]').fill("newpass");
  await dialog.locator('[data-f="again"]').fill("newpass");
  await dialog.locator('[data-a="save"]').click();
  await seeToast(page, "The current password is wrong.");
  assert.deepEqual(callsOf("set_password").at(-1), { old: "nope", new: "newpass" });

  await dialog.locator('[data-a="forgot"]').click();
  await dialog.waitFor({ state: "detached" });
  const reset = page.locator(".dialog", { hasText: "Reset your password" });
  await reset.locator('[data-f="a"]').fill("fresh1");
  await reset.locator('[data-f="b"]').fill("fresh2");
  await reset.locator('[data-a="ok"]').click();
  await seeToast(page, "The passwords don't match.");
  await reset.locator('[data-f="b"]').fill("fresh1");
  await reset.locator('[data-a="ok"]').click();
  await seeToast(page, "New password saved. 3 screenshots deleted.");
  await reset.waitFor({ state: "detached" });
  assert.deepEqual(callsOf("reset_password"), [{ new: "fresh1" }]);
  assert.equal(await rowTitle(page), "Change password");
  assert.deepEqual(page.errors, []);
});

test("backup: a short password keeps the dialog, a dismissed save says nothing, a saved one says so", async () => {
  const page = await openSettings();
  const dialog = page.locator("#backupDialog");
  const run = async (answer, pw, again = pw) => {
    env.stub.state.answers.backup_create = answer;
    await dialog.locator('[data-f="pw"]').fill(pw);
    await dialog.locator('[data-f="again"]').fill(again);
    await dialog.locator('[data-a="go"]').click();
  };
  await page.click("#bkMake");
  assert.equal(await dialog.locator("h2").textContent(), "Make a backup");
  // The password is asked twice: a typo would make a backup that can never be restored.
  await run({ ok: { path: "/never" } }, "abcd", "abce");
  await seeToast(page, "The passwords don't match.");
  assert.deepEqual(callsOf("backup_create"), []);
  assert.equal(await dialog.count(), 1);
  await run({ err: "pw.short" }, "abc");
  await seeToast(page, "Use at least 4 characters.");
  assert.equal(await dialog.locator('[data-a="go"]').isEnabled(), true);

  await run({ ok: { cancelled: true } }, "abcd");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".toast", { hasText: "Backup saved." }).count(), 0);

  await page.click("#bkMake");
  await run({ ok: { path: "/home/ada/Documents/Hourloom/Hourloom backup 2026-01-01.zqbackup" } }, "abcd");
  await seeToast(page, "Backup saved.");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(callsOf("backup_create"), [{ password: "abc" }, { password: "abcd" }, { password: "abcd" }]);
  assert.deepEqual(page.errors, []);
});

test("restore: errors keep the dialog; a restore reloads settings, theme and language", async () => {
  const page = await openSettings();
  const dialog = page.locator("#restoreDialog");
  await page.click("#bkRestore");
  assert.equal(await dialog.locator("h2").textContent(), "Restore a backup");
  assert.match(await dialog.locator('[data-a="go"]').getAttribute("class"), /danger/);
  env.stub.state.answers.backup_restore = { err: "backup.bad_password" };
  await dialog.locator('[data-f="pw"]').fill("wrong");
  await dialog.locator('[data-a="go"]').click();
  await seeToast(page, "The backup password is wrong, or the file is damaged.");
  env.stub.state.answers.backup_restore = { err: "backup.bad_file" };
  await dialog.locator('[data-a="go"]').click();
  await seeToast(page, "This is not a Hourloom backup.");
  env.stub.state.answers.backup_restore = { err: "backup.damaged" };
  await dialog.locator('[data-a="go"]').click();
  await seeToast(page, "This backup file is damaged: it is incomplete.");
  assert.equal(await dialog.count(), 1);

  env.stub.state.answers.backup_restore = { ok: { cancelled: true } };
  await dialog.locator('[data-a="go"]').click();
  await dialog.waitFor({ state: "detached" });
  const statesBefore = callsOf("get_state").length;

  await page.click("#bkRestore");
  env.stub.state.answers.backup_restore = () => {
    Object.assign(env.stub.state.settings, { theme: "midnight", lang: "bn", your_name: "Restored" });
    return { ok: { ok: true } };
  };
  await dialog.locator('[data-f="pw"]').fill("right");
  await dialog.locator('[data-a="go"]').click();
  await seeToast(page, "Backup restored.");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight" && LANG === "bn");
  await page.waitForFunction(() => document.querySelector("#p-settings h1").textContent === "সেটিংস");
  assert.equal(callsOf("get_state").length, statesBefore + 1);
  assert.equal(await page.locator('#p-settings [data-key="your_name"]').inputValue(), "Restored");
  assert.deepEqual(page.errors, []);
});

test("restore event: the open Projects page drops a project the restore removed", async () => {
  const alpha = { id: 4, name: "Alpha", client: "", rate: 0, color: "#6366f1", archived: 0, total: 0, today: 0 };
  const beta = { id: 9, name: "Beta", client: "", rate: 0, color: "#22c55e", archived: 0, total: 0, today: 0 };
  let projects = [alpha, beta];
  env.stub.state.answers.projects = () => ({ ok: projects });
  env.stub.state.answers.task_save = { ok: 1 };
  env.stub.state.start_page = "projects";
  const page = await open(env.browser, env.stub.url, { clock: NOW });
  env.opened.push(page.context());
  await page.click('#pjList .pj-row[data-id="9"]');
  await page.waitForFunction(() => document.querySelector("#pjTasksTitle").textContent === "Tasks · Beta");

  // The backup had no Beta; the program says a restore happened.
  projects = [alpha];
  env.stub.emit({ type: "restored" });
  await page.waitForFunction(() => !document.querySelector('#pjList .pj-row[data-id="9"]'));
  await page.waitForFunction(() => document.querySelector("#pjTasksTitle").textContent === "Tasks without a project");
  await page.fill("#pjTaskName", "after the restore");
  await page.click("#pjTaskAdd");
  await until(() => callsOf("task_save").length === 1, "the task saved");
  assert.deepEqual(callsOf("task_save"), [{ t: { name: "after the restore", project_id: null } }]);
  assert.ok(callsOf("get_state").length >= 2, "settings read again");
  assert.deepEqual(page.errors, []);
});

test("settings fields: a refused shortcut and a fraction show the saved value again; the lock needs a password", async () => {
  env.stub.state.answers.save_settings = (a) => {
    const hk = Object.entries(a.patch).find(([k]) => k.startsWith("hk_"));
    if (hk && !/^(ctrl|alt|shift|super)(\+\w+)+$/i.test(hk[1])) return { err: "shortcut.bad" };
    Object.assign(env.stub.state.settings, a.patch);
    return { ok: env.stub.state.settings };
  };
  const page = await openSettings();
  const field = (key) => page.locator(`#p-settings [data-key="${key}"]`);
  const change = async (key, value) => {
    await field(key).fill(value);
    await field(key).blur();
  };
  await change("hk_end", "banana");
  await seeToast(page, "That is no shortcut. Type one like Ctrl+Alt+S.");
  assert.equal(await field("hk_end").inputValue(), "Ctrl+Alt+E");
  await change("hk_end", "Ctrl+Alt+Q");
  await until(() => env.stub.state.settings.hk_end === "Ctrl+Alt+Q", "a shortcut saved");
  assert.equal(await field("hk_end").inputValue(), "Ctrl+Alt+Q");

  await change("pomo_focus", "2.5");
  await seeToast(page, "Use a whole number.");
  assert.equal(await field("pomo_focus").inputValue(), "25");
  assert.ok(!callsOf("save_settings").some((a) => "pomo_focus" in a.patch), "the fraction was not sent");

  await page.locator('#p-settings label.switch:has([data-key="protect_settings"])').click();
  await seeToast(page, "Set a privacy password first.");
  assert.equal(await field("protect_settings").isChecked(), false);
  assert.ok(!callsOf("save_settings").some((a) => "protect_settings" in a.patch), "the lock was not sent");
  assert.deepEqual(page.errors, []);
});
