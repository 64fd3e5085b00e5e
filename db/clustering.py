"""The Python of the schema clustering: k-means over the work table clustering.cl_data.

db/install writes this file into the database, and clustering._cargar() runs it as a module
once per server process, kept in GD["clustering"] until another text is installed (see
db/python_module.psql). Each function of db/clustering.sql calls one function of the last
section here, under the same name without its "_py".

The application copies the user's table into clustering.cl_data, has load_py record and read
the copy, has preprocessing_py prepare it, and then calls kmeans_py, elbow_py or silhouette_py.
kmeans_py keeps its run in clustering.cl_model, so that centroids_py, summary_py and result_py
can read it afterwards, in the same or in a later transaction. Every name taken from the data
(the features) is written into SQL text only through plpy.quote_ident; every value is a bound
parameter.
"""

import contextlib
import hashlib
import os
import struct
import time
import uuid

import numpy as np
import plpy

WORK_TABLE = "clustering.cl_data"
ROW_ID = "cl_id"
NUMERIC_TYPES = ("int2", "int4", "int8", "float4", "float8", "numeric")
INTEGER_TYPES = ("int2", "int4", "int8")
INIT_METHODS = ("k-means++", "random")
ALGORITHMS = ("lloyd", "elkan")
# The attribute numbers of a table's columns, in table order, as clustering.cl_load keeps them
# (attnums) for the work table: {} is the table's oid.
COLUMN_NUMBERS = ("ARRAY(SELECT a.attnum FROM pg_attribute a WHERE a.attrelid = {} "
                  "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum)")
# The silhouette of n rows costs n^2 distances; above this many rows it is computed on a sample
# drawn with a fixed seed, the same sample for every k, so the curve stays comparable and fast.
SILHOUETTE_SAMPLE = 10000
SILHOUETTE_SEED = 0
# Working memory (MiB) of one block of the silhouette's distances: scikit-learn's default of
# 1 GiB holds the whole 10,000 x 10,000 sample at once; smaller blocks keep the server's
# memory modest and give the interrupt checks between them something to stand between.
SILHOUETTE_BLOCK_MIB = 64

# Pages of the work table per part of the bulk read: 2 MiB with the default block size. A table
# of more than MAX_READ_PARTS such ranges is read in as many larger ones.
PAGES_PER_PART = 256
MAX_READ_PARTS = 512
# Parallel workers that build the parts of the bulk read. Each part travels whole to the
# server's process through the worker's small queue, so with fewer than MIN_READ_WORKERS the
# hand-over costs more than the work they take off it and the read stays in one process.
MAX_READ_WORKERS = 6
MIN_READ_WORKERS = 3
# Below this many pages (32 MiB) a read stays in one process whatever the workers: starting them
# and handing their parts over costs more than they save on a table this small.
MIN_PARALLEL_PAGES = 4096
# load() reads the copy it just made, and keeps the rows in this server process for the reads
# that follow (the application's next command comes on the same connection), when they take
# at most this much memory as kept: 8 bytes per feature and 8 for the row number, per row. On disk a
# row of narrow columns is several times smaller, so the size of the table says little. A
# larger table is read by the run itself, as the load would gain nothing.
MAX_KEPT_BYTES = 512 * 1024 * 1024
# The load reads its parts in statements that bring about this many bytes each at most: a
# statement's rows are in the server process twice (as its result and as Python's bytes) until
# they are copied into the matrix, so the load's peak stays near what it keeps. A statement
# holds STATEMENT_PARTS parts at least, as one of fewer parts is given fewer workers, and each
# pays for starting its own.
LOAD_STATEMENT_BYTES = 64 * 1024 * 1024
STATEMENT_PARTS = 32
# How each numeric type travels in the bulk read: as itself where numpy reads the server's
# binary form, so a narrow column brings only the bytes it takes, and turns into float64 in
# numpy exactly as the server's cast to float8 turns it; numeric as float8, cast by the server.
TRANSFER_TYPES = {"int2": "int2", "int4": "int4", "int8": "int8", "float4": "float4",
                  "float8": "float8", "numeric": "float8"}
TRANSFER_DTYPES = {"int2": np.int16, "int4": np.int32, "int8": np.int64, "float4": np.float32,
                   "float8": np.float64}

# The rows of the last load, ready for the reads that follow it: {token: (row numbers, feature
# matrix)}, both read-only. The token is the load's in clustering.cl_load, which decides whether
# they may still be used: they serve every run and estimate while the load stands, and go at
# the next load, or at the first read that finds the work table written since, or with the
# session.
kept = {}

plans = {}
# When the server last had a chance to deliver an interrupt, how often it gets one at most (in
# seconds, work in between permitting), and how many it has had in this process.
interrupts = {"last": 0.0, "every": 0.05, "checks": 0}


def plan(sql, types_=()):
    key = (sql, tuple(types_))
    if key not in plans:
        plans[key] = plpy.prepare(sql, list(types_))
    return plans[key]


def fail(message, sqlstate="22023"):
    plpy.error(message, sqlstate=sqlstate)


def sklearn():
    """scikit-learn's estimator and score. Importing scikit-learn costs seconds in a new server
    process, so it is imported only once a fit needs it; Python keeps it imported after that."""
    from sklearn.cluster import KMeans
    from sklearn.metrics import silhouette_score
    return KMeans, silhouette_score


