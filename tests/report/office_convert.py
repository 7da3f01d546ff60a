#!/usr/bin/env python3
"""The Word and Excel exports opened by a real Office reader: LibreOffice
converts each to PDF, and the PDF must show the last row. LibreOffice exits 0
even when it cannot load a file, and it opens an Excel file cut short at a bad
cell, so the test looks for the last row's text, not for an exit code.

usage: office_convert.py HOST_BINARY"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

NOW = 1717934400  # 2024-06-09 12:00 UTC


def main():
    host = sys.argv[1]
    root = tempfile.mkdtemp(prefix="hl-office-")
    try:
        env = dict(os.environ, ZQX_DATA=os.path.join(root, "data"), HOME=os.path.join(root, "home"), TZ="UTC")
        proc = subprocess.Popen([host, "--port", "0"], stdout=subprocess.PIPE, env=env, text=True)
        try:
            line = proc.stdout.readline()
            base = line.strip().split("listening on ")[1]

            def post(path, body):
                req = urllib.request.Request(base + path, data=json.dumps(body).encode(),
                                             headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(req, timeout=60) as r:
                    return json.loads(r.read().decode())

            post("/fake", {"now": NOW})
            pid = post("/invoke/project_save", {"p": {"name": "Acme <site> & \"co\"", "client": "ACME, Ltd", "rate": 40,
                                                       "color": "#6366f1", "archived": False}})["ok"]
            nasty = "say \"hi\", <b>&</b>\nline2\r\uffff \u09ac\u09be\u0982\u09b2\u09be \U0001F600"
            for i in range(40):
                start = NOW - 86400 * 3 + i * 1800
                post("/invoke/session_save", {"s": {"kind": "work" if i % 4 else "break", "start": start,
                                                    "end": start + 1500, "project_id": pid,
                                                    "note": nasty + " row%02d" % i}})
            post("/invoke/session_save", {"s": {"kind": "work", "start": NOW - 3600, "end": NOW - 60,
                                                "note": "LASTROW \uffff marker"}})
            files = []
            for kind in ("docx", "xlsx"):
                path = os.path.join(root, "export-%s.%s" % (kind, kind))
                res = post("/invoke/export_data", {"kind": kind, "from": "2024-06-01", "to": "2024-06-09",
                                                   "path": path})
                assert res.get("ok") == {"path": path}, res
                files.append(path)
        finally:
            proc.terminate()
            proc.wait(timeout=30)

        profile = "file://" + os.path.join(root, "lo-profile")
        out = os.path.join(root, "pdf")
        started = time.time()
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                        "--convert-to", "pdf", "--outdir", out] + files,
                       check=True, timeout=400, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("converted in %.1f s" % (time.time() - started))
        ok = True
        for src in files:
            pdf = os.path.join(out, os.path.splitext(os.path.basename(src))[0] + ".pdf")
            if not os.path.exists(pdf):
                print("no PDF for", src)
                ok = False
                continue
            text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True,
                                  check=True).stdout
            for want in ("LASTROW", "row39", "Acme <site>"):
                if want not in text:
                    print(os.path.basename(src), "does not show", repr(want))
                    ok = False
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
