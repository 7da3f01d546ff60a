// Faint text (the "—" of a session without a project, the pencil of one added by hand) as it is
// drawn on screen. The translucent cards take a tint from the coloured circles behind them, so
// the background of a faint mark is read from the screen where it stands, not assumed to be a
// card's; and a thin mark drawn anti-aliased comes out lighter than its colour, so its strongest
// pixel must still read at 4.5:1 against the background there. Every theme, both languages, at
// the main window's usual size and at its narrowest.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, settle, withStub } from "./harness.mjs";
import { inPage } from "./colour.mjs";
import { fillStub } from "./sample.mjs";

const env = withStub();
const THEMES = ["light", "dark", "aurora", "ocean", "sunset", "midnight"];
const SIZES = [{ width: 1180, height: 760 }, { width: 920, height: 620 }];
const NEED = 4.5;

// Runs in the page: marks each visible element drawn in --faint-text (its own text, or a drawn mark
// in its colour) and answers how many.
function markFaint(kit) {
  const faint = kit.parse(kit.canonical(getComputedStyle(document.documentElement).getPropertyValue("--faint-text")));
  let n = 0;
  for (const el of document.querySelectorAll("#main *")) {
    const own = [...el.childNodes].some((c) => (c.nodeType === Node.TEXT_NODE && c.textContent.trim()) || c.nodeName === "svg");
    if (!own || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    const c = kit.parse(getComputedStyle(el).color);
    if (c[3] === 1 && c.slice(0, 3).every((v, i) => Math.abs(v - faint[i]) < 1)) el.dataset.faintMark = String(n++);
  }
  return n;
}

// Runs in the page: the pixels of the box in two PNG screenshots (base64), and the contrast the
// faint colour and the drawn mark reach over the background beneath each pixel the mark inks.
async function measureShots(kit, { drawn, bare, colour, box }) {
  const read = async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    return ctx.getImageData(box.x, box.y, box.width, box.height).data;
  };
  const [d, b] = [await read(drawn), await read(bare)];
  const fg = kit.parse(colour);
  let colourWorst = Infinity;
  let markBest = 0;
  let bg = null;
  for (let i = 0; i < b.length; i += 4) {
    const under = [b[i], b[i + 1], b[i + 2], 1];
    if (d[i] === b[i] && d[i + 1] === b[i + 1] && d[i + 2] === b[i + 2]) continue; // no ink here
    const r = kit.ratio(fg, under);
    if (r < colourWorst) [colourWorst, bg] = [r, kit.hex(under)];
    markBest = Math.max(markBest, kit.ratio([d[i], d[i + 1], d[i + 2], 1], under));
  }
  return { colour: colourWorst, mark: markBest, bg };
}

test("faint marks read at 4.5:1 where they are drawn, in every theme, language and size", async () => {
  fillStub(env.stub);
  const bad = [];
  let measured = 0;
  for (const lang of ["en", "bn"]) {
    env.stub.state.settings.lang = lang;
    const page = await open(env.browser, env.stub.url);
    env.opened.push(page.context());
    await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
    for (const theme of THEMES) {
      for (const viewport of SIZES) {
        await page.setViewportSize(viewport);
        await page.evaluate((th) => {
          applyTheme(th);
          document.getElementById("hideFaint")?.remove();
          document.querySelectorAll("[data-faint-mark]").forEach((e) => delete e.dataset.faintMark);
          go("history");
        }, theme);
        await page.waitForSelector("#p-history.on tbody tr");
        await settle(env.stub, page);
        const n = await page.evaluate(inPage(markFaint));
        // The sample day has a session added by hand and two without a project.
        assert.ok(n >= 3, `${theme} ${lang} ${viewport.width}: ${n} faint marks`);
        // One picture as drawn and one with the marks made transparent: the second shows what
        // lies beneath each mark. A box takes a pixel around the glyphs for anti-aliasing.
        const marks = await page.evaluate(() => [...document.querySelectorAll("[data-faint-mark]")].map((e) => {
          const r = e.getBoundingClientRect();
          return { text: e.textContent.trim() || e.title, colour: getComputedStyle(e).color,
            box: { x: Math.floor(r.left) - 1, y: Math.floor(r.top) - 1, width: Math.ceil(r.width) + 2, height: Math.ceil(r.height) + 2 } };
        }));
        const drawn = (await page.screenshot()).toString("base64");
        await page.evaluate(() => document.head.appendChild(Object.assign(document.createElement("style"),
          { id: "hideFaint", textContent: "[data-faint-mark] { color: transparent !important; }" })));
        const bare = (await page.screenshot()).toString("base64");
        for (const m of marks) {
          const where = `${theme} ${lang} ${viewport.width}px "${m.text}"`;
          assert.ok(m.box.x >= 0 && m.box.y >= 0 && m.box.x + m.box.width <= viewport.width && m.box.y + m.box.height <= viewport.height,
            `${where} is outside the window`);
          const got = await page.evaluate(inPage(measureShots, { drawn, bare, colour: m.colour, box: m.box }));
          measured++;
          if (process.env.HL_DEBUG) console.error(where, JSON.stringify(got));
          if (got.colour < NEED) bad.push(`${where}: its colour ${m.colour} is ${got.colour.toFixed(2)}:1 on ${got.bg}`);
          if (got.mark < NEED) bad.push(`${where}: drawn, ${got.mark.toFixed(2)}:1 at best`);
        }
      }
    }
  }
  assert.ok(measured >= THEMES.length * 2 * SIZES.length * 3);
  assert.deepEqual(bad, []);
});
