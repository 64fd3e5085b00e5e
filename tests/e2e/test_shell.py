"""The desktop shell as the pages meet it: the window, our own pages, the bridge and the
shell's services."""

import subprocess
import time

import pytest

from conftest import ROOT_URL, data_directory
from support import choose_in_file_dialog, visible_windows, wait_for_new_window

TITLE = "pgQuenaraML"


def x_window_of_title(title):
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True,
                           text=True, timeout=30)
    ids = found.stdout.split()
    assert ids, f"no X window titled {title!r}"
    return ids[0]


def x_geometry(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def test_window_opens_titled_at_its_default_size(app):
    window_id = x_window_of_title(TITLE)
    name = subprocess.run(["xdotool", "getwindowname", window_id], capture_output=True,
                          text=True, check=True, timeout=30).stdout.strip()
    assert name == TITLE
    assert x_geometry(window_id) == (1200, 900)
    icon = subprocess.run(["xprop", "-id", window_id, "_NET_WM_ICON"], capture_output=True,
                          text=True, check=True, timeout=30).stdout
    assert "Icon (32 x 32)" in icon
    size = app.driver.get_window_size()
    assert (size["width"], size["height"]) == (1200, 900)
    app.screenshot("window-at-start")


def test_window_refuses_to_shrink_below_its_minimum(app):
    window_id = x_window_of_title(TITLE)
    hints = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True,
                           text=True, check=True, timeout=30).stdout
    # What a window manager enforces when the user drags the frame.
    assert "program specified minimum size: 1000 by 600" in hints
    try:
        # What the window itself does when asked for less.
        app.driver.set_window_size(800, 500)
        size = app.driver.get_window_size()
        assert (size["width"], size["height"]) == (1000, 600)
        app.driver.set_window_size(1400, 1000)
        size = app.driver.get_window_size()
        assert (size["width"], size["height"]) == (1400, 1000)
    finally:
        app.driver.set_window_size(1200, 900)


@pytest.mark.parametrize("path, root", [
    ("", "./"),
    ("preprocessing/split_table", "../"),
    ("preprocessing/split_table/", "../"),
])
def test_routes_load_their_page_shells(app, path, root):
    app.open(ROOT_URL + path)
    # The page shell as served, not the live document, which the running pages change.
    shell = app.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(location.origin + '/' + arguments[0]).then(async (r) => {
          const doc = new DOMParser().parseFromString(await r.text(), 'text/html');
          const html = doc.documentElement;
          done({status: r.status, type: r.headers.get('content-type'),
                lang: html.getAttribute('lang'), cls: html.getAttribute('class'),
                icon: doc.querySelector('link[rel=icon]').getAttribute('href'),
                theme: doc.body.hasAttribute('data-theme')});
        }, (e) => done({failed: String(e)}));
    """, path)
    assert shell == {"status": 200, "type": "text/html", "lang": "en",
                     "cls": "dark scroll-smooth", "icon": root + "favicon.png", "theme": True}
    assert app.driver.execute_script("return document.contentType") == "text/html"
    # The relative icon address of either form names the one icon file.
    icon = app.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(new URL(arguments[0], location.origin + '/' + arguments[1])).then(
            (r) => r.arrayBuffer().then((b) => done([r.status, r.headers.get('content-type'),
                                                    b.byteLength])),
            (e) => done(['failed', String(e)]));
    """, root + "favicon.png", path.rstrip("/"))
    assert icon[0] == 200 and icon[1].startswith("image/") and icon[2] > 0, icon


def test_navigation_away_from_our_pages_is_refused(app):
    app.open()
    for target in ["https://example.com/", "file:///etc/passwd", "app://elsewhere/"]:
        # A document that survives the attempt was never replaced (the pages' own router may
        # still change the address within our origin).
        app.driver.execute_script("window.__stayed = true; window.location.href = arguments[0];",
                                  target)
        time.sleep(1)
        where = app.driver.execute_script("return [location.href, window.__stayed === true]")
        assert where[0].startswith(ROOT_URL) and where[1], (target, where)


@pytest.mark.parametrize("name", [
    "no_such_command",
    "Get_tables",       # case differs
    "get_tables ",      # a trailing blank
    "get_table",        # a missing last letter
    "shell:no.such",    # not one of the shell's own services either
])
def test_a_name_that_is_no_command_is_rejected(app, name):
    assert app.invoke(name, {"schema": "public"}) == ("error", f"Command {name} not found")


def test_a_missing_argument_is_rejected_with_the_readers_text(app):
    assert app.invoke("get_tables", {}) == (
        "error",
        "invalid args `schema` for command `get_tables`: "
        "command get_tables missing required key schema")


def test_files_inside_the_data_directory_are_read_and_written(app):
    text = '[\n  {"name": "Año ñ", "password": ""}\n]'
    assert app.call("writeTextFile", "e2e-probe.json", text) == ("ok", None)
    assert (data_directory() / "e2e-probe.json").read_bytes() == text.encode("utf-8")
    assert app.call("readTextFile", "e2e-probe.json") == ("ok", text)

    missing = app.call("readTextFile", "e2e-missing.json")
    assert missing[0] == "error" and "e2e-missing.json" in missing[1], missing


