import { inPage } from "./colour.mjs";

// Runs in a page (scanPage below sends the colour kit along): every visible text as it is
// drawn, its colour against the background it is drawn on, with the WCAG ratio it needs (4.5:1,
// or 3:1 for large text: at least 24px, or 18.66px and bold). The background is what the
// element and its ancestors paint, composited from the page's own down; a gradient counts by
// its worst stop.
// Text of disabled controls is left out (an inactive control has no contrast requirement), as is
// decoration hidden from assistive technology (aria-hidden: a project's initial beside its
// name); so are the blurred circles behind the content, which are no ancestor of any text, and
// colour emoji. Marks and signs count as text: a faint "—" or "✎" says something too.
// Returns the texts that fall short: [{text, ratio, need, fg, bg, path}].
export function scanContrast(kit) {
  const { parse, over, lum, ratio, hex } = kit;
  const COLOUR = /rgba?\([^)]*\)|color\(srgb [^)]*\)|\btransparent\b/g;
  const EMOJI_ONLY = /^[\s\p{Emoji_Presentation}\p{Extended_Pictographic}\u{FE0F}\u{200D}\u{1F3FB}-\u{1F3FF}]*$/u;

  // What one element paints behind its content: a list of candidate layers (a gradient gives one
  // per stop), each scaled by the opacity of the element and its ancestors.
  const layers = (el, opacity) => {
    const cs = getComputedStyle(el);
    const out = [];
    const colour = parse(cs.backgroundColor);
    if (colour[3] > 0) out.push([colour]);
    const image = cs.backgroundImage;
    if (image && image !== "none") {
      // Each gradient of the list is a layer; the first is drawn on top.
      const parts = image.split(/,\s*(?=(?:repeating-)?(?:linear|radial|conic)-gradient|url\()/).reverse();
      for (const part of parts) {
        if (part.startsWith("url(")) continue;
        const stops = (part.match(COLOUR) || []).map(parse);
        if (stops.length) out.push(stops);
      }
    }
    return out.map((stops) => stops.map((c) => [c[0], c[1], c[2], c[3] * opacity]));
  };
  const memo = (fn) => {
    const cache = new Map();
    return (el) => {
      if (!cache.has(el)) cache.set(el, fn(el));
      return cache.get(el);
    };
  };
  const opacityOf = memo((el) => Number(getComputedStyle(el).opacity) * (el.parentElement ? opacityOf(el.parentElement) : 1));
  // The candidate backgrounds under el: from the root down, each layer composited over the
  // candidates so far (a gradient gives one per stop).
  const backgrounds = memo((el) => {
    let cands = el.parentElement ? backgrounds(el.parentElement)
      : [parse(getComputedStyle(document.documentElement).getPropertyValue("--bg"))];
    for (const stops of layers(el, opacityOf(el))) {
      const next = new Map();
      for (const c of cands) for (const s of stops) {
        const mixed = over(s, c);
        next.set(hex(mixed), mixed);
      }
      // A text's worst background may be any of them (the one nearest its own lightness): all
      // are kept, or a spread of 16 by lightness when layers of gradients multiply them.
      const list = [...next.values()].sort((a, b) => lum(a) - lum(b));
      cands = list.length <= 16 ? list : Array.from({ length: 16 }, (_, i) => list[Math.round((i * (list.length - 1)) / 15)]);
    }
    return cands;
  });
  const visible = (el) => {
    if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const pathOf = (el) => {
    const names = [];
    for (let e = el; e && e !== document.body && names.length < 4; e = e.parentElement) {
      names.unshift(e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (e.classList.length ? "." + [...e.classList].join(".") : ""));
    }
    return names.join(" > ");
  };
  const bad = [];
  const seen = new Set();
  const check = (el, text, fgCss) => {
    if (EMOJI_ONLY.test(text)) return; // drawn in the emoji's own colours
    if (el.closest(":disabled, .bg, [aria-hidden=true]")) return;
    const cs = getComputedStyle(el);
    const size = parseFloat(cs.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const fg0 = parse(fgCss);
    const fgAlpha = fg0[3] * opacityOf(el);
    let worst = null;
    for (const bg of backgrounds(el)) {
      const fg = over([fg0[0], fg0[1], fg0[2], fgAlpha], bg);
      const r = ratio(fg, bg);
      if (!worst || r < worst.ratio) worst = { ratio: r, fg: hex(fg), bg: hex(bg) };
    }
    if (worst.ratio + 1e-9 >= need) return;
    const key = pathOf(el) + "|" + text;
    if (seen.has(key)) return;
    seen.add(key);
    bad.push({ text: text.trim().slice(0, 40), ratio: Math.round(worst.ratio * 100) / 100, need, fg: worst.fg, bg: worst.bg, path: pathOf(el) });
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || !n.textContent.trim() || ["SCRIPT", "STYLE", "OPTION"].includes(el.tagName) || !visible(el)) continue;
    const svg = el instanceof SVGElement;
    check(el, n.textContent, svg ? getComputedStyle(el).fill : getComputedStyle(el).color);
  }
  // Form fields draw their value (a select its chosen option) or, when empty, the placeholder.
  for (const el of document.querySelectorAll("input, select, textarea")) {
    if (!visible(el) || ["checkbox", "radio", "hidden", "color", "range"].includes(el.type)) continue;
    const value = el.tagName === "SELECT" ? (el.selectedOptions[0] || {}).text || "" : el.value;
    if (value) check(el, value, getComputedStyle(el).color);
    else if (el.placeholder) check(el, el.placeholder, getComputedStyle(el, "::placeholder").color);
  }
  return bad;
}

// The texts of what `page` shows now that fall short.
export const scanPage = (page) => page.evaluate(inPage(scanContrast));
