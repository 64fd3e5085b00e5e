"""Decision trees in the database: C4.5 and ID3 against hand calculations and known results,
the evaluation figures, the report order, and the table splits.

Statements are sent the way the classification commands send them: literals and numerals in
the text, one transaction per command, the report read back without ORDER BY."""

import csv
import json
import pathlib
import re
import threading
import time

import psycopg2
import pytest
from psycopg2.extensions import quote_ident

from conftest import connect

IRIS_CSV = "/usr/lib/python3/dist-packages/sklearn/datasets/data/iris.csv"
IRIS_NAMES = ["setosa", "versicolor", "virginica"]

WEATHER = [
    ("sunny", "hot", "high", False, "no"),
    ("sunny", "hot", "high", True, "no"),
    ("overcast", "hot", "high", False, "yes"),
    ("rainy", "mild", "high", False, "yes"),
    ("rainy", "cool", "normal", False, "yes"),
    ("rainy", "cool", "normal", True, "no"),
    ("overcast", "cool", "normal", True, "yes"),
    ("sunny", "mild", "high", False, "no"),
    ("sunny", "cool", "normal", False, "yes"),
    ("rainy", "mild", "normal", False, "yes"),
    ("sunny", "mild", "normal", True, "yes"),
    ("overcast", "mild", "high", True, "yes"),
    ("overcast", "hot", "normal", False, "yes"),
    ("rainy", "mild", "high", True, "no"),
]

# Ten rows on which C4.5 grows a subtree under x2 = 0 that subtree raising lifts to the root.
RAISING = [
    (0, 2, 0, "n"), (0, 1, 2, "n"), (0, 1, 0, "s"), (2, 0, 0, "n"), (2, 1, 1, "s"),
    (0, 0, 0, "n"), (1, 0, 0, "s"), (2, 2, 0, "n"), (1, 1, 0, "s"), (0, 1, 2, "n"),
]


def c45_text(table, attribute, schema, m, cf):
    return ("\n            SELECT * FROM\n            algoritmos_arbol.crear_arbol_c45(\n"
            "                '" + table + "', '" + attribute + "', '" + schema + "', " + m + ", "
            + cf + "\n            )\n        ")


def id3_text(table, attribute, schema):
    return ("\n            SELECT * FROM\n            algoritmos_arbol.crear_arbol_id3(\n"
            "                '" + table + "', '" + attribute + "', '" + schema + "'"
            "\n            )\n        ")


def evaluate_text(table, schema):
    return ("\n            SELECT * FROM\n            algoritmos_arbol.evaluar_tabla('" + table
            + "', '" + schema + "');\n            ")


def cross_text(table, attribute, schema, code, extra, folds):
    return ("\n                SELECT * FROM algoritmos_arbol.cross_validation('" + table
            + "', '" + attribute + "', '" + schema + "', '" + code + "', '" + extra + "', "
            + folds + ");\n            ")


def split_text(table, schema, percentage):
    return ("\n                SELECT * FROM algoritmos_arbol.dividir_tabla(\n"
            "                    '" + table + "', '" + schema + "', '" + percentage + "'"
            "\n                );\n            ")


SHOW = "SELECT * FROM algoritmos_arbol.mostrar()"
SHOW_TREE = "\n          SELECT * FROM algoritmos_arbol.mostrar_arbol();\n        "
SHOW_INFO = "\n          SELECT * FROM algoritmos_arbol.mostrar_info_arbol();\n        "


def predict_text(table, schema, amount):
    return ("SELECT * FROM algoritmos_arbol.predecir_tabla('" + table + "', '" + schema + "', "
            + amount + ")")


def command(conn, *statements):
    """One tree command: empty the report, run the steps, read the report, commit."""
    with conn.cursor() as cur:
        cur.execute("DELETE FROM algoritmos_arbol.textos_evaluacion")
        for statement in statements:
            cur.execute(statement)
        cur.execute("SELECT valor FROM algoritmos_arbol.textos_evaluacion")
        text = "".join(row[0] for row in cur.fetchall())
    conn.commit()
    return text


def failing(conn, *statements):
    """Runs the statements, expects the last one to fail, rolls back; returns the error."""
    with conn.cursor() as cur:
        for statement in statements[:-1]:
            cur.execute(statement)
        with pytest.raises(psycopg2.Error) as raised:
            cur.execute(statements[-1])
    conn.rollback()
    return raised.value.diag.message_primary


def summary_figure(report, label):
    match = re.search(r"^" + re.escape(label) + r"\s+(-?[0-9.]+)(?:\s+(-?[0-9.]+) %)?",
                      report, re.M)
    assert match, "no '" + label + "' in:\n" + report
    return float(match.group(2) if match.group(2) else match.group(1))


def confusion_matrix(report):
    lines = report.split("=== Matriz de confusión ===")[1].strip().splitlines()[1:]
    return [[int(v) for v in line.split("|")[0].split()] for line in lines]


def leaves(report):
    return int(re.search(r"^Número de hojas\s*:\s*(\d+)", report, re.M).group(1))


