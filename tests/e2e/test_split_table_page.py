"""The table split page in the real window against the run's server, with the database-side
functions installed: the expected counts, the automatic part names, the split itself and the
parts it leaves in the database."""

import pytest
from selenium.webdriver.common.by import By

from conftest import SOURCE_DIR
from pages import connected_page
from support import (admin_query, create_iris_table, fresh_database, install_db_functions,
                     quote_identifier)

SPLIT_ROUTE = "preprocessing/split_table"
SPLIT_SCHEMA = "algoritmos_arbol_datos"
ROWS = "Cantidad de filas en la tabla: "


@pytest.fixture(scope="module")
def database(server):
    with fresh_database(server, "e2e_split_") as name:
        install_db_functions(server, name, SOURCE_DIR)
        create_iris_table(server, name)
        yield name


@pytest.fixture
def page(app, server, database):
    with connected_page(app, server, database, SPLIT_ROUTE) as driven:
        yield driven


def counts(page):
    """The three row lines (source, training part, test part), without their common text."""
    lines = page.driver.execute_script("""
        return [...document.querySelectorAll('p')].map((p) => p.textContent.trim())
            .filter((text) => text.startsWith(arguments[0]));
    """, ROWS)
    return [line[len(ROWS):] for line in lines]


def part_name(page, card):
    return page.driver.find_element(
        By.XPATH, f"//div[contains(@class, 'card')][.//h2[normalize-space()='{card}']]"
                  "//label[span[normalize-space()='Nombre de la tabla']]//input")


def type_part_name(page, card, value):
    field = part_name(page, card)
    field.clear()
    field.send_keys(value)


def summary(page):
    return page.driver.execute_script("""
        return [...document.querySelectorAll('[data-testid=resumen] p, [data-testid=resumen] li')]
            .map((e) => e.textContent.replace(/\\s+/g, ' ').trim());
    """)


def rows_of(server, database, schema, table):
    name = f"{quote_identifier(schema)}.{quote_identifier(table)}"
    return admin_query(server, f"SELECT count(*) FROM {name}", database=database)[0][0]


def test_split_iris_at_70_with_automatic_names(page, server, database):
    assert counts(page) == ["-", "-", "-"]
    page.pick("Tabla", "iris")
    assert counts(page) == ["150", "105", "45"]
    assert [part_name(page, card).get_attribute("value")
            for card in ["Tabla de entrenamiento", "Tabla de pruebas"]] == [
        "public_iris_e70", "public_iris_p30"]
    assert [page.picker("Esquema", tag).first_selected_option.text
            for tag in ["training", "test"]] == [SPLIT_SCHEMA, SPLIT_SCHEMA]
    assert summary(page)[1:] == [f"{SPLIT_SCHEMA} . public_iris_e70 con 105 datos",
                                 f"{SPLIT_SCHEMA} . public_iris_p30 con 45 datos"]
    page.screenshot("split-table-chosen")

    page.click("Crear nuevas tablas")
    assert page.alert() == (
        "Éxito", f'Se creó la tabla "public_iris_e70" en el esquema "{SPLIT_SCHEMA}" y '
                 f'"public_iris_p30" en el esquema "{SPLIT_SCHEMA}"')
    page.screenshot("split-table-created")
    page.close_alert()
    page.idle()
    assert counts(page) == ["-", "-", "-"]
    assert not page.button("Crear nuevas tablas").is_enabled()

    # Both parts are there for the user to pick, with the rows announced.
    page.pick("Esquema", SPLIT_SCHEMA)
    for table, rows in [("public_iris_e70", "105"), ("public_iris_p30", "45")]:
        page.pick("Tabla", table)
        assert counts(page)[0] == rows
    assert rows_of(server, database, SPLIT_SCHEMA, "public_iris_e70") == 105
    assert rows_of(server, database, SPLIT_SCHEMA, "public_iris_p30") == 45
    assert rows_of(server, database, "public", "iris") == 150


def test_a_split_with_names_typed_by_hand(page, server, database):
    page.toggle("Nombres Automaticos")
    page.pick("Tabla", "iris")
    page.type_into("Porcentaje entrenamiento %", 60)
    type_part_name(page, "Tabla de entrenamiento", "iris_entrenamiento")
    type_part_name(page, "Tabla de pruebas", "iris_prueba")
    assert summary(page)[1:] == ["public . iris_entrenamiento con 90 datos",
                                 "public . iris_prueba con 60 datos"]
    page.click("Crear nuevas tablas")
    assert page.alert() == (
        "Éxito", 'Se creó la tabla "iris_entrenamiento" en el esquema "public" y '
                 '"iris_prueba" en el esquema "public"')
    page.close_alert()
    page.idle()
    assert rows_of(server, database, "public", "iris_entrenamiento") == 90
    assert rows_of(server, database, "public", "iris_prueba") == 60


def test_a_part_name_too_long_for_the_server_shows_the_refusal(page, server, database):
    page.toggle("Nombres Automaticos")
    page.pick("Tabla", "iris")
    too_long = "prueba_" + "x" * 60  # PostgreSQL names hold at most 63 bytes
    type_part_name(page, "Tabla de entrenamiento", "iris_e")
    type_part_name(page, "Tabla de pruebas", too_long)
    page.click("Crear nuevas tablas")
    assert page.alert() == (
        "Error", 'El nombre "' + too_long + '" de `testTable` es demasiado largo: ocupa 67 bytes '
                 "y PostgreSQL admite como máximo 63 bytes por nombre.")
    page.screenshot("split-table-refused")
    page.close_alert()
    page.idle()
    # Every value stays for the user to mend, and the database holds neither part.
    assert counts(page) == ["150", "105", "45"]
    assert part_name(page, "Tabla de pruebas").get_attribute("value") == too_long
    assert admin_query(server, "SELECT count(*) FROM pg_tables WHERE tablename IN (%s, %s)",
                       ("iris_e", too_long), database=database) == [(0,)]
