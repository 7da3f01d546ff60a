// Charts of the main page drawn as inline SVG: stacked bars, a donut, a year heat map and the one
// hover tooltip that the timelines share. Colours come from the theme; callers format the values.

const Charts = (() => {
  const NS = "http://www.w3.org/2000/svg";

  function esc(value) {
    return (value == null ? "" : String(value))
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }

  // Only a plain hex colour, one of our own theme properties or a gradient of the page may reach a style.
  function paint(colour) {
    const c = String(colour == null ? "" : colour);
    if (/^#[0-9a-fA-F]{6}$/.test(c) || /^var\(--[a-z0-9-]+\)$/.test(c) || /^url\(#[A-Za-z]+\)$/.test(c)) return c;
    return "var(--neutral)";
  }

  function el(name, attrs, parent) {
    const node = document.createElementNS(NS, name);
    for (const k of Object.keys(attrs || {})) node.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(node);
    return node;
  }

  let tipEl = null;
  function tip(html, ev) {
    if (!html) {
      if (tipEl) tipEl.style.display = "none";
      return;
    }
    if (!tipEl) {
      tipEl = document.createElement("div");
      tipEl.className = "tip";
      document.body.appendChild(tipEl);
    }
    tipEl.innerHTML = html;
    tipEl.style.display = "block";
    const box = tipEl.getBoundingClientRect();
    const w = box.width;
    const h = box.height;
    let x = ev.clientX + 14;
    let y = ev.clientY + 14;
    if (x + w > window.innerWidth - 8) x = ev.clientX - 14 - w;
    if (y + h > window.innerHeight - 8) y = ev.clientY - 14 - h;
    tipEl.style.left = Math.max(0, x) + "px";
    tipEl.style.top = Math.max(0, y) + "px";
  }

  function bindTips(container) {
    container.querySelectorAll("[data-tip]").forEach((node) => {
      node.addEventListener("mousemove", (ev) => tip(node.getAttribute("data-tip"), ev));
      node.addEventListener("mouseleave", () => tip(null));
    });
  }

  // 1, 2, 5 or 10 times the power of ten below x.
  function niceStep(x) {
    const v = Math.max(x, 1e-9);
    const p = Math.pow(10, Math.floor(Math.log10(v)));
    for (const m of [1, 2, 5, 10]) if (m >= v / p) return m * p;
    return 10 * p;
  }

  function bars(container, labels, series, fmt, options) {
    const opt = options || {};
    const W = Math.max(300, container.clientWidth || 600);
    const H = opt.height || 230;
    const L = 46, R = 10, T = 12, B = 28;
    const pw = W - L - R;
    const ph = H - T - B;
    const n = labels.length || 1;
    const totals = [];
    for (let i = 0; i < n; i++) {
      totals.push(series.reduce((sum, s) => sum + (Number(s.values[i]) || 0), 0));
    }
    let max = Math.max(1, ...totals);
    const step = niceStep(max / 4);
    max = Math.ceil(max / step - 1e-9) * step || step;

    const svg = el("svg", { viewBox: `0 0 ${W} ${H}`, height: H, class: "bars" });
    for (let v = 0; v <= max + 0.001; v += step) {
      const y = T + ph - (v / max) * ph;
      el("line", { x1: L, x2: W - R, y1: y, y2: y, class: "gridl" }, svg);
      const txt = el("text", { x: L - 8, y: y + 4, "text-anchor": "end", class: "axis-t" }, svg);
      txt.textContent = fmt(v, true);
    }
    const cw = pw / n;
    const bw = Math.min(34, Math.max(3, cw * 0.62));
    const rx = Math.min(5, bw / 2);
    for (let i = 0; i < n; i++) {
      const x = L + i * cw + (cw - bw) / 2;
      let base = T + ph;
      series.forEach((s) => {
        const v = Number(s.values[i]) || 0;
        if (v <= 0) return;
        const h = Math.max(1, (v / max) * ph);
        base -= h;
        el("rect", {
          x, y: base, width: bw, height: h, rx, fill: paint(s.color), class: "barseg",
          style: `animation-delay:${(i * 0.015).toFixed(3)}s`,
        }, svg);
      });
      const title = opt.tipTitle ? opt.tipTitle(i) : labels[i];
      let html = `<b>${esc(title)}</b>`;
      series.forEach((s) => {
        html += `<br>${esc(s.name)}: <b>${esc(fmt(Number(s.values[i]) || 0, false))}</b>`;
      });
      el("rect", { x: L + i * cw, y: T, width: cw, height: ph, fill: "transparent", "data-tip": html }, svg);
    }
    // everyLabel: the caller left blank what must not show, so each label is drawn whatever the width.
    const k = opt.everyLabel ? 1 : Math.ceil(n / Math.max(1, Math.floor((W - 46) / 46)));
    labels.forEach((label, i) => {
      if (i % k || label === "") return;
      const txt = el("text", { x: L + i * cw + cw / 2, y: H - 9, "text-anchor": "middle", class: "axis-t" }, svg);
      txt.textContent = label;
    });
    container.classList.add("chart");
    container.replaceChildren(svg);
    bindTips(container);
  }

  function donut(container, items, fmt, centre) {
    const c = centre || {};
    const total = items.reduce((sum, it) => sum + Math.max(0, Number(it.value) || 0), 0);
    container.classList.add("donut");
    if (total <= 0) {
      const empty = document.createElement("div");
      empty.className = "empty";
      empty.textContent = c.empty || "—";
      container.replaceChildren(empty);
      return;
    }
    const r = 60;
    const circ = 2 * Math.PI * r;
    const svg = el("svg", { viewBox: "0 0 150 150" });
    el("circle", { cx: 75, cy: 75, r, fill: "none", stroke: "var(--hover)", "stroke-width": 18 }, svg);
    let done = 0;
    items.forEach((it) => {
      const v = Math.max(0, Number(it.value) || 0);
      if (v <= 0) return;
      const len = (v / total) * circ;
      const pct = Math.round((v / total) * 100);
      el("circle", {
        cx: 75, cy: 75, r, fill: "none", stroke: paint(it.color), "stroke-width": 18,
        "stroke-dasharray": `${len} ${circ - len}`, "stroke-dashoffset": -done,
        transform: "rotate(-90 75 75)",
        "data-tip": `<b>${esc(it.label)}</b><br>${esc(fmt(v))} · ${esc(pct)}%`,
      }, svg);
      done += len;
    });
    const v = el("text", { x: 75, y: 77, "text-anchor": "middle", class: "cv" }, svg);
    v.textContent = c.value == null ? "" : c.value;
    const l = el("text", { x: 75, y: 93, "text-anchor": "middle", class: "cl" }, svg);
    l.textContent = c.label == null ? "" : c.label;
    const legend = document.createElement("div");
    legend.className = "legend";
    items.forEach((it) => {
      const row = document.createElement("div");
      const sq = document.createElement("i");
      sq.style.background = paint(it.color);
      const name = document.createElement("b");
      name.textContent = it.label;
      name.title = it.label == null ? "" : String(it.label);
      name.dir = "auto";
      const val = document.createElement("span");
      val.textContent = fmt(Math.max(0, Number(it.value) || 0));
      row.append(sq, name, val);
      legend.appendChild(row);
    });
    container.replaceChildren(svg, legend);
    bindTips(container);
  }

  function heat(container, year, days, goal, fmt) {
    const map = days || {};
    const values = Object.values(map).map((v) => Number(v) || 0);
    const max = Math.max(1, ...values);
    const grid = document.createElement("div");
    grid.className = "hgrid";
    const first = new Date(year, 0, 1, 12);
    const pad = (first.getDay() + 6) % 7; // Monday counts 0
    for (let i = 0; i < pad; i++) {
      const cell = document.createElement("div");
      cell.className = "cell pad";
      grid.appendChild(cell);
    }
    for (const d = new Date(first); d.getFullYear() === year; d.setDate(d.getDate() + 1)) {
      const key = `${String(d.getFullYear()).padStart(4, "0")}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      const v = Number(map[key]) || 0;
      const level = v <= 0 ? 0 : Math.min(4, Math.ceil((v / max) * 4));
      const cell = document.createElement("div");
      cell.className = "cell" + (level ? " l" + level : "") + (goal > 0 && v >= goal ? " goal" : "");
      cell.dataset.day = key;
      cell.setAttribute("data-tip", `<b>${esc(key)}</b><br>${esc(fmt(v))}`);
      grid.appendChild(cell);
    }
    container.classList.add("heat");
    container.replaceChildren(grid);
    bindTips(container);
  }

  return { bars, donut, heat, tip, bindTips, esc };
})();
