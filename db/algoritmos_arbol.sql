-- Decision trees inside the database: C4.5 (the application calls it J48) and ID3, their
-- evaluation, cross-validation, prediction and the table splits the classification page uses.
--
-- The application sends every call as literal SQL text inside one transaction and reads the
-- report back from algoritmos_arbol.textos_evaluacion. The tree and the last evaluation are kept
-- in algoritmos_arbol.modelos, one row per transaction, so a rolled-back command leaves nothing
-- behind and two sessions never read each other's tree.
--
-- The Python of these functions is db/algoritmos_arbol.py. Safe to run again: everything is
-- CREATE ... IF NOT EXISTS or CREATE OR REPLACE.

CREATE EXTENSION IF NOT EXISTS plpython3u;

CREATE SCHEMA IF NOT EXISTS algoritmos_arbol;
CREATE SCHEMA IF NOT EXISTS algoritmos_arbol_datos;

-- The application reads the report without ORDER BY and concatenates the rows as they come. A
-- heap table returns rows in physical order, which stops matching insertion order once vacuum
-- has made room in earlier pages, so the rows live in a hidden table with an identity column and
-- the application sees them through an ordered view. The view is auto-updatable, which keeps the
-- application's DELETE working.
--
-- Both tables hold the rows of every role that uses the trees, and rol records who wrote each
-- row: a role reads, empties and replaces only its own (row-level security keeps the others' out
-- of its sight; a superuser passes over that, so the view and every read here name the role as
-- well), so a report or a tree made from a table never reaches a role that may not read the
-- table. Rows of earlier installs go to the role that runs this install.
CREATE TABLE IF NOT EXISTS algoritmos_arbol.textos_evaluacion_filas (
    orden bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    rol regrole NOT NULL DEFAULT current_user::regrole,
    valor text NOT NULL
);
ALTER TABLE algoritmos_arbol.textos_evaluacion_filas
    ADD COLUMN IF NOT EXISTS rol regrole NOT NULL DEFAULT current_user::regrole;

-- security_invoker: a role reads and deletes through it with its own rights, row-level security
-- included.
CREATE OR REPLACE VIEW algoritmos_arbol.textos_evaluacion WITH (security_invoker = true) AS
    SELECT valor FROM algoritmos_arbol.textos_evaluacion_filas
    WHERE rol = current_user::regrole ORDER BY orden;

-- Keyed by the role as well: a role that wrote a row under another session's transaction number
-- would otherwise have that session's tree written into its own row.
CREATE TABLE IF NOT EXISTS algoritmos_arbol.modelos (
    rol regrole NOT NULL DEFAULT current_user::regrole,
    transaccion xid8 NOT NULL,
    arbol jsonb,
    evaluacion jsonb,
    PRIMARY KEY (rol, transaccion)
);
ALTER TABLE algoritmos_arbol.modelos
    ADD COLUMN IF NOT EXISTS rol regrole NOT NULL DEFAULT current_user::regrole;
DO $$
DECLARE
    key name;
BEGIN
    SELECT conname INTO key FROM pg_constraint
    WHERE conrelid = 'algoritmos_arbol.modelos'::regclass AND contype = 'p'
      AND pg_get_constraintdef(oid) = 'PRIMARY KEY (transaccion)';
    IF FOUND THEN
        EXECUTE format('ALTER TABLE algoritmos_arbol.modelos DROP CONSTRAINT %I, '
                       'ADD PRIMARY KEY (rol, transaccion)', key);
    END IF;
END
$$;

DO $$
DECLARE
    kept text;
BEGIN
    FOREACH kept IN ARRAY ARRAY['algoritmos_arbol.textos_evaluacion_filas',
                                'algoritmos_arbol.modelos'] LOOP
        EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', kept);
        EXECUTE format('DROP POLICY IF EXISTS filas_del_rol ON %s', kept);
        EXECUTE format('CREATE POLICY filas_del_rol ON %s USING (rol = current_user::regrole) '
                       'WITH CHECK (rol = current_user::regrole)', kept);
    END LOOP;
END
$$;

-- The parts of the percentage split (dividir_tabla) are named after their source and percentage
-- alone, and only their owner may drop them, so a role that splits a table after another role
-- did drops the other's parts through this function, which runs as the installing superuser. It
-- drops no more than the split makes again, with the same rows, and only for a role that may read
-- the source: the parts of a table a role may not read stay. Only the roles db/install names may
-- call it.
CREATE OR REPLACE FUNCTION algoritmos_arbol.soltar_partes(esquema text, tabla text, porcentaje int4)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    parte text;
BEGIN
    IF esquema IS NULL OR tabla IS NULL OR porcentaje IS NULL
       OR NOT has_table_privilege(session_user, format('%I.%I', esquema, tabla), 'SELECT') THEN
        RAISE EXCEPTION 'El rol "%" no puede leer la tabla "%.%"', session_user, esquema, tabla
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    FOREACH parte IN ARRAY ARRAY[esquema || '_' || tabla || '_e' || porcentaje,
                                 esquema || '_' || tabla || '_p' || (100 - porcentaje)] LOOP
        IF EXISTS (SELECT FROM pg_class
                   WHERE relnamespace = 'algoritmos_arbol_datos'::regnamespace
                     AND relname = parte AND relkind = 'r') THEN
            EXECUTE format('DROP TABLE algoritmos_arbol_datos.%I', parte);
        END IF;
    END LOOP;
END
$$;
REVOKE ALL ON FUNCTION algoritmos_arbol.soltar_partes(text, text, int4) FROM PUBLIC;

-- The Python of the schema, from db/algoritmos_arbol.py. Earlier installs loaded it with a
-- _cargar() that took no parameter, which would make a call of the new one ambiguous.
DROP FUNCTION IF EXISTS algoritmos_arbol._cargar();
\set esquema algoritmos_arbol
\ir python_module.psql

CREATE OR REPLACE FUNCTION algoritmos_arbol.crear_arbol_c45(
    tabla text, atributo text, esquema text, min_objetos bigint, factor_confianza float8)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].create_c45(tabla, atributo, esquema, min_objetos, factor_confianza)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.crear_arbol_id3(
    tabla text, atributo text, esquema text)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].create_id3(tabla, atributo, esquema)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.evaluar_tabla(tabla text, esquema text)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].evaluate(tabla, esquema)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.cross_validation(
    tabla text, atributo text, esquema text, algoritmo text, parametros text, particiones bigint)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].cross_validate(tabla, atributo, esquema, algoritmo, parametros,
                                      particiones)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_report()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar_arbol()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_tree()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar_info_arbol()
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_tree_info()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.predecir_tabla(
    tabla text, esquema text, instancias bigint)
RETURNS void LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].predict(tabla, esquema, instancias)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla(
    tabla text, esquema text, porcentaje int4)
RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
return GD["algoritmos_arbol"].split_parts(tabla, esquema, porcentaje)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla_con_nombre(
    tabla text, esquema text, porcentaje int4,
    esquema_entrenamiento text, tabla_entrenamiento text,
    esquema_prueba text, tabla_prueba text, sobrescribir boolean)
RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE plpython3u
SET search_path = pg_catalog, pg_temp AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
return GD["algoritmos_arbol"].split_table(
    tabla, esquema, porcentaje,
    [(esquema_entrenamiento, tabla_entrenamiento), (esquema_prueba, tabla_prueba)], sobrescribir)
$$;
