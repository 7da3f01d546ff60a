// A command the program refuses is said on the page that sent it, in the page's language: the
// dashboard's pickers, the idle banner, the tray language at start, opening a saved file, the
// mini timer's buttons and the pop-up's answers. The stub refuses one chosen command per case.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, tick, until, withStub } from "./harness.mjs";
import { idleSnapshot } from "./stub-host.mjs";

const env = withStub();

// The refusals used below and their words (English, Bangla), as the pages' table has them.
const WORDS = {
  "project.missing": ["This project no longer exists.", "এই প্রজেক্টটি আর নেই।"],
  "task.missing": ["This task no longer exists.", "এই টাস্কটি আর নেই।"],
  "session.not_written.full": [
    "The disk is full, so the session could not be saved and tracking did not change. Free some disk space and try again.",
    "ডিস্ক ভরে গেছে, তাই সেশনটি সংরক্ষণ করা যায়নি এবং ট্র্যাকিং বদলায়নি। ডিস্কে কিছু জায়গা খালি করে আবার চেষ্টা করুন।"],
  "session.not_written.busy": [
    "Another program is using Hourloom's data, so the session could not be saved and tracking did not change. Close that program and try again.",
    "অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা ব্যবহার করছে, তাই সেশনটি সংরক্ষণ করা যায়নি এবং ট্র্যাকিং বদলায়নি। সেই প্রোগ্রামটি বন্ধ করে আবার চেষ্টা করুন।"],
  "db.in_use": ["Another program has Hourloom's data open. Close it and try again.",
    "অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা খুলে রেখেছে। সেটি বন্ধ করে আবার চেষ্টা করুন।"],
  gone: ["The file is gone.", "ফাইলটি আর নেই।"],
  "settings.json: No space left on device": ["The settings could not be saved in settings.json: No space left on device",
    "settings.json ফাইলে সেটিংস সংরক্ষণ করা যায়নি: No space left on device"],
};

const idle = (from, secs) => ({ from, to: from + secs, secs });
const PENDING = idle(1773115200, 900);

const dashboardReady = (page) => page.waitForFunction(() => document.getElementById("dTask").dataset.loaded);
const pickerValues = (page) => page.evaluate(() => [document.getElementById("dProject").value, document.getElementById("dTask").value]);
const popupAlerts = (alerts) => {
  let given = alerts;
  return () => {
    const list = given;
    given = [];
    return { ok: list };
  };
};

// Each case: the command refused, the refusal, the page, what the user does, and (optionally)
// what the page shows afterwards besides the words. The words are the pages' one table's, so a
// case per page (bn) shows that each page says them in Bangla too.
const CASES = [
  {
    what: "project picker", cmd: "set_project", error: "project.missing", file: "index.html", bn: true,
    act: async (page) => {
      await dashboardReady(page);
      await page.selectOption("#dProject", "3");
    },
    // The picker shows the project the tracker still bills to, with its task.
    after: async (page) => {
      await page.waitForFunction(() => document.getElementById("dProject").value === "2");
      await page.waitForFunction(() => document.getElementById("dTask").value === "7");
      assert.deepEqual(await pickerValues(page), ["2", "7"]);
    },
  },
  {
    what: "task picker", cmd: "set_project", error: "task.missing", file: "index.html",
    act: async (page) => {
      await dashboardReady(page);
      await page.selectOption("#dTask", "8");
    },
    after: async (page) => {
      await page.waitForFunction(() => document.getElementById("dTask").value === "7");
      assert.deepEqual(await pickerValues(page), ["2", "7"]);
    },
  },
  {
    what: "idle banner", cmd: "resolve_idle", error: "session.not_written.full", file: "index.html",
    act: async (page) => {
      await tick(env, page, idleSnapshot({ project_id: 2, task_id: 7, idle_pending: PENDING }));
      await page.click("#idleBanner [data-action=break]");
    },
    // The period is still unanswered: the question is back without waiting for a tick.
    after: async (page) => {
      await page.locator("#idleBanner").waitFor();
      assert.equal(await page.locator("#idleBanner [data-action]").count(), 3);
    },
  },
  {
    what: "tray language at start", cmd: "set_ui_lang", error: "db.in_use", file: "index.html",
    act: async () => {},
  },
  {
    what: "opening an export", cmd: "open_path", error: "gone", file: "index.html",
    act: async (page) => {
      await page.click("#side [data-go=reports]");
      await page.click("#repExport [data-kind=csv]");
      await until(() => env.stub.calls.some((c) => c.name === "open_path"), "open_path");
    },
  },
  {
    what: "opening an invoice", cmd: "open_path", error: "gone", file: "index.html",
    act: async (page) => {
      await page.click("#side [data-go=projects]");
      await page.click("#pjInvoice");
      await page.click('#layer [data-a="save"]');
      await until(() => env.stub.calls.some((c) => c.name === "open_path"), "open_path");
    },
  },
  {
    what: "mini timer's Hide", cmd: "mini", error: "settings.json: No space left on device", file: "mini.html", bn: true,
    act: (page) => page.click("#mhide"),
  },
  {
    what: "mini timer's Open", cmd: "show_window", error: "db.in_use", file: "mini.html",
    act: (page) => page.click("#mopen"),
  },
  {
    what: "pop-up idle answer", cmd: "popup_action", error: "session.not_written.full", file: "popup.html", bn: true,
    alerts: [{ kind: "idle", data: PENDING }], title: ["You were away for 15m", "আপনি ১৫মি অনুপস্থিত ছিলেন"],
    act: (page) => page.click("#pbtns button >> nth=1"),
  },
  {
    what: "pop-up idle question closed", cmd: "popup_action", error: "session.not_written.busy", file: "popup.html",
    alerts: [{ kind: "idle", data: PENDING }, { kind: "eye", data: {} }], title: ["You were away for 15m", "আপনি ১৫মি অনুপস্থিত ছিলেন"],
    act: (page) => page.click("#pclose"),
    // The answer comes ahead of the card that waited; that card follows.
    after: async (page) => {
      await page.click("#pbtns button");
      await page.waitForFunction(() => document.getElementById("ptitle").textContent === "Rest your eyes");
    },
  },
  {
    what: "pop-up goal's End work", cmd: "popup_action", error: "session.not_written.full", file: "popup.html",
    alerts: [{ kind: "goal", data: { mins: 60 } }], title: ["Daily goal reached!", "দৈনিক লক্ষ্য পূরণ হয়েছে!"],
    act: (page) => page.click("#pbtns button >> nth=1"),
  },
  {
    what: "pop-up report's Open", cmd: "open_path", error: "gone", file: "popup.html",
    alerts: [{ kind: "report_ready", data: { path: "/tmp/Reports/week.pdf" } }], title: ["Your report is ready", "আপনার রিপোর্ট প্রস্তুত"],
    act: (page) => page.click("#pbtns button >> nth=1"),
  },
  {
    what: "pop-up badge's See all", cmd: "show_window", error: "db.in_use", file: "popup.html",
    alerts: [{ kind: "badge", data: { id: "first_hour" } }], title: ["New achievement!", "নতুন অর্জন!"],
    act: (page) => page.click("#pbtns button >> nth=0"),
  },
];

