// Contrast in every theme, computed from the colours the theme's custom properties give the real
// elements: text at least 4.5:1 on its background, a selected control at least 3:1 against what
// is around it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, withStub } from "./harness.mjs";

const env = withStub();
const THEMES = ["light", "dark", "aurora", "ocean", "sunset", "midnight", "system"];

// Runs in the page: the contrast pairs of the theme now applied.
function measure() {
  const probe = document.createElement("canvas").getContext("2d");
  const parse = (css) => {
    probe.fillStyle = "#000";
    probe.fillStyle = css.trim();
    const v = probe.fillStyle;
    if (v.startsWith("#")) return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16)).concat(1);
    const m = v.match(/[\d.]+/g).map(Number);
    return m.length === 3 ? m.concat(1) : m;
  };
  const over = (top, bottom) => top.slice(0, 3).map((c, i) => c * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
  };
  const root = getComputedStyle(document.documentElement);
  const v = (name) => parse(root.getPropertyValue(name));
  const bg = v("--bg");
  const card = over(v("--card"), bg);
  const solid = v("--card-solid");
  const colour = (el, prop = "color") => parse(getComputedStyle(el)[prop]);

  // Elements of the pop-up and the dialogs are styled by class: stand-ins carry those classes.
  const popCount = document.body.appendChild(Object.assign(document.createElement("div"), { className: "pop-card" }))
    .appendChild(Object.assign(document.createElement("span"), { className: "pop-count", textContent: "+2" }));
  const link = document.body.appendChild(Object.assign(document.createElement("div"), { className: "dialog" }))
    .appendChild(Object.assign(document.createElement("button"), { className: "linkbtn", textContent: "Forgot?" }));
  const on = document.querySelector("#appRange .btn.on");
  const track = over(colour(document.getElementById("appRange"), "backgroundColor"), bg);
  const onFill = over(colour(on, "backgroundColor"), track);
  const muted = colour(document.querySelector(".phead .sub"));
  const out = {
    "text on a card": ratio(colour(document.body), card),
    "muted text on a card": ratio(muted, card),
    "muted text on a dialog": ratio(muted, solid),
    "pomodoro phase on its card": ratio(colour(document.getElementById("pomoPhase")), card),
    "pop-up counter on its card": ratio(colour(popCount), solid),
    "dialog link on the dialog": ratio(colour(link), solid),
    "selected range text on its fill": ratio(colour(on), onFill),
    "selected range against its track": ratio(onFill, track),
  };
  popCount.parentNode.remove();
  link.parentNode.remove();
  return out;
}

test("text and selected controls are readable in all seven themes", async () => {
  env.stub.state.answers.goals = { ok: { streak: 0, best: 0, pomos: 0, badges: [] } };
  const page = await open(env.browser, env.stub.url, { colorScheme: "dark" });
  env.opened.push(page.context());
  // Colours are read at rest, not half-way through a transition.
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  await page.evaluate(() => go("apps"));
  await page.waitForSelector("#appRange .btn.on");
  const bad = [];
  for (const theme of THEMES) {
    await page.evaluate((th) => applyTheme(th), theme);
    const got = await page.evaluate(measure);
    for (const [what, r] of Object.entries(got)) {
      const need = what.startsWith("selected range against") ? 3 : 4.5;
      if (r < need) bad.push(`${theme}: ${what} ${r}:1 (needs ${need}:1)`);
    }
  }
  assert.deepEqual(bad, []);
});
