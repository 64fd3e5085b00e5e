"""Fixtures for the database-side functions: a fresh database per test module, with db/install run
into it, on the throw-away server that scripts/test-postgres started (settings in $PGQ_PG_ENV)."""

import os
import pathlib
import subprocess
import uuid

import psycopg2
import pytest

DB_DIR = pathlib.Path(__file__).resolve().parent.parent


def server_settings():
    path = os.environ.get("PGQ_PG_ENV")
    if not path:
        pytest.fail("PGQ_PG_ENV is not set: run these tests through ctest")
    settings = {}
    for line in pathlib.Path(path).read_text().splitlines():
        key, _, value = line.partition("=")
        settings[key] = value
    return settings


@pytest.fixture(scope="session")
def server():
    return server_settings()


def role(server, superuser):
    """(user, password) of the server's superuser or of its plain role."""
    if superuser:
        return server["PGQ_PG_SUPERUSER"], server["PGQ_PG_SUPERPASS"]
    return server["PGQ_PG_USER"], server["PGQ_PG_PASS"]


def libpq_env(server, database, superuser=True):
    user, password = role(server, superuser)
    env = dict(os.environ)
    env.update(PGHOST=server["PGQ_PG_HOST"], PGPORT=server["PGQ_PG_PORT"], PGUSER=user,
               PGPASSWORD=password, PGDATABASE=database)
    return env


def connect(server, database, superuser=True):
    return connect_as(server, database, *role(server, superuser))


def connect_as(server, database, user, password):
    return psycopg2.connect(host=server["PGQ_PG_HOST"], port=server["PGQ_PG_PORT"], user=user,
                            password=password, dbname=database)


def backend_memory(cur):
    """(resident, peak) MiB of the connection's server process, as its own status tells: the
    tests and benches run on the server's machine."""
    cur.execute("SELECT pg_backend_pid()")
    found = {}
    with open(f"/proc/{cur.fetchone()[0]}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                found[name] = int(value.split()[0]) / 1024
    return found["VmRSS"], found["VmHWM"]


def create_database(server):
    name = "t_" + uuid.uuid4().hex[:12]
    admin = connect(server, "postgres")
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f'CREATE DATABASE "{name}"')
    admin.close()
    return name


def drop_database(server, name):
    admin = connect(server, "postgres")
    admin.autocommit = True
    with admin.cursor() as cur:
        cur.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
    admin.close()


def run_install(server, database, superuser=True):
    return subprocess.run(
        [str(DB_DIR / "install"), database],
        env=libpq_env(server, database, superuser),
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.fixture(scope="module")
def database(server):
    """A fresh database with every schema of db/ installed; dropped after the module."""
    name = create_database(server)
    result = run_install(server, name)
    if result.returncode != 0:
        drop_database(server, name)
        pytest.fail("db/install failed:\n" + result.stdout + result.stderr)
    yield name
    drop_database(server, name)


@pytest.fixture
def conn(server, database):
    """A superuser connection to the module's database, rolled back after each test."""
    c = connect(server, database)
    yield c
    c.rollback()
    c.close()


@pytest.fixture
def empty_database(server):
    """A fresh database with nothing installed; dropped after the test."""
    name = create_database(server)
    yield name
    drop_database(server, name)
