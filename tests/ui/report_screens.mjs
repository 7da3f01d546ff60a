// Screenshots of the Reports and Projects pages (and the invoice dialog) against the real
// program, light, dark and Bangla, at two window sizes, for a person to look at:
//   HL_HOST=build/hourloom-host node report_screens.mjs OUT_DIR
import fs from "node:fs";
import path from "node:path";
import { launch, open, startRealHost } from "./harness.mjs";

const out = process.argv[2] || "report-screens";
fs.mkdirSync(out, { recursive: true });
const NOW = Date.UTC(2024, 5, 20, 10, 0) / 1000; // 16:00 in Dhaka
const day0 = Date.UTC(2024, 4, 1, 3, 0) / 1000; // 2024-05-01 09:00 in Dhaka

const host = await startRealHost({ now: NOW });
await host.call("save_settings", { patch: { your_name: "Rahim Uddin" } });
const projects = [];
for (const [name, client, rate, color] of [["Website redesign", "Acme Ltd", 40, "#6366f1"], ["Client portal", "Northwind", 55, "#ec4899"],
  ["Mobile app", "", 0, "#10b981"], ["Old archive", "Contoso", 25, "#64748b"]]) {
  projects.push((await host.call("project_save", { p: { name, client, rate, color } })).ok);
}
await host.call("project_save", { p: { id: projects[3], name: "Old archive", client: "Contoso", rate: 25, color: "#64748b", archived: true } });
for (const name of ["Wireframes", "Design review", "Copy for the landing page"]) {
  await host.call("task_save", { t: { name, project_id: projects[0] } });
}
const tasks = (await host.call("tasks", { projectId: projects[0] })).ok;
await host.call("task_save", { t: { id: tasks[1].id, done: true } });
for (let d = 0; d < 50; d++) {
  const base = day0 + d * 86400;
  const wd = new Date((base + 6 * 3600) * 1000).getUTCDay();
  if (wd === 5 || wd === 6) continue;
  let t = base + ((d * 7) % 5) * 900;
  for (let k = 0; k < 4; k++) {
    const len = 3600 + ((d * 13 + k * 29) % 7) * 900;
    const pid = projects[(d + k) % 3];
    await host.call("session_save", { s: { kind: "work", start: t, end: t + len, project_id: k === 3 ? null : pid } });
    t += len;
    await host.call("session_save", { s: { kind: "break", start: t, end: t + 900 } });
    t += 900;
  }
}

// The files themselves, to look at with a PDF viewer.
await host.call("export_data", { kind: "pdf", from: "2024-05-01", to: "2024-06-20", path: path.resolve(out, "summary.pdf") });
await host.call("make_invoice", { path: path.resolve(out, "invoice.pdf"), args: {
  project_id: projects[0], number: "2024-017", from: "2024-05-01", to: "2024-06-20", from_name: "Rahim Uddin",
  currency: "\u09f3", bill_to: "Acme Ltd\nAttn: Accounts payable\n12 Harbour Road\nDhaka 1207\nBangladesh",
  notes: "Payment within 30 days to account 0123 4567 89, Example Bank. " + "Thank you for the work together this spring. ".repeat(3) + "\nReference: project Website redesign." } });

const browser = await launch();
for (const viewport of [{ width: 1180, height: 760 }, { width: 920, height: 620 }]) {
  for (const [theme, lang] of [["light", "en"], ["dark", "en"], ["light", "bn"]]) {
    await host.call("save_settings", { patch: { theme, lang } });
    const page = await open(browser, host, { viewport });
    const tag = `${theme}-${lang}-${viewport.width}`;
    await page.click("#side .nav[data-go=reports]");
    await page.waitForSelector("#repHeat .cell");
    await page.click("#repRange [data-range=month]");
    await page.waitForTimeout(1200);
    await page.screenshot({ path: path.join(out, `reports-${tag}.png`), fullPage: false });
    await page.locator("#main").evaluate((m) => (m.scrollTop = m.scrollHeight));
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(out, `reports-bottom-${tag}.png`) });
    await page.click("#side .nav[data-go=projects]");
    await page.waitForSelector("#pjList .pj-row");
    await page.locator("#pjList .pj-row", { hasText: "Website redesign" }).click();
    await page.waitForSelector("#pjTasks .pj-task");
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(out, `projects-${tag}.png`) });
    await page.click("#pjInvoice");
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(out, `invoice-${tag}.png`) });
    await page.keyboard.press("Escape");
    await page.context().close();
  }
}
await browser.close();
await host.close();
console.log("screenshots in", out);
