// Common core of the main window: bridge access, page state, formatting, toasts and dialogs,
// navigation, title bar, banners, settings writes, events, the view kept when the window rests,
// start-up; and two pages, the dashboard and Settings. The core's names are global: the pages
// in pages.js use them. Each page is wrapped in one function scope, as charts.js is, and
// leaves global only what other code names (see the comment above each wrapper).

/*
 * The page bridge. Every host puts one global object, window.hourloom, in place before any of
 * the page's own scripts runs; the pages never know which host they run in.
 *
 *   hourloom.invoke(command, args)  -> Promise. Calls the named command with one JSON object of
 *                                      arguments; resolves with its JSON answer (null for
 *                                      nothing), rejects with its error text (a string).
 *   hourloom.listen(event, handler) -> subscribes handler(payload) to a named page event ("zq",
 *                                      "popup"); returns a function that unsubscribes.
 *   hourloom.window.minimize(), .toggleMaximize(), .show(), .hide(), .startDragging()
 *                                   -> act on the page's own window; each returns a Promise
 *                                      whose failure the pages ignore.
 *   Elements marked data-drag-region move the window when dragged with the primary button;
 *   buttons, inputs and other controls inside them keep their clicks. The host's script
 *   handles this, so it works the same in every page.
 *
 * The desktop shell implements it over WebKit's script message handler; the headless host over
 * loopback HTTP (POST /invoke/<command> answering {"ok": answer} or {"err": text}, and the
 * Server-Sent Events of GET /events carrying {"event", "payload"}).
 */
const HL = window.hourloom;

function invoke(command, args) {
  return HL.invoke(command, args || {});
}

const S = {
  settings: {},
  snap: null,
  projects: [],
  projectsAll: [],
  tasks: [],
  version: "",
  page: "dashboard",
  settingsUnlocked: false,
};

// Navigation order; null draws the separator line.
const PAGES = [
  { id: "dashboard", label: "Dashboard" },
  { id: "timeline", label: "Timeline" },
  { id: "projects", label: "Projects" },
  { id: "apps", label: "Apps & sites" },
  { id: "reports", label: "Reports" },
  { id: "history", label: "History" },
  { id: "shots", label: "Screenshots" },
  { id: "focus", label: "Focus & goals" },
  null,
  { id: "settings", label: "Settings" },
];

// Page id -> function that fills its section each time it is opened; each page block registers
// its own with definePage.
const LOADERS = {};
// Page id -> {save, restore}: the choices a page keeps when its window rests (see "a window that
// rests" below). save() answers them as an object of plain values; restore(v) takes back those
// of a saved object that still fit and leaves the others.
const VIEWS = {};

function definePage(id, loader, view) {
  LOADERS[id] = loader;
  if (view) VIEWS[id] = view;
}

const IC = {
  dashboard: '<path d="M3.5 17.5a9 9 0 1 1 17 0"/><path d="M12 13.5l4.5-4.5"/><circle cx="12" cy="14" r="1.2"/><path d="M5 20h14"/>',
  timeline: '<path d="M4 6h9M4 12h16M4 18h6"/><circle cx="17" cy="6" r="1.6"/><circle cx="14" cy="18" r="1.6"/>',
  projects: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  apps: '<rect x="3.5" y="3.5" width="7" height="7" rx="2"/><rect x="13.5" y="3.5" width="7" height="7" rx="2"/><rect x="3.5" y="13.5" width="7" height="7" rx="2"/><rect x="13.5" y="13.5" width="7" height="7" rx="2"/>',
  reports: '<path d="M3 20h18"/><path d="M6 16v-5M11 16V6M16 16v-8M20 16v-3"/>',
  history: '<path d="M3.5 12a8.5 8.5 0 1 0 2.6-6.1L3.5 8.5"/><path d="M3.5 3.5v5h5"/><path d="M12 7.5V12l3 2"/>',
  shots: '<path d="M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z"/><circle cx="12" cy="13" r="3.5"/>',
  focus: '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="4.5"/><circle cx="12" cy="12" r="0.8"/>',
  settings: '<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/><circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>',
  play: '<path d="M7.5 4.8v14.4L19 12z"/>',
  pause: '<path d="M8.5 5v14M15.5 5v14"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="2.5"/>',
  coffee: '<path d="M4 9h13v4.5A5.5 5.5 0 0 1 11.5 19h-2A5.5 5.5 0 0 1 4 13.5z"/><path d="M17 10.5h1.5a2.5 2.5 0 0 1 0 5H17"/><path d="M8 3.5v2.5M12 3.5v2.5"/>',
  edit: '<path d="M4 20h4L19.5 8.5l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  trash: '<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13"/>',
  lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  skip: '<path d="M5 5.5l9.5 6.5L5 18.5z"/><path d="M18.5 5.5v13"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
};

function svg(name, attrs) {
  return `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"${attrs ? " " + attrs : ""}>${IC[name] || ""}</svg>`;
}

const $ = (id) => document.getElementById(id);
const esc = Charts.esc;

function node(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// A project colour from the database reaches a style only as a plain hex colour.
function hexColor(c) {
  return typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c) ? c : null;
}

const CAT_COLOR = {
  productive: "var(--productive)",
  neutral: "var(--neutral)",
  distracting: "var(--distracting)",
};
function catKey(c) {
  return Object.prototype.hasOwnProperty.call(CAT_COLOR, c) ? c : "neutral";
}

/* ---------- formatting ---------- */

const pad2 = (n) => String(n).padStart(2, "0");

function fmtDur(seconds, short) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (short) return h > 0 ? num(h) + t("h") : num(m) + t("m");
  if (h > 0) return num(h) + t("h") + " " + num(pad2(m)) + t("m");
  if (m > 0) return num(m) + t("m");
  return num(s) + t("s");
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return num(`${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`);
}

function mmss(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return num(`${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`);
}

function locale() {
  return LANG === "bn" ? "bn-BD" : "en-GB";
}

