"""What the Python benches share: the line each prints per figure for bench/all to gather (one
JSON object after the word "figure", the figure with its anchor measured in the same run, the
unit and the target), and the load they print beside a run."""

import json
import os


def report(name, ours, anchor, unit, target):
    """anchor None: the figure has no anchor of its own; target is a text such as "≤ 1.3×"."""
    print("figure " + json.dumps({"name": name, "ours": ours, "anchor": anchor, "unit": unit,
                                  "target": target}, ensure_ascii=False), flush=True)


def load_average():
    """The machine's load over 1, 5 and 15 minutes, as the benches print it beside a run."""
    return "%.1f %.1f %.1f" % os.getloadavg()
