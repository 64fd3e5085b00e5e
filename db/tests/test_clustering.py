"""The clustering schema, driven with the statement texts that the application sends."""

import io
import math
import pathlib
import random
import re
import threading
import time

import psycopg2
import psycopg2.errors
import pytest

from conftest import backend_memory, connect

# The application's own statement texts: the header it sends them from, read as C++ reads it.
STATEMENTS_HPP = (pathlib.Path(__file__).resolve().parents[2]
                  / "src" / "database" / "clustering" / "statements.hpp")
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def application_statement(name):
    """The text of statements::name, byte for byte: its adjacent string literals joined, with
    their escapes. A form this does not read fails here rather than drive another text."""
    declared = re.search(r"inline constexpr std::string_view " + name
                         + r' =((?:\s*"(?:[^"\\\n]|\\.)*")+);', STATEMENTS_HPP.read_text())
    assert declared, "statements::" + name + " is not a string_view of plain literals"
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', declared.group(1))
    return "".join(re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], part) for part in literals)


DROP_WORK_TABLE = application_statement("drop_work_table")
CREATE_WORK_TABLE = application_statement("create_work_table_prefix")
RECORD_LOAD = application_statement("record_load")
RUN = application_statement("run")
ELBOW = application_statement("elbow")
SILHOUETTE = application_statement("silhouette")
SUMMARY = application_statement("summary")
PARAM_TYPES = "(int4, text, int4, text, int4, float8, int4)"

# The page's defaults, with several initialisations so the small fixtures give stable answers.
DEFAULTS = ("k-means++", 10, "lloyd", 300, 0.0001, 2)

# Three well-separated groups in two features, plus carried columns and rows with NULL features.
SOURCE = 'public."Mis ""Datos"" Raros"'
CENTERS = {"norte": (0.0, 100.0), "sur": (0.0, -100.0), "este": (100.0, 0.0)}
PER_GROUP = 12
NULL_ROWS = 3

OID_INT4, OID_FLOAT8 = 23, 701


def make_source(cur, per_group=PER_GROUP, seed=7):
    rng = random.Random(seed)
    cur.execute(f"DROP TABLE IF EXISTS {SOURCE}")
    cur.execute(f'CREATE TABLE {SOURCE} (grupo text, "Eje X" float8, "y""q" numeric, '
                "peso int4, nota text)")
    rows = []
    for name, (cx, cy) in CENTERS.items():
        for _ in range(per_group):
            rows.append((name, cx + rng.uniform(-3, 3), round(cy + rng.uniform(-3, 3), 3), 1,
                         "fila"))
    # peso is a numeric feature too: it is NULL only in one of the rows that must be dropped.
    rows += [("nulo", None, 1.0, 1, "sin x"), ("nulo", 2.0, None, 1, "sin y"),
             ("nulo", 3.0, 4.0, None, "sin peso")]
    cur.executemany(f"INSERT INTO {SOURCE} VALUES (%s, %s, %s, %s, %s)", rows)
    return len(rows) - NULL_ROWS


def load(cur, source=SOURCE):
    # The three statements of the load command: the chosen table copied whole, then recorded.
    # The page sends the two names apart, as they are written without quotes.
    cur.execute("SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n "
                "ON n.oid = c.relnamespace WHERE c.oid = %s::regclass", (source,))
    schema, table = cur.fetchone()
    cur.execute(DROP_WORK_TABLE)
    cur.execute(CREATE_WORK_TABLE + source)
    cur.execute("SELECT count(*) FROM pg_prepared_statements WHERE name = 'record_load'")
    if not cur.fetchone()[0]:
        cur.execute(f"PREPARE record_load (text, text) AS {RECORD_LOAD}")
    cur.execute("EXECUTE record_load (%s, %s)", (schema, table))


def prepare_statements(cur):
    for name, text in (("run", RUN), ("elbow", ELBOW), ("silhouette", SILHOUETTE)):
        cur.execute(f"PREPARE {name} {PARAM_TYPES} AS {text}")


def call(cur, statement, count, params=DEFAULTS):
    cur.execute(f"EXECUTE {statement} (%s, %s, %s, %s, %s, %s, %s)", (count, *params))
    return cur.fetchone()[0]


def run_kmeans(cur, k=3, params=DEFAULTS):
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    return dict(item.split(":", 1) for item in call(cur, "run", k, params).split(","))


@pytest.fixture
def cur(conn):
    with conn.cursor() as c:
        yield c


def test_kmeans_recovers_three_separated_groups(cur):
    expected_rows = make_source(cur)
    load(cur)
    report = run_kmeans(cur)
    for name in ("inertia", "n_iter", "time_fit", "n_clusters", "n_features"):
        assert name in report, name
    assert report["n_clusters"] == "3"
    assert report["n_features"] == "3"  # "Eje X", "y""q", peso; never the row number
    assert float(report["time_fit"]) >= 0
    assert int(report["n_iter"]) >= 1

    cur.execute("select * from clustering.result_py()")
    cur.execute("SELECT * FROM clustering.cl_result")
    names = [d[0] for d in cur.description]
    rows = cur.fetchall()
    assert names[-1] == "cluster"
    assert {"grupo", "Eje X", 'y"q', "peso", "nota", "cl_id"} <= set(names)
    assert len(rows) == expected_rows
    by_group = {}
    for row in rows:
        by_group.setdefault(row[names.index("grupo")], set()).add(row[-1])
    assert "nulo" not in by_group, "rows with a NULL feature must be removed"
    assert all(len(labels) == 1 for labels in by_group.values()), by_group
    assert len({next(iter(labels)) for labels in by_group.values()}) == 3
    ids = [row[names.index("cl_id")] for row in rows]
    assert ids == sorted(ids), "cl_result must be in row-number order"

    # Inertia reported is the within-cluster sum of squares of those labels.
    groups = {}
    for row in rows:
        point = (row[names.index("Eje X")], float(row[names.index('y"q')]),
                 row[names.index("peso")])
        groups.setdefault(row[-1], []).append(point)
    wss = 0.0
    for points in groups.values():
        mean = [sum(p[i] for p in points) / len(points) for i in range(3)]
        wss += sum(sum((p[i] - mean[i]) ** 2 for i in range(3)) for p in points)
    assert math.isclose(float(report["inertia"]), wss, rel_tol=1e-6)


def test_summary_counts_and_percentages(cur):
    expected_rows = make_source(cur)
    load(cur)
    run_kmeans(cur)
    cur.execute(SUMMARY)
    assert [d.type_code for d in cur.description] == [OID_INT4, OID_INT4, OID_FLOAT8]
    rows = cur.fetchall()
    assert [r[0] for r in rows] == [0, 1, 2]
    assert sum(r[1] for r in rows) == expected_rows
    assert sorted(r[1] for r in rows) == [PER_GROUP] * 3
    assert math.isclose(sum(r[2] for r in rows), 100.0)


def test_centroids_one_row_per_cluster_in_feature_order(cur):
    make_source(cur)
    load(cur)
    run_kmeans(cur)
    cur.execute("select * from clustering.centroids_py()")
    cur.execute("SELECT * FROM clustering.cl_centroids ORDER BY cluster")
    assert [d[0] for d in cur.description] == ["cluster", "Eje X", 'y"q', "peso"]
    rows = cur.fetchall()
    assert [r[0] for r in rows] == [0, 1, 2]
    found = sorted((round(r[1]), round(r[2])) for r in rows)
    assert all(abs(fx - cx) <= 3 and abs(fy - cy) <= 3
               for (fx, fy), (cx, cy) in zip(found, sorted(CENTERS.values()))), found


def test_preprocessing_is_idempotent_and_numbers_rows(cur):
    expected_rows = make_source(cur)
    load(cur)
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SELECT cl_id, grupo, \"Eje X\" FROM clustering.cl_data ORDER BY cl_id")
    first = cur.fetchall()
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SELECT cl_id, grupo, \"Eje X\" FROM clustering.cl_data ORDER BY cl_id")
    assert cur.fetchall() == first
    assert len(first) == expected_rows
    assert len({r[0] for r in first}) == expected_rows
    # The numbers follow the order of the copied rows.
    assert [r[1] for r in first[:PER_GROUP]] == ["norte"] * PER_GROUP


