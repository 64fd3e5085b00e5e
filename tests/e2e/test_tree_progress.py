"""A tree command's progress texts reach the listening page through the real window, in the
order the command sends them, and its report arrives as the answer."""

import os
import subprocess
import time
import uuid

import psycopg2
import pytest

SOURCE_DIR = os.environ.get("PGQ_E2E_SOURCE_DIR", "")

WEATHER = [
    ("sunny", "hot", "high", "false", "no"), ("sunny", "hot", "high", "true", "no"),
    ("overcast", "hot", "high", "false", "yes"), ("rainy", "mild", "high", "false", "yes"),
    ("rainy", "cool", "normal", "false", "yes"), ("rainy", "cool", "normal", "true", "no"),
    ("overcast", "cool", "normal", "true", "yes"), ("sunny", "mild", "high", "false", "no"),
    ("sunny", "cool", "normal", "false", "yes"), ("rainy", "mild", "normal", "false", "yes"),
    ("sunny", "mild", "normal", "true", "yes"), ("overcast", "mild", "high", "true", "yes"),
    ("overcast", "hot", "normal", "false", "yes"), ("rainy", "mild", "high", "true", "no"),
]


def server_settings():
    path = os.environ.get("PGQ_PG_ENV")
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def connect(server, database):
    return psycopg2.connect(host=server["PGQ_PG_HOST"], port=server["PGQ_PG_PORT"],
                            user=server["PGQ_PG_SUPERUSER"], password=server["PGQ_PG_SUPERPASS"],
                            dbname=database)


@pytest.fixture(scope="module")
def server():
    settings = server_settings()
    if not settings:
        pytest.skip("no test server: run with PGQ_PG_ENV naming the file of scripts/test-postgres")
    return settings


@pytest.fixture(scope="module")
def database(server):
    """A fresh database with the db/ schemas installed and the nominal weather table."""
    name = "e2e_tree_" + uuid.uuid4().hex[:12]
    admin = connect(server, "postgres")
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f'CREATE DATABASE "{name}"')
    try:
        env = dict(os.environ, PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"],
                   PGUSER=server["PGQ_PG_SUPERUSER"], PGPASSWORD=server["PGQ_PG_SUPERPASS"])
        subprocess.run([os.path.join(SOURCE_DIR, "db", "install"), name], env=env, check=True,
                       capture_output=True, timeout=300)
        conn = connect(server, name)
        with conn.cursor() as cur:
            cur.execute("CREATE TABLE weather (outlook text, temperature text, humidity text, "
                        "windy text, play text)")
            cur.executemany("INSERT INTO weather VALUES (%s, %s, %s, %s, %s)", WEATHER)
        conn.commit()
        conn.close()
        yield name
    finally:
        with admin.cursor() as cur:
            cur.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
        admin.close()


def stored_report(server, database):
    conn = connect(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT coalesce(string_agg(valor, '' ORDER BY orden), '') "
                        "FROM algoritmos_arbol.textos_evaluacion_filas")
            return cur.fetchone()[0]
    finally:
        conn.close()


CASES = [
    ("evaluation_training_table", {"algorithm": "ID3"},
     ["Eliminando texto de ejecución anterior...", "Creando Arbol ID3...", "Evaluando Arbol...",
      "Generando textos de evaluación...", "Obteniendo textos de evaluación..."]),
    ("evaluation_crossfold_validation", {"algorithm": "C4.5", "foldNumber": 2},
     ["Eliminando texto de ejecución anterior...",
      "Evaluando Arbol C4.5 con Crossfold Validation...", "Generando textos de evaluación...",
      "Obteniendo textos de evaluación..."]),
]


@pytest.mark.parametrize("command,extra,expected", CASES, ids=[c[0] for c in CASES])
def test_tree_progress_reaches_the_page_in_order(app, server, database, command, extra,
                                                  expected):
    app.open()
    details = {"name": "e2e", "host": server["PGQ_PG_HOST"], "database": database,
               "port": int(server["PGQ_PG_PORT"]), "user": server["PGQ_PG_SUPERUSER"],
               "password": server["PGQ_PG_SUPERPASS"]}
    connected = app.invoke("database_connect", {"connectionDetails": details})
    assert connected[0] == "ok", connected
    args = {"table": "weather", "atribute": "play", "schema": "public", "minimalObjects": 1,
            "confidenceFactor": 0.25}
    args.update(extra)
    try:
        outcome = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__progress = [];
            window.__shell.listen('progress', (e) => window.__progress.push(e.payload.message))
              .then(() => window.__shell.invoke(arguments[0], arguments[1]))
              .then((value) => done(['ok', value]), (error) => done(['error', error.message]));
        """, command, args)
        assert outcome[0] == "ok", outcome
        assert outcome[1] == stored_report(server, database)
        assert outcome[1]  # the real functions always report something

        # Events accepted before the answer may reach the page just after it.
        seen = []
        for _ in range(50):
            seen = app.driver.execute_script("return window.__progress")
            if len(seen) >= len(expected):
                break
            time.sleep(0.1)
        assert seen == expected
    finally:
        app.invoke("database_disconnect")
