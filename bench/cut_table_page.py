#!/usr/bin/python3
"""The column cut page in the real window on columns of many distinct values: from the answer of
get_column_data_distribution to the page being idle again, and the web process's peak memory.

For each size N (10,000, 100,000 and 1,000,000 distinct values by default) the database holds a
table whose first column has N distinct values (some of them on two or three rows, so the counts
differ). Picking it in "Tabla de origen" is what a user does: the page loads the row count, the
columns, and then the first column's distribution. Every measured pick comes from a small table
picked before it, so each round draws the big distribution from nothing.

Times are taken inside the page. A wrapper around the bridge notes when the distribution's answer
reaches the page (before the page parses it); an observer of the layout's root notes when the
loading overlay leaves the document, and the next animation frame after that is the end: the
overlay is gone and the page has painted. Then a click on the toggle "Sobrescribir la tabla a
crear" is timed to the frame that shows it turned, which says whether the window answers at
once. The web process's peak resident memory (VmHWM, reset before each pick) is read after
the click. The engine collects the garbage of one pick (the answer's text, the list before)
when it sees fit, often only a pick or two later, so the peak of a later round carries what the
earlier ones left: the table gives the first round's peak and the largest.

The anchor is the same time for the pick of the small table just before (three values): what
any pick costs the page, with its overlay, its row count and its column list. Printed beside
them: the same command called through the bridge from the same web view without the page, after
all the picks (post to parsed value), so the answer's cost on the C++ side and in the bridge is
on show, and the server's own time for the statement (EXPLAIN ANALYZE).

Run it through bench/cut_table_page.sh, which gives it a display, a session bus and a throw-away
home, as tests/e2e/run does for the suite.
"""

import argparse
import os
import pathlib
import statistics
import sys
import time
import uuid

from bridge_roundtrip import server_settings  # noqa: E402
from kmeans_command import load_average  # noqa: E402
from startup import descendants  # noqa: E402
import figures  # noqa: E402
import support  # noqa: E402
import conftest  # noqa: E402
from conftest import App, window_session  # noqa: E402
from pages import Page  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

SMALL = "pocos_valores"
# How long the page may take to become idle after the answer (the window's promise to the user).
IDLE_TARGET_S = 3.0
PEAK_TARGET_MIB = 1024

# Set up before each measured pick: the moment the distribution's answer arrives, the moment the
# overlay leaves the document after it, and the first frame after that.
WATCH = """
window.__cut = {answer: null, parsed: null, gone: null, frame: null};
const ipc = window.webkit.messageHandlers.ipc;
// Held from the page, so the wrapper that carries the timed postMessage is the one the page gets:
// an unreferenced wrapper may be collected and made anew, without it, after a large answer.
window.__ipc = ipc;
if (!ipc.__cutTimed) {
  // The page's own parse of the answer, the one step after it that the page cannot make cheaper.
  const parse = JSON.parse;
  JSON.parse = (text, ...rest) => {
    const value = parse(text, ...rest);
    if (window.__cut.answer !== null && window.__cut.parsed === null) {
      window.__cut.parsed = performance.now();
    }
    return value;
  };
  const post = ipc.postMessage.bind(ipc);
  ipc.postMessage = (message) => {
    const reply = post(message);
    if (JSON.parse(message).cmd === 'get_column_data_distribution') {
      reply.then(() => { window.__cut.answer = performance.now(); }, () => {});
    }
    return reply;
  };
  ipc.__cutTimed = true;
}
// The overlay is a child of the layout's root, beside the part it covers: only that level is
// watched, so a page that adds many rows does not flood the observer.
const root = document.querySelector('[data-testid=bajo-la-capa]').parentNode;
const watch = new MutationObserver(() => {
  const cut = window.__cut;
  if (cut.answer === null || cut.gone !== null) return;
  if (root.querySelector(':scope > [data-testid=capa-de-carga]')) return;
  cut.gone = performance.now();
  watch.disconnect();
  requestAnimationFrame(() => { cut.frame = performance.now(); });
});
watch.observe(root, {childList: true});
"""