@pytest.fixture(scope="module")
def tables(server, database):
    """The fixtures of this module, committed once."""
    conn = connect(server, database)
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE iris (sepallength float8, sepalwidth float8, "
                    "petallength float8, petalwidth float8, clase text)")
        with open(IRIS_CSV) as f:
            rows = list(csv.reader(f))[1:]  # the first line holds counts, not names
        cur.executemany("INSERT INTO iris VALUES (%s, %s, %s, %s, %s)",
                        [r[:4] + [IRIS_NAMES[int(r[4])]] for r in rows])
        cur.execute("CREATE TABLE weather (outlook text, temperature text, humidity text, "
                    "windy boolean, play text)")
        cur.executemany("INSERT INTO weather VALUES (%s, %s, %s, %s, %s)", WEATHER)
        cur.execute("CREATE TABLE raising (x0 text, x1 text, x2 text, c text)")
        cur.executemany("INSERT INTO raising VALUES (%s, %s, %s, %s)",
                        [(str(a), str(b), str(c), d) for a, b, c, d in RAISING])
    conn.commit()
    yield
    conn.close()


# ---------------------------------------------------------------- C4.5

def test_iris_c45_gives_small_accurate_pruned_tree(conn, tables):
    report = command(conn, c45_text("iris", "clase", "public", "2", "0.25"),
                     evaluate_text("iris", "public"), SHOW)
    # Setosa is separated by petal width alone; the rest needs only a few more tests.
    assert "\npetalwidth <= 0.6: setosa (50.0)\npetalwidth > 0.6\n" in report
    assert 3 <= leaves(report) <= 6
    assert summary_figure(report, "Instancias clasificadas correctamente") > 95
    assert summary_figure(report, "Número total de instancias") == 150
    matrix = confusion_matrix(report)
    assert [sum(row) for row in matrix] == [50, 50, 50]
    correct = summary_figure(report, "Instancias clasificadas correctamente")
    assert sum(matrix[i][i] for i in range(3)) == round(correct * 150 / 100)

    first = command(conn, cross_text("iris", "clase", "public", "c45", ", 2, 0.25", "10"), SHOW)
    assert summary_figure(first, "Instancias clasificadas correctamente") > 90
    assert summary_figure(first, "Número total de instancias") == 150
    # Folds come from a fixed seed: a second run reports the same figures.
    again = command(conn, cross_text("iris", "clase", "public", "c45", ", 2, 0.25", "10"), SHOW)
    assert again == first


def test_c45_parameters_in_the_forms_the_application_writes(conn, tables):
    cases = [
        # (minimum objects, confidence factor, what the tree must look like)
        ("2", "1", lambda r: leaves(r) >= 5),  # an integral factor written without fraction
        ("2", "0.0000001", lambda r: leaves(r) >= 1),
        ("9223372036854775807", "0.25", lambda r: leaves(r) == 1),  # a 64-bit count: no split
    ]
    for m, cf, check in cases:
        report = command(conn, c45_text("iris", "clase", "public", m, cf), SHOW_TREE, SHOW_INFO)
        assert check(report), (m, cf, report)


def test_pruning_replaces_and_raises_subtrees(conn, tables):
    # Gain ratio puts x2 at the root (0.243 against 0.225 for x0) and grows x0 under x2 = 0.
    # Estimated errors with CF 0.25 (upper limit of the binomial, Quinlan's U_CF(e, N)):
    #   whole tree: U(3,1) + U(2,0) + U(2,0) + U(1,0) + U(2,0)
    #             = 2.044 + 1 + 1 + 0.75 + 1 = 5.794
    #   root as a leaf, 10 rows with 4 errors: 5.560 <= 5.794 + 0.1, so replacement alone
    #   would leave one leaf; but the x0 subtree applied to all ten rows gives
    #   U(5,1) + U(2,0) + U(3,1) = 2.250 + 1 + 2.044 = 5.295, and 5.560 > 5.295 + 0.1,
    #   so the x0 subtree is raised to the root.
    raised = "x0 = 0: n (5.0/1.0)\nx0 = 1: s (2.0)\nx0 = 2: n (3.0/1.0)\n"
    # With a factor above 0.5 the estimate is the training error: 1 for the tree, 4 as a
    # leaf and 2 for the raised branch, so the grown tree stays.
    grown = ("x2 = 0\n|   x0 = 0: n (3.0/1.0)\n|   x0 = 1: s (2.0)\n|   x0 = 2: n (2.0)\n"
             "x2 = 1: s (1.0)\nx2 = 2: n (2.0)\n")
    for cf, expected in (("0.25", raised), ("1", grown)):
        report = command(conn, c45_text("raising", "c", "public", "2", cf), SHOW_TREE)
        assert "\n\n" + expected + "\n" in report, (cf, report)


def test_c45_numeric_split_at_a_data_value_with_nulls_spread_by_weight(conn, tables):
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE gaps (x int4, c text)")
        cur.executemany("INSERT INTO gaps VALUES (%s, %s)",
                        [(v, "a") for v in (1, 2, 3, 4)] + [(v, "b") for v in (6, 7, 8, 9)]
                        + [(None, "a"), (None, "a")])
        cur.execute("CREATE TABLE gaps_test (x int4)")
        cur.executemany("INSERT INTO gaps_test VALUES (%s)", [(2,), (None,), (9,)])
    # The cut lies between 4 and 6; the tree shows 4, the largest value under the midpoint.
    # The two rows without x go down both branches with weight 4/8 each, so the left leaf
    # holds 4 + 1 rows of a and the right one 4 rows of b plus 1 of a.
    report = command(conn, c45_text("gaps", "c", "public", "2", "0.25"), SHOW_TREE,
                     predict_text("gaps_test", "public", "-1"))
    assert "\n\nx <= 4: a (5.0)\nx > 4: b (5.0/1.0)\n" in report
    # A row without x: half of (1, 0) plus half of (0.2, 0.8).
    rows = re.findall(r"^(\d+)\s+(\S+)\s+(\*?[0-9.]+), (\*?[0-9.]+)$", report, re.M)
    assert rows == [("1", "a", "*1.000", "0.000"), ("2", "a", "*0.600", "0.400"),
                    ("3", "b", "0.200", "*0.800")]