def test_run_is_kept_for_a_later_transaction(server, database, conn):
    with conn.cursor() as c:
        expected_rows = make_source(c)
        load(c)
        run_kmeans(c)
    conn.commit()
    later = psycopg2.connect(dsn=conn.dsn, password=server["PGQ_PG_SUPERPASS"])
    try:
        with later.cursor() as c:
            c.execute(SUMMARY)
            assert sum(r[1] for r in c.fetchall()) == expected_rows
            c.execute("select * from clustering.result_py()")
            c.execute("SELECT count(*) FROM clustering.cl_result")
            assert c.fetchone()[0] == expected_rows
    finally:
        later.rollback()
        later.close()


def test_elbow_curve_replaces_rows_and_does_not_increase(cur):
    make_source(cur)
    load(cur)
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    call(cur, "elbow", 8)
    call(cur, "elbow", 6)
    cur.execute("SELECT k, inertia FROM clustering.cl_elbow ORDER BY k")
    rows = cur.fetchall()
    assert [r[0] for r in rows] == [1, 2, 3, 4, 5, 6]
    inertias = [r[1] for r in rows]
    assert all(a >= b for a, b in zip(inertias, inertias[1:])), inertias
    # The bend is at three groups: going from 3 to 4 gains little next to going from 2 to 3.
    assert inertias[1] - inertias[2] > 20 * (inertias[2] - inertias[3])


def test_silhouette_picks_three(cur):
    make_source(cur)
    load(cur)
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    call(cur, "silhouette", 9)
    assert call(cur, "silhouette", 7) == 3
    cur.execute("SELECT k, silhouette_index FROM clustering.cl_silhouette ORDER BY k")
    rows = cur.fetchall()
    assert [r[0] for r in rows] == [2, 3, 4, 5, 6, 7]
    assert max(rows, key=lambda r: r[1])[0] == 3
    assert all(-1 <= r[1] <= 1 for r in rows)


def test_silhouette_on_a_large_table_is_sampled_and_repeatable(cur):
    # Above the sample size the score comes from a fixed sample: same answer every time.
    make_source(cur, per_group=4000, seed=11)
    load(cur)
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    params = ("k-means++", 1, "elkan", 300, 0.0001, 2)
    assert call(cur, "silhouette", 4, params) == 3
    cur.execute("SELECT silhouette_index FROM clustering.cl_silhouette ORDER BY k")
    first = cur.fetchall()
    assert call(cur, "silhouette", 4, params) == 3
    cur.execute("SELECT silhouette_index FROM clustering.cl_silhouette ORDER BY k")
    assert cur.fetchall() == first


BAD_PARAMETERS = [
    # (statement, count, parameters, words the error must hold)
    ("run", 3, ("kmeans||", 1, "lloyd", 300, 0.0001, 2), "inicialización"),
    ("run", 3, ("k-means++", 1, "auto", 300, 0.0001, 2), "algoritmo"),
    ("run", 3, ("k-means++", 0, "lloyd", 300, 0.0001, 2), "n_init"),
    ("run", 3, ("k-means++", 1, "lloyd", 0, 0.0001, 2), "max_iter"),
    ("run", 3, ("k-means++", 1, "lloyd", 300, -1.0, 2), "tol"),
    ("run", 3, ("k-means++", 1, "lloyd", 300, float("nan"), 2), "tol"),
    ("run", 3, ("k-means++", 1, "lloyd", 300, 0.0001, -1), "random_state"),
    ("run", 3, (None, 1, "lloyd", 300, 0.0001, 2), "init"),
    ("run", 0, DEFAULTS, "n_clusters"),
    ("run", 10_000, DEFAULTS, "n_clusters"),
    ("elbow", 0, DEFAULTS, "n_max"),
    ("silhouette", 1, DEFAULTS, "n_max"),
    ("silhouette", 36, DEFAULTS, "n_max"),  # one row more than clusters is needed
]


def test_bad_parameters_are_clear_errors(conn):
    with conn.cursor() as c:
        make_source(c)
        load(c)
        c.execute("select clustering.preprocessing_py()")
        prepare_statements(c)
    conn.commit()
    for statement, count, params, words in BAD_PARAMETERS:
        case = f"{statement} {count} {params}"
        with conn.cursor() as c:
            with pytest.raises(psycopg2.Error) as failure:
                call(c, statement, count, params)
        error = failure.value.pgerror
        assert words in failure.value.diag.message_primary, case
        assert failure.value.diag.sqlstate == "22023", case
        assert "ValueError" not in error and "InvalidParameterError" not in error, case
        conn.rollback()


def test_results_before_any_run_fail_clearly(cur):
    cur.execute("DELETE FROM clustering.cl_model")
    for statement in ("select * from clustering.centroids_py()", SUMMARY,
                      "select * from clustering.result_py()"):
        cur.execute("SAVEPOINT before")
        with pytest.raises(psycopg2.Error) as failure:
            cur.execute(statement)
        assert "No hay resultados de K-means" in failure.value.diag.message_primary, statement
        cur.execute("ROLLBACK TO SAVEPOINT before")


def test_result_refuses_a_work_table_that_changed(cur):
    make_source(cur)
    load(cur)
    run_kmeans(cur)
    cur.execute("DELETE FROM clustering.cl_data WHERE grupo = 'sur'")
    cur.execute("SAVEPOINT before")
    with pytest.raises(psycopg2.Error) as failure:
        cur.execute("select * from clustering.result_py()")
    assert "cambió" in failure.value.diag.message_primary
    cur.execute("ROLLBACK TO SAVEPOINT before")


BAD_TABLES = [
    # (what the work table holds, words the error must hold, SQLSTATE)
    (None, "No existe la tabla clustering.cl_data", "42P01"),
    ("SELECT 'a'::text AS nombre, true AS activo", "no tiene columnas numéricas", "22023"),
    ("SELECT 1::int4 AS x WHERE false", "no tiene filas", "22023"),
    ("SELECT NULL::float8 AS x, 'a' AS t", "no tiene filas", "22023"),
]


def test_unusable_work_tables_are_clear_errors(cur):
    for content, words, sqlstate in BAD_TABLES:
        cur.execute("SAVEPOINT before")
        cur.execute("drop table if exists clustering.cl_data")
        if content:
            cur.execute("create table clustering.cl_data as " + content)
        with pytest.raises(psycopg2.Error) as failure:
            cur.execute("select clustering.preprocessing_py()")
        assert words in failure.value.diag.message_primary, content
        assert failure.value.diag.sqlstate == sqlstate, content
        cur.execute("ROLLBACK TO SAVEPOINT before")


def test_failed_estimate_keeps_the_earlier_curve(cur):
    make_source(cur)
    load(cur)
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    call(cur, "elbow", 4)
    cur.execute("SAVEPOINT before")
    with pytest.raises(psycopg2.Error):
        call(cur, "elbow", 4, ("k-means++", 1, "lloyd", 300, 0.0001, -5))
    cur.execute("ROLLBACK TO SAVEPOINT before")
    cur.execute("SELECT k FROM clustering.cl_elbow ORDER BY k")
    assert [r[0] for r in cur.fetchall()] == [1, 2, 3, 4]


def test_run_without_preprocessing_is_refused(cur):
    make_source(cur)
    load(cur)
    prepare_statements(cur)
    with pytest.raises(psycopg2.Error) as failure:
        call(cur, "run", 3)
    assert "preprocessing_py" in failure.value.diag.message_primary


def test_label_column_does_not_clash_with_a_column_named_cluster(cur):
    make_source(cur)
    cur.execute(f"ALTER TABLE {SOURCE} ADD COLUMN cluster text DEFAULT 'dato'")
    load(cur)
    run_kmeans(cur)
    cur.execute("select * from clustering.result_py()")
    cur.execute("SELECT cluster, cluster_1 FROM clustering.cl_result")
    rows = cur.fetchall()
    assert {r[0] for r in rows} == {"dato"}
    assert {r[1] for r in rows} == {0, 1, 2}


