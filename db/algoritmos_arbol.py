"""The Python of the schema algoritmos_arbol: C4.5 (the application calls it J48) and ID3, their
evaluation, cross-validation, prediction and the table splits the classification page uses.

db/install writes this file into the database, and algoritmos_arbol._cargar() runs it as a
module once per server process, kept in GD["algoritmos_arbol"] until another text is installed
(see db/python_module.psql). Each function of db/algoritmos_arbol.sql calls one function here.
"""

import itertools
import json
import math
import statistics
import time

import numpy as np
import plpy

# Weka's tolerance for comparing weights and gains; the split and pruning rules depend on it.
SMALL = 1e-6
LOG2 = math.log(2.0)
NUMERIC_TYPES = {20, 21, 23, 700, 701, 1700}
SEED = 1
# The plans of the fixed statement texts, kept for the life of the process: a few dozen
# statements at most, whatever the session reads.
_plans = {}


def _plan(sql, types):
    key = (sql, tuple(types))
    plan = _plans.get(key)
    if plan is None:
        plan = plpy.prepare(sql, list(types))
        _plans[key] = plan
    return plan


def run(sql, types=(), values=()):
    """A fixed statement text, through its kept plan."""
    return plpy.execute(_plan(sql, types), list(values))


def run_once(sql, types=(), values=()):
    """A statement whose text names a table and its columns. Its plan is made for this one
    execution and freed with it: kept, every table a session read would leave its plans for
    the life of the process (some 240 KiB for a tree on 30 columns), while planning the
    statement again costs a fraction of a millisecond against the scan it plans."""
    if not types:
        return plpy.execute(sql)
    return plpy.execute(plpy.prepare(sql, list(types)), list(values))


def fail(message, sqlstate="22023"):
    plpy.error(message, sqlstate=sqlstate)


# When the server last had a chance to deliver an interrupt, how often it gets one at most (in
# seconds, work in between permitting), and how many it has had in this process: the same
# interval as the clustering schema's.
interrupts = {"last": 0.0, "every": 0.05, "checks": 0}


def check_interrupts():
    """Lets the server deliver a pending cancel or termination: Python code never returns to
    the server on its own while a tree grows, so a long build that skipped this could be
    stopped by nothing. Cheap enough to call for every node: the statement runs at most every
    interrupts["every"] seconds."""
    now = time.monotonic()
    if now - interrupts["last"] >= interrupts["every"]:
        interrupts["last"] = now
        interrupts["checks"] += 1
        plpy.execute(_plan("SELECT pg_catalog.pg_sleep(0)", ()))


def required(value, what):
    if value is None:
        fail("Falta el valor de " + what)
    return value


def display_name(schema, table):
    return schema + "." + table


def quoted_name(schema, table):
    return plpy.quote_ident(schema) + "." + plpy.quote_ident(table)


# ---------------------------------------------------------------- tables and columns

def relation_columns(schema, table):
    """Columns of schema.table in table order as (name, is_numeric), or a clear error."""
    required(schema, "el esquema")
    required(table, "la tabla")
    rows = run(
        "SELECT a.attname::text AS nombre, "
        "COALESCE(NULLIF(t.typbasetype, 0), t.oid)::int8 AS tipo "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "JOIN pg_type t ON t.oid = a.atttypid "
        "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
        "ORDER BY a.attnum",
        ["text", "text"], [schema, table])
    if len(rows) == 0:
        exists = run(
            "SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = $1 AND c.relname = $2", ["text", "text"], [schema, table])
        if len(exists) == 0:
            fail('La tabla "' + display_name(schema, table) + '" no existe', "42P01")
        fail('La tabla "' + display_name(schema, table) + '" no tiene columnas', "42P01")
    return [(r["nombre"], r["tipo"] in NUMERIC_TYPES) for r in rows]


def column_named(columns, name, schema, table):
    for column in columns:
        if column[0] == name:
            return column
    fail('La columna "' + name + '" no existe en la tabla "' + display_name(schema, table) + '"',
         "42703")


def read_columns(schema, table, spec):
    """The columns of spec [(name, kind, domain)], in one scan so that rows line up:

      "numeric": a float array, NaN for NULL (and for NaN and infinities, which no split can
                 use);
      "text":    a list of text, None for NULL;
      "codes":   an int array of each value's position in domain, -1 for NULL and for a value
                 domain lacks;
      "labels":  (codes, names) as label_codes gives them.

    The numbers and codes travel as one bytea per column, the binary form of each row's value,
    which numpy reads as it is; the server finds the codes, through a jsonb object of the
    domain. Only text columns and the labels domain lacks become Python objects."""
    parts = []
    domains = []
    for i, (name, kind, domain) in enumerate(spec):
        column = plpy.quote_ident(name)
        c = " AS c" + str(i)
        if kind == "numeric":
            parts.append("string_agg(float8send(COALESCE(" + column + "::float8, 'NaN')), "
                         "''::bytea)" + c)
        elif kind == "text":
            parts.append("array_agg(" + column + "::text)" + c)
        else:
            # NULL is decided on the text, as training reads it: a row value with a NULL
            # field is neither NULL nor NOT NULL to the server, yet its text is a value.
            text = column + "::text"
            domains.append(json.dumps({v: p for p, v in enumerate(domain)}, ensure_ascii=False))
            lookup = "$" + str(len(domains)) + "::jsonb"
            parts.append("string_agg(int4send(CASE WHEN " + text + " IS NULL THEN -1 ELSE "
                         "COALESCE((" + lookup + " ->> " + text + ")::int4, -2) END), "
                         "''::bytea)" + c)
            if kind == "labels":
                parts.append("array_agg(" + text + ") FILTER (WHERE " + text
                             + " IS NOT NULL AND NOT " + lookup + " ? " + text
                             + ") AS u" + str(i))
    parts.append("count(*) AS n")
    row = run_once("SELECT " + ", ".join(parts) + " FROM " + quoted_name(schema, table),
                   ["jsonb"] * len(domains), domains)[0]
    count = int(row["n"])
    result = []
    for i, (name, kind, domain) in enumerate(spec):
        values = row["c" + str(i)]
        if kind == "numeric":
            values = np.frombuffer(values or b"", dtype=">f8").astype(float)
            values[np.isinf(values)] = np.nan
        elif kind == "text":
            values = values or []
        else:
            values = np.frombuffer(values or b"", dtype=">i4").astype(np.int64)
            if kind == "codes":
                values[values == -2] = -1
            else:
                values = label_codes(values, domain, row["u" + str(i)] or [])
        result.append(values)
    return count, result


