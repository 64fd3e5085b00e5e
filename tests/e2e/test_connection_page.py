"""The pages' frame as the user meets it in the real window: the connection page with its saved
connections ("connections.json" in the data directory, passwords in the session's keyring), the
status bar, the feature pages' connection check, the start-up disconnect and the small pages.

Everything runs against the throw-away PostgreSQL server of the run (settings in $PGQ_PG_ENV)."""

import json
import subprocess
import time
import uuid

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from selenium.webdriver.support.ui import Select

from conftest import SOURCE_DIR, app_config, data_directory
from pages import Page
from support import (admin_query, client_backends, details_for, fresh_database,
                     quote_identifier, wait_for_backends, wait_until)

NO_CONNECTION_STATUS = "Sin conexión"
NO_CONNECTION = "No hay una conexión Activa"
CONNECT_FAILED = "Falló la conexión al servidor de base de datos: '"
FEATURE_ROUTES = ["clustering", "classification", "preprocessing/split_table",
                  "preprocessing/cut_table", "preprocessing/import_from_csv"]
# Names the tests give their entries; the keyring is cleared of them around every test.
ENTRY_NAMES = ["Prueba", "Mi conexión1", "Servidor de pruebas"]

# The test database's tables: public has one, "ventas" two; their columns are what a table load
# must answer.
TABLES = {
    ("public", "iris"): ["sepal_length", "species"],
    ("ventas", "clientes"): ["id", "nombre", "ciudad"],
    ("ventas", "pedidos"): ["id", "cliente_id"],
}


def connections_file():
    return data_directory() / "connections.json"


def saved_names_and_passwords():
    try:
        return [(e["name"], e["password"]) for e in
                json.loads(connections_file().read_text(encoding="utf-8"))]
    except (OSError, ValueError):
        return None


def secret_schema():
    return app_config()["identifier"] + ".Password"


def keyring_password(name):
    """The password filed under an entry name in the session's keyring, read by secret-tool
    with the shell's own schema, or None."""
    found = subprocess.run(["secret-tool", "lookup", "xdg:schema", secret_schema(), "name", name],
                           capture_output=True, text=True, timeout=30)
    return found.stdout if found.returncode == 0 else None


def clear_keyring(names):
    for name in names:
        subprocess.run(["secret-tool", "clear", "xdg:schema", secret_schema(), "name", name],
                       capture_output=True, timeout=30, check=False)


@pytest.fixture(scope="module")
def database(server):
    """A fresh database owned by the plain role holding the tables above; dropped afterwards."""
    role = quote_identifier(server["PGQ_PG_USER"])
    with fresh_database(server, "e2e_page_", owner=server["PGQ_PG_USER"]) as name:
        admin_query(server, f"CREATE SCHEMA ventas AUTHORIZATION {role}", database=name)
        for (schema, table), columns in TABLES.items():
            admin_query(server, f"CREATE TABLE {schema}.{table} ("
                        + ", ".join(f"{c} text" for c in columns) + f"); "
                        f"ALTER TABLE {schema}.{table} OWNER TO {role}", database=name)
        yield name


def connected_status(server, database):
    return f"Conexión Actual: {database} @ {server['PGQ_PG_HOST']}:{server['PGQ_PG_PORT']}"


def connected_alert(database):
    return ("Éxito", f'Se conectó a la base de datos "{database}" de manera existosa')


@pytest.fixture
def page(app):
    """The page application started afresh on "/" with no "connections.json" and none of the
    tests' names in the keyring: what a first start of the application meets."""
    def forget():
        connections_file().unlink(missing_ok=True)
        clear_keyring(ENTRY_NAMES)

    forget()
    driven = Page(app)
    driven.open()
    yield driven
    # A reload leaves the back end with no connection.
    driven.open()
    forget()


