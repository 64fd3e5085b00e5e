#!/usr/bin/python3
"""One k-means run on the clustering page in the real window against the same commands called
through the bridge without the page, in the same run, on one table of 1,000,000 rows x 4 float8
columns.

The page run is timed inside the page, from the click on "Ejecutar Algoritmo" to the first frame
that shows the Resumen values and the cluster table: the page copies the table
(load_table_for_kmeanspy), runs kmeans_main and then fetches kmeans_summary for the tab, with
its overlay, its stores and its rendering in between. The bridge side sends the same three
commands with the page's defaults from the same web view, awaited one after the other, with
performance.now() around them. Both sides use the one connection the page made through the
connection page, so they share its server process; it is warmed up first (its first kmeans_py
imports scikit-learn), and the rounds rotate which side goes first, so drift hits every side.

Every call the web view posts to the shell is timed as well, so each run splits into the time
inside the three commands' round trips and the page's own time around them. A third side runs the
bridge commands under a copy of the page's loading overlay (taken from a page run, spinner and
all), which shows what the overlay's animation costs a run on its own: on a machine without a GPU
the web view paints it on the processor, which the server's fit needs too.

Run it through bench/clustering_page.sh, which gives it a display, a session bus and a throw-away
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
from kmeans_command import SCHEMA, SETTINGS, TABLE, load_average, prepare_database  # noqa: E402
import support  # noqa: E402
from conftest import App, window_session  # noqa: E402
from pages import Page  # noqa: E402

# The page's run, from the click to the frame that paints its outcome. The old outcome leaves
# the page as the run starts, so the new one is waited for from there. The tab shows the last
# summary's rows until the new ones arrive (equal ones change nothing in the page), so the end is
# the moment the loading overlay starts to leave (Svelte makes it inert for its fade) with the
# values and the rows in place: the summary has landed and the count is down.
PAGE_RUN = """
const done = arguments[arguments.length - 1];
const FACTS = 'dl[aria-label="Información de ejecución"]';
const CLUSTERS = 'table[aria-label="Información de clústeres"] tbody tr';
const shown = () => {
  const overlay = document.querySelector('[data-testid=capa-de-carga]');
  return !!document.querySelector(FACTS) && document.querySelectorAll(CLUSTERS).length > 0
    && (!overlay || overlay.inert);
};
const run = [...document.querySelectorAll('button')]
  .find((b) => b.textContent.trim() === 'Ejecutar Algoritmo');
(async () => {
  window.__messages = [];
  const started = performance.now();
  run.click();
  await new Promise((r) => setTimeout(r, 0));
  if (shown()) throw new Error('the previous outcome is still on the page');
  const ended = await new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      const overlay = document.querySelector('[data-testid=capa-de-carga]');
      if (!window.__overlayCopy && overlay?.querySelector('button')) {
        window.__overlayCopy = overlay.outerHTML;
      }
      if (!shown()) return;
      watch.disconnect();
      requestAnimationFrame(() => resolve(performance.now()));
    });
    watch.observe(document.body, {subtree: true, childList: true, characterData: true,
                                  attributes: true, attributeFilter: ['inert']});
  });
  const facts = Object.fromEntries([...document.querySelector(FACTS).children]
    .map((d) => [d.querySelector('dt').textContent.trim(), d.querySelector('dd').textContent.trim()]));
  const counts = [...document.querySelectorAll(CLUSTERS)].map((r) => Number(r.children[1].textContent));
  return {ms: ended - started, inertia: facts['Inercia'],
          rows: facts['Cantidad total de registros procesados'], counts,
          messages: window.__messages};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""

# Times every message the page posts to the shell, from the post to its answer.
TIME_MESSAGES = """
const ipc = window.webkit.messageHandlers.ipc;
// Held from the page, so the wrapper that carries the timed postMessage is the one the page gets:
// an unreferenced wrapper may be collected and made anew, without it.
window.__ipc = ipc;
if (!ipc.__timed) {
  const post = ipc.postMessage.bind(ipc);
  ipc.postMessage = (message) => {
    const sent = performance.now();
    const reply = post(message);
    const answered = () => window.__messages.push(performance.now() - sent);
    reply.then(answered, answered);
    return reply;
  };
  ipc.__timed = true;
}
"""