def value_order(values):
    """Sort labels numerically when they all read as numbers, else as text."""
    try:
        return sorted(values, key=lambda v: (float(v), v))
    except ValueError:
        return sorted(values)


def encode(values, domain):
    """Each value's position in domain, -1 where it is not there (None never is). The look-ups
    run inside map, without a step of Python per value."""
    index = {v: i for i, v in enumerate(domain)}
    return np.fromiter(map(index.get, values, itertools.repeat(-1, len(values))),
                       dtype=np.int64, count=len(values))


def label_codes(codes, classes, others):
    """The class of each row as a position in names, which is classes followed by the labels
    that classes lacks in the order they first occur; -1 for a row without class. codes holds
    the position in classes, -1 for no class and -2 for a label classes lacks; others holds
    those labels, in the order of their rows. Returns (codes, names)."""
    names = list(classes)
    if others:
        new = list(dict.fromkeys(others))
        codes[codes == -2] = encode(others, new) + len(names)
        names += new
    return codes, names


# ---------------------------------------------------------------- the data set

class Data:
    """Attributes encoded for the tree: numeric as floats (NaN missing), nominal as codes (-1)."""

    def __init__(self, names, numeric, columns, y, classes):
        self.names = names
        self.numeric = numeric
        self.columns = columns
        self.y = y
        self.classes = classes


def load_training(schema, table, attribute, only_nominal):
    required(attribute, "el atributo de clase")
    columns = relation_columns(schema, table)
    column_named(columns, attribute, schema, table)
    spec = [c for c in columns if c[0] != attribute]
    if only_nominal:
        for name, numeric in spec:
            if numeric:
                fail('ID3 solo admite atributos nominales: la columna "' + name
                     + '" es numérica')
    count, read = read_columns(schema, table, [(name, "numeric" if numeric else "text", None)
                                               for name, numeric in spec + [(attribute, False)]])
    labels = read[-1]
    known = np.array([v is not None for v in labels], dtype=bool)
    if not known.any():
        fail('La tabla "' + display_name(schema, table) + '" no tiene filas con valor en la '
             'columna de clase "' + attribute + '"')
    classes = value_order({v for v in labels if v is not None})
    keep = np.flatnonzero(known)
    y = encode(labels, classes)[keep]
    attributes = []
    encoded = []
    for (name, numeric), values in zip(spec, read[:-1]):
        if numeric:
            encoded.append(values[keep])
            attributes.append({"nombre": name, "numerico": True})
        else:
            kept = [values[i] for i in keep]
            if only_nominal and any(v is None for v in kept):
                fail('ID3 no admite valores nulos: la columna "' + name + '" tiene valores NULL')
            domain = value_order({v for v in kept if v is not None})
            encoded.append(encode(kept, domain))
            attributes.append({"nombre": name, "numerico": False, "valores": domain})
    data = Data([a["nombre"] for a in attributes], [a["numerico"] for a in attributes],
                encoded, y, classes)
    return data, attributes


def load_for_model(model, schema, table, need_class):
    """Reads the attributes the tree uses, encoded with the training domains, and the class
    column when the table has it or when need_class demands it, as label_codes gives it
    ((None, None) without a class column)."""
    columns = relation_columns(schema, table)
    used = sorted(used_attributes(model["raiz"]))
    attrs = model["atributos"]
    spec = []
    for i in used:
        attr = attrs[i]
        column = column_named(columns, attr["nombre"], schema, table)
        if attr["numerico"] and not column[1]:
            fail('La columna "' + attr["nombre"] + '" de la tabla "'
                 + display_name(schema, table) + '" debe ser numérica, como en el entrenamiento')
        if attr["numerico"]:
            spec.append((attr["nombre"], "numeric", None))
        else:
            spec.append((attr["nombre"], "codes", attr["valores"]))
    has_class = any(c[0] == model["clase"] for c in columns)
    if need_class and not has_class:
        column_named(columns, model["clase"], schema, table)
    if has_class:
        spec.append((model["clase"], "labels", model["clases"]))
    count, read = read_columns(schema, table, spec)
    encoded = [None] * len(attrs)
    for i, values in zip(used, read):
        encoded[i] = values
    labels = read[-1] if has_class else (None, None)
    data = Data([a["nombre"] for a in attrs], [a["numerico"] for a in attrs], encoded,
                None, model["clases"])
    return count, data, labels


# ---------------------------------------------------------------- entropy in Weka's units

def xlogx(value):
    value = float(value)
    return value * math.log(value) if value > 0 else 0.0


def nlogn(values):
    values = np.asarray(values, dtype=float)
    return values * np.log(np.where(values > 0, values, 1.0))


def old_entropy(class_weights):
    """Entropy of a class distribution times its weight, in bits."""
    return (xlogx(class_weights.sum()) - nlogn(class_weights).sum()) / LOG2


def info_gain(bags, node_weight):
    """Information gain of a split, scaled down by the share of instances whose value is
    missing (Quinlan's treatment of unknown values)."""
    known = bags.sum()
    if known <= 0:
        return 0.0
    unknown_rate = (node_weight - known) / node_weight
    new_entropy = -(nlogn(bags).sum() - nlogn(bags.sum(axis=1)).sum()) / LOG2
    numerator = (1.0 - unknown_rate) * (old_entropy(bags.sum(axis=0)) - new_entropy)
    if abs(numerator) < SMALL:
        return 0.0
    return numerator / known


def gain_ratio(bags, node_weight, gain):
    known = bags.sum()
    split_info = 0.0
    if known > SMALL:
        split_info = (-nlogn(bags.sum(axis=1)).sum() - xlogx(node_weight - known)
                      + xlogx(node_weight)) / LOG2
    if abs(split_info) < SMALL:
        return 0.0
    return gain / (split_info / node_weight)


def first_max(values):
    values = np.asarray(values, dtype=float)
    return int(np.flatnonzero(values >= values.max() - 1e-12)[0])


def first_max_of_rows(matrix):
    """first_max of every row of a matrix at once: the first column within 1e-12 of the row's
    largest value, so a tie goes to the class listed first, as it does for a single row. It
    works a column at a time: a matrix has few columns and many rows."""
    matrix = np.asarray(matrix, dtype=float)
    top = matrix[:, 0].copy()
    for c in range(1, matrix.shape[1]):
        np.maximum(top, matrix[:, c], out=top)
    floor = top - 1e-12
    best = np.zeros(len(matrix), dtype=np.int64)
    for c in range(matrix.shape[1] - 1, 0, -1):
        best[matrix[:, c] >= floor] = c
    best[matrix[:, 0] >= floor] = 0
    return best


