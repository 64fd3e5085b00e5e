"""The clustering page in the real window, against the run's PostgreSQL server with the database
functions installed: the iris sample table estimated, clustered and read back in the three
result tabs, and a long run on a generated table interrupted with "Cancelar", which is all the
keyboard reaches while the run is under the loading overlay."""

import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import SOURCE_DIR
from pages import Page
from support import (admin_query, create_iris_table, fresh_database, install_db_functions,
                     wait_until, writes_held)

# Enough rows that a run lasts a few seconds (the copy, the preprocessing and the fit each take
# about a second), so a click on "Cancelar" lands while a statement is running.
LONG_TABLE_ROWS = 1_000_000
CANCELLED = "canceling statement due to user request"
FITTING = "Ejecutando el algoritmo K-Means..."
HINT = "Ejecute el algoritmo para ver los resultados"

# Every progress text the loading overlay shows from now on, in order, each once per showing.
RECORD_OVERLAY = """
window.__overlayTexts = [];
let shown = '';
const read = () => {
  const overlay = document.querySelector('[data-testid=capa-de-carga]');
  const text = overlay?.querySelectorAll('p')[1]?.textContent.trim() ?? '';
  if (text !== shown && text !== '') window.__overlayTexts.push(text);
  shown = text;
};
window.__overlayObserver?.disconnect();
window.__overlayObserver = new MutationObserver(read);
window.__overlayObserver.observe(document.body,
                                 {subtree: true, childList: true, characterData: true});
"""


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_clpage_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        create_iris_table(server, name)
        admin_query(server, "CREATE TABLE public.muchos AS SELECT (g % 4) * 40 + random() * 24 "
                    "AS a, random() * 50 AS b, random() * 30 AS c, random() * 10 AS d "
                    f"FROM generate_series(1, {LONG_TABLE_ROWS}) AS g", database=name)
        yield name


@pytest.fixture
def page(app, server, database):
    """The clustering page, connected to the test database, with public.iris picked."""
    driven = Page(app)
    driven.driver.set_window_size(1200, 900)
    driven.connect(server, database)
    driven.go("clustering")
    driven.pick("Esquema", "public")
    driven.pick("Tabla", "iris")
    # The first k-means statement of a server process imports scikit-learn.
    app.driver.set_script_timeout(120)
    yield driven
    app.driver.set_script_timeout(30)
    # A reload leaves the back end with no connection, for the tests that share the window.
    driven.open()


def record_overlay(page):
    page.driver.execute_script(RECORD_OVERLAY)


def overlay_texts(page):
    return page.driver.execute_script("return window.__overlayTexts")


def hint_shown(page):
    return page.driver.execute_script(
        "return [...document.querySelectorAll('p')].some((p) => p.textContent.trim() === arguments[0])",
        HINT)


def facts(page):
    """The Resumen tab's label/value pairs."""
    return [tuple(pair) for pair in page.driver.execute_script("""
        const list = document.querySelector('dl[aria-label="Información de ejecución"]');
        return list ? [...list.children].map((d) => [d.querySelector('dt').textContent.trim(),
                                                      d.querySelector('dd').textContent.trim()])
                    : [];
    """)]


def table(page, label):
    """A table as (header cells, body rows), or None while it is not shown."""
    found = page.driver.execute_script("""
        const t = document.querySelector('table[aria-label="' + arguments[0] + '"]');
        if (!t) return null;
        const cells = (row) => [...row.children].map((c) => c.textContent.trim());
        return [cells(t.querySelector('thead tr')), [...t.querySelectorAll('tbody tr')].map(cells)];
    """, label)
    return None if found is None else (found[0], found[1])


def next_page_button(page):
    return page.driver.find_element(By.XPATH, "//button[@aria-label='Página siguiente']")


def page_number(page):
    return page.driver.find_element(By.CSS_SELECTOR, "[data-testid=pagina-resultados]").text


def number_field(page, label):
    return page.field(label).get_attribute("value")


def wait_for_scroll(page):
    """The smooth scroll the page starts after a tab load, come to rest."""
    last = None
    for _ in range(30):
        time.sleep(0.15)
        now = page.driver.execute_script("return window.scrollY")
        if now == last:
            return
        last = now


def open_estimate_popup(page, entry):
    page.click("Estimar")
    wait_until(lambda: page.button(entry).is_displayed(), f"the entry {entry}")


def choose_estimate(page, entry, screenshot=None):
    open_estimate_popup(page, entry)
    if screenshot:
        page.screenshot(screenshot)
    page.click(entry)
    wait_until(lambda: page.driver.execute_script(
        "return !!document.querySelector('[data-scope=dialog][data-part=content] input')"),
        "the parameter dialog")


def dialog(page):
    return page.driver.find_element(By.CSS_SELECTOR, "[data-scope=dialog][data-part=content]")


