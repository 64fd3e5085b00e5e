#!/usr/bin/python3
"""C4.5 inside the server against the reference J48 on the same rows: for each size,
algoritmos_arbol.crear_arbol_c45 with the classification page's defaults (2 objects, confidence
0.25), then evaluar_tabla and mostrar on the same table, each timed as its own statement; and
Weka's J48 (-C 0.25 -M 2) built on the same data and evaluated on it, in one JVM kept warm for
the whole run (bench/J48Reference.java, compiled here against the Debian package weka's
/usr/share/java/weka.jar). Without weka or a JDK the reference rows are left out, and the bench
says so.

    scripts/test-postgres start /tmp/bench.env
    PGQ_PG_ENV=/tmp/bench.env bench/c45_db.py [--sizes N,...] [--reference-sizes N,...]
        [--repeat R] [--reports DIR]
    scripts/test-postgres stop /tmp/bench.env

The rows have four numeric attributes, one nominal attribute with five values, 2 % NULLs in
one numeric attribute, and three classes that depend on the attributes with 10 % label noise,
so the tree has real work to do: many numeric cuts, missing values spread by weight, pruning.
The first call in a new server process is reported apart (it compiles the functions), and so
are the reference's first rounds at each size, which run before the JIT has compiled its code.
The two sides alternate which goes first in each round; every figure is a median. J48 runs
only at --reference-sizes (by default the sizes up to 100,000: at 1,000,000 rows one J48 build
takes minutes, where ours takes seconds); the other sizes get no anchor. The growth
rows compare each size's time with the smallest size's, scaled by n log n: a ratio at or under
1 means the time grew no faster than n log n. --reports writes each size's report text, to
compare two versions of the code.
"""

import argparse
import io
import math
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "db" / "tests"))
sys.path.insert(0, str(HERE))
from conftest import connect, create_database, drop_database, run_install, server_settings  # noqa: E402
import figures  # noqa: E402

WEKA_JAR = pathlib.Path("/usr/share/java/weka.jar")
BUILD = ("SELECT * FROM algoritmos_arbol.crear_arbol_c45('%s', 'clase', 'public', 2, 0.25)")
EVALUATE = "SELECT * FROM algoritmos_arbol.evaluar_tabla('%s', 'public')"
SHOW = "SELECT * FROM algoritmos_arbol.mostrar()"
ARFF_HEADER = ("@relation bench_rows\n\n@attribute a numeric\n@attribute b numeric\n"
               "@attribute c numeric\n@attribute d numeric\n@attribute g {g0,g1,g2,g3,g4}\n"
               "@attribute clase {c0,c1,c2}\n\n@data\n")


def make_rows(rows):
    """The rows as CSV text, the first attribute empty where it is NULL."""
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
    return lines.getvalue()