# ---------------------------------------------------------------- the tree

class Node:
    __slots__ = ("attribute", "threshold", "children", "dist", "bags", "rows", "weights")

    def __init__(self, dist):
        self.attribute = None
        self.threshold = None
        self.children = None
        self.dist = dist
        self.bags = None
        self.rows = None
        self.weights = None

    @property
    def leaf(self):
        return self.children is None

    @property
    def total(self):
        return float(self.dist.sum())

    def make_leaf(self):
        self.attribute = None
        self.threshold = None
        self.children = None
        self.bags = None


def branch_of(node, data, rows):
    """Branch index of each row at a split node, -1 when its value is missing."""
    x = data.columns[node.attribute][rows]
    if node.threshold is not None:
        branch = np.where(x <= node.threshold, 0, 1)
        branch[np.isnan(x)] = -1
        return branch
    branch = np.asarray(x, dtype=np.int64).copy()
    branch[branch >= len(node.children)] = -1
    return branch


def route(node, data, rows, weights, own_shares=False):
    """Splits (rows, weights) over the branches; a row with a missing value goes down every
    branch with its weight times that branch's share: of the training weight the node
    received, or with own_shares of the known weight among these rows, as C4.5 spreads the
    rows it evaluates a subtree on while it prunes (even shares when none is known)."""
    branch = branch_of(node, data, rows)
    missing = branch < 0
    missing_rows = rows[missing]
    missing_weights = weights[missing]
    if own_shares:
        known = np.bincount(branch[~missing], weights=weights[~missing],
                            minlength=len(node.children))
        total = float(known.sum())
        share = known / total if total > SMALL else np.full(len(known), 1.0 / len(known))
    else:
        share = node.bags / node.bags.sum()
    parts = []
    for b in range(len(node.children)):
        chosen = branch == b
        part_rows = rows[chosen]
        part_weights = weights[chosen]
        if len(missing_rows) and share[b] > SMALL:
            part_rows = np.concatenate([part_rows, missing_rows])
            part_weights = np.concatenate([part_weights, missing_weights * share[b]])
        parts.append((part_rows, part_weights))
    return parts


def class_weights(data, rows, weights):
    return np.bincount(data.y[rows], weights=weights, minlength=len(data.classes)).astype(float)


def nominal_split(data, a, rows, weights, node_weight, min_objects, values):
    x = data.columns[a][rows]
    known = x >= 0
    k = len(data.classes)
    bags = np.bincount(x[known] * k + data.y[rows][known], weights=weights[known],
                       minlength=values * k).astype(float).reshape(values, k)
    if np.count_nonzero(bags.sum(axis=1) >= min_objects - SMALL) < 2:
        return None
    gain = info_gain(bags, node_weight)
    return {"attribute": a, "threshold": None, "gain": gain,
            "ratio": gain_ratio(bags, node_weight, gain), "bags": bags}


def numeric_split(data, a, rows, weights, node_weight, min_objects, all_values):
    """Best binary split of a numeric attribute: the cut with the highest information gain
    among cuts that leave enough weight on both sides, less Quinlan's MDL penalty of
    log2(number of cuts tried) / weight."""
    x = data.columns[a][rows]
    known = ~np.isnan(x)
    xs = x[known]
    n = len(xs)
    k = len(data.classes)
    if n < 2:
        return None
    order = np.argsort(xs, kind="stable")
    xs = xs[order]
    ys = data.y[rows][known][order]
    ws = weights[known][order]
    known_weight = float(ws.sum())
    min_split = 0.1 * known_weight / k
    if min_split <= min_objects + SMALL:
        min_split = min_objects
    elif min_split > 25:
        min_split = 25
    if n < 2 * min_split - SMALL:
        return None
    onehot = np.zeros((n, k))
    onehot[np.arange(n), ys] = ws
    left = np.cumsum(onehot, axis=0)[:-1]
    cuts = np.flatnonzero(xs[:-1] + 1e-5 < xs[1:])
    if len(cuts) == 0:
        return None
    left = left[cuts]
    total = onehot.sum(axis=0)
    right = total - left
    left_weight = left.sum(axis=1)
    right_weight = known_weight - left_weight
    valid = (left_weight >= min_split - SMALL) & (right_weight >= min_split - SMALL)
    tried = int(np.count_nonzero(valid))
    if tried == 0:
        return None
    cuts = cuts[valid]
    left = left[valid]
    right = right[valid]
    unknown_rate = (node_weight - known_weight) / node_weight
    default = old_entropy(total)
    new_entropy = -(nlogn(left).sum(axis=1) + nlogn(right).sum(axis=1)
                    - nlogn(left.sum(axis=1)) - nlogn(right.sum(axis=1))) / LOG2
    numerator = (1.0 - unknown_rate) * (default - new_entropy)
    numerator[np.abs(numerator) < SMALL] = 0.0
    gains = numerator / known_weight
    if gains.max() <= SMALL:
        return None
    best = first_max(gains)
    gain = float(gains[best]) - math.log2(tried) / node_weight
    if gain <= SMALL:
        return None
    low = xs[cuts[best]]
    high = xs[cuts[best] + 1]
    middle = (low + high) / 2.0
    if middle == high:
        middle = low
    # The threshold is the largest training value not above the midpoint, so the tree only
    # ever shows values that occur in the data; as in C4.5, a value less than SMALL above the
    # midpoint counts as not above it ((14.95 + 14.99) / 2 falls just short of 14.97).
    place = int(np.searchsorted(all_values, middle + SMALL, side="right"))
    while place < len(all_values) and all_values[place] - middle < SMALL:
        place += 1
    while place > 1 and not all_values[place - 1] - middle < SMALL:
        place -= 1
    threshold = float(all_values[place - 1])
    bags = np.vstack([left[best], right[best]])
    return {"attribute": a, "threshold": threshold, "gain": gain,
            "ratio": gain_ratio(bags, node_weight, gain), "bags": bags}


