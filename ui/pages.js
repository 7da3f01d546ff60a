// The pages of the main window besides the dashboard and Settings (those two are in app.js).
// Each page is one block wrapped in a function scope, as charts.js is: its state, its drawing,
// its loader and the choices it keeps when the window rests, registered with definePage. A
// block leaves global only what other code names: the dashboard's calls, and the state and
// dialogs the browser tests read or open by name. The last statement starts the window.

/* ===================== Timeline ===================== */

// The day on screen; global, as the browser tests read and set it.
let tlDay = today();

// The rest of the page in its own scope. timelineTracks stays global: the dashboard draws
// today with it, and the browser tests draw with it.
const { timelineTracks } = (() => {
  const HOUR = 3600;

  // The part of the day worth drawing: whole hours around the tracked rows, at least four hours.
  function timelineSpan(rec) {
    let s0 = rec.from;
    let s1 = rec.to;
    const rows = (rec.sessions || []).concat(rec.apps || []);
    if (rows.length) {
      // A busy day has thousands of app rows: no spreading them into arguments.
      const first = rows.reduce((m, r) => Math.min(m, r.start), Infinity);
      const last = rows.reduce((m, r) => Math.max(m, r.end), -Infinity);
      s0 = Math.max(rec.from, rec.from + Math.floor((first - rec.from) / HOUR) * HOUR);
      s1 = Math.min(rec.to, rec.from + Math.ceil((last - rec.from) / HOUR) * HOUR);
      if (s1 - s0 < 4 * HOUR) s1 = Math.min(rec.to, s0 + 4 * HOUR);
    }
    return [s0, s1];
  }

  function tlSeg(lane, span, start, end, cls, tipHtml) {
    const [s0, s1] = span;
    const a = Math.max(start, s0);
    const b = Math.min(end, s1);
    if (b < a) return null;
    const pos = (x) => ((x - s0) / (s1 - s0)) * 100;
    const seg = node("div", "tl-seg " + cls);
    seg.style.left = pos(a) + "%";
    seg.style.width = Math.max(0.15, pos(b) - pos(a)) + "%";
    seg.setAttribute("data-tip", tipHtml);
    lane.appendChild(seg);
    return seg;
  }

  const IDLE_ACTION = { work: "counted as work", break: "counted as a break" };

  function timelineTracks(rec, compact) {
    const out = node("div", "tl");
    const sessions = rec.sessions || [];
    if (!sessions.length) {
      out.appendChild(emptyState("timeline", t("Nothing tracked on this day.")));
      return out;
    }
    const span = timelineSpan(rec);
    const [s0, s1] = span;
    const pos = (x) => ((x - s0) / (s1 - s0)) * 100;
    const times = (a, b) => `${esc(hm(a))} – ${esc(hm(b))}`;

    out.appendChild(node("div", "tname", t("Work & breaks")));
    const work = node("div", "lane work");
    for (const s of sessions) {
      const isWork = s.kind === "work";
      let html = `<b>${esc(t(isWork ? "Work" : "Break"))}</b> · ${esc(fmtDur(s.end - s.start))}<br>${times(s.start, s.end)}`;
      const who = [s.project, s.task].filter((x) => x != null && x !== "").map((x) => `<bdi>${esc(x)}</bdi>`).join(" · ");
      if (who) html += `<br>${who}`;
      if (s.note) html += `<br><bdi>${esc(s.note)}</bdi>`;
      const seg = tlSeg(work, span, s.start, s.end, isWork ? "work" : "break", html);
      const colour = isWork ? hexColor(s.color) : null;
      if (seg && colour) seg.style.background = `linear-gradient(135deg, ${colour}, color-mix(in srgb, ${colour} 60%, var(--g3)))`;
    }
    for (const i of rec.idle || []) {
      const what = t(IDLE_ACTION[i.action] || "removed");
      const html = `<b>${esc(t("Away"))}</b> · ${esc(fmtDur(i.end - i.start))}<br>${times(i.start, i.end)} · ${esc(what)}`;
      tlSeg(work, span, i.start, i.end, "away", html);
    }
    out.appendChild(work);

    out.appendChild(node("div", "tname", t("Apps")));
    const apps = node("div", "lane apps");
    for (const a of rec.apps || []) {
      let html = `<b><bdi>${esc(a.site || a.app)}</bdi></b>`;
      if (a.title) html += `<br><bdi>${esc(a.title)}</bdi>`;
      html += `<br>${times(a.start, a.end)} · ${esc(fmtDur(a.end - a.start))}`;
      const seg = tlSeg(apps, span, a.start, a.end, "app", html);
      if (seg) seg.style.background = CAT_COLOR[catKey(a.category)];
    }
    out.appendChild(apps);

    // Labels stand at their own times, so a day that crosses a clock change still reads right.
    const axis = node("div", "axis");
    const every = s1 - s0 > 12 * HOUR ? 2 * HOUR : HOUR;
    for (let x = s0; x <= s1; x += every) {
      const label = node("span", "", hm(x));
      const p = pos(x);
      label.style.left = p + "%";
      if (x === s0) label.classList.add("first");
      else if (p >= 99.999) label.classList.add("last");
      axis.appendChild(label);
    }
    out.appendChild(axis);
    // Widths are known only once laid out, and change with the window and when a font arrives.
    if (typeof ResizeObserver === "function") {
      const watch = new ResizeObserver(() => thinAxis(axis));
      watch.observe(axis);
      for (const label of axis.children) watch.observe(label);
    }
    if (compact) return out;

    const bySlot = new Map((rec.activity || []).map((r) => [r.slot, r]));
    const first = Math.floor(s0 / 600) * 600;
    // A day of sessions added by hand has no activity at all: no empty box for it.
    const anyActivity = Array.from(bySlot.values()).some((r) => r.slot >= first && r.slot < s1 && r.total > 0);
    if (anyActivity) out.appendChild(node("div", "tname", t("Activity per 10 minutes")));
    const bars = node("div", "acts");
    if (!anyActivity) bars.classList.add("hidden");
    for (let slot = first; slot < s1; slot += 600) {
      const row = bySlot.get(slot);
      const bar = node("i");
      if (row && row.total > 0) {
        const p = Math.round((row.active * 100) / row.total);
        bar.style.height = Math.min(100, Math.max(2, p)) + "%";
        bar.setAttribute("data-tip", `<b>${times(slot, slot + 600)}</b><br>${esc(t("Activity {p}", { p: num(p) + "%" }))}`);
      } else {
        bar.className = "none";
        bar.style.height = "2%";
        bar.setAttribute("data-tip", esc(t("Not working")));
      }
      bars.appendChild(bar);
    }
    out.appendChild(bars);

    const legend = node("div", "legend");
    for (const [label, colour] of [
      ["Work", "var(--g2)"], ["Break", "#f59e0b"], ["Away", "var(--faint)"],
      ["productive", CAT_COLOR.productive], ["neutral", CAT_COLOR.neutral], ["distracting", CAT_COLOR.distracting],
    ]) {
      const item = node("span");
      const sw = node("i");
      sw.style.background = colour;
      item.append(sw, document.createTextNode(t(label)));
      legend.appendChild(item);
    }
    out.appendChild(legend);
    return out;
  }

  let tlShown = null; // the day whose drawing is on screen

  function showTlDay(day) {
    $("tlDate").value = day;
    // Nothing lies ahead of today: the forward button says so.
    $("tlNext").disabled = day >= today();
  }

  // Labels stay at their own times; where they would touch, only every k-th is shown (the
  // smallest k that leaves a gap between all of them), and the last one only when it fits too.
  function thinAxis(axis) {
    const labels = Array.from(axis.children);
    if (labels.length < 2) return;
    const box = labels.map((l) => l.getBoundingClientRect());
    if (box[0].width === 0) return; // not laid out (a hidden page): measured when it shows
    const GAP = 8;
    const apart = (a, b) => box[a].right + GAP <= box[b].left;
    const last = labels.length - 1;
    let k = 1;
    for (; k < last; k++) {
      let ok = true;
      for (let i = k; i < last && ok; i += k) ok = apart(i - k, i);
      if (ok) break;
    }
    const keep = new Set();
    for (let i = 0; i < last; i += k) keep.add(i);
    const before = Math.floor((last - 1) / k) * k; // the last label kept before the end
    if (apart(before, last)) keep.add(last);
    labels.forEach((l, i) => l.classList.toggle("off", !keep.has(i)));
  }

  async function loadTimeline() {
    const day = tlDay;
    const fresh = startLoad("timeline");
    showTlDay(day);
    let rec, sum;
    try {
      rec = await invoke("timeline", { day });
      sum = await invoke("day_summary", { day });
    } catch (e) {
      if (!fresh()) return;
      err(e);
      // The tracks on screen still belong to the last day that loaded: the date goes back to it.
      if (tlShown !== null) {
        tlDay = tlShown;
        showTlDay(tlShown);
      }
      return;
    }
    if (!fresh()) return; // a later choice of day is on its way
    tlShown = day;
    $("tlWork").textContent = fmtDur(sum.work);
    $("tlBreak").textContent = fmtDur(sum.break);
    $("tlAct").textContent = sum.activity == null ? "—" : num(sum.activity) + "%";
    $("tlShots").textContent = num((rec.shots || []).length);
    const box = $("tlTracks");
    box.replaceChildren(timelineTracks(rec, false));
    Charts.bindTips(box);
  }

  function wireTimeline() {
    $("tlPrev").onclick = () => {
      tlDay = addDays(tlDay, -1);
      loadTimeline();
    };
    $("tlNext").onclick = () => {
      if (tlDay >= today()) return;
      tlDay = addDays(tlDay, 1);
      loadTimeline();
    };
    $("tlDate").onchange = () => {
      tlDay = $("tlDate").value || today();
      loadTimeline();
    };
  }

  wireTimeline();
  definePage("timeline", loadTimeline, {
    save: () => ({ tlDay }),
    restore: (v) => {
      if (isDay(v.tlDay)) tlDay = v.tlDay;
    },
  });

  return { timelineTracks };
})();