def chart_shown(page):
    """The chart dialog's header, its points as the dialog lists them, and whether its canvas
    has been drawn on, once the chart is up."""
    wait_until(lambda: page.driver.execute_script(
        "return !!document.querySelector('[data-scope=dialog] canvas')"), "the chart")
    page.idle()
    time.sleep(0.5)  # Chart.js animates its first drawing
    return page.driver.execute_script("""
        const content = document.querySelector('[data-scope=dialog][data-part=content]');
        const canvas = content.querySelector('canvas');
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let painted = 0;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) painted++;
        const rows = [...content.querySelectorAll('table[aria-label="Puntos de la curva"] tbody tr')]
            .map((r) => [...r.children].map((c) => Number(c.textContent)));
        return [content.querySelector('h2').textContent.trim(), rows, painted,
                canvas.clientWidth / content.clientWidth];
    """)


def close_chart(page):
    dialog(page).find_element(By.XPATH, ".//button[normalize-space()='Cerrar']").click()
    wait_until(lambda: not page.driver.execute_script(
        "return !!document.querySelector('[data-scope=dialog] canvas')"), "the chart to close")


def click(page, element):
    # The status bar is fixed over the bottom of the window: a button scrolled only to the
    # window's edge would lie under it.
    page.driver.execute_script("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element)
    element.click()


def open_tab(page, name):
    """Selects a result tab, hearing the overlay's texts from the click on; answers its table."""
    record_overlay(page)
    click(page, page.button(name))
    wait_until(lambda: table(page, name), f"the table of {name}")
    page.idle()
    return table(page, name)


def run_and_wait(page):
    click(page, page.button("Ejecutar Algoritmo"))
    wait_until(lambda: table(page, "Información de clústeres"), "the Resumen tab", deadline_s=120)
    page.idle()


def test_the_elbow_chart_shows_one_point_per_number_of_clusters(page):
    assert page.button("Estimar").is_enabled() and page.button("Ejecutar Algoritmo").is_enabled()
    assert hint_shown(page)
    page.screenshot("clustering-page")

    record_overlay(page)
    choose_estimate(page, "Método del codo", screenshot="clustering-estimate-popup")
    form = dialog(page)
    assert form.find_element(By.TAG_NAME, "h2").text == "Parámetros para el método del codo"
    assert number_field(page, "Número maximo de clústeres") == "10"
    form.find_element(By.XPATH, ".//button[normalize-space()='Graficar']").click()
    header, points, painted, width = chart_shown(page)
    assert header == "Método del codo"
    assert [x for x, _ in points] == list(range(1, 11))
    inertias = [y for _, y in points]
    assert inertias[0] > inertias[-1] > 0
    assert painted > 0 and width > 0.8  # drawn, across the dialog
    assert overlay_texts(page) == ["Preprocesando la tabla...", "Obteniendo valores de inercia..."]
    page.screenshot("clustering-elbow-chart")
    close_chart(page)
    assert hint_shown(page)


def test_the_silhouette_estimate_sets_the_number_of_clusters(page):
    record_overlay(page)
    choose_estimate(page, "Coeficiente de la silueta")
    dialog(page).find_element(By.XPATH, ".//button[normalize-space()='Graficar']").click()
    header, points, painted, width = chart_shown(page)
    assert header == "Coeficiente de la silueta"
    assert [x for x, _ in points] == list(range(2, 11))
    assert painted > 0 and width > 0.8  # drawn, across the dialog
    line = page.driver.execute_script(
        "return document.querySelector('[data-scope=dialog][data-part=content] p')"
        ".textContent.trim()")
    prefix = "Mejor valor para el número de clusteres: "
    assert line.startswith(prefix), line
    best_k = int(line[len(prefix):])
    # The best k is the number of clusters with the highest coefficient.
    assert best_k == max(points, key=lambda p: (p[1], -p[0]))[0]
    assert overlay_texts(page) == ["Preprocesando la tabla...",
                                   "Obteniendo valores de coeficientes..."]
    page.screenshot("clustering-silhouette-chart")
    close_chart(page)
    assert number_field(page, "Número de clústeres") == str(best_k)


def test_a_run_shows_the_summary_the_centroids_and_the_labelled_rows(page):
    record_overlay(page)
    run_and_wait(page)
    assert overlay_texts(page) == ["Preprocesando la tabla...",
                                   "Ejecutando el algoritmo K-Means...",
                                   "Obteniendo estadisticas...", "Generando resumen..."]
    values = dict(facts(page))
    assert list(values) == ["Inercia", "Número de ejecuciones", "Tiempo de ejecución (K-Means)",
                            "Cantidad total de registros procesados", "Número de atributos"]
    assert float(values["Inercia"]) > 0
    assert int(values["Número de ejecuciones"]) >= 1
    assert values["Tiempo de ejecución (K-Means)"].endswith((" ms", " segundos"))
    assert values["Cantidad total de registros procesados"] == "150"
    # The five columns of iris and the row number the preprocessing adds.
    assert values["Número de atributos"] == "6"
    header, rows = table(page, "Información de clústeres")
    assert header == ["Cluster No", "Cantidad de filas", "Porcentaje"]
    assert [r[0] for r in rows] == ["0", "1", "2", "3"]  # the default of 4 clusters
    assert sum(int(r[1]) for r in rows) == 150
    assert all(r[2].endswith("%") and len(r[2].split(".")[1]) == 3 for r in rows)
    assert abs(sum(float(r[2][:-1]) for r in rows) - 100) <= 0.02
    wait_for_scroll(page)
    page.screenshot("clustering-result-summary")

    header, rows = open_tab(page, "Centroides")
    assert header == ["cluster", "sepal_length", "sepal_width", "petal_length", "petal_width"]
    assert [r[0] for r in rows] == ["0", "1", "2", "3"]
    assert all(float(cell) > 0 for r in rows for cell in r[1:])
    assert overlay_texts(page) == ["Obteniendo centroides..."]
    wait_for_scroll(page)
    page.screenshot("clustering-result-centroids")

    header, rows = open_tab(page, "Resultado Clustering")
    assert header == ["sepal_length", "sepal_width", "petal_length", "petal_width", "species",
                      "cl_id", "cluster"]
    assert len(rows) == 10 and rows[0][5] == "1"
    assert page_number(page) == "1"
    assert overlay_texts(page) == ["Generando resultados..."]
    wait_for_scroll(page)
    page.screenshot("clustering-result-rows")

    # 150 rows are 15 pages; the next page past the last one is refused silently.
    for expected in range(2, 16):
        click(page, next_page_button(page))
        wait_until(lambda: page_number(page) == str(expected), f"page {expected}")
        page.idle()
    last = table(page, "Resultado Clustering")
    assert [r[5] for r in last[1]] == [str(n) for n in range(141, 151)]
    click(page, next_page_button(page))
    page.idle()
    time.sleep(0.3)
    assert page_number(page) == "15"
    assert table(page, "Resultado Clustering") == last
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-scope=dialog][data-part=content]")


