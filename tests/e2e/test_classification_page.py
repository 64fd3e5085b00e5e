"""The classification page in the real window, against the run's PostgreSQL server with the
database's tree functions: every test option and the prediction give the report the database
wrote, the refusals reach the "Error" alert, and "Cancelar" stops a long cross validation without
leaving anything behind.

Each test connects through the connection page and ends by starting the page application afresh,
which disconnects: the window is shared by the whole suite."""

import re

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import SOURCE_DIR
from pages import Page
from support import (create_iris_table, fresh_database, install_db_functions,
                     superuser_connection, wait_until, writes_held)
from test_tree_progress import WEATHER

NO_RESULT = "Sin resultado..."
# Rows of the generated table: enough that a 10-fold C4.5 takes several seconds, so that the
# cancel surely lands while the cross validation runs.
NOISY_ROWS = 40000
# A table whose class column holds no value, under names long enough that the refusal, with the
# traceback the server adds, is taller than the alert's body may be.
LONG_NAMED = "tabla_de_colores_cuya_columna_de_clase_quedo_vacia_en_cada_fila"
LONG_CLASS = "clase_que_ninguna_de_sus_filas_llego_a_tener"


def run_sql(server, database, *statements):
    conn = superuser_connection(server, database)
    try:
        with conn.cursor() as cur:
            for statement in statements:
                cur.execute(statement)
            rows = cur.fetchall() if cur.description else None
        conn.commit()
        return rows
    finally:
        conn.close()


