#!/usr/bin/env python3
# Folds the staged page blocks into the page files of a ui folder (in place).
import re, sys, pathlib
ui = pathlib.Path(sys.argv[1]); wip = pathlib.Path(__file__).parent
def rd(p): return p.read_text(encoding="utf-8")
def wr(p, s): p.write_text(s, encoding="utf-8")

idx = rd(ui / "index.html"); sec = rd(wip / "sections.html")
for sid in ("p-apps", "p-history", "p-focus"):
    m = re.search(r'    <section class="page" id="%s">.*?</section>\n' % sid, sec, re.S)
    old = '    <section class="page" id="%s"></section>\n' % sid
    assert old in idx, sid
    idx = idx.replace(old, m.group(0))
wr(ui / "index.html", idx)

pages = rd(ui / "pages.js"); block = rd(wip / "pages2.js")
mark = "/* ===================== start ===================== */"
assert mark in pages
pages = pages.replace(mark, block.rstrip() + "\n\n" + mark)
wr(ui / "pages.js", pages)

app = rd(ui / "app.js")
app = app.replace('typeof renderPomoCard === "function") renderPomoCard(snap)', 'typeof renderPomo === "function") renderPomo(snap)')
wr(ui / "app.js", app)

i18n = rd(ui / "i18n.js")
if '"Hide":' not in i18n:
    i18n = i18n.replace('  "History":', '  "Hide": "লুকান",\n  "History":', 1)
    assert '"Hide":' in i18n
i18n = i18n.rstrip() + "\n" + rd(wip / "badges.js")
wr(ui / "i18n.js", i18n)

wr(ui / "styles.css", rd(ui / "styles.css").rstrip() + "\n\n" + rd(wip / "pages2.css"))
