"""A tree command's progress texts reach the listening page through the real window, in the
order the command sends them, and its report arrives as the answer."""

import pytest

from conftest import SOURCE_DIR
from support import (fresh_database, heard_progress, install_db_functions,
                     invoke_hearing_progress, superuser_connection, superuser_details_for)

WEATHER = [
    ("sunny", "hot", "high", "false", "no"), ("sunny", "hot", "high", "true", "no"),
    ("overcast", "hot", "high", "false", "yes"), ("rainy", "mild", "high", "false", "yes"),
    ("rainy", "cool", "normal", "false", "yes"), ("rainy", "cool", "normal", "true", "no"),
    ("overcast", "cool", "normal", "true", "yes"), ("sunny", "mild", "high", "false", "no"),
    ("sunny", "cool", "normal", "false", "yes"), ("rainy", "mild", "normal", "false", "yes"),
    ("sunny", "mild", "normal", "true", "yes"), ("overcast", "mild", "high", "true", "yes"),
    ("overcast", "hot", "normal", "false", "yes"), ("rainy", "mild", "high", "true", "no"),
]


@pytest.fixture(scope="module")
def database(server):
    """A fresh database with the db/ schemas installed and the nominal weather table."""
    with fresh_database(server, "e2e_tree_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        conn = superuser_connection(server, name)
        try:
            with conn.cursor() as cur:
                cur.execute("CREATE TABLE weather (outlook text, temperature text, "
                            "humidity text, windy text, play text)")
                cur.executemany("INSERT INTO weather VALUES (%s, %s, %s, %s, %s)", WEATHER)
            conn.commit()
        finally:
            conn.close()
        yield name


def stored_report(server, database):
    conn = superuser_connection(server, database)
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
    connected = app.invoke("database_connect",
                           {"connectionDetails": superuser_details_for(server, database)})
    assert connected[0] == "ok", connected
    args = {"table": "weather", "atribute": "play", "schema": "public", "minimalObjects": 1,
            "confidenceFactor": 0.25}
    args.update(extra)
    try:
        outcome = invoke_hearing_progress(app, command, args)
        assert outcome[0] == "ok", outcome
        assert outcome[1] == stored_report(server, database)
        assert outcome[1]  # the real functions always report something

        # Events accepted before the answer may reach the page just after it.
        assert heard_progress(app, len(expected)) == expected
    finally:
        app.invoke("database_disconnect")
