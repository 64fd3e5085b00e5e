#!/usr/bin/python3
"""k-means on 1,000,000 x 4 rows: clustering.kmeans_py inside the server against the same
scikit-learn fit on a numpy array in this process, in the same run, reported as a ratio.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/kmeans_db.py [--rows N] [--repeat R] [--n-init I]
    scripts/test-postgres stop /tmp/bench.env

The table is written from the very array that the local fit uses, so both fits see the same
numbers. The database side is timed as the whole kmeans_py statement (bulk read, fit, and
writing the run), in a server process that has already imported scikit-learn; the first,
cold call is reported apart. The two sides alternate in every round, so a change in the
machine's load hits both; the read of the work table inside the server is timed in the same
rounds, on its own. Parameters are the clustering page's defaults.
"""

import argparse
import io
import os
import pathlib
import statistics
import sys
import time

import numpy as np
from sklearn.cluster import KMeans

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "db" / "tests"))
from conftest import connect, create_database, drop_database, run_install, server_settings  # noqa: E402

PARAMS = dict(n_clusters=4, init="k-means++", n_init=1, algorithm="lloyd", max_iter=300,
              tol=0.0001, random_state=2)
RUN = ("SELECT clustering.kmeans_py(n_clusters=>%(n_clusters)s, init=>%(init)s, "
       "n_init=>%(n_init)s, algorithm=>%(algorithm)s, max_iter=>%(max_iter)s, tol=>%(tol)s, "
       "random_state=>%(random_state)s) AS result")
# The read that kmeans_py starts with, alone, timed inside the server.
READ = """DO $$
import time
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
features = lib.feature_names(lib.prepared_columns())
started = time.perf_counter()
lib.read_matrix(features)
plpy.notice("read %.6f" % (time.perf_counter() - started))
$$ LANGUAGE plpython3u"""


def make_data(rows):
    rng = np.random.default_rng(20240601)
    centers = rng.uniform(-50, 50, size=(PARAMS["n_clusters"], 4))
    which = rng.integers(0, len(centers), size=rows)
    return centers[which] + rng.normal(0, 8, size=(rows, 4))


def load(cur, X):
    cur.execute("CREATE TABLE public.bench_points (a float8, b float8, c float8, d float8)")
    buf = io.StringIO()
    np.savetxt(buf, X, fmt="%.17g", delimiter=",")
    buf.seek(0)
    cur.copy_expert("COPY public.bench_points FROM STDIN WITH (FORMAT csv)", buf)
    cur.execute("drop table if exists clustering.cl_data")
    cur.execute("create table clustering.cl_data as select * from public.bench_points")


def timed(fn):
    started = time.perf_counter()
    value = fn()
    return time.perf_counter() - started, value


def load_average():
    return "%.1f %.1f %.1f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--n-init", type=int, default=PARAMS["n_init"],
                        help="initialisations per fit (the page's default is 1)")
    args = parser.parse_args()
    PARAMS["n_init"] = args.n_init

    server = server_settings()
    database = create_database(server)
    load_before = load_average()
    try:
        result = run_install(server, database)
        if result.returncode != 0:
            sys.exit("db/install failed:\n" + result.stderr)
        X = make_data(args.rows)
        conn = connect(server, database)
        with conn.cursor() as cur:
            load(cur, X)
            conn.commit()
            t_pre, _ = timed(lambda: cur.execute("select clustering.preprocessing_py()"))
            conn.commit()

            def db_run():
                cur.execute(RUN, PARAMS)
                report = dict(i.split(":", 1) for i in cur.fetchone()[0].split(","))
                conn.commit()
                return report

            def db_read():
                del conn.notices[:]
                cur.execute(READ)
                conn.rollback()
                return float(conn.notices[-1].split()[-1])

            def local_fit():
                model = KMeans(**PARAMS)
                model.fit(X)
                return model.inertia_

            t_cold, _ = timed(db_run)
            db_times, reports, local_times, inertias, reads = [], [], [], [], []
            for _ in range(args.repeat):
                t, report = timed(db_run)
                db_times.append(t)
                reports.append(report)
                t, inertia = timed(local_fit)
                local_times.append(t)
                inertias.append(inertia)
                reads.append(db_read())
        conn.close()
    finally:
        drop_database(server, database)

    db_median = statistics.median(db_times)
    local_median = statistics.median(local_times)
    fit_in_db = statistics.median(float(r["time_fit"]) for r in reports)
    read_median = statistics.median(reads)
    # The fits run on many threads, whose sums may round differently from run to run.
    spread = max(abs(float(r["inertia"]) - i) / i for r, i in zip(reports, inertias))
    print(f"rows {args.rows} x 4, parameters {PARAMS}")
    print(f"load average before {load_before}, after {load_average()}")
    print(f"preprocessing_py (numbers the rows, first call): {t_pre:.3f} s")
    print(f"kmeans_py cold (imports scikit-learn): {t_cold:.3f} s")
    print(f"kmeans_py warm, whole statement, median of {args.repeat}: {db_median:.3f} s "
          f"(fit alone inside: {fit_in_db:.3f} s)")
    print(f"reading the work table inside the server, median of {args.repeat}: "
          f"{read_median:.3f} s (target <= 0.15 s)")
    print(f"scikit-learn fit on a numpy array, median of {args.repeat}: {local_median:.3f} s")
    print(f"inertia in the database {float(reports[0]['inertia']):.17g}, local "
          f"{inertias[0]:.17g} (largest relative difference in a round: {spread:.1e})")
    print(f"ratio kmeans_py / local fit: {db_median / local_median:.2f}x (target <= 1.5x)")


if __name__ == "__main__":
    main()
