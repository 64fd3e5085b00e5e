"""The window when its web process dies under a command: nothing meant for the dead page reaches
the window (the application process lives on and serves the new page), the command the dead page
was waiting for is cancelled at the server without writing anything, so the new page is usable at
once, and a web process that dies at every start ends in a message instead of a loop.

Each test starts the application itself (attached_window): WebKit ends the WebDriver session of a
page whose web process died, and the window outlives it."""

import os
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import BINARY, OUTDIR, SOURCE_DIR, App, accessible_tree, attached_window
from pages import Page
from support import (admin_query, fresh_database, install_db_functions, superuser_details_for,
                     wait_for_backends, wait_until)
from test_shell_lifecycle import (RESTART_NOTICE, TITLE, kill_web_processes, web_processes_of,
                                  x_windows)

RUN_ROWS = 1_000_000
# Twenty-five executions over a million rows keep the server busy far longer than the new page
# needs to come up, so a page that waited behind the run would still be under its overlay.
LONG_RUN = {"nClusters": 4, "initMethod": "k-means++", "nInit": 25, "algorithm": "lloyd",
            "maxIter": 300, "tolerance": 0.0001, "randomSeed": 1}
IMPORT_LINES = 3_000_000
NOT_CONNECTED = "No hay una conexión Activa"
# What the window draws in place of the web view once the page application cannot start.
CANNOT_START = ("La página de la aplicación no puede iniciarse: su proceso terminó una y otra vez "
                "poco después de arrancar, y no se reinicia más.\n\nCierre la ventana y vuelva a "
                "abrir la aplicación.")