def check_interrupts():
    """Lets the server deliver a pending cancel or termination: Python code never returns to
    the server on its own, so a long fit that skipped this could be stopped by nothing. Cheap
    enough to call from every inner step: the statement runs at most every interrupts["every"]
    seconds."""
    now = time.monotonic()
    if now - interrupts["last"] >= interrupts["every"]:
        interrupts["last"] = now
        interrupts["checks"] += 1
        plpy.execute(plan("SELECT pg_catalog.pg_sleep(0)"))


def checked(original):
    def step(*args, **kwargs):
        check_interrupts()
        return original(*args, **kwargs)
    return step


def checked_chunks(original):
    def chunks(*args, **kwargs):
        for chunk in original(*args, **kwargs):
            check_interrupts()
            yield chunk
    return chunks


# The inner steps of scikit-learn that interruptible() makes check first, by module.
INNER_STEPS = (
    ("sklearn.cluster._kmeans",
     ("lloyd_iter_chunked_dense", "elkan_iter_chunked_dense", "_euclidean_distances"), checked),
    ("sklearn.metrics.cluster._unsupervised", ("pairwise_distances_chunked",), checked_chunks),
)


@contextlib.contextmanager
def interruptible():
    """While active, the steps that scikit-learn repeats inside one fit or one silhouette (one
    k-means iteration, one k-means++ centre, one block of distances) check for interrupts
    first. They are module-level names of scikit-learn's own code, so a release that renames
    one only loses that check: the loops over seeds and over k below still check."""
    import importlib
    patched = []
    try:
        for module_name, names, wrap in INNER_STEPS:
            try:
                module = importlib.import_module(module_name)
            except ImportError:
                continue
            for name in names:
                original = getattr(module, name, None)
                if original is not None:
                    setattr(module, name, wrap(original))
                    patched.append((module, name, original))
        yield
    finally:
        for module, name, original in reversed(patched):
            setattr(module, name, original)


def work_table_exists():
    return plpy.execute(plan(
        "SELECT to_regclass('clustering.cl_data') IS NOT NULL AS e"))[0]["e"]


def check_own_work_table():
    """Refuses a work table that another role holds: each role that loads makes the work table
    again as its own, so one that another made holds that role's copy, not what this one
    loaded, and a run over it would show this role another's rows as its own. Whether there is
    a work table at all."""
    rows = plpy.execute(plan(
        "SELECT c.relowner::regrole::text AS owner, c.relowner = current_user::regrole AS own "
        "FROM pg_class c WHERE c.oid = to_regclass('clustering.cl_data')"))
    if rows and not rows[0]["own"]:
        fail('La tabla clustering.cl_data es del rol "' + rows[0]["owner"] + '", que cargó en '
             "ella una tabla después: cargue una tabla antes de agrupar", "55000")
    return bool(rows)


def lock_own_work_table():
    """The work table's SHARE lock, taken before anything of it is read, the first of the locks
    a run takes (then clustering.cl_model's): what a reader checks and what it reads must be of
    one work table, which no other session may change between them (in READ COMMITTED each
    statement sees what was committed before it began). Another role's work table is refused
    before this role asks for a lock it may not take; a missing one is left to the reader."""
    if check_own_work_table():
        plpy.execute(plan("LOCK TABLE clustering.cl_data IN SHARE MODE"))