class Reference:
    """Weka's J48 in a JVM of its own that stays up between rounds."""

    def __init__(self, work):
        javac, java = shutil.which("javac"), shutil.which("java")
        self.missing = None
        if not WEKA_JAR.exists():
            self.missing = str(WEKA_JAR) + " is missing (Debian package weka)"
        elif not javac or not java:
            self.missing = "no javac and java on PATH"
        if self.missing:
            return
        classes = work / "classes"
        classes.mkdir()
        subprocess.run([javac, "-nowarn", "-cp", str(WEKA_JAR), "-d", str(classes),
                        str(HERE / "J48Reference.java")], check=True)
        self.work = work
        self.process = subprocess.Popen(
            [java, "-Xmx4g", "-cp", str(classes) + os.pathsep + str(WEKA_JAR), "J48Reference"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("the J48 reference stopped on: " + line)
        return answer.split()

    def load(self, name, csv_text):
        path = self.work / (name + ".arff")
        path.write_text(ARFF_HEADER + re.sub(r"(?m)^,", "?,", csv_text))
        self.ask("load %s %s" % (name, path))
        path.unlink()

    def round(self, name):
        _, build, evaluate, leaves, correct = self.ask("run " + name)
        return {"build": float(build), "evaluate": float(evaluate), "leaves": int(leaves),
                "correct": int(correct)}

    def close(self):
        if not self.missing:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait()


def timed(cur, statement):
    started = time.perf_counter()
    cur.execute(statement)
    return time.perf_counter() - started


def our_round(conn, table):
    with conn.cursor() as cur:
        build = timed(cur, BUILD % table)
        evaluate = timed(cur, EVALUATE % table) + timed(cur, SHOW)
        cur.execute("SELECT valor FROM algoritmos_arbol.textos_evaluacion")
        report = "".join(r[0] for r in cur.fetchall())
    conn.rollback()
    return {"build": build, "evaluate": evaluate, "report": report}


def report_line(report, start):
    return " ".join(next(line for line in report.splitlines() if line.startswith(start)).split())


def median(rounds, key):
    return statistics.median(r[key] for r in rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help="comma-separated row counts, smallest first")
    parser.add_argument("--reference-sizes",
                        help="the sizes J48 runs at (default: those up to 100,000)")
    parser.add_argument("--repeat", type=int, default=3, help="timed rounds per size")
    parser.add_argument("--reports", help="a folder for each size's report text")
    args = parser.parse_args()
    sizes = sorted(int(s) for s in args.sizes.split(","))
    if args.reference_sizes:
        reference_sizes = {int(s) for s in args.reference_sizes.split(",")}
    else:
        reference_sizes = {n for n in sizes if n <= 100_000}
    server = server_settings()
    database = create_database(server)
    work = pathlib.Path(tempfile.mkdtemp(prefix="pgq-c45-bench."))
    reference = None
    try:
        result = run_install(server, database)
        if result.returncode != 0:
            sys.exit(result.stdout + result.stderr)
        reference = Reference(work)
        if reference.missing:
            print("The reference J48 is not measured: " + reference.missing + ".")
        conn = connect(server, database)
        results = {}
        warm = False
        for n in sizes:
            compared = not reference.missing and n in reference_sizes
            table = "bench_rows_%d" % n
            rows = make_rows(n)
            with conn.cursor() as cur:
                cur.execute("CREATE TABLE %s (a float8, b float8, c float8, d float8, g text, "
                            "clase text)" % table)
                cur.copy_expert("COPY %s FROM STDIN WITH (FORMAT csv)" % table, io.StringIO(rows))
            conn.commit()
            if compared:
                reference.load(table, rows)
            del rows
            load_before = figures.load_average()
            with conn.cursor() as cur:
                cold = timed(cur, BUILD % table)
            conn.rollback()
            ours, theirs, warm_up = [], [], []
            if compared:
                # The JIT's first rounds, and each new size's first (the heap grows to it).
                warm_up = [reference.round(table) for _ in range(1 if warm else 3)]
                warm = True
            for r in range(args.repeat):
                if r % 2 == 0 or not compared:
                    ours.append(our_round(conn, table))
                if compared:
                    theirs.append(reference.round(table))
                if r % 2 == 1 and compared:
                    ours.append(our_round(conn, table))
            load_after = figures.load_average()
            results[n] = (ours, theirs)
            report = ours[-1]["report"]
            if args.reports:
                pathlib.Path(args.reports).mkdir(parents=True, exist_ok=True)
                (pathlib.Path(args.reports) / (table + ".txt")).write_text(report)
            print("C4.5 on %d rows x 5 attributes (3 classes), %d rounds; load average "
                  "(1, 5, 15 min) before %s, after %s" % (n, args.repeat, load_before, load_after))
            if n == sizes[0]:
                print("  first build in a new server process: %.3f s" % cold)
            print("  crear_arbol_c45: median %.3f s (min %.3f, max %.3f)"
                  % (median(ours, "build"), min(r["build"] for r in ours),
                     max(r["build"] for r in ours)))
            print("  evaluar_tabla + mostrar: median %.3f s (min %.3f, max %.3f)"
                  % (median(ours, "evaluate"), min(r["evaluate"] for r in ours),
                     max(r["evaluate"] for r in ours)))
            print("  " + report_line(report, "Número de hojas") + "; "
                  + report_line(report, "Instancias clasificadas correctamente"))
            if theirs:
                print("  J48 (weka %s), warm JVM: build median %.3f s, evaluation + report "
                      "texts median %.3f s; first rounds %s"
                      % (WEKA_JAR.resolve().name, median(theirs, "build"),
                         median(theirs, "evaluate"),
                         ", ".join("%.3f + %.3f s" % (w["build"], w["evaluate"])
                                   for w in warm_up)))
                print("  J48: leaves %d; correctly classified %d"
                      % (theirs[-1]["leaves"], theirs[-1]["correct"]))
            elif not reference.missing:
                print("  J48 not run at this size (see --reference-sizes)")
        conn.close()

        def anchor(theirs, key):
            return median(theirs, key) if theirs else None

        for n in sizes:
            ours, theirs = results[n]
            main_size = n == 100_000
            figures.report("C4.5 build, %s rows vs J48" % format(n, ","), median(ours, "build"),
                           anchor(theirs, "build"), "s", "—")
            figures.report("C4.5 evaluation on the training table, %s rows vs J48"
                           % format(n, ","), median(ours, "evaluate"),
                           anchor(theirs, "evaluate"), "s", "≤ 1.5×" if main_size else "—")
            if theirs:
                figures.report("C4.5 build + evaluation, %s rows vs J48" % format(n, ","),
                               median(ours, "build") + median(ours, "evaluate"),
                               median(theirs, "build") + median(theirs, "evaluate"), "s",
                               "≤ 0.8×" if main_size else "—")
        first = sizes[0]
        for n in sizes[1:]:
            scale = n * math.log(n) / (first * math.log(first))
            for key, what in (("build", "build"), ("evaluate", "evaluation")):
                figures.report("C4.5 %s growth, %s to %s rows, vs n log n"
                               % (what, format(first, ","), format(n, ",")),
                               median(results[n][0], key) / median(results[first][0], key),
                               scale, "×", "≤ 1×")
    finally:
        if reference is not None:
            reference.close()
        shutil.rmtree(work, ignore_errors=True)
        drop_database(server, database)


if __name__ == "__main__":
    main()
