#!/usr/bin/env python3
"""Whole-run benchmark: the real program sending through a local page, every process counted.

Runs a GET send and a FORM send (8 fields on a page of about 5,000 elements) against a web
site on 127.0.0.1, each under subreaper.py so that browser processes left behind are counted,
once with the headless shell and once with the full browser (QUORVEL_BROWSER), alternating
side by side. With node_modules/puppeteer-core installed (npm install in this folder) the
Node script node_send.js is measured beside them. Prints the medians:

  cpu        user + system seconds of every process of the run
  beyond     wall seconds minus the program's fixed waits (10 s settling after each page: one
             for a GET send, two for a FORM send, which also waits 5.01 s after sending)
  max_rss    peak resident memory of the largest single process, MiB

Usage: bench/whole_run/whole_run.py [--runs N] [--program build/app/quorvel]
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
# The program's fixed waits per send, subtracted from the wall time. Each page wait
# (WaitForBrowser, browser/navigation.cpp) ends with a settling phase of 100 polls of 100 ms
# (BrowserTiming::settlingRounds and pollMilliseconds, browser/browser_environment.h) while the
# page stays complete: 10 s. The busy polls before it are left in the figure.
# - GET: one page wait after the navigation: 10 s.
# - FORM: the page wait after the navigation to the form (10 s), the page wait after the click
#   that sends the form (FormOperations::ClickField, browser/forms.cpp: 10 s), then 501 sleeps
#   of 10 ms after a sent form (SendTiming, scenario/send_protocol.h: 5.01 s): 25.01 s.
FIXED_WAITS = {"get": 10.0, "form": 25.01, "node": 0.0}
BROWSERS = {
    "headless-shell": "/usr/lib/chromium/chromium-headless-shell",
    "chromium": "/usr/lib/chromium/chromium",
}

ACCEPTED = b"<html><body>SMS accepted</body></html>"


def form_page():
    fields = "".join(f"<input type=text name=f{i}>" for i in range(8))
    filler = "".join(f"<div><span>row {i}</span></div>" for i in range(2490))
    return (f"<html><body>{filler}<form name=sms method=post action=/send>{fields}"
            f"<input type=submit name=send value=Go></form></body></html>").encode()


class Site(http.server.BaseHTTPRequestHandler):
    pages = {"/form": form_page()}

    def do_GET(self):
        body = self.pages.get(self.path.split("?")[0], ACCEPTED)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.do_GET()

    def log_message(self, *args):
        pass


GET_SCENARIO = """
function MaxLength(translit) { return 160; }
function Request(phone, text) { return "SITE/send?phone=" + phone + "&text=" + encodeURIComponent(text); }
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "GET"; }
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "refused"; }
function Timeout(result) { return 0; }
"""

FORM_SCENARIO = """
function MaxLength(translit) { return 160; }
function Request() { return "SITE/form"; }
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "form"; }
function FormItems(phone, text) {
  var lines = "FORM=sms,9";
  for (var i = 0; i < 8; i++) lines += "\\r\\n" + (i + 1) + "=INPUT,text,^f" + i + "$," + text;
  return lines + "\\r\\n9=INPUT,submit,send,\\r\\nSUBMIT=9,click";
}
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "refused"; }
function Timeout(result) { return 0; }
"""


def measure(command, env, cwd):
    out = subprocess.run([sys.executable, os.path.join(HERE, "subreaper.py")] + command,
                         env=env, cwd=cwd, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default="build/app/quorvel")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    site = f"http://127.0.0.1:{server.server_address[1]}"

    work = tempfile.mkdtemp(prefix="quorvel-bench-")
    for name, text in (("get", GET_SCENARIO), ("form", FORM_SCENARIO)):
        with open(os.path.join(work, name + ".jss"), "w") as f:
            f.write(text.replace("SITE", site))
    os.makedirs(os.path.join(work, "home"))
    os.makedirs(os.path.join(work, "tmp"))
    env = dict(os.environ, HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               QUORVEL_UI="console")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)

    node = shutil.which("node")
    have_node = node and os.path.isdir(os.path.join(HERE, "node_modules", "puppeteer-core"))
    cases = []
    for browser, binary in BROWSERS.items():
        if not os.access(binary, os.X_OK):
            continue
        for kind in ("get", "form"):
            cases.append((kind, browser, [program, "-Q", "-J", kind, "79001", "text"],
                          dict(env, QUORVEL_BROWSER=binary)))
        if have_node:
            cases.append(("node", browser, [node, os.path.join(HERE, "node_send.js"), binary,
                                            site + "/send"], env))
    results = {(kind, browser): [] for kind, browser, _, _ in cases}
    # Round by round, so that every case sees the same load of a shared machine.
    for _ in range(args.runs):
        for kind, browser, command, case_env in cases:
            r = measure(command, case_env, work)
            expected = 200 if kind != "node" else 0
            if r["status"] != expected:
                print(f"warning: {kind} on {browser} ended with {r['status']}", file=sys.stderr)
            results[(kind, browser)].append(r)
    server.shutdown()
    shutil.rmtree(work, ignore_errors=True)

    print(f"{'case':28} {'cpu s':>7} {'beyond s':>9} {'max_rss MiB':>12}   (medians of {args.runs})")
    for (kind, browser), runs in results.items():
        cpu = statistics.median(r["cpu"] for r in runs)
        beyond = statistics.median(r["wall"] - FIXED_WAITS[kind] for r in runs)
        rss = statistics.median(r["max_rss_mib"] for r in runs)
        label = {"get": "quorvel GET", "form": "quorvel FORM", "node": "Node (Puppeteer)"}[kind]
        print(f"{label + ' / ' + browser:28} {cpu:7.2f} {beyond:9.2f} {rss:12.0f}")


if __name__ == "__main__":
    main()
