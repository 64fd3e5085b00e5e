"""Drives the real application through WebKitWebDriver.

tests/e2e/run sets the environment: PGQ_E2E_BINARY (the executable), PGQ_E2E_OUTDIR (screenshots
and logs), PGQ_E2E_SOURCE_DIR (the source tree), and a throw-away HOME and XDG directories.
"""

import contextlib
import json
import os
import pathlib
import re
import socket
import subprocess
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

from support import server_settings, wait_until

BINARY = os.environ["PGQ_E2E_BINARY"]
OUTDIR = pathlib.Path(os.environ["PGQ_E2E_OUTDIR"])
SOURCE_DIR = pathlib.Path(os.environ["PGQ_E2E_SOURCE_DIR"])
# The build's reader of a process's accessibility tree (tests/e2e/accessible_tree.cpp): ctest
# names it, and a direct run of tests/e2e/run finds it in the build beside the binary.
ACCESSIBLE_TREE = os.environ.get(
    "PGQ_E2E_ACCESSIBLE_TREE",
    str(pathlib.Path(BINARY).parent / "tests" / "e2e_accessible_tree"))

# The application-info name the shell gives WebDriver in automation mode.
BROWSER_NAME = "pgQuenaraML"
ROOT_URL = "app://localhost/"
# Without automation support POST /session never answers; the client must not wait forever.
CLIENT_TIMEOUT_S = 60


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_for_port(port, deadline_s=20):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"WebKitWebDriver did not listen on port {port}")


def app_config():
    with open(SOURCE_DIR / "config" / "app.json", encoding="utf-8") as f:
        return json.load(f)


def data_directory():
    """The per-user data directory: XDG data home joined with the identifier."""
    return pathlib.Path(os.environ["XDG_DATA_HOME"]) / app_config()["identifier"]


# The pages' own shell interface (ui/src/lib/shell/index.js), loaded into the page as it stands
# but for its export keywords, so the tests call the bridge exactly as the pages do.
def _shell_interface_script():
    source = (SOURCE_DIR / "ui" / "src" / "lib" / "shell" / "index.js").read_text(encoding="utf-8")
    names = re.findall(r"^export (?:async )?function (\w+)", source, flags=re.M)
    body = re.sub(r"^export ", "", source, flags=re.M)
    return "window.__shell = (function () {\n%s\nreturn {%s};\n})();" % (body, ", ".join(names))


SHELL_INTERFACE = _shell_interface_script()


class App:
    """One running application with its WebDriver session."""

    def __init__(self, driver):
        self.driver = driver

    def open(self, url=ROOT_URL):
        # WebKit's WebDriver may answer a navigation to the root address while the page before
        # it is still shown (one in five on a loaded machine): a script run then is lost with
        # that page. The page being left is marked, and the new one waited for.
        self._script_quietly("window.__left = true")
        self.driver.get(url)
        wait_until(lambda: self._script_quietly(
            "return !window.__left && document.readyState === 'complete'"), f"the page {url}")
        self.driver.execute_script(SHELL_INTERFACE)

    def _script_quietly(self, script):
        """A script's value, or None when the page it started in unloaded under it."""
        try:
            return self.driver.execute_script(script)
        except WebDriverException:
            return None

    def call(self, function, *args):
        """Calls a function of the pages' shell interface; returns ("ok", value) or
        ("error", message)."""
        if not self.driver.execute_script("return !!window.__shell"):
            self.driver.execute_script(SHELL_INTERFACE)
        return tuple(self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const [fn, args] = [arguments[0], arguments[1]];
            window.__shell[fn](...args).then(
                (value) => done(["ok", value === undefined ? null : value]),
                (error) => done(["error", error instanceof Error ? error.message
                                           : "not an Error: " + String(error)]));
            """, function, list(args)))

    def invoke(self, cmd, args=None):
        return self.call("invoke", cmd, {} if args is None else args)

    def screenshot(self, name):
        OUTDIR.mkdir(parents=True, exist_ok=True)
        self.driver.save_screenshot(str(OUTDIR / f"{name}.png"))
        subprocess.run(["import", "-window", "root", str(OUTDIR / f"{name}-screen.png")],
                       check=False, timeout=30)


def _remote_session(port, options, script_timeout_s):
    """A WebDriver session through the WebKitWebDriver listening on port."""
    options.set_capability("browserName", BROWSER_NAME)
    RemoteConnection.set_timeout(CLIENT_TIMEOUT_S)
    driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
    driver.set_script_timeout(script_timeout_s)
    return driver


@contextlib.contextmanager
def window_session(binary, log_path, script_timeout_s, page_load_timeout_s=None):
    """The application started through WebKitWebDriver in automation mode: yields the WebDriver
    session, and ends the session and the driver process on the way out, whatever part of the
    start was reached. The driver's output goes to log_path."""
    port = _free_port()
    with open(log_path, "wb") as log:
        driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                                          stdout=log, stderr=subprocess.STDOUT)
        try:
            _wait_for_port(port)
            options = Options()
            options.binary_location = binary
            options.add_argument("--automation")
            driver = _remote_session(port, options, script_timeout_s)
            if page_load_timeout_s is not None:
                driver.set_page_load_timeout(page_load_timeout_s)
            try:
                yield driver
            finally:
                driver.quit()
        finally:
            end_process(driver_process)


