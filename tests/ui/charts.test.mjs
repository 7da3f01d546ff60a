// Geometry of the charts and the shared tooltip.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, withStub } from "./harness.mjs";

const env = withStub({ page: true });

// Draws bars into a fresh container of the given width and reads what was drawn.
function drawBars(width, labels, series) {
  return env.page.evaluate(([w, labels, series]) => {
    const box = document.createElement("div");
    box.style.width = w + "px";
    document.body.appendChild(box);
    Charts.bars(box, labels, series, (v) => String(Math.round(v * 1000) / 1000));
    const texts = [...box.querySelectorAll("text")];
    const out = {
      axis: texts.filter((x) => x.getAttribute("text-anchor") === "end").map((x) => x.textContent),
      labels: texts.filter((x) => x.getAttribute("text-anchor") === "middle").map((x) => x.textContent),
      bars: [...box.querySelectorAll("rect.barseg")].map((r) => ({
        x: +r.getAttribute("x"), y: +r.getAttribute("y"), w: +r.getAttribute("width"), h: +r.getAttribute("height"), fill: r.getAttribute("fill"),
      })),
      tips: [...box.querySelectorAll("[data-tip]")].map((r) => r.getAttribute("data-tip")),
      viewBox: box.querySelector("svg").getAttribute("viewBox"),
    };
    box.remove();
    return out;
  }, [width, labels, series]);
}

test("bars: all values zero give the axis 0, 0.5, 1 and no bars", async () => {
  const r = await drawBars(600, ["a", "b"], [{ name: "Work", color: "#112233", values: [0, 0] }]);
  assert.deepEqual(r.axis, ["0", "0.5", "1"]);
  assert.equal(r.bars.length, 0);
});

test("bars: a maximum of 7.3 gives a step of 2 and an axis to 8; segments stack in series order", async () => {
  const r = await drawBars(600, ["Mon", "Tue"], [
    { name: "Work", color: "#112233", values: [5, 2] },
    { name: "Break", color: "var(--warn)", values: [2.3, 0] },
  ]);
  assert.deepEqual(r.axis, ["0", "2", "4", "6", "8"]);
  assert.equal(r.viewBox, "0 0 600 230");
  const ph = 230 - 12 - 28;
  const [mon, monBreak, tue] = r.bars;
  assert.ok(Math.abs(mon.h - (5 / 8) * ph) < 1e-6);
  assert.ok(Math.abs(monBreak.y + monBreak.h - mon.y) < 1e-6, "break sits on top of work");
  assert.equal(monBreak.fill, "var(--warn)");
  assert.ok(Math.abs(tue.h - (2 / 8) * ph) < 1e-6);
  const cw = (600 - 46 - 10) / 2;
  assert.equal(mon.w, 34); // 0.62 of a 272 px column, bounded to 34
  assert.ok(Math.abs(mon.x - (46 + (cw - 34) / 2)) < 1e-6);
  assert.match(r.tips[0], /^<b>Mon<\/b><br>Work: <b>5<\/b><br>Break: <b>2.3<\/b>$/);
});

test("bars: 30 columns in 600 px label every third; texts and colours from outside are tamed", async () => {
  const labels = Array.from({ length: 30 }, (_, i) => String(i + 1));
  const r = await drawBars(600, labels, [{ name: "<i>x</i>", color: "red;background:url(x)", values: labels.map(() => 1) }]);
  assert.deepEqual(r.labels, ["1", "4", "7", "10", "13", "16", "19", "22", "25", "28"]);
  assert.equal(r.bars[0].fill, "var(--neutral)");
  assert.ok(r.tips[0].includes("&lt;i&gt;x&lt;/i&gt;"));
  const narrow = await drawBars(100, ["a"], [{ name: "w", color: "#000000", values: [1] }]);
  assert.equal(narrow.viewBox, "0 0 300 230", "width is at least 300");
});

