-- Schema clustering: k-means over the work table clustering.cl_data, run inside the database.
--
-- The application copies the user's table into clustering.cl_data, has load_py record and read
-- the copy, has preprocessing_py prepare it, and then calls kmeans_py, elbow_py or silhouette_py.
-- kmeans_py keeps its run in clustering.cl_model, so that centroids_py, summary_py and result_py
-- can read it afterwards, in the same or in a later transaction. The Python of these functions
-- is db/clustering.py.

CREATE SCHEMA IF NOT EXISTS clustering;

-- The tables the functions keep hold one set of rows per role: rol records who wrote each row,
-- each role reads and replaces only its own (row-level security keeps the other roles' rows out
-- of its sight; a superuser passes over that, so every read here names the role as well), and
-- what one role mined never reaches another that may not read the table it came from. Earlier
-- installs kept one set for everyone; their rows go to the role that runs this install.
--
-- The application reads the two curves with statements of its own, so each is a view of the
-- role's rows, under the name of the table it once was.
DO $$
DECLARE
    curve text;
BEGIN
    FOREACH curve IN ARRAY ARRAY['cl_elbow', 'cl_silhouette'] LOOP
        IF to_regclass('clustering.' || curve || '_rows') IS NULL
           AND EXISTS (SELECT FROM pg_class
                       WHERE oid = to_regclass('clustering.' || curve) AND relkind = 'r') THEN
            EXECUTE format('ALTER TABLE clustering.%I RENAME TO %I', curve, curve || '_rows');
        END IF;
    END LOOP;
END
$$;

CREATE TABLE IF NOT EXISTS clustering.cl_elbow_rows (
    rol regrole NOT NULL DEFAULT current_user::regrole,
    k int4 NOT NULL,
    inertia float8 NOT NULL,
    PRIMARY KEY (rol, k)
);

CREATE TABLE IF NOT EXISTS clustering.cl_silhouette_rows (
    rol regrole NOT NULL DEFAULT current_user::regrole,
    k int4 NOT NULL,
    silhouette_index float8 NOT NULL,
    PRIMARY KEY (rol, k)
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

-- The last k-means run of each role. The row numbers and their labels are packed binary vectors
-- (row_ids: int8, labels: int4, both little-endian, in ascending row number): for a million rows
-- that is two plain copies, where int arrays or one row per label cost seconds.
-- When the n_rows row numbers are consecutive, row_ids holds only the first of them.
-- They are stored uncompressed, because compressing them costs more than it saves.
CREATE TABLE IF NOT EXISTS clustering.cl_model (
    rol regrole PRIMARY KEY DEFAULT current_user::regrole,
    id int4 NOT NULL DEFAULT 1 CHECK (id = 1),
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
-- What the run clustered, so that its labels are only ever shown beside those rows: the table
-- that the load copied (NULL for a work table that no load made), the load it ran on while the
-- work table was still as loaded (NULL otherwise), and a digest of its row numbers and features
-- (see fingerprint() in db/clustering.py). A run stored before these existed has no digest.
ALTER TABLE clustering.cl_model
    ADD COLUMN IF NOT EXISTS source oid,
    ADD COLUMN IF NOT EXISTS load_token text,
    ADD COLUMN IF NOT EXISTS fingerprint bytea;

-- The last load of clustering.cl_data by each role, one row per role, written by load_py right
-- after the copy.
-- work_table and work_file are the work table's relation and file node at the load (a new copy,
-- a TRUNCATE or a rewrite gives others; preprocessing_py moves work_file along with its own
-- rewrite, which keeps the rows' order and gives them their numbers, and then sets numbered);
-- changed turns true at the first write to the work table by anything but preprocessing_py.
-- While none of that happened, the work table holds what the load saw, less the rows that
-- preprocessing_py drops for a NULL feature: features and feature_types are its numeric columns,
-- and fingerprint the digest of the rows that a run reads (NULL when the load did not read
-- them). token names this load, and the rows that the loading server process keeps ready for the
-- reads that follow.
CREATE TABLE IF NOT EXISTS clustering.cl_load (
    rol regrole PRIMARY KEY DEFAULT current_user::regrole,
    id int4 NOT NULL DEFAULT 1 CHECK (id = 1),
    work_table oid NOT NULL,
    work_file oid NOT NULL,
    changed boolean NOT NULL DEFAULT false,
    numbered boolean NOT NULL DEFAULT false,
    source oid,
    token text NOT NULL,
    features text[] NOT NULL,
    feature_types text[] NOT NULL,
    fingerprint bytea
);
-- The attribute numbers of the work table's columns at the load, in table order, cl_id's among
-- them once preprocessing_py numbered the rows: a column dropped and added again under its name
-- and type neither writes the work table nor rewrites it, but takes a new number. While they
-- differ from the work table's, it is not as loaded either. A load recorded before they were
-- kept has none, and stands no longer.
ALTER TABLE clustering.cl_load ADD COLUMN IF NOT EXISTS attnums int2[];

-- Tables of earlier installs gain their rol column and are keyed by it.
DO $$
DECLARE
    kept record;
    key record;
BEGIN
    FOR kept IN SELECT * FROM (VALUES ('clustering.cl_elbow_rows', 'rol, k'),
                                      ('clustering.cl_silhouette_rows', 'rol, k'),
                                      ('clustering.cl_model', 'rol'),
                                      ('clustering.cl_load', 'rol')) AS t(name, columns) LOOP
        EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS rol regrole NOT NULL '
                       'DEFAULT current_user::regrole', kept.name);
        SELECT conname, pg_get_constraintdef(oid) AS definition INTO key FROM pg_constraint
        WHERE conrelid = kept.name::regclass AND contype = 'p';
        IF NOT FOUND THEN
            EXECUTE format('ALTER TABLE %s ADD PRIMARY KEY (%s)', kept.name, kept.columns);
        ELSIF key.definition <> 'PRIMARY KEY (' || kept.columns || ')' THEN
            EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I, ADD PRIMARY KEY (%s)',
                           kept.name, key.conname, kept.columns);
        END IF;
        EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', kept.name);
        EXECUTE format('DROP POLICY IF EXISTS filas_del_rol ON %s', kept.name);
        EXECUTE format('CREATE POLICY filas_del_rol ON %s USING (rol = current_user::regrole) '
                       'WITH CHECK (rol = current_user::regrole)', kept.name);
    END LOOP;