def work_columns():
    """(name, type) of every column of the work table, in table order, of a work table that
    this role loaded."""
    check_own_work_table()
    rows = plpy.execute(plan(
        "SELECT a.attname::text AS name, t.typname::text AS type "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "WHERE a.attrelid = to_regclass('clustering.cl_data') "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"))
    if len(rows) == 0:
        if not work_table_exists():
            fail("No existe la tabla clustering.cl_data: cargue una tabla antes de agrupar",
                 "42P01")
    return [(r["name"], r["type"]) for r in rows]


def numeric_columns(columns):
    """(name, type) of the columns a run clusters: the numeric ones but the row number."""
    return [(n, t) for n, t in columns if t in NUMERIC_TYPES and n != ROW_ID]


def feature_names(columns):
    names = [n for n, _ in numeric_columns(columns)]
    if not names:
        fail("La tabla clustering.cl_data no tiene columnas numéricas para agrupar")
    return names


def prepared_columns():
    """The columns of a work table that preprocessing_py has already prepared."""
    columns = work_columns()
    if ROW_ID not in [n for n, _ in columns]:
        fail("La tabla clustering.cl_data no está preprocesada (falta la columna cl_id): "
             "ejecute clustering.preprocessing_py() antes")
    return columns


def array_values(data, dtype, nulls):
    """The elements of an array without NULLs, shaped as the array, from the bytes that
    clustering.cl_array_bytes gives: the server's own layout of an array (the number of
    dimensions, the offset of a NULL bitmap or 0 when there is none, the element type, each
    dimension's length, each one's lower bound, then from the next multiple of 8 the elements
    in the server's byte order), so numpy reads the elements where they lie. nulls is the
    error text when the array holds a NULL."""
    ndim, null_offset = struct.unpack_from("=ii", data, 0)
    if null_offset != 0:
        fail(nulls)
    shape = struct.unpack_from("=" + "i" * ndim, data, 12)
    # The offsets count from the array's 4-byte length word, which a bytea value leaves out.
    start = (4 + 12 + 8 * ndim + 7) // 8 * 8 - 4
    count = int(np.prod(shape)) if ndim else 0
    if len(data) != start + count * np.dtype(dtype).itemsize:
        fail("No se pudo leer la tabla clustering.cl_data: un arreglo llegó con un tamaño "
             "inesperado")
    return np.frombuffer(data, dtype=dtype, count=count, offset=start).reshape(shape)


def array_cells(data, dtype):
    """(values, present) of an array that may hold NULLs, from the bytes that array_values
    reads: with a NULL bitmap (one bit per element, set for a value, lowest bit first, right
    after the lower bounds) the elements hold only the values, from the offset the header
    gives; a NULL's place is 0 in values and False in present. present is None when the array
    holds no NULL at all."""
    ndim, null_offset = struct.unpack_from("=ii", data, 0)
    if null_offset == 0:
        return array_values(data, dtype, None), None
    shape = struct.unpack_from("=" + "i" * ndim, data, 12)
    count = int(np.prod(shape))
    bits = np.frombuffer(data, dtype=np.uint8, count=(count + 7) // 8, offset=12 + 8 * ndim)
    present = np.unpackbits(bits, bitorder="little")[:count].astype(bool)
    found = int(np.count_nonzero(present))
    start = null_offset - 4
    if len(data) != start + found * np.dtype(dtype).itemsize:
        fail("No se pudo leer la tabla clustering.cl_data: un arreglo llegó con un tamaño "
             "inesperado")
    values = np.zeros(count, dtype=dtype)
    values[present] = np.frombuffer(data, dtype=dtype, count=found, offset=start)
    return values.reshape(shape), present.reshape(shape)


def transfer_groups(features):
    """[(SQL type, numpy type, positions in features)] of the features by the type they travel
    in, in the order of their first feature."""
    types = dict(work_columns())
    groups = {}
    for position, name in enumerate(features):
        groups.setdefault(TRANSFER_TYPES[types[name]], []).append(position)
    return [(sql, TRANSFER_DTYPES[sql], positions) for sql, positions in groups.items()]


def matrix_query(features, pages, pages_per_part, with_ids=True, first_page=0, groups=None):
    """One statement that reads the work table, from first_page to pages, as parts of
    pages_per_part pages each: every part gathers the row numbers of its range of pages into
    one array (unless with_ids is false) and the features of each of transfer_groups into one
    two-dimensional array (g0, g1, ...), row by row as the matrix holds them; their raw bytes
    arrive as one value each, with the part's number beside them. A part is one aggregate over
    one range scan, so it is built whole by whichever process runs it, in the order of the rows
    in the table, and the parts of one statement share one snapshot."""
    if groups is None:
        groups = transfer_groups(features)
    columns = ", ".join(
        (["clustering.cl_array_bytes(array_agg(" + ROW_ID + "::int8)) AS ids"] if with_ids
         else [])
        + ["clustering.cl_array_bytes(array_agg(ARRAY["
           + ", ".join(plpy.quote_ident(features[p]) + "::" + sql for p in positions)
           + "])) AS g" + str(number) for number, (sql, _, positions) in enumerate(groups)])
    parts = []
    for number, first in enumerate(range(first_page, pages, pages_per_part)):
        parts.append("SELECT " + str(number) + " AS part, " + columns
                     + " FROM clustering.cl_data WHERE ctid >= '(" + str(first)
                     + ",0)'::tid AND ctid < '(" + str(first + pages_per_part) + ",0)'::tid")
    return " UNION ALL ".join(parts)


def read_workers(pages):
    workers = min(MAX_READ_WORKERS, (os.cpu_count() or 1) - 2)
    return workers if workers >= MIN_READ_WORKERS and pages >= MIN_PARALLEL_PAGES else 0


@contextlib.contextmanager
def settings_in_force(settings):
    """Sets the server settings for the current transaction while active, and gives the
    earlier values back afterwards."""
    get = plan("SELECT coalesce(current_setting($1, true), '') AS value", ["text"])
    put = plan("SELECT set_config($1, $2, true)", ["text", "text"])
    earlier = {name: plpy.execute(get, [name])[0]["value"] for name in settings}
    try:
        for name, value in settings.items():
            plpy.execute(put, [name, value])
        yield
    finally:
        for name, value in earlier.items():
            plpy.execute(put, [name, value])


def read_parts(features, groups, with_ids, workers, pages_per_part, statements=1):
    """The rows of the parts of matrix_query, in part order: one list per statement, in about
    as many statements as asked, each of STATEMENT_PARTS parts at least (none for a table of
    no pages, as a statement of no parts is no statement). Their snapshots differ, so the
    caller holds a lock that keeps other sessions from writing the table in between. The
    queries go as text, so that they may be planned in parallel (prepared plans never are)."""
    pages = plpy.execute(plan(
        "SELECT pg_relation_size('clustering.cl_data') "
        "/ current_setting('block_size')::int8 AS pages"))[0]["pages"]
    if pages_per_part is None:
        pages_per_part = max(PAGES_PER_PART, -(-pages // MAX_READ_PARTS))
    if workers is None:
        workers = read_workers(pages)
    parts = -(-pages // pages_per_part)
    per_statement = max(STATEMENT_PARTS, -(-parts // max(statements, 1)))
    with settings_in_force({
            "max_parallel_workers_per_gather": str(workers),
            # The server's process only gathers: parts it built itself would leave the
            # workers' queues full and the workers waiting.
            "parallel_leader_participation": "off" if workers else "on"}):
        for first in range(0, pages, per_statement * pages_per_part):
            yield sorted(plpy.execute(matrix_query(
                features, min(pages, first + per_statement * pages_per_part), pages_per_part,
                with_ids, first, groups)), key=lambda r: r["part"])


def part_columns(row, groups):
    """(how many rows one part of read_parts holds, [(positions, values)] of its features by
    transfer type, which rows hold every feature or None when all do), the values read where
    their bytes lie."""
    count, columns, present = 0, [], None
    for number, (_, dtype, positions) in enumerate(groups):
        values, cells = array_cells(row["g" + str(number)], dtype)
        count = values.shape[0]
        columns.append((positions, values))
        if cells is not None:
            whole = cells.all(axis=1)
            present = whole if present is None else present & whole
    return count, columns, present


def copy_columns(X, at, columns, present):
    """Writes the columns of part_columns into the rows of X from at on, as float64, only the
    rows that present holds (every row when None)."""
    for positions, values in columns:
        if present is not None:
            values = values[present]
        if len(positions) == X.shape[1]:
            X[at:at + values.shape[0]] = values
        else:
            X[at:at + values.shape[0], positions] = values


def check_finite(features, X):
    # A column's sum is finite when all its values are (a sum that overflows only sends the
    # check to the exact test), at a fraction of the exact test's cost.
    finite = np.isfinite(X.sum(axis=0))
    if not finite.all():
        finite = np.isfinite(X).all(axis=0)
    if not finite.all():
        fail("La columna " + plpy.quote_ident(features[int(np.argmin(finite))])
             + " de clustering.cl_data tiene valores no finitos (NaN o infinito)")


def read_matrix(features, workers=None, pages_per_part=None):
    """Row numbers (ascending) and the feature matrix of the work table, read in bulk.

    The server does one append per value, and Python no work per value at all. Ranges of a
    few MiB keep the arrays in the processor's caches while they are built and copied, which
    makes the read much faster than one array per column of the whole table (and keeps each
    array far below the 1 GB limit of a value); parallel workers build the parts side by
    side on a table large enough for them to pay. The parts' headers give the number of rows,
    so the matrix is made once and each part's bytes go as it is copied. A SHARE lock keeps
    other sessions from changing the table between the page count and the read."""
    plpy.execute(plan("LOCK TABLE clustering.cl_data IN SHARE MODE"))
    groups = transfer_groups(features)
    rows = [row for part in read_parts(features, groups, True, workers, pages_per_part)
            for row in part if row["ids"] is not None]
    if not rows:
        fail("La tabla clustering.cl_data no tiene filas")
    id_nulls = ("La columna cl_id de clustering.cl_data tiene valores nulos: ejecute "
                "clustering.preprocessing_py() antes")
    parts = []
    for row in rows:
        count, columns, present = part_columns(row, groups)
        if present is not None:
            fail("Las columnas numéricas de clustering.cl_data tienen valores nulos: "
                 "ejecute clustering.preprocessing_py() antes")
        parts.append((array_values(row["ids"], np.int64, id_nulls), columns))
    del rows
    ids = np.empty(sum(len(numbers) for numbers, _ in parts), dtype=np.int64)
    X = np.empty((len(ids), len(features)), dtype=np.float64)
    at = 0
    for i, (numbers, columns) in enumerate(parts):
        parts[i] = None
        ids[at:at + len(numbers)] = numbers
        copy_columns(X, at, columns, None)
        at += len(numbers)
    del numbers, columns
    check_finite(features, X)
    # The rows usually arrive in row-number order already (preprocessing_py numbers them in
    # scan order); only when they do not is the matrix reordered.
    if len(ids) > 1 and not (ids[1:] > ids[:-1]).all():
        order = np.argsort(ids, kind="stable")
        ids = ids[order]
        X = X[order]
        if np.any(ids[1:] == ids[:-1]):
            fail("La columna cl_id de clustering.cl_data tiene números de fila repetidos")
    return ids, X


def read_loaded(features, expected):
    """The rows of a work table just copied, before preprocessing_py numbered them: the row
    numbers it will give those it keeps (1, 2, ... in the table's order, a number for every
    row), and their features. The rows with a NULL feature, which it will drop, are left out
    here and keep their numbers. None when the table holds more than the expected rows.

    The two arrays are made once, expected rows long, and filled part by part; each part's
    bytes go as soon as they are copied, and the next statement brings more only then, so the
    read holds little more than the arrays it fills."""
    ids = np.empty(expected, dtype=np.int64)
    X = np.empty((expected, len(features)), dtype=np.float64)
    filled = first = 0
    groups = transfer_groups(features)
    transferred = expected * sum(np.dtype(dtype).itemsize * len(positions)
                                 for _, dtype, positions in groups)
    statements = read_parts(features, groups, False, None, None,
                            -(-transferred // LOAD_STATEMENT_BYTES))
    # Closed on every way out, so that the read's settings are given back at once.
    with contextlib.closing(statements):
        for rows in statements:
            for i, row in enumerate(rows):
                rows[i] = None
                if row["g0"] is None:
                    continue
                count, columns, present = part_columns(row, groups)
                del row
                numbers = np.arange(first + 1, first + 1 + count, dtype=np.int64)
                first += count
                if present is not None:
                    numbers = numbers[present]
                if filled + len(numbers) > expected:
                    return None
                ids[filled:filled + len(numbers)] = numbers
                copy_columns(X, filled, columns, present)
                filled += len(numbers)
                del columns, present
    return ids[:filled], X[:filled]


def kept_row_bytes(features):
    """The memory that one row takes as kept: its features and its row number."""
    return (len(features) + 1) * np.dtype(np.float64).itemsize


def loaded_rows():
    """The rows of the work table, known before reading it: the rows that this session put
    into it less those it took out, from the server's own counts of the session's writes not
    yet reported (which cost nothing where a count costs a scan); when those say nothing, the
    rows are counted. For a copy made in this transaction, as the load command makes it, the
    counts are exact. For a table that another session wrote they may fall short (read_loaded
    finds that out and keeps nothing), and inserts rolled back make them too many (room left
    unused)."""
    rows = plpy.execute(plan(
        "SELECT pg_stat_get_xact_tuples_inserted(w) - pg_stat_get_xact_tuples_deleted(w) AS n "
        "FROM to_regclass('clustering.cl_data') AS w"))[0]["n"]
    if rows is not None and rows > 0:
        return rows
    return plpy.execute(plan("SELECT count(*) AS n FROM clustering.cl_data"))[0]["n"]


def consecutive(ids):
    """Whether ascending row numbers run without a gap, as they do unless rows were left out."""
    return len(ids) > 0 and int(ids[-1]) - int(ids[0]) == len(ids) - 1


def fingerprint(ids, X):
    """A digest of what a run clusters: its row numbers (ascending) and the features of each,
    exactly as read. Ascending consecutive numbers go in as their first one, which spares
    hashing them."""
    digest = hashlib.sha1()
    digest.update(struct.pack("<qq", X.shape[0], X.shape[1]))
    if consecutive(ids):
        digest.update(b"from" + struct.pack("<q", int(ids[0])))
    else:
        digest.update(b"each" + np.ascontiguousarray(ids, dtype="<i8").tobytes())
    digest.update(np.ascontiguousarray(X, dtype="<f8"))
    return digest.digest()


def work_table_load(columns):
    """What the last load says of the work table as it now stands: source, the table that
    the load copied when the work table is still that copy (else None); and, while the copy
    is also as loaded (no write but preprocessing_py's, no other file, the same columns under
    the same attribute numbers, numbered by preprocessing_py if at all), token, the load's, and
    fingerprint, the digest of the rows a run reads now when the load took it. Otherwise both
    are None."""
    rows = plpy.execute(plan(
        "SELECT l.source, l.token, l.fingerprint, l.features, l.feature_types, l.numbered, "
        "l.work_file = pg_relation_filenode(l.work_table) AND NOT l.changed "
        "AND l.attnums = " + COLUMN_NUMBERS.format("l.work_table") + " AS untouched "
        "FROM clustering.cl_load l WHERE l.rol = current_user::regrole "
        "AND l.work_table = to_regclass('clustering.cl_data')"))
    if not rows:
        return {"source": None, "token": None, "fingerprint": None}
    row = rows[0]
    numeric = numeric_columns(columns)
    as_loaded = (row["untouched"] and row["features"] == [n for n, _ in numeric]
                 and row["feature_types"] == [t for _, t in numeric]
                 and row["numbered"] == (ROW_ID in [n for n, _ in columns]))
    return {"source": row["source"], "token": row["token"] if as_loaded else None,
            "fingerprint": row["fingerprint"] if as_loaded else None}


def read_run_rows(columns, features):
    """(row numbers, feature matrix, load) for a run: the rows that the load kept in this
    server process when the work table is still as loaded, else the rows read from the
    table. load is work_table_load's, with the fingerprint of those rows when it had none."""
    plpy.execute(plan("LOCK TABLE clustering.cl_data IN SHARE MODE"))
    load = work_table_load(columns)
    ready = kept.get(load["token"]) if load["token"] is not None else None
    if ready is not None:
        ids, X = ready
        if len(ids) == 0:
            fail("La tabla clustering.cl_data no tiene filas")
        check_finite(features, X)
    else:
        # The rows of a load that no longer stands serve no later read either.
        kept.clear()
        ids, X = read_matrix(features)
    if load["fingerprint"] is None:
        load["fingerprint"] = fingerprint(ids, X)
    return ids, X, load


def check_params(count_name, count, init, n_init, algorithm, max_iter, tol, random_state):
    values = {count_name: count, "init": init, "n_init": n_init, "algorithm": algorithm,
              "max_iter": max_iter, "tol": tol, "random_state": random_state}
    for name, value in values.items():
        if value is None:
            fail("El parámetro " + name + " no puede ser nulo")
    if init not in INIT_METHODS:
        fail("Método de inicialización no válido: '" + init + "' (use 'k-means++' o 'random')")
    if algorithm not in ALGORITHMS:
        fail("Variante del algoritmo no válida: '" + algorithm + "' (use 'lloyd' o 'elkan')")
    if n_init < 1:
        fail("El número de ejecuciones (n_init) debe ser al menos 1; se recibió " + str(n_init))
    if max_iter < 1:
        fail("La cantidad de iteraciones (max_iter) debe ser al menos 1; se recibió "
             + str(max_iter))
    if not np.isfinite(tol) or tol < 0:
        fail("La tolerancia (tol) debe ser un número finito no negativo; se recibió " + repr(tol))
    if random_state < 0:
        fail("La semilla (random_state) no puede ser negativa; se recibió " + str(random_state))


def check_count(count_name, count, lowest, highest):
    if count < lowest or count > highest:
        fail("El parámetro " + count_name + " debe estar entre " + str(lowest) + " y "
             + str(highest) + " para las filas de clustering.cl_data; se recibió " + str(count))


def same_clustering(labels, other, k):
    """Whether labels and other group the rows alike up to the clusters' numbering, as
    scikit-learn asks before it takes a seed's slightly lower inertia as a better fit."""
    mapping = np.zeros(k, dtype=np.int64)
    mapping[labels] = other
    return bool(np.array_equal(mapping[labels], other))


def fit(X, k, init, n_init, algorithm, max_iter, tol, random_state):
    """KMeans(n_init=n_init, random_state=random_state).fit(X), one initialisation at a time.

    scikit-learn runs its initialisations in a loop of its own that no cancel reaches; here
    each one is a fit of its own, drawing from one shared generator in the same order and
    keeping the best by scikit-learn's own rule, so the answer is the same, and each fit's
    inner steps check for interrupts."""
    KMeans, _ = sklearn()
    seeds = np.random.RandomState(random_state)
    best = None
    with interruptible():
        for _ in range(n_init):
            check_interrupts()
            model = KMeans(n_clusters=k, init=init, n_init=1, algorithm=algorithm,
                           max_iter=max_iter, tol=tol, random_state=seeds)
            try:
                model.fit(X)
            except (ValueError, TypeError) as e:
                fail("K-means no pudo ajustarse con k=" + str(k) + ": " + str(e))
            if best is None or (model.inertia_ < best.inertia_
                                and not same_clustering(model.labels_, best.labels_, k)):
                best = model
    return best


def silhouette_index(X, labels, k):
    _, silhouette_score = sklearn()
    if len(np.unique(labels)) < 2:
        fail("No se puede calcular la silueta para k=" + str(k)
             + ": los datos no tienen suficientes puntos distintos")
    sample = SILHOUETTE_SAMPLE if X.shape[0] > SILHOUETTE_SAMPLE else None
    with interruptible():
        return float(silhouette_score(X, labels, sample_size=sample,
                                      random_state=SILHOUETTE_SEED,
                                      working_memory=SILHOUETTE_BLOCK_MIB))


def sweep(n_max, params, first_k, spare_rows, measure, table, column):
    """Fits k = first_k .. n_max clusters on the work table and writes (k, measure) of each into
    table, replacing its rows; returns the ks and the measures. Every k needs spare_rows rows
    more than clusters."""
    check_params("n_max", n_max, *params)
    lock_own_work_table()
    columns = prepared_columns()
    ids, X, _ = read_run_rows(columns, feature_names(columns))
    check_count("n_max", n_max, first_k, X.shape[0] - spare_rows)
    ks, values = [], []
    for k in range(first_k, n_max + 1):
        check_interrupts()
        model = fit(X, k, *params)
        ks.append(k)
        values.append(measure(X, model, k))
    with plpy.subtransaction():
        plpy.execute(plan("DELETE FROM " + table))
        plpy.execute(plan(
            "INSERT INTO " + table + " (k, " + column + ") SELECT * FROM unnest($1, $2)",
            ["int4[]", "float8[]"]), [ks, values])
    return ks, values


def last_model():
    """The small part of the last run; the labels stay in the table, where SQL reads them."""
    rows = plpy.execute(plan(
        "SELECT n_clusters, features, centroids, n_rows, source, load_token, fingerprint "
        "FROM clustering.cl_model WHERE rol = current_user::regrole"))
    if len(rows) == 0:
        fail("No hay resultados de K-means: ejecute clustering.kmeans_py() antes", "55000")
    return rows[0]


def stored_row_ids(ids):
    """What cl_model keeps of the ascending row numbers ids: only the first when they are
    consecutive, which saves most of the run's write."""
    return (ids[:1] if consecutive(ids) else ids).astype("<i8").tobytes()


def run_row_ids():
    """Row numbers of the last run, ascending, as a numpy vector."""
    row = plpy.execute(plan("SELECT n_rows, row_ids FROM clustering.cl_model "
                            "WHERE rol = current_user::regrole"))[0]
    ids = np.frombuffer(row["row_ids"], dtype="<i8")
    if len(ids) == 1:
        ids = np.arange(ids[0], ids[0] + row["n_rows"], dtype=np.int64)
    return ids


def run_labels():
    """Labels of the last run, in the order of its row numbers, as a numpy vector."""
    row = plpy.execute(plan("SELECT labels FROM clustering.cl_model "
                            "WHERE rol = current_user::regrole"))[0]
    return np.frombuffer(row["labels"], dtype="<i4")


def clustered_here(model, columns):
    """Whether the work table still holds the rows that the last run clustered: the copy of
    the same table, with the same row numbers and features, whatever else changed."""
    if model["fingerprint"] is None:
        # A run stored before runs kept their digest: nothing tells which rows it saw.
        return False
    load = work_table_load(columns)
    if load["source"] != model["source"]:
        return False
    if load["token"] is not None and load["token"] == model["load_token"]:
        return True
    seen = load["fingerprint"]
    if seen is None:
        try:
            seen = fingerprint(*read_matrix(feature_names(columns)))
        except plpy.Error:
            # Rows a run would refuse (a NULL, a repeated number, none left) are not its rows.
            return False
        except plpy.SPIError as e:
            if not (e.sqlstate or "").startswith("22"):
                raise
            return False
    return seen == model["fingerprint"]


def free_name(base, taken):
    """base, or base_1, base_2, ... when a column of that name is already taken."""
    name, i = base, 0
    while name in taken:
        i += 1
        name = base + "_" + str(i)
    return name


# ---------------------------------------------------------------- the functions of the schema

def load(source_schema, source_table):
    """Records the copy that the load just made of source_schema.source_table in
    clustering.cl_load, watches the copy for writes, and, when it is not too large to be worth
    it, reads its rows once: for the digest of what a run will read, and to keep them for the
    reads that follow in this server process."""
    kept.clear()
    found = plpy.execute(plan(
        "SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = $1 AND c.relname = $2", ["text", "text"]),
        [source_schema, source_table])
    source = found[0]["oid"] if found else None
    columns = work_columns()
    numeric = numeric_columns(columns)
    features = [n for n, _ in numeric]
    rows = None
    # A table that brings its own row numbers is read by the run, which reads those.
    if numeric and ROW_ID not in dict(columns):
        # The count and the read see the same rows, and the load's record describes them.
        plpy.execute(plan("LOCK TABLE clustering.cl_data IN SHARE MODE"))
        expected = loaded_rows()
        if expected * kept_row_bytes(features) <= MAX_KEPT_BYTES:
            try:
                with plpy.subtransaction():
                    rows = read_loaded(features, expected)
            except plpy.SPIError as e:
                # A value that is no float8 fails the run's read as well, and the run tells.
                if not (e.sqlstate or "").startswith("22"):
                    raise
    token = uuid.uuid4().hex
    plpy.execute(plan(
        "CREATE OR REPLACE TRIGGER cl_data_written "
        "AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON clustering.cl_data "
        "FOR EACH STATEMENT EXECUTE FUNCTION clustering.cl_data_written()"))
    plpy.execute(plan(
        "INSERT INTO clustering.cl_load AS l (rol, work_table, work_file, changed, numbered, "
        "source, token, features, feature_types, fingerprint, attnums) "
        "SELECT current_user::regrole, w, pg_relation_filenode(w), false, false, $1, $2, $3, "
        "$4, $5, " + COLUMN_NUMBERS.format("w") + " "
        "FROM to_regclass('clustering.cl_data') AS w "
        "ON CONFLICT (rol) DO UPDATE SET work_table = excluded.work_table, "
        "work_file = excluded.work_file, changed = false, numbered = false, "
        "source = excluded.source, token = excluded.token, features = excluded.features, "
        "feature_types = excluded.feature_types, fingerprint = excluded.fingerprint, "
        "attnums = excluded.attnums",
        ["oid", "text", "text[]", "text[]", "bytea"]),
        [source, token, features, [t for _, t in numeric],
         fingerprint(*rows) if rows is not None else None])
    if rows is not None:
        # Every later run and estimate reads them: none may change them for the next.
        for array in rows:
            array.flags.writeable = False
        kept[token] = rows


def preprocessing():
    columns = work_columns()
    features = feature_names(columns)
    column_types = dict(columns)
    with plpy.subtransaction():
        if ROW_ID not in column_types:
            as_loaded = work_table_load(columns)["token"]
            # The table is rewritten in its scan order, so the numbers follow the rows as
            # copied; from its first page on, as load() read them, not from wherever another
            # scan of the table happens to be.
            with settings_in_force({"synchronize_seqscans": "off"}):
                plpy.execute("ALTER TABLE clustering.cl_data ADD COLUMN cl_id bigserial")
            if as_loaded is not None:
                # Only cl_id's number joins the load's: had another session changed a column
                # since the check above, the numbers would still tell.
                plpy.execute(plan(
                    "UPDATE clustering.cl_load SET work_file = pg_relation_filenode(work_table), "
                    "numbered = true, attnums = attnums || (SELECT a.attnum "
                    "FROM pg_attribute a WHERE a.attrelid = work_table AND a.attname = 'cl_id' "
                    "AND NOT a.attisdropped) WHERE rol = current_user::regrole AND token = $1",
                    ["text"]), [as_loaded])
        elif column_types[ROW_ID] not in INTEGER_TYPES:
            fail("La columna cl_id de clustering.cl_data debe ser entera para numerar las filas")
        missing = " OR ".join(plpy.quote_ident(n) + " IS NULL" for n in [ROW_ID] + features)
        # It drops only rows that no run reads, so the load still describes the table.
        with settings_in_force({"clustering.own_write": "on"}):
            plpy.execute("DELETE FROM clustering.cl_data WHERE " + missing)
        left = plpy.execute("SELECT EXISTS (SELECT 1 FROM clustering.cl_data) AS e")[0]["e"]
        if not left:
            fail("La tabla clustering.cl_data no tiene filas con valores en todas sus "
                 "columnas numéricas")


def kmeans(n_clusters, init, n_init, algorithm, max_iter, tol, random_state):
    check_params("n_clusters", n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
    # The columns under the lock that the read of the rows holds, or a change of them that
    # another session commits in between would give features that are not those of the rows.
    lock_own_work_table()
    columns = prepared_columns()
    features = feature_names(columns)
    sklearn()
    ids, X, load = read_run_rows(columns, features)
    check_count("n_clusters", n_clusters, 1, X.shape[0])
    started = time.perf_counter()
    model = fit(X, n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
    time_fit = time.perf_counter() - started

    with plpy.subtransaction():
        plpy.execute(plan("DELETE FROM clustering.cl_model WHERE rol = current_user::regrole"))
        plpy.execute(plan(
            "INSERT INTO clustering.cl_model "
            "(n_clusters, features, centroids, n_rows, row_ids, labels, inertia, n_iter, "
            "source, load_token, fingerprint) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
            ["int4", "text[]", "float8[]", "int8", "bytea", "bytea", "float8", "int4", "oid",
             "text", "bytea"]),
            [n_clusters, features, model.cluster_centers_.tolist(), len(ids),
             stored_row_ids(ids), model.labels_.astype("<i4").tobytes(),
             float(model.inertia_), int(model.n_iter_), load["source"], load["token"],
             load["fingerprint"]])

    report = [("inertia", repr(float(model.inertia_))), ("n_iter", str(int(model.n_iter_))),
              ("time_fit", "%.6f" % time_fit), ("n_clusters", str(n_clusters)),
              ("n_features", str(len(features))), ("n_samples", str(X.shape[0]))]
    return ",".join(name + ":" + value for name, value in report)


def elbow(n_max, init, n_init, algorithm, max_iter, tol, random_state):
    sweep(n_max, (init, n_init, algorithm, max_iter, tol, random_state), 1, 0,
          lambda X, model, k: float(model.inertia_), "clustering.cl_elbow", "inertia")


def silhouette(n_max, init, n_init, algorithm, max_iter, tol, random_state):
    """The best k. The fits use the whole table; the score is computed on a fixed sample of
    SILHOUETTE_SAMPLE rows when the table is larger."""
    # The silhouette needs at least two clusters and one row more than clusters.
    ks, scores = sweep(n_max, (init, n_init, algorithm, max_iter, tol, random_state), 2, 1,
                       lambda X, model, k: silhouette_index(X, model.labels_, k),
                       "clustering.cl_silhouette", "silhouette_index")
    # On a tie the smaller number of clusters wins.
    return ks[max(range(len(ks)), key=lambda i: (scores[i], -ks[i]))]


def centroids():
    model = last_model()
    features = model["features"]
    label = free_name("cluster", set(features))
    columns = ([plpy.quote_ident(label) + " int4"]
               + [plpy.quote_ident(f) + " float8" for f in features])
    with plpy.subtransaction():
        plpy.execute(plan("SELECT clustering.cl_drop_work_table('cl_centroids')"))
        plpy.execute("CREATE TABLE clustering.cl_centroids (" + ", ".join(columns) + ")")
        # The centroids go in as one two-dimensional array, one row per cluster in cluster order.
        targets = ", ".join(plpy.quote_ident(f) for f in features)
        values = ", ".join("c[i][" + str(j + 1) + "]" for j in range(len(features)))
        insert = plpy.prepare(
            "INSERT INTO clustering.cl_centroids (" + plpy.quote_ident(label) + ", " + targets
            + ") SELECT i - 1, " + values + " FROM (SELECT $1::float8[] AS c) s, "
            "generate_series(1, array_length($1, 1)) AS i ORDER BY i", ["float8[]"])
        plpy.execute(insert, [model["centroids"]])


def summary():
    """(cluster, count, percentage) of every cluster of the last run, an empty one included."""
    # Both reads of the run under one lock: another session's run committed between them would
    # give the labels of one run counted as the clusters of the other.
    plpy.execute(plan("LOCK TABLE clustering.cl_model IN SHARE MODE"))
    model = last_model()
    counts = np.bincount(run_labels(), minlength=model["n_clusters"])
    total = int(counts.sum())
    return [(c, int(n), 100.0 * int(n) / total) for c, n in enumerate(counts)]


def changed_since_run():
    """Refuses the last run's results: the work table no longer holds the rows it clustered."""
    fail("La tabla clustering.cl_data cambió desde la última ejecución de K-means: "
         "ejecute clustering.kmeans_py() de nuevo", "55000")


def result():
    # The work table first, then the run, in the order a run takes them: the check below and the
    # read of the rows must see the same work table and the same run.
    lock_own_work_table()
    plpy.execute(plan("LOCK TABLE clustering.cl_model IN SHARE MODE"))
    model = last_model()
    described = prepared_columns()
    if not clustered_here(model, described):
        changed_since_run()
    columns = [n for n, _ in described]
    label = free_name("cluster", set(columns))
    select = ", ".join("d." + plpy.quote_ident(n) for n in columns)
    row_ids, labels = run_row_ids(), run_labels()
    with plpy.subtransaction():
        plpy.execute(plan("SELECT clustering.cl_drop_work_table('cl_result')"))
        made = plpy.execute(plpy.prepare(
            "CREATE TABLE clustering.cl_result AS SELECT " + select + ", l.label AS "
            + plpy.quote_ident(label) + " FROM clustering.cl_data d "
            "JOIN unnest($1::int8[], $2::int4[]) AS l(row_id, label) ON l.row_id = d.cl_id "
            "ORDER BY d.cl_id", ["int8[]", "int4[]"]), [row_ids.tolist(), labels.tolist()])
        rows = plpy.execute("SELECT count(*) AS n FROM clustering.cl_data")[0]["n"]
        if made.nrows() != model["n_rows"] or rows != model["n_rows"]:
            changed_since_run()
