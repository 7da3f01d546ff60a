// The timeline drawing rules, from timeline records the test controls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { settle, sleep, until, withStub } from "./harness.mjs";

const env = withStub({ page: true });
const DAY = "2024-03-05";
const FROM = Date.UTC(2024, 2, 5) / 1000 - 6 * 3600; // local midnight in Asia/Dhaka
const TO = FROM + 86400;
const at = (h, m = 0) => FROM + h * 3600 + m * 60;

function record(extra) {
  return { from: FROM, to: TO, sessions: [], idle: [], apps: [], activity: [], shots: [], ...extra };
}
function work(start, end, more = {}) {
  return { id: 1, kind: "work", start, end, note: "", source: "timer", project: null, color: null, task: null, ...more };
}

async function show(rec, summary = { work: 1200, break: 0, breaks: 0, activity: null }) {
  env.stub.state.answers.timeline = { ok: rec };
  env.stub.state.answers.day_summary = { ok: { day: DAY, score: 0, earned: 0, first: 0, last: 0, ...summary } };
  await env.page.evaluate((d) => { document.getElementById("tlTracks").replaceChildren(); tlDay = d; return go("timeline"); }, DAY);
  await env.page.waitForFunction(() => document.querySelector("#tlTracks .tl"));
  return env.page.evaluate(() => {
    const tl = document.querySelector("#tlTracks .tl");
    const pct = (el, prop) => parseFloat(el.style[prop]);
    return {
      empty: tl.querySelector(".empty")?.textContent || null,
      axis: [...tl.querySelectorAll(".axis span")].map((s) => [s.textContent, Math.round(pct(s, "left") * 1000) / 1000]),
      work: [...tl.querySelectorAll(".lane.work .tl-seg")].map((s) => ({ cls: s.className, left: pct(s, "left"), width: pct(s, "width"), bg: s.style.background, tip: s.getAttribute("data-tip") })),
      apps: [...tl.querySelectorAll(".lane.apps .tl-seg")].map((s) => ({ left: pct(s, "left"), width: pct(s, "width"), bg: s.style.background, tip: s.getAttribute("data-tip") })),
      acts: [...tl.querySelectorAll(".acts i")].map((i) => [i.style.height, i.getAttribute("data-tip")]),
      legend: [...tl.querySelectorAll(".legend span")].map((s) => s.textContent),
      figures: ["tlWork", "tlBreak", "tlAct", "tlShots"].map((id) => document.getElementById(id).textContent),
    };
  });
}

test("one 20-minute session at 09:10 spans 09:00 to 13:00 with a label at every hour", async () => {
  const r = await show(record({ sessions: [work(at(9, 10), at(9, 30))], shots: [{ id: 1 }, { id: 2 }] }));
  assert.deepEqual(r.axis, [["09:00", 0], ["10:00", 25], ["11:00", 50], ["12:00", 75], ["13:00", 100]]);
  assert.ok(Math.abs(r.work[0].left - (10 / 240) * 100) < 1e-3);
  assert.ok(Math.abs(r.work[0].width - (20 / 240) * 100) < 1e-3);
  assert.deepEqual(r.figures, ["20m", "0s", "—", "2"]);
  assert.equal(r.acts.length, 24, "one bar per 10 minutes of the span");
  assert.deepEqual(r.acts[0], ["2%", "Not working"]);
  assert.deepEqual(r.legend, ["Work", "Break", "Away", "productive", "neutral", "distracting"]);
});

test("a long day spans whole hours with labels every two hours, at their own positions", async () => {
  const r = await show(record({ sessions: [work(at(6), at(12)), work(at(13), at(22, 30))] }));
  const span = 17;
  const want = [6, 8, 10, 12, 14, 16, 18, 20, 22].map((h) => [`${String(h).padStart(2, "0")}:00`, Math.round(((h - 6) / span) * 100 * 1000) / 1000]);
  assert.deepEqual(r.axis, want);
});

test("rows past midnight are cut at the day's end; short rows keep a visible width", async () => {
  const r = await show(record({
    sessions: [work(at(21), TO)],
    apps: [
      { start: at(21), end: at(21) + 5, app: "Editor", site: "", title: "notes.txt", exe: "ed", category: "productive" },
      { start: at(23, 50), end: TO + 1800, app: "Browser", site: "news.example", title: "News", exe: "b", category: "distracting" },
    ],
  }));
  assert.equal(r.axis[0][0], "21:00"); // three hours left in the day: the span stops at its end
  assert.deepEqual(r.axis.at(-1), ["00:00", 100]);
  assert.equal(r.apps[0].width, 0.15);
  assert.equal(r.apps[0].bg, "var(--productive)");
  assert.ok(Math.abs(r.apps[1].left + r.apps[1].width - 100) < 1e-3, "cut at the end of the span");
  assert.equal(r.apps[1].tip, "<b><bdi>news.example</bdi></b><br><bdi>News</bdi><br>23:50 – 00:30 · 40m");
});