function hm(unix) {
  return new Date(unix * 1000).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

function dayNoon(day) {
  const [y, m, d] = String(day).split("-").map(Number);
  return new Date(y, m - 1, d, 12);
}

function dateLabel(day, options) {
  return dayNoon(day).toLocaleDateString(locale(), options || { weekday: "short", day: "numeric", month: "short" });
}

function ymd(date) {
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function addDays(day, n) {
  const d = dayNoon(day);
  d.setDate(d.getDate() + n);
  return ymd(d);
}

function today() {
  return ymd(new Date());
}

// An amount or an hourly rate with the currency and two decimals, by the rule the documents print
// them with: the decimal the number reads as (its shortest text: 0.285, not 0.28499…) in hundredths,
// halves away from zero, in whole numbers. Money without a figure (null) shows as "—".
function money(amount) {
  const a = amount == null ? NaN : Number(amount);
  if (!Number.isFinite(a)) return "—";
  const [mantissa, exponent = "0"] = String(Math.abs(a)).split("e");
  const [whole, frac = ""] = mantissa.split(".");
  const places = frac.length - Number(exponent); // |a| = digits / 10^places
  let cents = BigInt(whole + frac);
  if (places <= 2) cents *= 10n ** BigInt(2 - places);
  else cents = (cents + 5n * 10n ** BigInt(places - 3)) / 10n ** BigInt(places - 2);
  const text = (a < 0 && cents > 0n ? "-" : "") + (cents / 100n) + "." + String(cents % 100n).padStart(2, "0");
  const cur = S.settings && typeof S.settings.currency === "string" ? S.settings.currency : "$";
  return cur + num(text);
}

/* ---------- helpers shared by the pages ---------- */

// The guard against stale answers, for every page that loads on a user's choice (a range, a day,
// a date field, a filter): a slower, older answer must never replace a newer choice.
//   const fresh = startLoad("apps");       // one key per page or per list
//   const data = await invoke("apps", ...);
//   if (!fresh()) return;                  // a newer load of the same key has begun: drop this one
// Each call starts a new load of its key; the check it returns stays true only until the next.
const LOADS = {};
function startLoad(key) {
  const n = (LOADS[key] = (LOADS[key] || 0) + 1);
  return () => LOADS[key] === n;
}

// Shows no selection when the value is not among the options (an archived project, a done task).
function selectValue(sel, value) {
  const has = Array.from(sel.options).some((o) => o.value === value);
  if (has) sel.value = value;
  else sel.selectedIndex = -1;
}

// The days from one "YYYY-MM-DD" to another, both counted; calendar days, so a change of clocks
// does not move the count.
function periodDays(from, to) {
  const utc = (day) => {
    const [y, m, d] = String(day).split("-").map(Number);
    return Date.UTC(y, m - 1, d);
  };
  return Math.round((utc(to) - utc(from)) / 86400000) + 1;
}

// Why a period cannot be shown or saved, as an error key (translated by err), or null: a From
// after its To, and for the figures and the PDF summary a span beyond the 400 days the
// statistics list, whose totals would be those of part of it.
function periodProblem(from, to, summary) {
  const days = periodDays(from, to);
  if (!(days >= 1)) return "period.reversed";
  if (summary && days > 400) return "period.long";
  return null;
}

// The one look of an empty list or page: the page's icon over one line of text.
function emptyState(icon, text) {
  const box = node("div", "empty");
  if (icon) box.innerHTML = svg(icon);
  box.appendChild(node("div", "", text));
  return box;
}

/* ---------- messages and dialogs ---------- */

function toast(text, kind) {
  const el = node("div", "toast" + (kind ? " " + kind : ""), text);
  $("toasts").appendChild(el);
  setTimeout(() => el.classList.add("out"), 3200);
  setTimeout(() => el.remove(), 3600);
}

// The words of an error a command answered: a key, or a key with one detail after a line feed
// (the project a refusal names), which its text shows in place of {p}. Other text shows as it is.
function errorText(error) {
  const text = String(error && error.message !== undefined ? error.message : error == null ? "" : error);
  const cut = text.indexOf("\n");
  if (cut < 0) return code(text);
  const key = text.slice(0, cut);
  const words = code(key);
  return words === key ? text : words.replace("{p}", () => text.slice(cut + 1));
}

function err(error) {
  toast(errorText(error), "err");
}

// content: HTML built by the caller (outside text through esc) or a node.
// Keyboard: Escape acts as the dialog's Cancel (its [data-close], data-a="cancel" or "no" button;
// else it just closes), Enter in a field presses the default button (the one marked
// data-default, else the last button of .dacts); Tab stays inside the dialog, and the focus
// goes back to what opened it when it closes.
// A press on the dimmed area around the box closes it, unless the option sticky is set or one of
// its fields has been changed (the overlay is then marked data-typed): the overlay covers the
// title bar too, so a press meant for the window's own buttons must not throw away what was typed.
function modal(content, options) {
  const opt = options || {};
  const opener = document.activeElement;
  const ov = node("div", "overlay");
  const box = node("div", "dialog" + (opt.wide ? " wide" : ""));
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  box.tabIndex = -1;
  if (typeof content === "string") box.innerHTML = content;
  else box.appendChild(content);
  ov.appendChild(box);
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    document.removeEventListener("keydown", onKey, true);
    ov.remove();
    if (opener && opener.isConnected && typeof opener.focus === "function" && !$("layer").querySelector(".overlay")) {
      opener.focus({ preventScroll: true });
    }
    if (opt.onClose) opt.onClose();
  };
  const focusables = () => Array.from(box.querySelectorAll(
    'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'
  )).filter((e) => !e.disabled && e.offsetParent !== null);
  const defaultButton = () => box.querySelector("[data-default]") ||
    Array.from(box.querySelectorAll(".dacts button")).filter((b) => !b.disabled).pop() || null;
  // Only the topmost dialog answers the keyboard.
  function onKey(e) {
    if (!open || $("layer").lastElementChild !== ov || e.isComposing) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      const cancel = box.querySelector('[data-close], [data-a="cancel"], [data-a="no"]');
      if (cancel) cancel.click();
      else if (!opt.sticky) close();
    } else if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const tgt = e.target;
      if (!box.contains(tgt) && tgt !== document.body) return;
      // A button, link or text area keeps its own Enter.
      if (tgt.closest && tgt.closest("button, a, textarea, select")) return;
      const b = defaultButton();
      if (b) {
        e.preventDefault();
        b.click();
      }
    } else if (e.key === "Tab") {
      const list = focusables();
      if (!list.length) {
        e.preventDefault();
        box.focus();
        return;
      }
      const first = list[0];
      const last = list[list.length - 1];
      const at = document.activeElement;
      if (!box.contains(at)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && (at === first || at === box)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && at === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }
  document.addEventListener("keydown", onKey, true);
  box.addEventListener("input", () => { ov.dataset.typed = "1"; });
  ov.addEventListener("mousedown", (e) => {
    if (e.target === ov && !opt.sticky && !ov.dataset.typed) close();
  });
  box.querySelectorAll("[data-close]").forEach((b) => b.addEventListener("click", close));
  $("layer").appendChild(ov);
  // Focus moves to the first field at once, so the first keys typed reach it; again a moment
  // later in case the click that opened the dialog took it back, unless the user moved it.
  const field = box.querySelector("input, select, textarea");
  (field || box).focus({ preventScroll: true });
  setTimeout(() => {
    if (!open || !field) return;
    if (!box.contains(document.activeElement) || document.activeElement === box) field.focus();
  }, 60);
  return { ov, close, q: (sel) => box.querySelector(sel) };
}

function confirmBox(title, text, label, danger) {
  return new Promise((resolve) => {
    const m = modal(
      `<h2>${esc(title)}</h2><p>${esc(text)}</p>` +
        `<div class="dacts"><button class="btn" data-a="no">${esc(t("Cancel"))}</button>` +
        `<button class="btn ${danger ? "danger" : "primary"}" data-a="yes">${esc(label || t("OK"))}</button></div>`,
      { onClose: () => resolve(null) }
    );
    m.q('[data-a="no"]').onclick = () => { resolve(false); m.close(); };
    m.q('[data-a="yes"]').onclick = () => { resolve(true); m.close(); };
  });
}

function askPassword(title, text) {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => { if (!done) { done = true; resolve(v); } };
    const m = modal(
      `<h2>${esc(title)}</h2><p>${esc(text)}</p>` +
        `<input class="input" type="password" autocomplete="off" placeholder="${esc(t("Password"))}">` +
        `<div class="dacts"><button class="linkbtn left" data-a="forgot">${esc(t("Forgot password?"))}</button>` +
        `<button class="btn" data-a="cancel">${esc(t("Cancel"))}</button>` +
        `<button class="btn primary" data-a="ok">${esc(t("Unlock"))}</button></div>`,
      { onClose: () => answer(null) }
    );
    const field = m.q("input");
    const ok = () => { answer(field.value); m.close(); };
    m.q('[data-a="ok"]').onclick = ok;
    m.q('[data-a="cancel"]').onclick = () => { answer(null); m.close(); };
    m.q('[data-a="forgot"]').onclick = () => {
      done = true;
      m.close();
      resetPasswordDialog().then(resolve);
    };
  });
}

