"""The column cut page in the real window against the run's server: a table's columns with the
distribution of the one selected, as a table and as a bar chart, and the copy of the kept
columns into a new table."""

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import BINARY, OUTDIR, App, window_session
from pages import connected_page
from support import (IRIS_COLUMNS, admin_query, create_iris_table, fresh_database,
                     wait_until)

CUT_ROUTE = "preprocessing/cut_table"
# The chart's bar colour, as the canvas paints it.
BAR_RGB = (0x0E, 0xA5, 0xE9)


# Columns of a few hundred to a thousand and one distinct values, each on one or two rows (so the
# tallest bar is twice the lowest): as many bars as the chart draws whole, and one more.
FEW_HUNDRED_SIZES = [200, 1000, 1001]


def sized_table(n):
    return f"valores_{n}"


# Three values of 10,000 characters with no blank, on one, two and three rows.
LONG_VALUE_CHARS = 10_000


# A column of many distinct values: 200,000, every thousandth on five rows and every seventh on
# two, so the chart's thousand are the 200 fives and the first 800 twos.
MANY = 200_000


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_cut_") as name:
        create_iris_table(server, name)
        admin_query(server, f"""
            CREATE TABLE public.muchos_valores AS
            SELECT 'cliente-' || g AS valor, g % 4 AS grupo
            FROM generate_series(1, {MANY}) AS g,
                 LATERAL generate_series(1, CASE WHEN g % 1000 = 0 THEN 5
                                                 WHEN g % 7 = 0 THEN 2 ELSE 1 END) AS r
        """, database=name)
        for n in FEW_HUNDRED_SIZES:
            admin_query(server, f"""
                CREATE TABLE public.{sized_table(n)} AS
                SELECT 'v' || g AS valor
                FROM generate_series(1, {n}) AS g,
                     LATERAL generate_series(1, 1 + (g % 3 = 0)::int) AS r
            """, database=name)
        admin_query(server, f"""
            CREATE TABLE public.valores_largos AS
            SELECT repeat(chr(64 + g), {LONG_VALUE_CHARS} - 1) || g AS valor
            FROM generate_series(1, 3) AS g, LATERAL generate_series(1, g) AS r
        """, database=name)
        yield name


@pytest.fixture
def page(app, server, database):
    with connected_page(app, server, database, CUT_ROUTE) as driven:
        yield driven


@pytest.fixture
def first_visit(server, database):
    """The page in a window started for the test alone, as a user comes to it after starting
    the application: a window that has shown the page before paints its frames sooner, and the
    first pick's answer then no longer comes between the new chart's first two frames."""
    with window_session(BINARY, OUTDIR / "cut-first-visit-webdriver.log", script_timeout_s=30,
                        page_load_timeout_s=30) as driver:
        own = App(driver)
        own.open()
        with connected_page(own, server, database, CUT_ROUTE) as driven:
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


def bar_profile(page):
    """For each pixel column of the chart's canvas, the longest stretch of the bar colour in it
    (the legend's small swatch is shorter than any bar drawn here)."""
    return page.driver.execute_script("""
        const canvas = document.querySelector('canvas');
        const { width, height } = canvas;
        const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        const [r, g, b] = arguments[0];
        const profile = [];
        for (let x = 0; x < width; x++) {
            let longest = 0;
            for (let y = 0, run = 0; y < height; y++) {
                const i = (y * width + x) * 4;
                const bar = Math.abs(pixels[i] - r) < 8 && Math.abs(pixels[i + 1] - g) < 8
                    && Math.abs(pixels[i + 2] - b) < 8;
                run = bar ? run + 1 : 0;
                longest = Math.max(longest, run);
            }
            profile.push(longest);
        }
        return profile;
    """, list(BAR_RGB))


def painted_bars(page):
    """Where the bar colour stands on the chart's canvas: the pixel columns holding a stretch of
    it taller than the legend's swatch, and the canvas's width."""
    profile = bar_profile(page)
    columns = [x for x, height in enumerate(profile) if height > 20]
    return columns, len(profile)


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


@pytest.mark.parametrize("n", FEW_HUNDRED_SIZES)
def test_the_first_column_picked_draws_its_bars(first_visit, n):
    """On a first visit, the first pick of a column of a few hundred to a thousand and one
    values fills its bars with colour across the chart (not their borders alone, nor bare axes
    waiting for data that came as the chart was made)."""
    page = first_visit
    page.pick("Tabla", sized_table(n), tag="source")
    assert details(page).startswith("La tabla seleccionada tiene ")

    def filled_across():
        columns, width = painted_bars(page)
        # The bars stand side by side over most of the canvas, and the colour fills most of the
        # columns between the first bar and the last.
        if not columns or columns[-1] - columns[0] < width / 2:
            return None
        return len(columns) >= 0.6 * (columns[-1] - columns[0] + 1)

    page.driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
    try:
        wait_until(filled_across, f"the bars of {n} values", deadline_s=10)
    finally:
        page.screenshot(f"cut-table-bars-{n}")


