"""db/install: idempotent, all-or-nothing, and plain about missing rights."""

import shutil
import subprocess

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


def test_a_failing_file_leaves_nothing_behind(server, empty_database, tmp_path):
    # A copy of db/ with a later file that fails: the earlier files must be undone as well.
    shutil.copy(DB_DIR / "install", tmp_path / "install")
    shutil.copy(DB_DIR / "clustering.sql", tmp_path / "clustering.sql")
    (tmp_path / "zz_broken.sql").write_text(
        "CREATE SCHEMA broken_probe;\nSELECT * FROM no_such_table_anywhere;\n")
    result = subprocess.run([str(tmp_path / "install"), empty_database],
                            env=libpq_env(server, empty_database), capture_output=True, text=True,
                            timeout=300)
    assert result.returncode != 0
    assert "no_such_table_anywhere" in result.stderr
    conn = connect(server, empty_database)
    with conn.cursor() as cur:
        cur.execute("SELECT count(*) FROM pg_namespace WHERE nspname IN ('clustering', 'broken_probe')")
        assert cur.fetchone()[0] == 0
        cur.execute("SELECT count(*) FROM pg_language WHERE lanname = 'plpython3u'")
        assert cur.fetchone()[0] == 0
    conn.close()


def test_database_name_is_required(server, empty_database):
    env = libpq_env(server, empty_database)
    result = subprocess.run([str(DB_DIR / "install")], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2
    assert "uso:" in result.stderr
