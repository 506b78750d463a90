#!/usr/bin/env python3
"""Whole-run benchmark: the real program sending through local pages, every process counted.

Each run is started under subreaper.py so that browser processes left behind are counted too.
The cases, every one on the headless shell and on the full browser (QUORVEL_BROWSER), round by
round so that all of them see the same load of a shared machine:

  get        a GET send through a page on 127.0.0.1
  form       a FORM send: 8 fields on a page of about 5,000 elements, then the page it loads
  demo       the demo's form send: the bundled demo gateway and examples/scenarios/demo_form.jss,
             with the command line scripts/demo.sh runs (the gateway is started once, apart)
  refused    a GET send to a port of 127.0.0.1 that nobody listens on; it ends not sent
  node       with node_modules/puppeteer-core installed (npm install in this folder): the Node
             script node_send.js launches the browser, loads the GET page, reads it and closes

With --before every case of the program runs a second time with QUORVEL_REAL_TIME_WAITS=1, the
waits on the wall clock, side by side with the waits on the page's clock. Prints the medians:

  wall       wall seconds of the run, from the start of the program to the end of its last process
  cpu        user + system seconds of every process of the run
  max_rss    peak resident memory of the largest single process, MiB

Usage: bench/whole_run/whole_run.py [--runs N] [--program build/app/quorvel] [--before]
           [--before-runs N] [--cases get,form,demo,refused,node] [--browsers headless-shell,chromium]
           [--raw FILE]
"""
import argparse
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BROWSERS = {
    "headless-shell": "/usr/lib/chromium/chromium-headless-shell",
    "chromium": "/usr/lib/chromium/chromium",
}
CASES = ("get", "form", "demo", "refused", "node")
LABELS = {
    "get": "GET send",
    "form": "FORM send, 5,000 elements",
    "demo": "demo's form send",
    "refused": "refused connection",
    "node": "Node (Puppeteer) job",
}
# The message and phone of scripts/demo.sh; "\n" (a backslash and n) is a line break.
DEMO_PHONE = "+79001234567"
DEMO_MESSAGE = "Привет из quorvel!\\nДемонстрационное сообщение."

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


