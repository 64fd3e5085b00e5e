#!/usr/bin/python3
"""k-means on 1,000,000 x 4 rows: clustering.kmeans_py inside the server against the same
scikit-learn fit on a numpy array in this process, in the same run, reported as a ratio.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/kmeans_db.py [--rows N] [--repeat R] [--n-init I]
    scripts/test-postgres stop /tmp/bench.env

The table is written from the very array that the local fit uses, so both fits see the same
numbers. The database side is timed as the whole kmeans_py statement (bulk read, fit, and
writing the run), in a server process that has already imported scikit-learn; the first,
cold call is reported apart. Parameters are the clustering page's defaults.
"""

import argparse
import io
import pathlib
import statistics
import subprocess
import sys
import time
import uuid

import numpy as np
import psycopg2
from sklearn.cluster import KMeans

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "db" / "tests"))
from conftest import connect, create_database, drop_database, run_install, server_settings  # noqa: E402

PARAMS = dict(n_clusters=4, init="k-means++", n_init=1, algorithm="lloyd", max_iter=300,
              tol=0.0001, random_state=2)
RUN = ("SELECT clustering.kmeans_py(n_clusters=>%(n_clusters)s, init=>%(init)s, "
       "n_init=>%(n_init)s, algorithm=>%(algorithm)s, max_iter=>%(max_iter)s, tol=>%(tol)s, "
       "random_state=>%(random_state)s) AS result")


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--n-init", type=int, default=PARAMS["n_init"],
                        help="initialisations per fit (the page's default is 1)")
    args = parser.parse_args()
    PARAMS["n_init"] = args.n_init

    server = server_settings()
    database = create_database(server)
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

            t_cold, cold = timed(db_run)
            db_times, reports = [], []
            for _ in range(args.repeat):
                t, report = timed(db_run)
                db_times.append(t)
                reports.append(report)
        conn.close()

        local_times, inertias = [], []
        for _ in range(args.repeat):
            model = KMeans(**PARAMS)
            t, _ = timed(lambda: model.fit(X))
            local_times.append(t)
            inertias.append(model.inertia_)
    finally:
        drop_database(server, database)

    db_median = statistics.median(db_times)
    local_median = statistics.median(local_times)
    fit_in_db = statistics.median(float(r["time_fit"]) for r in reports)
    print(f"rows {args.rows} x 4, parameters {PARAMS}")
    print(f"preprocessing_py (numbers the rows, first call): {t_pre:.3f} s")
    print(f"kmeans_py cold (imports scikit-learn): {t_cold:.3f} s")
    print(f"kmeans_py warm, whole statement, median of {args.repeat}: {db_median:.3f} s "
          f"(fit alone inside: {fit_in_db:.3f} s)")
    print(f"scikit-learn fit on a numpy array, median of {args.repeat}: {local_median:.3f} s")
    print(f"inertia in the database {float(reports[0]['inertia']):.6g}, local {inertias[0]:.6g}")
    print(f"ratio kmeans_py / local fit: {db_median / local_median:.2f}x (target <= 1.5x)")


if __name__ == "__main__":
    main()