def test_values_of_ten_thousand_characters_leave_the_counts_in_view(page):
    page.pick("Tabla", "valores_largos", tag="source")
    rows = page.table_rows("Etiqueta")
    assert sorted((len(label), count) for _, label, count in rows) == [
        (LONG_VALUE_CHARS, "1"), (LONG_VALUE_CHARS, "2"), (LONG_VALUE_CHARS, "3")]
    # Each count and the header over them stand inside the window and inside the part of the
    # table on show, without scrolling it: the count of the first row at least, in full.
    placed = page.driver.execute_script("""
        const header = [...document.querySelectorAll('th')]
            .find((cell) => cell.textContent.trim() === 'Cantidad');
        const wrap = header.closest('table').parentElement.getBoundingClientRect();
        const inView = (cell) => {
            const r = cell.getBoundingClientRect();
            return r.left >= Math.max(wrap.left, 0) - 0.5
                && r.right <= Math.min(wrap.right, window.innerWidth) + 0.5
                && r.top >= wrap.top - 0.5 && r.bottom <= wrap.bottom + 0.5;
        };
        const firstCount = header.closest('table').querySelector('tbody tr').cells[2];
        return {header: inView(header), firstCount: inView(firstCount),
                pageWidth: document.documentElement.scrollWidth, window: window.innerWidth};
    """)
    assert (placed["header"], placed["firstCount"]) == (True, True)
    assert placed["pageWidth"] == placed["window"]
    # The chart keeps its size: three bars of one, two and three rows, whose labels leave
    # them most of the canvas's height.
    canvas_height = page.driver.execute_script("return document.querySelector('canvas').height")

    def three_bars():
        heights = sorted(bar_heights(page))
        return (len(heights) == 3 and heights[2] > canvas_height / 2
                and abs(heights[2] / heights[0] - 3) < 0.1)

    page.driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
    try:
        wait_until(three_bars, "three bars beside their shortened labels", deadline_s=10)
    finally:
        page.screenshot("cut-table-long-values")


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


def page_rows(page):
    """The distribution table's rows as (number, label, count)."""
    return [(int(n), label, int(count)) for n, label, count in page.table_rows("Etiqueta")]


def pager_button(page, label):
    return page.driver.find_element(By.CSS_SELECTOR, f"button[aria-label='{label}']")


def go_to_page(page, number):
    field = page.centred(page.driver.find_element(
        By.XPATH, "//nav[@aria-label='Páginas de la distribución']//input"))
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(str(number), Keys.ENTER)
    page.idle()


def test_a_column_of_many_values_comes_in_pages_and_its_chart_in_a_thousand_bars(
        page, server, database):
    total_rows = admin_query(server, "SELECT count(*) FROM public.muchos_valores",
                             database=database)[0][0]
    # The pick waits for the overlay to go, which the page as it was did not do within minutes.
    page.pick("Tabla", "muchos_valores", tag="source")
    assert details(page) == f"La tabla seleccionada tiene {total_rows} filas"
    rows = page_rows(page)
    assert [number for number, _, _ in rows] == list(range(1, 101))
    pager = page.driver.find_element(By.CSS_SELECTOR, "[data-testid=valores-pagina]")
    assert pager.text.strip() == f"Valores 1 a 100 de {MANY}"
    assert page.driver.find_element(
        By.CSS_SELECTOR, "[data-testid=valores-sin-dibujar]").text.strip() == (
        "Se dibujan los 1000 valores más frecuentes, de mayor a menor cantidad; "
        f"{MANY - 1000} valores no se dibujan.")
    page.screenshot("cut-table-many-values")
    page.driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
    page.screenshot("cut-table-many-values-chart")
    # Largest first, bar against bar: the 200 values of five rows, then 800 of two, in one
    # stretch of colour whose height steps down at a fifth of its width.
    def stepped():
        drawn = [x for x, height in enumerate(bar_profile(page)) if height > 20]
        if not drawn or drawn[-1] - drawn[0] + 1 != len(drawn):
            return None
        heights = bar_profile(page)[drawn[0]:drawn[-1] + 1]
        fifth = len(heights) // 5
        tall, low = heights[2:fifth - 2], heights[fifth + 2:-2]
        return (max(tall) - min(tall) <= 2 and max(low) - min(low) <= 2
                and abs(min(tall) / max(low) - 5 / 2) < 0.2)

    wait_until(stepped, "the chart's step from five rows to two")

    # Every value can be reached: the last page holds the last groups received, and what it
    # shows is what the table holds.
    last_page = MANY // 100
    go_to_page(page, last_page)
    assert pager.text.strip() == f"Valores {MANY - 99} a {MANY} de {MANY}"
    rows = page_rows(page)
    assert [number for number, _, _ in rows] == list(range(MANY - 99, MANY + 1))
    counted = dict(admin_query(
        server, "SELECT valor, count(*) FROM public.muchos_valores WHERE valor = ANY(%s) "
                "GROUP BY valor", ([label for _, label, _ in rows],), database=database))
    assert {label: count for _, label, count in rows} == counted
    assert not pager_button(page, "Página siguiente").is_enabled()
    page.centred(pager_button(page, "Página anterior")).click()
    page.idle()
    assert [number for number, _, _ in page_rows(page)] == list(range(MANY - 199, MANY - 99))
    page.screenshot("cut-table-many-values-last-pages")

    # The window answers: another column loads and shows whole.
    select_column(page, "grupo")
    rows = page_rows(page)
    assert sorted(number for number, _, _ in rows) == [1, 2, 3, 4]
    assert sorted((label, count) for _, label, count in rows) == admin_query(
        server, "SELECT grupo::text, count(*) FROM public.muchos_valores GROUP BY grupo "
                "ORDER BY grupo::text", database=database)
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-testid=valores-pagina]")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-testid=valores-sin-dibujar]")