# Posts a command as the pages do, without waiting for its answer: the page dies before it comes.
POST = """
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
  .catch(() => {});
"""


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_death_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        admin_query(server, "CREATE TABLE public.muchos AS SELECT (g % 4) * 40 + random() * 24 "
                    "AS a, random() * 50 AS b, random() * 30 AS c, random() * 10 AS d "
                    f"FROM generate_series(1, {RUN_ROWS}) AS g", database=name)
        yield name


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    """A file whose import lasts a few seconds: copied for the server, then loaded by COPY."""
    path = tmp_path_factory.mktemp("death") / "grande.csv"
    with open(path, "w", encoding="utf-8") as f:
        f.write("a,b,c,d\n")
        block = "12345678,abcdefghij,3.14159265,zyxwvutsrq\n" * 1000
        for _ in range(IMPORT_LINES // 1000):
            f.write(block)
    return path


def clustering_tables(server, database):
    """Every table of the schema the runs write to, with its row count."""
    names = [row[0] for row in admin_query(
        server, "SELECT tablename FROM pg_tables WHERE schemaname = 'clustering' ORDER BY 1",
        database=database)]
    return {name: admin_query(server, f'SELECT count(*) FROM clustering."{name}"',
                              database=database)[0][0] for name in names}


def running_statements(server, database):
    return admin_query(server, "SELECT count(*) FROM pg_stat_activity WHERE datname = %s AND "
                       "state = 'active' AND pid <> pg_backend_pid()", (database,))[0][0]


def window_content(application):
    """What the application's one window holds, as a screen reader reads it: (role, name,
    showing) of each object right under its frame; None before the frame is there."""
    tree = accessible_tree(application.pid)
    frames = [] if tree is None else [child for child in tree["children"]
                                      if child["role"] == "frame" and child["name"] == TITLE]
    if len(frames) != 1:
        return None
    return [(child["role"], child["name"], child["showing"]) for child in frames[0]["children"]]


def has_told_the_launcher(pid):
    """Whether a web process has opened its message channel to the application: it does so only
    after it has told the launcher its process id, so from then on its death is a crash that the
    application handles, not a start that failed."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
        names = set()
        for thread in threads:
            with open(f"/proc/{pid}/task/{thread}/comm", encoding="utf-8",
                      errors="replace") as f:
                names.add(f.read().strip())
    except OSError:
        return False  # it ended, or a thread did, while being read
    # The thread that receives the channel's messages.
    return "ReceiveQueue" in names


def restarted_page(application, new_session):
    """The page application started again after its web process died: its alert read and
    closed, its start-up done."""
    page = Page(App(new_session()))
    assert page.alert() == ("Error", RESTART_NOTICE)
    page.close_alert()
    page.idle()
    assert application.poll() is None, "the application process ended"
    return page


def connected_page(server, database, new_session):
    page = Page(App(new_session()))
    page.open()
    assert page.app.invoke("database_connect",
                           {"connectionDetails": superuser_details_for(server, database)})[0] == "ok"
    return page


def start_long_run(page, server, database):
    """Starts the run as the clustering page does, once the table is loaded; answers the tables
    of the schema as they were between the two."""
    assert page.app.invoke("load_table_for_kmeanspy", {"table": "muchos", "schema": "public"}) \
        == ("ok", None)
    before = clustering_tables(server, database)
    page.driver.execute_script(POST, "kmeans_main", LONG_RUN)
    wait_until(lambda: running_statements(server, database) == 1, "the run at the server")
    return before


def test_kills_under_an_import_and_a_run_leave_the_application_serving(server, database,
                                                                      big_csv):
    """An answer of a dead page, returned to WebKit, crashed the application process. The kills
    fall in the middle of an import and of a run, as often as the restart budget allows."""
    with attached_window(BINARY, OUTDIR / "web-process-death.log", script_timeout_s=120) as (
            application, new_session):
        for round_number, command in enumerate(["table_from_file", "kmeans_main",
                                                "table_from_file"]):
            page = connected_page(server, database, new_session)
            table = f"importada_{round_number}"
            before = clustering_tables(server, database)
            if command == "table_from_file":
                page.driver.execute_script(POST, "table_from_file", {
                    "filePath": str(big_csv), "delimiter": ",", "quote": "\"",
                    "encoding": "Utf8", "nullString": "", "table": table, "schema": "public",
                    "headers": [{"name": name, "datatype": "TEXT"} for name in "abcd"]})
                time.sleep(1)
            else:
                page.app.driver.set_script_timeout(120)  # the first fit imports scikit-learn
                before = start_long_run(page, server, database)
            kill_web_processes(application)

            page = restarted_page(application, new_session)
            assert page.status() == "Sin conexión"
            # The dead page's command wrote nothing, and nothing of it runs any more.
            assert wait_for_backends(server, database, [], deadline_s=30) == []
            assert admin_query(server, "SELECT count(*) FROM pg_tables WHERE tablename = %s",
                               (table,), database=database)[0][0] == 0
            assert clustering_tables(server, database) == before

        # The window still serves: the connection page connects, and a feature page browses.
        page = Page(App(new_session()))
        page.connect(server, database)
        assert page.app.invoke("test_connection")[0] == "ok"
        page.go("clustering")
        page.pick("Esquema", "public")
        page.pick("Tabla", "muchos")
        page.screenshot("web-process-death-serving")
        assert application.poll() is None


def test_the_page_after_a_kill_under_a_long_run_is_usable_at_once(server, database):
    """The new page's start-up disconnect waited behind the dead page's run, under the overlay,
    for as long as the run lasted; the run is cancelled at the server instead, and rolls back."""
    with attached_window(BINARY, OUTDIR / "web-process-death-run.log", script_timeout_s=120) as (
            application, new_session):
        page = connected_page(server, database, new_session)
        page.app.driver.set_script_timeout(120)
        before = start_long_run(page, server, database)
        kill_web_processes(application)

        page = Page(App(new_session()))
        # Far sooner than the run would end: the page does not wait behind it.
        wait_until(lambda: page.driver.execute_script(
            "return !!document.querySelector('[data-testid=estado-conexion]')"
            " && !document.querySelector('[data-testid=capa-de-carga]')"),
            "the new page to be idle", deadline_s=8)
        assert page.alert() == ("Error", RESTART_NOTICE)
        page.screenshot("web-process-death-run-restarted")
        page.close_alert()
        assert page.status() == "Sin conexión"
        assert page.app.invoke("test_connection") == ("error", NOT_CONNECTED)
        assert running_statements(server, database) == 0
        assert wait_for_backends(server, database, [], deadline_s=10) == []
        assert clustering_tables(server, database) == before


def test_a_web_process_that_dies_at_every_start_ends_in_a_message(server):
    """A web process that died shortly after every start was started again and again, each time
    with the alert and a disconnect; after a few restarts the window says so and stops."""
    log_path = OUTDIR / "web-process-every-start.log"
    with attached_window(BINARY, log_path, script_timeout_s=30, accessible=True) as (
            application, new_session):
        Page(App(new_session())).open()
        first = web_processes_of(application.pid)
        assert first, "no web process under the application"
        # The window holds the web view, and no text of its own.
        serving = wait_until(lambda: window_content(application), "the window's frame")
        assert len(serving) == 1 and serving[0][0] != "label", serving
        killed = set()
        stop = threading.Event()

        # Each web process dies shortly after it starts. Not at once: WebKit aborts the whole
        # application when a web process dies before it has told the launcher who it is, which
        # on a busy machine can take it well over a second.
        def kill_every_web_process():
            while not stop.is_set():
                for pid in web_processes_of(application.pid) - killed:
                    if not has_told_the_launcher(pid):
                        continue
                    killed.add(pid)
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.02)

        killer = threading.Thread(target=kill_every_web_process, daemon=True)
        killer.start()
        try:
            wait_until(lambda: "no se inicia otra vez" in log_path.read_text(errors="replace"),
                       "the shell to give up", deadline_s=60)
            # No further start follows: the web processes killed stay those of the budget.
            time.sleep(5)
            restarts = len(killed - first)
        finally:
            stop.set()
            killer.join()
        assert restarts == 3, f"{restarts} restarts"
        assert application.poll() is None
        assert len(x_windows(application.pid)) == 1
        assert web_processes_of(application.pid) == set()
        # The window says why, in its own label, where the web view was.
        assert window_content(application) == [("label", CANNOT_START, True)]
        log = log_path.read_text(errors="replace")
        assert len(re.findall("se inicia de nuevo la aplicación de páginas", log)) == 3
        subprocess.run(["import", "-window", "root", str(OUTDIR / "web-process-every-start.png")],
                       check=False, timeout=30)