@pytest.fixture(scope="module")
def database(server):
    """The db/ schemas, the iris table with a 30-row test table cut from it, the nominal weather
    table, two tables whose class column holds no value and a noisy generated table."""
    with fresh_database(server, "e2e_classification_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        create_iris_table(server, name)
        conn = superuser_connection(server, name)
        try:
            with conn.cursor() as cur:
                cur.execute("CREATE TABLE iris_prueba AS SELECT * FROM iris "
                            "WHERE sepal_length < 5.0")
                cur.execute("CREATE TABLE weather (outlook text, temperature text, "
                            "humidity text, windy text, play text)")
                cur.executemany("INSERT INTO weather VALUES (%s, %s, %s, %s, %s)", WEATHER)
                cur.execute("CREATE TABLE sin_clase (color text, clase text)")
                cur.execute("INSERT INTO sin_clase VALUES ('rojo', NULL), ('azul', NULL)")
                cur.execute(f"CREATE TABLE {LONG_NAMED} (color text, {LONG_CLASS} text)")
                cur.execute(f"INSERT INTO {LONG_NAMED} VALUES ('rojo', NULL)")
                cur.execute("SELECT setseed(0.5)")
                cur.execute("CREATE TABLE ruido AS SELECT a, b, c, CASE WHEN random() < 0.1 "
                            "THEN 'z' WHEN a + 0.5 * b - 0.8 * c > 0.35 THEN 'x' ELSE 'y' END "
                            "AS k FROM (SELECT random() AS a, random() AS b, random() AS c "
                            f"FROM generate_series(1, {NOISY_ROWS})) s")
            conn.commit()
        finally:
            conn.close()
        yield name


def stored_report(server, database):
    """The report the last committed tree command left, in the order it was written."""
    return run_sql(server, database,
                   "SELECT coalesce(string_agg(valor, '' ORDER BY orden), '') "
                   "FROM algoritmos_arbol.textos_evaluacion_filas")[0][0]


def _quietly(attempt):
    try:
        return attempt()
    except AssertionError:
        return None


def figure(report, label):
    """A whole-number line of the report's summary, such as "Número total de instancias"."""
    found = re.search(r"^" + re.escape(label) + r"\s+(\d+)", report, flags=re.M)
    assert found, f"no {label!r} in the report:\n{report}"
    return int(found.group(1))


class ClassificationPage(Page):
    """The classification page's own controls, read and driven as the user does; each is brought
    to the middle of the window before it is used (see Page.centred)."""

    def choose_option(self, label):
        self.centred(self.driver.find_element(
            By.XPATH, f"//label[span[normalize-space()='{label}']]")).click()

    def number(self, aria_label):
        return self.driver.find_element(By.CSS_SELECTOR, f"input[aria-label='{aria_label}']")

    def type_number(self, aria_label, value):
        element = self.centred(self.number(aria_label))
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.DELETE)
        element.send_keys(str(value))

    def tab(self, label):
        self.driver.find_element(
            By.XPATH, f"//button[@role='tab'][normalize-space()='{label}']").click()
        self.idle()

    def result(self):
        return self.driver.find_element(
            By.CSS_SELECTOR, "[data-testid=resultado]").get_attribute("textContent")

    def parameters(self):
        return " ".join(self.driver.find_element(
            By.CSS_SELECTOR, "[data-testid=parametros]").get_attribute("textContent").split())

    def overlay_text(self):
        return self.driver.execute_script(
            "const o = document.querySelector('[data-testid=capa-de-carga]');"
            " return o ? o.textContent : null")

    def watch_progress(self):
        """Records from now on every progress text the loading overlay shows, in order."""
        self.driver.execute_script("""
            window.__shownProgress = [];
            new MutationObserver(() => {
                const text = document.querySelector(
                    '[data-testid=capa-de-carga] p:nth-of-type(2)')?.textContent;
                if (text && text !== window.__shownProgress.at(-1)) window.__shownProgress.push(text);
            }).observe(document.body, {subtree: true, childList: true, characterData: true});
        """)

    def shown_progress(self):
        return self.driver.execute_script("return window.__shownProgress")

    def dialog_shown(self):
        return self.driver.execute_script(
            "return !!document.querySelector('[data-scope=dialog][data-part=content]')")

    def start(self):
        """ "Empezar", then waits for the command to end; answers the report shown, or the
        alert that came instead. The real functions always report something, so a failure is
        told apart by "Sin resultado..." staying in the box; the alert may come a frame after
        the overlay has gone."""
        self.click("Empezar")
        wait_until(lambda: self.overlay_text() is None, "the tree command to end",
                   deadline_s=60)
        wait_until(lambda: self.dialog_shown() or self.result() != NO_RESULT,
                   "the report or the alert")
        if self.dialog_shown():
            return self.alert()
        self.idle()
        return self.result()

    def screenshot(self, name, top=True):
        """The page as the user first sees it (from its title down), unless top is False."""
        if top:
            self.driver.execute_script("window.scrollTo({top: 0, behavior: 'instant'})")
        super().screenshot(name)

    def show_instances_help(self):
        """Hovers the "?" of "Instancias a mostrar" until its popup is up; answers its text."""
        trigger = self.centred(self.driver.find_element(
            By.CSS_SELECTOR, "[aria-label='Ayuda de Instancias a mostrar']"))
        popup = "[data-scope=tooltip][data-part=content]"

        def shown():
            # The pointer must arrive from elsewhere for the kit to see it enter.
            ActionChains(self.driver).move_to_element(self.button("Empezar")).perform()
            ActionChains(self.driver).move_to_element(trigger).perform()
            return wait_until(lambda: self.driver.execute_script(
                "const p = document.querySelector(arguments[0]);"
                " return p && p.dataset.state === 'open' ? p.innerText : null", popup),
                "the help popup", deadline_s=2)

        return wait_until(lambda: _quietly(shown), "the help popup on hover")

    def train_on(self, table, column):
        self.pick("Tabla", table, tag="training")
        self.pick("Columna", column, tag="training")


def assert_refused(page, step_text, cause):
    """A start that ends in the "Error" alert with the step's text and the database's cause,
    the result box left at "Sin resultado..."."""
    title, body = page.start()
    assert title == "Error"
    assert body.startswith(step_text), body
    assert cause in body, body
    page.close_alert()
    assert page.result() == NO_RESULT


@pytest.fixture
def page(app, server, database):
    page = ClassificationPage(app)
    page.connect(server, database)
    page.go("classification")
    yield page
    page.open()


