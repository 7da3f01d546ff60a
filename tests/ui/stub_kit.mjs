// Loads a page from ui/ on a loopback static server with a scripted bridge in
// place of the host: commands answer from a table the test fills, every call is
// recorded, and the test sends page events itself. For page logic that needs
// exact control (queues, timers under a fake clock, audio), where the real
// program cannot be made to produce the case on demand.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const UI = process.env.HL_UI_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".png": "image/png" };

export function serveUi() {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, "http://x").pathname);
    const file = path.join(UI, name);
    if (!name || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(name)] || "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page before its scripts: the bridge object the hosts provide.
function stubBridge() {
  const listeners = {};
  window.__calls = [];
  window.__answers = {};
  window.__alerts = [];
  const answer = (cmd, args) => {
    if (cmd === "popup_take") {
      const list = window.__alerts;
      window.__alerts = [];
      return list;
    }
    const a = window.__answers[cmd];
    // {__by: key, map: {...}}: the answer chosen by one argument's value.
    if (a && a.__by) return a.map[String(args && args[a.__by])] ?? null;
    return typeof a === "function" ? a(args) : a === undefined ? null : a;
  };
  window.hourloom = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args || {})) });
      try {
        const a = answer(cmd, args);
        if (a && a.__err) return Promise.reject(a.__err);
        return Promise.resolve(a);
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    listen(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
      return () => {};
    },
    window: {
      show() { window.__calls.push({ win: "show" }); },
      hide() { window.__calls.push({ win: "hide" }); },
      minimize() { window.__calls.push({ win: "minimize" }); },
      toggleMaximize() { window.__calls.push({ win: "toggleMaximize" }); },
      startDragging() { window.__calls.push({ win: "startDragging" }); },
    },
  };
  window.__emit = (name, payload) => (listeners[name] || []).forEach((fn) => fn(payload));
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
}

// Opens one page; `setup` runs in the page before its scripts (answers, alerts, stubs).
export async function openPage(browser, server, file, { setup, setupArg, size, clock, tz } = {}) {
  const context = await browser.newContext({ viewport: size || { width: 380, height: 196 },
    timezoneId: tz || process.env.TZ || "UTC", locale: "en-GB" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (clock) await page.clock.install({ time: clock });
  await page.addInitScript(stubBridge);
  if (setup) await page.addInitScript(setup, setupArg);
  await page.goto(`http://127.0.0.1:${server.address().port}/${file}`);
  return { page, context, errors };
}

export const calls = (page) => page.evaluate(() => window.__calls);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