/* ===================== Apps & sites ===================== */

(() => {
  const CATS = ["productive", "neutral", "distracting"];
  let appRange = "today";

  function appRangeDates() {
    const to = today();
    const back = { today: 0, week: 6, month: 29 }[appRange] || 0;
    return { from: addDays(to, -back), to };
  }

  function catTag(category) {
    const b = node("button", "tag " + catKey(category), t(catKey(category)));
    b.type = "button";
    b.title = t("Click to change");
    return b;
  }

  // One usage row; a click on its tag moves the rule to the next category of the cycle.
  function usageRow(row, max, sub, ruleName) {
    const r = node("div", "use-row");
    const who = node("div", "use-name");
    const name = node("b", "", row.name == null ? "" : String(row.name));
    const under = node("span", "muted", sub == null ? "" : String(sub));
    name.dir = "auto";
    under.dir = "auto";
    // The name may be cut to leave the bar room: the tooltip has it whole.
    who.title = sub == null || sub === "" ? name.textContent : name.textContent + "\n" + under.textContent;
    who.append(name, under);
    const bar = node("div", "bar");
    const fill = node("i", catKey(row.category));
    fill.style.width = (max > 0 ? (Math.max(0, Number(row.secs) || 0) * 100) / max : 0) + "%";
    bar.appendChild(fill);
    const tag = catTag(row.category);
    tag.onclick = () => {
      const i = CATS.indexOf(row.category);
      const next = i < 0 ? "productive" : CATS[(i + 1) % CATS.length];
      invoke("rule_set", { name: ruleName, category: next }).then(loadApps, err);
    };
    r.append(who, bar, node("div", "use-dur", fmtDur(row.secs)), tag);
    return r;
  }

  function usageList(box, rows, subOf, ruleOf) {
    if (!rows.length) {
      box.replaceChildren(emptyState("apps", t("Nothing tracked yet.")));
      return;
    }
    const max = Math.max(...rows.map((r) => Number(r.secs) || 0));
    box.replaceChildren(...rows.map((r) => usageRow(r, max, subOf(r), ruleOf(r))));
  }

  async function loadApps() {
    for (const b of $("appRange").querySelectorAll("button")) b.classList.toggle("on", b.dataset.range === appRange);
    const fresh = startLoad("apps");
    let data = {};
    try {
      data = (await invoke("apps", appRangeDates())) || {};
    } catch (e) {
      if (fresh()) err(e);
    }
    if (!fresh()) return; // a newer range was chosen meanwhile
    const cats = data.categories || {};
    const total = CATS.reduce((a, c) => a + (Number(cats[c]) || 0), 0) || 1;
    $("appCats").replaceChildren(
      ...CATS.map((c) => {
        const secs = Number(cats[c]) || 0;
        const share = Math.round((secs * 100) / total);
        const card = node("div", "card stat");
        const bar = node("div", "bar");
        const fill = node("i", c);
        fill.style.width = share + "%";
        bar.appendChild(fill);
        card.append(node("span", "tag " + c, t(c)), node("div", "value", fmtDur(secs)), bar, node("div", "note", num(share) + "%"));
        return card;
      })
    );
    const apps = Array.isArray(data.apps) ? data.apps : [];
    const sites = Array.isArray(data.sites) ? data.sites : [];
    // Rules match an application by its executable name and a site by its name; under the
    // application's name shows its executable as the user knows it (file), which may differ.
    usageList($("appList"), apps, (r) => r.file || r.exe, (r) => String(r.exe || ""));
    usageList($("siteList"), sites, (r) => r.app, (r) => String(r.name || ""));
  }

  function wireApps() {
    for (const b of $("appRange").querySelectorAll("button")) {
      b.onclick = () => {
        appRange = b.dataset.range;
        loadApps();
      };
    }
  }

  wireApps();
  definePage("apps", loadApps, {
    save: () => ({ appRange }),
    restore: (v) => {
      if (isRange("appRange", v.appRange)) appRange = v.appRange;
    },
  });
})();

/* ===================== History ===================== */

