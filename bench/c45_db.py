#!/usr/bin/python3
"""C4.5 on 100,000 generated rows inside the server: algoritmos_arbol.crear_arbol_c45 with the
classification page's defaults (2 objects, confidence 0.25), then evaluar_tabla and mostrar on
the same table, each timed as its own statement.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/c45_db.py [--rows N] [--repeat R]
    scripts/test-postgres stop /tmp/bench.env

The rows have four numeric attributes, one nominal attribute with five values, 2 % NULLs in
one numeric attribute, and three classes that depend on the attributes with 10 % label noise,
so the tree has real work to do: many numeric cuts, missing values spread by weight, pruning.
The first call in a new server process is reported apart (it compiles the functions).
"""

import argparse
import io
import pathlib
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "db" / "tests"))
from conftest import connect, create_database, drop_database, run_install, server_settings  # noqa: E402

BUILD = ("SELECT * FROM algoritmos_arbol.crear_arbol_c45('bench_rows', 'clase', 'public', 2, "
         "0.25)")
EVALUATE = "SELECT * FROM algoritmos_arbol.evaluar_tabla('bench_rows', 'public')"
SHOW = "SELECT * FROM algoritmos_arbol.mostrar()"


def make_rows(rows):
    rng = np.random.default_rng(20240601)
    x = rng.normal(0, 1, size=(rows, 4))
    g = rng.integers(0, 5, size=rows)
    score = x[:, 0] + 0.5 * x[:, 1] * (g % 2) - 0.8 * x[:, 2] + 0.3 * g
    clase = np.digitize(score, [-0.5, 0.7])
    noise = rng.random(rows) < 0.10
    clase[noise] = rng.integers(0, 3, size=int(noise.sum()))
    missing = rng.random(rows) < 0.02
    lines = io.StringIO()
    for i in range(rows):
        a = "" if missing[i] else "%.6f" % x[i, 0]
        lines.write("%s,%.6f,%.6f,%.6f,g%d,c%d\n" % (a, x[i, 1], x[i, 2], x[i, 3], g[i],
                                                       clase[i]))
    lines.seek(0)
    return lines


def timed(cur, statement):
    started = time.perf_counter()
    cur.execute(statement)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    server = server_settings()
    database = create_database(server)
    try:
        result = run_install(server, database)
        if result.returncode != 0:
            sys.exit(result.stdout + result.stderr)
        conn = connect(server, database)
        with conn.cursor() as cur:
            cur.execute("CREATE TABLE bench_rows (a float8, b float8, c float8, d float8, "
                        "g text, clase text)")
            cur.copy_expert("COPY bench_rows FROM STDIN WITH (FORMAT csv)",
                            make_rows(args.rows))
        conn.commit()
        builds, evaluations = [], []
        with conn.cursor() as cur:
            cold = timed(cur, BUILD)
            conn.rollback()
            for _ in range(args.repeat):
                builds.append(timed(cur, BUILD))
                evaluations.append(timed(cur, EVALUATE) + timed(cur, SHOW))
                cur.execute("SELECT valor FROM algoritmos_arbol.textos_evaluacion")
                report = "".join(r[0] for r in cur.fetchall())
                conn.rollback()
        conn.close()
        leaves = next(line for line in report.splitlines() if line.startswith("Número de hojas"))
        correct = next(line for line in report.splitlines()
                       if line.startswith("Instancias clasificadas correctamente"))
        print("C4.5 on %d rows x 5 attributes (3 classes), %d runs" % (args.rows, args.repeat))
        print("  first build in a new server process: %.2f s" % cold)
        print("  crear_arbol_c45: median %.2f s (min %.2f, max %.2f)"
              % (statistics.median(builds), min(builds), max(builds)))
        print("  evaluar_tabla + mostrar: median %.2f s" % statistics.median(evaluations))
        print("  " + " ".join(leaves.split()))
        print("  " + " ".join(correct.split()))
    finally:
        drop_database(server, database)


if __name__ == "__main__":
    main()
