#!/usr/bin/python3
"""Start-up and idle memory of the application against a bare WebKitGTK window, in the same run:
the time from asking WebKitWebDriver for a session (which starts the program) until the
connection page is interactive, and the proportional memory (PSS) of the program and every
process it started (web process, network process) after it has idled.

The anchor is bench_bare_window (bench/bare_window.cpp): one GTK window and one web view on
WebKit's defaults, loading from a file a page as large as the application's first page: its
document, all its scripts and style sheets and the images it shows, as the build holds them.
The filler is script that the engine parses but never runs, beside a heading and a few inputs
to draw. The application's first launch saves three connections, as earlier runs of a user
would have, so every measured launch reads them and their passwords. Both programs are started the same way, by one WebKitWebDriver with
--automation, and watched with the same polling of the page. The sides alternate, each round
flipping which goes first, after one unmeasured launch of each.

Run it through bench/startup.sh, which gives it a display, a session bus and a throw-away home.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from conftest import BROWSER_NAME, CLIENT_TIMEOUT_S, _free_port, _wait_for_port  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

import figures  # noqa: E402

BARE_NAME = "bare-window"
POLL_S = 0.005
IDLE_S = 3.0

# How far the page has come: 1 drawn (its heading is there), 2 its form holds the first saved
# entry, 3 interactive: the loading layer over the form is gone or leaving (an outroing element
# is inert, so it takes no clicks). The bare page is all three at once.
APP_STAGE = """
const title = document.querySelector('h1');
if (!title || !title.textContent.includes('Conexi')) return 0;
const name = document.querySelector('input.input[type=text]');
if (!name || name.value === '') return 1;
const layer = document.querySelector('[data-testid=capa-de-carga]');
return layer && !layer.inert ? 2 : 3;
"""
# Saves the entries as the connection page does: the file without passwords, each password in
# the secret store.
SAVE_ENTRIES = """
const done = arguments[arguments.length - 1];
const entries = arguments[0];
const call = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}));
(async () => {
  for (const e of entries) await call('shell:secrets.set', {name: e.name, password: e.password});
  const file = entries.map((e) => ({...e, password: ''}));
  await call('shell:fs.write_text_file', {path: 'connections.json', contents: JSON.stringify(file)});
})().then(() => done('ok'), (error) => done(String(error)));
"""
SAVED = [{"name": f"servidor {i}", "host": "127.0.0.1", "port": 5432, "database": f"datos{i}",
          "user": "analista", "password": f"clave-{i}"} for i in (1, 2, 3)]
BARE_STAGE = "return document.readyState === 'complete' && !!document.getElementById('ready') ? 3 : 0;"

# What the page itself recorded: its time origin on the wall clock, when its document arrived,
# and the images it shows.
PAGE_TIMING = """
const nav = performance.getEntriesByType('navigation')[0];
return {
  origin: performance.timeOrigin,
  response: nav ? nav.responseEnd : null,
  dom: nav ? nav.domContentLoadedEventEnd : null,
  images: [...document.images].map((i) => i.src)
};
"""


def descendants(root):
    """root and every process below it, as (pid, name)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; the parent pid follows the state.
        after = stat[stat.rindex(")") + 2:].split()
        parents.setdefault(int(after[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                found.append((pid, f.read().strip()))
        except OSError:
            continue
        todo += parents.get(pid, [])
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Side:
    def __init__(self, name, binary, browser_name, args, ready):
        self.name, self.binary, self.browser_name = name, binary, browser_name
        self.args, self.ready = args, ready
        self.runs = []

    def launch(self, port, driver_pid, before_quit=None):
        options = Options()
        options.binary_location = self.binary
        options.add_argument("--automation")
        for arg in self.args:
            options.add_argument(arg)
        options.set_capability("browserName", self.browser_name)
        RemoteConnection.set_timeout(CLIENT_TIMEOUT_S)
        asked = time.time()
        # For lining the session log up with anything the programs write on the wall clock.
        print(f"launching {self.name} at {asked:.6f}", file=sys.stderr)
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        try:
            session = time.time()
            end = time.monotonic() + 60
            stages = {}
            while 3 not in stages:
                try:
                    stage = driver.execute_script(self.ready)
                except Exception:  # the document may not exist yet
                    stage = 0
                seen = time.time()
                for reached in range(1, stage + 1):
                    stages.setdefault(reached, seen)
                if time.monotonic() > end:
                    sys.exit(f"startup: {self.name} never became interactive")
                time.sleep(POLL_S)
            ready = stages[3]
            timing = driver.execute_script(PAGE_TIMING)
            time.sleep(IDLE_S)
            if before_quit:
                before_quit(driver)
            programs = [(pid, name) for pid, name in descendants(driver_pid) if pid != driver_pid]
            memory = {}
            for pid, name in programs:
                memory[name] = memory.get(name, 0) + pss_kib(pid)
        finally:
            driver.quit()
        origin = timing["origin"] / 1000.0
        return {"total": ready - asked, "session": session - asked, "origin": origin - asked,
                "drawn": stages[1] - asked, "filled": stages[2] - asked,
                "response": origin - asked + (timing["response"] or 0) / 1000.0,
                "dom": origin - asked + (timing["dom"] or 0) / 1000.0,
                "images": timing["images"], "ready_after_origin": ready - origin,
                "pss_kib": sum(memory.values()), "memory": memory}


def loaded_bytes(pages_dir, run):
    """The bytes of the document, of every script and style sheet of the page application (however
    the build splits them, the first page needs nearly all of them) and of the images the page
    shows, read from the build."""
    files = {pages_dir / "index.html"}
    files |= {f for f in (pages_dir / "_app").rglob("*") if f.suffix in (".js", ".css")}
    for name in run["images"]:
        path = name.split("://", 1)[-1].split("/", 1)[-1].split("?")[0]
        if (pages_dir / path).is_file():
            files.add(pages_dir / path)
    return sum(f.stat().st_size for f in files if f.is_file())


def write_bare_page(path, size):
    head = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
            "<style>body{font-family:sans-serif;background:#222;color:#eee;margin:2rem}"
            "input{display:block;margin:.5rem 0;padding:.3rem}</style></head><body>"
            "<h1 id=\"ready\">Ventana mínima</h1>"
            + "".join(f"<label>campo {i}<input type=\"text\" value=\"valor {i}\"></label>"
                      for i in range(6))
            + "<script>\n")
    tail = "</script></body></html>\n"
    body, n = [], 0
    left = size - len(head.encode()) - len(tail.encode())
    while left > 0:
        line = f"function f{n}(a, b) {{ const c = a * {n} + b; return [c, c + 1, 'f{n}']; }}\n"
        body.append(line)
        left -= len(line)
        n += 1
    path.write_text(head + "".join(body) + tail, encoding="utf-8")
    return path.stat().st_size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the application executable")
    parser.add_argument("--anchor", required=True, help="the bench_bare_window executable")
    parser.add_argument("--rounds", type=int, default=5, help="measured launches per side")
    opts = parser.parse_args()

    pages_dir = pathlib.Path(opts.binary).resolve().parent / "src" / "context" / "ui-build"
    out = pathlib.Path(os.environ.get("PGQ_BENCH_OUTDIR", "/tmp"))
    bare_page = out / "bare-page.html"
    app = Side("application", opts.binary, BROWSER_NAME, [], APP_STAGE)
    bare = Side("bare window", opts.anchor, BARE_NAME, [bare_page.as_uri()], BARE_STAGE)

    port = _free_port()
    log = open(out / "startup-webdriver.log", "wb")
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log,
                                      stderr=subprocess.STDOUT)
    load_before = os.getloadavg()
    try:
        _wait_for_port(port)
        # The first launch saves a few connections, as a user's earlier runs would have, so every
        # measured launch reads them and their passwords.
        def save(driver):
            saved = driver.execute_async_script(SAVE_ENTRIES, SAVED)
            if saved != "ok":
                sys.exit(f"startup: saving the connections failed: {saved}")
        warm = app.launch(port, driver_process.pid, save)
        size = loaded_bytes(pages_dir, warm) if pages_dir.is_dir() else 0
        if size == 0:
            sys.exit(f"startup: no page files under {pages_dir}")
        page_size = write_bare_page(bare_page, size)
        bare.launch(port, driver_process.pid)
        for i in range(opts.rounds):
            for side in (app, bare) if i % 2 == 0 else (bare, app):
                side.runs.append(side.launch(port, driver_process.pid))
    finally:
        driver_process.terminate()
        driver_process.wait(timeout=10)
        log.close()
    load_after = os.getloadavg()

    def med(side, key):
        return statistics.median(r[key] for r in side.runs)

    print(f"start-up until interactive, {opts.rounds} launches per side, alternating; "
          f"page of {page_size} bytes for the bare window (the application's first load: "
          f"{size} bytes)")
    print(f"load average before {load_before[0]:.1f}, after {load_after[0]:.1f}")
    # Every time in seconds after the session was asked for, medians over the launches.
    columns = [("session", "session"), ("origin", "navigation"), ("response", "document"),
               ("dom", "DOM ready"), ("drawn", "drawn"), ("filled", "filled"),
               ("total", "interactive")]
    print("median s after asking:" + "".join(f"{label:>12}" for _, label in columns)
          + f"{'PSS MiB':>9}")
    for side in (app, bare):
        print(f"{side.name:23}" + "".join(f"{med(side, key):12.3f}" for key, _ in columns)
              + f"{med(side, 'pss_kib') / 1024:9.1f}")
        print("  total by launch: " + ", ".join(f"{r['total']:.3f}" for r in side.runs))
        last = side.runs[-1]["memory"]
        print("  PSS by process, last launch (MiB): "
              + ", ".join(f"{name} {kib / 1024:.1f}" for name, kib in sorted(last.items())))
    figures.report("start-up until interactive", med(app, "total"), med(bare, "total"), "s",
                   "≤ 1.3×")
    figures.report("idle memory PSS (program + web + network)", med(app, "pss_kib") / 1024,
                   med(bare, "pss_kib") / 1024, "MiB", "≤ 1.25×")


if __name__ == "__main__":
    main()