# ---------------------------------------------------------------- the same answers as scikit-learn

def blobs(rng, per_group=60):
    # Five groups that overlap enough for different seeds to end in different local optima.
    centres = [(0, 0), (6, 0), (3, 5), (9, 6), (1, 9)]
    return [(cx + rng.gauss(0, 1.6), cy + rng.gauss(0, 1.6)) for cx, cy in centres
            for _ in range(per_group)]


SKLEARN_CASES = [
    # (k, init, n_init, algorithm, max_iter, tol, random_state)
    (4, "k-means++", 10, "lloyd", 300, 0.0001, 2),
    (4, "random", 7, "elkan", 300, 0.0001, 5),
    (6, "k-means++", 3, "elkan", 20, 0.0, 11),
    (3, "random", 1, "lloyd", 2, 0.0001, 0),
]


def test_runs_answer_what_scikit_learn_answers(cur):
    from sklearn.cluster import KMeans

    points = blobs(random.Random(3))
    cur.execute("DROP TABLE IF EXISTS public.manchas")
    cur.execute("CREATE TABLE public.manchas (x float8, y float8)")
    cur.executemany("INSERT INTO public.manchas VALUES (%s, %s)", points)
    load(cur, "public.manchas")
    cur.execute("select clustering.preprocessing_py()")
    prepare_statements(cur)
    inertias = set()
    for k, *params in SKLEARN_CASES:
        case = f"k={k} {params}"
        report = dict(item.split(":", 1) for item in call(cur, "run", k, params).split(","))
        init, n_init, algorithm, max_iter, tol, seed = params
        local = KMeans(n_clusters=k, init=init, n_init=n_init, algorithm=algorithm,
                       max_iter=max_iter, tol=tol, random_state=seed).fit(points)
        assert math.isclose(float(report["inertia"]), local.inertia_, rel_tol=1e-12), case
        assert int(report["n_iter"]) == local.n_iter_, case
        cur.execute("select * from clustering.result_py()")
        cur.execute("SELECT cluster FROM clustering.cl_result ORDER BY cl_id")
        assert [r[0] for r in cur.fetchall()] == local.labels_.tolist(), case
        inertias.add(round(local.inertia_, 6))
    assert len(inertias) == len(SKLEARN_CASES), "the cases must not all end alike"

    # The estimates fit the same way: each k of the elbow is that k's run.
    params = SKLEARN_CASES[0][1:]
    call(cur, "elbow", 5, params)
    cur.execute("SELECT k, inertia FROM clustering.cl_elbow ORDER BY k")
    for k, inertia in cur.fetchall():
        local = KMeans(n_clusters=k, init=params[0], n_init=params[1], algorithm=params[2],
                       max_iter=params[3], tol=params[4], random_state=params[5]).fit(points)
        assert math.isclose(inertia, local.inertia_, rel_tol=1e-12), k


# ---------------------------------------------------------------- runs that can be stopped

# The largest nInit the page can send: a run that would go on for days.
ENDLESS = ("k-means++", 2147483647, "lloyd", 300, 0.0001, 2)
# Far beyond the time a stopped run needs to end, far below the time an endless one takes.
DEADLINE = 60


def on_server(server, sql, *params):
    """The first value of sql's first row (None without a row), on a connection of its own."""
    admin = connect(server, "postgres")
    try:
        admin.autocommit = True
        with admin.cursor() as c:
            c.execute(sql, params)
            row = c.fetchone()
        return row[0] if row else None
    finally:
        admin.close()


def running(server, pid):
    return on_server(server, "SELECT state FROM pg_stat_activity WHERE pid = %s", pid)


def until(condition):
    deadline = time.monotonic() + DEADLINE
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def in_thread(work):
    """work() started on a thread; the thread and the dict that gets its value or error."""
    outcome = {}

    def run():
        try:
            outcome["value"] = work()
        except psycopg2.Error as e:
            outcome["error"] = e

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, outcome


def start_endless(server, database, statement):
    """A connection running an endless run or estimate on a thread, once it is under way."""
    worker = connect(server, database)
    with worker.cursor() as c:
        make_source(c)
        load(c)
        c.execute("select clustering.preprocessing_py()")
        prepare_statements(c)
        c.execute("SELECT pg_backend_pid()")
        pid = c.fetchone()[0]
    worker.commit()

    def run():
        with worker.cursor() as c:
            call(c, statement, 3, ENDLESS)
        return "ended on its own"

    thread, outcome = in_thread(run)
    until(lambda: running(server, pid) == "active")
    # Well into the fits: reading 36 rows takes milliseconds.
    time.sleep(1.0)
    assert thread.is_alive(), outcome
    return worker, pid, thread, outcome


@pytest.mark.parametrize("statement", ["run", "elbow", "silhouette"])
def test_a_cancel_stops_a_run_that_would_never_end(server, database, statement):
    worker, pid, thread, outcome = start_endless(server, database, statement)
    try:
        assert on_server(server, "SELECT pg_cancel_backend(%s)", pid)
        thread.join(DEADLINE)
        assert not thread.is_alive(), "the cancel did not stop the " + statement
        assert isinstance(outcome.get("error"), psycopg2.errors.QueryCanceled), outcome
        # The session goes on: the transaction is rolled back and the next statement runs.
        worker.rollback()
        with worker.cursor() as c:
            assert call(c, statement, 3, DEFAULTS) is not None
    finally:
        worker.close()


@pytest.mark.parametrize("statement", ["run", "elbow", "silhouette"])
def test_terminating_the_backend_of_a_run_that_would_never_end_ends_it(server, database,
                                                                         statement):
    worker, pid, thread, outcome = start_endless(server, database, statement)
    try:
        assert on_server(server, "SELECT pg_terminate_backend(%s)", pid)
        thread.join(DEADLINE)
        assert not thread.is_alive(), "the termination did not stop the " + statement
        assert isinstance(outcome.get("error"), psycopg2.OperationalError), outcome
        assert until(lambda: running(server, pid) is None), "the server process is still there"
    finally:
        worker.close()


def test_the_steps_inside_one_fit_and_one_silhouette_check_for_interrupts(conn):
    # With no pause between checks, every inner step that scikit-learn repeats checks once:
    # each k-means++ centre and each iteration of one fit, and each block of distances of a
    # silhouette; and once the fit is over, scikit-learn is as it was.
    conn.notices.clear()
    with conn.cursor() as c:
        c.execute('''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
import numpy as np
import sklearn.cluster._kmeans as kmeans
plain = kmeans.lloyd_iter_chunked_dense, kmeans.elkan_iter_chunked_dense
X = np.random.RandomState(0).uniform(size=(3000, 3))
every = lib.interrupts["every"]
lib.interrupts["every"] = 0
found = []
for algorithm in ("lloyd", "elkan"):
    before = lib.interrupts["checks"]
    model = lib.fit(X, 6, "k-means++", 1, algorithm, 300, 0.0, 1)
    found.append((algorithm, lib.interrupts["checks"] - before, int(model.n_iter_)))
before = lib.interrupts["checks"]
lib.silhouette_index(X, model.labels_, 6)
found.append(("silhouette", lib.interrupts["checks"] - before, 1))
lib.interrupts["every"] = every
found.append(("restored", int((kmeans.lloyd_iter_chunked_dense, kmeans.elkan_iter_chunked_dense) == plain), 1))
plpy.notice(repr(found))
$$ LANGUAGE plpython3u''')
    found = eval(conn.notices[-1].split("NOTICE:", 1)[1].strip())
    for what, checks, steps in found[:2]:
        # One per seed, per k-means++ centre after the first, per iteration.
        assert checks >= 1 + 5 + steps, (what, checks, steps)
    assert found[2][1] >= 1, found[2]
    assert found[3][1] == 1, "the inner steps were not given back"