// Sets a new privacy password without the old one, at the price of the sealed screenshots.
function resetPasswordDialog() {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => { if (!done) { done = true; resolve(v); } };
    const m = modal(
      `<h2>${esc(t("Reset your password"))}</h2>` +
        `<p>${esc(t("Your screenshots are encrypted with the old password. Without it they can never be opened, so resetting deletes them. Your time records are not affected."))}</p>` +
        `<label class="field">${esc(t("New password"))}</label><input class="input" type="password" data-f="a" autocomplete="off">` +
        `<label class="field">${esc(t("Repeat the new password"))}</label><input class="input" type="password" data-f="b" autocomplete="off">` +
        `<div class="dacts"><button class="btn" data-a="cancel">${esc(t("Cancel"))}</button>` +
        `<button class="btn danger" data-a="ok">${esc(t("Delete screenshots & reset"))}</button></div>`,
      { onClose: () => answer(null) }
    );
    m.q('[data-a="cancel"]').onclick = () => { answer(null); m.close(); };
    m.q('[data-a="ok"]').onclick = async () => {
      const a = m.q('[data-f="a"]').value;
      if (a !== m.q('[data-f="b"]').value) {
        toast(t("The passwords don't match."), "err");
        return;
      }
      try {
        const res = await invoke("reset_password", { new: a });
        S.settings = res.settings;
        toast(tn(res.removed, "New password saved. {n} screenshot deleted.", "New password saved. {n} screenshots deleted."), "ok");
        answer(a);
        m.close();
      } catch (e) {
        err(e);
      }
    };
  });
}

/* ---------- navigation ---------- */

function renderSide() {
  const side = $("side");
  side.replaceChildren();
  for (const p of PAGES) {
    if (!p) {
      side.appendChild(node("div", "nav-sep"));
      continue;
    }
    const b = node("button", "nav" + (p.id === S.page ? " on" : ""));
    b.dataset.go = p.id;
    b.innerHTML = svg(p.id);
    b.appendChild(node("span", "", t(p.label)));
    side.appendChild(b);
  }
  const foot = node("div", "foot");
  foot.appendChild(node("b", "", "Hourloom"));
  foot.appendChild(document.createTextNode(" v" + S.version));
  side.appendChild(foot);
}

function knownPage(page) {
  return PAGES.some((p) => p && p.id === page);
}

async function go(page) {
  if (!knownPage(page)) page = "dashboard";
  if (page === "settings" && S.settings.protect_settings && S.settings.has_vault && !S.settingsUnlocked) {
    const pw = await askPassword(t("Settings are locked"), t("Enter your privacy password to open the settings."));
    if (pw == null) return;
    let ok;
    try {
      ok = await invoke("check_password", { password: pw });
    } catch (e) {
      err(e);
      return;
    }
    if (!ok) {
      toast(t("Wrong password."), "err");
      return;
    }
    S.settingsUnlocked = true;
  }
  S.page = page;
  document.querySelectorAll("section.page").forEach((s) => s.classList.toggle("on", s.id === "p-" + page));
  document.querySelectorAll("#side .nav").forEach((b) => b.classList.toggle("on", b.dataset.go === page));
  $("main").scrollTop = 0;
  if (LOADERS[page]) LOADERS[page]();
}

document.addEventListener("visibilitychange", () => {
  if (document.hidden) S.settingsUnlocked = false;
});

/* ---------- themes and settings ---------- */

function systemDark() {
  return !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
}

function applyTheme(theme) {
  const th = theme || "light";
  document.documentElement.setAttribute("data-theme", th === "system" ? (systemDark() ? "dark" : "light") : th);
  try {
    localStorage.setItem("zq-theme", th);
  } catch (e) {
    /* storage may be unavailable; the theme still applies */
  }
}

function isDark(theme) {
  return theme === "dark" || theme === "midnight" || (theme === "system" && systemDark());
}

async function saveSettings(patch) {
  let view;
  try {
    view = await invoke("save_settings", { patch });
  } catch (e) {
    err(e);
    // Nothing was kept (settings.json could not be written, or the value was refused): every
    // control of the page shows the stored value again.
    if (S.page === "settings" && LOADERS.settings) LOADERS.settings();
    return null;
  }
  const prevLang = S.settings.lang;
  S.settings = view;
  applyTheme(view.theme);
  if (view.lang !== prevLang) {
    setLang(view.lang);
    relabel();
  }
  return view;
}

function relabel() {
  translateStatic();
  renderSide();
  const idle = $("idleBanner");
  if (idle) idle.remove();
  const upd = $("updBanner");
  if (upd) {
    upd.remove();
    showUpdate(upd.dataset.version);
  }
  Dashboard.redraw();
  if (LOADERS[S.page]) LOADERS[S.page]();
}

/* ---------- events ---------- */

function onEvent(p) {
  if (!p || typeof p !== "object") return;
  switch (p.type) {
    case "tick":
      // Held back while the window is covered, drawn when it is not (still.js).
      if (document.documentElement.classList.contains("covered")) S.heldTick = p;
      else Dashboard.render(p);
      break;
    case "settings": {
      const prevLang = S.settings.lang;
      S.settings = p.settings || S.settings;
      applyTheme(S.settings.theme);
      if (S.settings.lang !== prevLang) {
        setLang(S.settings.lang);
        relabel();
      }
      break;
    }
    case "update":
      if (p.state === "ready") showUpdate(p.version);
      break;
    case "go":
      go(p.page);
      break;
    case "shot":
      if (p.error === "vault") toast(t("Screenshots are set to be encrypted, but there is no privacy password. None was taken."), "err");
      if (S.page === "shots" && LOADERS.shots) LOADERS.shots();
      break;
    case "alert": {
      // A new badge, or a focus block that ended (the next phase is a break): the Focus page's
      // figures (badges, Pomodoros done) have changed.
      const a = p.alert;
      const changed = a && (a.kind === "badge" || (a.kind === "pomo" && a.data && a.data.phase !== "focus"));
      if (changed && S.page === "focus" && LOADERS.focus) LOADERS.focus();
      break;
    }
    case "restored":
      reloadAfterRestore();
      break;
  }
}

// After a restore every figure, list and choice on screen may name data that is gone: the
// settings, language and theme are read again and the open page loads anew. The restore's own
// answer and its event both ask; one reload serves both.
let restoreReload = null;
function reloadAfterRestore() {
  if (restoreReload) return restoreReload;
  restoreReload = (async () => {
    let st;
    try {
      st = await invoke("get_state");
    } catch (e) {
      err(e);
      return;
    }
    S.settings = st.settings || S.settings;
    if (st.snapshot) S.snap = st.snapshot;
    applyTheme(S.settings.theme);
    setLang(S.settings.lang);
    relabel();
  })().finally(() => {
    restoreReload = null;
  });
  return restoreReload;
}

/* ---------- banners ---------- */

let idleShownFrom = null;
let idleAnswered = null; // the period just answered, until its answer arrives

