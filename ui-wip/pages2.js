/* ---------- Focus & goals ---------- */

const POMO_LEN = 678.6;
let pomoKey = null;

function pomoButton(label, icon, action, cls) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "btn " + cls;
  b.innerHTML = svg(icon);
  b.appendChild(document.createTextNode(" " + t(label)));
  b.addEventListener("click", () => {
    call("pomo", { action }).then(renderDash, err);
  });
  return b;
}

function renderPomo(snap) {
  if (!snap || !$("pomoClock")) return;
  const st = S.settings || {};
  const p = snap.pomo || null;
  const mins = !p || p.phase === "focus" ? st.pomo_focus : p.phase === "short" ? st.pomo_short : st.pomo_long;
  const full = (Number(mins) || 0) * 60;
  const left = p ? Math.max(0, Number(p.left) || 0) : full;
  $("pomoClock").textContent = num(mmss(left));
  $("pomoPhase").textContent = t(!p ? "Ready" : p.paused ? "Paused"
    : p.phase === "focus" ? "Focus" : p.phase === "short" ? "Short break" : "Long break");
  if (p) {
    const rounds = Number(p.rounds) || 0;
    let a = (Number(p.round) || 0) % (rounds || 4) + (p.phase === "focus" ? 1 : 0);
    if (a === 0) a = rounds;
    $("pomoRound").textContent = t("Round {a} of {b}", { a: num(a), b: num(rounds) });
  } else {
    $("pomoRound").textContent = "";
  }
  const arc = $("pomoArc");
  const shown = POMO_LEN * left / Math.max(1, full);
  arc.setAttribute("stroke-dashoffset", String(POMO_LEN - Math.min(POMO_LEN, shown)));
  arc.setAttribute("stroke", p && p.phase !== "focus" ? "#f59e0b" : "url(#ringGrad)");

  const key = p ? p.phase + (p.paused ? ":paused" : "") : "none";
  if (key !== pomoKey) {
    pomoKey = key;
    const box = $("pomoBtns");
    box.textContent = "";
    if (!p) {
      box.appendChild(pomoButton("Start focus", "play", "start", "primary lg"));
    } else {
      box.appendChild(p.paused ? pomoButton("Continue", "play", "pause", "")
        : pomoButton("Pause", "pause", "pause", ""));
      box.appendChild(pomoButton("Skip", "skip", "skip", ""));
      box.appendChild(pomoButton("Stop", "stop", "stop", "danger"));
    }
  }
  $("focusSw").checked = !!snap.focus;

  const goal = (Number(snap.goal_min) || 0) * 60;
  const work = Number(snap.today_work) || 0;
  const pct = goal > 0 ? Math.min(100, Math.round(work * 100 / goal)) : 0;
  $("goalBig").textContent = goal > 0 ? num(pct) + "%" : "—";
  $("goalBar").style.width = pct + "%";
  $("goalLine").textContent = goal > 0
    ? t("{a} of {b} today", { a: fmtDur(work), b: fmtDur(goal) })
    : t("Set a daily goal in Settings.");
}

function drawBadges(list) {
  const grid = $("badgeGrid");
  grid.textContent = "";
  (Array.isArray(list) ? list : []).forEach((b) => {
    const def = Object.prototype.hasOwnProperty.call(BADGES, b.id) ? BADGES[b.id] : null;
    const tile = document.createElement("div");
    const earned = Number.isInteger(b.earned);
    tile.className = "badge" + (earned ? " earned" : "");
    const emo = document.createElement("div");
    emo.className = "badge-emoji";
    emo.textContent = def ? def[0] : "🏅";
    const name = document.createElement("b");
    name.textContent = def ? t(def[1]) : String(b.id);
    const desc = document.createElement("div");
    desc.className = "muted";
    desc.textContent = def ? t(def[2]) : "";
    tile.append(emo, name, desc);
    if (earned) tile.title = new Date(b.earned * 1000).toLocaleDateString(locale());
    grid.appendChild(tile);
  });
}

async function loadFocus() {
  pomoKey = null;
  renderPomo(S.snap);
  let g;
  try {
    g = await call("goals");
  } catch (e) {
    return err(e);
  }
  $("streakBig").textContent = "🔥 " + num(g.streak || 0);
  $("streakBest").textContent = t("Best: {n} days", { n: num(g.best || 0) });
  $("pomosBig").textContent = num(g.pomos || 0);
  drawBadges(g.badges);
}

function bindFocus() {
  $("focusSw").addEventListener("change", (e) => {
    const on = e.target.checked;
    call("focus_mode", { on }).then(renderDash, (x) => {
      e.target.checked = false;
      err(x);
    });
  });
}

/* ---------- Apps & sites ---------- */

const CATS = ["productive", "neutral", "distracting"];
let appRange = "today";

