// Text fields take no more than the program keeps, and a longer text kept from before (an older
// settings file) is refused with a message that says the limit, in English and in Bangla.
// HL_LIMITS_SHOTS=FOLDER keeps screenshots of the refusals for a person to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, open, REAL_HOST, startRealHost } from "./harness.mjs";

// 2024-06-10 12:00 in Dhaka (UTC+6), where the tests run.
const NOW = Date.UTC(2024, 5, 10, 6, 0) / 1000;
const LONG_NAME = "Rima Das Consulting, ".repeat(12).trim(); // 251 characters, from an older settings file

let host, browser, home;
before(async () => {
  if (!REAL_HOST) return;
  home = fs.mkdtempSync(path.join(os.tmpdir(), "hl-limits-"));
  const data = path.join(home, "data");
  fs.mkdirSync(data, { mode: 0o700 });
  fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify({ your_name: LONG_NAME }));
  host = await startRealHost({ now: NOW, env: { ZQX_DATA: data } });
  browser = await launch();
  await host.call("project_save", { p: { name: "Acme", client: "Acme Ltd", rate: 30 } });
});
after(async () => {
  await browser?.close();
  await host?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

const skip = () => (!REAL_HOST ? "no headless host in this build" : false);
const toast = (page, text) => page.locator("#toasts .toast.err", { hasText: text }).first().waitFor();
const shot = async (page, name) => {
  const folder = process.env.HL_LIMITS_SHOTS;
  if (folder) await page.screenshot({ path: path.join(folder, name), animations: "disabled" });
};
const saveDialogs = async () =>
  (await (await fetch(`${host.url}/shell-log`)).json()).filter((e) => e.call === "save_dialog");
const maxLengths = (page, selectors) =>
  page.evaluate((list) => list.map((s) => document.querySelector(s)?.maxLength), selectors);

test("limits: every text field takes at most what the program keeps", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await open(browser, host);
  await page.click("#side .nav[data-go=projects]");
  await page.locator("#pjList .pj-row", { hasText: "Acme" }).waitFor();
  assert.equal(await page.getAttribute("#pjTaskName", "maxlength"), "200");

  // Typed past the limit, a name stops at it and is stored as shown.
  await page.click("#pjNew");
  await page.focus('.dialog [data-f="name"]');
  await page.keyboard.insertText("N".repeat(230));
  assert.equal((await page.inputValue('.dialog [data-f="name"]')).length, 200);
  assert.deepEqual(await maxLengths(page, ['.dialog [data-f="name"]', '.dialog [data-f="client"]']), [200, 200]);
  await page.click('.dialog [data-a="save"]');
  await page.locator("#pjList .pj-row", { hasText: "NNNN" }).waitFor();
  const names = (await host.call("projects", { all: true })).ok.map((p) => p.name.length);
  assert.ok(names.includes(200), JSON.stringify(names));

  await page.click("#pjInvoice");
  const fields = ["number", "from_name", "currency", "bill_to", "notes"].map((f) => `.dialog [data-f="${f}"]`);
  assert.deepEqual(await maxLengths(page, fields), [200, 200, 4, 2000, 2000]);
  await page.click(".dialog [data-close]");

  await page.click("#side .nav[data-go=history]");
  await page.click("#hAdd");
  assert.deepEqual(await maxLengths(page, ['.dialog [data-f="note"]']), [500]);
  await page.click(".dialog [data-close]");

  await page.click("#side .nav[data-go=settings]");
  const keys = ["your_name", "currency", "hk_toggle", "hk_end", "hk_mini"].map((k) => `input[data-key="${k}"]`);
  await page.locator(keys[0]).waitFor();
  assert.deepEqual(await maxLengths(page, keys), [200, 4, 64, 64, 64]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("limits: a longer name kept from before is refused when the invoice is made, in both languages", async (t) => {
  if (skip()) return t.skip(skip());
  for (const [lang, message] of [
    ["en", "A name can have at most 200 characters."],
    ["bn", "নাম সর্বোচ্চ ২০০ অক্ষরের হতে পারে।"],
  ]) {
    await host.call("save_settings", { patch: { lang } });
    const page = await open(browser, host);
    await page.click("#side .nav[data-go=projects]");
    await page.locator("#pjList .pj-row", { hasText: "Acme" }).first().waitFor();
    await page.click("#pjInvoice");
    assert.equal(await page.inputValue('.dialog [data-f="from_name"]'), LONG_NAME);
    const before = (await saveDialogs()).length;
    await page.click('.dialog [data-a="save"]');
    await toast(page, message);
    await shot(page, `invoice-name-long-${lang}.png`);
    assert.equal(await page.locator(".dialog").count(), 1, "the dialog stays with its fields");
    assert.equal((await saveDialogs()).length, before, "no file is asked for");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
  // The command says the same to any other caller; the stored name stays as it was.
  assert.deepEqual(await host.call("make_invoice", { args: { bill_to: "x".repeat(2001) } }), { err: "text.long" });
  assert.equal((await host.call("get_state")).ok.settings.your_name, LONG_NAME);
  await host.call("save_settings", { patch: { lang: "en" } });
});