function drawIdleBanner(pending) {
  const cur = $("idleBanner");
  if (!pending || pending.from === idleAnswered) {
    if (cur) cur.remove();
    idleShownFrom = null;
    return;
  }
  if (cur && idleShownFrom === pending.from) return;
  if (cur) cur.remove();
  idleShownFrom = pending.from;
  const b = node("div", "banner idle");
  b.id = "idleBanner";
  const txt = node("div", "btxt");
  txt.appendChild(node("b", "", t("You were away for {d}", { d: fmtDur(pending.secs) })));
  txt.appendChild(node("div", "bsub", `${hm(pending.from)} – ${hm(pending.to)} · ${t("What should this time count as?")}`));
  const acts = node("div", "bacts");
  for (const [label, action] of [["Work", "work"], ["Break", "break"], ["Remove it", "discard"]]) {
    const btn = node("button", "btn sm", t(label));
    btn.dataset.action = action;
    btn.onclick = () => {
      const from = pending.from;
      idleAnswered = from;
      b.remove();
      idleShownFrom = null;
      invoke("resolve_idle", { action }).then(
        () => {
          if (idleAnswered === from) idleAnswered = null;
        },
        (e) => {
          if (idleAnswered === from) idleAnswered = null;
          err(e);
          // The period is still unanswered: the question comes back at once, not at the next tick.
          if (S.snap) drawIdleBanner(S.snap.idle_pending);
        }
      );
    };
    acts.appendChild(btn);
  }
  b.append(txt, acts);
  $("banners").prepend(b);
}

// Why the last "Restart & update" did not start the installer; the Settings page shows it.
let updateProblem = "";

function installUpdate(btn) {
  btn.disabled = true;
  invoke("install_update").catch((e) => {
    btn.disabled = false;
    updateProblem = t("The update could not be started: {e}", { e: e && e.message !== undefined ? e.message : String(e) });
    toast(updateProblem, "err");
    const status = document.querySelector("#p-settings .supd");
    if (status) status.textContent = updateProblem;
  });
}

function showUpdate(version) {
  if ($("updBanner")) return;
  const b = node("div", "banner");
  b.id = "updBanner";
  b.dataset.version = version;
  const txt = node("div", "btxt");
  txt.appendChild(node("b", "", t("Version {v} is ready", { v: version })));
  txt.appendChild(node("div", "bsub", t("Restart to install the update.")));
  const btn = node("button", "btn sm", t("Restart & update"));
  btn.onclick = () => installUpdate(btn);
  const acts = node("div", "bacts");
  acts.appendChild(btn);
  b.append(txt, acts);
  $("banners").appendChild(b);
}

/* ---------- title bar ---------- */

function wireTitleBar() {
  const win = HL.window;
  const quiet = (p) => Promise.resolve(p).catch(() => {});
  $("bMin").onclick = () => quiet(win.minimize());
  $("bMax").onclick = () => quiet(win.toggleMaximize());
  $("bClose").onclick = () => invoke("hide_main").catch(err);
  $("bTheme").onclick = () => saveSettings({ theme: isDark(S.settings.theme) ? "light" : "dark" });
  $("bLang").onclick = () => saveSettings({ lang: LANG === "bn" ? "en" : "bn" });
  $("bMini").onclick = () => {
    const on = !S.settings.mini_visible;
    invoke("mini", { on }).then(() => { S.settings.mini_visible = on; }).catch(err);
  };
  // The bar is the window's drag region (data-drag-region); a double click maximizes.
  $("titlebar").addEventListener("dblclick", (e) => {
    if (!e.target.closest("button")) quiet(win.toggleMaximize());
  });
  document.addEventListener("click", (e) => {
    const target = e.target.closest("[data-go]");
    if (target) go(target.dataset.go);
  });
}

/* ---------- dashboard ---------- */