# Waits for the watch above to see the end; then times one click on a checkbox to its frame.
IDLE = """
const done = arguments[arguments.length - 1];
(async () => {
  while (window.__cut.frame === null) await new Promise((r) => setTimeout(r, 5));
  const {answer, parsed, gone, frame} = window.__cut;
  return {idle: frame - answer, parse: parsed - answer, gone: gone - answer};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""
CLICK = """
const done = arguments[arguments.length - 1];
(async () => {
  const rows = document.querySelectorAll('tbody tr').length;
  const toggle = [...document.querySelectorAll('label[data-scope=switch]')]
    .find((l) => l.textContent.includes('Sobrescribir la tabla a crear'));
  const control = toggle.querySelector('[data-part=control]');
  const before = control.getAttribute('data-state');
  const clicked = performance.now();
  control.click();
  await new Promise((r) => requestAnimationFrame(r));
  const painted = performance.now();
  if (control.getAttribute('data-state') === before) throw new Error('the click changed nothing');
  control.click();
  return {click: painted - clicked, rows};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""

# The command alone, from the same web view, as the page calls it.
BRIDGE_CALL = """
const done = arguments[arguments.length - 1];
const table = arguments[0];
(async () => {
  const started = performance.now();
  const groups = await window.__shell.invoke('get_column_data_distribution',
                                              {schema: 'public', table, column: 'valor'});
  return {ms: performance.now() - started, groups: groups.length};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""


def fail(message):
    sys.exit("cut_table_page: " + message)


def table_name(n):
    return f"valores_{n}"


def prepare_database(server, database, sizes):
    """One table per size: the first column "valor" with n distinct texts, every third of them on
    two rows and every seventh on three, and a second column of few values."""
    support.admin_query(server, f"""
        CREATE TABLE public.{SMALL} (valor text, grupo int);
        INSERT INTO public.{SMALL} VALUES ('a', 1), ('b', 2), ('c', 1);
    """, database=database)
    for n in sizes:
        support.admin_query(server, f"""
            CREATE TABLE public.{table_name(n)} AS
            SELECT 'cliente-' || g AS valor, g % 5 AS grupo
            FROM generate_series(1, {int(n)}) AS g,
                 LATERAL generate_series(1, 1 + (g % 3 = 0)::int + (g % 7 = 0)::int) AS r;
            ANALYZE public.{table_name(n)};
        """, database=database)


def server_ms(server, database, n):
    """The server's own time for the page's statement (no transfer, no client)."""
    plan = support.admin_query(server, f"""
        EXPLAIN (ANALYZE, TIMING OFF, FORMAT JSON)
        SELECT row_number() OVER () AS row_num, "valor" AS label, count(*) AS count
        FROM public.{table_name(n)} GROUP BY "valor"
    """, database=database)
    return plan[0][0][0]["Execution Time"]


def web_processes():
    return [pid for pid, name in descendants(os.getpid()) if name.startswith("WebKitWebProces")]


def reset_peaks():
    for pid in web_processes():
        try:
            with open(f"/proc/{pid}/clear_refs", "w", encoding="ascii") as f:
                f.write("5")
        except OSError:
            pass


def peak_mib():
    """The largest peak resident set of the web processes since their last reset, in MiB."""
    peak = 0
    for pid in web_processes():
        try:
            with open(f"/proc/{pid}/status", encoding="ascii") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak / 1024


def pick_table(page, table):
    """Chooses the table as Page.pick does, without waiting for what it starts."""
    element = page._list("Tabla", "source")
    page.driver.execute_script("arguments[0].focus()", page.centred(element))
    Select(element).select_by_value(table)


def timed_pick(page, table):
    page.driver.execute_script(WATCH)
    pick_table(page, table)
    outcome = page.driver.execute_async_script(IDLE)
    if outcome[0] != "ok":
        fail(f"the pick of {table} failed: {outcome[1]}")
    return outcome[1]


def measured_pick(page, n):
    """The pick of the small table (the anchor), then the timed pick of the big one."""
    small = timed_pick(page, SMALL)
    page.idle()
    before = web_processes()
    reset_peaks()
    run = timed_pick(page, table_name(n))
    run["small"] = small["idle"]
    outcome = page.driver.execute_async_script(CLICK)
    if outcome[0] != "ok":
        fail(f"the click after the pick of {n} values failed: {outcome[1]}")
    run.update(outcome[1])
    run["peak"] = peak_mib()
    if web_processes() != before:
        fail(f"the web process changed during the pick of {n} values: {before} -> "
             f"{web_processes()}")
    page.idle()
    return run


def bridge_call(page, n):
    if not page.driver.execute_script("return !!window.__shell"):
        page.driver.execute_script(conftest.SHELL_INTERFACE)
    outcome = page.driver.execute_async_script(BRIDGE_CALL, table_name(n))
    if outcome[0] != "ok":
        fail(f"the bridge call for {n} values failed: {outcome[1]}")
    if outcome[1]["groups"] != n:
        fail(f"the bridge call for {n} values answered {outcome[1]['groups']} groups")
    return outcome[1]["ms"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the application executable")
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help="numbers of distinct values, comma-separated")
    parser.add_argument("--rounds", type=int, default=3, help="measured picks per size")
    opts = parser.parse_args()
    sizes = [int(s) for s in opts.sizes.split(",")]

    server = server_settings()
    database = "bench_" + uuid.uuid4().hex[:12]
    support.admin_query(server, f'CREATE DATABASE "{database}"')
    load_before = load_average()
    results = {}
    try:
        started = time.monotonic()
        prepare_database(server, database, sizes)
        print(f"tables made in {time.monotonic() - started:.1f} s", flush=True)
        log_path = pathlib.Path(os.environ.get("PGQ_BENCH_OUTDIR", "/tmp"), "bench-webdriver.log")
        # The page as it was drew 100,000 rows in one task of about a minute, during which the
        # web view answers no WebDriver call; the client must outwait it to measure it.
        conftest.CLIENT_TIMEOUT_S = 900
        with window_session(opts.binary, log_path, script_timeout_s=600) as driver:
            driver.set_window_size(1200, 900)
            page = Page(App(driver))
            page.connect(server, database)
            page.go("preprocessing/cut_table")
            for n in sizes:
                runs = []
                for _ in range(opts.rounds):
                    runs.append(measured_pick(page, n))
                    print(f"{n}: idle {runs[-1]['idle']:.0f} ms after the answer (parsed at "
                          f"{runs[-1]['parse']:.0f} ms), click {runs[-1]['click']:.0f} ms, web "
                          f"peak {runs[-1]['peak']:.0f} MiB, {runs[-1]['rows']} table rows drawn",
                          flush=True)
                results[n] = {"runs": runs, "server": server_ms(server, database, n)}
            # The anchors come after every pick: a list fetched past the page stays in the web
            # process's heap until the engine collects it, and would weigh on the next pick.
            pick_table(page, SMALL)
            page.idle()
            for n in sizes:
                results[n]["bridge"] = [bridge_call(page, n) for _ in range(opts.rounds)]
            page.app.invoke("database_disconnect")
    finally:
        support.admin_query(server, f'DROP DATABASE IF EXISTS "{database}" WITH (FORCE)')
    load_after = load_average()

    print(f"load average (1, 5, 15 min) before: {load_before}; after: {load_after}")
    print(f"median of {opts.rounds} picks per size, from a table of 3 values to the big one:")
    print("idle: from the answer to the first frame without the overlay (small: the same for "
          "the 3-value table); parsed: the page's JSON.parse of the answer done; web peak: "
          "first round / largest, MiB")
    print(f"{'values':>9}{'idle (s)':>10}{'small (s)':>11}{'parsed (s)':>12}"
          f"{'overlay gone (s)':>18}{'click (ms)':>12}{'web peak':>12}{'bridge call (s)':>17}"
          f"{'server (s)':>12}")
    for n, r in results.items():
        med = {key: statistics.median(run[key] for run in r["runs"])
               for key in ("idle", "small", "parse", "gone", "click")}
        peaks = f"{r['runs'][0]['peak']:.0f}/{max(run['peak'] for run in r['runs']):.0f}"
        print(f"{n:>9}{med['idle'] / 1000:>10.2f}{med['small'] / 1000:>11.2f}"
              f"{med['parse'] / 1000:>12.2f}{med['gone'] / 1000:>18.2f}{med['click']:>12.0f}"
              f"{peaks:>12}"
              f"{statistics.median(r['bridge']) / 1000:>17.2f}{r['server'] / 1000:>12.2f}")
    for n, r in results.items():
        peak = max(run["peak"] for run in r["runs"])
        figures.report(f"cut page, {n} values: answer to idle (web peak "
                       f"{r['runs'][0]['peak']:.0f}/{peak:.0f} MiB)",
                       statistics.median(run["idle"] for run in r["runs"]) / 1000,
                       statistics.median(run["small"] for run in r["runs"]) / 1000, "s",
                       f"≤ {IDLE_TARGET_S:.0f} s, peak < {PEAK_TARGET_MIB} MiB")


if __name__ == "__main__":
    main()