def test_c45_reports_for_every_test_option(page, server, database):
    assert page.result() == NO_RESULT
    assert not page.button("Empezar").is_enabled()
    page.train_on("iris", "species")

    page.watch_progress()
    report = page.start()
    assert page.shown_progress() == [
        "Eliminando texto de ejecución anterior...", "Creando Arbol J48...", "Evaluando Arbol...",
        "Generando textos de evaluación...", "Obteniendo textos de evaluación..."]
    assert report == stored_report(server, database)
    assert report.startswith("=== Modelo ===\n\nÁrbol J48 podado (C4.5)\n")
    assert "=== Evaluación sobre la tabla de entrenamiento public.iris ===" in report
    assert figure(report, "Número total de instancias") == 150
    page.screenshot("classification-c45-report")

    page.choose_option("Usar una tabla especifica")
    page.pick("Tabla", "iris_prueba", tag="evaluation")
    report = page.start()
    assert report == stored_report(server, database)
    assert "=== Evaluación sobre la tabla public.iris_prueba ===" in report
    assert figure(report, "Número total de instancias") == 22

    page.choose_option("Crossfold-Validation")
    report = page.start()
    assert report == stored_report(server, database)
    assert "=== Validación cruzada estratificada de 10 particiones ===" in report
    assert figure(report, "Número total de instancias") == 150

    page.choose_option("División por porcentaje")
    page.type_number("Porcentaje de entrenamiento", 66)
    report = page.start()
    assert report == stored_report(server, database)
    assert "Tabla de entrenamiento      : algoritmos_arbol_datos.public_iris_e66" in report
    assert "=== Evaluación sobre la tabla algoritmos_arbol_datos.public_iris_p34 ===" in report
    assert figure(report, "Número total de instancias") == 51
    assert run_sql(server, database,
                   "SELECT (SELECT count(*) FROM algoritmos_arbol_datos.public_iris_e66), "
                   "(SELECT count(*) FROM algoritmos_arbol_datos.public_iris_p34)") == [(99, 51)]


def test_prediction_lists_instances_with_the_saved_parameters(page, server, database):
    page.click("Parámetros del algoritmo C4.5")
    wait_until(page.dialog_shown, "the parameters dialog")
    page.screenshot("classification-c45-parameters")
    page.type_into("Cantidad de Objetos Minimos", 5)
    page.type_into("Factor de Confianza", 0.1)
    page.click("Guardar")
    wait_until(lambda: not page.dialog_shown(), "the dialog to close")
    assert page.parameters() == "Objetos Minimos: 5 Factor de Confianza: 0.1"

    page.train_on("iris", "species")
    page.choose_option("Usar una tabla especifica")
    page.pick("Tabla", "iris_prueba", tag="evaluation")
    page.toggle("Modo predicción")
    page.type_number("Instancias a mostrar", 5)
    page.screenshot("classification-prediction-mode", top=False)
    assert page.show_instances_help().split("\n") == [
        "0 no mostrar ninguna instancia", "-1 para mostrar todas las instancia"]
    page.screenshot("classification-prediction-help", top=False)

    report = page.start()
    assert report == stored_report(server, database)
    assert "Objetos mínimos por hoja    : 5\nFactor de confianza         : 0.1\n" in report
    assert "=== Predicciones sobre la tabla public.iris_prueba ===" in report
    assert "Filas de la tabla: 22; se muestran: 5" in report
    listed = re.findall(r"^\d+ +(?:setosa|versicolor|virginica) ", report, flags=re.M)
    assert len(listed) == 5, report


def test_id3_builds_a_tree_on_nominal_data_and_refuses_numeric_data(page, server, database):
    page.tab("ID3")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-testid=parametros]")
    page.train_on("weather", "play")
    report = page.start()
    assert report == stored_report(server, database)
    assert report.startswith("=== Modelo ===\n\nÁrbol ID3\n")
    assert "outlook = overcast: yes" in report
    page.screenshot("classification-id3-report")

    # The column at the same place in the new list as the one chosen before.
    page.train_on("iris", "species")
    assert_refused(page, "Fallo al tratar de crear el arbol ID3: '",
                   "ID3 solo admite atributos nominales")
    # The refused command rolled back: the weather report is still the one stored.
    assert stored_report(server, database) == report