def test_first_start_selects_the_sample_and_writes_no_file(page):
    assert page.path() == "/connection"
    assert page.entries() == [("Prueba", True)]
    sample = app_config()["sampleConnection"]
    assert page.form() == {"Nombre de la conexión": "Prueba", "Host": sample["host"],
                           "puerto": str(sample["port"]), "Base de datos": sample["database"],
                           "Usuario": sample["user"], "Contraseña": sample["password"]}
    assert page.field("Contraseña").get_attribute("type") == "password"
    assert page.status() == NO_CONNECTION_STATUS
    page.screenshot("connection-page")
    # Nothing the opening does writes the file, not even a moment later.
    time.sleep(1)
    assert not connections_file().exists()


def test_add_edit_and_connect_file_the_entry_and_its_password(page, server, database):
    page.click("Añadir Conexión")
    assert page.entries() == [("Mi conexión1", True), ("Prueba", False)]
    assert page.form() == {"Nombre de la conexión": "Mi conexión1", "Host": "localhost",
                           "puerto": "5432", "Base de datos": "", "Usuario": "",
                           "Contraseña": ""}
    assert not page.button("Guardar y Conectar").is_enabled()
    # The add writes the file without waiting; it arrives shortly after.
    wait_until(lambda: saved_names_and_passwords() == [("Mi conexión1", ""), ("Prueba", "")],
               "the file after the add")

    assert page.save_and_connect(server, database) == connected_alert(database)
    page.screenshot("connection-page-alert")
    page.close_alert()
    assert page.status() == connected_status(server, database)
    assert page.entries() == [("Servidor de pruebas", True), ("Prueba", False)]

    sample = app_config()["sampleConnection"]
    saved = [{"name": "Servidor de pruebas", "host": server["PGQ_PG_HOST"],
              "database": database, "port": int(server["PGQ_PG_PORT"]),
              "user": server["PGQ_PG_USER"], "password": ""},
             {**sample, "password": ""}]
    assert connections_file().read_bytes() == json.dumps(
        saved, indent=2, ensure_ascii=False).encode("utf-8")
    # The edited entry's password, and the sample's, are in the keyring; the name the entry had
    # before the save is no longer filed.
    assert keyring_password("Servidor de pruebas") == server["PGQ_PG_PASS"]
    assert keyring_password("Prueba") == sample["password"]
    assert keyring_password("Mi conexión1") is None

    backends = client_backends(server, database)
    assert [user for _, user in backends] == [server["PGQ_PG_USER"]]
    page.screenshot("connection-page-connected")

    # A later visit reads the file again and fills the empty password from the keyring.
    page.nav("Acerca de")
    page.wait_for_path("/about")
    page.nav("Conexión")
    page.wait_for_path("/connection")
    assert page.entries() == [("Servidor de pruebas", True), ("Prueba", False)]
    assert page.form()["Contraseña"] == server["PGQ_PG_PASS"]
    assert page.status() == connected_status(server, database)


def test_a_wrong_password_shows_the_error_and_leaves_no_connection(page, server, database):
    assert page.save_and_connect(server, database) == connected_alert(database)
    page.close_alert()
    assert page.status() == connected_status(server, database)

    wrong = "no-es-la-clave-" + uuid.uuid4().hex[:8]
    page.type_into("Contraseña", wrong)
    page.click("Guardar y Conectar")
    title, body = page.alert()
    assert title == "Error"
    assert body.startswith(CONNECT_FAILED) and body.endswith("'"), body
    assert f'password authentication failed for user "{server["PGQ_PG_USER"]}"' in body, body
    page.close_alert()
    page.idle()
    assert page.status() == NO_CONNECTION_STATUS
    # The back end kept its previous connection through the failed attempt; the page's change
    # to no connection closed it.
    assert wait_for_backends(server, database, []) == []
    assert page.app.invoke("test_connection") == ("error", NO_CONNECTION)
    # The form was saved before the attempt, wrong password and all.
    assert keyring_password("Servidor de pruebas") == wrong


@pytest.mark.parametrize("route", FEATURE_ROUTES)
def test_a_feature_route_without_a_connection_goes_to_disconnected(page, route):
    page.open(route)
    page.wait_for_path("/disconnected")
    assert page.status() == NO_CONNECTION_STATUS