def unused_port():
    """A port of 127.0.0.1 that was free a moment ago and that nobody listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_gateway(gateway, work):
    """Starts the demo gateway as scripts/demo.sh does; returns the process and its address."""
    port_file = os.path.join(work, "gateway.port")
    process = subprocess.Popen(
        [gateway, "--port", "0", "--port-file", port_file,
         "--journal", os.path.join(work, "journal.jsonl"), "--login", "demo", "--password", "demo"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return process, f"http://127.0.0.1:{f.read().strip()}"
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    sys.exit("whole_run: the demo gateway did not start")


def measure(command, env, cwd):
    out = subprocess.run([sys.executable, os.path.join(HERE, "subreaper.py")] + command,
                         env=env, cwd=cwd, capture_output=True, text=True, check=True,
                         stdin=subprocess.DEVNULL)
    return json.loads(out.stdout.strip().splitlines()[-1])


def write_scenarios(work, site, refused_site):
    for name, text, address in (("get", GET_SCENARIO, site), ("form", FORM_SCENARIO, site),
                                ("refused", GET_SCENARIO, refused_site)):
        with open(os.path.join(work, name + ".jss"), "w") as f:
            f.write(text.replace("SITE", address))


def write_demo_scenario(work, gateway_address):
    # As scripts/demo.sh does: the scenario carries the gateway's address.
    with open(os.path.join(ROOT, "examples", "scenarios", "demo_form.jss"), encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(work, "demo_form.jss"), "w", encoding="utf-8") as f:
        f.write(text.replace("http://127.0.0.1:8765", gateway_address))


def program_command(kind, program, work):
    if kind == "demo":
        return [program, "-U", "demo", "-P", "demo", "-D", "-L", "-LF",
                os.path.join(work, "quorvel.log"), "-J", "demo_form", DEMO_PHONE, DEMO_MESSAGE]
    return [program, "-Q", "-J", kind, "79001", "text"]


def build_cases(args, program, work, env, site):
    """(kind, browser, clock, command, environment, expected exit status) per case."""
    node = shutil.which("node")
    have_node = node and os.path.isdir(os.path.join(HERE, "node_modules", "puppeteer-core"))
    cases = []
    for browser in args.browsers:
        binary = BROWSERS[browser]
        if not os.access(binary, os.X_OK):
            print(f"whole_run: {binary} is missing; {browser} left out", file=sys.stderr)
            continue
        browser_env = dict(env, QUORVEL_BROWSER=binary)
        for kind in args.cases:
            if kind == "node":
                if have_node:
                    cases.append((kind, browser, "", [node, os.path.join(HERE, "node_send.js"),
                                                      binary, site + "/send"], env, 0))
                continue
            # A send that got no answer ends with -1 (255): no page was judged.
            expected = 255 if kind == "refused" else 200
            command = program_command(kind, program, work)
            cases.append((kind, browser, "page", command, browser_env, expected))
            if args.before:
                cases.append((kind, browser, "wall", command,
                              dict(browser_env, QUORVEL_REAL_TIME_WAITS="1"), expected))
    return cases


def report(results, cases):
    """Prints the medians, the program's two clocks side by side, and the ratios to Node."""
    def median(kind, browser, clock, field):
        runs = results.get((kind, browser, clock))
        return statistics.median(r[field] for r in runs) if runs else None

    def cell(value, digits):
        return f"{value:.{digits}f}" if value is not None else "-"

    keys = list(dict.fromkeys((kind, browser) for kind, browser, *_ in cases))
    print(f"{'case':44} {'wall s':>7} {'before':>7} {'cpu s':>7} {'before':>7} "
          f"{'max_rss MiB':>12} {'before':>7}")
    for kind, browser in keys:
        clock = "" if kind == "node" else "page"
        row = [median(kind, browser, clock, "wall"), median(kind, browser, "wall", "wall"),
               median(kind, browser, clock, "cpu"), median(kind, browser, "wall", "cpu"),
               median(kind, browser, clock, "max_rss_mib"),
               median(kind, browser, "wall", "max_rss_mib")]
        runs = f"{len(results[(kind, browser, clock)])} runs"
        if (kind, browser, "wall") in results:
            runs += f", before {len(results[(kind, browser, 'wall')])}"
        print(f"{LABELS[kind] + ' / ' + browser:44} {cell(row[0], 2):>7} {cell(row[1], 2):>7} "
              f"{cell(row[2], 2):>7} {cell(row[3], 2):>7} {cell(row[4], 0):>12} "
              f"{cell(row[5], 0):>7}   ({runs})")
    print("\"before\": QUORVEL_REAL_TIME_WAITS=1, the waits on the wall clock; medians")
    for browser in dict.fromkeys(browser for _, browser in keys):
        node_wall = median("node", browser, "", "wall")
        node_cpu = median("node", browser, "", "cpu")
        get_wall = median("get", browser, "page", "wall")
        get_cpu = median("get", browser, "page", "cpu")
        if None not in (node_wall, node_cpu, get_wall, get_cpu):
            print(f"GET send / Node job on {browser}: wall {get_wall / node_wall:.2f}x, "
                  f"cpu {get_cpu / node_cpu:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", action="store_true",
                        help="also run each case of the program with QUORVEL_REAL_TIME_WAITS=1")
    parser.add_argument("--before-runs", type=int,
                        help="runs of the QUORVEL_REAL_TIME_WAITS=1 cases (default: --runs)")
    parser.add_argument("--program", default="build/app/quorvel")
    parser.add_argument("--gateway", help="the demo gateway (default: examples/quorvel-demo-gateway "
                        "of the program's build folder)")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--browsers", default=",".join(BROWSERS))
    parser.add_argument("--raw", help="write every run's figures there as JSON")
    args = parser.parse_args()
    args.cases = [c for c in args.cases.split(",") if c]
    args.browsers = [b for b in args.browsers.split(",") if b]
    for name, known in ((args.cases, CASES), (args.browsers, BROWSERS)):
        unknown = set(name) - set(known)
        if unknown:
            parser.error(f"unknown: {', '.join(sorted(unknown))}")
    before_runs = args.runs if args.before_runs is None else args.before_runs
    program = os.path.abspath(args.program)
    gateway = os.path.abspath(args.gateway or os.path.join(
        os.path.dirname(os.path.dirname(program)), "examples", "quorvel-demo-gateway"))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    site = f"http://127.0.0.1:{server.server_address[1]}"

    work = tempfile.mkdtemp(prefix="quorvel-bench-")
    write_scenarios(work, site, f"http://127.0.0.1:{unused_port()}")
    gateway_process = None
    if "demo" in args.cases:
        gateway_process, gateway_address = start_gateway(gateway, work)
        write_demo_scenario(work, gateway_address)
    os.makedirs(os.path.join(work, "home"))
    os.makedirs(os.path.join(work, "tmp"))
    env = dict(os.environ, HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               QUORVEL_UI="console")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "QUORVEL_REAL_TIME_WAITS"):
        env.pop(name, None)

    cases = build_cases(args, program, work, env, site)
    results = {(kind, browser, clock): [] for kind, browser, clock, *_ in cases}
    try:
        # Round by round, so that every case sees the same load of a shared machine.
        for round_number in range(max(args.runs, before_runs)):
            for kind, browser, clock, command, case_env, expected in cases:
                if round_number >= (before_runs if clock == "wall" else args.runs):
                    continue
                r = measure(command, case_env, work)
                if r["status"] != expected:
                    print(f"warning: {kind} on {browser} ({clock or 'node'}) ended with "
                          f"{r['status']}, not {expected}", file=sys.stderr)
                results[(kind, browser, clock)].append(r)
    finally:
        server.shutdown()
        if gateway_process:
            gateway_process.terminate()
            gateway_process.wait()
        shutil.rmtree(work, ignore_errors=True)

    if args.raw:
        with open(args.raw, "w") as f:
            json.dump({"/".join(filter(None, key)): runs for key, runs in results.items()}, f,
                      indent=1)
    report(results, cases)


if __name__ == "__main__":
    main()