def test_a_class_attribute_without_values_shows_the_error(page, server, database):
    page.train_on("sin_clase", "clase")
    assert_refused(page, "Fallo al tratar de crear el arbol J48: '",
                   'no tiene filas con valor en la columna de clase "clase"')


def test_a_refusal_taller_than_its_alert_scrolls_to_its_end(page, server, database):
    # The server's refusal carries its PL/Python traceback after the Spanish first line.
    page.train_on(LONG_NAMED, LONG_CLASS)
    title, body = page.start()
    assert title == "Error" and "Traceback" in body, body
    before = page.alert_reading()
    assert before["height"] <= 200 and not before["end_shown"], before
    page.wheel_over_alert(2000)
    wait_until(lambda: page.alert_reading()["end_shown"], "the end of the refusal", deadline_s=5)
    assert page.alert_reading()["height"] == before["height"]
    page.screenshot("classification-long-refusal", top=False)
    page.close_alert()


def test_cancel_ends_a_long_cross_validation_and_commits_nothing(page, server, database):
    page.train_on("ruido", "k")
    before = page.start()
    assert before == stored_report(server, database)

    page.choose_option("Crossfold-Validation")
    page.watch_progress()
    page.click("Empezar")
    wait_until(lambda: "Evaluando Arbol C4.5 con Crossfold Validation..." in (
        page.overlay_text() or ""), "the cross validation to run")
    page.click("Cancelar")
    title, body = page.alert()
    assert title == "Error"
    assert body.startswith("Fallo al tratar de evaluar el arbol c45 con Crossfold Validation: '")
    assert "cancel" in body.lower()
    page.close_alert()
    page.idle()
    assert page.shown_progress() == ["Eliminando texto de ejecución anterior...",
                                     "Evaluando Arbol C4.5 con Crossfold Validation..."]
    assert page.result() == NO_RESULT
    assert stored_report(server, database) == before

    # The connection and its lock are free again: the next start reports.
    page.choose_option("Usar la tabla de entrenamiento")
    report = page.start()
    assert "=== Evaluación sobre la tabla de entrenamiento public.ruido ===" in report
    assert report == stored_report(server, database)


def test_shift_tab_under_the_overlay_leaves_the_tabs_alone(page, server, database):
    page.train_on("ruido", "k")
    page.choose_option("Crossfold-Validation")
    # The evaluation is written at the command's end: held back, the cross validation stays
    # under the overlay with "Cancelar" on offer for as long as the keys take, on any machine.
    with writes_held(server, database, "algoritmos_arbol.modelos"):
        page.watch_focus()
        page.click("Empezar")
        wait_until(lambda: "Evaluando Arbol C4.5 con Crossfold Validation..." in (
            page.overlay_text() or ""), "the cross validation to run")
        # Backwards from "Empezar" lie the panel's fields and then the C4.5 and ID3 tabs, where
        # an arrow key would change the tab and throw the running report away.
        page.press(Keys.TAB, shift=True, times=15)
        page.press(Keys.ARROW_RIGHT)
        # From the click on: the overlay as it comes up, "Cancelar" as soon as it is offered,
        # and nothing after that, neither the next progress text nor a key.
        assert page.focus_taken() == [("page", "Empezar"), ("overlay", "Cargando..."),
                                      ("overlay", "Cancelar")]
        assert page.focused() == ("overlay", "Cancelar")
        assert page.driver.find_element(
            By.XPATH, "//button[@role='tab'][@aria-selected='true']").text == "C4.5"
        page.click("Cancelar")
        title, body = page.alert()
        assert title == "Error" and "cancel" in body.lower(), body
        page.close_alert()
        page.idle()
    assert page.result() == NO_RESULT
    assert page.focused() == ("page", "Empezar")
