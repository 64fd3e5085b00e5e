"""Progress events sent by a running command reach the page that listens."""

import os
import time

import pytest

KMEANS_ARGS = {"nClusters": 3, "initMethod": "k-means++", "nInit": 1, "algorithm": "lloyd",
               "maxIter": 10, "tolerance": 0.0001, "randomSeed": 1}


def server_settings():
    """The throw-away PostgreSQL server of the ctest fixture, or None outside it."""
    path = os.environ.get("PGQ_PG_ENV")
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def test_a_commands_progress_reaches_the_listening_page(app):
    server = server_settings()
    if not server:
        pytest.skip("no test server: run through ctest, which sets PGQ_PG_ENV")
    app.open()
    # A database without the clustering functions: the run sends its first progress text and
    # then fails at the step it announced, which is all this test needs from the database.
    details = {"name": "e2e", "host": server["PGQ_PG_HOST"], "database": "postgres",
               "port": int(server["PGQ_PG_PORT"]), "user": server["PGQ_PG_SUPERUSER"],
               "password": server["PGQ_PG_SUPERPASS"]}
    connected = app.invoke("database_connect", {"connectionDetails": details})
    assert connected[0] == "ok", connected
    try:
        outcome = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__progress = [];
            window.__shell.listen('progress', (e) => window.__progress.push(e.payload.message))
              .then(() => window.__shell.invoke('kmeans_main', arguments[0]))
              .then((value) => done(['ok', value]), (error) => done(['error', error.message]));
        """, KMEANS_ARGS)
        if outcome[0] == "error" and "todavía no está implementado" in outcome[1]:
            pytest.skip("kmeans_main is not built yet: " + outcome[1])
        assert outcome[0] == "error"
        assert outcome[1].startswith("Error al tratar de preprocesar la tabla: '"), outcome

        # The event was accepted before the command failed; it may reach the page just after
        # the answer, so it is awaited rather than read at once.
        seen = []
        for _ in range(50):
            seen = app.driver.execute_script("return window.__progress")
            if seen:
                break
            time.sleep(0.1)
        assert seen == ["Preprocesando la tabla..."]
    finally:
        app.invoke("database_disconnect")
