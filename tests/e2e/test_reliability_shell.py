"""The shell under a hostile page and a tampered data directory: every message gets exactly one
answer, whatever its arguments hold; the file service writes nowhere but the data directory; and
the web view keeps nothing of its own in the user's home."""

import os
import pathlib

import pytest

from conftest import SHELL_INTERFACE, app_config, data_directory

PROGRAM = "pg-quenara-ml"

# Far deeper than the web view can clone (about 40,000 levels), so such a value could never have
# reached the shell as an object; 1,000 reaches it and meets the shell's own bound.
DEEP = 100_000
DEEPER_THAN_THE_BOUND = 1_000

# Builds the argument in the page, where a value of this depth can exist at all (WebDriver could
# not carry it), posts it through the pages' own `invoke` (or, as another script of the page
# could, as an object straight to the handler) and reports the outcome. The page-side timer turns
# a message that is never answered into a failure instead of a hang.
POST = """
    const done = arguments[arguments.length - 1];
    const [kind, depth, direct] = [arguments[0], arguments[1], arguments[2]];
    let value;
    if (kind === 'object') {
      value = {};
      for (let i = 0; i < depth; ++i) value = {v: value};
    } else if (kind === 'array') {
      value = [];
      for (let i = 0; i < depth; ++i) value = [value];
    } else {
      value = function () { return 1; };
    }
    const timer = setTimeout(() => done(['no answer']), 15000);
    const posted = direct
        ? window.webkit.messageHandlers.ipc.postMessage({cmd: 'get_tables', args: {schema: value}})
        : window.__shell.invoke('get_tables', {schema: value});
    posted.then(
        (v) => { clearTimeout(timer); done(['ok', v]); },
        (e) => { clearTimeout(timer); done(['error', e.message]); });
"""

# Written by the pages' shell interface, which cannot put such a value into JSON text at all.
FAR_TOO_DEEP = ("Mensaje no válido para el puente: los argumentos anidan objetos o listas a "
                "demasiada profundidad")
# Written by the shell, whose bound the text names.
TOO_DEEP = ("Mensaje no válido para el puente: los argumentos anidan objetos o listas a más de "
            "64 niveles")


def post(app, kind, depth=0, direct=False):
    app.open()
    if not app.driver.execute_script("return !!window.__shell"):
        app.driver.execute_script(SHELL_INTERFACE)
    return tuple(app.driver.execute_async_script(POST, kind, depth, direct))


@pytest.mark.parametrize("kind, depth, answer", [
    ("object", DEEP, FAR_TOO_DEEP),
    ("array", DEEP, FAR_TOO_DEEP),
    ("object", DEEPER_THAN_THE_BOUND, TOO_DEEP),
    ("array", DEEPER_THAN_THE_BOUND, TOO_DEEP),
    # JSON has no functions: the key is left out, as JSON.stringify does, and the reader says so.
    ("function", 0, "invalid args `schema` for command `get_tables`: "
                    "command get_tables missing required key schema"),
])
def test_arguments_too_deep_or_not_json_get_one_answer(app, kind, depth, answer):
    assert post(app, kind, depth) == ("error", answer)
    # The bridge goes on answering.
    assert app.call("getName") == ("ok", PROGRAM)


def test_an_object_posted_past_the_pages_interface_meets_the_same_bound(app):
    assert post(app, "array", DEEPER_THAN_THE_BOUND, direct=True) == ("error", TOO_DEEP)


def test_the_web_view_keeps_no_directories_of_its_own(app):
    # The session has started and shown its pages; WebKit's persistent data manager would have
    # made its directories (named after the program) by now.
    app.open()
    homes = {"XDG_DATA_HOME": {data_directory().name}, "XDG_CACHE_HOME": set()}
    for variable, ours in homes.items():
        home = pathlib.Path(os.environ[variable])
        named = {entry.name for entry in home.iterdir()} if home.exists() else set()
        assert {name for name in named if PROGRAM in name} == ours, (variable, sorted(named))
    assert data_directory().name == app_config()["identifier"]


def test_file_service_writes_no_link_and_leaves_no_temporary_file(app, tmp_path):
    app.open()
    data = data_directory()
    outside = tmp_path / "ajeno.json"
    links = {"e2e-relative.json": os.path.relpath(tmp_path / "relativo.json", data),
             "e2e-absolute.json": str(tmp_path / "absoluto.json")}
    for name, target in links.items():
        (data / name).symlink_to(target)
    outside.write_text("ajeno", encoding="utf-8")
    os.link(outside, data / "e2e-hard.json")
    try:
        for name in [*links, "e2e-hard.json"]:
            outcome = app.call("writeTextFile", name, "escrito")
            assert outcome[0] == "error" and outcome[1].startswith(
                f"No se pudo escribir el archivo {name}: "), outcome
        outcome = app.call("readTextFile", "e2e-hard.json")
        assert outcome[0] == "error" and "más de un enlace" in outcome[1], outcome
        assert sorted(p.name for p in tmp_path.iterdir()) == ["ajeno.json"]
        assert outside.read_text(encoding="utf-8") == "ajeno"

        before = set(os.listdir(data))
        assert app.call("writeTextFile", "e2e-probe.json", "[]") == ("ok", None)
        assert set(os.listdir(data)) - before <= {"e2e-probe.json"}
        assert app.call("readTextFile", "e2e-probe.json") == ("ok", "[]")
    finally:
        for name in [*links, "e2e-hard.json"]:
            (data / name).unlink()
