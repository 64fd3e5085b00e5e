"""The Python of the schema clustering: k-means over the work table clustering.cl_data.

db/install writes this file into the database, and clustering._cargar() runs it as a module
once per server process, kept in GD["clustering"] until another text is installed (see
db/python_module.psql). Each function of db/clustering.sql calls one function of the last
section here, under the same name without its "_py".

The application copies the user's table into clustering.cl_data, has preprocessing_py prepare
it, and then calls kmeans_py, elbow_py or silhouette_py. kmeans_py keeps its run in
clustering.cl_model, so that centroids_py, summary_py and result_py can read it afterwards,
in the same or in a later transaction. Every name taken from the data (the features) is
written into SQL text only through plpy.quote_ident; every value is a bound parameter.
"""

import contextlib
import os
import struct
import time

import numpy as np
import plpy

WORK_TABLE = "clustering.cl_data"
ROW_ID = "cl_id"
NUMERIC_TYPES = ("int2", "int4", "int8", "float4", "float8", "numeric")
INTEGER_TYPES = ("int2", "int4", "int8")
INIT_METHODS = ("k-means++", "random")
ALGORITHMS = ("lloyd", "elkan")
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
        plpy.execute(plan("SELECT pg_sleep(0)"))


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


def work_columns():
    """(name, type) of every column of the work table, in table order."""
    rows = plpy.execute(plan(
        "SELECT a.attname::text AS name, t.typname::text AS type "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "WHERE a.attrelid = to_regclass('clustering.cl_data') "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"))
    if len(rows) == 0:
        exists = plpy.execute(plan(
            "SELECT to_regclass('clustering.cl_data') IS NOT NULL AS e"))[0]["e"]
        if not exists:
            fail("No existe la tabla clustering.cl_data: cargue una tabla antes de agrupar",
                 "42P01")
    return [(r["name"], r["type"]) for r in rows]


def feature_names(columns):
    names = [n for n, t in columns if t in NUMERIC_TYPES and n != ROW_ID]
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


def matrix_query(features, pages, pages_per_part):
    """One statement that reads the work table as parts of pages_per_part pages each: every
    part gathers the row numbers of its range of pages into one array and the features into
    one two-dimensional array, row by row as the matrix holds them; their raw bytes arrive as
    two values, with the part's number beside them. A part is one aggregate over one range
    scan, so it is built whole by whichever process runs it, and the parts of one statement
    share one snapshot."""
    columns = ("clustering.cl_array_bytes(array_agg(" + ROW_ID + "::int8)) AS ids, "
               "clustering.cl_array_bytes(array_agg(ARRAY["
               + ", ".join(plpy.quote_ident(name) + "::float8" for name in features)
               + "])) AS features")
    parts = []
    for number, first in enumerate(range(0, pages, pages_per_part)):
        parts.append("SELECT " + str(number) + " AS part, " + columns
                     + " FROM clustering.cl_data WHERE ctid >= '(" + str(first)
                     + ",0)'::tid AND ctid < '(" + str(first + pages_per_part) + ",0)'::tid")
    return " UNION ALL ".join(parts)


def read_workers():
    workers = min(MAX_READ_WORKERS, (os.cpu_count() or 1) - 2)
    return workers if workers >= MIN_READ_WORKERS else 0


def execute_with_settings(query, settings):
    """Runs query (text, so that it may be planned in parallel: prepared plans never are)
    with settings in force, and gives the earlier values back afterwards."""
    get = plan("SELECT current_setting($1) AS value", ["text"])
    put = plan("SELECT set_config($1, $2, true)", ["text", "text"])
    earlier = {name: plpy.execute(get, [name])[0]["value"] for name in settings}
    try:
        for name, value in settings.items():
            plpy.execute(put, [name, value])
        return plpy.execute(query)
    finally:
        for name, value in earlier.items():
            plpy.execute(put, [name, value])


def read_matrix(features, workers=None, pages_per_part=None):
    """Row numbers (ascending) and the feature matrix of the work table, read in bulk.

    The server does one append per value, and Python no work per value at all. Ranges of a
    few MiB keep the arrays in the processor's caches while they are built and copied, which
    makes the read much faster than one array per column of the whole table (and keeps each
    array far below the 1 GB limit of a value); parallel workers build the parts side by
    side when the planner finds it worth it. A SHARE lock keeps other sessions from changing
    the table between the page count and the read."""
    plpy.execute(plan("LOCK TABLE clustering.cl_data IN SHARE MODE"))
    pages = plpy.execute(plan(
        "SELECT pg_relation_size('clustering.cl_data') "
        "/ current_setting('block_size')::int8 AS pages"))[0]["pages"]
    if pages_per_part is None:
        pages_per_part = max(PAGES_PER_PART, -(-pages // MAX_READ_PARTS))
    if workers is None:
        workers = read_workers()
    # A table of no pages has no parts to read (and a statement of no parts is no statement).
    rows = execute_with_settings(matrix_query(features, pages, pages_per_part), {
        "max_parallel_workers_per_gather": str(workers),
        # The server's process only gathers: parts it built itself would leave the workers'
        # queues full and the workers waiting.
        "parallel_leader_participation": "off" if workers else "on"}) if pages else []
    id_nulls = ("La columna cl_id de clustering.cl_data tiene valores nulos: ejecute "
                "clustering.preprocessing_py() antes")
    feature_nulls = ("Las columnas numéricas de clustering.cl_data tienen valores nulos: "
                     "ejecute clustering.preprocessing_py() antes")
    ranges = []
    for row in sorted(rows, key=lambda r: r["part"]):
        if row["ids"] is not None:
            ranges.append((array_values(row["ids"], np.int64, id_nulls),
                           array_values(row["features"], np.float64, feature_nulls)))
    del rows
    if not ranges:
        fail("La tabla clustering.cl_data no tiene filas")
    ids = np.concatenate([r[0] for r in ranges])
    X = np.concatenate([r[1] for r in ranges])
    del ranges
    # A column's sum is finite when all its values are (a sum that overflows only sends the
    # check to the exact test), at a fraction of the exact test's cost.
    finite = np.isfinite(X.sum(axis=0))
    if not finite.all():
        finite = np.isfinite(X).all(axis=0)
    if not finite.all():
        fail("La columna " + plpy.quote_ident(features[int(np.argmin(finite))])
             + " de clustering.cl_data tiene valores no finitos (NaN o infinito)")
    # The rows usually arrive in row-number order already (preprocessing_py numbers them in
    # scan order); only when they do not is the matrix reordered.
    if len(ids) > 1 and not (ids[1:] > ids[:-1]).all():
        order = np.argsort(ids, kind="stable")
        ids = ids[order]
        X = X[order]
        if np.any(ids[1:] == ids[:-1]):
            fail("La columna cl_id de clustering.cl_data tiene números de fila repetidos")
    return ids, X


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
    ids, X = read_matrix(feature_names(prepared_columns()))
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
        "SELECT n_clusters, features, centroids, n_rows "
        "FROM clustering.cl_model"))
    if len(rows) == 0:
        fail("No hay resultados de K-means: ejecute clustering.kmeans_py() antes", "55000")
    return rows[0]


def stored_row_ids(ids):
    """What cl_model keeps of the ascending row numbers ids: only the first when they are
    consecutive, as they are unless rows were left out, which saves most of the run's write."""
    consecutive = len(ids) > 0 and int(ids[-1]) - int(ids[0]) == len(ids) - 1
    return (ids[:1] if consecutive else ids).astype("<i8").tobytes()


def run_row_ids():
    """Row numbers of the last run, ascending, as a numpy vector."""
    row = plpy.execute(plan("SELECT n_rows, row_ids FROM clustering.cl_model"))[0]
    ids = np.frombuffer(row["row_ids"], dtype="<i8")
    if len(ids) == 1:
        ids = np.arange(ids[0], ids[0] + row["n_rows"], dtype=np.int64)
    return ids


def run_labels():
    """Labels of the last run, in the order of its row numbers, as a numpy vector."""
    row = plpy.execute(plan("SELECT labels FROM clustering.cl_model"))[0]
    return np.frombuffer(row["labels"], dtype="<i4")


def free_name(base, taken):
    """base, or base_1, base_2, ... when a column of that name is already taken."""
    name, i = base, 0
    while name in taken:
        i += 1
        name = base + "_" + str(i)
    return name


# ---------------------------------------------------------------- the functions of the schema

def preprocessing():
    columns = work_columns()
    features = feature_names(columns)
    column_types = dict(columns)
    with plpy.subtransaction():
        if ROW_ID not in column_types:
            # The table is rewritten in its scan order, so the numbers follow the rows as copied.
            plpy.execute("ALTER TABLE clustering.cl_data ADD COLUMN cl_id bigserial")
        elif column_types[ROW_ID] not in INTEGER_TYPES:
            fail("La columna cl_id de clustering.cl_data debe ser entera para numerar las filas")
        missing = " OR ".join(plpy.quote_ident(n) + " IS NULL" for n in [ROW_ID] + features)
        plpy.execute("DELETE FROM clustering.cl_data WHERE " + missing)
        left = plpy.execute("SELECT EXISTS (SELECT 1 FROM clustering.cl_data) AS e")[0]["e"]
        if not left:
            fail("La tabla clustering.cl_data no tiene filas con valores en todas sus "
                 "columnas numéricas")


def kmeans(n_clusters, init, n_init, algorithm, max_iter, tol, random_state):
    check_params("n_clusters", n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
    features = feature_names(prepared_columns())
    sklearn()
    ids, X = read_matrix(features)
    check_count("n_clusters", n_clusters, 1, X.shape[0])
    started = time.perf_counter()
    model = fit(X, n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
    time_fit = time.perf_counter() - started

    with plpy.subtransaction():
        plpy.execute(plan("DELETE FROM clustering.cl_model"))
        plpy.execute(plan(
            "INSERT INTO clustering.cl_model "
            "(n_clusters, features, centroids, n_rows, row_ids, labels, inertia, n_iter) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            ["int4", "text[]", "float8[]", "int8", "bytea", "bytea", "float8", "int4"]),
            [n_clusters, features, model.cluster_centers_.tolist(), len(ids),
             stored_row_ids(ids), model.labels_.astype("<i4").tobytes(),
             float(model.inertia_), int(model.n_iter_)])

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
        plpy.execute("DROP TABLE IF EXISTS clustering.cl_centroids")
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
    model = last_model()
    counts = np.bincount(run_labels(), minlength=model["n_clusters"])
    total = int(counts.sum())
    return [(c, int(n), 100.0 * int(n) / total) for c, n in enumerate(counts)]


def result():
    model = last_model()
    columns = [n for n, _ in prepared_columns()]
    label = free_name("cluster", set(columns))
    select = ", ".join("d." + plpy.quote_ident(n) for n in columns)
    row_ids, labels = run_row_ids(), run_labels()
    with plpy.subtransaction():
        plpy.execute("DROP TABLE IF EXISTS clustering.cl_result")
        made = plpy.execute(plpy.prepare(
            "CREATE TABLE clustering.cl_result AS SELECT " + select + ", l.label AS "
            + plpy.quote_ident(label) + " FROM clustering.cl_data d "
            "JOIN unnest($1::int8[], $2::int4[]) AS l(row_id, label) ON l.row_id = d.cl_id "
            "ORDER BY d.cl_id", ["int8[]", "int4[]"]), [row_ids.tolist(), labels.tolist()])
        rows = plpy.execute("SELECT count(*) AS n FROM clustering.cl_data")[0]["n"]
        if made.nrows() != model["n_rows"] or rows != model["n_rows"]:
            fail("La tabla clustering.cl_data cambió desde la última ejecución de K-means: "
                 "ejecute clustering.kmeans_py() de nuevo", "55000")