def test_c45_numeric_split_point_allows_c45s_tolerance_above_the_midpoint(conn, tables):
    # Under g = p the only rows hold x = 14.95 (a) and 14.99 (b): the cut lies between them,
    # at (14.95 + 14.99) / 2, which in binary falls just short of 14.97. The threshold is the
    # largest value of x in the whole table not above the midpoint, and C4.5 counts a value
    # less than 1e-6 above it as not above: 14.97 (from the rows under g = q), not 14.96.
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE cut_point (g text, x float8, c text)")
        cur.executemany("INSERT INTO cut_point VALUES (%s, %s, %s)",
                        [("p", 14.95, "a")] * 2 + [("p", 14.99, "b")] * 2
                        + [("q", 14.96, "c")] * 3 + [("q", 14.97, "c")] * 3)
    assert (14.95 + 14.99) / 2 < 14.97
    report = command(conn, c45_text("cut_point", "c", "public", "2", "0.25"), SHOW_TREE)
    assert ("\n\ng = p\n|   x <= 14.97: a (2.0)\n|   x > 14.97: b (2.0)\ng = q: c (6.0)\n\n"
            in report), report


# Twelve rows on which C4.5 grows c under b = v0 and subtree raising decides whether it goes up.
RAISING_MISSING = [
    ("v1", "v0", None, "n"), (None, "v0", "v0", "n"), ("v0", "v0", None, "n"),
    (None, "v0", "v1", "s"), (None, "v1", "v0", "s"), ("v0", "v0", "v1", "s"),
    ("v1", "v0", None, "n"), ("v1", "v0", "v0", "n"), ("v0", "v1", "v1", "s"),
    ("v1", "v0", None, "n"), ("v1", None, "v1", "s"), ("v1", "v0", "v1", "s"),
]


def test_subtree_raising_spreads_missing_values_over_the_rows_it_evaluates(conn, tables):
    # The grown tree tests b at the root and c under b = v0. Raising c evaluates it on all
    # twelve rows; the four without c (all n) go down both branches in the shares of the
    # known c among those twelve rows, 3/8 and 5/8 (not in the shares of the rows under
    # b = v0 that c was grown on). Then c = v0 holds 2 n + 1 s + 1.5 n and c = v1 holds
    # 5 s + 2.5 n, an estimate of 6.14 errors against 6.12 for the whole tree: within the
    # 0.1 that raising allows, so c goes up, with those counts.
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE raising_missing (a text, b text, c text, clase text)")
        cur.executemany("INSERT INTO raising_missing VALUES (%s, %s, %s, %s)", RAISING_MISSING)
    report = command(conn, c45_text("raising_missing", "clase", "public", "2", "0.25"),
                     SHOW_TREE)
    assert "\n\nc = v0: n (4.5/1.0)\nc = v1: s (7.5/2.5)\n\n" in report, report


# ---------------------------------------------------------------- ID3

def test_id3_on_weather_gives_the_hand_calculated_tree(conn, tables):
    # Gains at the root: outlook 0.247, humidity 0.152, windy 0.048, temperature 0.029.
    # Under sunny: humidity 0.971 (pure branches); under rainy: windy 0.971.
    expected = ("outlook = overcast: yes (4.0)\n"
                "outlook = rainy\n"
                "|   windy = false: yes (3.0)\n"
                "|   windy = true: no (2.0)\n"
                "outlook = sunny\n"
                "|   humidity = high: no (3.0)\n"
                "|   humidity = normal: yes (2.0)\n")
    report = command(conn, id3_text("weather", "play", "public"), SHOW_TREE, SHOW_INFO)
    assert "\n\n" + expected + "\n" in report
    assert leaves(report) == 5
    assert re.search(r"^Tamaño del árbol\s*:\s*8$", report, re.M)
    training = command(conn, id3_text("weather", "play", "public"),
                       evaluate_text("weather", "public"), SHOW)
    assert summary_figure(training, "Instancias clasificadas correctamente") == 100


def test_id3_refuses_numeric_attributes_naming_the_column(conn, tables):
    message = failing(conn, id3_text("iris", "clase", "public"))
    assert "sepallength" in message and "numérica" in message


# ---------------------------------------------------------------- evaluation figures