// The dashboard. The core draws each snapshot through render; redraw builds it anew (a new
// language); init wires it and the minute timer refreshes its timeline and top apps.
const Dashboard = (() => {
  const RING = 703.7;
  let dashButtonsKey = "";
  let dashProject; // the project whose tasks the task selector holds ("" for none)
  let dashTasksSeq = 0;

  // The greeting by the hour, and the first word of the user's name (empty without one).
  function greetingParts() {
    const h = new Date().getHours();
    const g = h < 5 ? "Working late" : h < 12 ? "Good morning" : h < 17 ? "Good afternoon" : "Good evening";
    return [t(g), String(S.settings.your_name || "").trim().split(/\s+/)[0]];
  }

  // The name stands in its own direction (bdi), so a right-to-left name reads right.
  function drawGreeting(el) {
    const [g, first] = greetingParts();
    // Redrawn on every tick: left alone while it reads the same, so that nothing is laid out again.
    const key = g + "\n" + first;
    if (el.dataset.greet === key) return;
    el.dataset.greet = key;
    if (!first) {
      el.textContent = g;
      el.title = "";
      return;
    }
    const name = document.createElement("bdi");
    name.textContent = first;
    el.replaceChildren(document.createTextNode(g + ", "), name);
    el.title = el.textContent; // a long name is cut on screen
  }

  const STATE_LABEL = { work: "Working", break: "On a break", idle: "Not tracking" };
  const STATE_LINE = {
    work: "Tracking your work — keep going!",
    break: "Enjoy your break. Resume when you are ready.",
    idle: "Press Start when you begin working.",
  };

  // A tick redraws the dashboard every second: only what changed is written, so that the page lays
  // out and paints the clock and little else.
  function putText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  let dashRingOffset = null;
  let dashAppKey = "";

  function renderDash(snap) {
    if (!snap || !snap.state) return;
    S.snap = snap;
    const state = STATE_LABEL[snap.state] ? snap.state : "idle";
    const chip = $("dChip");
    if (chip.className !== "chip " + state) chip.className = "chip " + state;
    putText(chip, t(STATE_LABEL[state]));
    putText($("dClock"), clock(snap.session_secs));

    const goal = (Number(snap.goal_min) || 0) * 60;
    const share = goal > 0 ? Math.min(1, (Number(snap.today_work) || 0) / goal) : 0;
    const ring = $("dRing");
    // Whole pixels: a day's goal moves the ring's end a fraction of a pixel a second, and each
    // change would run the ring's transition (frames drawn for nothing) again.
    const offset = Math.round(RING * (1 - share));
    if (offset !== dashRingOffset) {
      // A jump (the first figures, a new goal) moves smoothly; the pixel a tick adds does not:
      // its transition would draw the ring some fifty times for that one pixel.
      const step = dashRingOffset !== null && Math.abs(offset - dashRingOffset) <= 2;
      ring.style.transition = step ? "none" : "";
      dashRingOffset = offset;
      ring.style.strokeDashoffset = String(offset);
    }
    // The round line cap would leave a dot on an empty ring.
    const shown = share > 0 ? "visible" : "hidden";
    if (ring.style.visibility !== shown) ring.style.visibility = shown;
    putText($("dUnder"), goal > 0
      ? t("{p} of today's goal", { p: num(Math.round(share * 100)) + "%" })
      : t("Today {d}", { d: fmtDur(snap.today_work) }));

    drawGreeting($("dGreet"));
    putText($("dGreet2"), t(STATE_LINE[state]));
    renderDashButtons(state, !!snap.pomo);
    renderAppNow(snap, state);

    putText($("dWork"), fmtDur(snap.today_work));
    const goalBar = $("dGoalBar");
    const width = Math.round(share * 100) + "%";
    if (goalBar.style.width !== width) goalBar.style.width = width;
    putText($("dGoal"), goal > 0 ? t("Goal {g}", { g: fmtDur(goal) }) : t("No daily goal"));
    putText($("dBreak"), fmtDur(snap.today_break));
    putText($("dBreaks"), tn(snap.today_breaks, "{n} break", "{n} breaks"));
    putText($("dAct"), snap.activity == null ? "—" : num(snap.activity) + "%");
    putText($("dActNow"), snap.activity_now == null
      ? t("Keyboard & mouse activity")
      : t("Last 10 min: {p}", { p: num(snap.activity_now) + "%" }));
    putText($("dScore"), num(Number(snap.score) || 0));
    // No figure (null): today's time at a rate that cannot be billed; shown as unknown, not hidden.
    putText($("dEarned"), snap.earned === null || Number(snap.earned) > 0
      ? t("Earned {m}", { m: money(snap.earned) })
      : t("Work share, breaks and activity"));

    followSnapshotSelection(snap);
    drawIdleBanner(snap.idle_pending);
    if (S.page === "focus") Focus.renderPomo(snap);
  }

  function renderDashButtons(state, pomo) {
    const key = `${state}|${pomo}|${LANG}`;
    if (key === dashButtonsKey) return;
    dashButtonsKey = key;
    const defs = {
      idle: [["Start work", "play", "primary", "start_work"]],
      work: [["Take a break", "coffee", "amber", "take_break"], ["End work", "stop", "danger", "end_work"]],
      break: [["Resume work", "play", "go", "resume_work"], ["End work", "stop", "danger", "end_work"]],
    }[state];
    const box = $("dActions");
    box.replaceChildren();
    for (const [label, icon, style, command] of defs) {
      const b = node("button", "btn lg " + style);
      b.dataset.cmd = command;
      b.innerHTML = svg(icon);
      b.appendChild(node("span", "", t(label)));
      b.onclick = () => invoke(command).then(renderDash, err);
      box.appendChild(b);
    }
  }

  function renderAppNow(snap, state) {
    const box = $("dApp");
    const a0 = snap.app_now;
    const key = [state, !!S.settings.app_tracking, LANG, a0 ? [a0.app, a0.site, a0.title, a0.category].join("\n") : ""].join("|");
    // The same app as on the last tick: the card is left as it is.
    if (key === dashAppKey && box.firstChild) return;
    dashAppKey = key;
    if (state !== "work") {
      box.replaceChildren(node("span", "muted", t("The app you are using will show here while you work.")));
      return;
    }
    if (!S.settings.app_tracking) {
      box.replaceChildren(node("span", "muted", t("App tracking is off (Settings).")));
      return;
    }
    const a = snap.app_now;
    if (!a) return;
    const site = a.site || "";
    const app = a.app || "";
    const title = a.title || "";
    const name = node("span", "aname", site || app);
    name.title = title;
    name.dir = "auto";
    const parts = [];
    box.innerHTML = svg("monitor");
    parts.push(name);
    const rest = site ? title : title !== app ? title : "";
    if (rest) {
      const line = node("span", "atitle", rest);
      line.dir = "auto";
      parts.push(line);
    }
    const cat = catKey(a.category);
    parts.push(node("span", "tag " + cat, t(cat)));
    box.append(...parts);
  }

  function currentProjectId() {
    const v = S.snap ? S.snap.project_id : S.settings.project_id;
    return v == null ? null : v;
  }

  function followSnapshotSelection(snap) {
    const sel = $("dProject");
    if (!sel.dataset.loaded) return;
    const pv = snap.project_id == null ? "" : String(snap.project_id);
    if (pv !== dashProject) {
      selectValue(sel, pv);
      dashProject = pv;
      loadDashTasks();
      return;
    }
    const tsel = $("dTask");
    if (tsel.dataset.loaded) {
      const tv = snap.task_id == null ? "" : String(snap.task_id);
      if (tsel.value !== tv || tsel.selectedIndex < 0) selectValue(tsel, tv);
    }
  }

  async function loadDashProjects() {
    let list;
    try {
      list = await invoke("projects", { all: false });
    } catch (e) {
      return;
    }
    S.projects = (list || []).filter((p) => !p.archived);
    const sel = $("dProject");
    sel.replaceChildren(new Option(t("No project"), ""));
    for (const p of S.projects) {
      sel.appendChild(new Option(p.client ? `${p.name} · ${p.client}` : String(p.name), String(p.id)));
    }
    const pid = currentProjectId();
    dashProject = pid == null ? "" : String(pid);
    selectValue(sel, dashProject);
    sel.dataset.loaded = "1";
    await loadDashTasks();
  }

  async function loadDashTasks() {
    const seq = ++dashTasksSeq;
    const tsel = $("dTask");
    const pid = dashProject === "" || dashProject === undefined ? null : Number(dashProject);
    if (pid == null) {
      tsel.classList.add("hidden");
      tsel.replaceChildren();
      delete tsel.dataset.loaded;
      S.tasks = [];
      return;
    }
    let list;
    try {
      list = await invoke("tasks", { projectId: pid });
    } catch (e) {
      return;
    }
    if (seq !== dashTasksSeq) return;
    S.tasks = (list || []).filter((x) => !x.done);
    tsel.replaceChildren(new Option(t("No task"), ""));
    for (const x of S.tasks) tsel.appendChild(new Option(String(x.name), String(x.id)));
    const tid = S.snap ? S.snap.task_id : S.settings.task_id;
    selectValue(tsel, tid == null ? "" : String(tid));
    tsel.dataset.loaded = "1";
    tsel.classList.remove("hidden");
  }

  function wireDashboard() {
    $("dProject").onchange = () => {
      const v = $("dProject").value;
      const projectId = v === "" ? null : parseInt(v, 10);
      dashProject = v;
      loadDashTasks();
      invoke("set_project", { projectId, taskId: null }).then(renderDash, choiceRefused);
    };
    $("dTask").onchange = () => {
      const v = $("dTask").value;
      const projectId = dashProject === "" ? null : parseInt(dashProject, 10);
      invoke("set_project", { projectId, taskId: v === "" ? null : parseInt(v, 10) }).then(renderDash, choiceRefused);
    };
  }

  // A choice that was not kept: the user is told, and the pickers show again what the tracker
  // bills to, so that nobody works on believing the other client is being billed.
  function choiceRefused(e) {
    err(e);
    if (S.snap) followSnapshotSelection(S.snap);
  }

  async function dashExtras() {
    const day = today();
    const fresh = startLoad("dashboard");
    let rec;
    try {
      rec = await invoke("timeline", { day });
    } catch (e) {
      return;
    }
    if (!fresh()) return;
    const box = $("dTimeline");
    box.replaceChildren(timelineTracks(rec, true));
    Charts.bindTips(box);
    let usage;
    try {
      usage = await invoke("apps", { from: day, to: day });
    } catch (e) {
      return;
    }
    if (!fresh()) return;
    const apps = ((usage && usage.apps) || []).slice(0, 6);
    const top = $("dTopApps");
    if (!apps.length) {
      top.replaceChildren(emptyState("apps", t("Nothing yet today.")));
      return;
    }
    const most = Math.max(1, Number(apps[0].secs) || 0);
    top.replaceChildren(
      ...apps.map((a) => {
        const row = node("div", "toprow");
        const track = node("div", "track");
        const fill = node("i");
        fill.style.width = Math.min(100, ((Number(a.secs) || 0) / most) * 100) + "%";
        fill.style.background = CAT_COLOR[catKey(a.category)];
        track.appendChild(fill);
        const nm = node("b", "nm", String(a.name == null ? a.exe || "" : a.name));
        nm.dir = "auto";
        nm.title = nm.textContent;
        row.append(nm, track, node("span", "dur", fmtDur(a.secs)));
        return row;
      })
    );
  }

  definePage("dashboard", () => {
    loadDashProjects().then(dashExtras);
  });

  // Draws the last snapshot anew, its buttons built again (the language changed).
  function redraw() {
    dashButtonsKey = "";
    if (S.snap) renderDash(S.snap);
  }

  return { render: renderDash, redraw, wire: wireDashboard, extras: dashExtras, loadProjects: loadDashProjects };
})();

