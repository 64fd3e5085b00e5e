#!/usr/bin/python3
"""k-means on N x 4 rows (10,000, 100,000 and 1,000,000 by default): clustering.kmeans_py inside
the server against the same scikit-learn fit on a numpy array in this process, and what the
statement spends outside its fit against the fastest plain read of the same rows, all measured in
the same run and reported as ratios.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/kmeans_db.py [--sizes N,N,...] [--repeat R] [--n-init I]
    scripts/test-postgres stop /tmp/bench.env

Each table is written from the very array that the local fit uses, so both fits see the same
numbers. Every round goes the application's way: the load's three statements (the copy, and
load_py, which records and reads it), preprocessing_py, then the whole kmeans_py statement, in a
server process that has already imported scikit-learn (the first, cold round is not counted).
kmeans_py's report gives its fit time; the rest of the statement (the read of the work table,
writing the run, the report) is what it spends outside the fit. Each round then runs once more on
the same load, as a second estimate or run without a new copy does.

Then the load of a wide table of narrow columns (200,000 x 100 int2, 45 MB on disk): the memory
of the server process that load_py holds afterwards and at its peak (read from the process's own
status, as the bench runs beside the server), against what it keeps.

Anchors, measured in every round beside what they anchor, the order of the two sides swapped from
one round to the next so that a change in the machine's load hits both:
  - the statement: scikit-learn's own fit on the array;
  - outside the fit (of the first run after the load and of the later one): the fastest plain
    read of the same rows (the row numbers and the four features of the prepared work table), a
    binary COPY out of the server into a numpy array here; a plain SELECT, in the server or
    here, is slower (reported once per size);
  - load_py: the read of the work table it spares the run (the run's own read of the table, which
    it falls back to when the load kept nothing).
Parameters are the clustering page's defaults.
"""

import argparse
import io
import math
import pathlib
import statistics
import sys
import time

import numpy as np
from sklearn.cluster import KMeans

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "db" / "tests"))
sys.path.insert(0, str(HERE))
from conftest import (backend_memory, connect, create_database, drop_database,  # noqa: E402
                      run_install, server_settings)
from figures import load_average, report  # noqa: E402

PARAMS = dict(n_clusters=4, init="k-means++", n_init=1, algorithm="lloyd", max_iter=300,
              tol=0.0001, random_state=2)
RUN = ("SELECT clustering.kmeans_py(n_clusters=>%(n_clusters)s, init=>%(init)s, "
       "n_init=>%(n_init)s, algorithm=>%(algorithm)s, max_iter=>%(max_iter)s, tol=>%(tol)s, "
       "random_state=>%(random_state)s) AS result")
FEATURES = ("a", "b", "c", "d")
# The run's own read of the table, alone, timed inside the server: what it costs when the load
# kept nothing for it.
READ = """DO $$
import time
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
features = lib.feature_names(lib.prepared_columns())
started = time.perf_counter()
lib.read_matrix(features)
plpy.notice("read %.6f" % (time.perf_counter() - started))
$$ LANGUAGE plpython3u"""
# A plain SELECT of the same rows inside the server, as PL/Python gives them.
SERVER_SELECT = """DO $$
import time
started = time.perf_counter()
plpy.execute("SELECT cl_id, a, b, c, d FROM clustering.cl_data")
plpy.notice("read %.6f" % (time.perf_counter() - started))
$$ LANGUAGE plpython3u"""
# Whether the rows the load kept are, byte for byte, what the run reads from the table.
SAME_ROWS = """DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
features = lib.feature_names(lib.prepared_columns())
ids, X = lib.read_matrix(features)
kept = list(lib.kept.values())
same = (len(kept) == 1 and kept[0][0].tobytes() == ids.tobytes()
        and kept[0][1].tobytes() == X.tobytes())
plpy.notice("same %s" % same)
$$ LANGUAGE plpython3u"""
FORGET_KEPT = """DO $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].kept.clear()
$$ LANGUAGE plpython3u"""
COPY_ROW = np.dtype([("fields", ">i2"), ("id_length", ">i4"), ("id", ">i8")]
                    + [item for name in FEATURES
                       for item in (("length_" + name, ">i4"), (name, ">f8"))])


def make_data(rows):
    rng = np.random.default_rng(20240601)
    centers = rng.uniform(-50, 50, size=(PARAMS["n_clusters"], 4))
    which = rng.integers(0, len(centers), size=rows)
    return centers[which] + rng.normal(0, 8, size=(rows, 4))


