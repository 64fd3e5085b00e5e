"""What the end-to-end tests share about the throw-away PostgreSQL server of the run (settings in
$PGQ_PG_ENV) and about waiting on the window: one copy, imported by the test modules."""

import contextlib
import csv
import os
import subprocess
import time
import uuid

import psycopg2


def read_server_env(path):
    """The PGQ_PG_* settings that scripts/test-postgres wrote into the file at path."""
    with open(path, encoding="utf-8") as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def server_settings():
    """The settings of the run's server, or None outside the ctest fixture."""
    path = os.environ.get("PGQ_PG_ENV")
    if not path or not os.path.exists(path):
        return None
    return read_server_env(path)


def quote_identifier(name):
    return '"' + name.replace('"', '""') + '"'


def superuser_connection(server, database):
    return psycopg2.connect(host=server["PGQ_PG_HOST"], port=server["PGQ_PG_PORT"],
                            user=server["PGQ_PG_SUPERUSER"], password=server["PGQ_PG_SUPERPASS"],
                            dbname=database)


def admin_query(server, statement, params=None, database="postgres"):
    """Runs one statement as the superuser on a connection of its own, outside any transaction
    block (CREATE and DROP DATABASE refuse to run inside one); answers its rows."""
    conn = superuser_connection(server, database)
    try:
        conn.autocommit = True
        with conn.cursor() as cur:
            cur.execute(statement, params)
            return cur.fetchall() if cur.description else None
    finally:
        conn.close()


@contextlib.contextmanager
def fresh_database(server, prefix, owner=None):
    """A database of a name of its own (the owner's when given, else the superuser's), dropped
    on the way out whatever the body did."""
    name = prefix + uuid.uuid4().hex[:12]
    statement = f"CREATE DATABASE {quote_identifier(name)}"
    if owner is not None:
        statement += f" OWNER {quote_identifier(owner)}"
    admin_query(server, statement)
    try:
        yield name
    finally:
        admin_query(server, f"DROP DATABASE IF EXISTS {quote_identifier(name)} WITH (FORCE)")


@contextlib.contextmanager
def writes_held(server, database, table):
    """Another session's lock on a table, for as long as the body runs, that lets reads of it
    through and keeps every write waiting: a command that writes the table waits at that
    statement, under the loading overlay, until the body ends or the command is cancelled,
    however fast or slow the machine is."""
    conn = superuser_connection(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute(f"LOCK TABLE {table} IN EXCLUSIVE MODE")
        yield
    finally:
        conn.rollback()
        conn.close()


def install_db_functions(server, database, source_dir):
    """The schemas and functions of db/, installed into the database by its own script."""
    env = dict(os.environ, PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"],
               PGUSER=server["PGQ_PG_SUPERUSER"], PGPASSWORD=server["PGQ_PG_SUPERPASS"])
    subprocess.run([str(source_dir / "db" / "install"), database], env=env, check=True,
                   capture_output=True, timeout=300)


IRIS_CSV = "/usr/lib/python3/dist-packages/sklearn/datasets/data/iris.csv"
IRIS_COLUMNS = ["sepal_length", "sepal_width", "petal_length", "petal_width", "species"]


def create_iris_table(server, database, table="iris"):
    """The iris sample table in "public", as the local server of scripts/run-app has it: four
    float8 features and the class name in "species", 150 rows."""
    with open(IRIS_CSV, encoding="utf-8") as f:
        rows = list(csv.reader(f))
    classes = rows[0][2:]  # the first line holds the counts and the class names
    conn = superuser_connection(server, database)
    try:
        with conn.cursor() as cur:
            cur.execute(f"CREATE TABLE public.{quote_identifier(table)} (sepal_length float8, "
                        "sepal_width float8, petal_length float8, petal_width float8, "
                        "species text)")
            cur.executemany(f"INSERT INTO public.{quote_identifier(table)} "
                            "VALUES (%s, %s, %s, %s, %s)",
                            [row[:4] + [classes[int(row[4])]] for row in rows[1:]])
        conn.commit()
    finally:
        conn.close()


def details_for(server, database, password=None):
    """A connection record as the pages send it, for the plain role."""
    return {"name": "e2e", "host": server["PGQ_PG_HOST"], "port": int(server["PGQ_PG_PORT"]),
            "database": database, "user": server["PGQ_PG_USER"],
            "password": server["PGQ_PG_PASS"] if password is None else password}


def superuser_details_for(server, database):
    """A connection record as the pages send it, for the superuser."""
    return {"name": "e2e", "host": server["PGQ_PG_HOST"], "database": database,
            "port": int(server["PGQ_PG_PORT"]), "user": server["PGQ_PG_SUPERUSER"],
            "password": server["PGQ_PG_SUPERPASS"]}


def client_backends(server, database):
    """The server processes of the client sessions open on the database, seen from outside."""
    return [tuple(row) for row in admin_query(
        server, "SELECT pid, usename FROM pg_stat_activity "
                "WHERE datname = %s AND backend_type = 'client backend' ORDER BY pid",
        (database,))]


def wait_for_backends(server, database, expected, deadline_s=10):
    # A dropped connection closes its socket at once, but the server process notices and leaves
    # a moment later.
    end = time.monotonic() + deadline_s
    while True:
        rows = client_backends(server, database)
        if rows == expected or time.monotonic() > end:
            return rows
        time.sleep(0.1)


def wait_until(condition, what, deadline_s=20):
    end = time.monotonic() + deadline_s
    while True:
        value = condition()
        if value:
            return value
        assert time.monotonic() < end, f"timed out waiting for {what}"
        time.sleep(0.1)


def invoke_hearing_progress(app, command, args):
    """Invokes a command with the page listening for "progress" from before the call; answers
    ("ok", value) or ("error", message). The texts heard are read by heard_progress."""
    return tuple(app.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        window.__progress = [];
        window.__shell.listen('progress', (e) => window.__progress.push(e.payload.message))
          .then(() => window.__shell.invoke(arguments[0], arguments[1]))
          .then((value) => done(['ok', value]), (error) => done(['error', error.message]));
    """, command, args))


def heard_progress(app, expected_count):
    """The progress texts the page heard, once at least expected_count have arrived or five
    seconds have passed: events accepted before the answer may reach the page just after it."""
    seen = []
    for _ in range(50):
        seen = app.driver.execute_script("return window.__progress")
        if len(seen) >= expected_count:
            break
        time.sleep(0.1)
    return seen


def visible_windows():
    """The X windows on screen, by id, as xdotool sees them."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                         capture_output=True, text=True, timeout=30).stdout
    return set(out.split())


def wait_for_new_window(known, deadline_s=15):
    """The newest window that was not among the known ones: the file dialog just asked for."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        fresh = visible_windows() - known
        if fresh:
            return sorted(fresh, key=int)[-1]
        time.sleep(0.2)
    raise AssertionError("the file dialog did not open")


def choose_in_file_dialog(dialog, path):
    """Chooses a path in GTK's file dialog as a user does: the location field (ctrl+l), the path
    typed in, Return."""
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog, "key", "ctrl+l", "sleep", "0.3",
                    "type", "--delay", "20", str(path)], check=True, timeout=60)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
