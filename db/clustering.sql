-- Schema clustering: k-means over the work table clustering.cl_data, run inside the database.
--
-- The application copies the user's table into clustering.cl_data, has preprocessing_py prepare
-- it, and then calls kmeans_py, elbow_py or silhouette_py. kmeans_py keeps its run in
-- clustering.cl_model, so that centroids_py, summary_py and result_py can read it afterwards,
-- in the same or in a later transaction. Every name taken from the data (the features) is
-- written into SQL text only through plpy.quote_ident; every value is a bound parameter.

CREATE SCHEMA IF NOT EXISTS clustering;

CREATE TABLE IF NOT EXISTS clustering.cl_elbow (
    k int4 PRIMARY KEY,
    inertia float8 NOT NULL
);

CREATE TABLE IF NOT EXISTS clustering.cl_silhouette (
    k int4 PRIMARY KEY,
    silhouette_index float8 NOT NULL
);

-- centroids_py and result_py recreate these two with the features of the last run; they exist
-- from the start so that the application finds them before the first run.
CREATE TABLE IF NOT EXISTS clustering.cl_centroids (
    cluster int4
);

CREATE TABLE IF NOT EXISTS clustering.cl_result (
    cl_id int8,
    cluster int4
);

-- The last k-means run: one row at most. The row numbers and their labels are packed binary
-- vectors (row_ids: int8, labels: int4, both little-endian, in ascending row number): for a
-- million rows that is two plain copies, where int arrays or one row per label cost seconds.
-- They are stored uncompressed, because compressing them costs more than it saves.
CREATE TABLE IF NOT EXISTS clustering.cl_model (
    id int4 PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    n_clusters int4 NOT NULL,
    features text[] NOT NULL,
    centroids float8[] NOT NULL,
    n_rows int8 NOT NULL,
    row_ids bytea NOT NULL,
    labels bytea NOT NULL,
    inertia float8 NOT NULL,
    n_iter int4 NOT NULL,
    fitted_at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE clustering.cl_model
    ALTER COLUMN row_ids SET STORAGE EXTERNAL,
    ALTER COLUMN labels SET STORAGE EXTERNAL;

-- Shared helpers of the functions below, defined once per server process in GD. Importing
-- scikit-learn costs seconds in a new process, so it is imported here once and kept.
CREATE OR REPLACE FUNCTION clustering.cl_lib_py()
RETURNS void
LANGUAGE plpython3u
AS $$
import struct
import time
import types

import numpy as np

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
# Features per aggregate of the bulk read: 8 bytes each per row, so 26 million rows fit a value.
FEATURES_PER_READ = 4

plans = {}


def plan(sql, types_=()):
    key = (sql, tuple(types_))
    if key not in plans:
        plans[key] = plpy.prepare(sql, list(types_))
    return plans[key]


def fail(message, sqlstate="22023"):
    plpy.error(message, sqlstate=sqlstate)


def sklearn():
    if "clustering.sklearn" not in GD:
        from sklearn.cluster import KMeans
        from sklearn.metrics import silhouette_score
        GD["clustering.sklearn"] = (KMeans, silhouette_score)
    return GD["clustering.sklearn"]


def check_interrupts():
    # A fit does not return to the server until it ends; between fits this lets a cancel
    # request from the application stop a long estimate.
    plpy.execute(plan("SELECT pg_sleep(0)"))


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


def read_matrix(features):
    """Row numbers (ascending) and the feature matrix of the work table, read in bulk.

    Each row travels as fixed-width binary (its row number, then its features as float8) and
    one aggregate joins them, so a million rows arrive as a few byte strings instead of a
    million Python rows. The features go in groups, to keep each string far below the 1 GB
    limit of a value."""
    groups = [[]]
    for name in features:
        if len(groups[-1]) == FEATURES_PER_READ:
            groups.append([])
        groups[-1].append(name)
    parts = ["count(*) AS n", "string_agg(int8send(" + ROW_ID + "::int8), ''::bytea) AS ids"]
    for i, group in enumerate(groups):
        cells = " || ".join("float8send(" + plpy.quote_ident(n) + "::float8)" for n in group)
        parts.append("string_agg(" + cells + ", ''::bytea) AS g" + str(i))
    row = plpy.execute("SELECT " + ", ".join(parts) + " FROM clustering.cl_data")[0]
    n = row["n"]
    if n == 0:
        fail("La tabla clustering.cl_data no tiene filas")
    # A NULL cell makes its whole row vanish from an aggregate, so the lengths tell.
    if row["ids"] is None or len(row["ids"]) != 8 * n:
        fail("La columna cl_id de clustering.cl_data tiene valores nulos: "
             "ejecute clustering.preprocessing_py() antes")
    ids = np.frombuffer(row["ids"], dtype=">i8").astype(np.int64)
    X = np.empty((n, len(features)), dtype=np.float64)
    start = 0
    for i, group in enumerate(groups):
        data = row["g" + str(i)]
        if data is None or len(data) != 8 * n * len(group):
            fail("Las columnas numéricas de clustering.cl_data tienen valores nulos: "
                 "ejecute clustering.preprocessing_py() antes")
        X[:, start:start + len(group)] = np.frombuffer(data, dtype=">f8").reshape(n, len(group))
        start += len(group)
    finite = np.isfinite(X).all(axis=0)
    if not finite.all():
        fail("La columna " + plpy.quote_ident(features[int(np.argmin(finite))])
             + " de clustering.cl_data tiene valores no finitos (NaN o infinito)")
    order = np.argsort(ids, kind="stable")
    ids = ids[order]
    X = X[order]
    if n > 1 and np.any(ids[1:] == ids[:-1]):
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


def fit(X, k, init, n_init, algorithm, max_iter, tol, random_state):
    KMeans, _ = sklearn()
    model = KMeans(n_clusters=k, init=init, n_init=n_init, algorithm=algorithm,
                   max_iter=max_iter, tol=tol, random_state=random_state)
    try:
        model.fit(X)
    except (ValueError, TypeError) as e:
        fail("K-means no pudo ajustarse con k=" + str(k) + ": " + str(e))
    return model


def silhouette(X, labels, k):
    _, silhouette_score = sklearn()
    if len(np.unique(labels)) < 2:
        fail("No se puede calcular la silueta para k=" + str(k)
             + ": los datos no tienen suficientes puntos distintos")
    sample = SILHOUETTE_SAMPLE if X.shape[0] > SILHOUETTE_SAMPLE else None
    return float(silhouette_score(X, labels, sample_size=sample, random_state=SILHOUETTE_SEED))


def last_model():
    """The small part of the last run; the labels stay in the table, where SQL reads them."""
    rows = plpy.execute(plan(
        "SELECT n_clusters, features, centroids, n_rows "
        "FROM clustering.cl_model"))
    if len(rows) == 0:
        fail("No hay resultados de K-means: ejecute clustering.kmeans_py() antes", "55000")
    return rows[0]


def run_labels():
    """Row numbers and labels of the last run, as numpy vectors."""
    row = plpy.execute(plan("SELECT row_ids, labels FROM clustering.cl_model"))[0]
    return np.frombuffer(row["row_ids"], dtype="<i8"), np.frombuffer(row["labels"], dtype="<i4")


def free_name(base, taken):
    """base, or base_1, base_2, ... when a column of that name is already taken."""
    name, i = base, 0
    while name in taken:
        i += 1
        name = base + "_" + str(i)
    return name


GD["clustering.lib.v1"] = types.SimpleNamespace(
    plan=plan, fail=fail, sklearn=sklearn, check_interrupts=check_interrupts,
    work_columns=work_columns, feature_names=feature_names,
    prepared_columns=prepared_columns, read_matrix=read_matrix, check_params=check_params,
    check_count=check_count, fit=fit, silhouette=silhouette, last_model=last_model, run_labels=run_labels, free_name=free_name,
    ROW_ID=ROW_ID, INTEGER_TYPES=INTEGER_TYPES, perf_counter=time.perf_counter)
$$;

CREATE OR REPLACE FUNCTION clustering.preprocessing_py()
RETURNS void
LANGUAGE plpython3u
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

columns = lib.work_columns()
features = lib.feature_names(columns)
types = dict(columns)
with plpy.subtransaction():
    if lib.ROW_ID not in types:
        # The table is rewritten in its scan order, so the numbers follow the rows as copied.
        plpy.execute("ALTER TABLE clustering.cl_data ADD COLUMN cl_id bigserial")
    elif types[lib.ROW_ID] not in lib.INTEGER_TYPES:
        lib.fail("La columna cl_id de clustering.cl_data debe ser entera para numerar las filas")
    missing = " OR ".join(plpy.quote_ident(n) + " IS NULL" for n in [lib.ROW_ID] + features)
    plpy.execute("DELETE FROM clustering.cl_data WHERE " + missing)
    left = plpy.execute("SELECT EXISTS (SELECT 1 FROM clustering.cl_data) AS e")[0]["e"]
    if not left:
        lib.fail("La tabla clustering.cl_data no tiene filas con valores en todas sus "
                 "columnas numéricas")
$$;

-- Parallel workers only slow the bulk read down (array_agg has no partial form to combine), so
-- the functions that read the whole work table run without them.
CREATE OR REPLACE FUNCTION clustering.kmeans_py(
    n_clusters int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS text
LANGUAGE plpython3u
SET max_parallel_workers_per_gather = 0
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

lib.check_params("n_clusters", n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
features = lib.feature_names(lib.prepared_columns())
lib.sklearn()
ids, X = lib.read_matrix(features)
lib.check_count("n_clusters", n_clusters, 1, X.shape[0])
started = lib.perf_counter()
model = lib.fit(X, n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
time_fit = lib.perf_counter() - started

with plpy.subtransaction():
    plpy.execute(lib.plan("DELETE FROM clustering.cl_model"))
    plpy.execute(lib.plan(
        "INSERT INTO clustering.cl_model "
        "(n_clusters, features, centroids, n_rows, row_ids, labels, inertia, n_iter) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        ["int4", "text[]", "float8[]", "int8", "bytea", "bytea", "float8", "int4"]),
        [n_clusters, features, model.cluster_centers_.tolist(), len(ids),
         ids.astype("<i8").tobytes(), model.labels_.astype("<i4").tobytes(),
         float(model.inertia_), int(model.n_iter_)])

report = [("inertia", repr(float(model.inertia_))), ("n_iter", str(int(model.n_iter_))),
          ("time_fit", "%.6f" % time_fit), ("n_clusters", str(n_clusters)),
          ("n_features", str(len(features))), ("n_samples", str(X.shape[0]))]
return ",".join(name + ":" + value for name, value in report)
$$;

CREATE OR REPLACE FUNCTION clustering.elbow_py(
    n_max int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS void
LANGUAGE plpython3u
SET max_parallel_workers_per_gather = 0
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

lib.check_params("n_max", n_max, init, n_init, algorithm, max_iter, tol, random_state)
features = lib.feature_names(lib.prepared_columns())
ids, X = lib.read_matrix(features)
lib.check_count("n_max", n_max, 1, X.shape[0])
ks, inertias = [], []
for k in range(1, n_max + 1):
    lib.check_interrupts()
    model = lib.fit(X, k, init, n_init, algorithm, max_iter, tol, random_state)
    ks.append(k)
    inertias.append(float(model.inertia_))

with plpy.subtransaction():
    plpy.execute(lib.plan("DELETE FROM clustering.cl_elbow"))
    plpy.execute(lib.plan(
        "INSERT INTO clustering.cl_elbow (k, inertia) SELECT * FROM unnest($1, $2)",
        ["int4[]", "float8[]"]), [ks, inertias])
$$;

-- Returns the best k as a scalar, so that the caller can read it as silhouette_py::Integer
-- from the function used in FROM. The fits use the whole table; the score is computed on a
-- fixed sample of 10,000 rows when the table is larger.
CREATE OR REPLACE FUNCTION clustering.silhouette_py(
    n_max int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS int4
LANGUAGE plpython3u
SET max_parallel_workers_per_gather = 0
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

lib.check_params("n_max", n_max, init, n_init, algorithm, max_iter, tol, random_state)
features = lib.feature_names(lib.prepared_columns())
ids, X = lib.read_matrix(features)
# The silhouette needs at least two clusters and one row more than clusters.
lib.check_count("n_max", n_max, 2, X.shape[0] - 1)
ks, scores = [], []
for k in range(2, n_max + 1):
    lib.check_interrupts()
    model = lib.fit(X, k, init, n_init, algorithm, max_iter, tol, random_state)
    ks.append(k)
    scores.append(lib.silhouette(X, model.labels_, k))

with plpy.subtransaction():
    plpy.execute(lib.plan("DELETE FROM clustering.cl_silhouette"))
    plpy.execute(lib.plan(
        "INSERT INTO clustering.cl_silhouette (k, silhouette_index) SELECT * FROM unnest($1, $2)",
        ["int4[]", "float8[]"]), [ks, scores])
# On a tie the smaller number of clusters wins.
return ks[max(range(len(ks)), key=lambda i: (scores[i], -ks[i]))]
$$;

CREATE OR REPLACE FUNCTION clustering.centroids_py()
RETURNS void
LANGUAGE plpython3u
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

model = lib.last_model()
features = model["features"]
label = lib.free_name("cluster", set(features))
columns = [plpy.quote_ident(label) + " int4"] + [plpy.quote_ident(f) + " float8" for f in features]
with plpy.subtransaction():
    plpy.execute("DROP TABLE IF EXISTS clustering.cl_centroids")
    plpy.execute("CREATE TABLE clustering.cl_centroids (" + ", ".join(columns) + ")")
    # The centroids go in as one two-dimensional array, one row per cluster in cluster order.
    targets = ", ".join(plpy.quote_ident(f) for f in features)
    values = ", ".join("c[i][" + str(j + 1) + "]" for j in range(len(features)))
    insert = plpy.prepare(
        "INSERT INTO clustering.cl_centroids (" + plpy.quote_ident(label) + ", " + targets + ") "
        "SELECT i - 1, " + values + " FROM (SELECT $1::float8[] AS c) s, "
        "generate_series(1, array_length($1, 1)) AS i ORDER BY i", ["float8[]"])
    plpy.execute(insert, [model["centroids"]])
$$;

CREATE OR REPLACE FUNCTION clustering.summary_py()
RETURNS TABLE (cluster int4, count int4, percentage float8)
LANGUAGE plpython3u
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]
import numpy as np

model = lib.last_model()
_, labels = lib.run_labels()
# Every cluster gets its row, an empty one included.
counts = np.bincount(labels, minlength=model["n_clusters"])
total = int(counts.sum())
return [(c, int(n), 100.0 * int(n) / total) for c, n in enumerate(counts)]
$$;

CREATE OR REPLACE FUNCTION clustering.result_py()
RETURNS void
LANGUAGE plpython3u
AS $$
if "clustering.lib.v1" not in GD:
    plpy.execute("SELECT clustering.cl_lib_py()")
lib = GD["clustering.lib.v1"]

model = lib.last_model()
columns = [n for n, _ in lib.prepared_columns()]
label = lib.free_name("cluster", set(columns))
select = ", ".join("d." + plpy.quote_ident(n) for n in columns)
row_ids, labels = lib.run_labels()
with plpy.subtransaction():
    plpy.execute("DROP TABLE IF EXISTS clustering.cl_result")
    made = plpy.execute(plpy.prepare(
        "CREATE TABLE clustering.cl_result AS SELECT " + select + ", l.label AS "
        + plpy.quote_ident(label) + " FROM clustering.cl_data d "
        "JOIN unnest($1::int8[], $2::int4[]) AS l(row_id, label) ON l.row_id = d.cl_id "
        "ORDER BY d.cl_id", ["int8[]", "int4[]"]), [row_ids.tolist(), labels.tolist()])
    rows = plpy.execute("SELECT count(*) AS n FROM clustering.cl_data")[0]["n"]
    if made.nrows() != model["n_rows"] or rows != model["n_rows"]:
        lib.fail("La tabla clustering.cl_data cambió desde la última ejecución de K-means: "
                 "ejecute clustering.kmeans_py() de nuevo", "55000")
$$;