def load_wide_rows_out_of_row_order(cur):
    # Wide rows (an incompressible text of 1,500 bytes stays in the row) spread 1,600 rows
    # over some 320 pages, more than one range of the bulk read; moving the first rows to the
    # end puts the pages out of row-number order.
    cur.execute("DROP TABLE IF EXISTS public.anchas")
    cur.execute("CREATE TABLE public.anchas AS SELECT i, (i * 7919 % 1000) / 10.0 AS x, "
                "(i * 104729 % 997)::float8 AS y, (SELECT string_agg(md5(i::text || j), '') "
                "FROM generate_series(1, 47) j) AS relleno FROM generate_series(1, 1600) i")
    load(cur, "public.anchas")
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SELECT pg_relation_size('clustering.cl_data') / 8192")
    assert cur.fetchone()[0] > 300
    cur.execute("UPDATE clustering.cl_data SET relleno = relleno WHERE cl_id <= 40")
    cur.execute("SELECT cl_id FROM clustering.cl_data LIMIT 1")
    assert cur.fetchone()[0] > 40, "the first page no longer starts the table"


def test_a_table_of_many_pages_out_of_row_order_is_read_whole_and_in_order(cur):
    from sklearn.cluster import KMeans

    load_wide_rows_out_of_row_order(cur)
    cur.execute("SELECT i, x, y FROM clustering.cl_data ORDER BY cl_id")
    rows = cur.fetchall()
    points = [(float(r[0]), float(r[1]), r[2]) for r in rows]

    prepare_statements(cur)
    params = ("k-means++", 3, "lloyd", 300, 0.0001, 4)
    report = dict(item.split(":", 1) for item in call(cur, "run", 5, params).split(","))
    assert report["n_samples"] == "1600"
    local = KMeans(n_clusters=5, init="k-means++", n_init=3, random_state=4).fit(points)
    assert math.isclose(float(report["inertia"]), local.inertia_, rel_tol=1e-12)
    cur.execute("select * from clustering.result_py()")
    cur.execute("SELECT i, cluster FROM clustering.cl_result ORDER BY cl_id")
    result = cur.fetchall()
    assert [r[0] for r in result] == [r[0] for r in rows]
    assert [r[1] for r in result] == local.labels_.tolist()


def test_the_read_in_parallel_parts_gives_what_one_process_reads(cur):
    # The out-of-order table, read in parts of 8 pages: once in this process alone and once
    # by parallel workers (made worth it to the planner here), whose parts arrive in any
    # order; both must give every row once, in row-number order.
    load_wide_rows_out_of_row_order(cur)
    cur.execute("SET LOCAL parallel_setup_cost = 0")
    cur.execute("SET LOCAL parallel_tuple_cost = 0")
    cur.execute("SET LOCAL max_parallel_workers_per_gather = 0")
    cur.connection.notices.clear()
    cur.execute('''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
features = lib.feature_names(lib.prepared_columns())
pages = plpy.execute("SELECT pg_relation_size('clustering.cl_data') / 8192 AS p")[0]["p"]
plpy.execute("SET LOCAL max_parallel_workers_per_gather = 4")
plan = [r["QUERY PLAN"] for r in plpy.execute("EXPLAIN " + lib.matrix_query(features, pages, 8))]
plpy.execute("SET LOCAL max_parallel_workers_per_gather = 0")
alone = lib.read_matrix(features, workers=0, pages_per_part=8)
parallel = lib.read_matrix(features, workers=4, pages_per_part=8)
after = plpy.execute("SELECT current_setting('max_parallel_workers_per_gather') AS w, "
                     "current_setting('parallel_leader_participation') AS p")[0]
plpy.notice(repr((any("Parallel Append" in line for line in plan),
                  [a.tolist() for a in alone], [a.tolist() for a in parallel],
                  after["w"], after["p"])))
$$ LANGUAGE plpython3u''')
    planned, alone, parallel, workers_after, leader_after = eval(
        cur.connection.notices[-1].split("NOTICE:", 1)[1].strip())
    assert planned, "the parts were not planned for parallel workers"
    cur.execute("SELECT cl_id, i, x, y FROM clustering.cl_data ORDER BY cl_id")
    rows = cur.fetchall()
    expected = [[r[0] for r in rows], [[float(r[1]), float(r[2]), r[3]] for r in rows]]
    assert alone == expected
    assert parallel == expected
    assert (workers_after, leader_after) == ("0", "on"), "the read left its settings behind"


@pytest.mark.parametrize("values, refused", [
    ("'NaN'", True),
    ("'Infinity'", True),
    ("'-Infinity'", True),
    # Finite, but their sum overflows: only the exact test can tell.
    ("1e308", False),
])
def test_values_that_are_not_finite_are_refused_by_column(cur, values, refused):
    cur.execute("drop table if exists clustering.cl_data")
    cur.execute("create table clustering.cl_data as select i::float8 AS a, "
                "CASE WHEN i % 2 = 0 THEN " + values + "::float8 ELSE i END AS b "
                "FROM generate_series(1, 20) i")
    cur.execute("SAVEPOINT before")
    if refused:
        with pytest.raises(psycopg2.Error) as failure:
            run_kmeans(cur, k=2)
        assert ("La columna b de clustering.cl_data tiene valores no finitos (NaN o infinito)"
                in failure.value.diag.message_primary)
        cur.execute("ROLLBACK TO SAVEPOINT before")
    else:
        assert run_kmeans(cur, k=2)["n_samples"] == "20"


@pytest.mark.parametrize("left_out, stored_ids", [
    ((), 1),              # consecutive row numbers: only the first is kept
    ((5, 17), 28),        # rows left out in the middle: every number is kept
    ((1,), 1),            # consecutive from 2
])
def test_result_gives_each_row_its_label_however_the_row_numbers_were_kept(
        cur, left_out, stored_ids):
    from sklearn.cluster import KMeans

    cur.execute("drop table if exists clustering.cl_data")
    cur.execute("create table clustering.cl_data as select i, mod(i, 7)::float8 * 10 AS x, "
                "CASE WHEN i = ANY(%s) THEN NULL ELSE mod(i, 3)::float8 END AS y "
                "FROM generate_series(1, 30) i ORDER BY i", (list(left_out) or [0],))
    params = ("k-means++", 2, "lloyd", 300, 0.0001, 3)
    report = run_kmeans(cur, k=3, params=params)
    cur.execute("SELECT length(row_ids) / 8, n_rows FROM clustering.cl_model")
    assert cur.fetchone() == (stored_ids, 30 - len(left_out))
    cur.execute("select * from clustering.result_py()")
    cur.execute("SELECT cl_id, i, x, y, cluster FROM clustering.cl_result ORDER BY cl_id")
    rows = cur.fetchall()
    assert [r[0] for r in rows] == [i for i in range(1, 31) if i not in left_out]
    local = KMeans(n_clusters=3, init="k-means++", n_init=2, random_state=3).fit(
        [(float(r[1]), r[2], r[3]) for r in rows])
    assert [r[4] for r in rows] == local.labels_.tolist()
    assert math.isclose(float(report["inertia"]), local.inertia_, rel_tol=1e-12)


@pytest.mark.parametrize("change, words", [
    ("UPDATE clustering.cl_data SET b = NULL WHERE i = 7",
     "Las columnas numéricas de clustering.cl_data tienen valores nulos"),
    ("UPDATE clustering.cl_data SET cl_id = 3 WHERE i = 7",
     "La columna cl_id de clustering.cl_data tiene números de fila repetidos"),
    # No pages at all, and pages holding no live row.
    ("TRUNCATE clustering.cl_data", "La tabla clustering.cl_data no tiene filas"),
    ("DELETE FROM clustering.cl_data", "La tabla clustering.cl_data no tiene filas"),
])
def test_a_work_table_changed_after_preprocessing_is_refused_by_the_read(cur, change, words):
    cur.execute("drop table if exists clustering.cl_data")
    cur.execute("create table clustering.cl_data as select i, i::float8 AS b "
                "FROM generate_series(1, 20) i")
    cur.execute("select clustering.preprocessing_py()")
    cur.execute(change)
    prepare_statements(cur)
    cur.execute("SAVEPOINT before")
    with pytest.raises(psycopg2.Error) as failure:
        call(cur, "run", 2)
    assert words in failure.value.diag.message_primary
    cur.execute("ROLLBACK TO SAVEPOINT before")


