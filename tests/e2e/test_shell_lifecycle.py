"""The shell's processes over a run: one process of the application per session, whatever the
number of starts, and a page application that outlives the death of its web process."""

import os
import signal
import subprocess

from conftest import BINARY, OUTDIR, App, attached_window, end_process, window_session
from pages import Page
from support import (client_backends, details_for, fresh_database, wait_for_backends,
                     wait_until)

TITLE = "pgQuenaraML"
RESTART_NOTICE = ("La página de la aplicación dejó de funcionar y se reinició. La conexión con la "
                  "base de datos se cerró: vuelva a abrirla desde \"Conexión\".")


def processes():
    """Every process of the machine, as {pid: (parent pid, program path)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue  # it ended while being read
        # The command name between parentheses may hold blanks; the parent follows the state.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        found[int(entry)] = (parent, program)
    return found


def application_processes():
    binary = os.path.realpath(BINARY)
    return {pid for pid, (_, program) in processes().items()
            if program and os.path.realpath(program) == binary}


def web_processes_of(application_pid):
    return {pid for pid, (parent, program) in processes().items()
            if parent == application_pid and program.endswith("/WebKitWebProcess")}


def kill_web_processes(application):
    """Kills the application's web processes, as a crash would end them, and waits for the one
    that the shell starts in their place."""
    dead = web_processes_of(application.pid)
    assert dead, "no web process under the application"
    for pid in dead:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: web_processes_of(application.pid) - dead, "a new web process")


def x_windows(pid):
    """The visible windows of the application's title that belong to the process."""
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", f"^{TITLE}$"], capture_output=True, text=True, timeout=30)
    return found.stdout.split()


def focused_window():
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                          timeout=30).stdout.strip()


def test_a_second_start_shows_the_running_window_and_ends(app):
    """Two processes over one data directory would each rewrite the saved connections from their
    own list; the second start hands over to the first, which shows its window."""
    (driven,) = application_processes()  # the WebDriver session's, which never hands over
    with open(OUTDIR / "second-start.log", "wb") as log:
        first = subprocess.Popen([BINARY], stdout=log, stderr=subprocess.STDOUT)
        try:
            (window,) = wait_until(lambda: x_windows(first.pid), "the first start's window")
            # The session's window takes the focus from the first start's window.
            (driven_window,) = x_windows(driven)
            subprocess.run(["xdotool", "windowfocus", "--sync", driven_window, "windowraise",
                            driven_window], check=True, timeout=30)
            assert focused_window() == driven_window

            second = subprocess.run([BINARY], stdout=log, stderr=subprocess.STDOUT, timeout=30)
            assert second.returncode == 0
            # The first start still runs with its one window, shown and focused again.
            assert first.poll() is None
            wait_until(lambda: focused_window() == window, "the first window to take the focus")
            assert x_windows(first.pid) == [window]
            assert application_processes() == {driven, first.pid}

            # A WebDriver session gets a process and a window of its own all the same.
            with window_session(BINARY, OUTDIR / "second-start-webdriver.log",
                                script_timeout_s=30) as driver:
                App(driver).open()
                assert driver.execute_script("return location.origin") == "app://localhost"
                (own,) = application_processes() - {driven, first.pid}
                assert len(x_windows(own)) == 1
            assert first.poll() is None
        finally:
            end_process(first)


def test_a_dead_web_process_restarts_the_page_application(server):
    """The window showed the dead page's last frame, and the back end kept its connection; the
    page application starts again, closes the connection as every start does and says why."""
    with fresh_database(server, "e2e_restart_") as database, \
            attached_window(BINARY, OUTDIR / "web-process.log", script_timeout_s=10) as (
                application, new_session):
        page = Page(App(new_session()))
        page.open()
        connected = page.app.invoke("database_connect",
                                    {"connectionDetails": details_for(server, database)})
        assert connected[0] == "ok", connected
        assert len(client_backends(server, database)) == 1

        kill_web_processes(application)
        # The start's disconnect is what closes the connection: nothing else would.
        assert wait_for_backends(server, database, [], deadline_s=30) == []

        # WebKit ends a WebDriver session whose page's web process died; a new one finds the
        # restarted page in the same window.
        page = Page(App(new_session()))
        assert page.alert() == ("Error", RESTART_NOTICE)
        assert page.path() == "/connection"
        page.screenshot("web-process-restarted")
        page.close_alert()
        page.idle()
        assert page.status() == "Sin conexión"
        # The bridge answers the new page.
        assert page.app.call("getName") == ("ok", "pg-quenara-ml")
        assert page.app.invoke("test_connection") == ("error", "No hay una conexión Activa")
