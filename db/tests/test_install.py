"""db/install: idempotent, all-or-nothing, and plain about missing rights."""

import contextlib
import shutil
import subprocess
import uuid

import psycopg2
import pytest

from conftest import DB_DIR, connect, libpq_env, run_install


def schemas(server, database):
    conn = connect(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT nspname FROM pg_namespace WHERE nspname IN "
                        "('clustering', 'algoritmos_arbol', 'algoritmos_arbol_datos')")
            return {r[0] for r in cur.fetchall()}
    finally:
        conn.close()


def copy_of_db(tmp_path):
    copy = tmp_path / "db"
    shutil.copytree(DB_DIR, copy, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    return copy


def change_text(folder, old, new):
    """Changes old into new in the one file of folder that holds it, wherever the code lives."""
    holders = [p for p in sorted(folder.iterdir()) if p.is_file() and old in p.read_text()]
    assert len(holders) == 1, (old, holders)
    text = holders[0].read_text()
    assert text.count(old) == 1, (old, holders[0])
    holders[0].write_text(text.replace(old, new))


def install_from(folder, server, database, cwd):
    return subprocess.run([str(folder / "install"), database], env=libpq_env(server, database),
                          cwd=cwd, capture_output=True, text=True, timeout=300)


def test_second_install_succeeds_and_keeps_the_data(server, empty_database):
    first = run_install(server, empty_database)
    assert first.returncode == 0, first.stderr
    assert "clustering.sql" in first.stdout
    assert "clustering" in schemas(server, empty_database)

    conn = connect(server, empty_database)
    with conn, conn.cursor() as cur:
        cur.execute("INSERT INTO clustering.cl_elbow (k, inertia) VALUES (1, 2.5)")
    conn.close()

    second = run_install(server, empty_database)
    assert second.returncode == 0, second.stderr
    assert "clustering.sql" in second.stdout

    # An upgrade replaces the functions and leaves what the tables already hold.
    conn = connect(server, empty_database)
    with conn.cursor() as cur:
        cur.execute("SELECT k, inertia FROM clustering.cl_elbow")
        assert cur.fetchall() == [(1, 2.5)]
        cur.execute("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                    "WHERE n.nspname = 'clustering' AND p.proname IN ('preprocessing_py', "
                    "'kmeans_py', 'elbow_py', 'silhouette_py', 'centroids_py', 'summary_py', "
                    "'result_py')")
        assert cur.fetchone()[0] == 7
    conn.close()


def test_plain_role_gets_a_clear_error_and_nothing_changes(server, empty_database):
    result = run_install(server, empty_database, superuser=False)
    assert result.returncode != 0
    assert "superusuario" in result.stderr
    assert server["PGQ_PG_USER"] in result.stderr
    assert "Traceback" not in result.stderr
    assert schemas(server, empty_database) == set()


def break_a_later_file(copy):
    (copy / "zz_broken.sql").write_text(
        "CREATE SCHEMA broken_probe;\nSELECT * FROM no_such_table_anywhere;\n")


def lose_the_tree_python(copy):
    (copy / "algoritmos_arbol.py").unlink()


@pytest.mark.parametrize("damage, reported", [
    (break_a_later_file, "no_such_table_anywhere"),
    # Functions without their code would fail only when called; the install refuses instead.
    (lose_the_tree_python, "algoritmos_arbol.py"),
])
def test_a_failing_file_leaves_nothing_behind(server, empty_database, tmp_path, damage,
                                              reported):
    # A copy of db/ that fails after the first file: the earlier files must be undone as well.
    copy = copy_of_db(tmp_path)
    damage(copy)
    result = install_from(copy, server, empty_database, cwd=tmp_path)
    assert result.returncode != 0
    assert reported in result.stderr
    assert "no se cambió nada" in result.stderr
    conn = connect(server, empty_database)
    with conn.cursor() as cur:
        cur.execute("SELECT count(*) FROM pg_namespace WHERE nspname IN "
                    "('clustering', 'algoritmos_arbol', 'broken_probe')")
        assert cur.fetchone()[0] == 0
        cur.execute("SELECT count(*) FROM pg_language WHERE lanname = 'plpython3u'")
        assert cur.fetchone()[0] == 0
    conn.close()


@pytest.mark.parametrize("arguments", [[], ["{db}", "{role}", "extra"], ["{db}", ""]])
def test_usage_is_a_database_and_at_most_one_role(server, empty_database, arguments):
    env = libpq_env(server, empty_database)
    given = [a.format(db=empty_database, role=server["PGQ_PG_USER"]) for a in arguments]
    result = subprocess.run([str(DB_DIR / "install")] + given, env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 2
    assert result.stderr == "uso: db/install BASE_DE_DATOS [ROL]\n"
    assert schemas(server, empty_database) == set()


def test_a_role_that_does_not_exist_is_refused_and_nothing_changes(server, empty_database):
    result = subprocess.run([str(DB_DIR / "install"), empty_database, "nadie_se_llama_asi"],
                            env=libpq_env(server, empty_database), capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == ('db/install: el rol "nadie_se_llama_asi" no existe en el servidor: '
                             'créelo antes (CREATE ROLE)\n')
    assert schemas(server, empty_database) == set()


def in_the_c_locale(server, database):
    """The libpq environment of a user whose shell speaks no UTF-8: the C locale, and a client
    encoding of its own."""
    env = libpq_env(server, database)
    for name in ("LANG", "LANGUAGE", "LC_CTYPE", "LC_MESSAGES"):
        env.pop(name, None)
    env.update(LC_ALL="C", PGCLIENTENCODING="LATIN1")
    return env


@contextlib.contextmanager
def database_in(server, encoding):
    """A database of its own in this encoding, with the C locale; dropped afterwards."""
    name = "t_" + encoding.lower() + "_" + uuid.uuid4().hex[:8]
    admin = connect(server, "postgres")
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f"CREATE DATABASE {name} ENCODING '{encoding}' LC_COLLATE 'C' LC_CTYPE 'C' "
                    "TEMPLATE template0")
    try:
        yield name
    finally:
        with admin.cursor() as cur:
            cur.execute(f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
        admin.close()


@pytest.mark.parametrize("encoding", ["LATIN1", "SQL_ASCII"])
def test_a_database_in_another_encoding_is_refused_and_nothing_changes(server, encoding):
    with database_in(server, encoding) as name:
        result = subprocess.run([str(DB_DIR / "install"), name], env=in_the_c_locale(server, name),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert result.returncode == 1
        assert result.stderr.decode("utf-8") == (
            f'db/install: la base de datos "{name}" usa la codificación {encoding}, y las '
            "funciones de minería solo funcionan en una base de datos UTF8: cree una base de "
            "datos UTF8 (CREATE DATABASE ... ENCODING 'UTF8' TEMPLATE template0), copie en ella "
            "sus tablas e instale las funciones allí; no se cambió nada\n")
        assert schemas(server, name) == set()
        conn = connect(server, name)
        with conn.cursor() as cur:
            cur.execute("SELECT count(*) FROM pg_language WHERE lanname = 'plpython3u'")
            assert cur.fetchone()[0] == 0
        conn.close()


def test_functions_an_earlier_version_installed_in_a_latin1_database_are_removed(server):
    with database_in(server, "LATIN1") as name:
        # As versions before the encoding check installed them, with the same files.
        env = libpq_env(server, name)
        env["PGCLIENTENCODING"] = "UTF8"
        old_way = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "--single-transaction",
             "-v", f"db_dir={DB_DIR}", "-c", "CREATE EXTENSION plpython3u",
             "-f", str(DB_DIR / "clustering.sql"), "-f", str(DB_DIR / "algoritmos_arbol.sql")],
            env=env, capture_output=True, text=True, timeout=300)
        assert old_way.returncode == 0, old_way.stderr
        session = connect(server, name)
        session.set_client_encoding("UTF8")
        with session.cursor() as cur:
            cur.execute("SELECT pg_backend_pid(), pg_postmaster_start_time(), "
                        "clustering._huella() IS NOT NULL")
            pid, started, loaded = cur.fetchone()
        assert loaded
        session.rollback()

        result = subprocess.run([str(DB_DIR / "install"), name], env=in_the_c_locale(server, name),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert result.returncode == 1
        stderr = result.stderr.decode("utf-8")
        assert stderr.startswith(f'db/install: la base de datos "{name}" usa la codificación '
                                 "LATIN1, y las funciones de minería solo funcionan en una base "
                                 "de datos UTF8"), stderr
        assert "; se eliminaron las " in stderr and " funciones que una versión anterior " \
            "instaló en los esquemas clustering y algoritmos_arbol, porque pueden hacer caer el " \
            "servidor (sus tablas se conservan)\n" in stderr, stderr

        # Each of these refuses with an accented letter in the functions' own text ("árbol",
        # "transacción"): with the functions in place the first call left PL/Python broken and
        # a later one ended the server process, and every session of the server with it.
        for _ in range(3):
            for statement in ("SELECT algoritmos_arbol.mostrar_arbol()",
                              "SELECT * FROM clustering.summary_py()"):
                with session.cursor() as cur:
                    with pytest.raises(psycopg2.errors.UndefinedFunction):
                        cur.execute(statement)
                session.rollback()
        with session.cursor() as cur:
            cur.execute("SELECT pg_backend_pid(), pg_postmaster_start_time(), "
                        "(SELECT count(*) FROM pg_proc p JOIN pg_namespace n "
                        " ON n.oid = p.pronamespace "
                        " WHERE n.nspname IN ('clustering', 'algoritmos_arbol')), "
                        "to_regclass('clustering.cl_model') IS NOT NULL "
                        "AND to_regclass('algoritmos_arbol.modelos') IS NOT NULL")
            assert cur.fetchone() == (pid, started, 0, True)
        session.close()


def test_the_code_is_stored_as_its_files_hold_it_whatever_the_shell_speaks(server,
                                                                           empty_database):
    result = subprocess.run([str(DB_DIR / "install"), empty_database],
                            env=in_the_c_locale(server, empty_database),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    conn = connect(server, empty_database)
    with conn.cursor() as cur:
        for schema in ("clustering", "algoritmos_arbol"):
            cur.execute(f"SELECT {schema}._fuente()")
            # psql's backquotes drop the file's last line feed.
            written = (DB_DIR / (schema + ".py")).read_text(encoding="utf-8").rstrip("\n")
            assert cur.fetchone()[0] == written
    conn.close()


# One error text of each schema's Python: what a session answers shows which code it runs.
CLUSTERING_TEXT = "No hay resultados de K-means"
TREE_TEXT = "No hay un árbol creado en esta transacción"


def answers(conn):
    """The error texts that one function of each schema gives on this connection."""
    found = []
    for statement in ("SELECT * FROM clustering.summary_py()",
                      "SELECT algoritmos_arbol.mostrar_arbol()"):
        with conn.cursor() as cur:
            cur.execute("DELETE FROM clustering.cl_model")
            try:
                cur.execute(statement)
                found.append("answered without an error")
            except psycopg2.Error as e:
                found.append(e.diag.message_primary)
        conn.rollback()
    return found


def in_session_python(conn, code):
    """What code, run in this session's Python, gives as its last notice."""
    conn.notices.clear()
    with conn.cursor() as cur:
        cur.execute("DO $$\n" + code + "\n$$ LANGUAGE plpython3u")
    conn.rollback()
    return conn.notices[-1].split("NOTICE:", 1)[1].strip()


MARK_MODULES = """for name in ("clustering", "algoritmos_arbol"):
    GD[name].marked_by_the_test = True
plpy.notice("marked")"""
MARKED_MODULES = """plpy.notice(repr([hasattr(GD[name], "marked_by_the_test")
                  for name in ("clustering", "algoritmos_arbol")]))"""


def test_an_upgrade_reaches_a_session_already_open_in_both_schemas(server, empty_database,
                                                                    tmp_path):
    assert run_install(server, empty_database).returncode == 0
    session = connect(server, empty_database)
    try:
        with session.cursor() as cur:
            cur.execute("SELECT pg_backend_pid()")
            pid = cur.fetchone()[0]
        before = answers(session)
        assert CLUSTERING_TEXT in before[0], before
        assert TREE_TEXT in before[1], before

        # A copy of db/ whose code differs in both schemas, installed from elsewhere.
        copy = copy_of_db(tmp_path)
        change_text(copy, CLUSTERING_TEXT, "Código nuevo de clustering")
        change_text(copy, TREE_TEXT, "Código nuevo de algoritmos_arbol")
        upgrade = install_from(copy, server, empty_database, cwd=tmp_path)
        assert upgrade.returncode == 0, upgrade.stderr

        after = answers(session)
        assert "Código nuevo de clustering" in after[0], after
        assert "Código nuevo de algoritmos_arbol" in after[1], after

        # The same code installed again is the same code: the session keeps what it loaded.
        assert in_session_python(session, MARK_MODULES) == "marked"
        again = install_from(copy, server, empty_database, cwd=tmp_path)
        assert again.returncode == 0, again.stderr
        assert answers(session) == after
        assert in_session_python(session, MARKED_MODULES) == "[True, True]"

        with session.cursor() as cur:
            cur.execute("SELECT pg_backend_pid()")
            assert cur.fetchone()[0] == pid, "the session was not the same throughout"
    finally:
        session.close()
