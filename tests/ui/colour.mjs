// Colour arithmetic for the contrast checks, which run in the page: CSS colours read as
// [r, g, b, alpha], compositing, and the WCAG relative luminance and contrast ratio.
// A page function cannot import, so colourKit is a page function itself: inPage(fn, arg) sends
// it along and runs fn(kit, arg) in the page.
export function colourKit() {
  // A computed colour (rgb(), rgba(), color(srgb ...), #rrggbb or transparent); anything else
  // throws, so a form the browser starts to give is noticed rather than misread.
  const parse = (css) => {
    css = String(css).trim();
    if (css === "transparent" || css === "none" || css === "") return [0, 0, 0, 0];
    if (/^#[0-9a-f]{6}$/i.test(css)) return [1, 3, 5].map((i) => parseInt(css.slice(i, i + 2), 16)).concat(1);
    let m = css.match(/^rgba?\(([^)]*)\)$/);
    if (m) {
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    m = css.match(/^color\(srgb ([^)]*)\)$/);
    if (m) {
      const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
      return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
    }
    throw new Error("colour not understood: " + css);
  };
  // Any colour text as written (a custom property's value: #rgb, a name) in a form parse reads;
  // what the browser does not take as a colour reads as black.
  const probe = document.createElement("canvas").getContext("2d");
  const canonical = (css) => {
    probe.fillStyle = "#000";
    probe.fillStyle = String(css).trim();
    return probe.fillStyle;
  };
  // `top` drawn over an opaque `bottom`.
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  return { parse, canonical, over, lum, ratio, hex };
}

// An expression for page.evaluate that runs fn(kit, arg) in the page.
export const inPage = (fn, arg) => `(${fn})((${colourKit})(), ${JSON.stringify(arg ?? null)})`;