# ---------------------------------------------------------------- results of the rows they label

def make_measures(cur, name, seed, rows=150):
    """A table of rows numbered 1.., three measures and a text, like iris: the same shape and
    row count for every seed, other numbers."""
    rng = random.Random(seed)
    cur.execute(f"DROP TABLE IF EXISTS public.{name}")
    cur.execute(f"CREATE TABLE public.{name} (n int4, largo float8, ancho float8, "
                "alto numeric, especie text)")
    cur.executemany(f"INSERT INTO public.{name} VALUES (%s, %s, %s, %s, %s)",
                    [(i, rng.choice((1, 5, 9)) + rng.random(), rng.random() * 4,
                      round(rng.random() * 10, 2), "e" + str(i % 3)) for i in range(1, rows + 1)])


def estimate(cur):
    """What an estimate does after its copy: the preprocessing and the elbow."""
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SELECT count(*) FROM pg_prepared_statements WHERE name = 'elbow'")
    if not cur.fetchone()[0]:
        prepare_statements(cur)
    call(cur, "elbow", 3)


def result_rows(cur):
    cur.execute("select * from clustering.result_py()")
    cur.execute("SELECT * FROM clustering.cl_result ORDER BY cl_id")
    return cur.fetchall()


AFTER_RUN = [
    # (what happens after the run on public.lirios, statements; whether its results still hold)
    ("another table of as many rows is loaded and estimated",
     ["LOAD public.otros", "ESTIMATE"], False),
    ("the same table, one measure changed, is loaded again",
     ["UPDATE public.lirios SET largo = largo + 1 WHERE n = 7", "LOAD public.lirios",
      "ESTIMATE"], False),
    ("the same table, two rows' measures swapped, is loaded again",
     ["UPDATE public.lirios a SET largo = b.largo FROM public.lirios b "
      "WHERE (a.n, b.n) IN ((1, 2), (2, 1))", "LOAD public.lirios", "ESTIMATE"], False),
    ("a copy of the table under another name is loaded",
     ["CREATE TABLE public.copia AS SELECT * FROM public.lirios", "LOAD public.copia",
      "ESTIMATE"], False),
    ("the same table, unchanged, is loaded again and estimated",
     ["LOAD public.lirios", "ESTIMATE"], True),
    ("the work table's measure changed in place, as many rows",
     ["UPDATE clustering.cl_data SET largo = largo * 2 WHERE cl_id = 7"], False),
    ("the work table's measure changed and changed back",
     ["UPDATE clustering.cl_data SET largo = largo * 2 WHERE cl_id = 7",
      "UPDATE clustering.cl_data SET largo = largo / 2 WHERE cl_id = 7"], True),
    ("the work table's text changed",
     ["UPDATE clustering.cl_data SET especie = 'otra'"], True),
    ("the work table loaded again from the same table, then changed in place",
     ["LOAD public.lirios", "ESTIMATE",
      "UPDATE clustering.cl_data SET ancho = 0 WHERE cl_id = 150"], False),
    ("the work table emptied and filled again with the same rows",
     ["CREATE TEMP TABLE guardadas AS SELECT * FROM clustering.cl_data",
      "TRUNCATE clustering.cl_data",
      "INSERT INTO clustering.cl_data SELECT * FROM guardadas"], True),
]


@pytest.mark.parametrize("what, steps, holds", AFTER_RUN, ids=[c[0] for c in AFTER_RUN])
def test_results_are_refused_once_the_work_table_holds_other_rows(cur, what, steps, holds):
    make_measures(cur, "lirios", seed=1)
    make_measures(cur, "otros", seed=2)
    load(cur, "public.lirios")
    run_kmeans(cur)
    clustered = result_rows(cur)
    for step in steps:
        if step.startswith("LOAD "):
            load(cur, step[len("LOAD "):])
        elif step == "ESTIMATE":
            estimate(cur)
        else:
            cur.execute(step)
    cur.execute("SAVEPOINT before")
    if holds:
        rows = result_rows(cur)
        # The same rows beside the same labels; a text is shown as the work table now has it.
        text = [d[0] for d in cur.description].index("especie")
        assert [r[:text] + r[text + 1:] for r in rows] == [r[:text] + r[text + 1:]
                                                          for r in clustered]
    else:
        with pytest.raises(psycopg2.Error) as failure:
            cur.execute("select * from clustering.result_py()")
        assert ("La tabla clustering.cl_data cambió desde la última ejecución de K-means"
                in failure.value.diag.message_primary)
        cur.execute("ROLLBACK TO SAVEPOINT before")


def test_results_of_a_run_from_before_runs_kept_their_digest_are_refused(cur):
    make_measures(cur, "lirios", seed=1)
    load(cur, "public.lirios")
    run_kmeans(cur)
    cur.execute("UPDATE clustering.cl_model SET source = NULL, load_token = NULL, "
                "fingerprint = NULL")
    with pytest.raises(psycopg2.Error) as failure:
        cur.execute("select * from clustering.result_py()")
    assert "cambió desde la última ejecución" in failure.value.diag.message_primary


def test_a_write_by_another_session_is_seen(server, database, conn):
    with conn.cursor() as c:
        make_measures(c, "lirios", seed=1)
        load(c, "public.lirios")
        run_kmeans(c)
        conn.commit()
        other = connect(server, database)
        try:
            with other.cursor() as o:
                o.execute("UPDATE clustering.cl_data SET alto = alto + 1 WHERE cl_id = 3")
            other.commit()
        finally:
            other.close()
        with pytest.raises(psycopg2.Error) as failure:
            c.execute("select * from clustering.result_py()")
        assert "cambió desde la última ejecución" in failure.value.diag.message_primary


def waits_for_a_lock(server, pid):
    return on_server(server, "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE pid = %s "
                     "AND NOT granted)", pid)


def test_results_show_the_rows_their_check_accepted_while_another_session_writes(
        server, database, conn):
    # A write that another session commits between the results' check of the work table and
    # their read of it, made certain: a third session holds clustering.cl_result, so the
    # results wait at its replacement, after the check, while the write is made.
    with conn.cursor() as c:
        make_measures(c, "lirios", seed=1)
        load(c, "public.lirios")
        run_kmeans(c)
        clustered = result_rows(c)
        c.execute("SELECT pg_backend_pid()")
        reader_pid = c.fetchone()[0]
    conn.commit()
    holder, writer = connect(server, database), connect(server, database)
    try:
        with holder.cursor() as h:
            h.execute("LOCK TABLE clustering.cl_result IN ACCESS SHARE MODE")
        with conn.cursor() as c:
            reading, read = in_thread(lambda: result_rows(c))
            assert until(lambda: waits_for_a_lock(server, reader_pid)), read
            with writer.cursor() as w:
                w.execute("SELECT pg_backend_pid()")
                writer_pid = w.fetchone()[0]

                def write():
                    w.execute("UPDATE clustering.cl_data SET largo = largo + 1000 "
                              "WHERE cl_id = 1")
                    writer.commit()

                writing, written = in_thread(write)
                # Either the write is done, or it waits for the results to be over.
                assert until(lambda: not writing.is_alive()
                             or waits_for_a_lock(server, writer_pid)), written
            holder.rollback()
            reading.join(DEADLINE)
            assert not reading.is_alive() and "error" not in read, read
            # The rows beside the labels are those the run clustered, not one of them changed.
            assert read["value"] == clustered
            conn.commit()
            writing.join(DEADLINE)
            assert not writing.is_alive() and "error" not in written, written
            # Once the write is in, the results of that run are refused.
            with pytest.raises(psycopg2.Error) as failure:
                c.execute("select * from clustering.result_py()")
            assert "cambió desde la última ejecución" in failure.value.diag.message_primary
    finally:
        holder.close()
        writer.close()


def outcome(cur, statement):
    """(what must be alike, what must be close) of what a run, an elbow or a silhouette of the
    work table leaves: the run's features, labels and rows; the curve, and the best k."""
    if statement == "run":
        call(cur, "run", 3)
        cur.execute("SELECT features, labels, n_rows FROM clustering.cl_model")
        return tuple(cur.fetchone()), ()
    best = call(cur, statement, 4)
    table = "clustering.cl_elbow" if statement == "elbow" else "clustering.cl_silhouette"
    cur.execute(f"SELECT * FROM {table} ORDER BY k")
    curve = cur.fetchall()
    return (best, [k for k, _ in curve]), tuple(value for _, value in curve)