test("heat map: leap years have 366 cells, a Sunday start begins with six hidden cells", async () => {
  const grid = (year, days, goal) => env.page.evaluate(([year, days, goal]) => {
    const box = document.createElement("div");
    document.body.appendChild(box);
    Charts.heat(box, year, days, goal, (v) => v + "s");
    const cells = [...box.querySelectorAll(".cell")];
    const out = {
      pads: cells.filter((c) => c.classList.contains("pad")).length,
      days: cells.filter((c) => !c.classList.contains("pad")).length,
      cls: Object.fromEntries(cells.filter((c) => c.dataset.day).map((c) => [c.dataset.day, c.className])),
    };
    box.remove();
    return out;
  }, [year, days, goal]);
  const leap = await grid(2024, {}, 0);
  assert.equal(leap.days, 366);
  assert.equal(leap.pads, 0); // 1 January 2024 was a Monday
  const sunday = await grid(2023, { "2023-03-01": 100, "2023-03-02": 30, "2023-03-03": 20 }, 25);
  assert.equal(sunday.days, 365);
  assert.equal(sunday.pads, 6);
  assert.equal(sunday.cls["2023-03-01"], "cell l4 goal");
  assert.equal(sunday.cls["2023-03-02"], "cell l2 goal");
  assert.equal(sunday.cls["2023-03-03"], "cell l1");
  assert.equal(sunday.cls["2023-03-04"], "cell");
});

test("donut: arcs in item order with their share of the circle", async () => {
  const r = await env.page.evaluate(() => {
    const box = document.createElement("div");
    document.body.appendChild(box);
    Charts.donut(box, [{ label: "A", value: 3, color: "#ff0000" }, { label: "<b>B</b>", value: 1, color: "#00ff00" }],
      (v) => v + "h", { value: "4h", label: "total", empty: "none" });
    const arcs = [...box.querySelectorAll("circle[data-tip]")].map((c) => [c.getAttribute("stroke-dasharray"), c.getAttribute("stroke-dashoffset"), c.getAttribute("data-tip")]);
    const centre = [...box.querySelectorAll("text")].map((x) => x.textContent);
    const legend = box.querySelector(".legend").textContent;
    Charts.donut(box, [{ label: "A", value: 0, color: "#ff0000" }], (v) => v, { empty: "none" });
    const empty = box.textContent;
    box.remove();
    return { arcs, centre, legend, empty };
  });
  const C = 2 * Math.PI * 60;
  assert.equal(r.arcs.length, 2);
  assert.ok(Math.abs(parseFloat(r.arcs[0][0]) - 0.75 * C) < 1e-6);
  assert.ok(Math.abs(parseFloat(r.arcs[1][1]) + 0.75 * C) < 1e-6);
  assert.equal(r.arcs[0][2], "<b>A</b><br>3h · 75%");
  assert.equal(r.arcs[1][2], "<b>&lt;b&gt;B&lt;/b&gt;</b><br>1h · 25%");
  assert.deepEqual(r.centre, ["4h", "total"]);
  assert.equal(r.legend, "A3h<b>B</b>1h");
  assert.equal(r.empty, "none");
});

test("tooltip opens right and below the pointer, and left and above near the bottom right corner", async () => {
  const place = (x, y) => env.page.evaluate(([x, y]) => {
    Charts.tip("<b>Some tooltip text</b><br>second line", { clientX: x, clientY: y });
    const r = document.querySelector(".tip").getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }, [x, y]);
  const a = await place(100, 100);
  assert.equal(a.left, 114);
  assert.equal(a.top, 114);
  const b = await place(1170, 750);
  assert.equal(b.right, 1170 - 14);
  assert.equal(b.bottom, 750 - 14);
  await env.page.evaluate(() => Charts.tip(null));
  assert.equal(await env.page.evaluate(() => getComputedStyle(document.querySelector(".tip")).display), "none");
});

test("esc replaces the four HTML characters and blanks null", async () => {
  assert.equal(await env.page.evaluate(() => Charts.esc(`<a href="x">&</a>`)), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  assert.equal(await env.page.evaluate(() => Charts.esc(null) + Charts.esc(undefined) + Charts.esc(0)), "0");
});
