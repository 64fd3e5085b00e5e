"""The column cut page in the real window against the run's server: a table's columns with the
distribution of the one selected, as a table and as a bar chart, and the copy of the kept
columns into a new table."""

import pytest
from selenium.webdriver.common.by import By

from pages import connected_page
from support import (IRIS_COLUMNS, admin_query, create_iris_table, fresh_database,
                     wait_until)

CUT_ROUTE = "preprocessing/cut_table"
# The chart's bar colour, as the canvas paints it.
BAR_RGB = (0x0E, 0xA5, 0xE9)


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_cut_") as name:
        create_iris_table(server, name)
        yield name


@pytest.fixture
def page(app, server, database):
    with connected_page(app, server, database, CUT_ROUTE) as driven:
        yield driven


def details(page):
    return page.driver.find_element(By.CSS_SELECTOR, "[data-testid=detalles-tabla]").text.strip()


def column_row(page, name):
    return page.driver.find_element(
        By.XPATH, f"//table[.//th[normalize-space()='Mantener']]//tr[td[1][normalize-space()='{name}']]")


def select_column(page, name):
    column_row(page, name).find_element(By.TAG_NAME, "button").click()
    page.idle()


def untick(page, name):
    column_row(page, name).find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    page.idle()


def bar_heights(page):
    """The height in pixels of each bar of the chart's canvas, left to right: a bar is a run of
    neighbouring pixel columns holding a tall enough stretch of the bar colour (the legend's
    small swatch of the same colour does not count)."""
    return page.driver.execute_script("""
        const canvas = document.querySelector('canvas');
        const { width, height } = canvas;
        const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        const [r, g, b] = arguments[0];
        const isBar = (x, y) => {
            const i = (y * width + x) * 4;
            return Math.abs(pixels[i] - r) < 8 && Math.abs(pixels[i + 1] - g) < 8
                && Math.abs(pixels[i + 2] - b) < 8;
        };
        const bars = [];
        let inBar = false;
        for (let x = 0; x < width; x++) {
            let longest = 0;
            for (let y = 0, run = 0; y < height; y++) {
                run = isBar(x, y) ? run + 1 : 0;
                longest = Math.max(longest, run);
            }
            const tall = longest > 20;
            if (tall && !inBar) bars.push(longest);
            else if (tall) bars[bars.length - 1] = Math.max(bars[bars.length - 1], longest);
            inBar = tall;
        }
        return bars;
    """, list(BAR_RGB))


def pick_again(page, caption, value, tag):
    """Chooses a name through the picker's search popup, which, unlike its drop-down list, takes
    the name already chosen again (and so reloads what depends on it)."""
    kind = {"Esquema": "schema", "Tabla": "table"}[caption]
    page.driver.find_element(
        By.XPATH, f"//select[@name='{tag}-select-{kind}']/following-sibling::button").click()
    popup = wait_until(lambda: page.driver.execute_script(
        "const p = document.getElementById(arguments[0]);"
        " return p && getComputedStyle(p).display !== 'none' ? p : null;",
        f"{tag}-select-{kind}"), "the search popup")
    wait_until(lambda: popup.find_element(By.XPATH, f".//li/button[.='{value}']").is_displayed(),
               "the name in the popup")
    popup.find_element(By.XPATH, f".//li/button[.='{value}']").click()
    page.idle()


def columns_of(server, database, schema, table):
    return [row[0] for row in admin_query(
        server, "SELECT column_name FROM information_schema.columns "
                "WHERE table_schema = %s AND table_name = %s ORDER BY ordinal_position",
        (schema, table), database=database)]


def test_cut_two_columns_of_iris_into_a_new_table(page, server, database):
    assert details(page) == "Seleccione una tabla para ver los detalles"
    page.pick("Tabla", "iris", tag="source")
    assert details(page) == "La tabla seleccionada tiene 150 filas"
    assert page.table_rows("Mantener") == [[name, "Mantener columna"] for name in IRIS_COLUMNS]

    select_column(page, "species")
    groups = page.table_rows("Etiqueta")
    assert sorted(row[1:] for row in groups) == [
        ["setosa", "50"], ["versicolor", "50"], ["virginica", "50"]]
    assert sorted(row[0] for row in groups) == ["1", "2", "3"]
    assert page.driver.find_element(
        By.XPATH, "//p[starts-with(normalize-space(), 'Columnas seleccionada:')]"
    ).text.strip() == "Columnas seleccionada: species"
    # Three bars of one height; Chart.js animates them in, so they are read once they stand.
    def three_equal_bars():
        heights = bar_heights(page)
        return len(heights) == 3 and len(set(heights)) == 1

    wait_until(three_equal_bars, "three equal bars")
    # The chart stands below the column list: the user scrolls down to it.
    page.driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
    page.screenshot("cut-table-distribution")

    for name in ["sepal_width", "petal_length", "petal_width"]:
        untick(page, name)
    assert page.table_rows("Mantener") == [
        ["sepal_length", "Mantener columna"], ["sepal_width", "No mantener columna"],
        ["petal_length", "No mantener columna"], ["petal_width", "No mantener columna"],
        ["species", "Mantener columna"]]
    page.type_into("Nombre de la tabla", " iris_corte ")
    page.click("Crear tabla")
    assert page.alert() == (
        "Éxito", 'Se creó la tabla "iris_corte" en el esquema "public" con las columnas '
                 '"sepal_length, species"')
    page.screenshot("cut-table-created")
    page.close_alert()
    page.idle()
    assert details(page) == "Seleccione una tabla para ver los detalles"
    assert not page.button("Crear tabla").is_enabled()

    # The source picker shows the new table once its schema is picked again.
    pick_again(page, "Esquema", "public", tag="source")
    page.pick("Tabla", "iris_corte", tag="source")
    assert details(page) == "La tabla seleccionada tiene 150 filas"
    assert page.table_rows("Mantener") == [["sepal_length", "Mantener columna"],
                                            ["species", "Mantener columna"]]
    assert columns_of(server, database, "public", "iris_corte") == ["sepal_length", "species"]


def test_a_cut_onto_its_own_source_is_refused(page, server, database):
    page.pick("Tabla", "iris", tag="source")
    untick(page, "species")
    page.type_into("Nombre de la tabla", "iris")
    page.toggle("Sobrescribir la tabla a crear")
    page.click("Crear tabla")
    assert page.alert() == ("Error", "No puede sobrescribir la tabla de origen")
    page.screenshot("cut-table-refused")
    page.close_alert()
    page.idle()
    # Nothing was reset, and the source is whole.
    assert details(page) == "La tabla seleccionada tiene 150 filas"
    assert page.button("Crear tabla").is_enabled()
    assert columns_of(server, database, "public", "iris") == IRIS_COLUMNS
    assert admin_query(server, "SELECT count(*) FROM public.iris", database=database) == [(150,)]
