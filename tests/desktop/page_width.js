// Loaded last by the main page of hourloom_page_probe and driven by page_width.sh, in the program's
// own web engine: fills the data with long names (a client of 90 letters, an unbroken project name),
// then at each window size the script gives and in both languages opens every page and the dialogs
// that list those names, and reports what does not fit: a page that scrolls sideways, a dialog
// wider than its box, a Settings control narrower than its own width or a label that is clipped
// (settingsCut, loaded before this file from tests/ui/settings_fit.js).
// Reports go out as {what, data} lines: "track" (work runs: the script brings up a program with a
// long name and title in front, for the apps lists), "tracked" (the tracker has seen it), "ready",
// "pose" (the script takes a screenshot), "round" (the problems of one size and language), "resize"
// (the next size, which the script sets), "mark" and "mark-bare" (the script takes a screenshot of the
// hand-added mark drawn, then transparent, and measures its contrast), "done".
(() => {
  const SIZES = [[1180, 760], [920, 620]];
  const CLIENT = "Müller & Söhne Konstruktionsgesellschaft für Brücken- und Tunnelbau mbH Niederlassung Süd";
  const UNBROKEN = "Brückensanierungsgesamtplanungsunterlagenverzeichnis".repeat(3);
  const report = (what, data) => hourloom.invoke("fixture_report", { what, data });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  // The pages' own calls, counted, so a page is measured once everything it asked for is drawn.
  // While `held` is a promise, the pages' calls wait for it: a list drawn anew while work runs
  // (a row added above) would move what is being measured between two screenshots.
  let pending = 0;
  let held = null;
  const call = window.invoke;
  window.invoke = async (...a) => {
    while (held) await held;
    pending++;
    return call(...a).finally(() => pending--);
  };
  // No bound on the wait: a machine under load answers late, and a call that never comes back
  // stops the reports, which page_width.sh sees.
  const settle = async () => {
    while (pending > 0) await sleep(50);
    await sleep(150);
    await frames();
  };

  // The script takes a screenshot of each pose while the page stands still, named after the
  // round (size and language) and what is shown; the page waits until it is taken.
  let tag = "";
  const pose = async (what) => {
    const shot = tag + what.replace(/ /g, "-");
    await report("pose", shot);
    await screenshotTaken(shot);
  };
  const name = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (e.classList.length ? "." + [...e.classList].join(".") : "");

  // Waits for the script's screenshot NAME without a bound of its own: page_width.sh gives up when
  // the reports stop coming.
  async function screenshotTaken(name) {
    while (!(await hourloom.invoke("fixture_taken", { name }))) await sleep(100);
  }

  async function seed() {
    const now = Math.floor(Date.now() / 1000);
    // The sessions below are today's only from two in the morning on: page_width.sh starts the
    // program's clock at mid-morning.
    if (new Date((now - 7200) * 1000).toDateString() !== new Date().toDateString()) {
      throw new Error("the clock stands too early in the day for today's sessions: " + new Date());
    }
    const long = await call("project_save", { p: { name: "Brückensanierung Nord", client: CLIENT, rate: 85, color: "#0ea5e9", archived: false } });
    await call("project_save", { p: { name: UNBROKEN, client: UNBROKEN, rate: 0, color: "#f43f5e", archived: false } });
    await call("project_save", { p: { name: "Archiv " + UNBROKEN, client: CLIENT, rate: 0, color: "#64748b", archived: true } });
    const task = await call("task_save", { t: { name: "Tragwerksberechnung " + UNBROKEN, project_id: long } });
    await call("session_save", { s: { kind: "work", start: now - 7200, end: now - 3600, project_id: long, task_id: task,
      note: "Abstimmung mit " + CLIENT } });
    await call("session_save", { s: { kind: "break", start: now - 3600, end: now - 3000, project_id: null, task_id: null, note: "" } });
    // Work on the long project while the script's program is in front, until the tracker lists it.
    await call("set_project", { projectId: long, taskId: task });
    await call("start_work", {});
    await report("track", null);
    for (;;) {
      const seen = await call("apps", { from: today(), to: today() });
      if (seen.apps.some((a) => /landesvermessung/i.test(a.exe))) break;
      await sleep(300);
    }
    await report("tracked", null);
    return long;
  }

  // What makes the main area wider than itself: the deepest elements that reach past its right edge.
  function sideways() {
    const main = $("main");
    const over = main.scrollWidth - main.clientWidth;
    if (over <= 0) return null;
    const edge = main.getBoundingClientRect().right;
    const past = [...main.querySelectorAll("section.page.on *")].filter((e) => e.getBoundingClientRect().right > edge + 0.5);
    const leaves = past.filter((e) => !past.some((o) => o !== e && e.contains(o))).slice(0, 4);
    return `scrolls sideways by ${over}px` + (leaves.length ? " at " + leaves.map(name).join(", ") : "");
  }

  // Opens a dialog with a click, measures it, closes it with its Cancel.
  async function dialog(label, open, problems) {
    open();
    await settle();
    const box = document.querySelector("#layer .overlay .dialog");
    if (!box) {
      problems.push(`${label}: the dialog did not open`);
      return;
    }
    if (box.scrollWidth > box.clientWidth) problems.push(`${label}: the dialog scrolls sideways by ${box.scrollWidth - box.clientWidth}px`);
    const r = box.getBoundingClientRect();
    if (r.left < 0 || r.right > innerWidth) problems.push(`${label}: the dialog is wider than the window`);
    for (const sel of box.querySelectorAll("select")) {
      if (sel.getBoundingClientRect().right > r.right + 0.5) problems.push(`${label}: a choice leaves the dialog`);
    }
    await pose(label);
    box.querySelector("[data-close]").click();
    await settle();
  }

  // The hand-added mark of the history list, measured in this engine in three themes: the script
  // takes one screenshot with the mark drawn and one with it transparent, and reads from the two the
  // contrast its strongest pixel reaches over what lies beneath it (tests/desktop/mark_contrast.py).

  async function measureMark() {
    const still = document.head.appendChild(Object.assign(document.createElement("style"),
      { textContent: "*, *::before, *::after { transition: none !important; animation: none !important; }" }));
    const theme = document.documentElement.getAttribute("data-theme");
    const stored = localStorage.getItem("zq-theme");
    let release;
    held = new Promise((r) => (release = r));
    await settle();
    try {
      // The script's screenshot must see the state the report names: each change is given time to
      // be painted before the report, and the script time to take it before the next change.
      const painted = async () => {
        await frames();
        await sleep(500);
      };
      for (const th of ["light", "dark", "aurora"]) {
        applyTheme(th);
        await painted();
        const mark = document.querySelector("#p-history.on .hand-mark");
        if (!mark) throw new Error("no hand-added mark on the history page");
        mark.scrollIntoView({ block: "center" });
        await painted();
        const r = mark.getBoundingClientRect();
        const box = [Math.floor(r.left) - 1, Math.floor(r.top) - 1, Math.ceil(r.width) + 2, Math.ceil(r.height) + 2];
        const name = `${tag}mark-${th}`;
        const what = `${name} ${box.join(" ")}`;
        await report("mark", what);
        await screenshotTaken(name + "-drawn");
        // By a style rule, not on the element: the list is drawn anew while work runs.
        const bare = document.head.appendChild(Object.assign(document.createElement("style"),
          { textContent: ".hand-mark { color: transparent !important; }" }));
        await painted();
        await report("mark-bare", what);
        await screenshotTaken(name + "-bare");
        bare.remove();
      }
    } finally {
      held = null;
      release();
      still.remove();
      applyTheme(stored || theme);
      await frames();
    }
  }

  async function round(longId) {
    const problems = [];
    const visit = async (page, then) => {
      await go(page);
      await settle();
      if (then) {
        await then();
        await settle();
      }
      const wide = sideways();
      if (wide) problems.push(`${page}: ${wide}`);
      await pose(page);
    };
    await visit("dashboard", async () => {
      const sel = $("dProject");
      sel.value = String(longId);
      sel.dispatchEvent(new Event("change", { bubbles: true }));
      await settle();
      const task = $("dTask");
      if (task.options.length > 1) {
        task.selectedIndex = 1;
        task.dispatchEvent(new Event("change", { bubbles: true }));
      }
    });
    for (const page of ["timeline", "apps", "reports", "history", "shots", "focus"]) await visit(page);
    await visit("projects", async () => {
      const row = [...document.querySelectorAll("#pjList .pj-row")].find((r) => r.textContent.includes("Brückensanierung Nord"));
      if (row) row.click();
    });
    await dialog("invoice", () => $("pjInvoice").click(), problems);
    await dialog("project", () => document.querySelector("#pjList .pj-row.on .icon-btn").click(), problems);
    await visit("history");
    await measureMark();
    await dialog("add time", () => $("hAdd").click(), problems);
    await visit("settings");
    problems.push(...settingsCut().map((p) => "settings: " + p)); // from tests/ui/settings_fit.js
    document.querySelector('#p-settings [data-key="idle_mode"]').scrollIntoView({ block: "center" });
    await frames();
    await pose("settings away");
    return problems;
  }

  (async () => {
    try {
      while (!(S.page === "dashboard" && $("dProject").dataset.loaded)) await sleep(100);
      const longId = await seed();
      await report("ready", { width: innerWidth, height: innerHeight });
      for (const [i, [width, height]] of SIZES.entries()) {
        if (i > 0) {
          await report("resize", [width, height]);
          while (innerWidth !== width || innerHeight !== height) await sleep(100);
        }
        for (const lang of ["en", "bn"]) {
          await saveSettings({ lang });
          await settle();
          tag = `${innerWidth}-${lang}-`;
          const problems = await round(longId);
          await report("round", { width: innerWidth, height: innerHeight, lang, problems });
        }
      }
      await saveSettings({ lang: "en" });
      await report("done", null);
    } catch (e) {
      // WebKit's stack holds no message: both go out.
      await report("error", String(e) + (e && e.stack ? "\n" + e.stack : ""));
    }
  })();
})();