def test_evaluation_figures_match_a_hand_calculation(conn, tables):
    # One nominal attribute decides the class exactly (p -> a, q -> b, r -> c), so every
    # prediction is certain and the test rows below fix the confusion matrix:
    #          predicted a  b  c
    #   actual a           4  1  0
    #   actual b           1  3  1
    #   actual c           0  0  5
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE hand_train (f text, k text)")
        cur.executemany("INSERT INTO hand_train VALUES (%s, %s)",
                        [("p", "a"), ("q", "b"), ("r", "c")])
        cur.execute("CREATE TABLE hand_test (k text, f text)")
        cur.executemany("INSERT INTO hand_test VALUES (%s, %s)",
                        [("a", "p")] * 4 + [("a", "q")] + [("b", "p")] + [("b", "q")] * 3
                        + [("b", "r")] + [("c", "r")] * 5)
    report = command(conn, id3_text("hand_train", "k", "public"),
                     evaluate_text("hand_test", "public"), SHOW)
    assert confusion_matrix(report) == [[4, 1, 0], [1, 3, 1], [0, 0, 5]]
    # 15 rows, 12 right. Chance agreement (5*5 + 5*4 + 5*6) / 15^2 = 1/3,
    # kappa = (0.8 - 1/3) / (1 - 1/3) = 0.7. A wrong certain prediction costs 2 in
    # absolute and in squared error over the 3 classes: MAE = 6 / 45, RMSE = sqrt(6 / 45).
    # The prior is 1/3 per class: 4/3 absolute and 2/3 squared error per row, so
    # RAE = 6 / 20 = 30 % and RRSE = sqrt(6 / 10) = 77.4597 %.
    expected = [
        ("Instancias clasificadas correctamente", 80.0),
        ("Instancias clasificadas incorrectamente", 20.0),
        ("Estadístico kappa", 0.7),
        ("Error absoluto medio", 0.1333),
        ("Raíz del error cuadrático medio", 0.3651),
        ("Error absoluto relativo", 30.0),
        ("Raíz del error cuadrático relativo", 77.4597),
        ("Número total de instancias", 15),
    ]
    for label, value in expected:
        assert summary_figure(report, label) == pytest.approx(value, abs=1e-4), label
    # Precision, recall and F-measure per class, then the average weighted by class size.
    per_class = re.findall(r"^\s*([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+(\S.*)$",
                           report.split("=== Detalle por clase ===")[1]
                           .split("=== Matriz")[0], re.M)
    assert [(float(p), float(r), float(f), c) for p, r, f, c in per_class] == [
        (0.8, 0.8, 0.8, "a"),
        (0.75, 0.6, 0.6667, "b"),
        (0.8333, 1.0, 0.9091, "c"),
        (0.7944, 0.8, 0.7919, "Promedio ponderado"),
    ]


# ---------------------------------------------------------------- predictions

def test_predictions_list_the_requested_rows(conn, tables):
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE weather_new AS SELECT outlook, temperature, humidity, windy "
                    "FROM weather")
    cases = [("0", 0, True), ("3", 3, True), ("-1", 14, True), ("100", 14, True),
             ("-1", 14, False)]
    for amount, listed, with_class in cases:
        table = "weather" if with_class else "weather_new"
        report = command(conn, id3_text("weather", "play", "public"), SHOW_TREE, SHOW_INFO,
                         predict_text(table, "public", amount))
        rows = re.findall(r"^(\d+)\s+(yes|no)\s+(?:(yes|no)\s+)?\*?[0-9.]+, \*?[0-9.]+$",
                          report, re.M)
        assert len(rows) == listed, (amount, report)
        assert [int(r[0]) for r in rows] == list(range(1, listed + 1))
        if with_class:
            # The ID3 tree fits the weather data: every listed prediction is the actual class.
            assert all(r[1] == r[2] for r in rows)
        else:
            assert "Real" not in report and all(r[2] == "" for r in rows)
    assert "instancias" in failing(conn, id3_text("weather", "play", "public"),
                                   predict_text("weather", "public", "-2"))


# ---------------------------------------------------------------- transactions and order

def test_a_rolled_back_command_leaves_the_previous_report_and_no_tree(conn, tables):
    before = command(conn, id3_text("weather", "play", "public"), SHOW_TREE)
    with conn.cursor() as cur:
        cur.execute("DELETE FROM algoritmos_arbol.textos_evaluacion")
        cur.execute(c45_text("iris", "clase", "public", "2", "0.25"))
        cur.execute(SHOW_TREE)
    conn.rollback()
    with conn.cursor() as cur:
        cur.execute("SELECT valor FROM algoritmos_arbol.textos_evaluacion")
        assert "".join(r[0] for r in cur.fetchall()) == before
    # A later transaction does not find the tree of a finished one.
    assert "No hay un árbol" in failing(conn, SHOW_TREE)


def test_report_order_holds_after_vacuum(server, database, conn, tables):
    side = connect(server, database)
    side.autocommit = True
    with side.cursor() as cur:
        cur.execute("DELETE FROM algoritmos_arbol.textos_evaluacion")
        cur.execute("INSERT INTO algoritmos_arbol.textos_evaluacion (valor) "
                    "SELECT lpad(i::text, 6, '0') || repeat('x', 200) FROM generate_series(1, 3000) i")
        # Holes in every page: a heap table would now place new rows in front of old ones.
        cur.execute("DELETE FROM algoritmos_arbol.textos_evaluacion "
                    "WHERE left(valor, 6)::int % 3 <> 0")
        cur.execute("VACUUM algoritmos_arbol.textos_evaluacion_filas")
        cur.execute("INSERT INTO algoritmos_arbol.textos_evaluacion (valor) "
                    "SELECT lpad(i::text, 6, '0') || repeat('x', 200) "
                    "FROM generate_series(3001, 4000) i")
        cur.execute("SELECT valor FROM algoritmos_arbol.textos_evaluacion")
        numbers = [int(r[0][:6]) for r in cur.fetchall()]
        assert numbers == sorted(numbers) and numbers[-1] == 4000
        # Leave holes again and check the blocks of a real report come out in call order.
        cur.execute("DELETE FROM algoritmos_arbol.textos_evaluacion "
                    "WHERE left(valor, 6)::int % 2 = 0")
        cur.execute("VACUUM algoritmos_arbol.textos_evaluacion_filas")
    side.close()
    report = command(conn, id3_text("weather", "play", "public"), SHOW_TREE, SHOW_INFO,
                     predict_text("weather", "public", "-1"))
    tree = report.index("Árbol ID3")
    info = report.index("Número de hojas")
    predictions = report.index("=== Predicciones")
    assert report.startswith("Árbol ID3") and tree < info < predictions