END
$$;

-- security_invoker: a role reads through them with its own rights, row-level security included.
CREATE OR REPLACE VIEW clustering.cl_elbow WITH (security_invoker = true) AS
    SELECT k, inertia FROM clustering.cl_elbow_rows WHERE rol = current_user::regrole;
CREATE OR REPLACE VIEW clustering.cl_silhouette WITH (security_invoker = true) AS
    SELECT k, silhouette_index FROM clustering.cl_silhouette_rows WHERE rol = current_user::regrole;

-- Fired after every statement that writes the work table: the load no longer describes it. It
-- runs with the owner's rights, so that whoever may write the work table need not be allowed to
-- write clustering.cl_load as well; preprocessing_py's own deletion sets clustering.own_write.
CREATE OR REPLACE FUNCTION clustering.cl_data_written()
RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF current_setting('clustering.own_write', true) IS DISTINCT FROM 'on' THEN
        UPDATE clustering.cl_load SET changed = true WHERE work_table = TG_RELID AND NOT changed;
    END IF;
    RETURN NULL;
END
$$;

-- The work copies (clustering.cl_data, cl_result and cl_centroids) have one name each for every
-- role, and only their owner may drop them, so a role that loads or runs after another drops the
-- other's copy through this function, which runs as the installing superuser. It drops no more
-- than the next load or run makes again, and it runs no code of the copy's owner: a table drop
-- fires none of the table's triggers, and the copies can hold nothing else (db/role_guard.sql).
-- Only the roles db/install names may call it.
CREATE OR REPLACE FUNCTION clustering.cl_drop_work_table(tabla text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF tabla IS NULL OR tabla NOT IN ('cl_data', 'cl_result', 'cl_centroids') THEN
        RAISE EXCEPTION 'clustering.cl_drop_work_table: "%" no es una tabla de trabajo', tabla
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF EXISTS (SELECT FROM pg_class
               WHERE relnamespace = 'clustering'::regnamespace AND relname = tabla
                 AND relkind = 'r') THEN
        EXECUTE format('DROP TABLE clustering.%I', tabla);
    END IF;
END
$$;
REVOKE ALL ON FUNCTION clustering.cl_drop_work_table(text) FROM PUBLIC;

-- The bytes of an array as the server holds it, header and all, as one bytea: PL/Python turns
-- an array into a Python list one object per element, where numpy reads these bytes in place.
-- byteasend copies whatever variable-length value it gets (flattened and uncompressed) and
-- returns it unchanged, so declaring it on an array's type is sound: it never looks inside.
CREATE OR REPLACE FUNCTION clustering.cl_array_bytes(float8[])
RETURNS bytea LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'byteasend';
CREATE OR REPLACE FUNCTION clustering.cl_array_bytes(int8[])
RETURNS bytea LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'byteasend';
CREATE OR REPLACE FUNCTION clustering.cl_array_bytes(int4[])
RETURNS bytea LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'byteasend';
CREATE OR REPLACE FUNCTION clustering.cl_array_bytes(int2[])
RETURNS bytea LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'byteasend';
CREATE OR REPLACE FUNCTION clustering.cl_array_bytes(float4[])
RETURNS bytea LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'byteasend';

-- The Python of the schema, from db/clustering.py. Earlier installs kept it in cl_lib_py(), which
-- nothing calls any more.
DROP FUNCTION IF EXISTS clustering.cl_lib_py();
\set esquema clustering
\ir python_module.psql

-- The third step of the load, after the copy: records which table the work table now holds and
-- reads its rows once, for the digest and for the reads that follow in this server process.
CREATE OR REPLACE FUNCTION clustering.load_py(source_schema text, source_table text)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].load(source_schema, source_table)
$$;

CREATE OR REPLACE FUNCTION clustering.preprocessing_py()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].preprocessing()
$$;

CREATE OR REPLACE FUNCTION clustering.kmeans_py(
    n_clusters int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS text LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
return GD["clustering"].kmeans(n_clusters, init, n_init, algorithm, max_iter, tol, random_state)
$$;

CREATE OR REPLACE FUNCTION clustering.elbow_py(
    n_max int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].elbow(n_max, init, n_init, algorithm, max_iter, tol, random_state)
$$;

-- Returns the best k as a scalar, so that the caller can read it as silhouette_py::Integer
-- from the function used in FROM.
CREATE OR REPLACE FUNCTION clustering.silhouette_py(
    n_max int4, init text, n_init int4, algorithm text, max_iter int4, tol float8,
    random_state int4)
RETURNS int4 LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
return GD["clustering"].silhouette(n_max, init, n_init, algorithm, max_iter, tol, random_state)
$$;

CREATE OR REPLACE FUNCTION clustering.centroids_py()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].centroids()
$$;

CREATE OR REPLACE FUNCTION clustering.summary_py()
RETURNS TABLE (cluster int4, count int4, percentage float8) LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
return GD["clustering"].summary()
$$;

CREATE OR REPLACE FUNCTION clustering.result_py()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT clustering._cargar()")
GD["clustering"].result()
$$;