// The note and session dialogs stay global: the browser tests open them by name.
const { noteDialog, sessionDialog } = (() => {
  async function loadHistory() {
    if (!$("hFrom").value) {
      $("hFrom").value = addDays(today(), -6);
      $("hTo").value = today();
    }
    const fresh = startLoad("history");
    let rows = [];
    try {
      rows = (await invoke("sessions", { from: $("hFrom").value, to: $("hTo").value })) || [];
    } catch (e) {
      if (fresh()) err(e);
    }
    if (!fresh()) return; // the dates changed meanwhile
    let work = 0;
    let brk = 0;
    for (const r of rows) {
      if (r.kind === "break") brk += Number(r.secs) || 0;
      else work += Number(r.secs) || 0;
    }
    $("hWork").textContent = fmtDur(work);
    $("hBreaks").textContent = fmtDur(brk);
    $("hCount").textContent = num(rows.length);
    $("hManual").textContent = num(rows.filter((r) => r.manual).length);
    const box = $("hTable");
    if (!rows.length) {
      box.replaceChildren(emptyState("history", t("No sessions in this period.")));
      return;
    }
    const table = node("table", "tbl");
    const head = table.createTHead().insertRow();
    for (const h of ["Date", "Type", "Time", "Duration", "Project", "Note", ""]) {
      head.appendChild(node("th", h === "Duration" ? "num" : h === "Project" || h === "Note" ? "cut-cell" : "", h ? t(h) : ""));
    }
    const body = table.createTBody();
    let lastDay = "";
    for (const r of rows) {
      const day = ymd(new Date(r.start * 1000));
      body.appendChild(historyRow(r, day !== lastDay ? day : null));
      lastDay = day;
    }
    box.replaceChildren(table);
  }

  // The mark of a session added by hand: a pencil drawn as a solid shape in the text's colour. A
  // pencil character comes from whatever symbol font the engine falls back to, which may draw it
  // hatched and lighter than its colour.
  function handMark() {
    const m = node("span", "faint hand-mark");
    m.title = t("Added by hand");
    m.setAttribute("role", "img");
    m.setAttribute("aria-label", t("Added by hand"));
    m.innerHTML =
      '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M10.6 1.8l3.6 3.6-8.3 8.3-3.6-3.6z"/>' +
      '<path d="M1.7 11l3.3 3.3-4.4 1.1z"/></svg>';
    return m;
  }

  function historyRow(r, day) {
    const tr = document.createElement("tr");
    const date = tr.insertCell();
    date.className = "nowrap";
    date.appendChild(node("b", "", day ? dateLabel(day) : ""));
    const type = tr.insertCell();
    type.className = "nowrap";
    const isBreak = r.kind === "break";
    type.appendChild(node("span", "tag " + (isBreak ? "break" : "work"), t(isBreak ? "Break" : "Work")));
    if (r.manual) type.appendChild(handMark());
    const time = tr.insertCell();
    time.className = "nowrap";
    time.append(hm(r.start) + " – ");
    time.appendChild(r.end == null ? node("b", "ok-text", t("now")) : document.createTextNode(hm(r.end)));
    tr.appendChild(node("td", "num", fmtDur(r.secs)));
    // Names and notes take the room that is left and are cut there; the tooltip has them whole.
    const proj = tr.insertCell();
    proj.className = "cut-cell";
    if (r.project != null) {
      const line = node("div", "cut");
      const sq = node("i", "swatch");
      const colour = hexColor(r.color);
      if (colour) sq.style.background = colour;
      const name = node("span", "", String(r.project));
      name.dir = "auto";
      line.append(sq, name);
      let full = String(r.project);
      if (r.task != null && r.task !== "") {
        const task = node("span", "muted", String(r.task));
        task.dir = "auto";
        line.append(node("span", "muted", " · "), task);
        full += " · " + r.task;
      }
      line.title = full;
      proj.appendChild(line);
    } else {
      proj.appendChild(node("span", "faint", "—"));
    }
    const note = tr.insertCell();
    note.className = "cut-cell note-cell";
    const text = node("button", "note-btn" + (r.note ? "" : " empty-note"), r.note ? String(r.note) : t("add a note"));
    text.type = "button";
    if (r.note) {
      text.dir = "auto";
      text.title = String(r.note);
    }
    text.onclick = () => noteDialog(r);
    note.appendChild(text);
    const acts = tr.insertCell();
    acts.className = "row-acts";
    if (r.end != null) {
      const ed = node("button", "icon-btn");
      ed.type = "button";
      ed.title = t("Edit");
      ed.setAttribute("aria-label", t("Edit"));
      ed.innerHTML = svg("edit");
      ed.onclick = () => sessionDialog(r);
      const del = node("button", "icon-btn bad");
      del.type = "button";
      del.title = t("Delete");
      del.setAttribute("aria-label", t("Delete"));
      del.innerHTML = svg("trash");
      del.onclick = () => deleteSession(r);
      acts.append(ed, del);
    }
    return tr;
  }

  function noteDialog(r) {
    const m = modal(
      `<h2>${esc(t("Note"))}</h2><textarea class="input" rows="3" dir="auto" maxlength="500"></textarea>` +
        `<div class="dacts"><button class="btn" data-close>${esc(t("Cancel"))}</button>` +
        `<button class="btn primary" data-a="save">${esc(t("Save"))}</button></div>`
    );
    const area = m.q("textarea");
    area.value = r.note == null ? "" : String(r.note);
    m.q('[data-a="save"]').onclick = async () => {
      try {
        await invoke("session_save", { s: { id: r.id, note: area.value } });
      } catch (e) {
        // A note that did not reach the store must not look saved.
        err(e);
        return;
      }
      m.close();
      loadHistory();
    };
  }

  async function deleteSession(r) {
    if (!(await confirmBox(t("Delete this session?"), t("This can't be undone."), t("Delete"), true))) return;
    try {
      await invoke("session_delete", { id: r.id });
    } catch (e) {
      err(e);
    }
    loadHistory();
  }

  const hhmm = (d) => pad2(d.getHours()) + ":" + pad2(d.getMinutes());

  // A local date text and a time text as whole Unix seconds.
  function localSecs(day, time) {
    const [y, mo, d] = day.split("-").map(Number);
    const [h, mi] = time.split(":").map(Number);
    return Math.floor(new Date(y, mo - 1, d, h, mi, 0).getTime() / 1000);
  }

  function fillSelect(sel, first, items, chosen) {
    sel.replaceChildren(new Option(first, ""), ...items.map(([value, label]) => new Option(label, String(value))));
    sel.value = chosen == null ? "" : String(chosen);
  }

  async function sessionDialog(row) {
    const now = Math.floor(Date.now() / 1000);
    const pid = S.settings.project_id == null ? null : S.settings.project_id;
    const s = row || { kind: "work", start: now - 3600, end: now, project_id: pid, task_id: null, note: "" };
    const start = new Date(s.start * 1000);
    const end = new Date(s.end * 1000);
    const field = (label, html) => `<div><label class="field">${esc(t(label))}</label>${html}</div>`;
    const m = modal(
      `<h2>${esc(t(row ? "Edit session" : "Add time"))}</h2><p>${esc(t("For time you forgot to track, or to fix a session."))}</p>` +
        `<div class="form2">` +
        field("Type", `<select class="input" data-f="kind"><option value="work">${esc(t("Work"))}</option><option value="break">${esc(t("Break"))}</option></select>`) +
        field("Date", `<input class="input" type="date" data-f="date">`) +
        field("Start", `<input class="input" type="time" data-f="start">`) +
        field("End", `<input class="input" type="time" data-f="end">`) +
        field("Project", `<select class="input" data-f="project"></select>`) +
        field("Task", `<select class="input" data-f="task"></select>`) +
        `<div class="full"><label class="field">${esc(t("Note"))}</label><input class="input" type="text" data-f="note" dir="auto" maxlength="500"></div>` +
        `</div><div class="dacts"><button class="btn" data-close>${esc(t("Cancel"))}</button>` +
        `<button class="btn primary" data-a="save">${esc(t("Save"))}</button></div>`
    );
    const f = (name) => m.q(`[data-f="${name}"]`);
    const kind0 = s.kind === "break" ? "break" : "work";
    const shown = { kind: kind0, date: ymd(start), start: hhmm(start), end: hhmm(end) };
    for (const k of Object.keys(shown)) f(k).value = shown[k];
    f("note").value = s.note == null ? "" : String(s.note);

    let projects = [];
    try {
      projects = (await invoke("projects", { all: false })) || [];
    } catch (e) {
      err(e);
    }
    const items = projects.filter((p) => !p.archived).map((p) => [p.id, String(p.name)]);
    // An archived project is not offered for new time, but a session that has one keeps it.
    if (row && s.project_id != null && !items.some(([id]) => id === s.project_id)) {
      items.push([s.project_id, s.project == null ? "#" + s.project_id : String(s.project)]);
    }
    fillSelect(f("project"), t("No project"), items, s.project_id);

    let taskSeq = 0;
    const loadTasks = async (want) => {
      const seq = ++taskSeq;
      const p = f("project").value;
      if (p === "") {
        fillSelect(f("task"), t("No task"), [], null);
        return;
      }
      let tasks = [];
      try {
        tasks = (await invoke("tasks", { projectId: parseInt(p, 10) })) || [];
      } catch (e) {
        err(e);
      }
      if (seq !== taskSeq) return;
      fillSelect(f("task"), t("No task"), tasks.map((x) => [x.id, String(x.name)]), want);
    };
    await loadTasks(s.task_id);
    f("project").onchange = () => loadTasks(null);

    m.q('[data-a="save"]').onclick = async () => {
      const day = f("date").value;
      const from = f("start").value;
      const to = f("end").value;
      if (!day || !from || !to) {
        err("session.time");
        return;
      }
      const kind = f("kind").value === "break" ? "break" : "work";
      let a = localSecs(day, from);
      let b = localSecs(day, to);
      // Past midnight: the end time on the next calendar day (a day of a clock change is not 86400 s).
      if (b <= a) b = localSecs(addDays(day, 1), to);
      // The fields show minutes: when kind, date and times are as they were, keep the
      // stored seconds, so a change of project, task or note alone does not move the times.
      if (row && kind === kind0 && day === shown.date && from === shown.start && to === shown.end) {
        a = row.start;
        b = row.end;
      }
      const p = f("project").value;
      const tk = f("task").value;
      const sess = {
        kind,
        start: a,
        end: b,
        project_id: p === "" ? null : parseInt(p, 10),
        task_id: tk === "" ? null : parseInt(tk, 10),
        note: f("note").value,
      };
      if (row) sess.id = row.id;
      try {
        await invoke("session_save", { s: sess });
      } catch (e) {
        err(e);
        return;
      }
      m.close();
      toast(t("Saved."), "ok");
      loadHistory();
    };
  }

  function wireHistory() {
    $("hFrom").onchange = loadHistory;
    $("hTo").onchange = loadHistory;
    $("hAdd").onclick = () => sessionDialog(null);
  }

  wireHistory();
  definePage("history", loadHistory, {
    save: () => fieldValues(["hFrom", "hTo"]),
    restore: (v) => restoreFields(v, ["hFrom", "hTo"]),
  });

  return { noteDialog, sessionDialog };
})();