class C45Builder:
    def __init__(self, data, min_objects, confidence, attributes):
        self.data = data
        self.m = float(min_objects)
        self.cf = confidence
        self.sorted_values = [np.unique(c[~np.isnan(c)]) if numeric else None
                              for c, numeric in zip(data.columns, data.numeric)]
        self.training_size = len(data.y)
        self.value_counts = [None if a["numerico"] else len(a["valores"]) for a in attributes]
        # Nominal attributes with very many values are kept out of the average gain unless
        # every attribute is like that, as Quinlan's implementation does.
        self.multi_valued = bool(attributes) and all(
            not a["numerico"] and len(a["valores"]) >= 0.3 * self.training_size
            for a in attributes)

    def select(self, rows, weights, dist):
        total = float(dist.sum())
        if total < 2 * self.m - SMALL or abs(total - dist.max()) < SMALL:
            return None
        candidates = []
        average = 0.0
        counted = 0
        for a, numeric in enumerate(self.data.numeric):
            if numeric:
                split = numeric_split(self.data, a, rows, weights, total, self.m,
                                      self.sorted_values[a])
            else:
                split = nominal_split(self.data, a, rows, weights, total, self.m,
                                      self.value_counts[a])
            if split is None:
                continue
            candidates.append(split)
            if numeric or self.multi_valued or self.value_counts[a] < 0.3 * self.training_size:
                average += split["gain"]
                counted += 1
        if counted == 0:
            return None
        average /= counted
        best = None
        best_ratio = 0.0
        for split in candidates:
            if split["gain"] >= average - 1e-3 and split["ratio"] > best_ratio + SMALL:
                best = split
                best_ratio = split["ratio"]
        return best

    def build(self, rows, weights):
        check_interrupts()
        node = Node(class_weights(self.data, rows, weights))
        node.rows = rows
        node.weights = weights
        split = self.select(rows, weights, node.dist)
        if split is None:
            return node
        node.attribute = split["attribute"]
        node.threshold = split["threshold"]
        known = split["bags"].sum(axis=1)
        node.bags = known
        node.children = [None] * len(known)
        parts = route(node, self.data, rows, weights)
        node.bags = known * (node.total / known.sum())
        node.children = [self.build(r, w) for r, w in parts]
        return node

    # Error-based pruning, as J48 does it by default: collapse, then subtree replacement and
    # subtree raising with the upper confidence limit of the binomial error rate.
    def added_errors(self, n, e):
        cf = self.cf
        if cf > 0.5:
            return 0.0
        if e < 1:
            base = n * (1 - cf ** (1 / n))
            if e == 0:
                return base
            return base + e * (self.added_errors(n, 1) - base)
        if e + 0.5 >= n:
            return max(n - e, 0.0)
        z = statistics.NormalDist().inv_cdf(1 - cf)
        f = (e + 0.5) / n
        r = (f + z * z / (2 * n) + z * math.sqrt(f / n - f * f / n + z * z / (4 * n * n))) \
            / (1 + z * z / n)
        return r * n - e

    def estimated_errors_of(self, dist):
        total = float(dist.sum())
        if abs(total) < SMALL:
            return 0.0
        errors = total - float(dist.max())
        return errors + self.added_errors(total, errors)

    def estimated_errors(self, node):
        if node.leaf:
            return self.estimated_errors_of(node.dist)
        return sum(self.estimated_errors(c) for c in node.children)

    def estimated_errors_for_branch(self, node, rows, weights):
        if node.leaf:
            return self.estimated_errors_of(class_weights(self.data, rows, weights))
        parts = route(node, self.data, rows, weights, own_shares=True)
        return sum(self.estimated_errors_for_branch(c, r, w)
                   for c, (r, w) in zip(node.children, parts))

    def training_errors(self, node):
        if node.leaf:
            return node.total - float(node.dist.max())
        return sum(self.training_errors(c) for c in node.children)

    def collapse(self, node):
        if node.leaf:
            return
        if self.training_errors(node) >= node.total - float(node.dist.max()) - 1e-3:
            node.make_leaf()
        else:
            for child in node.children:
                self.collapse(child)

    def redistribute(self, node, rows, weights):
        node.rows = rows
        node.weights = weights
        node.dist = class_weights(self.data, rows, weights)
        if node.leaf:
            return
        parts = route(node, self.data, rows, weights, own_shares=True)
        node.bags = np.array([float(w.sum()) for _, w in parts])
        for child, (r, w) in zip(node.children, parts):
            self.redistribute(child, r, w)

    def prune(self, node):
        if node.leaf:
            return
        check_interrupts()
        for child in node.children:
            self.prune(child)
        largest = first_max(node.bags)
        errors_largest = self.estimated_errors_for_branch(node.children[largest], node.rows,
                                                          node.weights)
        errors_leaf = self.estimated_errors_of(node.dist)
        errors_tree = self.estimated_errors(node)
        if errors_leaf - (errors_tree + 0.1) < SMALL and \
                errors_leaf - (errors_largest + 0.1) < SMALL:
            node.make_leaf()
            return
        if errors_largest - (errors_tree + 0.1) < SMALL:
            raised = node.children[largest]
            node.attribute = raised.attribute
            node.threshold = raised.threshold
            node.children = raised.children
            node.bags = raised.bags
            self.redistribute(node, node.rows, node.weights)
            self.prune(node)


def build_c45(data, attributes, min_objects, confidence, rows=None):
    if rows is None:
        rows = np.arange(len(data.y))
    builder = C45Builder(data, min_objects, confidence, attributes)
    root = builder.build(rows, np.ones(len(rows)))
    builder.collapse(root)
    builder.prune(root)
    return root


def build_id3(data, attributes, rows=None):
    if rows is None:
        rows = np.arange(len(data.y))
    k = len(data.classes)

    def entropy(counts):
        n = counts.sum()
        if n <= 0:
            return 0.0
        p = counts[counts > 0] / n
        return float(-(p * np.log2(p)).sum())

    def grow(rows):
        check_interrupts()
        node = Node(class_weights(data, rows, np.ones(len(rows))))
        if len(rows) == 0 or not data.columns:
            return node
        before = entropy(node.dist)
        gains = []
        tables = []
        for column, attribute in zip(data.columns, attributes):
            x = column[rows]
            values = len(attribute["valores"])
            table = np.bincount(x * k + data.y[rows], minlength=values * k).reshape(values, k)
            sizes = table.sum(axis=1)
            after = sum(sizes[v] / len(rows) * entropy(table[v]) for v in range(values))
            gains.append(before - after)
            tables.append(table)
        best = first_max(gains)
        if abs(gains[best]) < SMALL:
            return node
        node.attribute = best
        node.bags = tables[best].sum(axis=1).astype(float)
        x = data.columns[best][rows]
        node.children = [grow(rows[x == v]) for v in range(len(node.bags))]
        return node

    return grow(rows)


# ---------------------------------------------------------------- prediction

