"""Progress events sent by a running command reach the page that listens."""

import pytest

from support import heard_progress, invoke_hearing_progress, superuser_details_for

KMEANS_ARGS = {"nClusters": 3, "initMethod": "k-means++", "nInit": 1, "algorithm": "lloyd",
               "maxIter": 10, "tolerance": 0.0001, "randomSeed": 1}


def test_a_commands_progress_reaches_the_listening_page(app, server):
    app.open()
    # A database without the clustering functions: the run sends its first progress text and
    # then fails at the step it announced, which is all this test needs from the database.
    connected = app.invoke("database_connect",
                           {"connectionDetails": superuser_details_for(server, "postgres")})
    assert connected[0] == "ok", connected
    try:
        outcome = invoke_hearing_progress(app, "kmeans_main", KMEANS_ARGS)
        if outcome[0] == "error" and "todavía no está implementado" in outcome[1]:
            pytest.skip("kmeans_main is not built yet: " + outcome[1])
        assert outcome[0] == "error"
        assert outcome[1].startswith("Error al tratar de preprocesar la tabla: '"), outcome

        # The event was accepted before the command failed; it may reach the page just after
        # the answer, so it is awaited rather than read at once.
        assert heard_progress(app, 1) == ["Preprocesando la tabla..."]
    finally:
        app.invoke("database_disconnect")