def test_a_cancel_request_stops_a_long_build(server, database, conn, tables):
    with conn.cursor() as cur:
        cur.execute("SELECT setseed(0.5)")
        # A linear boundary with 10 % noise: thousands of cuts, a build of a few seconds.
        cur.execute("CREATE TABLE big AS SELECT a, b, c, CASE WHEN random() < 0.1 THEN 'z' "
                    "WHEN a + 0.5 * b - 0.8 * c > 0.35 THEN 'x' ELSE 'y' END AS k FROM "
                    "(SELECT random() AS a, random() AS b, random() AS c "
                    "FROM generate_series(1, 200000)) s")
        cur.execute("SELECT pg_backend_pid()")
        pid = cur.fetchone()[0]
    conn.commit()

    def cancel():
        time.sleep(0.5)
        side = connect(server, database)
        side.autocommit = True
        with side.cursor() as cur:
            cur.execute("SELECT pg_cancel_backend(%s)", (pid,))
        side.close()

    canceller = threading.Thread(target=cancel)
    canceller.start()
    with pytest.raises(psycopg2.errors.QueryCanceled):
        with conn.cursor() as cur:
            cur.execute(c45_text("big", "k", "public", "1", "0.25"))
    canceller.join()
    conn.rollback()
    # The connection is usable at once and the cancelled build left no tree behind.
    assert "No hay un árbol" in failing(conn, SHOW_TREE)
    with conn.cursor() as cur:
        cur.execute("DROP TABLE big")
    conn.commit()


# ---------------------------------------------------------------- memory of a long session

def plan_memory(cur):
    """Bytes of this server process's memory contexts that hold prepared plans: PL/Python's
    plan objects and the SPI and cached plans behind them."""
    cur.execute("SELECT coalesce(sum(total_bytes), 0) FROM pg_backend_memory_contexts "
                "WHERE name IN ('PL/Python plan context', 'SPI Plan', 'CachedPlanSource', "
                "'CachedPlanQuery', 'CachedPlan')")
    return int(cur.fetchone()[0])


def test_trees_on_many_tables_keep_no_plan_per_table(conn, tables):
    # Thirty columns, as wide as a user's table may well be: plans kept per table and column
    # set took some 240 KiB for each tree, and a session that went through many tables kept
    # them all.
    columns = 29
    with conn.cursor() as cur:
        for t in range(40):
            cur.execute("CREATE TABLE ancha_%d (%s, k text)"
                        % (t, ", ".join("x%d float8" % i for i in range(columns))))
            cur.execute("INSERT INTO ancha_%d SELECT %s, (g %% 3)::text "
                        "FROM generate_series(1, 30) g"
                        % (t, ", ".join("(g * %d + %d) %% 7" % (i + 1, t) for i in range(columns))))
    conn.commit()
    measured = {}
    for t in range(40):
        table = "ancha_%d" % t
        report = command(conn, c45_text(table, "k", "public", "2", "0.25"),
                         evaluate_text(table, "public"), SHOW,
                         predict_text(table, "public", "1"))
        assert "Número total de instancias" in report
        if t in (9, 39):
            with conn.cursor() as cur:
                measured[t] = plan_memory(cur)
            conn.commit()
    # Thirty more tables leave the plans as they were after ten.
    assert measured[39] - measured[9] <= 64 * 1024, measured


# ---------------------------------------------------------------- names and errors

def test_names_are_quoted_and_bad_names_give_clear_errors(conn, tables):
    with conn.cursor() as cur:
        cur.execute('CREATE SCHEMA "Otro Esquema"')
        cur.execute('CREATE TABLE "Otro Esquema"."Flores ""raras"" de O\'Neil" '
                    '(sepallength float8, petalwidth float8, "Clase Final" text)')
        cur.execute('INSERT INTO "Otro Esquema"."Flores ""raras"" de O\'Neil" '
                    "SELECT sepallength, petalwidth, clase FROM iris")
    report = command(conn,
                     c45_text('Flores "raras" de O\'\'Neil', "Clase Final", "Otro Esquema", "2",
                              "0.25"),
                     evaluate_text('Flores "raras" de O\'\'Neil', "Otro Esquema"), SHOW)
    assert summary_figure(report, "Número total de instancias") == 150
    cases = [
        (c45_text("no_such_table", "clase", "public", "2", "0.25"), "no_such_table"),
        (c45_text("iris", "no_such_column", "public", "2", "0.25"), "no_such_column"),
        (c45_text("iris", "clase", "no_such_schema", "2", "0.25"), "no_such_schema"),
        (c45_text("iris; DROP TABLE iris", "clase", "public", "2", "0.25"), "DROP TABLE"),
        (c45_text("iris", "clase", "public", "0", "0.25"), "objetos"),
        (c45_text("iris", "clase", "public", "2", "0"), "confianza"),
        (id3_text("weather", "nada", "public"), "nada"),
        (cross_text("iris", "clase", "public", "j48", ", 2, 0.25", "10"), "j48"),
        (cross_text("iris", "clase", "public", "c45", ", 2", "10"), "c45"),
        (cross_text("iris", "clase", "public", "c45", ", 2, 0.25", "1"), "particiones"),
        (cross_text("iris", "clase", "public", "c45", ", 2, 0.25", "151"), "particiones"),
        (cross_text("iris", "clase", "public", "id3", "", "10"), "sepallength"),
        (SHOW, "evaluación"),
    ]
    for statement, named in cases:
        message = failing(conn, statement)
        assert named in message, (statement, message)
    with conn.cursor() as cur:
        cur.execute("SELECT count(*) FROM iris")
        assert cur.fetchone()[0] == 150
    # A test table without a column the tree uses is named in the error.
    message = failing(conn, c45_text("iris", "clase", "public", "2", "0.25"),
                      evaluate_text("weather", "public"))
    assert "no existe" in message and ("petalwidth" in message or "petallength" in message)