@pytest.mark.parametrize("statement", ["run", "elbow", "silhouette"])
def test_a_run_reads_the_columns_of_the_rows_it_reads_while_another_session_changes_them(
        server, database, conn, statement):
    # A change of the work table's columns that another session commits once the run started,
    # made certain: the change is made first and committed while the run waits for the table.
    with conn.cursor() as c:
        make_measures(c, "lirios", seed=1)
        load(c, "public.lirios")
        c.execute("select clustering.preprocessing_py()")
        prepare_statements(c)
        c.execute("SELECT pg_backend_pid()")
        runner_pid = c.fetchone()[0]
    conn.commit()
    changer = connect(server, database)
    try:
        with changer.cursor() as h:
            h.execute("ALTER TABLE clustering.cl_data DROP COLUMN ancho")
        with conn.cursor() as c:
            running, ran = in_thread(lambda: outcome(c, statement))
            assert until(lambda: waits_for_a_lock(server, runner_pid)), ran
            changer.commit()
            running.join(DEADLINE)
            assert not running.is_alive() and "error" not in ran, ran
            # What the same statement gives once the change is in, read as a run reads it.
            alike, close = outcome(c, statement)
            assert ran["value"][0] == alike
            assert all(math.isclose(a, b, rel_tol=1e-12) for a, b in zip(ran["value"][1], close))
            if statement == "run":
                assert alike[0] == ["n", "largo", "alto"]
    finally:
        changer.close()


# Holds the server process of the session that runs it, once, before the second statement of the
# clustering module that reads clustering.cl_model, until the advisory lock 32 is free: where
# another session's run could come between two reads of one run. The module's statements go
# through the module's own name plpy, so only that name is stood in for, by the real one.
PAUSE_BETWEEN_RUN_READS = '''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
server = plpy


class Pausing:
    def __init__(self):
        self.texts, self.reads = {}, 0

    def __getattr__(self, name):
        return getattr(server, name)

    def prepare(self, query, *types):
        prepared = server.prepare(query, *types)
        self.texts[id(prepared)] = (prepared, query)
        return prepared

    def execute(self, query, *args):
        text = query if isinstance(query, str) else self.texts.get(id(query), (None, ""))[1]
        if "clustering.cl_model" in text:
            self.reads += 1
            if self.reads == 2:
                server.execute("SELECT pg_advisory_xact_lock(32)")
        return server.execute(query, *args)


lib.plans.clear()
lib.plpy = Pausing()
$$ LANGUAGE plpython3u'''


def test_a_summary_counts_one_run_while_another_session_runs(server, database, conn):
    # Another session's run committed between two reads of the summary, if it makes two, made
    # certain: the summary waits before its second, until the other run is in or waits itself.
    with conn.cursor() as c:
        make_measures(c, "lirios", seed=1)
        load(c, "public.lirios")
        run_kmeans(c, k=5)
        c.execute(SUMMARY)
        of_the_run = c.fetchall()
        assert len(of_the_run) == 5
        c.execute("SELECT pg_backend_pid()")
        reader_pid = c.fetchone()[0]
    conn.commit()
    holder, runner = connect(server, database), connect(server, database)
    try:
        with holder.cursor() as h:
            h.execute("SELECT pg_advisory_lock(32)")
        with conn.cursor() as c, runner.cursor() as r:
            c.execute(PAUSE_BETWEEN_RUN_READS)

            def summary():
                c.execute(SUMMARY)
                return c.fetchall()

            reading, read = in_thread(summary)
            assert until(lambda: not reading.is_alive()
                         or waits_for_a_lock(server, reader_pid)), read
            r.execute("SELECT pg_backend_pid()")
            runner_pid = r.fetchone()[0]
            prepare_statements(r)

            def run():
                call(r, "run", 2)
                runner.commit()

            running, ran = in_thread(run)
            # Either the other run is in, or it waits for the summary to be over.
            assert until(lambda: not running.is_alive()
                         or waits_for_a_lock(server, runner_pid)), ran
            with holder.cursor() as h:
                h.execute("SELECT pg_advisory_unlock(32)")
            reading.join(DEADLINE)
            assert not reading.is_alive() and "error" not in read, read
            assert read["value"] == of_the_run
            conn.commit()
            running.join(DEADLINE)
            assert not running.is_alive() and "error" not in ran, ran
            c.execute(SUMMARY)
            assert len(c.fetchall()) == 2
    finally:
        holder.close()
        runner.close()


# ---------------------------------------------------------------- the rows the load keeps

# What a run reads, both ways: the rows the load kept when it may use them, and the table itself.
READ_BOTH = '''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
columns = lib.prepared_columns()
features = lib.feature_names(columns)
ready = list(lib.kept)
ids, X, load = lib.read_run_rows(columns, features)
table_ids, table_X = lib.read_matrix(features)
plpy.notice(repr((len(ready), load["token"] in ready, ids.tolist() == table_ids.tolist(),
                  X.tobytes() == table_X.tobytes(), X.shape,
                  load["fingerprint"] == lib.fingerprint(table_ids, table_X))))
$$ LANGUAGE plpython3u'''


def read_both(cur):
    """(rows kept, whether the read took them, the same row numbers, the same features, their
    shape, the fingerprint of the table's rows) for one read of the work table by a run."""
    cur.connection.notices.clear()
    cur.execute(READ_BOTH)
    return eval(cur.connection.notices[-1].split("NOTICE:", 1)[1].strip())


def test_the_rows_the_load_keeps_are_what_the_table_gives(cur):
    # NULL features in the first, a middle and the last row (dropped by the preprocessing, so
    # the numbers have gaps), an integer and a numeric feature, a text that is no feature.
    cur.execute("DROP TABLE IF EXISTS public.huecos")
    cur.execute("CREATE TABLE public.huecos AS SELECT i::int2 AS a, (i * 0.37)::numeric AS b, "
                "CASE WHEN i IN (1, 400, 1000) THEN NULL ELSE sin(i) END AS c, 'x' || i AS t "
                "FROM generate_series(1, 1000) i")
    load(cur, "public.huecos")
    cur.execute("select clustering.preprocessing_py()")
    had, used, same_ids, same_X, shape, same_digest = read_both(cur)
    assert (had, used) == (1, True), "the kept rows were not taken"
    assert same_ids and same_X and same_digest
    assert shape == (997, 3)


def test_a_load_read_in_many_statements_keeps_what_the_table_gives(cur):
    # Parts of 8 pages, three to a statement: some 14 statements, and rows with a NULL feature
    # (left out, their numbers kept) here and there, the last row among them.
    cur.execute("DROP TABLE IF EXISTS public.trozos")
    cur.execute("CREATE TABLE public.trozos AS SELECT i::int4 AS a, "
                "CASE WHEN i % 97 = 1 OR i = 1600 THEN NULL ELSE i * 0.5 END AS b, "
                "(SELECT string_agg(md5(i::text || j), '') FROM generate_series(1, 47) j) "
                "AS relleno FROM generate_series(1, 1600) i")
    cur.execute('''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
lib.PAGES_PER_PART, lib.STATEMENT_PARTS, lib.LOAD_STATEMENT_BYTES = 8, 3, 1
$$ LANGUAGE plpython3u''')
    load(cur, "public.trozos")
    cur.execute("SELECT pg_relation_size('clustering.cl_data') / 8192")
    assert cur.fetchone()[0] > 300
    cur.execute("select clustering.preprocessing_py()")
    had, used, same_ids, same_X, shape, same_digest = read_both(cur)
    assert (had, used) == (1, True) and same_ids and same_X and same_digest
    assert shape == (1600 - 18, 2)


