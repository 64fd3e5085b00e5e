"""A connection that the server ends under the window: a terminated session is opened again
without the user noticing; a stopped server is reported in words, and the status bar shows that
no connection is left.

The test stops its server, so it runs one of its own (scripts/test-postgres), never the run's."""

import os
import subprocess
import tempfile

import pytest

from conftest import SOURCE_DIR, app_config, data_directory
from pages import Page
from support import admin_query, read_server_env, wait_until

LOST = ('Se perdió la conexión con el servidor de base de datos. Vuelva a abrirla desde '
        '"Conexión".')
ENTRY = "Servidor propio"
SPLIT_ROUTE = "preprocessing/split_table"


def _script(verb, env_file):
    subprocess.run([str(SOURCE_DIR / "scripts" / "test-postgres"), verb, str(env_file)],
                   check=True, capture_output=True, timeout=180)


@pytest.fixture
def own_server():
    """A server of this test's own, with a table to split and the split's schema; stopped and
    removed on the way out, whatever the test did to it."""
    with tempfile.TemporaryDirectory(prefix="pgq-e2e-own-") as scratch:
        env_file = os.path.join(scratch, "server.env")
        _script("start", env_file)
        try:
            settings = read_server_env(env_file)
            admin_query(settings, "CREATE TABLE public.datos AS SELECT g AS x FROM "
                                  "generate_series(1, 10) AS g; "
                                  "CREATE SCHEMA algoritmos_arbol_datos")
            yield settings, env_file
        finally:
            if os.path.exists(env_file):
                _script("stop", env_file)


def app_backend(settings):
    """The server process of the window's connection, the one client session on the server."""
    rows = admin_query(settings, "SELECT pid FROM pg_stat_activity WHERE backend_type = "
                                 "'client backend' AND pid <> pg_backend_pid()")
    assert len(rows) == 1, rows
    return rows[0][0]


def wait_gone(pid):
    def gone():
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        return False
    wait_until(gone, "the server process to leave")


@pytest.fixture
def page(app):
    driven = Page(app)
    yield driven
    # A reload leaves the back end with no connection; the entry leaves the file and keyring.
    driven.open()
    (data_directory() / "connections.json").unlink(missing_ok=True)
    subprocess.run(["secret-tool", "clear", "xdg:schema", app_config()["identifier"] + ".Password",
                    "name", ENTRY], capture_output=True, timeout=30, check=False)


def test_a_terminated_session_goes_on_and_a_stopped_server_leaves_no_connection(page, own_server):
    settings, env_file = own_server
    page.connect(settings, "postgres", name=ENTRY)
    connected = f"Conexión Actual: postgres @ {settings['PGQ_PG_HOST']}:{settings['PGQ_PG_PORT']}"
    assert page.status() == connected

    pid = app_backend(settings)
    admin_query(settings, "SELECT pg_terminate_backend(%s)", (pid,))
    wait_gone(pid)
    # The page's pickers browse at once: they find the server's names over a new session.
    page.go(SPLIT_ROUTE)
    page.pick("Tabla", "datos")
    assert page.status() == connected
    assert app_backend(settings) != pid

    _script("stop", env_file)
    page.click("Crear nuevas tablas")
    assert page.alert() == ("Error", LOST)
    page.screenshot("connection-lost")
    page.close_alert()
    assert page.status() == "Sin conexión"