@pytest.mark.parametrize("path", [
    "sub/e2e-probe.json",        # a subdirectory of the data directory
    "../e2e-probe.json",         # a way out by ".."
    "/tmp/e2e-probe.json",       # somewhere else entirely
])
def test_files_outside_the_path_scope_are_refused(app, path):
    (data_directory() / "sub").mkdir(exist_ok=True)
    for verb, args in [("writeTextFile", (path, "x")), ("readTextFile", (path,))]:
        outcome = app.call(verb, *args)
        assert outcome[0] == "error" and path in outcome[1], (verb, outcome)
    assert not (data_directory() / "sub" / "e2e-probe.json").exists()
    assert not (data_directory().parent / "e2e-probe.json").exists()


def test_a_nul_in_a_files_path_is_refused(app):
    # Cut short at the NUL, the path would name the file "e2e-nul" beside it.
    (data_directory() / "e2e-nul").unlink(missing_ok=True)
    refusal = ("error", "La ruta no puede contener el carácter nulo (U+0000)")
    assert app.call("writeTextFile", "e2e-nul\u0000.json", "x") == refusal
    assert not (data_directory() / "e2e-nul").exists()
    (data_directory() / "e2e-nul").write_text("ajeno", encoding="utf-8")
    try:
        assert app.call("readTextFile", "e2e-nul\u0000.json") == refusal
    finally:
        (data_directory() / "e2e-nul").unlink()


def test_passwords_round_trip_through_the_secret_store(app):
    assert app.call("getPassword", "e2e entry") == ("ok", None)
    assert app.call("setPassword", "e2e entry", "s3creto ñ") == ("ok", None)
    assert app.call("getPassword", "e2e entry") == ("ok", "s3creto ñ")
    assert app.call("getPassword", "another entry") == ("ok", None)
    assert app.call("deletePassword", "e2e entry") == ("ok", None)
    assert app.call("getPassword", "e2e entry") == ("ok", None)


NUL_IN_NAME = "El nombre de la entrada no puede contener el carácter nulo (U+0000)"
NUL_IN_PASSWORD = "La contraseña no puede contener el carácter nulo (U+0000)"


@pytest.mark.parametrize("call, args, refusal", [
    ("setPassword", ("x\u0000y", "clave"), NUL_IN_NAME),
    ("setPassword", ("x", "cla\u0000ve"), NUL_IN_PASSWORD),
    ("getPassword", ("x\u0000y",), NUL_IN_NAME),
    ("deletePassword", ("x\u0000y",), NUL_IN_NAME),
])
def test_a_nul_in_a_secrets_name_or_password_is_refused(app, call, args, refusal):
    # What a name cut short at the NUL would reach: the entry filed under "x".
    assert app.call("setPassword", "x", "de x") == ("ok", None)
    try:
        assert app.call(call, *args) == ("error", refusal)
        assert app.call("getPassword", "x") == ("ok", "de x")
    finally:
        app.call("deletePassword", "x")


def test_name_and_version_come_from_the_build(app):
    assert app.call("getName") == ("ok", "pg-quenara-ml")
    assert app.call("getVersion") == ("ok", "0.1.0")


def test_listen_hands_events_to_the_handler_until_unlistened(app):
    # No command that sends "progress" is built yet, so the event is raised on the page side of
    # the delivery (the DOM event the shell dispatches); the listen and unlisten calls are real.
    outcome = app.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const seen = [];
        window.__shell.listen('progress', (e) => seen.push(e)).then(async (unlisten) => {
          const fire = (message) => window.dispatchEvent(
              new CustomEvent('shell:progress', {detail: {message}}));
          fire('uno');
          await unlisten();
          fire('dos');
          done(['ok', seen.map((e) => [e.event, e.payload])]);
        }, (error) => done(['error', error.message]));
    """)
    assert outcome == ["ok", [["progress", {"message": "uno"}]]]


def start_open_dialog(app, options):
    # The call stays pending while the dialog is up, so it is started here and read later.
    app.driver.execute_script("""
        window.__dialog = null;
        window.__shell.open(arguments[0]).then(
            (value) => { window.__dialog = ['ok', value]; },
            (error) => { window.__dialog = ['error', error.message]; });
    """, options)


def dialog_outcome(app, deadline_s=15):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        outcome = app.driver.execute_script("return window.__dialog")
        if outcome:
            return tuple(outcome)
        time.sleep(0.2)
    raise AssertionError("the dialog call was never answered")


CSV_OPTIONS = {"multiple": False, "directory": False,
               "filters": [{"name": "CSV", "extensions": ["txt", "csv"]},
                           {"name": "Todos", "extensions": ["*"]}]}


def test_file_dialog_answers_the_chosen_path_or_null(app, tmp_path):
    app.open()
    chosen = tmp_path / "elegido.csv"
    chosen.write_text("a,b\n1,2\n", encoding="utf-8")

    known = visible_windows()
    start_open_dialog(app, CSV_OPTIONS)
    dialog = wait_for_new_window(known)
    # The page keeps running while the dialog is open: the UI thread is not blocked.
    assert app.driver.execute_script("return window.__dialog") is None
    assert app.call("getName") == ("ok", "pg-quenara-ml")
    choose_in_file_dialog(dialog, chosen)
    assert dialog_outcome(app) == ("ok", str(chosen))

    known = visible_windows()
    start_open_dialog(app, CSV_OPTIONS)
    dialog = wait_for_new_window(known)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog, "key", "Escape"], check=True,
                   timeout=30)
    assert dialog_outcome(app) == ("ok", None)


def test_misshapen_dialog_options_are_refused(app):
    assert app.call("open", {"filters": [{"name": "CSV"}]}) == (
        "error", "Opciones del diálogo no válidas: el filtro \"CSV\" no tiene una lista "
                 "\"extensions\"")
