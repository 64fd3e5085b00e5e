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
CREATE TABLE IF NOT EXISTS algoritmos_arbol.textos_evaluacion_filas (
    orden bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    valor text NOT NULL
);

CREATE OR REPLACE VIEW algoritmos_arbol.textos_evaluacion AS
    SELECT valor FROM algoritmos_arbol.textos_evaluacion_filas ORDER BY orden;

CREATE TABLE IF NOT EXISTS algoritmos_arbol.modelos (
    transaccion xid8 PRIMARY KEY,
    arbol jsonb,
    evaluacion jsonb
);

-- The Python of the schema, from db/algoritmos_arbol.py. Earlier installs loaded it with a
-- _cargar() that took no parameter, which would make a call of the new one ambiguous.
DROP FUNCTION IF EXISTS algoritmos_arbol._cargar();
\set esquema algoritmos_arbol
\ir python_module.psql

CREATE OR REPLACE FUNCTION algoritmos_arbol.crear_arbol_c45(
    tabla text, atributo text, esquema text, min_objetos bigint, factor_confianza float8)
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].create_c45(tabla, atributo, esquema, min_objetos, factor_confianza)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.crear_arbol_id3(
    tabla text, atributo text, esquema text)
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].create_id3(tabla, atributo, esquema)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.evaluar_tabla(tabla text, esquema text)
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].evaluate(tabla, esquema)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.cross_validation(
    tabla text, atributo text, esquema text, algoritmo text, parametros text, particiones bigint)
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].cross_validate(tabla, atributo, esquema, algoritmo, parametros,
                                      particiones)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar()
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_report()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar_arbol()
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_tree()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar_info_arbol()
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].show_tree_info()
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.predecir_tabla(
    tabla text, esquema text, instancias bigint)
RETURNS void LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
GD["algoritmos_arbol"].predict(tabla, esquema, instancias)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla(
    tabla text, esquema text, porcentaje int4)
RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
return GD["algoritmos_arbol"].split_parts(tabla, esquema, porcentaje)
$$;

CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla_con_nombre(
    tabla text, esquema text, porcentaje int4,
    esquema_entrenamiento text, tabla_entrenamiento text,
    esquema_prueba text, tabla_prueba text, sobrescribir boolean)
RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE plpython3u AS $$
plpy.execute("SELECT algoritmos_arbol._cargar()")
return GD["algoritmos_arbol"].split_table(
    tabla, esquema, porcentaje,
    [(esquema_entrenamiento, tabla_entrenamiento), (esquema_prueba, tabla_prueba)], sobrescribir)
$$;
