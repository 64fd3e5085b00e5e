"""The connection and browsing commands as the pages call them: through the real window's
bridge, against the throw-away PostgreSQL server of the run (settings in $PGQ_PG_ENV)."""

import uuid

import pytest

from support import (admin_query, client_backends, details_for, fresh_database,
                     quote_identifier, wait_for_backends, wait_until)

NO_CONNECTION = "No hay una conexión Activa"
DISCONNECTED = "Se desconectó de manera exitosa"
CONNECT_FAILED = "Falló la conexión al servidor de base de datos: '"

# Schemas made in the test database besides public: "pg" alone is listed, "pgdata" matches
# 'pg_%' and is not; the non-ASCII name checks the text on its way through the bridge.
LISTED_SCHEMAS = ["pg", "Año 2024"]
HIDDEN_SCHEMAS = ["pgdata"]


@pytest.fixture(scope="module")
def database(server):
    """A fresh database owned by the plain role, with the schemas above; dropped afterwards."""
    role = quote_identifier(server["PGQ_PG_USER"])
    with fresh_database(server, "e2e_", owner=server["PGQ_PG_USER"]) as name:
        for schema in LISTED_SCHEMAS + HIDDEN_SCHEMAS:
            admin_query(server, f"CREATE SCHEMA {quote_identifier(schema)} AUTHORIZATION {role}",
                        database=name)
        yield name


@pytest.fixture
def page(app):
    """The page with its start-up behind it, and nothing connected before or after the test.

    The page application may disconnect once as it starts; that call must reach the back end
    before the test's own calls, so the test waits until the application has drawn into its
    mount point (which is empty but for the start script until then)."""
    wait_until(lambda: app.driver.execute_script(
        "const root = document.body.firstElementChild;"
        "return !!root && [...root.children].some((e) => e.tagName !== 'SCRIPT')"),
        "the page application to draw into its mount point")
    assert app.invoke("database_disconnect") == ("ok", DISCONNECTED)
    yield app
    app.invoke("database_disconnect")


@pytest.mark.parametrize("cmd, args", [
    ("test_connection", {}),
    ("get_schemas", {}),
    ("get_tables", {"schema": "public"}),
])
def test_commands_without_a_connection_answer_the_guard_text(page, cmd, args):
    assert page.invoke(cmd, args) == ("error", NO_CONNECTION)


def test_connect_answers_the_pid_of_its_own_server_process(page, server, database):
    assert wait_for_backends(server, database, []) == []
    outcome = page.invoke("database_connect",
                          {"connectionDetails": details_for(server, database)})
    assert outcome[0] == "ok", outcome
    pid = outcome[1]
    assert isinstance(pid, int) and not isinstance(pid, bool), outcome
    assert client_backends(server, database) == [(pid, server["PGQ_PG_USER"])]

    assert page.invoke("test_connection") == ("ok", admin_query(server, "SELECT version()")[0][0])

    # A second connect swaps: the new process answers, the old one goes away.
    again = page.invoke("database_connect", {"connectionDetails": details_for(server, database)})
    assert again[0] == "ok" and again[1] != pid, (pid, again)
    assert wait_for_backends(server, database, [(again[1], server["PGQ_PG_USER"])]) == [
        (again[1], server["PGQ_PG_USER"])]

    assert page.invoke("database_disconnect") == ("ok", DISCONNECTED)
    assert wait_for_backends(server, database, []) == []
    assert page.invoke("test_connection") == ("error", NO_CONNECTION)


def test_get_schemas_answers_the_listed_schemas(page, server, database):
    assert page.invoke("database_connect",
                       {"connectionDetails": details_for(server, database)})[0] == "ok"
    outcome = page.invoke("get_schemas")
    assert outcome[0] == "ok", outcome
    assert sorted(outcome[1]) == sorted(["public"] + LISTED_SCHEMAS)

    # The same rows in the same order as the server gives them to a client of its own, with the
    # role's view of the catalogue.
    rows = admin_query(server,
                       f"SET ROLE {quote_identifier(server['PGQ_PG_USER'])}; "
                       "SELECT schema_name FROM information_schema.schemata "
                       "WHERE schema_name NOT LIKE 'pg_%' "
                       "AND schema_name != 'information_schema'", database=database)
    assert outcome[1] == [row[0] for row in rows]


def test_a_wrong_password_answers_the_connect_text_and_keeps_the_connection(
        page, server, database):
    first = page.invoke("database_connect", {"connectionDetails": details_for(server, database)})
    assert first[0] == "ok", first

    wrong = "no-es-la-clave-" + uuid.uuid4().hex[:8]
    outcome = page.invoke("database_connect",
                          {"connectionDetails": details_for(server, database, wrong)})
    assert outcome[0] == "error", outcome
    text = outcome[1]
    assert text.startswith(CONNECT_FAILED) and text.endswith("'"), text
    assert f'password authentication failed for user "{server["PGQ_PG_USER"]}"' in text, text
    assert wrong not in text and server["PGQ_PG_PASS"] not in text

    # The connection made before still serves, on the same server process.
    assert wait_for_backends(server, database, [(first[1], server["PGQ_PG_USER"])]) == [
        (first[1], server["PGQ_PG_USER"])]
    assert page.invoke("get_schemas")[0] == "ok"
    assert page.invoke("test_connection")[0] == "ok"
