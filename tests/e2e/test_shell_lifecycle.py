"""The shell's processes over a run: one process of the application per session, whatever the
number of starts."""

import os
import subprocess

from conftest import BINARY, OUTDIR, App, window_session
from support import wait_until

TITLE = "pgQuenaraML"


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
            first.terminate()
            try:
                first.wait(timeout=10)
            except subprocess.TimeoutExpired:
                first.kill()
                first.wait()