/* ===================== Screenshots ===================== */

// The day on screen and its list; global, as the browser tests read and set them.
let shotDay = today();
let shotData = null;

// loadShots stays global: the browser tests load a day with it.
const { loadShots } = (() => {
  let shotObserver = null;

  function shotsHead() {
    const sec = $("p-shots");
    if ($("shGrid")) return;
    sec.innerHTML =
      `<div class="phead"><div><h1>${esc(t("Screenshots"))}</h1><div class="sub" id="shSub"></div></div>` +
      `<div class="acts"><select class="input" id="shDay" aria-label="${esc(t("Day"))}"></select>` +
      `<button type="button" class="btn primary" id="shNow">${svg("shots")}<span>${esc(t("Take one now"))}</span></button>` +
      `<button type="button" class="btn hidden" id="shLock">${svg("lock")}<span>${esc(t("Lock"))}</span></button>` +
      `<button type="button" class="btn" id="shFolder">${esc(t("Open folder"))}</button></div></div>` +
      `<div id="shBanner"></div><div class="shot-grid" id="shGrid"></div>`;
    $("shSub").textContent = t("Taken while you work. Encrypted ones need your password.");
    $("shDay").onchange = () => {
      shotDay = $("shDay").value;
      loadShots();
    };
    $("shNow").onclick = async () => {
      const b = $("shNow");
      b.disabled = true;
      try {
        const n = await invoke("shot_now");
        toast(tn(n, "{n} screenshot saved.", "{n} screenshots saved."), "ok");
        shotDay = today();
        loadShots();
      } catch (e) {
        err(e);
      } finally {
        b.disabled = false;
      }
    };
    $("shLock").onclick = () => invoke("vault", { action: "lock" }).then(loadShots, err);
    $("shFolder").onclick = () => invoke("open_path", { path: String(S.settings.shots_folder || "") }).catch(err);
  }

  async function loadShots() {
    shotsHead();
    const fresh = startLoad("shots");
    let data;
    try {
      data = await invoke("shots_list", { day: shotDay });
    } catch (e) {
      if (fresh()) err(e);
      return;
    }
    if (!fresh() || !data) return;
    shotData = data;
    drawShots(data);
  }

  function drawShots(data) {
    // The heading's texts follow the language on every load.
    const head = $("p-shots").querySelector("h1");
    head.textContent = t("Screenshots");
    $("shNow").querySelector("span").textContent = t("Take one now");
    $("shLock").querySelector("span").textContent = t("Lock");
    $("shFolder").textContent = t("Open folder");

    const days = Array.isArray(data.days) ? data.days.slice() : [];
    const now = today();
    if (!days.some((d) => d.d === now)) days.unshift({ d: now, n: 0 });
    if (!days.some((d) => d.d === shotDay)) days.push({ d: shotDay, n: (data.shots || []).length });
    const sel = $("shDay");
    sel.replaceChildren(...days.map((d) => new Option(`${dateLabel(d.d)} (${num(Number(d.n) || 0)})`, String(d.d))));
    sel.value = shotDay;

    $("shLock").classList.toggle("hidden", !data.unlocked);
    $("shSub").textContent = S.settings.shots_enabled
      ? t("{n} MB in total. Taken while you work.", { n: num((Number(data.total_mb) || 0).toFixed(1)) })
      : t("Screenshots are off. Turn them on in Settings.");

    const shots = Array.isArray(data.shots) ? data.shots : [];
    const banner = $("shBanner");
    banner.replaceChildren();
    if (shots.some((s) => s.encrypted) && !data.unlocked) {
      const b = node("div", "banner shot-banner");
      const txt = node("div", "btxt");
      txt.append(node("b", "", t("These screenshots are encrypted")), node("div", "bsub", t("Enter your privacy password to see them.")));
      const btn = node("button", "btn sm", t("Unlock"));
      btn.type = "button";
      btn.onclick = unlockShots;
      const acts = node("div", "bacts");
      acts.appendChild(btn);
      b.append(txt, acts);
      banner.appendChild(b);
    }

    if (shotObserver) shotObserver.disconnect();
    const grid = $("shGrid");
    if (!shots.length) {
      const empty = emptyState("shots", t("No screenshots on this day."));
      empty.classList.add("shot-empty");
      grid.replaceChildren(empty);
      return;
    }
    // Thumbnails load when a tile comes within 200 px of the visible part of the scrolling area.
    shotObserver = new IntersectionObserver(
      (entries, obs) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          obs.unobserve(e.target);
          loadThumb(e.target);
        }
      },
      { root: $("main"), rootMargin: "200px" }
    );
    const tiles = shots.map((s, i) => shotTile(s, i, !!data.unlocked));
    grid.replaceChildren(...tiles);
    tiles.forEach((tile) => {
      if (tile.dataset.lazy) shotObserver.observe(tile);
    });
  }

  function shotTile(s, index, unlocked) {
    const tile = node("button", "shot-tile");
    tile.type = "button";
    tile.dataset.id = String(s.id);
    const locked = !!s.encrypted && !unlocked;
    if (locked) {
      const lock = node("div", "shot-lock");
      lock.innerHTML = svg("lock");
      tile.appendChild(lock);
    } else {
      tile.dataset.lazy = "1";
    }
    const cap = node("div", "shot-cap");
    const where = t("Monitor {n}", { n: num(Number(s.monitor) || 0) }) + (s.blurred ? " · " + t("blurred") : "");
    cap.append(node("span", "", hm(s.ts)), node("span", "", where));
    tile.appendChild(cap);
    tile.onclick = () => (locked ? unlockShots() : viewShot(index));
    return tile;
  }

  // An answer for a tile that a newer drawing replaced lands in a detached tile, unseen.
  async function loadThumb(tile) {
    let url;
    try {
      url = await invoke("shot_image", { id: Number(tile.dataset.id), thumb: true });
    } catch (e) {
      return; // the tile stays empty
    }
    if (typeof url !== "string" || !url.startsWith("data:image/jpeg;base64,")) return;
    const img = node("img", "shot-img");
    img.alt = "";
    img.src = url;
    const lock = tile.querySelector(".shot-lock");
    if (lock) lock.remove();
    tile.prepend(img);
  }

  async function unlockShots() {
    const password = await askPassword(t("Unlock screenshots"), t("Enter your privacy password."));
    if (password == null) return;
    let ok;
    try {
      ok = await invoke("vault", { action: "unlock", password });
    } catch (e) {
      err(e);
      return;
    }
    if (ok) {
      toast(t("Unlocked for 10 minutes."), "ok");
      loadShots();
    } else {
      toast(t("Wrong password."), "err");
    }
  }

  // The full-size viewer. Escape closes it and gives the focus back to the shot's tile; the left
  // and right arrow keys show the previous and next shot of the day (nothing past either end).
  function viewShot(index) {
    const shots = (shotData && shotData.shots) || [];
    const s = shots[index];
    if (!s) return;
    const layer = node("div", "viewer");
    layer.tabIndex = -1;
    layer.setAttribute("role", "dialog");
    layer.setAttribute("aria-modal", "true");
    const box = node("div", "viewer-box");
    const loading = node("div", "viewer-loading", t("Loading…"));
    box.appendChild(loading);
    layer.appendChild(box);
    let open = true;
    const close = () => {
      if (!open) return;
      open = false;
      document.removeEventListener("keydown", onKey, true);
      layer.remove();
    };
    const closeToTile = () => {
      close();
      const tile = $("shGrid") && $("shGrid").querySelector(`.shot-tile[data-id="${CSS.escape(String(s.id))}"]`);
      if (tile) tile.focus({ preventScroll: true });
    };
    // Only while the viewer is the topmost layer: a dialog opened over it keeps its own keys.
    function onKey(e) {
      if (!open || $("layer").lastElementChild !== layer || e.isComposing) return;
      const step = e.key === "ArrowLeft" ? -1 : e.key === "ArrowRight" ? 1 : 0;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeToTile();
      } else if (step && !e.altKey && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        const to = index + step;
        if (to < 0 || to >= shots.length) return;
        close();
        viewShot(to);
      }
    }
    document.addEventListener("keydown", onKey, true);
    layer.addEventListener("click", (e) => {
      if (e.target === layer || e.target === box) closeToTile();
    });
    $("layer").appendChild(layer);
    layer.focus({ preventScroll: true });

    invoke("shot_image", { id: s.id, thumb: false }).then(
      (url) => {
        if (!open) return;
        const img = node("img", "viewer-img");
        img.alt = "";
        img.src = String(url);
        const row = node("div", "viewer-row");
        const info = `${dateLabel(shotDay)} · ${hm(s.ts)} · ${t("Monitor {n}", { n: num(Number(s.monitor) || 0) })}`;
        const btn = (label, cls, fn) => {
          const b = node("button", "btn sm" + (cls ? " " + cls : ""), label);
          b.type = "button";
          b.onclick = fn;
          return b;
        };
        const move = (to) => () => {
          if (to < 0 || to >= shots.length) return closeToTile();
          close();
          viewShot(to);
        };
        const acts = node("div", "viewer-acts");
        acts.append(
          btn("‹", "", move(index - 1)),
          btn("›", "", move(index + 1)),
          s.encrypted
            ? btn(t("Save a copy"), "", async () => {
                try {
                  const path = await invoke("shot_export", { id: s.id });
                  await invoke("open_path", { path, select: true });
                } catch (e) {
                  err(e);
                }
              })
            : btn(t("Show in folder"), "", () => invoke("open_path", { path: s.path, select: true }).catch(err)),
          btn(t("Delete"), "danger", async () => {
            try {
              await invoke("shots_delete", { ids: [s.id] });
            } catch (e) {
              err(e);
              return;
            }
            close();
            loadShots();
          }),
          btn(t("Close"), "", closeToTile)
        );
        row.append(node("div", "viewer-info", info), acts);
        box.replaceChildren(img, row);
      },
      (e) => {
        if (!open) return;
        close();
        const text = e && e.message !== undefined ? e.message : e;
        if (text === "locked") toast(t("Locked — unlock first."), "err");
        else err(e);
      }
    );
  }

  definePage("shots", loadShots, {
    save: () => ({ shotDay }),
    restore: (v) => {
      if (isDay(v.shotDay)) shotDay = v.shotDay;
    },
  });

  return { loadShots };
})();

