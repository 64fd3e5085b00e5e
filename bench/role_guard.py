#!/usr/bin/python3
"""What the confinement of a role that db/install names costs that role's mining: the guard on
every statement that makes or changes an object (an event trigger of the install's) and the
drop of another role's work copies and split parts.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/role_guard.py [--rows N] [--repeat R]
    scripts/test-postgres stop /tmp/bench.env

A granted role runs, with the application's statement texts, the steps whose statements make or
drop tables: the load of a table (the drop and copy of the work table, load_py, preprocessing_py,
which adds the row numbers), a run, its centroids and its results (each of which makes its table
again), and a percentage split of a tree (which makes its two parts again). Small tables, as on
these the fixed costs the guard adds weigh most. Anchors, measured in the same run with the
sides alternating round by round:
  - the same steps by the same role with the guard's two event triggers disabled;
  - the same steps when another role made the work copies and the parts just before, which the
    role then drops through the install's functions, against the role's own copies.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import time
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "db" / "tests"))
sys.path.insert(0, str(HERE))
from conftest import (DB_DIR, connect, connect_as, create_database,  # noqa: E402
                      drop_database, libpq_env, run_install, server_settings)
from figures import load_average, report  # noqa: E402

STEPS = [
    "drop table if exists clustering.cl_data",
    "create table clustering.cl_data as select * from \"public\".\"puntos\"",
    "select clustering.load_py(source_schema=>'public', source_table=>'puntos')",
    "select clustering.preprocessing_py()",
    "SELECT clustering.kmeans_py(3, 'k-means++', 1, 'lloyd', 50, 0.0001, 1)",
    "select * from clustering.centroids_py()",
    "select * from clustering.result_py()",
    "SELECT * FROM algoritmos_arbol.dividir_tabla('puntos', 'public', '70')",
]


# The run itself, timed apart: its fit is the same work whoever ran before, and the threads of
# scikit-learn in the server process that ran just before still spin for a moment after their fit,
# which slows this one's fit by as much as all the rest of the steps take.
FIT = "SELECT clustering.kmeans_py"


def timed_steps(conn):
    """The seconds the steps take, but for the run."""
    spent = 0.0
    with conn, conn.cursor() as cur:
        for step in STEPS:
            started = time.perf_counter()
            cur.execute(step)
            if not step.startswith(FIT):
                spent += time.perf_counter() - started
    return spent


def guard(admin, enabled):
    with admin, admin.cursor() as cur:
        for trigger in ("mineria_vigila_roles", "mineria_suelta_cl_data"):
            cur.execute(f"ALTER EVENT TRIGGER {trigger} {'ENABLE' if enabled else 'DISABLE'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()

    server = server_settings()
    database = create_database(server)
    other, other_password = "pgq_bench_" + uuid.uuid4().hex[:8], uuid.uuid4().hex
    admin = connect(server, database)
    try:
        if run_install(server, database).returncode != 0:
            sys.exit("db/install failed")
        with admin, admin.cursor() as cur:
            cur.execute(f"CREATE ROLE {other} LOGIN PASSWORD '{other_password}'")
            cur.execute("CREATE TABLE public.puntos AS SELECT (g % 97)::float8 AS x, "
                        "(g % 31)::float8 AS y, (g % 7)::text AS clase "
                        f"FROM generate_series(1, {args.rows}) AS g")
            cur.execute("GRANT SELECT ON public.puntos TO PUBLIC")
        for role in (server["PGQ_PG_USER"], other):
            done = subprocess.run([str(DB_DIR / "install"), database, role],
                                  env=libpq_env(server, database), capture_output=True,
                                  text=True, timeout=300)
            if done.returncode != 0:
                sys.exit("db/install failed: " + done.stderr)
        plain = connect(server, database, superuser=False)
        second = connect_as(server, database, other, other_password)
        # Warm both sessions: the first call of each imports scikit-learn.
        timed_steps(plain)
        timed_steps(second)

        guarded, unguarded, taken, own = [], [], [], []
        load_before = load_average()
        for round_number in range(args.repeat):
            for enabled in ((True, False) if round_number % 2 == 0 else (False, True)):
                guard(admin, enabled)
                timed_steps(plain)  # the role's own copies before it, as in a session
                (guarded if enabled else unguarded).append(timed_steps(plain))
            guard(admin, True)
            for from_other in ((True, False) if round_number % 2 == 0 else (False, True)):
                timed_steps(second if from_other else plain)
                (taken if from_other else own).append(timed_steps(plain))
        plain.close()
        second.close()
        median = {name: statistics.median(values) for name, values in
                  (("guarded", guarded), ("unguarded", unguarded), ("taken", taken),
                   ("own", own))}
        print(f"{args.rows} rows, {len(STEPS)} statements, medians of {args.repeat}; load "
              f"average before {load_before}, after {load_average()}")
        for name, value in median.items():
            print(f"  {name}: {value * 1000:.1f} ms")
        report("a granted role's load, run, results and split, guard on vs off",
               median["guarded"], median["unguarded"], "s", "—")
        report("the same after another role's, whose copies it drops, vs after its own",
               median["taken"], median["own"], "s", "—")
    finally:
        admin.close()
        drop_database(server, database)
        cleanup = connect(server, "postgres")
        cleanup.autocommit = True
        with cleanup.cursor() as cur:
            cur.execute(f"DROP ROLE IF EXISTS {other}")
        cleanup.close()


if __name__ == "__main__":
    main()