function catTag(cat, asButton) {
  const el = document.createElement(asButton ? "button" : "span");
  const c = CATS.includes(cat) ? cat : "neutral";
  el.className = "tag " + c;
  el.textContent = t(CATS.includes(cat) ? cat : String(cat || ""));
  if (asButton) {
    el.type = "button";
    el.title = t("Click to change");
  }
  return el;
}

function appRow(row, max, sub, ruleName) {
  const r = document.createElement("div");
  r.className = "use-row";
  const who = document.createElement("div");
  who.className = "use-name";
  const b = document.createElement("b");
  b.textContent = row.name == null ? "" : String(row.name);
  const s = document.createElement("div");
  s.className = "muted";
  s.textContent = sub == null ? "" : String(sub);
  who.append(b, s);
  const bar = document.createElement("div");
  bar.className = "bar";
  const fill = document.createElement("i");
  fill.className = CATS.includes(row.category) ? row.category : "neutral";
  fill.style.width = (max > 0 ? Math.max(0, row.secs) * 100 / max : 0) + "%";
  bar.appendChild(fill);
  const d = document.createElement("div");
  d.className = "use-dur";
  d.textContent = fmtDur(row.secs, true);
  const tag = catTag(row.category, true);
  tag.addEventListener("click", () => {
    const i = CATS.indexOf(row.category);
    const nextCat = i < 0 ? "productive" : CATS[(i + 1) % CATS.length];
    call("rule_set", { name: ruleName, category: nextCat }).then(loadApps, err);
  });
  r.append(who, bar, d, tag);
  return r;
}

function fillList(box, rows, subOf, ruleOf) {
  box.textContent = "";
  if (!rows.length) {
    const e = document.createElement("div");
    e.className = "empty";
    e.textContent = t("Nothing tracked yet.");
    box.appendChild(e);
    return;
  }
  const max = Math.max(...rows.map((r) => Number(r.secs) || 0));
  rows.forEach((r) => box.appendChild(appRow(r, max, subOf(r), ruleOf(r))));
}

async function loadApps() {
  document.querySelectorAll("#appRange button").forEach((b) => {
    b.classList.toggle("on", b.dataset.range === appRange);
  });
  const to = today();
  const from = appRange === "week" ? addDays(to, -6) : appRange === "month" ? addDays(to, -29) : to;
  let data = {};
  try {
    data = (await call("apps", { from, to })) || {};
  } catch (e) {
    err(e);
  }
  const cats = data.categories || {};
  const total = CATS.reduce((a, c) => a + (Number(cats[c]) || 0), 0) || 1;
  const box = $("appCats");
  box.textContent = "";
  CATS.forEach((c) => {
    const secs = Number(cats[c]) || 0;
    const share = Math.round(secs * 100 / total);
    const card = document.createElement("div");
    card.className = "card stat";
    card.appendChild(catTag(c, false));
    const big = document.createElement("div");
    big.className = "value";
    big.textContent = fmtDur(secs);
    const bar = document.createElement("div");
    bar.className = "bar";
    const fill = document.createElement("i");
    fill.className = c;
    fill.style.width = share + "%";
    bar.appendChild(fill);
    const pct = document.createElement("div");
    pct.className = "note";
    pct.textContent = num(share) + "%";
    card.append(big, bar, pct);
    box.appendChild(card);
  });
  const apps = Array.isArray(data.apps) ? data.apps : [];
  const sites = Array.isArray(data.sites) ? data.sites : [];
  fillList($("appList"), apps, (r) => r.exe, (r) => String(r.exe || ""));
  fillList($("siteList"), sites, (r) => r.app, (r) => String(r.name || ""));
}

function bindApps() {
  document.querySelectorAll("#appRange button").forEach((b) => {
    b.addEventListener("click", () => {
      appRange = b.dataset.range;
      loadApps();
    });
  });
}

/* ---------- History ---------- */

async function loadHistory() {
  if (!$("hFrom").value) {
    $("hFrom").value = addDays(today(), -6);
    $("hTo").value = today();
  }
  let rows = [];
  try {
    rows = (await call("sessions", { from: $("hFrom").value, to: $("hTo").value })) || [];
  } catch (e) {
    err(e);
  }
  let work = 0, brk = 0, manual = 0;
  rows.forEach((r) => {
    if (r.kind === "break") brk += Number(r.secs) || 0;
    else work += Number(r.secs) || 0;
    if (r.manual) manual++;
  });
  $("hWork").textContent = fmtDur(work);
  $("hBreaks").textContent = fmtDur(brk);
  $("hCount").textContent = num(rows.length);
  $("hManual").textContent = num(manual);
  const box = $("hTable");
  box.textContent = "";
  if (!rows.length) {
    box.innerHTML = '<div class="empty">' + svg("history") + "<div></div></div>";
    box.querySelector(".empty div").textContent = t("No sessions in this period.");
    return;
  }
  const table = document.createElement("table");
  table.className = "tbl";
  const head = table.createTHead().insertRow();
  ["Date", "Type", "Time", "Duration", "Project", "Note", ""].forEach((h, i) => {
    const th = document.createElement("th");
    th.textContent = h ? t(h) : "";
    if (i === 3) th.className = "num";
    head.appendChild(th);
  });
  const body = table.createTBody();
  let lastDay = "";
  rows.forEach((r) => body.appendChild(historyRow(r, lastDay !== (lastDay = ymd(new Date(r.start * 1000))))));
  box.appendChild(table);
}