/* ===================== Focus & goals ===================== */

// The dashboard redraws the Pomodoro card with each snapshot while this page is open.
const Focus = (() => {
  const POMO_RING = 678.6;
  let pomoButtonsKey = "";

  function pomoButton(label, icon, action, style) {
    const b = node("button", "btn " + style);
    b.type = "button";
    b.innerHTML = svg(icon);
    b.appendChild(node("span", "", t(label)));
    b.onclick = () => invoke("pomo", { action }).then(Dashboard.render, err);
    return b;
  }

  function renderPomo(snap) {
    if (!snap) return;
    const st = S.settings;
    const p = snap.pomo || null;
    const mins = !p || p.phase === "focus" ? st.pomo_focus : p.phase === "short" ? st.pomo_short : st.pomo_long;
    const full = (Number(mins) || 0) * 60;
    const left = p ? Math.max(0, Number(p.left) || 0) : full;
    $("pomoClock").textContent = mmss(left);
    const phase = { focus: "Focus", short: "Short break" }[p && p.phase] || "Long break";
    $("pomoPhase").textContent = t(!p ? "Ready" : p.paused ? "Paused" : phase);
    if (p) {
      const rounds = Number(p.rounds) || 0;
      let a = ((Number(p.round) || 0) % (rounds || 4)) + (p.phase === "focus" ? 1 : 0);
      if (a === 0) a = rounds;
      $("pomoRound").textContent = t("Round {a} of {b}", { a: num(a), b: num(rounds) });
    } else {
      $("pomoRound").textContent = "";
    }
    const arc = $("pomoArc");
    arc.style.strokeDashoffset = String(POMO_RING - Math.min(POMO_RING, (POMO_RING * left) / Math.max(1, full)));
    arc.style.stroke = p && p.phase !== "focus" ? "#f59e0b" : "url(#ringGrad)";

    const key = `${p ? p.phase : ""}|${p ? !!p.paused : ""}|${LANG}`;
    if (key !== pomoButtonsKey) {
      pomoButtonsKey = key;
      const box = $("pomoBtns");
      if (!p) {
        box.replaceChildren(pomoButton("Start focus", "play", "start", "primary lg"));
      } else {
        box.replaceChildren(
          p.paused ? pomoButton("Continue", "play", "pause", "") : pomoButton("Pause", "pause", "pause", ""),
          pomoButton("Skip", "skip", "skip", ""),
          pomoButton("Stop", "stop", "stop", "danger")
        );
      }
    }
    $("focusSw").checked = !!snap.focus;

    const goal = (Number(snap.goal_min) || 0) * 60;
    const work = Number(snap.today_work) || 0;
    const pct = goal > 0 ? Math.min(100, Math.round((work * 100) / goal)) : 0;
    $("goalBig").textContent = goal > 0 ? num(pct) + "%" : "—";
    $("goalBar").style.width = pct + "%";
    $("goalLine").textContent = goal > 0
      ? t("{a} of {b} today", { a: fmtDur(work), b: fmtDur(goal) })
      : t("Set a daily goal in Settings.");
  }

  function badgeTile(b) {
    const def = Object.prototype.hasOwnProperty.call(BADGES, b.id) ? BADGES[b.id] : null;
    const earned = Number.isInteger(b.earned);
    const tile = node("div", "badge" + (earned ? " earned" : ""));
    tile.append(
      node("div", "badge-emoji", def ? def[0] : "🏅"),
      node("b", "", def ? t(def[1]) : String(b.id)),
      node("div", "muted", def ? t(def[2]) : "")
    );
    if (earned) tile.title = new Date(b.earned * 1000).toLocaleDateString(locale());
    return tile;
  }

  async function loadFocus() {
    pomoButtonsKey = "";
    renderPomo(S.snap);
    let g;
    try {
      g = await invoke("goals");
    } catch (e) {
      err(e);
      return;
    }
    $("streakBig").textContent = "🔥 " + num(Number(g.streak) || 0);
    $("streakBest").textContent = tn(g.best, "Best: {n} day", "Best: {n} days");
    $("pomosBig").textContent = num(Number(g.pomos) || 0);
    $("badgeGrid").replaceChildren(...(Array.isArray(g.badges) ? g.badges : []).map(badgeTile));
  }

  function wireFocus() {
    $("focusSw").onchange = () => {
      const box = $("focusSw");
      invoke("focus_mode", { on: box.checked }).then(Dashboard.render, (e) => {
        box.checked = false;
        err(e);
      });
    };
  }

  wireFocus();
  definePage("focus", loadFocus);

  return { renderPomo };
})();