def test_id3_cross_validation_runs_with_empty_extra(conn, tables):
    report = command(conn, cross_text("weather", "play", "public", "id3", "", "7"), SHOW)
    assert summary_figure(report, "Número total de instancias") == 14
    assert sum(map(sum, confusion_matrix(report))) == 14


# ---------------------------------------------------------------- whole reports

REPORTS = pathlib.Path(__file__).resolve().parent / "fixtures" / "tree_reports"


def spots_class(i, x, g):
    if i % 9 == 4:
        return "tal vez"  # noise
    if x is not None and x > 2:
        return "sí"
    return "no" if g == "a" else "tal vez"


# 40 rows with a numeric and a nominal attribute, both with NULLs, so that rows go down every
# branch with fractional weights, and pairs of equal rows with different classes.
SPOTS = [((i * 37 % 11) / 2 if i % 7 != 3 else None, "abc"[i * 13 % 3] if i % 5 != 2 else None)
         for i in range(40)]
SPOTS = [(x, g, spots_class(i, x, g)) for i, (x, g) in enumerate(SPOTS)] + [
    (1.0, "b", "no"), (1.0, "b", "tal vez"), (0.5, "c", "no"), (0.5, "c", "tal vez"),
    (1.5, "e", "tal vez"), (1.5, "e", "no"), (1.0, "e", "tal vez"), (1.0, "e", "no")]
# Other rows: NULLs, a nominal value and a class the training rows lack, rows without class.
NEW_SPOTS = [(["sí", "no", "quizá", None, "tal vez"][i % 5], "abcde"[i % 5] if i % 7 else None,
              (i * 5 % 9) / 2 if i % 6 else None) for i in range(16)]
# A leaf whose two classes weigh the same: the class listed first wins, in the tree, the
# predictions and the confusion matrix, although y comes first in the table.
TIES = [("p", "y"), ("p", "x"), ("p", "y"), ("p", "x"), ("q", "z"), ("q", "z"), ("q", "z"),
        ("r", "z")]


def test_every_report_path_gives_its_fixture_to_the_last_digit(conn, tables):
    with conn.cursor() as cur:
        cur.execute("CREATE TABLE manchas (x float8, g text, k text)")
        cur.executemany("INSERT INTO manchas VALUES (%s, %s, %s)", SPOTS)
        cur.execute("CREATE TABLE manchas_nuevas (k text, g text, x float8)")
        cur.executemany("INSERT INTO manchas_nuevas VALUES (%s, %s, %s)", NEW_SPOTS)
        cur.execute("CREATE TABLE empates (f text, k text)")
        cur.executemany("INSERT INTO empates VALUES (%s, %s)", TIES)
    build = c45_text("manchas", "k", "public", "1", "0.25")
    cases = {
        "training_table": (build, evaluate_text("manchas", "public"), SHOW),
        "percentage_split": (split_text("manchas", "public", "70"),
                             c45_text("public_manchas_e70", "k", "algoritmos_arbol_datos", "1",
                                      "0.25"),
                             evaluate_text("public_manchas_p30", "algoritmos_arbol_datos"), SHOW),
        "cross_validation": (cross_text("manchas", "k", "public", "c45", ", 1, 0.25", "5"), SHOW),
        "other_table": (build, evaluate_text("manchas_nuevas", "public"), SHOW),
        "prediction": (build, SHOW_TREE, SHOW_INFO, predict_text("manchas_nuevas", "public", "-1")),
        "ties": (c45_text("empates", "k", "public", "1", "0.25"),
                 evaluate_text("empates", "public"), SHOW, predict_text("empates", "public", "-1")),
    }
    for name, statements in cases.items():
        expected = (REPORTS / (name + ".txt")).read_text(encoding="utf-8")
        assert command(conn, *statements) == expected, name


# Composite columns: a row of NULL fields is a value, "(,)", and so is a row with one NULL
# field; only a NULL of the whole column is missing, in training and in every evaluation.
COMPOSITE_TYPES = ("CREATE TYPE par AS (a int4, b text)",
                   "CREATE TYPE etiqueta AS (x text, y int4)")
COMPOSITE = [("(1,u)", "(si,1)"), ("(1,u)", "(si,1)"), ("(1,u)", "(si,1)"), ("(,)", "(,)"),
             ("(,)", "(,)"), ("(,)", "(si,1)"), ("(2,)", "(no,)"), ("(2,)", "(no,)"),
             ("(2,)", "(,)"), (None, None)]