function historyRow(r, firstOfDay) {
  const tr = document.createElement("tr");
  const cell = () => tr.insertCell();
  const day = cell();
  if (firstOfDay) {
    const b = document.createElement("b");
    b.textContent = dateLabel(ymd(new Date(r.start * 1000)));
    day.appendChild(b);
  }
  const type = cell();
  const tag = document.createElement("span");
  tag.className = "tag " + (r.kind === "break" ? "break" : "work");
  tag.textContent = t(r.kind === "break" ? "Break" : "Work");
  type.appendChild(tag);
  if (r.manual) {
    const m = document.createElement("span");
    m.className = "faint";
    m.title = t("Added by hand");
    m.textContent = " ✎";
    type.appendChild(m);
  }
  const time = cell();
  time.textContent = hm(r.start) + " – ";
  if (r.end == null) {
    const now = document.createElement("b");
    now.className = "ok-text";
    now.textContent = t("now");
    time.appendChild(now);
  } else {
    time.appendChild(document.createTextNode(hm(r.end)));
  }
  const dur = cell();
  dur.className = "num";
  dur.textContent = fmtDur(r.secs);
  const proj = cell();
  if (r.project != null) {
    const sq = document.createElement("i");
    sq.className = "swatch";
    if (/^#[0-9a-fA-F]{6}$/.test(String(r.color))) sq.style.background = r.color;
    proj.append(sq, document.createTextNode(String(r.project)));
    if (r.task != null && r.task !== "") {
      const tk = document.createElement("span");
      tk.className = "muted";
      tk.textContent = " · " + r.task;
      proj.appendChild(tk);
    }
  } else {
    const none = document.createElement("span");
    none.className = "faint";
    none.textContent = "—";
    proj.appendChild(none);
  }
  const note = cell();
  note.className = "note-cell";
  const nt = document.createElement("span");
  nt.className = r.note ? "muted" : "faint";
  nt.textContent = r.note ? String(r.note) : t("add a note");
  nt.addEventListener("click", () => noteDialog(r));
  note.appendChild(nt);
  const acts = cell();
  acts.className = "row-acts";
  if (r.end != null) {
    const ed = document.createElement("button");
    ed.type = "button";
    ed.className = "icon-btn";
    ed.title = t("Edit");
    ed.innerHTML = svg("edit");
    ed.addEventListener("click", () => sessionDialog(r));
    const del = document.createElement("button");
    del.type = "button";
    del.className = "icon-btn";
    del.title = t("Delete");
    del.innerHTML = svg("trash");
    del.addEventListener("click", () => deleteSession(r));
    acts.append(ed, del);
  }
  return tr;
}

function noteDialog(r) {
  const m = modal(
    '<h3>' + esc(t("Note")) + '</h3><textarea id="noteText" rows="3"></textarea>' +
    '<div class="modal-btns"><button type="button" class="btn" data-close="">' + esc(t("Cancel")) +
    '</button><button type="button" class="btn primary" id="noteSave">' + esc(t("Save")) + "</button></div>");
  const ta = m.q("#noteText");
  ta.value = r.note == null ? "" : String(r.note);
  m.q("#noteSave").addEventListener("click", async () => {
    try {
      await call("session_save", { s: { id: r.id, note: ta.value } });
    } catch (e) {
      // A note that did not reach the store must not look saved.
      return err(e);
    }
    m.close();
    loadHistory();
  });
}

async function deleteSession(r) {
  if (!(await confirmBox(t("Delete this session?"), t("This can't be undone."), t("Delete"), true))) return;
  try {
    await call("session_delete", { id: r.id });
  } catch (e) {
    err(e);
  }
  loadHistory();
}

function hhmm(d) {
  return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}

// Local date text and time text to whole Unix seconds.
function localSecs(day, time) {
  const [y, mo, d] = day.split("-").map(Number);
  const [h, mi] = time.split(":").map(Number);
  return Math.floor(new Date(y, mo - 1, d, h, mi, 0).getTime() / 1000);
}

async function sessionDialog(row) {
  const now = Math.floor(Date.now() / 1000);
  const s = row || { kind: "work", start: now - 3600, end: now, project_id: S.settings.project_id ?? null, task_id: null, note: "" };
  const start = new Date(s.start * 1000), end = new Date(s.end * 1000);
  const m = modal(
    "<h3>" + esc(t(row ? "Edit session" : "Add time")) + '</h3><p class="muted">' +
    esc(t("For time you forgot to track, or to fix a session.")) + "</p>" +
    '<div class="form-grid">' +
    '<label><span>' + esc(t("Type")) + '</span><select id="sdKind"><option value="work">' + esc(t("Work")) +
    '</option><option value="break">' + esc(t("Break")) + "</option></select></label>" +
    '<label><span>' + esc(t("Date")) + '</span><input type="date" id="sdDate"></label>' +
    '<label><span>' + esc(t("Start")) + '</span><input type="time" id="sdStart"></label>' +
    '<label><span>' + esc(t("End")) + '</span><input type="time" id="sdEnd"></label>' +
    '<label><span>' + esc(t("Project")) + '</span><select id="sdProj"></select></label>' +
    '<label><span>' + esc(t("Task")) + '</span><select id="sdTask"></select></label>' +
    '<label class="full"><span>' + esc(t("Note")) + '</span><input type="text" id="sdNote"></label>' +
    '</div><div class="modal-btns"><button type="button" class="btn" data-close="">' + esc(t("Cancel")) +
    '</button><button type="button" class="btn primary" id="sdSave">' + esc(t("Save")) + "</button></div>");
  const q = (sel) => m.q(sel);
  q("#sdKind").value = s.kind === "break" ? "break" : "work";
  q("#sdDate").value = ymd(start);
  q("#sdStart").value = hhmm(start);
  q("#sdEnd").value = hhmm(end);
  q("#sdNote").value = s.note == null ? "" : String(s.note);

  const addOpt = (sel, value, label) => {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = label;
    sel.appendChild(o);
  };
  let projects = [];
  try {
    projects = (await call("projects", { all: false })) || [];
  } catch (e) {
    err(e);
  }
  const pSel = q("#sdProj"), tSel = q("#sdTask");
  addOpt(pSel, "", t("No project"));
  projects.forEach((p) => addOpt(pSel, String(p.id), String(p.name)));
  // An archived project is not offered for new time, but a session that has one keeps it.
  if (s.project_id != null && !projects.some((p) => p.id === s.project_id)) {
    addOpt(pSel, String(s.project_id), s.project == null ? "#" + s.project_id : String(s.project));
  }
  pSel.value = s.project_id == null ? "" : String(s.project_id);
  if (pSel.value === "" && s.project_id != null) pSel.value = "";

  const fillTasks = async (want) => {
    tSel.textContent = "";
    addOpt(tSel, "", t("No task"));
    if (pSel.value === "") return;
    let tasks = [];
    try {
      tasks = (await call("tasks", { projectId: Number(pSel.value) })) || [];
    } catch (e) {
      err(e);
    }
    tasks.forEach((tk) => addOpt(tSel, String(tk.id), String(tk.name)));
    if (want != null && !tasks.some((tk) => tk.id === want)) {
      addOpt(tSel, String(want), s.task == null ? "#" + want : String(s.task));
    }
    tSel.value = want == null ? "" : String(want);
  };
  await fillTasks(s.task_id);
  pSel.addEventListener("change", () => fillTasks(null));

  q("#sdSave").addEventListener("click", async () => {
    const day = q("#sdDate").value, st = q("#sdStart").value, en = q("#sdEnd").value;
    if (!day || !st || !en) return err("session.time");
    const a = localSecs(day, st);
    let b = localSecs(day, en);
    if (b <= a) b += 86400;
    const kind = q("#sdKind").value;
    const pid = pSel.value === "" ? null : Number(pSel.value);
    const tid = tSel.value === "" ? null : Number(tSel.value);
    const note = q("#sdNote").value;
    const sess = { kind, start: a, end: b, project_id: pid, task_id: tid, note };
    if (row) {
      sess.id = row.id;
      // Times shown to the minute: when neither kind nor times were touched, keep the
      // stored seconds and send a change of project, task or note alone.
      const sameTimes = q("#sdDate").value === ymd(start) && st === hhmm(start) && en === hhmm(end) &&
        kind === (row.kind === "break" ? "break" : "work");
      if (sameTimes) {
        sess.start = row.start;
        sess.end = row.end;
      }
    }
    try {
      await call("session_save", { s: sess });
    } catch (e) {
      return err(e);
    }
    m.close();
    toast(t("Saved."), "ok");
    loadHistory();
  });
}

function bindHistory() {
  $("hFrom").addEventListener("change", loadHistory);
  $("hTo").addEventListener("change", loadHistory);
  $("hAdd").addEventListener("click", () => sessionDialog(null));
}