/* ---------- settings page ---------- */

// The Settings page, in its own scope. Its three dialogs are also named globally: the browser
// tests open them by name.
const { passwordDialog, backupDialog, restoreDialog } = (() => {
  // The colour themes offered on the Settings page: id, English name, preview background.
  const THEMES = [
    ["light", "Light", "linear-gradient(135deg,#eef0ff,#c7d2fe)"],
    ["dark", "Dark", "linear-gradient(135deg,#1a1d32,#3730a3)"],
    ["aurora", "Aurora", "linear-gradient(135deg,#a21caf,#db2777,#f97316)"],
    ["ocean", "Ocean", "linear-gradient(135deg,#0369a1,#0891b2,#10b981)"],
    ["sunset", "Sunset", "linear-gradient(135deg,#ea580c,#e11d48,#f59e0b)"],
    ["midnight", "Midnight", "linear-gradient(135deg,#070815,#a855f7,#22d3ee)"],
    ["system", "System", "linear-gradient(90deg,#e0e7ff 50%,#0d0f1c 50%)"],
  ];

  const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

  // A row: bold title, an optional muted description (already translated, or a path), the control.
  function setRow(title, desc, control) {
    const row = node("div", "srow");
    const txt = node("div", "stxt");
    txt.appendChild(node("b", "", t(title)));
    if (desc) txt.appendChild(node("div", "sdesc", desc));
    const ctl = node("div", "sctl");
    ctl.append(...[].concat(control));
    row.append(txt, ctl);
    return row;
  }

  function setCard(title, rows, intro) {
    const card = node("div", "card scard");
    card.appendChild(node("h3", "", t(title)));
    if (intro) card.appendChild(node("p", "sintro", t(intro)));
    card.append(...rows);
    return card;
  }

  function setSwitch(key, onChange) {
    const label = node("label", "switch");
    const box = node("input");
    box.type = "checkbox";
    box.checked = !!S.settings[key];
    box.dataset.key = key;
    label.append(box, node("span"));
    box.onchange = () => (onChange ? onChange(box) : saveSettings({ [key]: box.checked }));
    return label;
  }

  // options: [value, English label]; numeric keys are sent as numbers.
  function setChoice(key, options, numeric) {
    const sel = node("select", "input");
    sel.dataset.key = key;
    for (const [value, label] of options) sel.appendChild(new Option(t(label), String(value)));
    sel.value = String(S.settings[key]);
    sel.onchange = () => saveSettings({ [key]: numeric ? Number(sel.value) : sel.value });
    return sel;
  }

  function setText(key, cls, maxLength) {
    const field = node("input", "input " + cls);
    field.type = "text";
    field.value = S.settings[key] == null ? "" : String(S.settings[key]);
    field.dataset.key = key;
    if (maxLength) field.maxLength = maxLength;
    field.onchange = async () => {
      // A refused text (a shortcut that is none) gives way to the saved one; the message says why.
      if (!(await saveSettings({ [key]: field.value }))) field.value = S.settings[key] == null ? "" : String(S.settings[key]);
    };
    return field;
  }

  // The number of a field's text (missing or not a number as 0) within the field's bounds.
  function fieldNumber(text, min, max) {
    const n = Number(String(text).trim());
    return Math.min(max, Math.max(min, Number.isFinite(n) ? n : 0));
  }

  // Every numeric setting but the daily goal is a whole number: a fraction gets a plain
  // message instead of the settings reader's.
  function setNumber(key, min, max) {
    const field = node("input", "input snum");
    field.type = "number";
    field.min = String(min);
    field.max = String(max);
    field.step = "1";
    field.value = String(S.settings[key]);
    field.dataset.key = key;
    field.onchange = async () => {
      const typed = Number(field.value);
      if (field.value.trim() !== "" && Number.isFinite(typed) && !Number.isInteger(typed)) {
        toast(t("Use a whole number."), "err");
        field.value = String(S.settings[key]); // the field shows what is kept, not what was refused
        return;
      }
      const view = await saveSettings({ [key]: fieldNumber(field.value, min, max) });
      field.value = String((view || S.settings)[key]);
    };
    return field;
  }

  function setGoal() {
    const field = node("input", "input snum");
    field.type = "number";
    field.min = "0";
    field.max = "24";
    field.step = "0.5";
    field.value = String((Number(S.settings.daily_goal_min) || 0) / 60);
    field.dataset.key = "daily_goal_min";
    field.onchange = () => saveSettings({ daily_goal_min: Math.round(fieldNumber(field.value, 0, 24) * 60) });
    return field;
  }

  function setTime(key) {
    const field = node("input", "input stime");
    field.type = "time";
    field.value = String(S.settings[key] || "");
    field.dataset.key = key;
    field.onchange = () => {
      // A cleared field is no time of day: the stored one stays.
      if (/^\d{2}:\d{2}$/.test(field.value)) saveSettings({ [key]: field.value });
    };
    return field;
  }

  function setDays() {
    const box = node("div", "sdays");
    const days = (S.settings.schedule_days || []).map(Number);
    WEEKDAYS.forEach((label, i) => {
      const day = i + 1;
      const b = node("button", "dayb" + (days.includes(day) ? " on" : ""), t(label));
      b.dataset.day = String(day);
      b.onclick = async () => {
        const next = days.includes(day) ? days.filter((d) => d !== day) : days.concat(day);
        next.sort((a, b2) => a - b2);
        if (await saveSettings({ schedule_days: next })) renderSettings();
      };
      box.appendChild(b);
    });
    return box;
  }

  function setFolder(key) {
    const b = node("button", "btn sm", t("Change"));
    b.dataset.key = key;
    b.onclick = async () => {
      let folder;
      try {
        folder = await invoke("choose_folder", { start: S.settings[key] || "" });
      } catch (e) {
        err(e);
        return;
      }
      if (folder == null) return;
      if (await saveSettings({ [key]: folder })) renderSettings();
    };
    return b;
  }

  function setThemes() {
    const grid = node("div", "themes");
    for (const [id, name, preview] of THEMES) {
      const tile = node("button", "theme" + (S.settings.theme === id ? " on" : ""));
      tile.dataset.tile = id; // not data-theme: that attribute selects a palette
      const sw = node("span", "tprev");
      sw.style.background = preview;
      tile.append(sw, node("span", "tname", t(name)));
      tile.onclick = async () => {
        if (await saveSettings({ theme: id })) renderSettings();
      };
      grid.appendChild(tile);
    }
    return grid;
  }

  // "Encrypt" seals screenshots to the privacy key, and "Lock the settings" asks for the privacy
  // password: both need one first.
  function vaultSwitched(key) {
    return (box) => {
      if (box.checked && !S.settings.has_vault) {
        box.checked = false;
        toast(t("Set a privacy password first."), "err");
        return;
      }
      saveSettings({ [key]: box.checked });
    };
  }

  function updateCard() {
    const status = node("div", "muted supd", updateProblem || t("You have version {v}.", { v: S.version }));
    const b = node("button", "btn sm", t("Check for updates"));
    b.id = "updCheck";
    b.onclick = async () => {
      b.disabled = true;
      let res = null;
      try {
        res = await invoke("check_update");
      } catch (e) {
        res = null;
      }
      b.disabled = false;
      const state = res && res.state;
      status.textContent =
        state === "ready" ? t("Version {v} is ready — restart to install.", { v: res.ready })
          : state === "latest" ? t("You have the latest version ({v}).", { v: res.current })
            : t("Couldn't check right now — try again later.");
    };
    const card = node("div", "card scard supdate");
    card.appendChild(node("h3", "", t("Updates")));
    const row = node("div", "srow");
    row.append(status, b);
    card.appendChild(row);
    return card;
  }

  function renderSettings() {
    const s = S.settings;
    const sec = $("p-settings");
    const head = node("div", "phead");
    const titles = node("div");
    titles.append(node("h1", "", t("Settings")), node("div", "sub", t("Everything is saved as you change it.")));
    head.appendChild(titles);

    const general = setCard("General", [
      setRow("Language", t("English is the default; Bangla is available everywhere."),
        setChoice("lang", [["", "Same as the system"], ["en", "English"], ["bn", "বাংলা (Bangla)"]])),
      setRow("Your name", t("Shown on the dashboard, reports and invoices."), setText("your_name", "sname", 200)),
      setRow("Currency", t("For earnings and invoices."), setText("currency", "scur", 4)),
      setRow("Start at login", "", setSwitch("autostart")),
      setRow("Start hidden in the tray", t("When started at login."), setSwitch("start_minimized")),
      setRow("Start working automatically", t("Starts the timer when the app starts at login."), setSwitch("auto_start_work")),
      setRow("Close button hides to the tray", t("The tracker keeps running in the background."), setSwitch("close_to_tray")),
    ]);
    const themes = setCard("Colour theme", [setThemes()]);
    const tracking = setCard("Tracking", [
      setRow("When you are away", t("What to do after no keyboard or mouse input."),
        setChoice("idle_mode", [["ask", "Ask me when I return"], ["pause", "Remove the idle time"], ["off", "Do nothing"]])),
      setRow("Away after (minutes)", "", setNumber("idle_min", 1, 120)),
      setRow("Break reminder after (minutes)", t("0 turns it off."), setNumber("work_reminder_min", 0, 600)),
      setRow("Track apps & websites", t("Only the app name and window title; never what you type."), setSwitch("app_tracking")),
      setRow("Measure activity level", t("Counts active seconds only (keyboard/mouse used), never keys."), setSwitch("activity_tracking")),
      setRow("Sound with alerts", "", setSwitch("sound")),
    ]);
    const focus = setCard("Focus & goals", [
      setRow("Daily goal (hours)", t("0 turns it off."), setGoal()),
      setRow("Focus length (minutes)", "", setNumber("pomo_focus", 1, 180)),
      setRow("Short break (minutes)", "", setNumber("pomo_short", 1, 60)),
      setRow("Long break (minutes)", "", setNumber("pomo_long", 1, 120)),
      setRow("Long break after (rounds)", "", setNumber("pomo_rounds", 1, 12)),
      setRow("Distraction alerts", t("During focus mode and Pomodoro focus."), setSwitch("distraction_alert")),
      setRow("Eye-care reminder (20-20-20)", t("Every 20 minutes: look 20 feet away for 20 seconds."), setSwitch("eye_care")),
    ]);
    const schedule = setCard("Work schedule", [
      setRow("Use a work schedule", "", setSwitch("schedule_enabled")),
      setRow("Work hours", "", [setTime("schedule_start"), node("span", "sdash", "–"), setTime("schedule_end")]),
      setRow("Work days", "", setDays()),
      setRow("Overtime alert", t("When you work outside your hours."), setSwitch("overtime_alert")),
    ]);
    const shots = setCard("Screenshots", [
      setRow("Take screenshots while working", "", setSwitch("shots_enabled")),
      setRow("How often", "", setChoice("shots_interval_sec", [
        [60, "Every minute"], [120, "Every 2 minutes"], [300, "Every 5 minutes"], [600, "Every 10 minutes"],
        [900, "Every 15 minutes"], [1800, "Every 30 minutes"], [3600, "Every hour"]], true)),
      setRow("Random moment", t("At a random time inside each interval."), setSwitch("shots_random")),
      setRow("Blur", t("For privacy: blurred screenshots."), setSwitch("shots_blur")),
      setRow("All monitors", t("Off: the main monitor only."), setSwitch("shots_all_monitors")),
      setRow("Encrypt", t("Needs your privacy password to view them."), setSwitch("shots_encrypt", vaultSwitched("shots_encrypt"))),
      setRow("Delete after (days)", t("0 keeps them."), setNumber("shots_keep_days", 0, 3650)),
      setRow("Folder size limit (MB)", t("The oldest go first. 0 = no limit."), setNumber("shots_max_mb", 0, 100000)),
      setRow("Folder", String(s.shots_folder || ""), setFolder("shots_folder")),
    ]);
    const pwButton = node("button", "btn sm", t(s.has_vault ? "Change" : "Set"));
    pwButton.id = "pwSet";
    pwButton.onclick = () => passwordDialog();
    const privacy = setCard("Privacy password", [
      setRow(s.has_vault ? "Change password" : "Set a password", "", pwButton),
      setRow("Lock the settings", t("Ask for the password before opening Settings."), setSwitch("protect_settings", vaultSwitched("protect_settings"))),
    ], "Protects encrypted screenshots (and, if you like, the settings). If you forget it, encrypted screenshots can't be opened.");
    const keys = setCard("Keyboard shortcuts", [
      setRow("Use shortcuts", t("Work from any app."), setSwitch("hotkeys")),
      setRow("Start / break / resume", "", setText("hk_toggle", "mono skey", 64)),
      setRow("End work", "", setText("hk_end", "mono skey", 64)),
      setRow("Show / hide the mini timer", "", setText("hk_mini", "mono skey", 64)),
    ]);
    const reports = setCard("Automatic reports", [
      setRow("Make a PDF report", t("Saved on its own after each week or month."),
        setChoice("auto_report", [["off", "Off"], ["weekly", "Every week"], ["monthly", "Every month"]])),
      setRow("Reports folder", String(s.reports_folder || ""), setFolder("reports_folder")),
    ]);
    const backupBtn = node("button", "btn", t("Make a backup"));
    backupBtn.id = "bkMake";
    backupBtn.onclick = () => backupDialog();
    const restoreBtn = node("button", "btn", t("Restore a backup"));
    restoreBtn.id = "bkRestore";
    restoreBtn.onclick = () => restoreDialog();
    const backupActs = node("div", "sacts");
    backupActs.append(backupBtn, restoreBtn);
    const backup = setCard("Backup & restore", [backupActs],
      "Everything (sessions, projects, apps, settings) in one password-protected file.");

    const grid = node("div", "grid g2 sgrid");
    const left = node("div", "scol");
    const right = node("div", "scol");
    left.append(general, tracking, schedule, privacy, reports);
    right.append(themes, focus, shots, keys, backup);
    grid.append(left, right);
    sec.replaceChildren(head, grid, updateCard());
  }

  definePage("settings", renderSettings);

  // Two password fields that must agree; null (after the message) when they differ.
  function matchingPasswords(m) {
    const a = m.q('[data-f="new"]').value;
    if (a !== m.q('[data-f="again"]').value) {
      toast(t("The passwords don't match."), "err");
      return null;
    }
    return a;
  }

  function pwField(label, name) {
    return `<label class="field">${esc(t(label))}</label>` +
      `<input class="input" type="password" data-f="${name}" autocomplete="off">`;
  }

  function passwordDialog() {
    const has = !!S.settings.has_vault;
    const title = t(has ? "Change password" : "Set a password");
    const m = modal(
      `<h2>${esc(title)}</h2><p>${esc(t("At least 4 characters. Write it down — it can't be recovered."))}</p>` +
        (has ? pwField("Current password", "old") : "") +
        pwField("New password", "new") + pwField("Repeat the new password", "again") +
        `<div class="dacts">` +
        (has ? `<button class="linkbtn left" data-a="forgot">${esc(t("Forgot password?"))}</button>` : "") +
        `<button class="btn" data-close>${esc(t("Cancel"))}</button>` +
        `<button class="btn primary" data-a="save" data-default>${esc(t("Save"))}</button></div>`
    );
    m.ov.id = "pwDialog";
    m.q('[data-a="save"]').onclick = async () => {
      const pw = matchingPasswords(m);
      if (pw == null) return;
      try {
        S.settings = await invoke("set_password", { old: has ? m.q('[data-f="old"]').value : null, new: pw });
      } catch (e) {
        err(e);
        return;
      }
      toast(t("Password saved."), "ok");
      m.close();
      renderSettings();
    };
    if (has) {
      m.q('[data-a="forgot"]').onclick = () => {
        m.close();
        resetPasswordDialog().then((pw) => {
          if (pw != null) renderSettings();
        });
      };
    }
  }

  // A backup dialog's password field (asked twice with `repeat`: a typo there makes a backup that
  // can never be restored) and its one action; the dialog closes once the call answers.
  function backupCall(title, text, label, danger, command, done, repeat) {
    const m = modal(
      `<h2>${esc(t(title))}</h2><p>${esc(t(text))}</p>` +
        `<label class="field">${esc(t("Backup password"))}</label>` +
        `<input class="input" type="password" data-f="pw" autocomplete="off">` +
        (repeat ? `<label class="field">${esc(t("Repeat the backup password"))}</label>` +
          `<input class="input" type="password" data-f="again" autocomplete="off">` : "") +
        `<div class="dacts"><button class="btn" data-close>${esc(t("Cancel"))}</button>` +
        `<button class="btn ${danger ? "danger" : "primary"}" data-a="go" data-default>${esc(t(label))}</button></div>`
    );
    const go = m.q('[data-a="go"]');
    go.onclick = async () => {
      if (repeat && m.q('[data-f="pw"]').value !== m.q('[data-f="again"]').value) {
        toast(t("The passwords don't match."), "err");
        m.q('[data-f="again"]').focus();
        return;
      }
      go.disabled = true;
      let res;
      try {
        res = await invoke(command, { password: m.q('[data-f="pw"]').value });
      } catch (e) {
        go.disabled = false;
        err(e);
        return;
      }
      m.close();
      if (!(res && res.cancelled)) await done(res);
    };
    return m;
  }

  function backupDialog() {
    const m = backupCall("Make a backup", "Choose a password for the backup file. You'll need it to restore.",
      "Save backup…", false, "backup_create", () => toast(t("Backup saved."), "ok"), true);
    m.ov.id = "backupDialog";
  }

  function restoreDialog() {
    const m = backupCall("Restore a backup", "This replaces all data on this computer with the backup's.",
      "Choose file & restore…", true, "backup_restore", async () => {
        toast(t("Backup restored."), "ok");
        await reloadAfterRestore();
      });
    m.ov.id = "restoreDialog";
  }

  return { passwordDialog, backupDialog, restoreDialog };
})();