// Where each page says it: the main window in a toast, the mini timer in its status line, the
// pop-up in a card of its own under the title of the card that was answered.
const OK = ["OK", "ঠিক আছে"];

// An init script for the main window: the text of every error toast, in window.__errToasts.
function keepErrorToasts() {
  window.__errToasts = [];
  document.addEventListener("DOMContentLoaded", () => {
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) if (n.classList.contains("err")) window.__errToasts.push(n.textContent);
      }
    }).observe(document.getElementById("toasts"), { childList: true });
  });
}

async function shown(page, file, words, title, li) {
  if (file === "index.html") {
    // Kept as shown (an error toast), so that one faded on a slow machine still counts.
    await page.waitForFunction((w) => window.__errToasts.includes(w), words);
  } else if (file === "mini.html") {
    await page.waitForFunction((w) => document.getElementById("mstatus").textContent === w, words);
  } else {
    await page.waitForFunction((w) => document.getElementById("ptext").textContent === w, words);
    assert.equal(await page.locator("#ptitle").textContent(), title);
    assert.deepEqual(await page.locator("#pbtns button").allTextContents(), [OK[li]]);
  }
}

for (const [li, lang] of ["en", "bn"].entries()) {
  test(`every refused command is said on its page (${lang})`, async () => {
    for (const c of CASES.filter((x) => lang === "en" || x.bn)) {
      env.stub.reset();
      env.stub.state.settings.lang = lang;
      env.stub.state.answers = {
        projects: { ok: [{ id: 2, name: "Alpha", client: "", archived: 0 }, { id: 3, name: "Beta", client: "", archived: 0 }] },
        tasks: { ok: [{ id: 7, name: "Write", done: 0 }, { id: 8, name: "Read", done: 0 }] },
        export_data: { ok: { path: "/tmp/Reports/summary.csv" } },
        make_invoice: { ok: { path: "/tmp/Reports/invoice.pdf" } },
        [c.cmd]: { err: c.error },
      };
      if (c.alerts) env.stub.state.answers.popup_take = popupAlerts(c.alerts);
      env.stub.state.snapshot = idleSnapshot({ project_id: 2, task_id: 7 });
      const page = await open(env.browser, env.stub.url, {
        file: c.file, ready: c.file === "index.html", ...(c.file === "index.html" ? { init: { fn: keepErrorToasts } } : {}),
      });
      env.opened.push(page.context());
      if (c.file === "mini.html") await page.waitForFunction(() => document.querySelector("#mstatus").textContent !== "");
      if (c.file === "popup.html") await page.waitForFunction(() => document.querySelector("#pbtns button"));
      await c.act(page);
      try {
        await shown(page, c.file, WORDS[c.error][li], c.title && c.title[li], li);
      } catch (e) {
        e.message = `${c.what} (${c.cmd}): ${e.message}`;
        throw e;
      }
      assert.ok(env.stub.calls.some((x) => x.name === c.cmd), c.what + ": the command was sent");
      if (c.after) await c.after(page);
      await page.context().close();
    }
  });
}
