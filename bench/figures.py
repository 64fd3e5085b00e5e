"""The line each bench prints per figure for bench/all to gather: one JSON object after the
word "figure", the figure with its anchor measured in the same run, the unit and the target."""

import json


def report(name, ours, anchor, unit, target):
    """anchor None: the figure has no anchor of its own; target is a text such as "≤ 1.3×"."""
    print("figure " + json.dumps({"name": name, "ours": ours, "anchor": anchor, "unit": unit,
                                  "target": target}, ensure_ascii=False), flush=True)