def probabilities(root, data, count):
    """Class probabilities per row: the weighted class shares of the leaves each row reaches.
    A branch that received no training rows answers with its parent's distribution.

    The rows go down the tree together, split at each node as route splits them; weights
    None stands for rows that all still weigh 1, which is most of them. A row reaches a node
    at most once, so the rows of one addition are distinct and a plain indexed += adds the
    leaves up for each row in the order a walk meets them."""
    out = np.zeros((count, len(root.dist)))

    def add(rows, weights, dist):
        shares = dist / dist.sum()
        if weights is None:
            out[rows] += shares[None, :]
        else:
            out[rows] += weights[:, None] * shares[None, :]

    def walk(node, rows, weights):
        if node.leaf:
            add(rows, weights, node.dist)
            return
        children = node.children
        x = data.columns[node.attribute][rows]
        if node.threshold is not None:
            missing = np.isnan(x)
            left = x <= node.threshold
            branch = None
        else:
            branch = np.asarray(x, dtype=np.int64)
            missing = (branch < 0) | (branch >= len(children))
        spread = missing.any()
        if spread:
            share = node.bags / node.bags.sum()
            if weights is None:
                weights = np.ones(len(rows))
            missing_rows = rows[missing]
            missing_weights = weights[missing]
        for b, child in enumerate(children):
            if branch is None:
                chosen = left if b == 0 else ~(left | missing)
            else:
                chosen = branch == b
            r = rows[chosen]
            w = None if weights is None else weights[chosen]
            if spread and share[b] > SMALL:
                r = np.concatenate([r, missing_rows])
                w = np.concatenate([w, missing_weights * share[b]])
            if len(r) == 0:
                continue
            if child.total <= SMALL:
                add(r, w, node.dist)
            else:
                walk(child, r, w)

    walk(root, np.arange(count), None)
    return out


# ---------------------------------------------------------------- storing and showing a tree

def node_to_json(node):
    entry = {"d": [float(v) for v in node.dist]}
    if not node.leaf:
        entry["a"] = node.attribute
        entry["u"] = node.threshold
        entry["b"] = [float(v) for v in node.bags]
        entry["h"] = [node_to_json(c) for c in node.children]
    return entry


def node_from_json(entry):
    node = Node(np.array(entry["d"], dtype=float))
    if "h" in entry:
        node.attribute = entry["a"]
        node.threshold = entry["u"]
        node.bags = np.array(entry["b"], dtype=float)
        node.children = [node_from_json(c) for c in entry["h"]]
    return node


def used_attributes(entry):
    if "h" not in entry:
        return set()
    used = {entry["a"]}
    for child in entry["h"]:
        used |= used_attributes(child)
    return used


def count_text(value):
    return repr(round(float(value), 2))


def threshold_text(value):
    if float(value).is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(float(value))


def majority(dist):
    return first_max(dist)


def leaf_label(classes, node, parent_dist):
    total = node.total
    dist = node.dist if total > SMALL else parent_dist
    text = classes[majority(dist)] + " (" + count_text(total)
    errors = total - float(node.dist.max())
    if errors > SMALL:
        text += "/" + count_text(errors)
    return text + ")"


def tree_lines(model, root):
    attrs = model["atributos"]
    classes = model["clases"]
    if root.leaf:
        return [": " + leaf_label(classes, root, root.dist)]
    lines = []

    def walk(node, depth):
        attr = attrs[node.attribute]
        for b, child in enumerate(node.children):
            if node.threshold is not None:
                test = attr["nombre"] + (" <= " if b == 0 else " > ") \
                    + threshold_text(node.threshold)
            else:
                test = attr["nombre"] + " = " + attr["valores"][b]
            prefix = "|   " * depth
            if child.leaf:
                lines.append(prefix + test + ": " + leaf_label(classes, child, node.dist))
            else:
                lines.append(prefix + test)
                walk(child, depth + 1)

    walk(root, 0)
    return lines


def tree_size(root):
    if root.leaf:
        return 1, 1
    leaves, nodes = 0, 1
    for child in root.children:
        l, n = tree_size(child)
        leaves += l
        nodes += n
    return leaves, nodes


def algorithm_title(model):
    if model["algoritmo"] == "id3":
        return "Árbol ID3"
    return "Árbol J48 podado (C4.5)"


def tree_text(model, root=None):
    """The tree as the report shows it; root, when given, is node_from_json(model["raiz"])."""
    if root is None:
        root = node_from_json(model["raiz"])
    title = algorithm_title(model)
    return title + "\n" + "-" * len(title) + "\n\n" + "\n".join(tree_lines(model, root)) + "\n"


def tree_info_text(model, root=None):
    if root is None:
        root = node_from_json(model["raiz"])
    leaves, size = tree_size(root)
    rows = [("Número de hojas", str(leaves)), ("Tamaño del árbol", str(size))]
    if model["algoritmo"] == "c45":
        rows.append(("Objetos mínimos por hoja", str(model["m"])))
        rows.append(("Factor de confianza", repr(model["cf"])))
    rows.append(("Tabla de entrenamiento", display_name(model["esquema"], model["tabla"])))
    rows.append(("Atributo de clase", model["clase"]))
    rows.append(("Instancias de entrenamiento", str(model["n"])))
    width = max(len(label) for label, _ in rows)
    return "\n".join(label.ljust(width) + " : " + value for label, value in rows) + "\n"


# ---------------------------------------------------------------- per-transaction state

def save_state(column, value):
    """Writes this transaction's tree or evaluation, in this role's rows. The role's rows of
    finished transactions are removed on the way; rows that another open transaction holds are
    skipped, not waited for."""
    run("DELETE FROM algoritmos_arbol.modelos WHERE (rol, transaccion) IN ("
        "SELECT rol, transaccion FROM algoritmos_arbol.modelos "
        "WHERE rol = current_user::regrole AND transaccion <> pg_current_xact_id() "
        "FOR UPDATE SKIP LOCKED)")
    if column == "arbol":
        run("INSERT INTO algoritmos_arbol.modelos (rol, transaccion, arbol, evaluacion) "
            "VALUES (current_user::regrole, pg_current_xact_id(), $1, NULL) "
            "ON CONFLICT (rol, transaccion) DO UPDATE SET arbol = EXCLUDED.arbol, "
            "evaluacion = NULL", ["jsonb"], [json.dumps(value)])
    else:
        run("INSERT INTO algoritmos_arbol.modelos (rol, transaccion, evaluacion) "
            "VALUES (current_user::regrole, pg_current_xact_id(), $1) "
            "ON CONFLICT (rol, transaccion) DO UPDATE SET evaluacion = EXCLUDED.evaluacion",
            ["jsonb"], [json.dumps(value)])


