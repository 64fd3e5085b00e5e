"""A role that db/install names: what it may make in the schemas of the mining functions, that
its code never runs for another role, and how roles take the work tables over from each other."""

import subprocess
import uuid

import psycopg2
import psycopg2.errors
import pytest

from conftest import (DB_DIR, connect, connect_as, create_database, drop_database,
                      libpq_env, run_install)

# The application's first statements of a load, as it sends them.
DROP_WORK_TABLE = "drop table if exists clustering.cl_data"
WORK_TABLE = "create table clustering.cl_data as select 1 as a"


def install(server, database, role):
    result = subprocess.run([str(DB_DIR / "install"), database, role],
                            env=libpq_env(server, database), capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def superuser_runs(server, database, *statements):
    conn = connect(server, database)
    try:
        with conn, conn.cursor() as cur:
            for statement in statements:
                cur.execute(statement)
    finally:
        conn.close()


@pytest.fixture(scope="module")
def other_role(server):
    """A second login role of the server (user, password), besides the plain role."""
    name, password = "pgq_otro_" + uuid.uuid4().hex[:8], uuid.uuid4().hex
    superuser_runs(server, "postgres", f"CREATE ROLE {name} LOGIN PASSWORD '{password}'")
    yield name, password
    superuser_runs(server, "postgres", f"DROP ROLE {name}")


@pytest.fixture(scope="module")
def granted(server, other_role):
    """A database where db/install named the plain role and the second one; each has a schema
    of its own, as the README advises, for its cut, split and import tables."""
    name = create_database(server)
    plain = server["PGQ_PG_USER"]
    assert run_install(server, name).returncode == 0
    install(server, name, plain)
    install(server, name, other_role[0])
    superuser_runs(server, name, f"CREATE SCHEMA propio AUTHORIZATION {plain}",
                   f"CREATE SCHEMA ajeno AUTHORIZATION {other_role[0]}")
    yield name
    superuser_runs(server, name, f"DROP OWNED BY {other_role[0]} CASCADE")
    drop_database(server, name)


@pytest.fixture
def role(server, granted):
    """The plain role's connection to that database, rolled back after each test."""
    c = connect(server, granted, superuser=False)
    yield c
    c.rollback()
    c.close()


# (what, setup, statement, part of the refusal): each statement as the plain role, after its
# setup, in a transaction of its own.
REFUSALS = [
    ("a loader without arguments, which makes every call ambiguous", [],
     "CREATE FUNCTION clustering._cargar() RETURNS void LANGUAGE sql AS 'SELECT'",
     "El esquema clustering no admite la función clustering._cargar(): "),
    ("a run with one more defaulted argument", [],
     "CREATE FUNCTION clustering.kmeans_py(n_clusters int4, init text, n_init int4, "
     "algorithm text, max_iter int4, tol float8, random_state int4, otro int4 DEFAULT 0) "
     "RETURNS text LANGUAGE sql AS 'SELECT ''x'''",
     "no admite la función clustering.kmeans_py(integer,text,integer,text,integer,double "
     "precision,integer,integer)"),
    ("a closer match for the prediction's literal 5", [],
     "CREATE FUNCTION algoritmos_arbol.predecir_tabla(tabla text, esquema text, n int4) "
     "RETURNS SETOF text LANGUAGE sql AS 'SELECT ''x'''",
     "permission denied for schema algoritmos_arbol"),
    ("a function among the split parts", [],
     "CREATE FUNCTION algoritmos_arbol_datos.f() RETURNS int4 LANGUAGE sql AS 'SELECT 1'",
     "El esquema algoritmos_arbol_datos no admite la función algoritmos_arbol_datos.f(): "
     "en los esquemas de la minería un rol solo puede tener tablas simples"),
    ("an operator", [],
     "CREATE OPERATOR clustering.= (LEFTARG = int4, RIGHTARG = int4, FUNCTION = int4eq)",
     "no admite el operador clustering.=(integer,integer)"),
    ("a view under the work table's name", [],
     "CREATE VIEW clustering.cl_data AS SELECT 1 AS a",
     "no admite la vista clustering.cl_data"),
    ("a table of another name", [], "CREATE TABLE clustering.cl_otra (a int4)",
     "no admite la tabla clustering.cl_otra: en los esquemas de la minería un rol solo puede "
     "tener las tablas de trabajo clustering.cl_data, clustering.cl_result y "
     "clustering.cl_centroids"),
    ("a sequence of its own", [], "CREATE SEQUENCE clustering.cl_data_cl_id_seq",
     "no admite la secuencia clustering.cl_data_cl_id_seq"),
    ("a function moved in", ["CREATE FUNCTION propio.f() RETURNS int4 LANGUAGE sql AS 'SELECT 1'"],
     "ALTER FUNCTION propio.f() SET SCHEMA clustering", "no admite la función clustering.f()"),
    ("a table with a trigger moved in",
     ["CREATE TABLE propio.parte (a int4)",
      "CREATE FUNCTION propio.t() RETURNS trigger LANGUAGE plpgsql AS "
      "'BEGIN RETURN NULL; END'",
      "CREATE TRIGGER t AFTER INSERT ON propio.parte EXECUTE FUNCTION propio.t()"],
     "ALTER TABLE propio.parte SET SCHEMA algoritmos_arbol_datos",
     "La tabla algoritmos_arbol_datos.parte no puede tener disparadores"),
    ("an index on the work table", [WORK_TABLE], "CREATE INDEX ON clustering.cl_data (a)",
     "no admite el índice clustering.cl_data_a_idx"),
    ("a rule on the work table", [WORK_TABLE],
     "CREATE RULE r AS ON INSERT TO clustering.cl_data DO INSTEAD NOTHING",
     "no admite la regla r on clustering.cl_data"),
    ("a trigger of its own on the work table",
     [WORK_TABLE, "CREATE FUNCTION propio.t() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN RETURN NULL; END'"],
     "CREATE TRIGGER t AFTER DELETE ON clustering.cl_data EXECUTE FUNCTION propio.t()",
     "no admite el disparador t on clustering.cl_data"),
    ("a policy", [WORK_TABLE], "CREATE POLICY p ON clustering.cl_data USING (true)",
     "no admite la política p on clustering.cl_data"),
    ("a check that could call anything", [WORK_TABLE],
     "ALTER TABLE clustering.cl_data ADD CHECK (a > 0)",
     "La tabla clustering.cl_data no puede tener restricciones"),
    ("a default of its own", [WORK_TABLE], "ALTER TABLE clustering.cl_data ALTER a SET DEFAULT 1",
     "La tabla clustering.cl_data no puede tener valores por omisión"),
    ("a split part with a key", [],
     "CREATE TABLE algoritmos_arbol_datos.parte (a int4 PRIMARY KEY)", "índice"),
    ("a view over the work table, elsewhere", [WORK_TABLE],
     "CREATE VIEW propio.v AS SELECT * FROM clustering.cl_data",
     "No se permite que la vista propio.v dependa de la tabla clustering.cl_data: lo que hay en "
     "los esquemas de la minería se elimina y se crea de nuevo, y nada de un rol puede impedirlo"),
    ("a table inheriting from it", [WORK_TABLE],
     "CREATE TABLE propio.hija () INHERITS (clustering.cl_data)",
     "No se permite que la tabla propio.hija dependa de la tabla clustering.cl_data"),
    ("a column of its row type", [WORK_TABLE], "CREATE TABLE propio.t (fila clustering.cl_data)",
     "No se permite que la tabla propio.t dependa del tipo clustering.cl_data"),
    ("a function of its row type", [WORK_TABLE],
     "CREATE FUNCTION propio.f() RETURNS SETOF clustering.cl_data LANGUAGE sql "
     "AS 'SELECT * FROM clustering.cl_data'",
     "No se permite que la función propio.f() dependa del tipo clustering.cl_data"),
    ("the load's trigger function on a table of its own", ["CREATE TABLE propio.t (a int4)"],
     "CREATE TRIGGER t AFTER INSERT ON propio.t EXECUTE FUNCTION clustering.cl_data_written()",
     "dependa de la función clustering.cl_data_written()"),
]


@pytest.mark.parametrize("what, setup, statement, refusal", REFUSALS,
                         ids=[case[0] for case in REFUSALS])
def test_a_role_makes_nothing_but_its_work_tables_in_the_mining_schemas(role, what, setup,
                                                                         statement, refusal):
    with role.cursor() as cur:
        for step in setup:
            cur.execute(step)
        with pytest.raises(psycopg2.Error) as refused:
            cur.execute(statement)
    assert refused.value.pgcode == "42501", refused.value.pgerror
    assert refusal in refused.value.pgerror


def test_what_the_application_and_the_functions_make_passes(role):
    # The load, the row numbers and the watch on writes, a split part and the run's tables.
    with role.cursor() as cur:
        cur.execute("CREATE TABLE propio.puntos AS SELECT g::float8 AS x, (g % 7)::float8 AS y "
                    "FROM generate_series(1, 40) AS g")
        cur.execute(DROP_WORK_TABLE)
        cur.execute("create table clustering.cl_data as select * from propio.puntos")
        cur.execute("select clustering.load_py(source_schema=>'propio', source_table=>'puntos')")
        cur.execute("select clustering.preprocessing_py()")
        cur.execute("SELECT clustering.kmeans_py(2, 'k-means++', 1, 'lloyd', 50, 0.0001, 1)")
        cur.execute("select * from clustering.centroids_py()")
        cur.execute("select * from clustering.result_py()")
        cur.execute("SELECT count(*) FROM clustering.cl_result")
        assert cur.fetchone()[0] == 40
        cur.execute("SELECT * FROM algoritmos_arbol.dividir_tabla('puntos', 'propio', '70')")
        assert [r[2] for r in cur.fetchall()] == [28, 12]


def test_the_loader_runs_no_python_but_the_installed(role, tmp_path):
    # A schema of the role's own with a loader's two functions: _cargar would run their text as
    # Python inside the server, as the server's operating-system user.
    probe = tmp_path / "ran"
    with role.cursor() as cur:
        cur.execute("CREATE FUNCTION propio._fuente() RETURNS text LANGUAGE sql "
                    f"RETURN $py$open({str(probe)!r}, 'w').write('x')$py$")
        cur.execute("CREATE FUNCTION propio._huella() RETURNS text LANGUAGE sql RETURN 'h'")
        with pytest.raises(psycopg2.Error) as refused:
            cur.execute("SELECT clustering._cargar('propio')")
    assert refused.value.pgcode == "42501"
    assert "no es de las funciones de minería" in refused.value.pgerror
    assert not probe.exists()


def owner_of_work_table(server, database):
    conn = connect(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT relowner::regrole::text FROM pg_class "
                        "WHERE oid = to_regclass('clustering.cl_data')")
            found = cur.fetchone()
            return found[0] if found else None
    finally:
        conn.close()


def test_a_role_loads_after_another_with_nothing_in_between(server, granted, other_role):
    superuser_runs(server, granted, DROP_WORK_TABLE, WORK_TABLE)
    for who in [(server["PGQ_PG_USER"], server["PGQ_PG_PASS"]), other_role]:
        conn = connect_as(server, granted, *who)
        try:
            with conn, conn.cursor() as cur:
                # Any other drop leaves the other role's copy where it is.
                cur.execute("DROP TABLE IF EXISTS public.no_existe")
                assert owner_of_work_table(server, granted) != who[0]
                cur.execute(DROP_WORK_TABLE)
                cur.execute(WORK_TABLE)
            assert owner_of_work_table(server, granted) == who[0]
        finally:
            conn.close()


def test_a_role_the_install_did_not_name_takes_nothing_over(server, granted):
    name, password = "pgq_ajeno_" + uuid.uuid4().hex[:8], uuid.uuid4().hex
    superuser_runs(server, granted, f"CREATE ROLE {name} LOGIN PASSWORD '{password}'",
                   f"GRANT USAGE ON SCHEMA clustering TO {name}", DROP_WORK_TABLE, WORK_TABLE)
    try:
        conn = connect_as(server, granted, name, password)
        try:
            with conn.cursor() as cur:
                with pytest.raises(psycopg2.Error) as refused:
                    cur.execute(DROP_WORK_TABLE)
            assert "must be owner of table cl_data" in refused.value.pgerror
        finally:
            conn.close()
        assert owner_of_work_table(server, granted) == server["PGQ_PG_SUPERUSER"]
    finally:
        superuser_runs(server, granted, f"DROP OWNED BY {name}", f"DROP ROLE {name}")


def test_a_split_part_of_another_role_is_replaced_only_from_a_table_the_role_reads(
        server, granted, other_role):
    # The other role splits a table of its own that the plain role may not read, and one it may.
    conn = connect_as(server, granted, *other_role)
    try:
        with conn, conn.cursor() as cur:
            cur.execute("CREATE TABLE ajeno.privada AS SELECT g AS a FROM generate_series(1, 10) g")
            cur.execute("CREATE TABLE ajeno.comun AS SELECT g AS a FROM generate_series(1, 10) g")
            cur.execute(f"GRANT USAGE ON SCHEMA ajeno TO {server['PGQ_PG_USER']}")
            cur.execute(f"GRANT SELECT ON ajeno.comun TO {server['PGQ_PG_USER']}")
            for table in ("privada", "comun"):
                cur.execute(f"SELECT * FROM algoritmos_arbol.dividir_tabla('{table}', 'ajeno', "
                            "'60')")
    finally:
        conn.close()
    plain = connect(server, granted, superuser=False)
    try:
        with plain, plain.cursor() as cur:
            cur.execute("SELECT * FROM algoritmos_arbol.dividir_tabla('comun', 'ajeno', '60')")
            assert [r[2] for r in cur.fetchall()] == [6, 4]
        with plain.cursor() as cur:
            with pytest.raises(psycopg2.Error) as refused:
                cur.execute("SELECT algoritmos_arbol.soltar_partes('ajeno', 'privada', 60)")
        assert refused.value.pgcode == "42501"
        plain.rollback()
    finally:
        plain.close()
    owners = {}
    conn = connect(server, granted)
    with conn.cursor() as cur:
        cur.execute("SELECT relname, relowner::regrole::text FROM pg_class "
                    "WHERE relnamespace = 'algoritmos_arbol_datos'::regnamespace "
                    "AND relname LIKE 'ajeno_%'")
        owners = dict(cur.fetchall())
    conn.close()
    assert owners == {"ajeno_privada_e60": other_role[0], "ajeno_privada_p40": other_role[0],
                      "ajeno_comun_e60": server["PGQ_PG_USER"],
                      "ajeno_comun_p40": server["PGQ_PG_USER"]}


def test_a_named_split_never_replaces_a_table_another_role_holds(server, granted, other_role):
    conn = connect_as(server, granted, *other_role)
    try:
        with conn, conn.cursor() as cur:
            cur.execute("CREATE TABLE ajeno.origen AS SELECT g AS a FROM generate_series(1, 10) g")
            cur.execute(f"GRANT USAGE, CREATE ON SCHEMA ajeno TO {server['PGQ_PG_USER']}")
            cur.execute(f"GRANT SELECT ON ajeno.origen TO {server['PGQ_PG_USER']}")
            cur.execute("CREATE TABLE ajeno.suya AS SELECT 1 AS b")
    finally:
        conn.close()
    plain = connect(server, granted, superuser=False)
    try:
        with plain.cursor() as cur:
            with pytest.raises(psycopg2.Error) as refused:
                cur.execute("SELECT * FROM algoritmos_arbol.dividir_tabla_con_nombre('origen', "
                            "'ajeno', 70, 'ajeno', 'suya', 'propio', 'prueba', true)")
        assert f'La tabla "ajeno.suya" es del rol "{other_role[0]}": solo ese rol puede ' \
               "reemplazarla" in refused.value.pgerror
    finally:
        plain.close()


def test_the_install_removes_what_roles_left_and_keeps_their_split_parts(server, empty_database):
    # A database where a role made all this before the guard existed, as an earlier install let
    # it (CREATE on algoritmos_arbol as well).
    plain = server["PGQ_PG_USER"]
    assert run_install(server, empty_database).returncode == 0
    install(server, empty_database, plain)
    superuser_runs(server, empty_database, f"CREATE SCHEMA propio AUTHORIZATION {plain}",
                   f"GRANT CREATE ON SCHEMA algoritmos_arbol TO {plain}",
                   "ALTER EVENT TRIGGER mineria_vigila_roles DISABLE")
    conn = connect(server, empty_database, superuser=False)
    with conn, conn.cursor() as cur:
        for statement in [
                WORK_TABLE,
                "CREATE FUNCTION clustering._cargar() RETURNS void LANGUAGE sql AS 'SELECT'",
                "CREATE FUNCTION algoritmos_arbol.predecir_tabla(tabla text, esquema text, n int4) "
                "RETURNS SETOF text LANGUAGE sql AS 'SELECT ''x'''",
                "CREATE OPERATOR algoritmos_arbol_datos.= (LEFTARG = int4, RIGHTARG = int4, "
                "FUNCTION = int4eq)",
                "CREATE TABLE algoritmos_arbol_datos.parte AS SELECT 1 AS a",
                "CREATE RULE r AS ON INSERT TO algoritmos_arbol_datos.parte DO INSTEAD NOTHING",
                "CREATE INDEX parte_a ON algoritmos_arbol_datos.parte (a)",
                "CREATE VIEW propio.v AS SELECT * FROM algoritmos_arbol_datos.parte",
                "CREATE TABLE propio.t (b int4, fila clustering.cl_centroids)"]:
            cur.execute(statement)
    conn.close()
    superuser_runs(server, empty_database, "DROP VIEW IF EXISTS clustering.cl_data_vista",
                   "DROP TABLE clustering.cl_data")
    conn = connect(server, empty_database, superuser=False)
    with conn, conn.cursor() as cur:
        cur.execute("CREATE VIEW clustering.cl_data AS SELECT 1 AS a")
    conn.close()

    output = install(server, empty_database, plain)

    for removed in ["function clustering._cargar()",
                    "function algoritmos_arbol.predecir_tabla(text,text,integer)",
                    "operator algoritmos_arbol_datos.=(integer,integer)",
                    "view clustering.cl_data", "index algoritmos_arbol_datos.parte_a",
                    "rule r on table algoritmos_arbol_datos.parte"]:
        assert f'db/install: se eliminó {removed} (del rol "{plain}")' in output, output
    for removed, base in [("view propio.v", "table algoritmos_arbol_datos.parte"),
                          ("column fila of table propio.t", "type clustering.cl_centroids")]:
        assert (f'db/install: se eliminó {removed} (del rol "{plain}"), que dependía de '
                f"{base}") in output, output
    conn = connect(server, empty_database)
    with conn.cursor() as cur:
        cur.execute("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                    "WHERE n.nspname IN ('clustering', 'algoritmos_arbol', "
                    "'algoritmos_arbol_datos') AND p.proowner = %s::regrole", [plain])
        assert cur.fetchone()[0] == 0
        cur.execute("SELECT relowner::regrole::text, "
                    "(SELECT count(*) FROM pg_rewrite WHERE ev_class = c.oid), "
                    "(SELECT count(*) FROM pg_index WHERE indrelid = c.oid) "
                    "FROM pg_class c WHERE oid = 'algoritmos_arbol_datos.parte'::regclass")
        assert cur.fetchone() == (plain, 0, 0)
        cur.execute("SELECT to_regclass('propio.v'), to_regclass('clustering.cl_data'), "
                    "array(SELECT attname::text FROM pg_attribute "
                    "WHERE attrelid = 'propio.t'::regclass AND attnum > 0 AND NOT attisdropped)")
        assert cur.fetchone() == (None, None, ["b"])
        cur.execute("SELECT has_schema_privilege(%s, 'algoritmos_arbol', 'CREATE'), "
                    "(SELECT evtenabled FROM pg_event_trigger "
                    "WHERE evtname = 'mineria_vigila_roles')", [plain])
        assert cur.fetchone() == (False, "O")
        # The install's own loader answers again, with no other of its name beside it.
        cur.execute("SELECT clustering._cargar()")
    conn.close()


def test_an_install_that_names_no_role_keeps_the_roles_named_before(server, empty_database):
    # As after an upgrade from an install that had no views of the curves to grant.
    plain = server["PGQ_PG_USER"]
    assert run_install(server, empty_database).returncode == 0
    install(server, empty_database, plain)
    superuser_runs(server, empty_database,
                   f"REVOKE ALL ON clustering.cl_elbow, clustering.cl_silhouette FROM {plain}")
    assert run_install(server, empty_database).returncode == 0
    conn = connect(server, empty_database, superuser=False)
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT count(*) FROM clustering.cl_elbow, clustering.cl_silhouette")
            assert cur.fetchone()[0] == 0
    finally:
        conn.close()