def test_cancel_interrupts_a_long_run_and_the_next_run_works(page):
    page.pick("Tabla", "muchos")
    click(page, page.button("Ejecutar Algoritmo"))
    cancel = wait_until(lambda: page.driver.find_elements(
        By.XPATH, "//*[@data-testid='capa-de-carga']//button[normalize-space()='Cancelar']"),
        "the cancel button", deadline_s=60)[0]
    cancel.click()
    title, body = page.alert()
    assert title == "Error"
    assert CANCELLED in body, body
    page.screenshot("clustering-cancelled")
    page.close_alert()
    page.idle()
    assert hint_shown(page)

    page.pick("Tabla", "iris")
    run_and_wait(page)
    assert dict(facts(page))["Cantidad total de registros procesados"] == "150"


def test_keys_under_the_overlay_reach_only_cancel(page, server, database):
    page.pick("Tabla", "muchos")
    record_overlay(page)
    cancel = ("overlay", "Cancelar")
    # The fit's model is written at the run's end: held back, the run stays under the overlay
    # with "Cancelar" on offer for as long as the keys take, on any machine.
    with writes_held(server, database, "clustering.cl_model"):
        page.watch_focus()
        click(page, page.button("Ejecutar Algoritmo"))
        wait_until(lambda: overlay_texts(page)[-1:] == [FITTING], "the fit", deadline_s=60)
        # Tab, and Shift-Tab, would reach the app bar and leave the page mid-run.
        page.press(Keys.TAB, times=12)
        page.press(Keys.TAB, shift=True, times=12)
        assert overlay_texts(page) == ["Preprocesando la tabla...", FITTING]
        # The button that started the run keeps no focus (Enter there would queue a second
        # run): the overlay takes it as it comes up, "Cancelar" as soon as it is offered, and
        # nothing moves it after that, neither the next progress text nor a key.
        assert page.focus_taken() == [("page", "Ejecutar Algoritmo"), ("overlay", "Cargando..."),
                                      cancel]
        assert page.focused() == cancel
        page.screenshot("clustering-run-keyboard")

        page.press(Keys.ENTER)
        title, body = page.alert()
        assert (title, CANCELLED in body) == ("Error", True), body
        page.close_alert()
        # A second run queued by a key would keep the overlay up, held as the first was.
        page.idle()
    assert hint_shown(page)
    assert overlay_texts(page).count("Preprocesando la tabla...") == 1, overlay_texts(page)
    assert page.path() == "/clustering"
    assert page.focused() == ("page", "Ejecutar Algoritmo")
