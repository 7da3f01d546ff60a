#!/usr/bin/env python3
"""A small HTTPS (or, with --plain, HTTP) file server for the updater tests.

Serves the files of --dir on 127.0.0.1, prints the port as its first line and
appends every request's path (with its query) and user agent to --log. Special paths:
  /stream/N        N bytes without a Content-Length (the body ends when the connection closes)
  /trickle/N       N bytes announced, sent one every tenth of a second
  /redirect?to=URL a 302 answer to URL
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--plain", action="store_true")
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.dir, **kw)

        def log_message(self, *a):
            pass

        def do_GET(self):
            with lock, open(args.log, "a") as f:
                f.write(self.path + "\t" + self.headers.get("User-Agent", "") + "\n")
            url = urllib.parse.urlsplit(self.path)
            if url.path.startswith("/stream/"):
                n = int(url.path[len("/stream/"):])
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"x" * 65536
                while n > 0:
                    part = chunk[: min(n, len(chunk))]
                    try:
                        self.wfile.write(part)
                    except OSError:
                        return
                    n -= len(part)
                return
            if url.path.startswith("/trickle/"):
                n = int(url.path[len("/trickle/"):])
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                try:
                    for _ in range(n):
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass
                return
            if url.path == "/redirect":
                self.send_response(302)
                self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            super().do_GET()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