CHANGES_AFTER_LOAD = [
    # Statements after the copy and the preprocessing; none may leave the kept rows in use.
    "UPDATE clustering.cl_data SET b = b + 1 WHERE cl_id = 5",
    "DELETE FROM clustering.cl_data WHERE cl_id = 5",
    "INSERT INTO clustering.cl_data (a, b, cl_id) VALUES (1, 2, 999)",
    # Rows from the client, as COPY brings them: "1,2,999".
    "COPY clustering.cl_data (a, b, cl_id) FROM STDIN WITH (FORMAT csv)",
    "TRUNCATE clustering.cl_data; INSERT INTO clustering.cl_data (a, b, cl_id) VALUES (1, 2, 1)",
    "ALTER TABLE clustering.cl_data ALTER COLUMN b TYPE float8 USING b * 2",
    "ALTER TABLE clustering.cl_data DROP COLUMN b",
    "ALTER TABLE clustering.cl_data ADD COLUMN z int4 DEFAULT 3",
    "ALTER TABLE clustering.cl_data RENAME COLUMN b TO bb",
    # The same name and type again: no write, no rewrite, another attribute number.
    "ALTER TABLE clustering.cl_data DROP COLUMN b, ADD COLUMN b float8 DEFAULT 7",
    # Numbers given by another hand than the preprocessing's.
    "ALTER TABLE clustering.cl_data DROP COLUMN cl_id; "
    "ALTER TABLE clustering.cl_data ADD COLUMN cl_id int8; "
    "UPDATE clustering.cl_data SET cl_id = 1000 - a",
    # A work table that no load made, in place of the loaded one.
    "CREATE TABLE clustering.otra AS SELECT * FROM clustering.cl_data; "
    "DROP TABLE clustering.cl_data; ALTER TABLE clustering.otra RENAME TO cl_data",
    "CLUSTER clustering.cl_data USING cl_data_orden",
]


@pytest.mark.parametrize("change", CHANGES_AFTER_LOAD)
def test_the_kept_rows_are_never_read_once_the_work_table_changed(cur, change):
    cur.execute("DROP TABLE IF EXISTS public.pares")
    cur.execute("CREATE TABLE public.pares AS SELECT i AS a, (i % 17)::float8 AS b "
                "FROM generate_series(1, 200) i")
    load(cur, "public.pares")
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("CREATE INDEX cl_data_orden ON clustering.cl_data (b, cl_id)")
    assert read_both(cur)[:2] == (1, True), "the kept rows serve the reads before the change"
    if change.startswith("COPY"):
        cur.copy_expert(change, io.StringIO("1,2,999\n"))
    else:
        cur.execute(change)
    cur.execute("select clustering.preprocessing_py()")
    had, used, same_ids, same_X, _, same_digest = read_both(cur)
    assert had == 1, "the load kept nothing to be wrongly read"
    assert not used, "the kept rows were read"
    assert same_ids and same_X and same_digest


COLUMN_CHANGES = [
    # (a change of the work table's columns, the features it leaves)
    ("ALTER TABLE clustering.cl_data DROP COLUMN d, ADD COLUMN d float8 DEFAULT 7",
     ["a", "b", "c", "d"]),
    ("ALTER TABLE clustering.cl_data ALTER COLUMN d TYPE int4 USING d::int4 % 5",
     ["a", "b", "c", "d"]),
    ("ALTER TABLE clustering.cl_data DROP COLUMN d", ["a", "b", "c"]),
]


@pytest.mark.parametrize("preprocessed", [True, False],
                         ids=["after the preprocessing", "before the preprocessing"])
@pytest.mark.parametrize("change, features", COLUMN_CHANGES, ids=[c[0] for c in COLUMN_CHANGES])
def test_a_run_after_a_column_change_clusters_the_table_as_it_now_stands(
        cur, preprocessed, change, features):
    from sklearn.cluster import KMeans

    cur.execute("DROP TABLE IF EXISTS public.cuatro")
    cur.execute("CREATE TABLE public.cuatro AS SELECT i AS a, (i % 7)::float8 AS b, "
                "sqrt(i) AS c, (i * 37 % 101)::float8 AS d FROM generate_series(1, 300) i")
    cur.execute("SELECT a, b, c, d FROM public.cuatro ORDER BY a")
    loaded = cur.fetchall()
    load(cur, "public.cuatro")
    if preprocessed:
        run_kmeans(cur)
        cur.execute(change)
        report = dict(item.split(":", 1) for item in call(cur, "run", 3).split(","))
    else:
        cur.execute(change)
        report = run_kmeans(cur)
    cur.execute("SELECT features FROM clustering.cl_model")
    assert cur.fetchone()[0] == features
    cur.execute("SELECT " + ", ".join(features) + " FROM clustering.cl_data ORDER BY cl_id")
    now = cur.fetchall()
    assert (features, now) != (["a", "b", "c", "d"], loaded), "the change changes nothing"
    init, n_init, algorithm, max_iter, tol, seed = DEFAULTS
    local = KMeans(n_clusters=3, init=init, n_init=n_init, algorithm=algorithm,
                   max_iter=max_iter, tol=tol, random_state=seed).fit(now)
    assert math.isclose(float(report["inertia"]), local.inertia_, rel_tol=1e-12)
    assert int(report["n_iter"]) == local.n_iter_
    # The results page shows beside each row the label of the values it shows.
    assert [r[-1] for r in result_rows(cur)] == local.labels_.tolist()


def test_the_kept_rows_serve_every_read_while_the_load_stands(cur):
    make_measures(cur, "lirios", seed=1)
    load(cur, "public.lirios")
    cur.execute("select clustering.preprocessing_py()")
    assert read_both(cur)[:2] == (1, True)
    # An estimate, a run, a later transaction and a write undone: the load still stands.
    estimate(cur)
    call(cur, "run", 3)
    cur.connection.commit()
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SAVEPOINT before")
    cur.execute("UPDATE clustering.cl_data SET largo = largo + 1 WHERE cl_id = 3")
    cur.execute("ROLLBACK TO SAVEPOINT before")
    assert read_both(cur) == (1, True, True, True, (150, 4), True)
    # A write ends it: the next read reads the table, and the kept rows go.
    cur.execute("UPDATE clustering.cl_data SET largo = largo + 1 WHERE cl_id = 3")
    assert read_both(cur)[:4] == (1, False, True, True)
    assert read_both(cur)[:2] == (0, False), "the rows of a load that no longer stands stay"


def test_a_load_that_is_rolled_back_leaves_the_earlier_one(cur):
    make_measures(cur, "lirios", seed=1)
    make_measures(cur, "otros", seed=2)
    load(cur, "public.lirios")
    run_kmeans(cur)
    clustered = result_rows(cur)
    cur.execute("SAVEPOINT before")
    load(cur, "public.otros")
    cur.execute("ROLLBACK TO SAVEPOINT before")
    # The rows kept by the undone load belong to no load that stands.
    had, used, same_ids, same_X, _, _ = read_both(cur)
    assert (had, used) == (1, False) and same_ids and same_X
    assert result_rows(cur) == clustered


def test_a_table_with_values_no_float8_holds_is_still_loaded(cur):
    cur.execute("DROP TABLE IF EXISTS public.enormes")
    cur.execute("CREATE TABLE public.enormes AS SELECT i::numeric AS a, "
                "CASE WHEN i = 3 THEN 1e400 ELSE i END::numeric AS b "
                "FROM generate_series(1, 10) i")
    load(cur, "public.enormes")
    cur.execute("SELECT fingerprint IS NULL FROM clustering.cl_load")
    assert cur.fetchone()[0]
    cur.execute("SAVEPOINT before")
    with pytest.raises(psycopg2.Error) as failure:
        run_kmeans(cur, k=2)
    assert "out of range" in failure.value.diag.message_primary
    cur.execute("ROLLBACK TO SAVEPOINT before")


