// Shared set-up of the browser tests: Debian's Chromium through playwright-core, and a host to
// load the pages from (the real headless host when the build has one, else the page-only stub).
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { before, after, beforeEach, afterEach } from "node:test";
import { startStub } from "./stub-host.mjs";

export const TZ = "Asia/Dhaka"; // no clock changes, so hour labels are fixed
process.env.TZ = TZ;

// The tests never read the real clock: CI runs at any hour, and a page or host that asks for
// "today" or the hour must get the same answer at 23:50 as at noon. Pages open with their clock
// fixed at MOMENT (Date stands still there, timers run), and a real host starts with its clock
// frozen at MOMENT (it moves only by host.fake({advance})). A test that needs another moment
// passes {clock} to open() or {now} to startRealHost(); null means the real clock.
// dhaka("2026-03-10 10:30") is that wall-clock time in the tests' zone, in unix seconds.
export const dhaka = (text) => Date.parse(text.replace(" ", "T") + ":00+06:00") / 1000;
export const MOMENT = dhaka("2026-03-10 10:30"); // a Tuesday mid-morning, a working day

const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];

export async function launch() {
  // Pages get their clock from open(), so a wall clock moved by a preloaded libfaketime
  // (scripts/any-hour.sh) is left out of the browser, which it slows down twentyfold.
  const env = { ...process.env, TZ };
  if ((env.LD_PRELOAD || "").includes("faketime")) delete env.LD_PRELOAD;
  return chromium.launch({
    executablePath: process.env.HL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    env,
  });
}

// The real program's headless host, given by ctest as HL_HOST.
export const REAL_HOST = process.env.HL_HOST && fs.existsSync(process.env.HL_HOST) ? process.env.HL_HOST : null;

// The host's clock is frozen at `now` (unix seconds) from its first tick on; host.now() is where
// it stands (null while it runs on the real clock), so pages opened on it see the same moment.
// opts.env: more environment variables for the host (an update address, say).
export async function startRealHost(opts = {}) {
  const { now = MOMENT } = opts;
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "hl-ui-"));
  const child = spawn(REAL_HOST, ["--port", "0"], {
    env: { ...process.env, TZ, ZQX_DATA: path.join(data, "data"), HOME: data, ...(opts.env || {}) },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("host did not start")), 15000);
    child.once("exit", (c) => reject(new Error("host exited with " + c)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      m ? resolve(m[1]) : reject(new Error("unexpected first line: " + line));
    });
  });
  lines.on("line", () => {});
  const call = async (name, args = {}) => {
    const res = await fetch(`${url}/invoke/${name}`, { method: "POST", body: JSON.stringify(args) });
    return res.json();
  };
  let frozen = null;
  // Applies a /fake request and follows the clock it sets; answers the host's {ok} or {err}.
  const fake = async (body) => {
    const answer = await (await fetch(`${url}/fake`, { method: "POST", body: JSON.stringify(body) })).json();
    if (answer.ok && "now" in body) frozen = body.now;
    if (answer.ok && "advance" in body) frozen += body.advance;
    return answer;
  };
  if (now !== null) {
    const answer = await fake({ now });
    if (!answer.ok) throw new Error("the host did not freeze its clock: " + JSON.stringify(answer));
  }
  return {
    url, call, fake,
    now: () => frozen,
    close: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

export { startStub };

// Registers the hooks of a test file that runs against the stub: one stub and one browser for
// the file, the stub's state made fresh before every test, and with {page: true} one page too.
export function withStub(opts = {}) {
  const env = { opened: [] }; // contexts a test opened, closed after it whether it passed or not
  before(async () => {
    env.stub = await startStub();
    env.browser = await launch();
    if (opts.page) env.page = await open(env.browser, env.stub.url);
  });
  after(async () => {
    await env.browser?.close();
    await env.stub?.close();
  });
  beforeEach(() => env.stub.reset());
  afterEach(async () => {
    for (const c of env.opened.splice(0)) await c.close().catch(() => {});
  });
  return env;
}

// The moment a page opened on `target` (a URL, or a host from startRealHost) has for its clock:
// opts.clock if given (a Date, milliseconds, or null for the real clock), else the host's frozen
// moment, else MOMENT.
function pageClock(target, opts) {
  if (opts.clock !== undefined) return opts.clock;
  const hostNow = typeof target.now === "function" ? target.now() : undefined;
  if (hostNow === null) return null; // the host runs on the real clock: so does the page
  return (hostNow ?? MOMENT) * 1000;
}

// Opens a page of the host (a URL, or a host from startRealHost) in a fresh context, its clock
// fixed as pageClock says; with {fakeTimers} its timers move only when the test moves them.
// Errors thrown in the page fail the test.
export async function open(browser, target, opts = {}) {
  const url = typeof target === "string" ? target : target.url;
  const clock = pageClock(target, opts);
  const context = await browser.newContext({
    timezoneId: opts.tz || TZ,
    locale: opts.locale || "en-GB",
    colorScheme: opts.colorScheme || "light",
    viewport: opts.viewport || { width: 1180, height: 760 },
  });
  if (opts.init) await context.addInitScript(opts.init.fn, opts.init.arg);
  if (opts.fakeTimers) await context.clock.install(clock === null ? {} : { time: clock });
  else if (clock !== null) await context.clock.setFixedTime(clock);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.errors = errors;
  await page.goto(url + "/" + (opts.file || "index.html"));
  if (opts.ready !== false) await page.waitForFunction(() => typeof S !== "undefined" && S.version !== "");
  return page;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until fn() holds (polled here, in the test), failing after ms milliseconds.
export async function until(fn, what = "condition", ms = 5000) {
  for (let i = 0; i < ms / 20; i++) {
    if (await fn()) return;
    await sleep(20);
  }
  throw new Error("timed out waiting for " + what);
}

// Sends a status snapshot as a "tick" event and waits until the page has drawn it.
export async function tick(env, page, snap) {
  env.stub.emit(snap);
  await page.waitForFunction((s) => S.snap && JSON.stringify(S.snap) === s, JSON.stringify(snap));
}

// An init script for open(): every toast the page shows is recorded in window.__toasts, so a
// loaded machine that looks late still sees one that has faded.
export function keepToasts() {
  window.__toasts = [];
  document.addEventListener("DOMContentLoaded", () => {
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) window.__toasts.push(n.textContent);
    }).observe(document.getElementById("toasts"), { childList: true });
  });
}