# Labels the training rows lack, with and without a NULL field, a value of p they lack, rows
# without class and without p.
NEW_COMPOSITE = [("(si,1)", "(1,u)"), ("(,)", "(,)"), ("(nuevo,1)", "(,)"), ("(otro,)", "(2,)"),
                 ("(no,)", "(3,x)"), (None, "(,)"), ("(no,)", None), ("(otro,)", "(1,u)"),
                 ("(,)", "(2,)")]


def composite_tables(cur):
    for statement in COMPOSITE_TYPES:
        cur.execute(statement)
    cur.execute("CREATE TABLE compuestos (p par, k etiqueta)")
    cur.executemany("INSERT INTO compuestos VALUES (%s, %s)", COMPOSITE)
    cur.execute("CREATE TABLE compuestos_nuevos (k etiqueta, p par)")
    cur.executemany("INSERT INTO compuestos_nuevos VALUES (%s, %s)", NEW_COMPOSITE)


def composite_cases():
    """Every report path on the composite tables, for C4.5 and for ID3, as (fixture name,
    statements)."""
    cases = {}
    for code, build, part_build in (
            ("c45", c45_text("compuestos", "k", "public", "1", "0.25"),
             c45_text("public_compuestos_e70", "k", "algoritmos_arbol_datos", "1", "0.25")),
            ("id3", id3_text("compuestos", "k", "public"),
             id3_text("public_compuestos_e70", "k", "algoritmos_arbol_datos"))):
        extra = ", 1, 0.25" if code == "c45" else ""
        prefix = "composite_" + code + "_"
        cases[prefix + "training_table"] = (build, evaluate_text("compuestos", "public"), SHOW)
        cases[prefix + "percentage_split"] = (
            split_text("compuestos", "public", "70"), part_build,
            evaluate_text("public_compuestos_p30", "algoritmos_arbol_datos"), SHOW)
        cases[prefix + "cross_validation"] = (
            cross_text("compuestos", "k", "public", code, extra, "3"), SHOW)
        cases[prefix + "other_table"] = (build, evaluate_text("compuestos_nuevos", "public"), SHOW)
        cases[prefix + "prediction"] = (build, SHOW_TREE, SHOW_INFO,
                                        predict_text("compuestos_nuevos", "public", "-1"))
    return cases


def test_composite_columns_give_the_reports_of_their_fixtures(conn, tables):
    with conn.cursor() as cur:
        composite_tables(cur)
    for name, statements in composite_cases().items():
        expected = (REPORTS / (name + ".txt")).read_text(encoding="utf-8")
        assert command(conn, *statements) == expected, name


# ---------------------------------------------------------------- splits

def rows_of(cur, qualified):
    cur.execute("SELECT sepallength, sepalwidth, petallength, petalwidth, clase FROM "
                + qualified)
    return sorted(cur.fetchall())


def test_dividir_tabla_keeps_every_row_exactly_once(conn, tables):
    with conn.cursor() as cur:
        source = rows_of(cur, "iris")
        report = command(conn, split_text("iris", "public", "70"),
                         c45_text("public_iris_e70", "clase", "algoritmos_arbol_datos", "2",
                                  "0.25"),
                         evaluate_text("public_iris_p30", "algoritmos_arbol_datos"), SHOW)
        train = rows_of(cur, "algoritmos_arbol_datos.public_iris_e70")
        test = rows_of(cur, "algoritmos_arbol_datos.public_iris_p30")
        assert (len(train), len(test)) == (105, 45)
        assert sorted(train + test) == source
        assert rows_of(cur, "iris") == source
        assert summary_figure(report, "Número total de instancias") == 45
        # Running it again replaces the parts with the same split.
        command(conn, split_text("iris", "public", "70"))
        assert rows_of(cur, "algoritmos_arbol_datos.public_iris_e70") == train
        assert rows_of(cur, "algoritmos_arbol_datos.public_iris_p30") == test
    for percentage in ("0", "100", "-5", "150"):
        message = failing(conn, split_text("iris", "public", percentage))
        assert "porcentaje" in message and percentage in message, message


SPLIT_PART_NAMES = (pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures"
                    / "split_part_names.json")


def literal(text):
    """A value inside a string literal, as the application writes it."""
    return text.replace("'", "''")


def test_dividir_tabla_creates_the_parts_under_the_shared_split_part_names(conn, tables):
    # The split page and the classification commands take these same names from this table.
    fixture = json.loads(SPLIT_PART_NAMES.read_text(encoding="utf-8"))
    place = fixture["partSchema"]
    lengths = {len(c[part].encode("utf-8")) for c in fixture["cases"]
               for part in ("training", "test")}
    assert 63 in lengths and max(lengths) > 63
    for case in fixture["cases"]:
        schema, table, percentage = case["schema"], case["table"], str(case["percentage"])
        with conn.cursor() as cur:
            cur.execute("CREATE SCHEMA IF NOT EXISTS " + quote_ident(schema, cur))
            cur.execute("CREATE TABLE IF NOT EXISTS " + quote_ident(schema, cur) + "."
                        + quote_ident(table, cur)
                        + " AS SELECT g AS n FROM generate_series(1, 4) g")
        statement = split_text(literal(table), literal(schema), percentage)
        names = [case["training"], case["test"]]
        if max(len(n.encode("utf-8")) for n in names) > 63:
            message = failing(conn, statement)
            assert case["training"] in message and "63" in message, (case, message)
            continue
        command(conn, statement)
        with conn.cursor() as cur:
            cur.execute("SELECT c.relname FROM pg_class c JOIN pg_namespace n "
                        "ON n.oid = c.relnamespace WHERE n.nspname = %s AND c.relname = ANY (%s)",
                        (place, names))
            assert sorted(r[0] for r in cur.fetchall()) == sorted(names), case
        conn.commit()


