"""A k-means run through the real window: the page receives the run report and, on the shell's
event service, the progress texts of the run in the order the command sent them."""

import pytest

from conftest import SOURCE_DIR
from support import (admin_query, fresh_database, heard_progress, install_db_functions,
                     invoke_hearing_progress, superuser_details_for)

RUN_ARGS = {"nClusters": 3, "initMethod": "k-means++", "nInit": 4, "algorithm": "lloyd",
            "maxIter": 100, "tolerance": 0.0001, "randomSeed": 1}
PROGRESS = ["Preprocesando la tabla...", "Ejecutando el algoritmo K-Means...",
            "Obteniendo estadisticas..."]


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_km_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        # Three groups of ten rows far apart in two features.
        rows = [(cx + (i % 5) * 0.3, cy + (i // 5) * 0.3)
                for cx, cy in ((0, 100), (0, -100), (100, 0)) for i in range(10)]
        admin_query(server, "CREATE TABLE puntos (x float8, y float8); INSERT INTO puntos VALUES "
                    + ", ".join(f"({x}, {y})" for x, y in rows), database=name)
        yield name


def test_kmeans_main_answers_the_report_and_the_page_hears_its_progress(app, server, database):
    app.open()
    assert app.invoke("database_connect",
                      {"connectionDetails": superuser_details_for(server, database)})[0] == "ok"
    try:
        assert app.invoke("load_table_for_kmeanspy", {"table": "puntos", "schema": "public"}) \
            == ("ok", None)
        app.driver.set_script_timeout(120)  # the first run imports scikit-learn in the backend
        outcome = invoke_hearing_progress(app, "kmeans_main", RUN_ARGS)
        assert outcome[0] == "ok", outcome
        report = outcome[1]
        assert [list(item.keys()) for item in report] == [["name", "value"]] * len(report)
        names = [item["name"] for item in report]
        assert {"inertia", "n_iter", "time_fit"} <= set(names)
        assert names[-2:] == ["row_count", "column_count"]
        assert report[-2]["value"] == "30"

        # The events were accepted before the answer; they may land just after it.
        assert heard_progress(app, len(PROGRESS)) == PROGRESS
    finally:
        app.driver.set_script_timeout(30)
        app.invoke("database_disconnect")