/* ===================== Projects ===================== */

// The project open in the detail pane; global, as the browser tests read it.
let curProject = null;

// The project and invoice dialogs stay global: the browser tests open them by name.
const { projectDialog, invoiceDialog } = (() => {
  const COLORS = ["#6366f1", "#8b5cf6", "#ec4899", "#f43f5e", "#f97316", "#eab308", "#22c55e", "#10b981", "#06b6d4", "#3b82f6", "#64748b"];

  function projectAvatar(p) {
    const name = String(p.name == null ? "" : p.name);
    const av = node("div", "pj-av", name ? Array.from(name)[0].toUpperCase() : "?");
    const c = hexColor(p.color) || "#64748b";
    av.style.background = `linear-gradient(135deg, ${c}, color-mix(in srgb, ${c}, #06b6d4 55%))`;
    av.setAttribute("aria-hidden", "true"); // the initial repeats the name beside it
    return av;
  }

  // The rates the program takes and bills.
  function rateInBounds(r) {
    return r === 0 || (r >= RATE_MIN && r <= RATE_MAX);
  }

  function projectRow(p) {
    // A stored rate that is no number (text, or an infinity, which comes as null) is no rate of 0.
    const rate = typeof p.rate === "number" ? p.rate : NaN;
    const row = node("div", "pj-row" + (p.id === curProject ? " on" : "") + (p.archived ? " arch" : ""));
    row.dataset.id = String(p.id);
    const who = node("div", "pj-who");
    const name = node("b", "", String(p.name == null ? "" : p.name));
    if (p.archived) name.appendChild(node("span", "muted", " · " + t("archived")));
    // A stored rate that nothing can bill shows as such, not as a figure: every document refuses
    // its time until it is set again.
    const billable = p.billable !== false;
    let sub = p.client ? String(p.client) : t("No client");
    if (rate !== 0 && billable) sub += " · " + money(rate) + "/" + t("h");
    who.append(name, node("div", "muted", sub));
    if (!billable) {
      // A line of its own, wrapped rather than cut: the words say what to do.
      const mark = node("div", "pj-unbillable");
      mark.title = t("Reports and invoices refuse this project's time until its hourly rate is set again.");
      // A warning sign drawn as a shape, in the mark's own colour, then the words.
      mark.innerHTML = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 1.2l7.4 13.3H.6zM7 6v4.2h2V6zm0 5.4v2h2v-2z" fill-rule="evenodd"/></svg>';
      mark.append(t("Rate can't be billed"));
      who.appendChild(mark);
    }
    const sums = node("div", "pj-sums");
    sums.appendChild(node("b", "", fmtDur(p.total)));
    // The host's figure, by the rule the documents bill with; none (—) for time nothing can bill.
    sums.appendChild(node("div", "muted", rate !== 0
      ? money(p.earned)
      : t("today {d}", { d: fmtDur(p.today) })));
    const edit = node("button", "icon-btn");
    edit.type = "button";
    edit.title = t("Edit");
    edit.innerHTML = svg("edit");
    edit.onclick = (e) => {
      e.stopPropagation();
      projectDialog(p);
    };
    // The row is chosen by click, or by Enter or Space once focused (Tab reaches it).
    row.tabIndex = 0;
    row.setAttribute("role", "button");
    row.setAttribute("aria-pressed", p.id === curProject ? "true" : "false");
    const choose = () => {
      curProject = p.id;
      loadProjects();
    };
    row.onclick = choose;
    row.addEventListener("keydown", (e) => {
      if (e.target !== row || (e.key !== "Enter" && e.key !== " ")) return;
      e.preventDefault();
      choose();
    });
    row.append(projectAvatar(p), who, sums, edit);
    return row;
  }

  async function loadProjects() {
    const fresh = startLoad("projects");
    let list;
    try {
      list = (await invoke("projects", { all: true })) || [];
    } catch (e) {
      err(e);
      return;
    }
    if (!fresh()) return;
    S.projectsAll = list;
    // A project that is gone (a restore, a delete) is no longer the chosen one: its tasks would be
    // made for nothing the page can show again.
    if (curProject != null && !list.some((p) => p.id === curProject)) curProject = null;
    const box = $("pjList");
    // A focused row is drawn anew: the focus stays on the same project.
    const focused = document.activeElement && document.activeElement.closest && document.activeElement.closest(".pj-row");
    const focusedId = focused && box.contains(focused) ? focused.dataset.id : null;
    if (!list.length) {
      box.replaceChildren(emptyState("projects", t("No projects yet. Add one to track time per client and see your earnings.")));
    } else {
      box.replaceChildren(...list.map(projectRow));
    }
    if (focusedId != null) {
      const again = box.querySelector(`.pj-row[data-id="${CSS.escape(focusedId)}"]`);
      if (again) again.focus({ preventScroll: true });
    }
    await loadProjectTasks();
  }

  async function loadProjectTasks() {
    const fresh = startLoad("projectTasks");
    const cur = S.projectsAll.find((p) => p.id === curProject);
    $("pjTasksTitle").textContent = curProject == null
      ? t("Tasks without a project")
      : t("Tasks · {p}", { p: cur ? String(cur.name) : "#" + curProject });
    let list;
    try {
      list = (await invoke("tasks", { projectId: curProject })) || [];
    } catch (e) {
      err(e);
      return;
    }
    if (!fresh()) return;
    const box = $("pjTasks");
    if (!list.length) {
      box.replaceChildren(emptyState("projects", t("No tasks yet.")));
      return;
    }
    box.replaceChildren(...list.map((task) => {
      const row = node("div", "pj-task" + (task.done ? " done" : ""));
      const sw = node("label", "switch pj-sw");
      const box2 = node("input");
      box2.type = "checkbox";
      box2.checked = !!task.done;
      box2.onchange = () => {
        invoke("task_save", { t: { id: task.id, done: box2.checked } }).then(loadProjectTasks, (e) => {
          box2.checked = !box2.checked;
          err(e);
        });
      };
      sw.append(box2, node("span"));
      const del = node("button", "icon-btn bad");
      del.type = "button";
      del.title = t("Delete");
      del.innerHTML = svg("trash");
      del.onclick = () => invoke("task_delete", { id: task.id }).then(loadProjectTasks, err);
      row.append(sw, node("b", "", String(task.name == null ? "" : task.name)), del);
      return row;
    }));
  }

  function addProjectTask() {
    const field = $("pjTaskName");
    const name = field.value.trim();
    if (!name) return;
    invoke("task_save", { t: { name, project_id: curProject } }).then(() => {
      field.value = "";
      loadProjectTasks();
    }, err);
  }

  function projectsChanged() {
    loadProjects();
    Dashboard.loadProjects();
  }

  function projectDialog(p) {
    const editing = !!p;
    const cur = p || { name: "", client: "", rate: 0, color: COLORS[Math.floor(Math.random() * COLORS.length)], archived: false };
    let color = hexColor(cur.color) || COLORS[0];
    const cur$ = esc(S.settings.currency || "$");
    const m = modal(
      `<h2>${esc(t(editing ? "Edit project" : "New project"))}</h2>` +
        `<label class="field">${esc(t("Project name"))}</label><input class="input" type="text" data-f="name" maxlength="200">` +
        `<div class="form2"><div><label class="field">${esc(t("Client"))}</label><input class="input" type="text" data-f="client" maxlength="200"></div>` +
        `<div><label class="field">${esc(t("Hourly rate"))} (${cur$})</label><input class="input" type="number" min="0" step="0.5" data-f="rate"></div></div>` +
        `<label class="field">${esc(t("Colour"))}</label><div class="pj-swatches" data-f="colors"></div>` +
        (editing ? `<div class="pj-arch"><label class="switch"><input type="checkbox" data-f="archived"><span></span></label><span>${esc(t("Archived (hidden from the timer)"))}</span></div>` : "") +
        `<div class="dacts">` +
        (editing ? `<button class="linkbtn left danger-text" data-a="delete">${esc(t("Delete"))}</button>` : "") +
        `<button class="btn" data-close>${esc(t("Cancel"))}</button><button class="btn primary" data-a="save">${esc(t("Save"))}</button></div>`
    );
    const f = (name) => m.q(`[data-f="${name}"]`);
    f("name").value = String(cur.name == null ? "" : cur.name);
    f("client").value = String(cur.client == null ? "" : cur.client);
    f("rate").value = String(Number(cur.rate) || 0);
    if (editing) f("archived").checked = !!cur.archived;
    const drawSwatches = () => {
      f("colors").replaceChildren(...COLORS.map((c) => {
        const b = node("button", "pj-swatch" + (c === color ? " on" : ""));
        b.type = "button";
        b.style.background = c;
        b.dataset.color = c;
        b.onclick = () => {
          color = c;
          drawSwatches();
        };
        return b;
      }));
    };
    drawSwatches();
    m.q('[data-a="save"]').onclick = async () => {
      // An empty field is no rate; text the field cannot read as a number is refused, not taken as 0.
      const rate = f("rate").validity.badInput ? NaN : Number(f("rate").value || 0);
      if (!rateInBounds(rate)) {
        err("rate.range");
        return;
      }
      const body = {
        name: f("name").value,
        client: f("client").value,
        rate,
        color,
        archived: editing ? f("archived").checked : false,
      };
      if (editing) body.id = cur.id;
      let id;
      try {
        id = await invoke("project_save", { p: body });
      } catch (e) {
        err(e);
        return;
      }
      curProject = id == null ? curProject : id;
      m.close();
      projectsChanged();
    };
    if (editing) {
      m.q('[data-a="delete"]').onclick = async () => {
        const yes = await confirmBox(t("Delete this project?"), t("Its sessions stay, without a project."), t("Delete"), true);
        if (!yes) return;
        try {
          await invoke("project_delete", { id: cur.id });
        } catch (e) {
          err(e);
          return;
        }
        curProject = null;
        m.close();
        projectsChanged();
      };
    }
  }

  function invoiceDialog() {
    let stored = 0;
    try {
      stored = Number(localStorage.getItem("zq-invoice-no")) || 0;
    } catch (e) {
      stored = 0;
    }
    const proposed = String(stored + 1);
    const field = (label, html, cls) => `<div${cls ? ` class="${cls}"` : ""}><label class="field">${esc(t(label))}</label>${html}</div>`;
    const m = modal(
      `<h2>${esc(t("Make invoice"))}</h2><p>${esc(t("A PDF invoice from your tracked hours and the project's hourly rate."))}</p>` +
        `<div class="form2">` +
        field("Project", `<select class="input" data-f="project"></select>`) +
        field("Invoice number", `<input class="input" type="text" data-f="number" maxlength="200">`) +
        field("From", `<input class="input" type="date" data-f="from">`) +
        field("To", `<input class="input" type="date" data-f="to">`) +
        field("Your name", `<input class="input" type="text" data-f="from_name" maxlength="200">`) +
        field("Currency", `<input class="input" type="text" data-f="currency" maxlength="4">`) +
        field("Bill to", `<textarea class="input" rows="3" data-f="bill_to" maxlength="2000" placeholder="${esc(t("Client name, address…"))}"></textarea>`, "full") +
        field("Notes", `<textarea class="input" rows="2" data-f="notes" maxlength="2000" placeholder="${esc(t("Payment details, thanks…"))}"></textarea>`, "full") +
        `</div><div class="dacts"><button class="btn" data-close>${esc(t("Cancel"))}</button>` +
        `<button class="btn primary" data-a="save">${esc(t("Save PDF…"))}</button></div>`,
      { wide: true }
    );
    const f = (name) => m.q(`[data-f="${name}"]`);
    const sel = f("project");
    sel.appendChild(new Option(t("All projects"), ""));
    for (const p of S.projectsAll) sel.appendChild(new Option(String(p.name == null ? "" : p.name), String(p.id)));
    selectValue(sel, curProject == null ? "" : String(curProject));
    if (sel.selectedIndex < 0) sel.value = "";
    f("number").value = proposed;
    const day = today();
    f("from").value = day.slice(0, 8) + "01";
    f("to").value = day;
    f("from_name").value = String(S.settings.your_name || "");
    f("currency").value = String(S.settings.currency || "");
    const fillBillTo = () => {
      const p = S.projectsAll.find((x) => String(x.id) === sel.value);
      if (p && p.client && !f("bill_to").value) f("bill_to").value = String(p.client);
    };
    fillBillTo();
    sel.onchange = fillBillTo;
    m.q('[data-a="save"]').onclick = async () => {
      const number = f("number").value;
      const args = {
        project_id: sel.value === "" ? null : parseInt(sel.value, 10),
        number: String(number),
        from: f("from").value,
        to: f("to").value,
        from_name: f("from_name").value,
        currency: f("currency").value,
        bill_to: f("bill_to").value,
        notes: f("notes").value,
      };
      // An empty date field is today, as the invoice takes it.
      const problem = periodProblem(args.from || today(), args.to || today(), false);
      if (problem) {
        err(problem);
        return;
      }
      let res;
      try {
        res = await invoke("make_invoice", { args });
      } catch (e) {
        err(e);
        return;
      }
      if (!res || res.cancelled) return;
      const digits = number.replace(/[^0-9]/g, "");
      try {
        localStorage.setItem("zq-invoice-no", digits || proposed);
      } catch (e) {
        /* the next proposal then starts again from 1 */
      }
      m.close();
      toast(t("Invoice saved."), "ok");
      invoke("open_path", { path: res.path, select: true }).catch(err);
    };
  }

  function wireProjects() {
    $("pjNew").onclick = () => projectDialog(null);
    $("pjInvoice").onclick = invoiceDialog;
    $("pjTaskAdd").onclick = addProjectTask;
    $("pjTaskName").addEventListener("keydown", (e) => {
      if (e.key === "Enter") addProjectTask();
    });
  }

  wireProjects();
  definePage("projects", loadProjects, {
    save: () => ({ curProject }),
    restore: (v) => {
      if (Number.isInteger(v.curProject) || v.curProject === null) curProject = v.curProject;
    },
  });

  return { projectDialog, invoiceDialog };
})();

