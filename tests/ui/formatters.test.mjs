// The formatting functions and translations, as the page computes them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, withStub } from "./harness.mjs";

const env = withStub({ page: true });

const inLang = (lang, expr) => env.page.evaluate(([l, e]) => { setLang(l); return eval(e); }, [lang, expr]);

test("formatters give the documented texts in English and Bangla", async () => {
  const cases = [
    // [language, expression, expected]
    ["en", "fmtDur(0)", "0s"],
    ["en", "fmtDur(-5)", "0s"],
    ["en", "fmtDur(undefined)", "0s"],
    ["en", "fmtDur(59.6)", "1m"],
    ["en", "fmtDur(45)", "45s"],
    ["en", "fmtDur(125)", "2m"],
    ["en", "fmtDur(7500)", "2h 05m"],
    ["en", "fmtDur(7500, true)", "2h"],
    ["en", "fmtDur(300, true)", "5m"],
    ["en", "fmtDur(20, true)", "0m"],
    ["en", "clock(43509)", "12:05:09"],
    ["en", "clock(-3)", "00:00:00"],
    ["en", "clock(360000)", "100:00:00"],
    ["en", "mmss(6005)", "100:05"],
    ["en", "mmss(65)", "01:05"],
    ["en", "money(12.5)", "$12.50"],
    ["en", "money(0.125)", "$0.13"],
    ["en", "money(-0.125)", "$-0.13"],
    // Decimal, as the documents print a rate: the binary 0.28499… and 1.00499… would lose the cent.
    ["en", "money(0.285)", "$0.29"],
    ["en", "money(1.005)", "$1.01"],
    ["en", "money(-1.005)", "$-1.01"],
    ["en", "money(-0.001)", "$0.00"],
    ["en", "money(1000000000)", "$1000000000.00"],
    ["en", "money(1e21)", "$1000000000000000000000.00"],
    ["en", "money(1.5e-7)", "$0.00"],
    ["en", "money(null)", "—"],
    ["en", "money(NaN)", "—"],
    ["en", "code('rate.range')", "The hourly rate must be 0, or from 0.0001 to 1,000,000,000."],
    ["bn", "code('rate.range')", "ঘণ্টাপ্রতি রেট ০, অথবা ০.০০০১ থেকে ১,০০,০০,০০,০০০ পর্যন্ত হতে পারে।"],
    ["en", "ymd(new Date(2024, 1, 9, 15))", "2024-02-09"],
    ["en", "addDays('2024-02-28', 1)", "2024-02-29"],
    ["en", "addDays('2024-03-01', -1)", "2024-02-29"],
    ["en", "addDays('2023-12-31', 1)", "2024-01-01"],
    ["en", "hm(Date.UTC(2024, 0, 1, 3, 7) / 1000)", "09:07"], // Asia/Dhaka is UTC+6
    ["en", "locale()", "en-GB"],
    ["en", "dateLabel('2024-02-09')", "Fri 9 Feb"],
    ["bn", "locale()", "bn-BD"],
    ["bn", "clock(43509)", "১২:০৫:০৯"],
    ["bn", "fmtDur(7500)", "২ঘ ০৫মি"],
    ["bn", "fmtDur(45)", "৪৫সে"],
    ["bn", "money(12.5)", "$১২.৫০"],
    ["bn", "num(2024)", "২০২৪"],
    ["bn", "hm(Date.UTC(2024, 0, 1, 3, 7) / 1000)", "০৯:০৭"],
  ];
  const wrong = [];
  for (const [lang, expr, want] of cases) {
    const got = await inLang(lang, expr);
    if (got !== want) wrong.push(`${lang} ${expr}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
  await inLang("en", "1");
  assert.deepEqual(wrong, []);
});

test("t, num and code follow the language", async () => {
  assert.equal(await inLang("bn", "t('Start work')"), "কাজ শুরু");
  assert.equal(await inLang("bn", "t('{n} breaks', {n: num(3)})"), "৩টি বিরতি");
  assert.equal(await inLang("bn", "t('{a} of {b} today', {a: 'A', b: 'B'})"), "আজ B-এর মধ্যে A");
  // A text the table lacks stays English, its placeholders still filled, each occurrence.
  assert.equal(await inLang("bn", "t('{x} and {x} again', {x: 7})"), "7 and 7 again");
  assert.equal(await inLang("en", "num(2024)"), "2024");
  assert.equal(await inLang("en", "code('pw.short')"), "Use at least 4 characters.");
  assert.equal(await inLang("bn", "code('pw.short')"), "কমপক্ষে ৪টি অক্ষর দিন।");
  // The system's reason a settings file was not written stays as it is, in a sentence of the page's language.
  assert.equal(await inLang("en", "code('settings.json: No space left on device')"),
    "The settings could not be saved in settings.json: No space left on device");
  assert.equal(await inLang("bn", "code('settings.json: No space left on device')"),
    "settings.json ফাইলে সেটিংস সংরক্ষণ করা যায়নি: No space left on device");
  assert.equal(await inLang("bn", "code('settings.json: $& $1')"), "settings.json ফাইলে সেটিংস সংরক্ষণ করা যায়নি: $& $1");
  for (const lang of ["en", "bn"]) {
    assert.equal(await inLang(lang, "code('bad patch')"), "bad patch");
    assert.equal(await inLang(lang, "code(undefined)"), "");
  }
  await inLang("en", "1");
});

test("counts take the singular for exactly one in English, the one Bangla form always", async () => {
  const texts = [
    // [singular, plural, English at 0, 1, 2, Bangla at 0, 1, 2]
    ["{n} break", "{n} breaks", "0 breaks", "1 break", "2 breaks", "০টি বিরতি", "১টি বিরতি", "২টি বিরতি"],
    ["Streak {n} day", "Streak {n} days", "Streak 0 days", "Streak 1 day", "Streak 2 days", "টানা ০ দিন", "টানা ১ দিন", "টানা ২ দিন"],
    ["{n} day worked", "{n} days worked", "0 days worked", "1 day worked", "2 days worked", "০ দিন কাজ", "১ দিন কাজ", "২ দিন কাজ"],
    ["{n} screenshot saved.", "{n} screenshots saved.", "0 screenshots saved.", "1 screenshot saved.", "2 screenshots saved.",
      "০টি স্ক্রিনশট সংরক্ষণ হয়েছে।", "১টি স্ক্রিনশট সংরক্ষণ হয়েছে।", "২টি স্ক্রিনশট সংরক্ষণ হয়েছে।"],
    ["Best: {n} day", "Best: {n} days", "Best: 0 days", "Best: 1 day", "Best: 2 days", "সেরা: ০ দিন", "সেরা: ১ দিন", "সেরা: ২ দিন"],
  ];
  const wrong = [];
  for (const [one, other, ...want] of texts) {
    for (const [i, [lang, n]] of [["en", 0], ["en", 1], ["en", 2], ["bn", 0], ["bn", 1], ["bn", 2]].entries()) {
      const got = await inLang(lang, `tn(${n}, ${JSON.stringify(one)}, ${JSON.stringify(other)})`);
      if (got !== want[i]) wrong.push(`${lang} ${n}: ${got} (want ${want[i]})`);
    }
  }
  // Every plural has its Bangla text; a count that is no number counts as 0.
  const keys = await env.page.evaluate(() => Object.keys(BN));
  assert.deepEqual(texts.map((x) => x[1]).filter((other) => !keys.includes(other)), []);
  assert.equal(await inLang("en", "tn(undefined, '{n} break', '{n} breaks')"), "0 breaks");
  assert.deepEqual(wrong, []);
});

test("two English texts share a Bangla text only where they mean the same", async () => {
  // Singular and plural, or a heading and its lower-case use: one Bangla word serves both.
  const same = ["Blur|blurred", "Break|Breaks", "Continue|Keep going", "Goal reached|goal reached", "Note|Notes",
    "Project|Projects", "Task|Tasks", "Today {d}|today {d}"];
  const shared = await env.page.evaluate(() => {
    const by = {};
    for (const [k, v] of Object.entries(BN)) (by[v] = by[v] || []).push(k);
    return Object.values(by).filter((ks) => ks.length > 1).map((ks) => ks.sort().join("|"));
  });
  assert.deepEqual(shared.filter((ks) => !same.includes(ks)), []);
});

test("every Bangla text keeps the placeholders of its English key", async () => {
  const bad = await env.page.evaluate(() => {
    const marks = (s) => (s.match(/\{\w+\}/g) || []).sort().join();
    return Object.keys(BN).filter((k) => marks(k) !== marks(BN[k]) || !BN[k]);
  });
  assert.deepEqual(bad, []);
  // The 391 texts of the pages, the Projects page's "New task…", the Settings page's
  // whole-number notice, the tooltips and labels Theme, Mini timer, Minimize, Maximize,
  // Hide and Day, the update's start failure, the backup password's repeat field, the
  // pop-up's title for a change that could not be written, and the Projects page's mark of a
  // rate that cannot be billed with its tooltip.
  assert.equal(await env.page.evaluate(() => Object.keys(BN).length), 405);
});

test("the empty language setting follows the browser's language", async () => {
  // The page's start sets the language from the setting; open() waits until it has, so setLang("")
  // called here cannot be undone by a start that was still on its way.
  env.stub.state.settings.lang = "";
  for (const [locale, want] of [["bn-BD", "bn"], ["bn", "bn"], ["en-US", "en"], ["de-DE", "en"]]) {
    const p = await open(env.browser, env.stub.url, { locale });
    const seen = await p.evaluate(() => [LANG, document.documentElement.lang, setLang(""), document.documentElement.lang]);
    assert.deepEqual(seen, [want, want, want, want], locale);
    await p.context().close();
  }
});