def test_the_preprocessing_numbers_the_rows_from_the_first_page_as_the_load_read_them(cur):
    # A table larger than a quarter of the shared buffers is scanned from wherever another scan
    # of it last stood, unless told otherwise; a scan stopped half-way leaves that place behind.
    cur.execute("SELECT setting::int8 FROM pg_settings WHERE name = 'shared_buffers'")
    pages_needed = cur.fetchone()[0] // 4 + 200
    rows = pages_needed * 5
    cur.execute("DROP TABLE IF EXISTS public.largas")
    cur.execute("CREATE TABLE public.largas AS SELECT i, (i %% 101)::float8 AS x, "
                "(SELECT string_agg(md5(i::text || j), '') FROM generate_series(1, 47) j) "
                "AS relleno FROM generate_series(1, %s) i", (rows,))
    load(cur, "public.largas")
    cur.execute("SELECT pg_relation_size('clustering.cl_data') / 8192")
    assert cur.fetchone()[0] > pages_needed - 200
    cur.execute("SELECT count(*) FROM (SELECT i FROM clustering.cl_data LIMIT %s) s",
                (rows // 2,))
    cur.execute("select clustering.preprocessing_py()")
    cur.execute("SELECT i FROM clustering.cl_data WHERE cl_id = 1")
    assert cur.fetchone()[0] == 1
    had, used, same_ids, same_X, _, same_digest = read_both(cur)
    assert (had, used) == (1, True)
    assert same_ids and same_X and same_digest


def test_every_numeric_type_reaches_the_rows_as_the_server_casts_it_to_float8(cur):
    # Each type travels as itself and becomes float64 in numpy: the values must be those of the
    # server's own cast, int8 beyond 2**53 (rounded) and float4 included, the types interleaved
    # and a NULL in each.
    cur.execute("DROP TABLE IF EXISTS public.tipos")
    cur.execute("CREATE TABLE public.tipos AS SELECT (i * 7 - 300)::int2 AS a, "
                "(i::int8 * 9007199254740993 % 9223372036854775807)::int8 AS b, "
                "(i * 1234567)::int4 AS c, (i / 7.0)::float4 AS d, sin(i) AS e, "
                "(i / 3.0)::numeric AS f, (-i)::int2 AS g, 'x' || i AS t "
                "FROM generate_series(1, 300) i")
    for column, row in zip("abcdefg", (5, 17, 100, 200, 250, 299, 1)):
        cur.execute(f"UPDATE public.tipos SET {column} = NULL WHERE c = {row} * 1234567")
    load(cur, "public.tipos")
    cur.execute("select clustering.preprocessing_py()")
    had, used, same_ids, same_X, shape, same_digest = read_both(cur)
    assert (had, used) == (1, True) and same_ids and same_X and same_digest
    assert shape == (293, 7)
    cur.connection.notices.clear()
    cur.execute('''DO $$
plpy.execute("SELECT clustering._cargar()")
lib = GD["clustering"]
ids, X = lib.read_matrix(lib.feature_names(lib.prepared_columns()))
plpy.notice(repr((ids.tolist(), X.tolist())))
$$ LANGUAGE plpython3u''')
    ids, X = eval(cur.connection.notices[-1].split("NOTICE:", 1)[1].strip())
    cur.execute("SELECT cl_id, a::float8, b::float8, c::float8, d::float8, e::float8, f::float8, "
                "g::float8 FROM clustering.cl_data ORDER BY cl_id")
    rows = cur.fetchall()
    assert ids == [r[0] for r in rows]
    assert X == [list(r[1:]) for r in rows]
    assert any(v != int(v) for r in X for v in r[3:4]), "float4 values with a fraction"
    assert any(abs(r[1]) > 2 ** 53 for r in X), "int8 values a float64 rounds"


ROWS_BEFORE_THE_LOAD = [
    # (what happens: whether another session made the copy, the steps between the copy and the
    # load's record, whether the load keeps the rows)
    ("the copy in the load's transaction", False, [], True),
    ("the copy committed first", False, ["COMMIT"], True),
    ("rows taken out in the load's transaction", False,
     ["DELETE FROM clustering.cl_data WHERE a % 3 = 0"], True),
    ("the copy made by another session", True, [], True),
    ("rows added to a copy that another session made: more than the load's session put in",
     True, ["INSERT INTO clustering.cl_data SELECT * FROM clustering.cl_data LIMIT 7"], False),
]


@pytest.mark.parametrize("what, elsewhere, steps, keeps", ROWS_BEFORE_THE_LOAD,
                         ids=[c[0] for c in ROWS_BEFORE_THE_LOAD])
def test_the_load_knows_how_many_rows_it_reads_however_the_copy_was_made(
        server, database, conn, what, elsewhere, steps, keeps):
    with conn.cursor() as c:
        c.execute("DROP TABLE IF EXISTS public.pares")
        c.execute("CREATE TABLE public.pares AS SELECT i AS a, (i % 17)::float8 AS b "
                  "FROM generate_series(1, 200) i")
        conn.commit()
    copier = connect(server, database) if elsewhere else conn
    with copier.cursor() as c:
        c.execute(DROP_WORK_TABLE)
        c.execute(CREATE_WORK_TABLE + "public.pares")
    if elsewhere:
        copier.commit()
        copier.close()
    with conn.cursor() as c:
        for step in steps:
            if step == "COMMIT":
                conn.commit()
            else:
                c.execute(step)
        c.execute("SELECT clustering.load_py('public', 'pares')")
        c.execute("select clustering.preprocessing_py()")
        had, used, same_ids, same_X, _, same_digest = read_both(c)
    assert (had, used) == ((1, True) if keeps else (0, False))
    assert same_ids and same_X and same_digest


# ---------------------------------------------------------------- the memory of a load

def kept_mib(cur):
    cur.connection.notices.clear()
    cur.execute('''DO $$
plpy.execute("SELECT clustering._cargar()")
plpy.notice(repr(sum(a.nbytes for rows in GD["clustering"].kept.values() for a in rows)))
$$ LANGUAGE plpython3u''')
    return int(cur.connection.notices[-1].split("NOTICE:", 1)[1]) / 2 ** 20


# A small bound, so that small tables show what the default does to large ones.
BOUND_MIB = 48
WIDE_COLUMNS = 100


def make_wide(cur, name, rows):
    """rows x WIDE_COLUMNS int2 columns: some 230 bytes a row on disk, 808 as kept."""
    cur.execute(f"DROP TABLE IF EXISTS public.{name}")
    cur.execute(f"CREATE TABLE public.{name} AS SELECT "
                + ", ".join(f"((i * {j + 3}) % 30000)::int2 AS c{j}" for j in range(WIDE_COLUMNS))
                + f" FROM generate_series(1, {rows}) i")
    cur.connection.commit()


@pytest.mark.parametrize("rows, keeps", [
    # Its rows as kept take 31 MiB: kept, and the load holds little more than that meanwhile.
    (40000, True),
    # They would take 62 MiB, though the table is 18 MiB: nothing kept, nothing held.
    (80000, False),
])
def test_a_load_of_a_wide_narrow_table_stays_within_the_bound(server, database, rows, keeps):
    setup = connect(server, database)
    with setup.cursor() as c:
        make_wide(c, "estrecha", rows)
        make_wide(c, "pizca", 10)
    setup.close()
    session = connect(server, database)
    try:
        with session.cursor() as c:
            # The module, numpy and the plans in place first, as after any earlier load.
            load(c, "public.pizca")
            c.execute("DO $$ GD['clustering'].MAX_KEPT_BYTES = %s $$ LANGUAGE plpython3u"
                      % (BOUND_MIB * 2 ** 20))
            session.commit()
            for _ in range(3):
                c.execute(DROP_WORK_TABLE)
                c.execute(CREATE_WORK_TABLE + "public.estrecha")
                resident_before, _ = backend_memory(c)
                c.execute("EXECUTE record_load ('public', 'estrecha')")
                session.commit()
                resident, peak = backend_memory(c)
                kept = kept_mib(c)
                expected = rows * (WIDE_COLUMNS + 1) * 8 / 2 ** 20
                assert kept == (pytest.approx(expected) if keeps else 0)
                assert resident - resident_before <= BOUND_MIB, (resident_before, resident)
                # No load rises far above what it keeps meanwhile (the peak is the process's
                # own, so the first load is the one that would set it).
                assert peak - resident_before <= 1.5 * kept + 2, (resident_before, peak, kept)
    finally:
        session.close()
