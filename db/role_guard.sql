-- What a role that is not a superuser may leave in the three schemas of the mining functions.
--
-- Every role that uses the mining runs the functions of clustering and algoritmos_arbol, and the
-- application calls them with literal arguments (5 is an int4, 0.25 a numeric) and unqualified
-- names inside the called schema. So an object a role made there could take the place of what
-- the install made: a function of closer argument types, or one more defaulted argument that
-- makes every call ambiguous, a view under a work table's name. Whoever called next would run
-- it, the superuser included. db/grant_role.psql gives a role no CREATE on algoritmos_arbol,
-- where nothing creates tables; in clustering and algoritmos_arbol_datos the role creates the
-- work tables and the split parts, and the event trigger below refuses anything else there:
--   - in clustering only the tables cl_data, cl_result and cl_centroids, in
--     algoritmos_arbol_datos only tables, each a plain table: no rule, trigger (but the one
--     load_py sets on cl_data), policy, index, constraint, inheritance or default (but that of
--     the row number preprocessing_py adds) that could run the role's code for another role or
--     keep another role from dropping it;
--   - the sequence of that row number;
--   - nowhere an object that depends on one in the three schemas (a view over a work table, a
--     function of a work table's row type, a table inheriting from it), which would keep the next
--     load or run of another role from dropping and making it again.
-- Moving an object into these schemas is making it there. A superuser's commands are not
-- checked: a superuser can do anything anyway. db/role_leftovers.psql removes what roles left
-- before this guard existed.

-- The three small functions that name catalogue objects have SQL-standard bodies: their names
-- are resolved once, as this file is read under the install's search_path of pg_catalog alone, so
-- they mean the same whoever calls them, and without a search_path of their own a caller inlines
-- them. The larger ones are PL/pgSQL, whose plans a session keeps from one statement to the next
-- (an SQL function's would be made again at every statement the guard checks).

-- The relation an object belongs to: itself, or the table of a rule, trigger, policy, constraint
-- or column default; NULL for an object of no relation.
CREATE OR REPLACE FUNCTION clustering.cl_object_relation(object_class oid, object_id oid)
RETURNS oid LANGUAGE sql STABLE
RETURN CASE object_class
        WHEN 'pg_class'::regclass THEN object_id
        WHEN 'pg_rewrite'::regclass THEN (SELECT ev_class FROM pg_rewrite WHERE oid = object_id)
        WHEN 'pg_trigger'::regclass THEN (SELECT tgrelid FROM pg_trigger WHERE oid = object_id)
        WHEN 'pg_policy'::regclass THEN (SELECT polrelid FROM pg_policy WHERE oid = object_id)
        WHEN 'pg_constraint'::regclass THEN
            (SELECT nullif(conrelid, 0) FROM pg_constraint WHERE oid = object_id)
        WHEN 'pg_attrdef'::regclass THEN (SELECT adrelid FROM pg_attrdef WHERE oid = object_id)
    END;

-- The schema an object lives in: its relation's, or its own.
CREATE OR REPLACE FUNCTION clustering.cl_object_schema(object_class oid, object_id oid)
RETURNS oid LANGUAGE sql STABLE
RETURN coalesce(
    (SELECT relnamespace FROM pg_class
     WHERE oid = clustering.cl_object_relation(object_class, object_id)),
    (SELECT n.oid FROM pg_namespace n
     WHERE n.nspname = (pg_identify_object(object_class, object_id, 0)).schema));

-- An object in words, as the refusals name it: "la función clustering._cargar()".
CREATE OR REPLACE FUNCTION clustering.cl_object_words(object_class oid, object_id oid)
RETURNS text LANGUAGE sql STABLE
RETURN (
    SELECT coalesce(w.words, 'el objeto (' || o.type || ')') || ' '
           -- Argument types as one writes them (text), where the identity qualifies them all.
           || CASE object_class WHEN 'pg_proc'::regclass THEN object_id::regprocedure::text
                                WHEN 'pg_operator'::regclass THEN object_id::regoperator::text
                                WHEN 'pg_type'::regclass THEN object_id::regtype::text
                                ELSE o.identity END
    FROM pg_identify_object(object_class, object_id, 0) AS o
    LEFT JOIN (VALUES ('table', 'la tabla'), ('view', 'la vista'),
                      ('materialized view', 'la vista materializada'),
                      ('foreign table', 'la tabla foránea'), ('sequence', 'la secuencia'),
                      ('index', 'el índice'), ('function', 'la función'),
                      ('procedure', 'el procedimiento'), ('aggregate', 'el agregado'),
                      ('operator', 'el operador'), ('type', 'el tipo'),
                      ('composite type', 'el tipo'), ('domain', 'el dominio'),
                      ('rule', 'la regla'), ('trigger', 'el disparador'),
                      ('policy', 'la política'), ('table constraint', 'la restricción'),
                      ('domain constraint', 'la restricción'),
                      ('default value', 'el valor por omisión'),
                      ('collation', 'el ordenamiento'), ('conversion', 'la conversión'),
                      ('statistics object', 'el objeto de estadísticas'))
        AS w(type, words) ON w.type = o.type);

-- Why a relation in the three schemas is no plain work table, or NULL when it is one.
CREATE OR REPLACE FUNCTION clustering.cl_work_table_refusal(relation oid)
RETURNS text LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    RETURN (
    SELECT format('La tabla %s no puede tener %s: las tablas de trabajo de la minería son tablas '
                  'simples, para que nada de un rol se ejecute en la sesión de otro ni le impida '
                  'eliminarlas', relation::regclass, what)
    FROM (SELECT CASE
        WHEN c.relhasrules THEN 'reglas'
        WHEN EXISTS (SELECT FROM pg_trigger t
                     WHERE t.tgrelid = relation
                       AND NOT (t.tgfoid = 'clustering.cl_data_written()'::regprocedure
                                AND relation = to_regclass('clustering.cl_data')))
            THEN 'disparadores'
        WHEN EXISTS (SELECT FROM pg_policy WHERE polrelid = relation)
            THEN 'políticas de seguridad de filas'
        WHEN EXISTS (SELECT FROM pg_index WHERE indrelid = relation) THEN 'índices'
        WHEN EXISTS (SELECT FROM pg_constraint WHERE conrelid = relation) THEN 'restricciones'
        WHEN EXISTS (SELECT FROM pg_inherits WHERE inhrelid = relation OR inhparent = relation)
            THEN 'herencia'
        -- The one default a work table has: the row number's, from the sequence it owns.
        WHEN EXISTS (SELECT FROM pg_attrdef d
                     JOIN pg_attribute a ON a.attrelid = d.adrelid AND a.attnum = d.adnum
                     WHERE d.adrelid = relation
                       AND (a.attgenerated <> ''
                            OR pg_get_serial_sequence(relation::regclass::text, a.attname)
                               IS NULL
                            OR pg_get_expr(d.adbin, d.adrelid)
                               <> format('nextval(%L::regclass)',
                                         pg_get_serial_sequence(relation::regclass::text,
                                                                a.attname))))
            THEN 'valores por omisión'
        END AS what
        FROM pg_class c WHERE c.oid = relation) AS found
    WHERE what IS NOT NULL);
END
$$;

-- Why a role may not make or change an object as it just did, or NULL.
CREATE OR REPLACE FUNCTION clustering.cl_object_refusal(object_class oid, object_id oid)
RETURNS text LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    mining oid[] := ARRAY(SELECT oid FROM pg_namespace
                          WHERE nspname IN ('clustering', 'algoritmos_arbol',
                                            'algoritmos_arbol_datos'));
    relation oid;
    home oid;
    kind "char";
    relation_name name;
    refusal text;
    hit record;
BEGIN
    IF object_class = 'pg_class'::regclass THEN
        relation := object_id;
    ELSE
        relation := clustering.cl_object_relation(object_class, object_id);
    END IF;
    IF relation IS NOT NULL THEN
        SELECT relnamespace, relkind, relname INTO home, kind, relation_name
        FROM pg_class WHERE oid = relation;
    ELSE
        home := clustering.cl_object_schema(object_class, object_id);
    END IF;

    IF home = ANY (mining) THEN
        IF object_class = 'pg_class'::regclass AND kind = 'r'
           AND (home::regnamespace::text = 'algoritmos_arbol_datos'
                OR (home::regnamespace::text = 'clustering'
                    AND relation_name IN ('cl_data', 'cl_result', 'cl_centroids'))) THEN
            refusal := clustering.cl_work_table_refusal(object_id);
            IF refusal IS NOT NULL THEN
                RETURN refusal;
            END IF;
            -- A plain work table has no part that could depend on anything (its one trigger
            -- and its one default are the install's): only its columns' types are left.
            SELECT d.refclassid, d.refobjid INTO hit
            FROM pg_depend d JOIN pg_type t ON t.oid = d.refobjid
            WHERE d.classid = 'pg_class'::regclass AND d.objid = object_id AND d.deptype = 'n'
              AND d.refclassid = 'pg_type'::regclass AND t.typnamespace = ANY (mining)
            LIMIT 1;
        ELSIF object_class = 'pg_class'::regclass AND kind = 'S'
              -- A sequence that a work table's column owns: the row number's, or an identity's.
              AND EXISTS (SELECT FROM pg_depend d JOIN pg_class t ON t.oid = d.refobjid
                          WHERE d.classid = 'pg_class'::regclass AND d.objid = object_id
                            AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i')
                            AND t.relkind = 'r' AND t.relnamespace = ANY (mining)) THEN
            RETURN NULL;
        ELSIF object_class = 'pg_trigger'::regclass
              -- load_py's, which marks the load as no longer current at a write.
              AND relation = to_regclass('clustering.cl_data')
              AND EXISTS (SELECT FROM pg_trigger
                          WHERE oid = object_id
                            AND tgfoid = 'clustering.cl_data_written()'::regprocedure) THEN
            RETURN NULL;
        ELSE
            RETURN format('El esquema %s no admite %s: en los esquemas de la minería un rol solo '
                          'puede tener %s, para que nada suyo se ejecute en la sesión de otro rol',
                          home::regnamespace, clustering.cl_object_words(object_class, object_id),
                          CASE home::regnamespace::text
                              WHEN 'clustering' THEN 'las tablas de trabajo clustering.cl_data, '
                                  'clustering.cl_result y clustering.cl_centroids'
                              WHEN 'algoritmos_arbol_datos' THEN 'tablas simples'
                              ELSE 'nada propio' END);
        END IF;
    ELSE
        -- Elsewhere, what the object and its parts depend on there (a relation, a type, a
        -- function or an operator of the three schemas), but for its own relation and the
        -- sequences that relation owns.
        SELECT d.refclassid, d.refobjid INTO hit
        FROM (SELECT object_class AS c, object_id AS o
              UNION ALL SELECT 'pg_rewrite'::regclass, oid FROM pg_rewrite
                        WHERE ev_class = relation
              UNION ALL SELECT 'pg_constraint'::regclass, oid FROM pg_constraint
                        WHERE conrelid = relation
              UNION ALL SELECT 'pg_attrdef'::regclass, oid FROM pg_attrdef
                        WHERE adrelid = relation
              UNION ALL SELECT 'pg_trigger'::regclass, oid FROM pg_trigger
                        WHERE tgrelid = relation
              UNION ALL SELECT 'pg_policy'::regclass, oid FROM pg_policy
                        WHERE polrelid = relation
              UNION ALL SELECT 'pg_class'::regclass, indexrelid FROM pg_index
                        WHERE indrelid = relation) AS part
        JOIN pg_depend d ON d.classid = part.c AND d.objid = part.o AND d.deptype = 'n'
        LEFT JOIN pg_class rc ON d.refclassid = 'pg_class'::regclass AND rc.oid = d.refobjid
        LEFT JOIN pg_type rt ON d.refclassid = 'pg_type'::regclass AND rt.oid = d.refobjid
        LEFT JOIN pg_proc rp ON d.refclassid = 'pg_proc'::regclass AND rp.oid = d.refobjid
        LEFT JOIN pg_operator ro ON d.refclassid = 'pg_operator'::regclass
                                AND ro.oid = d.refobjid
        WHERE coalesce(rc.relnamespace, rt.typnamespace, rp.pronamespace, ro.oprnamespace)
              = ANY (mining)
          AND (relation IS NULL OR rc.oid IS DISTINCT FROM relation)
          AND NOT EXISTS (SELECT FROM pg_depend owned
                          WHERE owned.classid = 'pg_class'::regclass AND owned.objid = rc.oid
                            AND owned.refclassid = 'pg_class'::regclass
                            AND owned.refobjid = relation AND owned.deptype IN ('a', 'i'))
        LIMIT 1;
    END IF;
    IF hit.refobjid IS NOT NULL THEN
        RETURN format('No se permite que %s dependa %s: lo que hay en los esquemas de la minería '
                      'se elimina y se crea de nuevo, y nada de un rol puede impedirlo',
                      clustering.cl_object_words(object_class, object_id),
                      regexp_replace('de ' || clustering.cl_object_words(hit.refclassid,
                                                                         hit.refobjid),
                                     '^de el ', 'del '));
    END IF;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION clustering.cl_guard_ddl()
RETURNS event_trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    command record;
    refusal text;
BEGIN
    IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
        RETURN;
    END IF;
    -- A GRANT names no object here: it changes what others may do, not what runs.
    FOR command IN SELECT DISTINCT classid, objid FROM pg_event_trigger_ddl_commands()
                   WHERE classid IS NOT NULL LOOP
        refusal := clustering.cl_object_refusal(command.classid, command.objid);
        IF refusal IS NOT NULL THEN
            RAISE EXCEPTION USING MESSAGE = refusal, ERRCODE = 'insufficient_privilege';
        END IF;
    END LOOP;
END
$$;

-- The application's load starts with "drop table if exists clustering.cl_data", which only the
-- copy's owner may run; when another role holds the copy, this drops it first, through
-- clustering.cl_drop_work_table, for a role the install named. The statement's text is all an
-- event trigger learns of a drop before it runs, so the drop of any other table passes by.
CREATE OR REPLACE FUNCTION clustering.cl_release_work_table()
RETURNS event_trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
        RETURN;
    END IF;
    IF current_query()
           ~* '(^|[^[:alnum:]_$"])"?clustering"?\s*\.\s*("cl_data"|cl_data($|[^[:alnum:]_$]))'
       AND EXISTS (SELECT FROM pg_class
                   WHERE oid = to_regclass('clustering.cl_data') AND relkind = 'r'
                     AND NOT pg_has_role(relowner, 'USAGE'))
       AND has_function_privilege('clustering.cl_drop_work_table(text)', 'EXECUTE') THEN
        PERFORM clustering.cl_drop_work_table('cl_data');
    END IF;
END
$$;

DROP EVENT TRIGGER IF EXISTS mineria_vigila_roles;
CREATE EVENT TRIGGER mineria_vigila_roles ON ddl_command_end
    EXECUTE FUNCTION clustering.cl_guard_ddl();

DROP EVENT TRIGGER IF EXISTS mineria_suelta_cl_data;
CREATE EVENT TRIGGER mineria_suelta_cl_data ON ddl_command_start WHEN TAG IN ('DROP TABLE')
    EXECUTE FUNCTION clustering.cl_release_work_table();
