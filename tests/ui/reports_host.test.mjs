// The Reports and Projects pages against the real program: the headless host with a fresh data
// folder, its clock and the browser's frozen at one moment. Skipped while the build has no host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, open, REAL_HOST, startRealHost, until } from "./harness.mjs";

// 2024-06-10 12:00 in Dhaka (UTC+6), where the tests run.
const NOW = Date.UTC(2024, 5, 10, 6, 0) / 1000;
const at = (day, hh, mm) => Date.UTC(2024, 5, day, hh - 6, mm) / 1000;

let host, browser, dir;
before(async () => {
  if (!REAL_HOST) return;
  host = await startRealHost({ now: NOW });
  browser = await launch();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "hl-reports-"));
  const pid = (await host.call("project_save", { p: { name: "Acme", client: "Acme Ltd", rate: 30, color: "#ec4899" } })).ok;
  const add = (s) => host.call("session_save", { s });
  await add({ kind: "work", start: at(8, 9, 0), end: at(8, 11, 0), project_id: pid });
  await add({ kind: "break", start: at(8, 11, 0), end: at(8, 11, 20) });
  await add({ kind: "work", start: at(9, 14, 0), end: at(9, 15, 30) });
});
after(async () => {
  await browser?.close();
  await host?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const skip = () => (!REAL_HOST ? "no headless host in this build" : false);
const seeToast = (page, text) =>
  page.locator("#toasts .toast").filter({ hasText: new RegExp("^" + text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$") }).first().waitFor();
const shellLog = async () => (await fetch(`${host.url}/shell-log`)).json();
const dialogsAsked = async () => (await shellLog()).filter((e) => e.call === "save_dialog");

async function openAt(page, viewport) {
  return open(browser, host, { viewport });
}

test("reports: cards and charts of real data, hour labels at every width", async (t) => {
  if (skip()) return t.skip(skip());
  for (const viewport of [{ width: 1180, height: 760 }, { width: 920, height: 620 }]) {
    const page = await openAt(null, viewport);
    await page.click("#side .nav[data-go=reports]");
    await page.waitForFunction(() => document.querySelectorAll("#repCards .card").length === 4);
    const cards = await page.locator("#repCards .card .value").allTextContents();
    assert.deepEqual(cards, ["3h 30m", "1h 45m", "—", "$60.00"]);
    assert.match(await page.locator("#repCards .card").nth(3).locator(".note").textContent(), /^Best day: /);
    assert.equal(await page.locator("#repHoursTitle").textContent(), "Hours per day");
    // Work on two days, one break: three bar segments.
    assert.equal(await page.locator("#repHours rect.barseg").count(), 3);
    const hourLabels = await page.locator("#repHourly text.axis-t[text-anchor=middle]").allTextContents();
    assert.deepEqual(hourLabels, ["0", "3", "6", "9", "12", "15", "18", "21"]);
    const last = await page.locator("#repHourly rect[data-tip]").last().getAttribute("data-tip");
    assert.match(last, /^<b>23:00 – 00:00<\/b>/);
    const legend = await page.locator("#repDonut .legend b").allTextContents();
    assert.deepEqual(legend, ["Acme", "No project"]);
    await page.waitForFunction(() => document.querySelectorAll("#repHeat .cell:not(.pad)").length === 366);
    assert.equal(await page.locator("#heatYear").textContent(), "2024");
    assert.ok(await page.locator("#heatNext").isDisabled());
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("reports: export through an answered dialog, a dismissed one shows nothing", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openAt(null);
  await page.click("#side .nav[data-go=reports]");
  await page.waitForFunction(() => document.querySelectorAll("#repCards .card").length === 4);
  const target = path.join(dir, "week.csv");
  await host.fake({ dialogs: [target] });
  await page.click("#repExport [data-kind=csv]");
  await seeToast(page, "Saved.");
  const asked = await dialogsAsked();
  assert.equal(asked.at(-1).default_name, "Hourloom 2024-06-04 to 2024-06-10.csv");
  assert.deepEqual(asked.at(-1).filter, { name: "CSV", extension: "csv" });
  const csv = fs.readFileSync(target, "utf8");
  assert.match(csv, /2024-06-08,Work,09:00,11:00,2:00,2\.00,Acme,Acme Ltd,,,60\.00/);
  await until(async () => (await shellLog()).some((e) => e.call === "open_path" && e.select === true), "the file shown");

  // A custom period uses the fields as they stand, "Show" pressed or not.
  await page.click("#repRange [data-range=custom]");
  await page.fill("#repFrom", "2024-06-08");
  await page.fill("#repTo", "2024-06-08");
  await host.fake({ dialogs: [null] });
  const before = (await dialogsAsked()).length;
  await page.click("#repExport [data-kind=xlsx]");
  await until(async () => (await dialogsAsked()).length === before + 1, "the dialog");
  const last = (await dialogsAsked()).at(-1);
  assert.equal(last.default_name, "Hourloom 2024-06-08.xlsx");
  assert.equal(last.answer, null);
  // The call has answered by the time the page could draw anything: nothing new shows (the
  // earlier "Saved." may still be fading out).
  await page.evaluate(() => invoke("get_state"));
  const shown = await page.locator("#toasts .toast").allTextContents();
  assert.deepEqual(shown.filter((x) => x !== "Saved."), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("reports: a reversed or over-long period is refused before any call, and no old figures stay", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openAt(null);
  await page.click("#side .nav[data-go=reports]");
  await page.waitForFunction(() => document.querySelectorAll("#repCards .card").length === 4);
  const calls = [];
  await page.exposeFunction("noteCall", (name) => calls.push(name));
  await page.evaluate(() => {
    const real = window.invoke;
    window.invoke = (name, args) => {
      window.noteCall(name);
      return real(name, args);
    };
  });
  const before = (await dialogsAsked()).length;
  await page.click("#repRange [data-range=custom]");
  await until(async () => calls.includes("heatmap"), "the custom range's default figures");
  calls.splice(0);
  await page.fill("#repFrom", "2024-06-10");
  await page.fill("#repTo", "2024-06-01");
  await page.click("#repShow");
  await seeToast(page, "The period ends before it starts: choose a From date on or before the To date.");
  assert.equal(await page.locator("#repCards .card").count(), 0, "no figures of another span");
  assert.equal(await page.locator("#repHours rect").count(), 0);
  await page.click("#repExport [data-kind=csv]");
  await page.click("#repExport [data-kind=pdf]");
  await page.waitForFunction(() => document.querySelectorAll("#toasts .toast.err").length >= 2);

  // 401 days: the figures and the PDF are refused; the rows of a CSV are all there, so it is not.
  await page.fill("#repFrom", "2023-05-07");
  await page.fill("#repTo", "2024-06-10");
  await page.click("#repShow");
  await seeToast(page, "Choose a period of at most 400 days.");
  assert.equal(await page.locator("#repCards .card").count(), 0);
  await page.click("#repExport [data-kind=pdf]");
  assert.ok(!calls.includes("stats_range") && !calls.includes("export_data"), calls.join());
  assert.equal((await dialogsAsked()).length, before);
  await host.fake({ dialogs: [null] });
  await page.click("#repExport [data-kind=csv]");
  await until(async () => (await dialogsAsked()).length === before + 1, "the CSV's dialog");

  // 400 days are shown.
  await page.fill("#repFrom", "2023-05-08");
  await page.click("#repShow");
  await page.waitForFunction(() => document.querySelectorAll("#repCards .card").length === 4);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("projects: an invoice for a reversed period is refused in the dialog", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openAt(null);
  await page.click("#side .nav[data-go=projects]");
  await page.locator("#pjList .pj-row", { hasText: "Acme" }).waitFor();
  await page.click("#pjInvoice");
  await page.fill('.dialog [data-f="from"]', "2024-06-20");
  await page.fill('.dialog [data-f="to"]', "2024-06-10");
  const before = (await dialogsAsked()).length;
  await page.click('.dialog [data-a="save"]');
  await seeToast(page, "The period ends before it starts: choose a From date on or before the To date.");
  assert.equal(await page.locator(".dialog").count(), 1, "the dialog stays with its fields");
  assert.equal(await page.inputValue('.dialog [data-f="from"]'), "2024-06-20");
  assert.equal((await dialogsAsked()).length, before, "no save dialog");
  // The command refuses it too, for any other caller.
  const res = await host.call("make_invoice", { args: { from: "2024-06-20", to: "2024-06-10" } });
  assert.deepEqual(res, { err: "period.reversed" });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("projects: edit a project, add a task, make an invoice", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openAt(null);
  await page.evaluate(() => localStorage.setItem("zq-invoice-no", "41"));
  await page.click("#side .nav[data-go=projects]");
  const row = page.locator("#pjList .pj-row", { hasText: "Acme" });
  await row.waitFor();
  assert.match(await row.textContent(), /Acme Ltd · \$30\.00\/h/);

  await page.click("#pjNew");
  await page.fill('.dialog [data-f="name"]', "Beta <b>");
  await page.fill('.dialog [data-f="rate"]', "12.5");
  await page.click('.dialog .pj-swatch[data-color="#22c55e"]');
  await page.click('.dialog [data-a="save"]');
  const beta = page.locator("#pjList .pj-row", { hasText: "Beta <b>" });
  await beta.waitFor();
  assert.equal(await page.locator("#pjTasksTitle").textContent(), "Tasks · Beta <b>");
  let stored = (await host.call("projects", { all: true })).ok.find((p) => p.name === "Beta <b>");
  assert.deepEqual([stored.rate, stored.color, stored.archived], [12.5, "#22c55e", 0]);

  await beta.locator(".icon-btn").click();
  await page.fill('.dialog [data-f="client"]', "Beta Inc");
  await page.click(".dialog .pj-arch .switch span");
  assert.ok(await page.isChecked('.dialog [data-f="archived"]'));
  await page.click('.dialog [data-a="save"]');
  await page.locator("#pjList .pj-row.arch", { hasText: "Beta Inc" }).waitFor();
  stored = (await host.call("projects", { all: true })).ok.find((p) => p.name === "Beta <b>");
  assert.deepEqual([stored.client, stored.archived], ["Beta Inc", 1]);

  await page.fill("#pjTaskName", "Design");
  await page.press("#pjTaskName", "Enter");
  await page.locator("#pjTasks .pj-task", { hasText: "Design" }).waitFor();

  // The invoice: the number after the stored one, Bill to from the chosen project's client.
  await row.click();
  await page.waitForFunction(() => document.querySelector("#pjTasksTitle").textContent === "Tasks · Acme");
  await page.click("#pjInvoice");
  assert.equal(await page.inputValue('.dialog [data-f="number"]'), "42");
  assert.equal(await page.inputValue('.dialog [data-f="bill_to"]'), "Acme Ltd");
  assert.equal(await page.inputValue('.dialog [data-f="from"]'), "2024-06-01");
  assert.equal(await page.inputValue('.dialog [data-f="to"]'), "2024-06-10");
  await page.fill('.dialog [data-f="number"]', "INV-0042");
  await page.fill('.dialog [data-f="notes"]', "Thanks!");

  await host.fake({ dialogs: [null] });
  const before = (await dialogsAsked()).length;
  await page.click('.dialog [data-a="save"]');
  await until(async () => (await dialogsAsked()).length === before + 1, "the dialog");
  assert.equal((await dialogsAsked()).at(-1).default_name, "Invoice INV-0042.pdf");
  await page.evaluate(() => invoke("get_state"));
  assert.equal(await page.locator(".dialog").count(), 1, "a dismissed save dialog keeps the invoice dialog");

  const target = path.join(dir, "invoice.pdf");
  await host.fake({ dialogs: [target] });
  await page.click('.dialog [data-a="save"]');
  await seeToast(page, "Invoice saved.");
  assert.equal(await page.locator(".dialog").count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("zq-invoice-no")), "0042");
  const pdf = fs.readFileSync(target, "latin1");
  assert.ok(pdf.startsWith("%PDF-1.4\n"));
  assert.match(pdf, /\(No\. INV-0042   \\267   Date 10 Jun 2024\) Tj/);
  assert.match(pdf, /\(2024-06-08\) Tj ET\nBT \/F1 9 Tf 0\.12 0\.13 0\.2 rg 123\.00 \d+\.\d\d Td \(Acme\) Tj/);
  assert.match(pdf, /\(\$ 60\.00\) Tj/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("projects: a rate out of bounds is refused in the dialog and by the command; a row earns at the rate as typed", async (t) => {
  if (skip()) return t.skip(skip());
  const page = await openAt(null);
  await page.click("#side .nav[data-go=projects]");
  await page.locator("#pjList .pj-row", { hasText: "Acme" }).waitFor();
  const stored = async () => (await host.call("projects", { all: true })).ok.filter((p) => p.name === "Gamma");
  const refused = "The hourly rate must be 0, or from 0.0001 to 1,000,000,000.";

  await page.click("#pjNew");
  await page.fill('.dialog [data-f="name"]', "Gamma");
  for (const typed of ["-1", "1000000000.01", "0.00009", "1e999"]) {
    await page.fill('.dialog [data-f="rate"]', "");
    await page.type('.dialog [data-f="rate"]', typed);
    await page.click('.dialog [data-a="save"]');
    await seeToast(page, refused);
    assert.equal(await page.locator(".dialog").count(), 1, typed);
    await page.evaluate(() => document.querySelectorAll("#toasts .toast").forEach((x) => x.remove()));
  }
  assert.deepEqual(await stored(), [], "nothing saved, not even as a rate of 0");

  await page.fill('.dialog [data-f="rate"]', "0.285");
  await page.click('.dialog [data-a="save"]');
  const row = page.locator("#pjList .pj-row", { hasText: "Gamma" });
  await row.waitFor();
  const [gamma] = await stored();
  assert.equal(gamma.rate, 0.285);

  // 20 hours at 0.285 are 5.70 (at 29 cents they would be 5.80); the rate shows as the invoice prints it.
  await host.call("session_save", { s: { kind: "work", start: at(9, 0, 0), end: at(9, 20, 0), project_id: gamma.id } });
  await page.click("#side .nav[data-go=dashboard]");
  await page.click("#side .nav[data-go=projects]");
  await until(async () => (await row.locator(".pj-sums").textContent()) === "20h 00m$5.70", "Gamma's money");
  assert.match(await row.locator(".pj-who").textContent(), /· \$0\.29\/h$/);

  // The command refuses the same rates for any other caller, also -1e13 and a rate no double holds.
  for (const rate of [-1, -1e13, 1e308, 1000000000.01]) {
    assert.deepEqual(await host.call("project_save", { p: { id: gamma.id, name: "Gamma", rate } }), { err: "rate.range" }, String(rate));
  }
  assert.equal((await stored())[0].rate, 0.285);

  // The page's bounds are the program's: each end is taken, and the next number past it refused.
  const [min, max] = await page.evaluate(() => [RATE_MIN, RATE_MAX]);
  const step = (x, up) => { // the next double up or down from a positive x
    const v = new DataView(new ArrayBuffer(8));
    v.setFloat64(0, x);
    v.setBigUint64(0, v.getBigUint64(0) + (up ? 1n : -1n));
    return v.getFloat64(0);
  };
  for (const [rate, answer] of [[min, "ok"], [max, "ok"], [1500000, "ok"], [step(min, false), "err"], [step(max, true), "err"]]) {
    const saved = await host.call("project_save", { p: { id: gamma.id, name: "Gamma", rate } });
    assert.equal(Object.keys(saved)[0], answer, String(rate));
  }
  await host.call("project_save", { p: { id: gamma.id, name: "Gamma", rate: 0.285 } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
