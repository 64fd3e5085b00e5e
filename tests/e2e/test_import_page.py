"""The CSV import page in the real window: a file chosen through GTK's own file dialog, previewed in
a non-UTF-8 encoding, its columns renamed and typed in the preview's header, and imported by the
real server into a table that the page application then finds; and a refused preview.

Runs against the throw-away PostgreSQL server of the run (settings in $PGQ_PG_ENV), connected as
its superuser: the import is a server-side COPY."""

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from pages import connected_page
from support import (choose_in_file_dialog, fresh_database, superuser_connection,
                     visible_windows, wait_for_new_window, wait_until)

ROUTE = "preprocessing/import_from_csv"
# Latin-1 bytes that UTF-8 would not decode, a quoted field that holds the separator, and the null
# text standing in one cell.
CSV_TEXT = ('id,nombre,precio\n'
            '1,"Pérez, Ana",2.5\n'
            '2,Muñoz,3.75\n'
            '3,"Ibáñez, José",10\n'
            '4,Sin precio,NULL\n')
RECORDS = [["1", "Pérez, Ana", "2.5"], ["2", "Muñoz", "3.75"], ["3", "Ibáñez, José", "10"],
           ["4", "Sin precio", "NULL"]]


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_import_") as name:
        yield name


@pytest.fixture
def page(app, server, database):
    with connected_page(app, server, database, ROUTE) as driven:
        yield driven


def select_named(page, label):
    return Select(page.driver.find_element(
        By.XPATH, f"//label[span[normalize-space()='{label}']]//select"))


def preview_shown(page):
    """The preview as shown: the header cells (name, type) and the body's rows."""
    return tuple(page.driver.execute_script("""
        const headers = [...document.querySelectorAll('thead th')].map((th) =>
            [th.querySelector('[contenteditable]').innerText, th.querySelector('select').value]);
        const rows = [...document.querySelectorAll('tbody tr')].map((tr) =>
            [...tr.cells].map((td) => td.textContent));
        return [headers, rows];
    """))


def rename_column(page, number, name):
    cell = page.driver.find_element(By.CSS_SELECTOR, f'[aria-label="Nombre de la columna {number}"]')
    cell.click()
    cell.send_keys(Keys.CONTROL, "a")
    cell.send_keys(name)


def choose_type(page, number, datatype):
    Select(page.driver.find_element(
        By.CSS_SELECTOR, f'select[aria-label="Tipo de la columna {number}"]')).select_by_value(datatype)


def choose_file(page, path):
    known = visible_windows()
    page.click("Elegir Archivo")
    choose_in_file_dialog(wait_for_new_window(known), path)
    wait_until(lambda: page.field("Ruta del archivo").get_attribute("value") == str(path),
               "the chosen path in the field")


def table_as_stored(server, database, table):
    """The new table's columns with their types, and its rows, read by the server itself."""
    conn = superuser_connection(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT column_name, data_type FROM information_schema.columns "
                        "WHERE table_schema = 'public' AND table_name = %s ORDER BY ordinal_position",
                        (table,))
            columns = cur.fetchall()
            cur.execute(f'SELECT * FROM public."{table}" ORDER BY 1')
            return columns, cur.fetchall()
    finally:
        conn.close()


def test_a_chosen_latin1_file_is_previewed_renamed_typed_and_imported(page, server, database,
                                                                      tmp_path):
    csv_file = tmp_path / "clientes.csv"
    csv_file.write_bytes(CSV_TEXT.encode("latin-1"))
    choose_file(page, csv_file)
    select_named(page, "Codificación").select_by_value("Latin1")
    page.type_into("Separador", ",")
    page.click("Previsualizar datos")
    page.idle()
    assert preview_shown(page) == ([["id", "TEXT"], ["nombre", "TEXT"], ["precio", "TEXT"]],
                                   RECORDS)

    rename_column(page, 2, "Nombre Cliente")
    choose_type(page, 1, "INTEGER")
    choose_type(page, 3, "REAL")
    page.type_into("Nombre de la tabla", "clientes_csv")
    assert page.picker("Esquema").first_selected_option.get_attribute("value") == "public"
    assert preview_shown(page)[0] == [["id", "INTEGER"], ["Nombre Cliente", "TEXT"],
                                      ["precio", "REAL"]]
    page.screenshot("import-page-preview")

    page.click("Crear tabla con datos")
    assert page.alert() == ("Éxito", "Se creó la tabla 'clientes_csv' en el esquema 'public', "
                                     "y se importó el CSV de manera existosa.")
    page.close_alert()
    page.idle()
    assert page.field("Ruta del archivo").get_attribute("value") == ""
    assert page.field("Nombre de la tabla").get_attribute("value") == ""
    assert preview_shown(page) == ([], [])
    assert select_named(page, "Codificación").first_selected_option.text == "Latin1"
    assert page.button("Crear tabla con datos").get_attribute("disabled") is not None
    page.screenshot("import-page-after-import")

    # The new table as the other pages find it: in the cut page's source picker, with its row
    # count and its columns.
    page.go("preprocessing/cut_table")
    assert "clientes_csv" in [o.get_attribute("value")
                              for o in page.picker("Tabla", tag="source").options]
    page.pick("Tabla", "clientes_csv", tag="source")
    assert page.driver.find_element(By.CSS_SELECTOR, "[data-testid=detalles-tabla]").text \
        .strip() == "La tabla seleccionada tiene 4 filas"
    assert [row[0] for row in page.table_rows("Nombre de la columna")] == [
        "id", "Nombre Cliente", "precio"]
    columns, rows = table_as_stored(server, database, "clientes_csv")
    assert columns == [("id", "integer"), ("Nombre Cliente", "text"), ("precio", "real")]
    assert rows == [(1, "Pérez, Ana", 2.5), (2, "Muñoz", 3.75), (3, "Ibáñez, José", 10.0),
                    (4, "Sin precio", None)]


def test_a_preview_of_a_missing_file_shows_the_error_and_keeps_the_form(page, tmp_path):
    missing = tmp_path / "no-existe.csv"
    page.type_into("Ruta del archivo", str(missing))
    page.click("Previsualizar datos")
    title, body = page.alert()
    assert title == "Error"
    assert body.startswith("Error leyendo el archivo: '") and body.endswith("'"), body
    page.close_alert()
    assert page.field("Ruta del archivo").get_attribute("value") == str(missing)
    assert preview_shown(page) == ([], [])
