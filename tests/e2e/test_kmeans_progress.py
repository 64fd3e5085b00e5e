"""A k-means run through the real window: the page receives the run report and, on the shell's
event service, the progress texts of the run in the order the command sent them."""

import os
import pathlib
import subprocess
import time
import uuid

import psycopg2
import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
RUN_ARGS = {"nClusters": 3, "initMethod": "k-means++", "nInit": 4, "algorithm": "lloyd",
            "maxIter": 100, "tolerance": 0.0001, "randomSeed": 1}
PROGRESS = ["Preprocesando la tabla...", "Ejecutando el algoritmo K-Means...",
            "Obteniendo estadisticas..."]


def server_settings():
    path = os.environ.get("PGQ_PG_ENV")
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def admin(server, database, statement):
    """Runs one statement as the superuser outside any transaction block."""
    conn = psycopg2.connect(host=server["PGQ_PG_HOST"], port=server["PGQ_PG_PORT"],
                            user=server["PGQ_PG_SUPERUSER"], password=server["PGQ_PG_SUPERPASS"],
                            dbname=database)
    try:
        conn.autocommit = True
        with conn.cursor() as cur:
            cur.execute(statement)
    finally:
        conn.close()


@pytest.fixture(scope="module")
def database():
    server = server_settings()
    if not server:
        pytest.skip("no test server: run through ctest, which sets PGQ_PG_ENV")
    name = "e2e_km_" + uuid.uuid4().hex[:10]
    admin(server, "postgres", f'CREATE DATABASE "{name}"')
    env = dict(os.environ, PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"],
               PGUSER=server["PGQ_PG_SUPERUSER"], PGPASSWORD=server["PGQ_PG_SUPERPASS"])
    subprocess.run([str(SOURCE_DIR / "db" / "install"), name], env=env, check=True,
                   capture_output=True, timeout=300)
    # Three groups of ten rows far apart in two features.
    rows = [(cx + (i % 5) * 0.3, cy + (i // 5) * 0.3)
            for cx, cy in ((0, 100), (0, -100), (100, 0)) for i in range(10)]
    admin(server, name, "CREATE TABLE puntos (x float8, y float8); INSERT INTO puntos VALUES "
          + ", ".join(f"({x}, {y})" for x, y in rows))
    yield server, name
    admin(server, "postgres", f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


def test_kmeans_main_answers_the_report_and_the_page_hears_its_progress(app, database):
    server, name = database
    app.open()
    details = {"name": "e2e", "host": server["PGQ_PG_HOST"], "database": name,
               "port": int(server["PGQ_PG_PORT"]), "user": server["PGQ_PG_SUPERUSER"],
               "password": server["PGQ_PG_SUPERPASS"]}
    assert app.invoke("database_connect", {"connectionDetails": details})[0] == "ok"
    try:
        assert app.invoke("load_table_for_kmeanspy", {"table": "puntos", "schema": "public"}) \
            == ("ok", None)
        app.driver.set_script_timeout(120)  # the first run imports scikit-learn in the backend
        outcome = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__progress = [];
            window.__shell.listen('progress', (e) => window.__progress.push(e.payload.message))
              .then(() => window.__shell.invoke('kmeans_main', arguments[0]))
              .then((value) => done(['ok', value]), (error) => done(['error', error.message]));
        """, RUN_ARGS)
        assert outcome[0] == "ok", outcome
        report = outcome[1]
        assert [list(item.keys()) for item in report] == [["name", "value"]] * len(report)
        names = [item["name"] for item in report]
        assert {"inertia", "n_iter", "time_fit"} <= set(names)
        assert names[-2:] == ["row_count", "column_count"]
        assert report[-2]["value"] == "30"

        # The events were accepted before the answer; they may land just after it.
        seen = []
        for _ in range(50):
            seen = app.driver.execute_script("return window.__progress")
            if len(seen) >= len(PROGRESS):
                break
            time.sleep(0.1)
        assert seen == PROGRESS
    finally:
        app.driver.set_script_timeout(30)
        app.invoke("database_disconnect")