/* ===================== Reports ===================== */

// The range of the figures and the year of the heat map; global, as the browser tests read them.
let repRange = "week";
let heatYear = new Date().getFullYear();

(() => {
  function repDates() {
    const to = today();
    switch (repRange) {
      case "month":
        return { from: addDays(to, -29), to };
      case "thismonth":
        return { from: to.slice(0, 8) + "01", to };
      case "year":
        return { from: addDays(to, -364), to };
      case "custom":
        return { from: $("repFrom").value || addDays(to, -6), to: $("repTo").value || to };
      default:
        return { from: addDays(to, -6), to };
    }
  }

  function repCard(label, value, hint) {
    const card = node("div", "card stat");
    card.append(node("div", "label", t(label)), node("div", "value", value), node("div", "note", hint));
    return card;
  }

  const hoursFmt = (v, axis) => (axis ? num((Number(v) || 0).toFixed(1)) + t("h") : fmtDur((Number(v) || 0) * 3600));

  function drawHours(days) {
    const byMonth = days.length > 62;
    const labels = [];
    const titles = [];
    const work = [];
    const brk = [];
    if (byMonth) {
      const months = new Map();
      for (const d of days) {
        const key = String(d.day).slice(0, 7);
        if (!months.has(key)) months.set(key, { work: 0, brk: 0 });
        const m = months.get(key);
        m.work += Number(d.work) || 0;
        m.brk += Number(d.break) || 0;
      }
      for (const [key, m] of months) {
        const mid = key + "-15";
        labels.push(dateLabel(mid, { month: "short" }));
        titles.push(dateLabel(mid, { month: "long", year: "numeric" }));
        work.push(m.work / 3600);
        brk.push(m.brk / 3600);
      }
    } else {
      for (const d of days) {
        labels.push(days.length > 14 ? num(Number(String(d.day).slice(8))) : dateLabel(d.day, { weekday: "short", day: "numeric" }));
        titles.push(dateLabel(d.day, { weekday: "long", day: "numeric", month: "long" }));
        work.push((Number(d.work) || 0) / 3600);
        brk.push((Number(d.break) || 0) / 3600);
      }
    }
    $("repHoursTitle").textContent = t(byMonth ? "Hours per month" : "Hours per day");
    Charts.bars($("repHours"), labels, [
      { name: t("Work"), color: "url(#ringGrad)", values: work },
      { name: t("Break"), color: "#f59e0b", values: brk },
    ], hoursFmt, { tipTitle: (i) => titles[i] });
  }

  function drawHourly(hours) {
    const h = Array.isArray(hours) ? hours : [];
    const labels = [];
    const values = [];
    for (let i = 0; i < 24; i++) {
      labels.push(i % 3 === 0 ? num(i) : "");
      values.push((Number(h[i]) || 0) / 3600);
    }
    Charts.bars($("repHourly"), labels, [{ name: t("Work"), color: "url(#ringGrad)", values }], hoursFmt, {
      height: 200,
      everyLabel: true,
      tipTitle: (i) => num(`${pad2(i)}:00 – ${pad2((i + 1) % 24)}:00`),
    });
  }

  function drawDonut(projects, total) {
    const items = (Array.isArray(projects) ? projects : []).map((p) => {
      const none = p.id == null || !p.name;
      return {
        label: none ? t("No project") : String(p.name),
        value: Number(p.secs) || 0,
        color: none ? "#94a3b8" : hexColor(p.color) || "#94a3b8",
      };
    });
    Charts.donut($("repDonut"), items, (v) => fmtDur(v), {
      value: fmtDur(total.work, true),
      label: t("total"),
      empty: t("No work in this period."),
    });
  }

  async function loadHeat() {
    const fresh = startLoad("heatmap");
    const year = heatYear;
    $("heatYear").textContent = num(year);
    $("heatNext").disabled = year >= new Date().getFullYear();
    let h;
    try {
      h = await invoke("heatmap", { year });
    } catch (e) {
      return; // the map stays as it was
    }
    if (!fresh() || !h) return;
    Charts.heat($("repHeat"), year, h.days || {}, Number(h.goal) || 0, (v) => fmtDur(v));
    const legend = $("heatLegend");
    const ring = node("i", "goal");
    legend.replaceChildren(
      node("span", "", "🔥 " + tn(h.streak, "Streak {n} day", "Streak {n} days")),
      node("span", "", tn(h.best_streak, "Best {n} day", "Best {n} days")),
      node("span")
    );
    legend.lastChild.append(ring, document.createTextNode(t("goal reached")));
  }

  async function loadReports() {
    for (const b of $("repRange").querySelectorAll("button")) b.classList.toggle("on", b.dataset.range === repRange);
    $("repCustom").classList.toggle("hidden", repRange !== "custom");
    const fresh = startLoad("reports");
    const dates = repDates();
    const problem = periodProblem(dates.from, dates.to, true);
    if (problem) {
      // Nothing from an earlier period stays on show beside the refusal.
      for (const id of ["repCards", "repHours", "repHourly", "repDonut"]) $(id).replaceChildren();
      err(problem);
      return;
    }
    let res;
    try {
      res = await invoke("stats_range", dates);
    } catch (e) {
      err(e);
      return;
    }
    if (!fresh() || !res) return;
    const total = res.total || {};
    $("repCards").replaceChildren(
      repCard("Total work", fmtDur(total.work), tn(total.days_worked, "{n} day worked", "{n} days worked")),
      repCard("Average per day", fmtDur(total.avg), t("On days you worked")),
      repCard("Activity level", total.activity == null ? "—" : num(total.activity) + "%", tn(total.breaks, "{n} break", "{n} breaks")),
      repCard("Earned", money(total.earned), res.best ? t("Best day: {d}", { d: dateLabel(res.best) }) : "")
    );
    drawHours(Array.isArray(res.days) ? res.days : []);
    drawHourly(res.hours);
    drawDonut(res.projects, total);
    loadHeat();
  }

  async function exportReport(kind) {
    const { from, to } = repDates();
    const problem = periodProblem(from, to, kind === "pdf");
    if (problem) {
      err(problem);
      return;
    }
    let res;
    try {
      res = await invoke("export_data", { kind, from, to, projectId: null });
    } catch (e) {
      err(e);
      return;
    }
    if (!res || res.cancelled) return;
    toast(t("Saved."), "ok");
    invoke("open_path", { path: res.path, select: true }).catch(err);
  }

  function wireReports() {
    for (const b of $("repRange").querySelectorAll("button")) {
      b.onclick = () => {
        repRange = b.dataset.range;
        if (repRange === "custom") {
          if (!$("repFrom").value) $("repFrom").value = addDays(today(), -13);
          if (!$("repTo").value) $("repTo").value = today();
        }
        loadReports();
      };
    }
    $("repShow").onclick = loadReports;
    $("heatPrev").onclick = () => {
      heatYear -= 1;
      loadHeat();
    };
    $("heatNext").onclick = () => {
      if (heatYear >= new Date().getFullYear()) return;
      heatYear += 1;
      loadHeat();
    };
    for (const b of $("repExport").querySelectorAll("button")) b.onclick = () => exportReport(b.dataset.kind);
  }

  wireReports();
  definePage("reports", loadReports, {
    save: () => Object.assign({ repRange, heatYear }, fieldValues(["repFrom", "repTo"])),
    restore: (v) => {
      if (isRange("repRange", v.repRange)) repRange = v.repRange;
      if (Number.isInteger(v.heatYear) && v.heatYear <= new Date().getFullYear()) heatYear = v.heatYear;
      restoreFields(v, ["repFrom", "repTo"]);
    },
  });
})();

/* ===================== start ===================== */

init();
