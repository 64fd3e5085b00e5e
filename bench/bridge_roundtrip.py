#!/usr/bin/python3
"""A trivial command through the real web view bridge against the same statement run directly
with libpq, in the same run: get_schemas on an empty database, called from the page with
performance.now() around each call, and the schema statement prepared once and run on a libpq
connection of its own (bench_libpq_roundtrip). Both talk to the same server over TCP as the same
role. Reports median and p95 of each, their ratio and the bridge's overhead in microseconds.

Run it through bench/bridge_roundtrip.sh, which gives it a display, a session bus and a
throw-away home, as tests/e2e/run does for the suite.
"""

import argparse
import contextlib
import os
import pathlib
import statistics
import subprocess
import sys
import time
import uuid


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from conftest import ROOT_URL, App, window_session  # noqa: E402
import support  # noqa: E402
import figures  # noqa: E402

# Times every call from the page: `runs` calls after `warmup` unmeasured ones, one at a time, as
# a page awaits them. The page's clock is coarse (WebKit floors performance.now() to whole
# milliseconds), so each call starts right on a tick of that clock, and after it ends a spin loop
# counts its way to the next tick; with the spins of one whole tick known, the count says how far
# into its last tick the call ended. Before those, the same number of calls back to back gives
# a mean per call that needs no such correction, as a cross-check. The same loop times the
# shell's own name service, answered on the UI thread without the worker pool or the database,
# which shows how much of the overhead is the web view's message round trip alone.
PAGE_LOOP = """
const done = arguments[arguments.length - 1];
const [runs, warmup, fn, args] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const call = () => window.__shell[fn](...args);
function spinsToTick() {
  const t = performance.now();
  let spins = 0;
  while (performance.now() === t) spins++;
  return spins;
}
(async () => {
  for (let i = 0; i < warmup; i++) await call();

  const started = performance.now();
  for (let i = 0; i < runs; i++) await call();
  const backToBack = (performance.now() - started) / runs;

  spinsToTick();
  const whole = [];
  for (let i = 0; i < 51; i++) whole.push(spinsToTick());
  whole.sort((a, b) => a - b);
  const spinsPerTick = whole[25];
  let tick = null;
  for (let t = performance.now(), n; tick === null; t = n) {
    n = performance.now();
    if (n > t) tick = n - t;
  }

  const samples = new Array(runs);
  for (let i = 0; i < runs; i++) {
    spinsToTick();
    const t0 = performance.now();
    await call();
    const t1 = performance.now();
    const left = Math.min(spinsToTick() / spinsPerTick, 1);
    samples[i] = t1 - t0 + tick * (1 - left);
  }
  return {samples, backToBack, tick, spinsPerTick};
})().then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
"""


def server_settings():
    settings = support.server_settings()
    if not settings:
        sys.exit("bridge_roundtrip: PGQ_PG_ENV must name the file of scripts/test-postgres start")
    return settings