def load_state(column):
    rows = run("SELECT arbol::text AS arbol, evaluacion::text AS evaluacion "
               "FROM algoritmos_arbol.modelos "
               "WHERE rol = current_user::regrole AND transaccion = pg_current_xact_id()")
    value = rows[0][column] if rows else None
    if value is None:
        if column == "arbol":
            fail("No hay un árbol creado en esta transacción: llame antes a crear_arbol_c45 "
                 "o crear_arbol_id3", "55000")
        fail("No hay una evaluación en esta transacción: llame antes a evaluar_tabla o "
             "cross_validation", "55000")
    return json.loads(value)


def write_text(text):
    run("INSERT INTO algoritmos_arbol.textos_evaluacion_filas (valor) VALUES ($1)",
        ["text"], [text])


# ---------------------------------------------------------------- building a tree

def check_c45_parameters(min_objects, confidence):
    required(min_objects, "el número mínimo de objetos")
    required(confidence, "el factor de confianza")
    if min_objects < 1:
        fail("El número mínimo de objetos debe ser al menos 1: se recibió " + str(min_objects))
    if not math.isfinite(confidence) or confidence <= 0:
        fail("El factor de confianza debe ser mayor que 0: se recibió " + repr(confidence))


def model_of(algorithm, schema, table, attribute, attributes, data, root, m=None, cf=None):
    model = {"algoritmo": algorithm, "esquema": schema, "tabla": table, "clase": attribute,
             "clases": data.classes, "atributos": attributes, "n": int(len(data.y)),
             "previas": [float(v) for v in np.bincount(data.y, minlength=len(data.classes))],
             "raiz": node_to_json(root)}
    if algorithm == "c45":
        model["m"] = int(m)
        model["cf"] = float(cf)
    return model


def create_c45(table, attribute, schema, min_objects, confidence):
    check_c45_parameters(min_objects, confidence)
    data, attributes = load_training(schema, table, attribute, only_nominal=False)
    root = build_c45(data, attributes, min_objects, confidence)
    save_state("arbol", model_of("c45", schema, table, attribute, attributes, data, root,
                                 min_objects, confidence))


def create_id3(table, attribute, schema):
    data, attributes = load_training(schema, table, attribute, only_nominal=True)
    root = build_id3(data, attributes)
    save_state("arbol", model_of("id3", schema, table, attribute, attributes, data, root))


# ---------------------------------------------------------------- evaluation

class Tally:
    """Sums of one evaluation: the confusion matrix and the error sums behind the summary."""

    def __init__(self, classes):
        self.classes = list(classes)
        self.matrix = np.zeros((len(classes), len(classes)))
        self.abs_error = 0.0
        self.sq_error = 0.0
        self.prior_abs_error = 0.0
        self.prior_sq_error = 0.0
        self.unlabelled = 0

    def add(self, probs, actual, priors):
        """probs: rows x training classes; actual: each row's class as a position in
        self.classes, -1 for a row without class; priors: training class counts."""
        labelled = np.flatnonzero(actual >= 0)
        self.unlabelled += len(actual) - len(labelled)
        if not len(labelled):
            return
        if len(labelled) < len(actual):
            actual = actual[labelled]
            probs = probs[labelled]
        size = len(self.classes)
        predicted = first_max_of_rows(probs)
        self.matrix += np.bincount(actual * size + predicted,
                                   minlength=size * size).reshape(size, size)
        # The errors against the one-hot truth: the difference is the row's own value less 1
        # in its class's column and the value itself elsewhere, worked out in place. The sums
        # run over the same rows-by-classes array as ever, so they round the same way.
        rows = np.arange(len(actual))
        error = np.zeros((len(actual), size))
        error[:, :probs.shape[1]] = probs
        error[rows, actual] -= 1.0
        self.abs_error += float(np.abs(error).sum())
        self.sq_error += float((error ** 2).sum())
        prior = np.zeros(size)
        prior[:len(priors)] = np.asarray(priors, dtype=float) / float(np.sum(priors))
        error[:] = prior
        error[rows, actual] -= 1.0
        self.prior_abs_error += float(np.abs(error).sum())
        self.prior_sq_error += float((error ** 2).sum())

    def to_json(self, title, header):
        return {"titulo": title, "cabecera": header, "clases": self.classes,
                "matriz": self.matrix.tolist(), "abs": self.abs_error, "cuad": self.sq_error,
                "abs_previo": self.prior_abs_error, "cuad_previo": self.prior_sq_error,
                "sin_clase": self.unlabelled}


def evaluate(table, schema):
    model = load_state("arbol")
    count, data, (actual, classes) = load_for_model(model, schema, table, need_class=True)
    root = node_from_json(model["raiz"])
    tally = Tally(classes)
    tally.add(probabilities(root, data, count), actual, model["previas"])
    if (schema, table) == (model["esquema"], model["tabla"]):
        title = "Evaluación sobre la tabla de entrenamiento " + display_name(schema, table)
    else:
        title = "Evaluación sobre la tabla " + display_name(schema, table)
    header = ("=== Modelo ===\n\n" + tree_text(model, root) + "\n" + tree_info_text(model, root)
              + "\n")
    save_state("evaluacion", tally.to_json(title, header))


def fold_of(y, folds):
    """Stratified folds with a fixed seed: shuffle, group by class, deal the rows out in turn,
    so every fold gets its share of each class and repeated runs give the same folds."""
    order = np.random.RandomState(SEED).permutation(len(y))
    order = order[np.argsort(y[order], kind="stable")]
    fold = np.empty(len(y), dtype=np.int64)
    fold[order] = np.arange(len(y)) % folds
    return fold


def extra_parameters(code, extra):
    pieces = [p.strip() for p in (extra or "").split(",")]
    if pieces and pieces[0] == "":
        pieces = pieces[1:]
    if code == "id3":
        if any(pieces):
            fail("ID3 no lleva parámetros extra: se recibió '" + extra + "'")
        return None, None
    try:
        if len(pieces) != 2:
            raise ValueError
        m = int(pieces[0])
        cf = float(pieces[1])
    except ValueError:
        fail("Los parámetros extra de c45 deben ser ', objetos mínimos, factor de confianza': "
             "se recibió '" + (extra or "") + "'")
    check_c45_parameters(m, cf)
    return m, cf