test("tooltips, project colours, idle periods and activity bars", async () => {
  const evil = `<img src=x onerror="window.__pwned=1">`;
  const r = await show(record({
    sessions: [
      work(at(9), at(10), { project: evil, task: "Write", note: "a & b", color: "#112233" }),
      { ...work(at(10), at(10, 15)), kind: "break" },
      work(at(10, 15), at(11), { project: "P", color: "red;background:url(x)" }),
    ],
    idle: [{ start: at(10, 30), end: at(10, 40), action: "break" }, { start: at(10, 45), end: at(10, 50), action: "discard" }],
    activity: [{ slot: at(9), active: 300, total: 600 }, { slot: at(9, 10), active: 0, total: 600 }],
  }), { work: 6300, break: 900, breaks: 1, activity: 42 });
  const [w1, br, w2, idle1, idle2] = r.work;
  assert.equal(w1.tip, "<b>Work</b> · 1h 00m<br>09:00 – 10:00<br><bdi>&lt;img src=x onerror=&quot;window.__pwned=1&quot;&gt;</bdi> · <bdi>Write</bdi><br><bdi>a &amp; b</bdi>");
  assert.equal(w1.bg, "linear-gradient(135deg, #112233, color-mix(in srgb, #112233 60%, var(--g3)))");
  assert.equal(br.cls, "tl-seg break");
  assert.equal(w2.bg, "", "an unsafe colour never reaches the style");
  assert.equal(idle1.cls, "tl-seg away");
  assert.equal(idle1.tip, "<b>Away</b> · 10m<br>10:30 – 10:40 · counted as a break");
  assert.equal(idle2.tip, "<b>Away</b> · 5m<br>10:45 – 10:50 · removed");
  assert.deepEqual(r.acts.slice(0, 3), [
    ["50%", "<b>09:00 – 09:10</b><br>Activity 50%"],
    ["2%", "<b>09:10 – 09:20</b><br>Activity 0%"],
    ["2%", "Not working"],
  ]);
  assert.deepEqual(r.figures, ["1h 45m", "15m", "42%", "0"]);
  // Hovering shows the tooltip with the name as text; nothing runs.
  await env.page.hover("#tlTracks .lane.work .tl-seg >> nth=0");
  await env.page.waitForSelector(".tip", { state: "visible" });
  assert.match(await env.page.locator(".tip").textContent(), /<img src=x onerror="window.__pwned=1"> · Write/);
  assert.equal(await env.page.evaluate(() => window.__pwned), undefined);
});

// The date field changed as a picker would: one change event, no focus left behind.
const pickDate = (value) => env.page.evaluate((v) => {
  const field = document.getElementById("tlDate");
  field.value = v;
  field.dispatchEvent(new Event("change"));
}, value);

test("a day without sessions says so; the day buttons and the date field move the day", async () => {
  const r = await show(record());
  assert.equal(r.empty, "Nothing tracked on this day.");
  env.stub.calls.length = 0;
  await env.page.click("#tlPrev");
  await env.page.waitForFunction(() => tlDay === "2024-03-04");
  await env.page.click("#tlNext");
  await env.page.click("#tlNext");
  await env.page.waitForFunction(() => tlDay === "2024-03-06");
  await until(() => env.stub.calls.filter((c) => c.name === "day_summary").length === 3, "three summaries");
  const days = env.stub.calls.filter((c) => c.name === "timeline").map((c) => c.args.day);
  assert.deepEqual(days, ["2024-03-04", "2024-03-05", "2024-03-06"]);
  assert.deepEqual(env.stub.calls.filter((c) => c.name === "day_summary").map((c) => c.args.day), days);

  const today = await env.page.evaluate(() => today());
  await pickDate("");
  await env.page.waitForFunction((d) => tlDay === d, today);
  assert.equal(await env.page.inputValue("#tlDate"), today);
  await until(() => env.stub.calls.some((c) => c.name === "day_summary" && c.args.day === today), "today's summary");
  assert.equal(await env.page.locator("#tlNext").isDisabled(), true, "› on today is disabled");
  await env.page.evaluate(() => document.getElementById("tlNext").click());
  assert.equal(await env.page.evaluate(() => tlDay), today, "› on today does nothing");
  // This day's summary comes late, as on a busy machine. The empty drawing is already on screen
  // from today: what says this day has loaded is its summary asked for and answered, with
  // nothing left in flight.
  const summary = env.stub.state.answers.day_summary;
  env.stub.state.answers.day_summary = (a) => a.day === "2999-01-01" ? sleep(1500).then(() => summary) : summary;
  await pickDate("2999-01-01");
  await env.page.waitForFunction(() => tlDay === "2999-01-01");
  await until(() => env.stub.calls.some((c) => c.name === "day_summary" && c.args.day === "2999-01-01"), "the day's summary");
  await settle(env.stub, env.page);
  assert.ok(await env.page.locator("#tlTracks .tl .empty").count(), "drawn empty");

  // A day that fails to load leaves the date on the day whose drawing is still shown.
  env.stub.state.answers.timeline = { err: "disk I/O error" };
  await env.page.click("#tlPrev");
  await env.page.waitForSelector(".toast.err >> text=disk I/O error");
  await env.page.waitForFunction(() => tlDay === "2999-01-01");
  assert.equal(await env.page.inputValue("#tlDate"), "2999-01-01");
});