def end_process(process):
    """Asks a process to end, and kills it when it has not within ten seconds."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@contextlib.contextmanager
def attached_window(binary, log_path, script_timeout_s, accessible=False):
    """The application started by the test itself in automation mode, with WebKit's remote
    inspector on a free port, and WebKitWebDriver attached to it: yields (process, new_session),
    where new_session() opens a WebDriver session on the running window. Unlike window_session,
    the process outlives its sessions: WebKit ends the session whose page's web process died, and
    a new session finds the same window. Everything ends on the way out.

    accessible: the process offers its accessibility tree, as it does on a user's desktop (the
    suite turns the bridge off everywhere else), for accessible_tree to read."""
    inspector, port = _free_port(), _free_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
    if accessible:
        env.pop("NO_AT_BRIDGE", None)
    sessions = []
    with open(log_path, "wb") as log:
        application = subprocess.Popen([binary, "--automation"], env=env, stdout=log,
                                       stderr=subprocess.STDOUT)
        driver_process = None
        try:
            _wait_for_port(inspector)
            driver_process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}",
                 "--replace-on-new-session"], stdout=log, stderr=subprocess.STDOUT)
            _wait_for_port(port)

            def new_session():
                driver = _remote_session(port, Options(), script_timeout_s)
                sessions.append(driver)
                return driver

            yield application, new_session
        finally:
            for session in sessions:
                with contextlib.suppress(Exception):
                    session.quit()
            for process in [driver_process, application]:
                if process is not None:
                    end_process(process)


def accessible_tree(pid):
    """The accessibility tree that the process offers, as nested {role, name, showing,
    children}; None while it has not registered."""
    found = subprocess.run([ACCESSIBLE_TREE, str(pid)], capture_output=True, text=True,
                           check=True, timeout=60)
    return json.loads(found.stdout)


@pytest.fixture(scope="session")
def app():
    OUTDIR.mkdir(parents=True, exist_ok=True)
    with window_session(BINARY, OUTDIR / "webdriver.log", script_timeout_s=30,
                        page_load_timeout_s=30) as driver:
        running = App(driver)
        running.open()
        yield running


@pytest.fixture(scope="session")
def server():
    """The settings of the run's throw-away PostgreSQL server; the test is skipped without one."""
    settings = server_settings()
    if not settings:
        pytest.skip("no test server: run with PGQ_PG_ENV naming the file of scripts/test-postgres")
    return settings


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed and "app" in item.funcargs:
        # A page that crashed or hung takes its WebDriver session with it; the screenshot is a
        # courtesy and must not hide the test's own failure behind an internal error.
        try:
            item.funcargs["app"].screenshot(re.sub(r"\W+", "_", item.nodeid))
        except Exception as error:  # noqa: BLE001
            report.sections.append(("screenshot", f"no screenshot: {error!r}"))