def test_the_feature_pages_check_the_connection_when_they_are_entered(page, server, database):
    """Reached through the app bar, without and then with a connection."""
    page.nav("Clustering")
    page.wait_for_path("/disconnected")
    heading = page.driver.find_element(By.TAG_NAME, "h1").text
    assert heading == "¡No hay conexión activa!"
    page.screenshot("disconnected-page")
    page.driver.find_element(
        By.XPATH, "//a[normalize-space()='Pulse aquí para ir a la pantalla de conexión']").click()
    page.wait_for_path("/connection")

    assert page.save_and_connect(server, database) == connected_alert(database)
    page.close_alert()
    for label, path in [("Clustering", "/clustering"), ("Clasificación", "/classification")]:
        page.nav(label)
        page.wait_for_path(path)
        time.sleep(0.5)
        assert page.path() == path
    page.click("Preprocesamiento")
    page.screenshot("preprocessing-menu")
    page.driver.find_element(By.XPATH, "//a[normalize-space()='Cortar tabla']").click()
    page.wait_for_path("/preprocessing/cut_table")
    time.sleep(0.5)
    assert page.path() == "/preprocessing/cut_table"


def test_the_preprocessing_menu_works_from_the_keyboard(page):
    """The menu's entries are built when it opens: the first one takes the focus, Tab walks
    them, Escape hands the focus back to the menu's button, and Enter on an entry leads to its
    page (without a connection, on to the disconnected page)."""
    active = "return document.activeElement.textContent.trim()"
    entries = ("return [...document.querySelectorAll('nav[aria-label=Preprocesamiento] a')]"
               ".map((a) => a.textContent.trim())")
    trigger = page.button("Preprocesamiento")
    trigger.send_keys(Keys.ENTER)
    wait_until(lambda: page.driver.execute_script(active) == "Particionar Tabla",
               "the first entry to take the focus")
    assert page.driver.execute_script(entries) == [
        "Particionar Tabla", "Cortar tabla", "Importar desde CSV"]

    def press(*keys):
        ActionChains(page.driver).send_keys(*keys).perform()

    press(Keys.TAB)
    wait_until(lambda: page.driver.execute_script(active) == "Cortar tabla", "the next entry")
    press(Keys.ESCAPE)
    wait_until(lambda: page.driver.execute_script(active) == "Preprocesamiento",
               "the focus back on the menu's button")
    assert page.driver.execute_script(entries) == []

    press(Keys.ENTER)
    wait_until(lambda: page.driver.execute_script(active) == "Particionar Tabla", "the menu")
    press(Keys.TAB, Keys.ENTER)
    page.wait_for_path("/disconnected")
    assert page.driver.execute_script(entries) == []


def test_a_reload_closes_the_back_ends_connection(page, server, database):
    """Observed by its effect: the connection the back end held before the reload is closed
    after it, and the fresh page application knows of no connection either. The page calls the
    back end through a message handler that no test can watch from before the reload, and a
    further disconnect would leave nothing to observe, so the count itself is the page tests'."""
    assert page.save_and_connect(server, database) == connected_alert(database)
    page.close_alert()
    page.nav("Clustering")
    page.wait_for_path("/clustering")
    assert len(client_backends(server, database)) == 1

    page.driver.refresh()
    page.wait_for_path("/disconnected")
    assert page.status() == NO_CONNECTION_STATUS
    assert wait_for_backends(server, database, []) == []
    assert page.app.invoke("test_connection") == ("error", NO_CONNECTION)


def test_the_about_page_shows_the_product_and_its_images(page):
    page.nav("Acerca de")
    page.wait_for_path("/about")
    text = " ".join(page.driver.find_element(By.TAG_NAME, "main").text.split())
    assert "pg-quenara-ml" in text and "Versión 0.1.0" in text, text
    images = page.driver.execute_script("""
        return [...document.querySelectorAll('main img')].map(
            (i) => [new URL(i.src).pathname, i.complete && i.naturalWidth > 0]);
    """)
    assert images == [["/images/logo.png", True], ["/images/korvis.jpg", True]], images
    page.screenshot("about-page")