def cross_validate(table, attribute, schema, code, extra, folds):
    required(code, "el algoritmo")
    required(folds, "el número de particiones")
    if code not in ("c45", "id3"):
        fail("Algoritmo desconocido: '" + code + "' (se esperaba c45 o id3)")
    m, cf = extra_parameters(code, extra)
    data, attributes = load_training(schema, table, attribute, only_nominal=(code == "id3"))
    n = len(data.y)
    if folds < 2:
        fail("El número de particiones debe ser al menos 2: se recibió " + str(folds))
    if folds > n:
        fail("El número de particiones (" + str(folds) + ") supera el de instancias con clase ("
             + str(n) + ")")
    fold = fold_of(data.y, folds)
    tally = Tally(data.classes)
    for f in range(folds):
        train = np.flatnonzero(fold != f)
        test = np.flatnonzero(fold == f)
        if code == "c45":
            root = build_c45(data, attributes, m, cf, train)
        else:
            root = build_id3(data, attributes, train)
        test_data = Data(data.names, data.numeric, [c[test] for c in data.columns], None,
                         data.classes)
        priors = np.bincount(data.y[train], minlength=len(data.classes))
        tally.add(probabilities(root, test_data, len(test)), data.y[test], priors)
    if code == "c45":
        what = "C4.5 (J48), objetos mínimos " + str(m) + ", factor de confianza " + repr(cf)
    else:
        what = "ID3"
    title = "Validación cruzada estratificada de " + str(folds) + " particiones"
    header = ("Algoritmo              : " + what + "\n"
              "Tabla                  : " + display_name(schema, table) + "\n"
              "Atributo de clase      : " + attribute + "\n\n")
    save_state("evaluacion", tally.to_json(title, header))


# ---------------------------------------------------------------- the evaluation report

def figure(value, decimals=4):
    if value is None or not math.isfinite(value):
        return "no definido"
    return ("{:." + str(decimals) + "f}").format(value)


def letters(index):
    text = ""
    index += 1
    while index > 0:
        index, rest = divmod(index - 1, 26)
        text = chr(ord("a") + rest) + text
    return text


def ratio(a, b):
    return a / b if b else None


def report_text(evaluation):
    matrix = np.array(evaluation["matriz"], dtype=float)
    classes = evaluation["clases"]
    total = float(matrix.sum())
    correct = float(np.trace(matrix))
    size = len(classes)
    out = [evaluation["cabecera"] + "=== " + evaluation["titulo"] + " ===", ""]
    if total == 0:
        out.append("No hay instancias con clase que evaluar.")
        return "\n".join(out) + "\n"
    rows = matrix.sum(axis=1)
    cols = matrix.sum(axis=0)
    chance = float((rows * cols).sum()) / (total * total)
    kappa = (correct / total - chance) / (1 - chance) if chance < 1 else 1.0
    cells = total * size
    summary = [
        ("Instancias clasificadas correctamente", "{:d}".format(int(correct)),
         figure(100 * correct / total) + " %"),
        ("Instancias clasificadas incorrectamente", "{:d}".format(int(total - correct)),
         figure(100 * (total - correct) / total) + " %"),
        ("Estadístico kappa", figure(kappa), ""),
        ("Error absoluto medio", figure(evaluation["abs"] / cells), ""),
        ("Raíz del error cuadrático medio", figure(math.sqrt(evaluation["cuad"] / cells)), ""),
        ("Error absoluto relativo",
         figure(None if not evaluation["abs_previo"]
                else 100 * evaluation["abs"] / evaluation["abs_previo"]), "%"),
        ("Raíz del error cuadrático relativo",
         figure(None if not evaluation["cuad_previo"]
                else 100 * math.sqrt(evaluation["cuad"] / evaluation["cuad_previo"])), "%"),
        ("Número total de instancias", "{:d}".format(int(total)), ""),
    ]
    if evaluation["sin_clase"]:
        summary.append(("Instancias sin clase (no evaluadas)",
                        "{:d}".format(int(evaluation["sin_clase"])), ""))
    width = max(len(label) for label, _, _ in summary)
    value_width = max(len(value) for _, value, _ in summary)
    out.append("=== Resumen ===")
    out.append("")
    for label, value, extra in summary:
        line = label.ljust(width) + "  " + value.rjust(value_width)
        if extra.endswith("%") and extra != "%":
            line += "   " + extra.rjust(10)
        elif extra == "%":
            line += " %"
        out.append(line.rstrip())
    out.append("")
    out.append("=== Detalle por clase ===")
    out.append("")
    out.append("Precisión  Exhaustividad  Medida F  Clase")
    weights = rows / total
    averages = np.zeros(3)
    for c in range(size):
        precision = ratio(matrix[c, c], cols[c]) or 0.0
        recall = ratio(matrix[c, c], rows[c]) or 0.0
        f_measure = ratio(2 * precision * recall, precision + recall) or 0.0
        averages += weights[c] * np.array([precision, recall, f_measure])
        out.append(figure(precision).rjust(9) + "  " + figure(recall).rjust(13) + "  "
                   + figure(f_measure).rjust(8) + "  " + classes[c])
    out.append(figure(averages[0]).rjust(9) + "  " + figure(averages[1]).rjust(13) + "  "
               + figure(averages[2]).rjust(8) + "  Promedio ponderado")
    out.append("")
    out.append("=== Matriz de confusión ===")
    out.append("")
    names = [letters(c) for c in range(size)]
    width = max([len(names[-1])] + [len(str(int(v))) for v in matrix.flatten()]) + 1
    out.append("".join(n.rjust(width) for n in names) + "   <-- clasificado como")
    for c in range(size):
        out.append("".join(str(int(v)).rjust(width) for v in matrix[c]) + " | "
                   + names[c].rjust(width) + " = " + classes[c])
    return "\n".join(out) + "\n"


def show_report():
    write_text(report_text(load_state("evaluacion")))


def show_tree():
    write_text(tree_text(load_state("arbol")) + "\n")


def show_tree_info():
    write_text(tree_info_text(load_state("arbol")) + "\n")


