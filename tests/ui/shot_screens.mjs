// Screenshots of the Screenshots page against the real headless host, for a person to look at:
//   HL_HOST=build/hourloom-host node shot_screens.mjs OUT_DIR
// A day of shots (plain, blurred and sealed), at two window sizes, light, dark and Bangla,
// with the viewer open and the password prompt.
import fs from "node:fs";
import path from "node:path";
import { dhaka, launch, open, REAL_HOST, startRealHost } from "./harness.mjs";

if (!REAL_HOST) throw new Error("set HL_HOST to the headless host");
const out = process.argv[2] || "screens";
fs.mkdirSync(out, { recursive: true });
const NOW = dhaka("2024-05-14 16:30");
const host = await startRealHost({ now: NOW });
await host.call("save_settings", { patch: { shots_enabled: true } });
for (let i = 0; i < 9; i++) {
  await host.fake({ now: dhaka("2024-05-14 09:10") + i * 2400 });
  if (i === 4) await host.call("save_settings", { patch: { shots_blur: true } });
  if (i === 5) await host.call("save_settings", { patch: { shots_blur: false } });
  await host.call("shot_now");
}
await host.fake({ now: dhaka("2024-05-13 11:00") });
await host.call("shot_now");
await host.call("set_password", { new: "moth and lamp" });
await host.call("vault", { action: "lock" });
await host.call("save_settings", { patch: { shots_encrypt: true } });
await host.fake({ now: dhaka("2024-05-12 15:00") });
await host.call("shot_now");
await host.fake({ now: dhaka("2024-05-12 15:20") });
await host.call("shot_now");
await host.call("save_settings", { patch: { shots_encrypt: false } });

const browser = await launch();
const shoot = async (name, { size, theme = "light", lang = "en", day = "2024-05-14", now = NOW, then } = {}) => {
  await host.call("save_settings", { patch: { theme, lang } });
  await host.fake({ now });
  const page = await open(browser, host, { viewport: size });
  await page.click("#side .nav[data-go=shots]");
  await page.waitForSelector("#shGrid .shot-tile, #shGrid .shot-empty");
  if (day !== "2024-05-14" && now === NOW) {
    await page.selectOption("#shDay", day);
    await page.waitForFunction((d) => shotDay === d && shotData, day);
  }
  await page.waitForFunction(() => [...document.querySelectorAll("#shGrid .shot-tile")].every((t) => t.querySelector("img") || t.querySelector(".shot-lock")));
  if (then) await then(page);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(out, `${name}.png`) });
  await page.context().close();
};
for (const [w, h] of [[1180, 760], [920, 620]]) {
  const size = { width: w, height: h };
  await shoot(`shots-${w}-light`, { size });
  await shoot(`shots-${w}-dark`, { size, theme: "dark" });
  await shoot(`shots-${w}-bn`, { size, lang: "bn" });
  await shoot(`shots-${w}-sealed`, { size, day: "2024-05-12" });
  await shoot(`shots-${w}-empty-bn`, { size, lang: "bn", day: "2024-05-20", now: dhaka("2024-05-20 10:00") });
  await shoot(`shots-${w}-viewer`, { size, then: async (page) => {
    await page.locator("#shGrid .shot-tile").nth(4).click();
    await page.waitForSelector(".viewer .viewer-img");
    await page.$eval(".viewer .viewer-img", (img) => img.decode());
  } });
  await shoot(`shots-${w}-viewer-dark-bn`, { size, theme: "dark", lang: "bn", then: async (page) => {
    await page.locator("#shGrid .shot-tile").first().click();
    await page.waitForSelector(".viewer .viewer-img");
    await page.$eval(".viewer .viewer-img", (img) => img.decode());
  } });
  await shoot(`shots-${w}-password`, { size, day: "2024-05-12", then: async (page) => {
    await page.locator("#shGrid .shot-tile").first().click();
    await page.waitForSelector(".dialog input[type=password]");
  } });
  await shoot(`shots-${w}-password-dark`, { size, theme: "dark", day: "2024-05-12", then: async (page) => {
    await page.locator("#shGrid .shot-tile").first().click();
    await page.waitForSelector(".dialog input[type=password]");
  } });
}
await browser.close();
await host.close();
