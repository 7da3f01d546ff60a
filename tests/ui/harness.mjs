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
// Why a test of the real host cannot run (a build without the host), or false. The only skip:
// a command the host does not serve fails the test that calls it.
export const NO_HOST = REAL_HOST ? false : "no headless host in this build";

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
    const timer = setTimeout(() => reject(new Error("host did not start")), 120000);
    child.once("exit", (c) => reject(new Error("host exited with " + c)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      m ? resolve(m[1]) : reject(new Error("unexpected first line: " + line));
    });
  });
  lines.on("line", () => {});
  // Every command a test names exists in the host: an unknown one (a lost table line, a
  // routing fault) throws here rather than passing as an {err} answer.
  const call = async (name, args = {}) => {
    const res = await fetch(`${url}/invoke/${name}`, { method: "POST", body: JSON.stringify(args) });
    if (res.status === 404) throw new Error("the host has no command " + name);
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
    data: path.join(data, "data"),
    now: () => frozen,
    close: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

// Registers the hooks of a test file that runs against the real program: one headless host
// with a fresh data folder (opts as for startRealHost) and one browser for the file, in
// env.host and env.browser. Without a host in the build neither starts: each test skips on
// NO_HOST.
export function withRealHost(opts = {}) {
  const env = {};
  before(async () => {
    if (!REAL_HOST) return;
    env.host = await startRealHost(opts);
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.host?.close();
  });
  return env;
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

// Runs in every page before its own scripts (and before a fake clock): counts the page's
// commands in flight and the page events it has handled, so that settle() can wait for a page
// to finish what it was given instead of sleeping. A command counts until the bridge has read
// its answer and the page's own continuations (microtasks) have run: the count drops in a
// message-channel task, which a fake clock does not hold back.
function instrument() {
  const t = (window.__hlTest = { busy: 0, marker: 0, streams: 0 });
  const channel = new MessageChannel();
  const later = [];
  channel.port1.onmessage = () => later.shift()();
  const done = () => {
    later.push(() => t.busy--);
    channel.port2.postMessage(0);
  };
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const p = realFetch.call(this, input, init);
    if (!String((input && input.url) || input).includes("/invoke/")) return p;
    t.busy++;
    return p.then((res) => {
      const text = res.text.bind(res);
      res.text = () => {
        const q = text();
        q.then(done, done);
        return q;
      };
      return res;
    }, (e) => {
      done();
      throw e;
    });
  };
  // The settle marker (an event no page listens to) is noted after the page's handlers of
  // every earlier event have run: the stream delivers in order.
  const RealSource = window.EventSource;
  if (!RealSource) return;
  window.EventSource = class extends RealSource {
    constructor(...args) {
      super(...args);
      this.addEventListener("open", () => t.streams++);
      this.addEventListener("message", (m) => {
        try {
          const ev = JSON.parse(m.data);
          if (ev && ev.event === "__settle") t.marker = Math.max(t.marker, ev.payload);
        } catch { /* the bridge ignores what is not JSON */ }
      });
    }
  };
}

// The pages opened by this test file; the teardown below looks at each one's errors.
const pages = new Set();

// An error thrown in a page, an unhandled rejection, or a command the host does not know:
// collected on page.errors, and any left there fails the test in the common teardown. Under a
// fixed clock an exception in a timer is caught by the fake clock and written with
// console.error, so a console error from the page's scripts counts too (the browser's own,
// such as a failed load, carries no arguments).
function watchErrors(page) {
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => {
    if (m.type() === "error" && m.args().length > 0) errors.push(new Error("console.error: " + m.text()));
  });
  page.on("response", (res) => {
    const m = /\/invoke\/([^?]*)/.exec(res.url());
    if (m && res.status() === 404) errors.push(new Error("the host has no command " + decodeURIComponent(m[1])));
  });
  page.errors = errors;
  pages.add(page);
}

// A test that provokes page errors on purpose takes them, so that the teardown does not fail it:
// the messages collected so far, the list emptied.
export function takeErrors(page) {
  return page.errors.splice(0).map((e) => e.message);
}

// The common teardown of every page test: any error a page collected during the test fails it.
// Registered only under the test runner (the screenshot scripts share this harness).
if (/\.test\.mjs$/.test(process.argv[1] || "") || process.env.NODE_TEST_CONTEXT) {
  afterEach(() => {
    const found = [];
    for (const page of pages) {
      for (const e of page.errors.splice(0)) found.push(e.stack || String(e));
      if (page.isClosed()) pages.delete(page);
    }
    if (found.length) throw new Error("errors in the page:\n" + found.join("\n"));
  });
}

// Opens a page of the host (a URL, or a host from startRealHost) in a fresh context, its clock
// fixed as pageClock says; with {fakeTimers} its timers move only when the test moves them.
// Errors thrown in the page fail the test (see the teardown above).
export async function open(browser, target, opts = {}) {
  const url = typeof target === "string" ? target : target.url;
  const clock = pageClock(target, opts);
  const context = await browser.newContext({
    timezoneId: opts.tz || TZ,
    locale: opts.locale || "en-GB",
    colorScheme: opts.colorScheme || "light",
    viewport: opts.viewport || { width: 1180, height: 760 },
  });
  await context.addInitScript(instrument);
  if (opts.init) await context.addInitScript(opts.init.fn, opts.init.arg);
  if (opts.fakeTimers) await context.clock.install(clock === null ? {} : { time: clock });
  else if (clock !== null) await context.clock.setFixedTime(clock);
  // Playwright's own waits and actions get the same room (its default is 30 s).
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  watchErrors(page);
  await page.goto(url + "/" + (opts.file || "index.html"));
  if (opts.ready !== false) await page.waitForFunction(() => typeof S !== "undefined" && S.version !== "");
  return page;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until fn() holds (polled here, in the test), failing after ms milliseconds. The budgets
// here and in the tests are for a state that never comes: they leave room for a machine several
// times busier than a CI runner, and a state that comes ends the wait at once.
export async function until(fn, what = "condition", ms = 30000) {
  for (let i = 0; i < ms / 20; i++) {
    if (await fn()) return;
    await sleep(20);
  }
  throw new Error("timed out waiting for " + what);
}

// Waits until the page's event stream is open, so that what the stub emits from now on reaches it.
export async function streamOpen(page) {
  await page.waitForFunction(() => window.__hlTest.streams > 0);
}

// Waits until the page has handled every event the stub emitted so far (with a page event
// stream open) and has no command in flight: what sleeping "long enough" was for, without the
// guess. Waits for no timer the page sets itself.
let markers = 0;
export async function settle(stub, page) {
  if (await page.evaluate(() => window.__hlTest.streams > 0)) {
    const n = ++markers;
    stub.emit(n, "__settle");
    await page.waitForFunction((k) => window.__hlTest.marker >= k, n);
  }
  await page.waitForFunction(() => window.__hlTest.busy === 0);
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