# No page of the application holds the pickers yet, so the test builds them on their own from
# the pages' sources, with the pages' own build tools, bound as a page binds them, and mounts
# them into the running window: the same components, the same shell interface and the real back
# end, but a copy of the shared state module of their own (which makes its own start-up
# disconnect, and counts its own loads).
PICKERS_HARNESS = """<script>
	import SelectInfoDb from '$lib/SelectInfoDb.svelte';

	let { log } = $props();
	let schema = $state('');
	let table = $state('');
	let column = $state('');
	$effect(() => {
		log.values = { schema, table, column };
	});
</script>

<SelectInfoDb tag="e2e" bind:schema bind:table bind:column onchange={(d) => log.events.push(d)} />
"""

PICKERS_BUILD = r"""
const [uiDir, harness, outDir] = process.argv.slice(2);
const { build } = await import(uiDir + '/node_modules/vite/dist/node/index.js');
const { svelte } = await import(uiDir + '/node_modules/@sveltejs/vite-plugin-svelte/src/index.js');
const entry = `
import { mount } from 'svelte';
import Harness from '${harness}';
import { loadingCount } from '$lib/connections.svelte.js';
const log = { count: 0, events: [], values: {} };
loadingCount.subscribe((n) => { log.count = n; });
window.__pickers = { log, mount: (target) => mount(Harness, { target, props: { log } }) };
`;
await build({
  root: uiDir, configFile: false, logLevel: 'error',
  define: { 'process.env.NODE_ENV': '"production"' },
  plugins: [svelte(), { name: 'pickers-entry', enforce: 'pre',
    resolveId: (id) => (id.endsWith('pickers-entry') ? '\0pickers-entry' : null),
    load: (id) => (id === '\0pickers-entry' ? entry : null) }],
  // The harness lives outside the pages' tree; it must use their one copy of the framework.
  resolve: { alias: { $lib: uiDir + '/src/lib' }, dedupe: ['svelte'] },
  build: { outDir, emptyOutDir: true, minify: false, write: true,
    lib: { entry: 'pickers-entry', formats: ['iife'], name: 'pickers',
           fileName: () => 'pickers.js' } }
});
"""