# The application binds the eight values as $1..$8; psycopg2 binds them as %s.
SPLIT_NAMED = ("\n        SELECT *\n        FROM algoritmos_arbol.dividir_tabla_con_nombre("
               "%s, %s, %s::int4, %s, %s, %s, %s, %s)\n    ")


def count_rows(cur, qualified):
    cur.execute("SELECT count(*) FROM " + qualified)
    return cur.fetchone()[0]


def test_dividir_tabla_con_nombre_creates_the_counts_the_split_page_shows(conn, tables):
    # The page shows the integer part of rows x (percentage / 100) in double precision: 57 / 100
    # x 100 falls just below 57, 70 / 100 x 90 just below 63.
    cases = [(100, 57, 56, 44), (90, 70, 62, 28), (1, 70, 0, 1), (150, 70, 105, 45)]
    with conn.cursor() as cur:
        for rows, percentage, training, test in cases:
            cur.execute("DROP TABLE IF EXISTS filas")
            cur.execute("CREATE TABLE filas AS SELECT g AS n FROM generate_series(1, %s) g",
                        (rows,))
            cur.execute(SPLIT_NAMED, ("filas", "public", percentage, "public", "e", "public", "p",
                                      True))
            answer = cur.fetchall()
            assert [r[2] for r in answer] == [training, test], (rows, percentage)
            assert (count_rows(cur, "public.e"), count_rows(cur, "public.p")) == \
                (training, test), (rows, percentage)
            cur.execute("SELECT count(*) FROM (SELECT n FROM public.e UNION ALL "
                        "SELECT n FROM public.p) x(n) JOIN filas USING (n)")
            assert cur.fetchone()[0] == rows
    conn.rollback()


def test_dividir_tabla_cuts_its_parts_by_the_split_page_rule(conn, tables):
    # The classification page's split makes parts of the same names as the split page's
    # automatic names: the integer part of rows x (percentage / 100), in double precision.
    cases = [(100, 57, 56, 44), (90, 70, 62, 28), (14, 70, 9, 5), (1, 70, 0, 1), (150, 70, 105, 45)]
    with conn.cursor() as cur:
        for rows, percentage, training, test in cases:
            cur.execute("DROP TABLE IF EXISTS filas")
            cur.execute("CREATE TABLE filas AS SELECT g AS n FROM generate_series(1, %s) g",
                        (rows,))
            command(conn, split_text("filas", "public", str(percentage)))
            parts = ("algoritmos_arbol_datos.public_filas_e" + str(percentage),
                     "algoritmos_arbol_datos.public_filas_p" + str(100 - percentage))
            assert tuple(count_rows(cur, part) for part in parts) == (training, test), \
                (rows, percentage)
        cur.execute("DROP TABLE filas")
    conn.commit()


def test_dividir_tabla_con_nombre_refuses_to_clobber_and_keeps_rows(conn, tables):
    def split(cur, percentage, train, test, overwrite):
        cur.execute(SPLIT_NAMED, ("iris", "public", percentage, train[0], train[1], test[0],
                                test[1], overwrite))
        return cur.fetchall()

    with conn.cursor() as cur:
        cur.execute("CREATE SCHEMA partes")
        cur.execute("CREATE TABLE partes.ocupada AS SELECT 1 AS marca")
        conn.commit()
        source = rows_of(cur, "iris")
        result = split(cur, 60, ("partes", "Entrenamiento"), ("public", "prueba"), False)
        assert [r[2] for r in result] == [90, 60]
        conn.commit()
        train = rows_of(cur, 'partes."Entrenamiento"')
        test = rows_of(cur, "public.prueba")
        assert sorted(train + test) == source and rows_of(cur, "iris") == source

        refusals = [
            ((60, ("partes", "ocupada"), ("public", "prueba2"), False), "ya existe"),
            ((60, ("partes", "nueva"), ("partes", "ocupada"), False), "ya existe"),
            ((60, ("partes", "t"), ("partes", "t"), True), "misma"),
            ((60, ("public", "iris"), ("partes", "t"), True), "origen"),
            ((60, ("nadie", "t"), ("partes", "u"), True), "nadie"),
            ((0, ("partes", "t"), ("partes", "u"), True), "porcentaje"),
            ((60, ("partes", "t" * 64), ("partes", "u"), True), "63"),
            # A missing choice is named before anything else is looked at.
            ((0, ("partes", "t"), ("partes", "u"), None), "Falta el valor de sobrescribir"),
        ]
        for args, named in refusals:
            with pytest.raises(psycopg2.Error) as raised:
                split(cur, *args)
            conn.rollback()
            assert named in raised.value.diag.message_primary, (args, raised.value)
        # The refused calls changed nothing.
        cur.execute("SELECT marca FROM partes.ocupada")
        assert cur.fetchall() == [(1,)]
        cur.execute("SELECT to_regclass('partes.nueva'), to_regclass('public.prueba2')")
        assert cur.fetchone() == (None, None)
        assert rows_of(cur, "iris") == source

        split(cur, 50, ("partes", "ocupada"), ("public", "prueba"), True)
        assert len(rows_of(cur, "partes.ocupada")) == 75
        assert len(rows_of(cur, "public.prueba")) == 75
    conn.rollback()