/* ---------- a window that rests ---------- */

// A window hidden for a while gives up its web process and loads its page again when shown. The
// shell asks first with a cancelable "hourloom-rest" event: the page writes what it showed (the
// page and its choices) into the address's fragment, which is loaded again, and refuses while a
// dialog holds input the user typed and has not saved (modal marks it data-typed).
const VIEW_KEY = "#view=";

// Checks for a page's restore: a "YYYY-MM-DD" text, and a range one of the buttons of its box offers.
function isDay(d) {
  return typeof d === "string" && /^\d{4}-\d{2}-\d{2}$/.test(d);
}

function isRange(box, r) {
  return typeof r === "string" && !!$(box) && Array.from($(box).querySelectorAll("button")).some((b) => b.dataset.range === r);
}

// The values of a page's date fields by id, for its save; and back, each saved one that is a day.
function fieldValues(ids) {
  const v = {};
  for (const id of ids) v[id] = $(id) ? $(id).value : "";
  return v;
}

function restoreFields(v, ids) {
  for (const id of ids) if ($(id) && isDay(v[id])) $(id).value = v[id];
}

// The page on screen and the choices every page keeps (each page saves its own, see VIEWS).
function viewState() {
  const v = { page: S.page };
  for (const view of Object.values(VIEWS)) Object.assign(v, view.save());
  return v;
}