def predict(table, schema, amount):
    required(amount, "el número de instancias")
    if amount < -1:
        fail("El número de instancias debe ser -1 (todas), 0 (ninguna) o positivo: se recibió "
             + str(amount))
    model = load_state("arbol")
    count, data, (actual, names) = load_for_model(model, schema, table, need_class=False)
    shown = count if amount == -1 else min(count, amount)
    out = ["=== Predicciones sobre la tabla " + display_name(schema, table) + " ===", "",
           "Filas de la tabla: " + str(count) + "; se muestran: " + str(shown)]
    if shown > 0:
        root = node_from_json(model["raiz"])
        keep = np.arange(shown)
        subset = Data(data.names, data.numeric,
                      [None if c is None else c[keep] for c in data.columns], None, data.classes)
        probs = probabilities(root, subset, shown)
        classes = model["clases"]
        header = ["Fila", "Predicción"] + (["Real"] if actual is not None else []) \
            + ["Distribución (" + ", ".join(classes) + ")"]
        lines = []
        for i, best in enumerate(first_max_of_rows(probs).tolist()):
            p = probs[i]
            dist = ", ".join(("*" if c == best else "") + "{:.3f}".format(v)
                             for c, v in enumerate(p))
            line = [str(i + 1), classes[best]]
            if actual is not None:
                line.append("NULL" if actual[i] < 0 else names[actual[i]])
            line.append(dist)
            lines.append(line)
        widths = [max(len(r[j]) for r in lines + [header]) for j in range(len(header))]
        out.append("")
        for line in [header] + lines:
            out.append("  ".join(v.ljust(w) for v, w in zip(line, widths)).rstrip())
    write_text("\n".join(out) + "\n")


# ---------------------------------------------------------------- splitting a table

NAME_LIMIT = 63


def check_name(name, what):
    required(name, what)
    if len(name.encode("utf-8")) > NAME_LIMIT:
        fail("El nombre de " + what + ' "' + name + '" supera los ' + str(NAME_LIMIT)
             + " bytes que admite PostgreSQL", "42622")
    if name == "":
        fail("El nombre de " + what + " está vacío", "42602")


def check_percentage(percentage):
    required(percentage, "el porcentaje")
    if percentage < 1 or percentage > 99:
        fail("El porcentaje de entrenamiento debe estar entre 1 y 99: se recibió "
             + str(percentage))


def relation_holder(schema, table):
    """The owner of schema.table, whether it is this role and whether this role may drop it as
    the owner could; None when there is no such relation."""
    rows = run("SELECT c.relowner::regrole::text AS owner, "
               "c.relowner = current_user::regrole AS own, "
               "pg_has_role(c.relowner, 'USAGE') AS owner_rights "
               "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
               "WHERE n.nspname = $1 AND c.relname = $2", ["text", "text"], [schema, table])
    return rows[0] if rows else None


def rows_as_the_split_page_shows(rows, percentage):
    """The training rows the split page announces: the integer part of rows x (percentage /
    100) in double precision, so 100 rows at 57 % give 56 (57 / 100 x 100 falls just below 57),
    90 at 70 give 62 and 1 at 70 gives 0."""
    return math.trunc(rows * (percentage / 100))


def split_table(source_table, source_schema, percentage, targets, overwrite, parts=False):
    """The split page's split, under the names the user chose: copies a shuffled share of the
    source rows, as many as the page announced (rows_as_the_split_page_shows), into the training
    target and the rest into the test target. The rows are read once into a temporary copy, so a
    concurrent change to the source cannot put a row in both parts or in neither.

    A target that another role holds is replaced only by a role with that role's rights, but
    for the parts of the percentage split (parts): they are named after their source and
    percentage alone, so any role that splits a table it may read makes the same parts, with the
    same rows, and the parts another role made are dropped first
    (algoritmos_arbol.soltar_partes)."""
    required(overwrite, "sobrescribir")
    check_percentage(percentage)
    relation_columns(source_schema, source_table)
    names = []
    for (schema, table), what in zip(targets, ("la tabla de entrenamiento", "la tabla de prueba")):
        check_name(schema, "el esquema de " + what)
        check_name(table, what)
        if not run("SELECT 1 FROM pg_namespace WHERE nspname = $1", ["text"], [schema]):
            fail('El esquema "' + schema + '" no existe', "3F000")
        if (schema, table) == (source_schema, source_table):
            fail("No se puede sobrescribir la tabla de origen " + display_name(schema, table))
        names.append((schema, table))
    if names[0] == names[1]:
        fail("La tabla de entrenamiento y la de prueba no pueden ser la misma: "
             + display_name(*names[0]))
    others_parts = False
    for schema, table in names:
        holder = relation_holder(schema, table)
        if holder is None:
            continue
        if not overwrite:
            fail('La tabla "' + display_name(schema, table) + '" ya existe', "42P07")
        if holder["owner_rights"]:
            continue
        if not parts:
            fail('La tabla "' + display_name(schema, table) + '" es del rol "' + holder["owner"]
                 + '": solo ese rol puede reemplazarla', "42501")
        others_parts = True
    if others_parts:
        # It drops both parts at once.
        run("SELECT algoritmos_arbol.soltar_partes($1, $2, $3)", ["text", "text", "int4"],
            [source_schema, source_table, percentage])
    with plpy.subtransaction():
        plpy.execute("DROP TABLE IF EXISTS pg_temp.algoritmos_arbol_division")
        plpy.execute("CREATE TEMPORARY TABLE algoritmos_arbol_division ON COMMIT DROP AS "
                     "SELECT * FROM " + quoted_name(source_schema, source_table))
        tids = plpy.execute("SELECT ctid::text AS t FROM pg_temp.algoritmos_arbol_division")
        tids = [r["t"] for r in tids]
        order = np.random.RandomState(SEED).permutation(len(tids))
        cut = rows_as_the_split_page_shows(len(tids), percentage)
        parts = [[tids[i] for i in order[:cut]], [tids[i] for i in order[cut:]]]
        counts = []
        for (schema, table), part in zip(names, parts):
            plpy.execute("DROP TABLE IF EXISTS " + quoted_name(schema, table))
            plan = plpy.prepare("CREATE TABLE " + quoted_name(schema, table) + " AS SELECT * "
                                "FROM pg_temp.algoritmos_arbol_division "
                                "WHERE ctid = ANY ($1::text[]::tid[])", ["text[]"])
            plpy.execute(plan, [part])
            counts.append(len(part))
        plpy.execute("DROP TABLE pg_temp.algoritmos_arbol_division")
    return [("entrenamiento", quoted_name(*names[0]), counts[0]),
            ("prueba", quoted_name(*names[1]), counts[1])]


def split_parts(table, schema, percentage):
    """The classification page's percentage split, under the split part names. The parts are
    cut by the split page's rule, so a part of a given name always holds the same rows."""
    check_percentage(percentage)
    required(table, "la tabla")
    required(schema, "el esquema")
    prefix = schema + "_" + table
    return split_table(table, schema, percentage,
                       [("algoritmos_arbol_datos", prefix + "_e" + str(percentage)),
                        ("algoritmos_arbol_datos", prefix + "_p" + str(100 - percentage))],
                       True, parts=True)