@pytest.fixture(scope="module")
def pickers_script(tmp_path_factory):
    work = tmp_path_factory.mktemp("pickers")
    (work / "build.mjs").write_text(PICKERS_BUILD, encoding="utf-8")
    (work / "Harness.svelte").write_text(PICKERS_HARNESS, encoding="utf-8")
    ui = SOURCE_DIR / "ui"
    built = subprocess.run(["node", str(work / "build.mjs"), str(ui), str(work / "Harness.svelte"),
                            str(work / "dist")],
                           cwd=ui, capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    return (work / "dist" / "pickers.js").read_text(encoding="utf-8")


PICKER_OF_CAPTION = {"Esquema": "schema", "Tabla": "table", "Columna": "column"}


class Pickers:
    """One SelectInfoDb mounted into the window, tag "e2e"."""

    def __init__(self, page):
        self.page = page
        self.driver = page.driver

    def mount(self):
        self.driver.execute_script("""
            const host = document.createElement('div');
            host.id = 'e2e-pickers';
            host.className = 'card bg-surface-200-800 flex gap-4 p-4 shadow-xl';
            host.style.cssText = 'position: fixed; z-index: 40; top: 6rem; left: 10%; right: 10%';
            document.body.append(host);
            window.__pickers.mount(host);
        """)

    def idle(self):
        wait_until(lambda: self.driver.execute_script(
            "return window.__pickers.log.count === 0"), "the pickers' loads")

    def state(self):
        self.idle()
        return self.driver.execute_script("""
            const host = document.getElementById('e2e-pickers');
            const blocks = [...host.children].map((block) => {
              const select = block.querySelector('select');
              return [block.querySelector('.label-text').textContent, select.value,
                      [...select.options].slice(1).map((o) => o.value)];
            });
            const {events, values} = window.__pickers.log;
            return {blocks, events: [...events], values: {...values}};
        """)

    def select(self, caption):
        return Select(self.driver.find_element(
            By.XPATH, f"//*[@id='e2e-pickers']/div[span[.='{caption}']]//select"))

    def open_search(self, caption):
        self.driver.find_element(
            By.XPATH, f"//*[@id='e2e-pickers']/div[span[.='{caption}']]//button").click()
        popup = "e2e-select-" + PICKER_OF_CAPTION[caption]
        wait_until(lambda: self.popup_shown(popup), "the search popup")
        return self.driver.find_element(By.ID, popup)

    def popup_shown(self, popup_id):
        return self.driver.execute_script(
            "const p = document.getElementById(arguments[0]);"
            "return !!p && p.checkVisibility()", popup_id)

    def matches(self, popup):
        """What the popup's list region shows: the names offered, or its one text."""
        return self.driver.execute_script("""
            const region = arguments[0].querySelector('input[type=search]').nextElementSibling;
            const names = [...region.querySelectorAll('li button')].map((b) => b.textContent);
            return names.length ? names : [region.textContent.trim()];
        """, popup)


def test_the_pickers_list_the_databases_names_and_cascade(page, server, database,
                                                          pickers_script):
    page.driver.execute_script(pickers_script)
    pickers = Pickers(page)
    # The copy's own start-up disconnect has answered before the connection is made.
    pickers.idle()
    connected = page.app.invoke("database_connect",
                                {"connectionDetails": details_for(server, database)})
    assert connected[0] == "ok", connected
    pickers.mount()

    # "public" is chosen for the user, with its tables loaded and no change reported.
    state = pickers.state()
    schemas = state["blocks"][0][2]
    assert sorted(schemas) == ["public", "ventas"]
    assert state["blocks"] == [["Esquema", "public", schemas], ["Tabla", "", ["iris"]],
                               ["Columna", "", []]]
    assert state["events"] == [] and state["values"]["schema"] == "public"

    pickers.select("Esquema").select_by_visible_text("ventas")
    state = pickers.state()
    assert state["events"] == ["schema"]
    assert state["values"] == {"schema": "ventas", "table": "", "column": ""}
    assert state["blocks"][0][1] == "ventas"
    assert sorted(state["blocks"][1][2]) == ["clientes", "pedidos"]
    assert state["blocks"][1][1] == "" and state["blocks"][2][2] == []

    popup = pickers.open_search("Tabla")
    search = popup.find_element(By.NAME, "autocomplete-search")
    # The kit moves the focus into the popup a frame after it shows.
    wait_until(lambda: page.driver.execute_script(
        "return document.activeElement === arguments[0]", search), "the focus in the search field")
    search.send_keys("zz")
    assert pickers.matches(popup) == ["No hay resultados"]
    search.send_keys(Keys.CONTROL, "a")
    search.send_keys("  PED ")
    assert pickers.matches(popup) == ["pedidos"]
    page.screenshot("pickers-search")
    popup.find_element(By.XPATH, ".//li/button[.='pedidos']").click()
    wait_until(lambda: not pickers.popup_shown("e2e-select-table"), "the popup to close")
    state = pickers.state()
    assert state["events"] == ["schema", "table"]
    assert state["values"] == {"schema": "ventas", "table": "pedidos", "column": ""}
    assert state["blocks"][1][1] == "pedidos"
    assert state["blocks"][2] == ["Columna", "", TABLES[("ventas", "pedidos")]]

    pickers.select("Columna").select_by_visible_text("cliente_id")
    state = pickers.state()
    assert state["events"] == ["schema", "table", "column"]
    assert state["values"]["column"] == "cliente_id"

    # Back to "public": the table list is replaced, the choices below the schema cleared.
    pickers.select("Esquema").select_by_visible_text("public")
    state = pickers.state()
    assert state["values"] == {"schema": "public", "table": "", "column": ""}
    assert state["blocks"][1:] == [["Tabla", "", ["iris"]], ["Columna", "", []]]