// Puts back the choices of a page that rested; the page it showed, or null.
function viewRestore() {
  if (!location.hash.startsWith(VIEW_KEY)) return null;
  let v = null;
  try {
    v = JSON.parse(decodeURIComponent(location.hash.slice(VIEW_KEY.length)));
  } catch (e) {
    v = null;
  }
  history.replaceState(null, "", location.pathname + location.search);
  if (!v || typeof v !== "object") return null;
  for (const view of Object.values(VIEWS)) view.restore(v);
  return knownPage(v.page) ? v.page : null;
}

window.addEventListener("hourloom-rest", (e) => {
  if (document.querySelector("#layer .overlay[data-typed]")) e.preventDefault();
  history.replaceState(null, "", VIEW_KEY + encodeURIComponent(JSON.stringify(viewState())));
});

/* ---------- start-up ---------- */

async function init() {
  wireTitleBar();
  Dashboard.wire();
  let st;
  try {
    st = await invoke("get_state");
  } catch (e) {
    return;
  }
  S.settings = st.settings || {};
  S.version = st.version || "";
  applyTheme(S.settings.theme);
  setLang(S.settings.lang);
  invoke("set_ui_lang", { lang: LANG }).catch(err);
  translateStatic();
  renderSide();
  Dashboard.render(st.snapshot);
  // The first figures are on screen after the next frame: a mark for start-up measurements.
  requestAnimationFrame(() => setTimeout(() => console.info("hourloom: figures drawn at " + Date.now()), 0));
  HL.listen("zq", onEvent);
  document.addEventListener("uncovered", () => {
    const held = S.heldTick;
    S.heldTick = null;
    if (held) Dashboard.render(held);
  });
  if (st.update_ready) showUpdate(st.update_ready);
  // Locked settings would ask for the password at once: a rested window comes back on the dashboard.
  let page = viewRestore();
  if (page === "settings" && S.settings.protect_settings && S.settings.has_vault) page = null;
  go(page || st.start_page || "dashboard");
  setInterval(() => {
    if (S.page === "dashboard") Dashboard.extras();
  }, 60000);
}