def create_source(cur, name, X):
    cur.execute(f"CREATE TABLE public.{name} (a float8, b float8, c float8, d float8)")
    buf = io.StringIO()
    np.savetxt(buf, X, fmt="%.17g", delimiter=",")
    buf.seek(0)
    cur.copy_expert(f"COPY public.{name} FROM STDIN WITH (FORMAT csv)", buf)


def timed(fn):
    started = time.perf_counter()
    value = fn()
    return time.perf_counter() - started, value


class Server:
    """The bench's one connection, as the application keeps one: its server process keeps what
    load_py read for the next run."""

    def __init__(self, conn):
        self.conn = conn
        self.cur = conn.cursor()

    def statement(self, sql, params=None):
        started = time.perf_counter()
        self.cur.execute(sql, params)
        return time.perf_counter() - started

    def notice(self, sql):
        del self.conn.notices[:]
        self.cur.execute(sql)
        self.conn.rollback()
        return self.conn.notices[-1].split()[-1]

    def load(self, name):
        """The load command's three statements and its commit: (copy, load_py) seconds."""
        copy = self.statement("drop table if exists clustering.cl_data")
        copy += self.statement("create table clustering.cl_data as select * from public." + name)
        record = self.statement("select clustering.load_py(source_schema=>%s, source_table=>%s)",
                                ("public", name))
        started = time.perf_counter()
        self.conn.commit()
        return copy + time.perf_counter() - started, record

    def run(self):
        """preprocessing_py and kmeans_py, committed: (preprocessing s, statement s, report)."""
        pre = self.statement("select clustering.preprocessing_py()")
        started = time.perf_counter()
        self.cur.execute(RUN, PARAMS)
        report_items = dict(i.split(":", 1) for i in self.cur.fetchone()[0].split(","))
        whole = time.perf_counter() - started
        self.conn.commit()
        return pre, whole, report_items

    def labels(self):
        self.cur.execute("SELECT labels FROM clustering.cl_model")
        return bytes(self.cur.fetchone()[0])

    def plain_copy(self):
        """The prepared work table's row numbers and features, by a binary COPY into numpy."""
        started = time.perf_counter()
        buf = io.BytesIO()
        self.cur.copy_expert("COPY (SELECT cl_id, " + ", ".join(FEATURES)
                             + " FROM clustering.cl_data) TO STDOUT WITH (FORMAT binary)", buf)
        data = buf.getbuffer()
        # 19 bytes of header, 2 of trailer.
        rows = np.frombuffer(data, dtype=COPY_ROW, offset=19,
                             count=(len(data) - 21) // COPY_ROW.itemsize)
        ids = rows["id"].astype(np.int64)
        X = np.column_stack([rows[name].astype(np.float64) for name in FEATURES])
        took = time.perf_counter() - started
        del rows, data
        buf.close()
        self.conn.rollback()
        return took, ids, X

    def plain_select(self):
        started = time.perf_counter()
        self.cur.execute("SELECT cl_id, a, b, c, d FROM clustering.cl_data")
        self.cur.fetchall()
        took = time.perf_counter() - started
        self.conn.rollback()
        return took


def measure_size(server, rows, repeat):
    name = f"bench_points_{rows}"
    X = make_data(rows)
    create_source(server.cur, name, X)
    server.conn.commit()

    def local_fit():
        model = KMeans(**PARAMS)
        model.fit(X)
        return model.inertia_

    # The cold round: scikit-learn's import in the server, the first plans.
    server.load(name)
    server.run()
    found = {key: [] for key in ("copy", "record", "pre", "whole", "fit", "local", "direct",
                                 "plain", "later")}
    reports, inertias = [], []
    load_before = load_average()
    for round_ in range(repeat):
        def app_side():
            copy, record = server.load(name)
            pre, whole, items = server.run()
            found["copy"].append(copy)
            found["record"].append(record)
            found["pre"].append(pre)
            found["whole"].append(whole)
            found["fit"].append(float(items["time_fit"]))
            reports.append(items)
            _, later_whole, later = server.run()
            found["later"].append(later_whole - float(later["time_fit"]))

        def local_side():
            took, inertia = timed(local_fit)
            found["local"].append(took)
            inertias.append(inertia)

        def direct_side():
            found["direct"].append(float(server.notice(READ)))

        def plain_side():
            took, ids, read = server.plain_copy()
            found["plain"].append(took)
            assert ids.tolist() == list(range(1, rows + 1)) and np.array_equal(read, X), \
                "the plain read did not give the table's rows"

        sides = [app_side, local_side] if round_ % 2 == 0 else [local_side, app_side]
        sides += [direct_side, plain_side] if round_ % 2 == 0 else [plain_side, direct_side]
        for side in sides:
            side()
    slower_reads = {"SELECT here": server.plain_select(),
                    "SELECT in the server": float(server.notice(SERVER_SELECT))}

    # The same rows both ways, and the same run from them.
    server.load(name)
    server.statement("select clustering.preprocessing_py()")
    same_rows = server.notice(SAME_ROWS) == "True"
    server.conn.rollback()
    _, _, from_kept = server.run()
    kept_labels = server.labels()
    server.cur.execute(FORGET_KEPT)
    _, _, from_table = server.run()
    same_run = from_kept["n_iter"] == from_table["n_iter"] and kept_labels == server.labels()
    inertia_gap = abs(float(from_kept["inertia"]) / float(from_table["inertia"]) - 1)
    server.cur.execute(f"DROP TABLE public.{name}")
    server.conn.commit()

    median = {key: statistics.median(values) for key, values in found.items()}
    outside = statistics.median(w - f for w, f in zip(found["whole"], found["fit"]))
    n_iter = statistics.median(int(r["n_iter"]) for r in reports)
    # The fits run on many threads, whose sums may round differently from run to run.
    spread = max(abs(float(r["inertia"]) - i) / i for r, i in zip(reports, inertias))
    size = f"{rows:,} × 4"
    print(f"{size}: load average before {load_before}, after {load_average()}; "
          f"medians of {repeat}")
    print(f"  load: copy {median['copy']:.3f} s, load_py {median['record']:.3f} s; "
          f"preprocessing_py {median['pre']:.3f} s")
    print(f"  kmeans_py whole statement {median['whole']:.3f} s (fit alone inside "
          f"{median['fit']:.3f} s, n_iter {n_iter:g}), outside the fit {outside:.3f} s; "
          f"a later run on the same load outside its fit {median['later']:.3f} s")
    print(f"  scikit-learn fit on a numpy array {median['local']:.3f} s; per row and iteration: "
          f"kmeans_py {median['whole'] / rows / n_iter * 1e9:.0f} ns, "
          f"scikit-learn {median['local'] / rows / n_iter * 1e9:.0f} ns")
    print(f"  the run's own read of the table {median['direct']:.3f} s; plain read (binary COPY "
          f"into numpy) {median['plain']:.3f} s; once: "
          + ", ".join(f"{k} {v:.3f} s" for k, v in slower_reads.items()))
    # Equal rows give equal runs, up to the last bits of the inertia, which the fit's threads
    # may sum in another order from one run to the next on the very same rows.
    print(f"  rows kept by load_py equal the table's, byte for byte: "
          f"{'yes' if same_rows else 'NO'}; the run from them and the run from the table: "
          f"n_iter and every label {'equal' if same_run else 'DIFFERENT'}, inertia "
          f"{from_kept['inertia']} and {from_table['inertia']} (relative {inertia_gap:.1e}); "
          f"largest relative difference from the local fit's inertia in a round: {spread:.1e}")
    report(f"kmeans_py statement, {size} (n_iter {n_iter:g}) vs scikit-learn's fit",
           median["whole"], median["local"], "s", "—")
    target = "≤ 0.25 s at load < 2" if rows >= 1_000_000 else "≤ 1×" if rows >= 10_000 else "—"
    report(f"kmeans_py outside its fit, {size} vs one plain read", outside, median["plain"], "s",
           target)
    report(f"kmeans_py outside its fit, a later run on the same load, {size} vs one plain read",
           median["later"], median["plain"], "s", target)
    report(f"load_py, {size} vs the read it spares the run", median["record"], median["direct"],
           "s", "≤ 1×")
    return same_rows and same_run, median["whole"] / n_iter


WIDE_ROWS, WIDE_COLUMNS = 200_000, 100


KEPT_BYTES = """DO $$
plpy.execute("SELECT clustering._cargar()")
plpy.notice("kept %d" % sum(a.nbytes for rows in GD["clustering"].kept.values() for a in rows))
$$ LANGUAGE plpython3u"""


def measure_wide_load(server_env, database, repeat):
    """load_py on WIDE_ROWS x WIDE_COLUMNS int2, each round in a server process of its own that
    has loaded a small table first (module, numpy and plans in place)."""
    conn = connect(server_env, database)
    cur = conn.cursor()
    cur.execute("CREATE TABLE public.bench_wide AS SELECT "
                + ", ".join(f"((i * {j + 3}) % 30000)::int2 AS c{j}" for j in range(WIDE_COLUMNS))
                + f" FROM generate_series(1, {WIDE_ROWS}) i")
    cur.execute("CREATE TABLE public.bench_wide_few AS SELECT * FROM public.bench_wide LIMIT 10")
    cur.execute("SELECT pg_relation_size('public.bench_wide')")
    disk = cur.fetchone()[0] / 2 ** 20
    conn.commit()
    conn.close()
    found = {"record": [], "direct": [], "held": [], "peak": [], "kept": []}
    load_before = load_average()
    for _ in range(repeat):
        conn = connect(server_env, database)
        server = Server(conn)
        server.load("bench_wide_few")
        server.statement("drop table if exists clustering.cl_data")
        server.statement("create table clustering.cl_data as select * from public.bench_wide")
        before, _ = backend_memory(server.cur)
        found["record"].append(server.statement(
            "select clustering.load_py(source_schema=>%s, source_table=>%s)",
            ("public", "bench_wide")))
        conn.commit()
        held, peak = backend_memory(server.cur)
        found["held"].append(held - before)
        found["peak"].append(peak - before)
        found["kept"].append(int(server.notice(KEPT_BYTES)) / 2 ** 20)
        server.statement("select clustering.preprocessing_py()")
        conn.commit()
        found["direct"].append(float(server.notice(READ)))
        conn.close()
    conn = connect(server_env, database)
    conn.cursor().execute("DROP TABLE public.bench_wide, public.bench_wide_few")
    conn.commit()
    conn.close()
    median = {key: statistics.median(values) for key, values in found.items()}
    size = f"{WIDE_ROWS:,} × {WIDE_COLUMNS} int2"
    print(f"{size} ({disk:.0f} MiB on disk): load average before {load_before}, after "
          f"{load_average()}; medians of {repeat}, each in a new server process")
    print(f"  load_py {median['record']:.3f} s, the run's own read of the table "
          f"{median['direct']:.3f} s; kept {median['kept']:.0f} MiB; the server process holds "
          f"{median['held']:.0f} MiB more after the load, {median['peak']:.0f} MiB more at its "
          f"peak")
    report(f"load_py peak above the process before, {size} vs what it keeps", median["peak"],
           median["kept"], "MiB", "—")
    report(f"load_py, {size} vs the read it spares the run", median["record"], median["direct"],
           "s", "≤ 1×")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help="row counts, comma-separated")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--n-init", type=int, default=PARAMS["n_init"],
                        help="initialisations per fit (the page's default is 1)")
    args = parser.parse_args()
    PARAMS["n_init"] = args.n_init
    sizes = [int(s) for s in args.sizes.split(",")]

    server = server_settings()
    database = create_database(server)
    same = True
    per_iteration = []
    try:
        result = run_install(server, database)
        if result.returncode != 0:
            sys.exit("db/install failed:\n" + result.stderr)
        conn = connect(server, database)
        print(f"parameters {PARAMS}", flush=True)
        for rows in sizes:
            alike, seconds = measure_size(Server(conn), rows, args.repeat)
            same = alike and same
            per_iteration.append(seconds)
            sys.stdout.flush()
        conn.close()
        measure_wide_load(server, database, args.repeat)
    finally:
        drop_database(server, database)
    # Growth: each size's statement per fit iteration against the smaller size's scaled by the
    # rows, so 1× is linear growth; n log n would be log(n) / log(smaller n) times that.
    for (small, t_small), (large, t_large) in zip(zip(sizes, per_iteration),
                                                  zip(sizes[1:], per_iteration[1:])):
        n_log_n = math.log(large) / math.log(small)
        report(f"kmeans_py statement per fit iteration, {large:,} rows vs {small:,} rows "
               f"× {large / small:g}", t_large, t_small * large / small, "s",
               f"≤ {n_log_n:.2f}× (n log n)")
    if not same:
        sys.exit("kmeans_db: the rows kept by load_py, or the run from them, differed from the "
                 "table's")


if __name__ == "__main__":
    main()
