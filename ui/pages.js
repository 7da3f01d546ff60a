// The pages of the main window besides the dashboard. Each page is one block: its state, its
// drawing, its loader registered with definePage. The last statement starts the window.

/* ===================== Timeline ===================== */

let tlDay = today();

const HOUR = 3600;

// The part of the day worth drawing: whole hours around the tracked rows, at least four hours.
function timelineSpan(rec) {
  let s0 = rec.from;
  let s1 = rec.to;
  const rows = (rec.sessions || []).concat(rec.apps || []);
  if (rows.length) {
    const first = Math.min(...rows.map((r) => r.start));
    const last = Math.max(...rows.map((r) => r.end));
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
  const seg = node("div", "seg " + cls);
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
    const empty = node("div", "empty");
    empty.innerHTML = svg("timeline");
    empty.appendChild(node("div", "", t("Nothing tracked on this day.")));
    out.appendChild(empty);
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
    const who = [s.project, s.task].filter((x) => x != null && x !== "").map(esc).join(" · ");
    if (who) html += `<br>${who}`;
    if (s.note) html += `<br>${esc(s.note)}`;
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
    let html = `<b>${esc(a.site || a.app)}</b>`;
    if (a.title) html += `<br>${esc(a.title)}`;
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
  if (compact) return out;

  out.appendChild(node("div", "tname", t("Activity per 10 minutes")));
  const bars = node("div", "acts");
  const bySlot = new Map((rec.activity || []).map((r) => [r.slot, r]));
  for (let slot = Math.floor(s0 / 600) * 600; slot < s1; slot += 600) {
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

async function loadTimeline() {
  const day = tlDay;
  $("tlDate").value = day;
  let rec, sum;
  try {
    rec = await invoke("timeline", { day });
    sum = await invoke("day_summary", { day });
  } catch (e) {
    err(e);
    return;
  }
  if (day !== tlDay) return; // a later choice of day is on its way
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
definePage("timeline", loadTimeline);

/* ===================== start ===================== */

init();