# The same three commands without the page, with a copy of the page's overlay in front of the
# page when asked.
BRIDGE_RUN = """
const done = arguments[arguments.length - 1];
const [table, settings, underOverlay] = [arguments[0], arguments[1], arguments[2]];
(async () => {
  window.__messages = [];
  let overlay = null;
  if (underOverlay) {
    if (!window.__overlayCopy) throw new Error('no page run has shown its overlay yet');
    const copy = document.createElement('template');
    copy.innerHTML = window.__overlayCopy;
    overlay = copy.content.firstElementChild;
    document.body.appendChild(overlay);
  }
  const started = performance.now();
  await window.__shell.invoke('load_table_for_kmeanspy', table);
  const report = await window.__shell.invoke('kmeans_main', settings);
  const summary = await window.__shell.invoke('kmeans_summary');
  const ended = performance.now();
  overlay?.remove();
  const items = Object.fromEntries(report.map((item) => [item.name, item.value]));
  return {ms: ended - started, inertia: items.inertia, rows: items.row_count,
          counts: summary.map((row) => row.count), messages: window.__messages};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""


def fail(message):
    sys.exit("clustering_page: " + message)


def page_run(driver):
    outcome = driver.execute_async_script(PAGE_RUN)
    if outcome[0] != "ok":
        fail(f"a run on the page failed: {outcome[1]}")
    return outcome[1]


def bridge_run(driver, under_overlay=False):
    outcome = driver.execute_async_script(BRIDGE_RUN, {"table": TABLE, "schema": SCHEMA},
                                          SETTINGS, under_overlay)
    if outcome[0] != "ok":
        fail(f"a run through the bridge failed: {outcome[1]}")
    return outcome[1]


def bridge_run_under_overlay(driver):
    return bridge_run(driver, under_overlay=True)


def split(run, side="a"):
    """The run's time in the three commands' round trips, and the rest."""
    if len(run["messages"]) != 3:
        fail(f"{side} run posted {len(run['messages'])} messages, not the three commands: {run}")
    inside = sum(run["messages"])
    return {"commands": inside, "rest": run["ms"] - inside}


def check_same_run(page, bridge, rows):
    for side, run in (("page", page), ("bridge", bridge)):
        split(run, side)
        if run["rows"] != str(rows) or sum(run["counts"]) != rows:
            fail(f"the {side} counted {run['rows']} rows, clusters {run['counts']}")
    # The same fit on the same rows; only the order of a parallel sum may differ.
    if abs(float(page["inertia"]) - float(bridge["inertia"])) > 1e-9 * float(bridge["inertia"]):
        fail(f"the two sides fitted different runs: inertia {page['inertia']} "
             f"against {bridge['inertia']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the application executable")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5, help="measured runs per side")
    opts = parser.parse_args()

    server = server_settings()
    database = "bench_" + uuid.uuid4().hex[:12]
    support.admin_query(server, f'CREATE DATABASE "{database}"')
    load_before = load_average()
    try:
        started = time.monotonic()
        prepare_database(server, database, opts.rows)
        table_s = time.monotonic() - started

        log_path = pathlib.Path(os.environ.get("PGQ_BENCH_OUTDIR", "/tmp"), "bench-webdriver.log")
        with window_session(opts.binary, log_path, script_timeout_s=600) as driver:
            driver.set_window_size(1200, 900)
            page = Page(App(driver))
            page.connect(server, database)
            page.go("clustering")
            page.pick("Esquema", SCHEMA)
            page.pick("Tabla", TABLE)

            driver.execute_script(TIME_MESSAGES)
            cold = {"page": page_run(driver), "bridge": bridge_run(driver)}
            check_same_run(cold["page"], cold["bridge"], opts.rows)
            sides = [("page", page_run), ("bridge", bridge_run),
                     ("overlay", bridge_run_under_overlay)]
            runs = {side: [] for side, _ in sides}
            for i in range(opts.rounds):
                for side, run in sides[i % 3:] + sides[:i % 3]:
                    page.idle()
                    runs[side].append(run(driver))
                check_same_run(runs["page"][-1], runs["bridge"][-1], opts.rows)
                check_same_run(runs["page"][-1], runs["overlay"][-1], opts.rows)
            page.idle()
            page.app.invoke("database_disconnect")
    finally:
        support.admin_query(server, f'DROP DATABASE IF EXISTS "{database}" WITH (FORCE)')
    load_after = load_average()

    def median(side, key=None):
        return statistics.median(r["ms"] if key is None else split(r)[key] for r in runs[side])

    def by_round(side):
        return ", ".join(f"{r['ms']:.0f}" for r in runs[side])

    print(f"{opts.rows} rows x 4 float8 columns (table made in {table_s:.1f} s), "
          f"the page's defaults {SETTINGS}")
    print(f"load average (1, 5, 15 min) before: {load_before}; after: {load_after}")
    print(f"first run of each side, ms: page {cold['page']['ms']:.0f} (the server process "
          f"imports scikit-learn), bridge {cold['bridge']['ms']:.0f}")
    print(f"median of {opts.rounds} runs per side, ms: the copy, kmeans_main and kmeans_summary")
    print(f"{'':36}{'whole':>8}{'commands':>10}{'rest':>8}   whole by round")
    for side, label in (("page", "page (click to Resumen on screen)"),
                        ("bridge", "bridge without the page"),
                        ("overlay", "bridge under the page's overlay")):
        print(f"{label:36}{median(side):8.0f}{median(side, 'commands'):10.0f}"
              f"{median(side, 'rest'):8.0f}   {by_round(side)}")
    print(f"ratio page/bridge: {median('page') / median('bridge'):.3f}x (target <= 1.10x); "
          f"page/bridge under the overlay: {median('page') / median('overlay'):.3f}x")
    print(f"the page's own time outside the commands: {median('page', 'rest'):.0f} ms; "
          f"the overlay alone slows the commands by "
          f"{median('overlay', 'commands') / median('bridge', 'commands'):.3f}x")


if __name__ == "__main__":
    main()
