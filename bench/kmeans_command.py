#!/usr/bin/python3
"""k-means through the real web view bridge against the same SQL sent directly with libpq, in
the same run, on one table of 1,000,000 rows x 4 float8 columns.

One run is what the clustering page does for it: load_table_for_kmeanspy (drop and recreate
clustering.cl_data as a copy) and then kmeans_main (preprocess, kmeans_py, row and column count),
each awaited from the page with performance.now() around it. The libpq side
(bench_kmeans_libpq) sends the same statements on one connection kept open between runs, as the
application keeps its own. Both connect over TCP as the same role to the same database, with the
same settings; each side warms its server process up first (the first kmeans_py in a process
imports scikit-learn), and the rounds alternate which side goes first, so drift hits both.

Then kmeans_results: the result table is regenerated once (offset -1) and pages 0 and 90,000
(--far-page) are fetched, from the page and directly, to show what the growing OFFSET costs.

Run it through bench/kmeans_command.sh, which gives it a display, a session bus and a throw-away
home, as tests/e2e/run does for the suite.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time
import uuid


from bridge_roundtrip import PAGE_LOOP, connected_window, server_settings, summary  # noqa: E402
import support  # noqa: E402
import figures  # noqa: E402

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
# The clustering page's defaults.
SETTINGS = {"nClusters": 4, "initMethod": "k-means++", "nInit": 1, "algorithm": "lloyd",
            "maxIter": 300, "tolerance": 0.0001, "randomSeed": 2}
SCHEMA, TABLE = "public", "bench_points"
PAGE_CHUNKS = 5

# One run from the page: both commands awaited one after the other, each timed on its own.
PAGE_RUN = """
const done = arguments[arguments.length - 1];
const [table, settings] = [arguments[0], arguments[1]];
(async () => {
  const t0 = performance.now();
  await window.__shell.invoke('load_table_for_kmeanspy', table);
  const t1 = performance.now();
  const report = await window.__shell.invoke('kmeans_main', settings);
  const t2 = performance.now();
  return {load: t1 - t0, main: t2 - t1, report};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""


def fail(message):
    sys.exit("kmeans_command: " + message)


def libpq_env(server, database):
    return dict(os.environ, PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"],
                PGUSER=server["PGQ_PG_SUPERUSER"], PGPASSWORD=server["PGQ_PG_SUPERPASS"],
                PGDATABASE=database)


def prepare_database(server, database, rows):
    installed = subprocess.run([str(SOURCE_DIR / "db" / "install"), database],
                               env=libpq_env(server, database), capture_output=True, text=True,
                               timeout=300)
    if installed.returncode != 0:
        fail("db/install failed:\n" + installed.stderr)
    # Four groups far apart, with a uniform spread, from a fixed seed.
    support.admin_query(server, f"""
        CREATE TABLE {SCHEMA}.{TABLE} (a float8, b float8, c float8, d float8);
        SELECT setseed(0.25);
        INSERT INTO {SCHEMA}.{TABLE}
        SELECT (g % 4) * 40 + (random() - 0.5) * 24, ((g * 3) % 4) * 25 + (random() - 0.5) * 24,
               ((g % 4) - 2) * 30 + (random() - 0.5) * 24, (random() - 0.5) * 24
        FROM generate_series(1, {int(rows)}) AS g;
        ANALYZE {SCHEMA}.{TABLE};
    """, database=database)


def fit_items(items):
    # time_fit is the fit alone, measured inside the server: the part of a run that neither side
    # sends, and the part that the machine's load shakes most.
    return {"inertia": items["inertia"], "fit": float(items["time_fit"]) * 1000.0}


class Direct:
    """bench_kmeans_libpq, kept running so that its connection and server process stay warm."""

    def __init__(self, binary, server, database):
        args = [binary, SCHEMA, TABLE] + [str(SETTINGS[k]) for k in
                                          ("nClusters", "initMethod", "nInit", "algorithm",
                                           "maxIter", "tolerance", "randomSeed")]
        self.process = subprocess.Popen(args, env=libpq_env(server, database), text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            fail(f"bench_kmeans_libpq ended on '{request}' (its message is above)")
        return line.split()

    def run(self):
        load_ns, main_ns, row_count, column_count, report = self.ask("run")
        return {"load": int(load_ns) / 1e6, "main": int(main_ns) / 1e6,
                "row_count": row_count, "column_count": column_count,
                **fit_items(dict(p.split(":")[:2] for p in report.split(",")))}

    def page(self, number, count):
        return [int(ns) / 1e3 for ns in self.ask(f"page {number} {count}")]

    def close(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass  # it has already ended, and said why
        self.process.wait(timeout=30)


def bridge_run(driver):
    outcome = driver.execute_async_script(PAGE_RUN, {"table": TABLE, "schema": SCHEMA}, SETTINGS)
    if outcome[0] != "ok":
        fail(f"a run from the page failed: {outcome[1]}")
    value = outcome[1]
    items = {item["name"]: item["value"] for item in value["report"]}
    return {"load": value["load"], "main": value["main"], "row_count": items["row_count"],
            "column_count": items["column_count"], **fit_items(items)}


def bridge_page(driver, number, count, warmup):
    """Microseconds per fetch, aligned to the page's coarse clock, and the plain mean of as many
    fetches back to back as a cross-check."""
    outcome = driver.execute_async_script(PAGE_LOOP, count, warmup, "invoke",
                                          ["kmeans_results", {"offset": number}])
    if outcome[0] != "ok":
        fail(f"the page loop of kmeans_results {number} failed: {outcome[1]}")
    return [ms * 1000.0 for ms in outcome[1]["samples"]], outcome[1]["backToBack"] * 1000.0


def check_same_run(bridge, direct, rows):
    for side in (bridge, direct):
        if side["row_count"] != str(rows) or side["column_count"] != "5":
            fail(f"a run counted {side['row_count']} rows and {side['column_count']} columns")
    # The same fit on the same rows; only the order of a parallel sum may differ.
    if abs(float(bridge["inertia"]) - float(direct["inertia"])) > 1e-9 * float(direct["inertia"]):
        fail(f"the two sides fitted different runs: inertia {bridge['inertia']} "
             f"against {direct['inertia']}")


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the application executable")
    parser.add_argument("--libpq", required=True, help="the bench_kmeans_libpq executable")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5, help="measured runs per side")
    parser.add_argument("--far-page", type=int, default=90_000,
                        help="the far results page; the table must reach past its ten rows")
    parser.add_argument("--page-calls", type=int, default=50,
                        help="measured fetches per page and side")
    opts = parser.parse_args()

    server = server_settings()
    database = "bench_" + uuid.uuid4().hex[:12]
    support.admin_query(server, f'CREATE DATABASE "{database}"')
    load_before = load_average()
    direct = None
    try:
        started = time.monotonic()
        prepare_database(server, database, opts.rows)
        table_s = time.monotonic() - started

        with connected_window(opts.binary, server, database, server["PGQ_PG_SUPERUSER"],
                              server["PGQ_PG_SUPERPASS"], "kmeans_command") as app:
            driver = app.driver
            direct = Direct(opts.libpq, server, database)

            cold = {"bridge": bridge_run(driver), "libpq": direct.run()}
            check_same_run(cold["bridge"], cold["libpq"], opts.rows)
            bridge, libpq = [], []
            for i in range(opts.rounds):
                order = [("bridge", lambda: bridge_run(driver)), ("libpq", direct.run)]
                for side, run in order if i % 2 == 0 else reversed(order):
                    (bridge if side == "bridge" else libpq).append(run())
                check_same_run(bridge[-1], libpq[-1], opts.rows)

            regenerated_at = time.monotonic()
            first = app.invoke("kmeans_results", {"offset": -1})
            regenerate_s = time.monotonic() - regenerated_at
            if first[0] != "ok" or len(first[1]["values"]) != 10:
                fail(f"kmeans_results -1 answered {str(first)[:200]}")
            pages = {}
            for number in (0, opts.far_page):
                answered = app.invoke("kmeans_results", {"offset": number})
                if answered[0] != "ok" or len(answered[1]["values"]) != 10:
                    fail(f"kmeans_results {number} answered {str(answered)[:200]}")
                direct.page(number, 5)
                pages[number] = {"bridge": [], "libpq": [], "back_to_back": []}
                # In chunks that alternate, so that drift in the machine's load hits both sides.
                for _ in range(PAGE_CHUNKS):
                    samples, back_to_back = bridge_page(driver, number,
                                                        opts.page_calls // PAGE_CHUNKS, 2)
                    pages[number]["bridge"] += samples
                    pages[number]["back_to_back"].append(back_to_back)
                    pages[number]["libpq"] += direct.page(number, opts.page_calls // PAGE_CHUNKS)
            app.invoke("database_disconnect")
    finally:
        if direct:
            direct.close()
        support.admin_query(server, f'DROP DATABASE IF EXISTS "{database}" WITH (FORCE)')
    load_after = load_average()

    def median(runs, key):
        return statistics.median(r[key] for r in runs)

    def total(runs):
        return statistics.median(r["load"] + r["main"] for r in runs)

    def outside_fit(runs):
        return statistics.median(r["main"] - r["fit"] for r in runs)

    print(f"{opts.rows} rows x 4 float8 columns (table made in {table_s:.1f} s), "
          f"settings {SETTINGS}")
    print(f"load average (1, 5, 15 min) before: {load_before}; after: {load_after}")
    print(f"first run of each side (cold server process), ms: bridge load "
          f"{cold['bridge']['load']:.0f} + main {cold['bridge']['main']:.0f}; libpq load "
          f"{cold['libpq']['load']:.0f} + main {cold['libpq']['main']:.0f}")
    print(f"median of {opts.rounds} warm runs per side, ms:")
    print(f"{'':16}{'load':>10}{'main':>10}{'load+main':>12}{'fit':>10}{'main-fit':>10}")
    for name, runs in (("bridge (window)", bridge), ("libpq direct", libpq)):
        print(f"{name:16}{median(runs, 'load'):10.0f}{median(runs, 'main'):10.0f}"
              f"{total(runs):12.0f}{median(runs, 'fit'):10.0f}{outside_fit(runs):10.0f}")
    print("  bridge load+main by round: "
          + ", ".join(f"{r['load'] + r['main']:.0f}" for r in bridge))
    print("  libpq  load+main by round: "
          + ", ".join(f"{r['load'] + r['main']:.0f}" for r in libpq))
    print(f"ratio bridge/libpq: load+main {total(bridge) / total(libpq):.3f}x, kmeans_main "
          f"{median(bridge, 'main') / median(libpq, 'main'):.3f}x (target <= 1.05x); "
          f"kmeans_main outside the fit {outside_fit(bridge) / outside_fit(libpq):.3f}x")
    print(f"kmeans_results -1 (regenerates {opts.rows} labelled rows), once: "
          f"{regenerate_s * 1000:.0f} ms")
    print(f"kmeans_results pages, {opts.page_calls} fetches per side in {PAGE_CHUNKS} "
          "alternating chunks, us:")
    print(f"{'':26}{'median':>10}{'p95':>10}")
    for number, sides in pages.items():
        for side, label in (("bridge", "bridge (window)"), ("libpq", "libpq direct")):
            s = summary(sides[side])
            print(f"{f'page {number} ' + label:26}{s['median']:10.0f}{s['p95']:10.0f}")
        print(f"  page {number} bridge back to back, mean by chunk: "
              + ", ".join(f"{m:.0f}" for m in sides["back_to_back"]))
    bridge_growth, libpq_growth = (
        statistics.median(pages[opts.far_page][s]) / statistics.median(pages[0][s])
        for s in ("bridge", "libpq"))
    print(f"page {opts.far_page} / page 0: bridge {bridge_growth:.1f}x, libpq {libpq_growth:.1f}x")
    figures.report("kmeans_main through the bridge vs libpq", median(bridge, "main") / 1000,
                   median(libpq, "main") / 1000, "s", "≤ 1.05×")
    figures.report("load_table_for_kmeanspy + kmeans_main vs libpq", total(bridge) / 1000,
                   total(libpq) / 1000, "s", "—")
    for number, sides in pages.items():
        figures.report(f"kmeans_results page {number} vs libpq",
                       statistics.median(sides["bridge"]), statistics.median(sides["libpq"]),
                       "µs", "—")


if __name__ == "__main__":
    main()