def percentile(sorted_values, q):
    """Nearest-rank percentile of an ascending list."""
    rank = max(1, -(-len(sorted_values) * q // 100))
    return sorted_values[int(rank) - 1]


def summary(samples_us):
    ordered = sorted(samples_us)
    return {"median": statistics.median(ordered), "p95": percentile(ordered, 95),
            "mean": statistics.fmean(ordered), "n": len(ordered)}


def wait_for_page_start(driver):
    # The pages disconnect once as they start; that must be behind us before we connect.
    end = time.monotonic() + 30
    while not driver.execute_script(
            "const root = document.body.firstElementChild;"
            "return !!root && [...root.children].some((e) => e.tagName !== 'SCRIPT')"):
        if time.monotonic() > end:
            sys.exit("bridge_roundtrip: the page application never started")
        time.sleep(0.1)


@contextlib.contextmanager
def connected_window(binary, server, database, user, password, bench):
    """The application's window, its pages started and connected to the database as the role;
    closed on the way out, whatever the bench did."""
    log_path = pathlib.Path(os.environ.get("PGQ_BENCH_OUTDIR", "/tmp")) / "bench-webdriver.log"
    with window_session(binary, log_path, script_timeout_s=600) as driver:
        app = App(driver)
        app.open(ROOT_URL)
        wait_for_page_start(driver)
        details = {"name": "bench", "host": server["PGQ_PG_HOST"],
                   "port": int(server["PGQ_PG_PORT"]), "database": database, "user": user,
                   "password": password}
        connected = app.invoke("database_connect", {"connectionDetails": details})
        if connected[0] != "ok":
            sys.exit(f"{bench}: database_connect failed: {connected[1]}")
        yield app


def libpq_samples(libpq_binary, server, database, runs, warmup):
    env = dict(os.environ, PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"],
               PGUSER=server["PGQ_PG_USER"], PGPASSWORD=server["PGQ_PG_PASS"],
               PGDATABASE=database)
    done = subprocess.run([libpq_binary, str(runs), str(warmup)], env=env, capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        sys.exit("bridge_roundtrip: " + done.stderr.strip())
    return [int(line) / 1000.0 for line in done.stdout.split()]


def page_loop(driver, opts, fn, args):
    outcome = driver.execute_async_script(PAGE_LOOP, opts.runs, opts.warmup, fn, args)
    if outcome[0] != "ok":
        sys.exit(f"bridge_roundtrip: the page loop of {fn} failed: {outcome[1]}")
    return outcome[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the application executable")
    parser.add_argument("--libpq", required=True, help="the bench_libpq_roundtrip executable")
    parser.add_argument("--runs", type=int, default=1000, help="measured calls per round and side")
    parser.add_argument("--warmup", type=int, default=100, help="unmeasured calls per round")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds; each runs the bridge, libpq, then the shell service, "
                             "so drift hits all three")
    opts = parser.parse_args()

    server = server_settings()
    database = "bench_" + uuid.uuid4().hex[:12]
    support.admin_query(server, f'CREATE DATABASE "{database}" OWNER "{server["PGQ_PG_USER"]}"')
    try:
        with connected_window(opts.binary, server, database, server["PGQ_PG_USER"],
                              server["PGQ_PG_PASS"], "bridge_roundtrip") as app:
            driver = app.driver
            listed = app.invoke("get_schemas")
            if listed != ("ok", ["public"]):
                sys.exit(f"bridge_roundtrip: get_schemas on the empty database answered {listed}")

            bridge, direct, shell_only, back_to_back, tick_us, spins = [], [], [], [], None, []
            shell_back_to_back = []
            for _ in range(opts.rounds):
                measured = page_loop(driver, opts, "invoke", ["get_schemas"])
                bridge += [ms * 1000.0 for ms in measured["samples"]]
                back_to_back.append(measured["backToBack"] * 1000.0)
                tick_us = measured["tick"] * 1000.0
                spins.append(measured["spinsPerTick"])
                direct += libpq_samples(opts.libpq, server, database, opts.runs, opts.warmup)
                floor = page_loop(driver, opts, "getName", [])
                shell_only += [ms * 1000.0 for ms in floor["samples"]]
                shell_back_to_back.append(floor["backToBack"] * 1000.0)
            app.invoke("database_disconnect")
    finally:
        support.admin_query(server, f'DROP DATABASE IF EXISTS "{database}" WITH (FORCE)')

    b, d, g = summary(bridge), summary(direct), summary(shell_only)
    print(f"get_schemas on an empty database, {opts.rounds} rounds x {opts.runs} calls "
          f"(+{opts.warmup} warm-up) per side")
    print(f"page clock tick: {tick_us:.1f} us, read to about {tick_us / min(spins):.2f} us "
          f"(spins per tick by round: {', '.join(str(count) for count in spins)})")
    print(f"{'':24}{'median us':>12}{'p95 us':>12}{'mean us':>12}")
    print(f"{'bridge (window)':24}{b['median']:12.1f}{b['p95']:12.1f}{b['mean']:12.1f}")
    print(f"{'libpq direct':24}{d['median']:12.1f}{d['p95']:12.1f}{d['mean']:12.1f}")
    print(f"{'shell getName (window)':24}{g['median']:12.1f}{g['p95']:12.1f}{g['mean']:12.1f}")
    print("bridge, back to back without tick alignment: mean "
          f"{statistics.fmean(back_to_back):.1f} us "
          f"(by round: {', '.join(f'{m:.1f}' for m in back_to_back)})")
    print("shell getName, back to back without tick alignment: mean "
          f"{statistics.fmean(shell_back_to_back):.1f} us "
          f"(by round: {', '.join(f'{m:.1f}' for m in shell_back_to_back)})")
    print(f"ratio bridge/libpq: median {b['median'] / d['median']:.2f}x, "
          f"p95 {b['p95'] / d['p95']:.2f}x")
    print(f"overhead of the bridge: median {b['median'] - d['median']:.1f} us, "
          f"p95 {b['p95'] - d['p95']:.1f} us")
    figures.report("get_schemas through the bridge vs libpq", b["median"], d["median"], "µs",
                   "—")
    figures.report("the bridge's floor: shell:app.name", g["median"], None, "µs", "—")
    figures.report("command path over the floor vs libpq", b["median"] - g["median"],
                   d["median"], "µs", "≤ 150 µs")
    # The calls one after the other, without the clock's correction, on both sides.
    figures.report("command path over the floor vs libpq, back to back",
                   statistics.fmean(back_to_back) - statistics.fmean(shell_back_to_back),
                   d["mean"], "µs", "≤ 150 µs")


if __name__ == "__main__":
    main()
