#!/usr/bin/python3
"""Writes the small page set embedded when the page application is not built with npm.

It has the shape of the real build (the nine page shells in their first- and second-level forms,
the framework's environment module and build stamp, the static files), so a C++-only build
serves and tests the same keys.
"""

import argparse
import os
import shutil

ROUTES = ["index", "about", "classification", "clustering", "connection", "disconnected",
          "preprocessing/cut_table", "preprocessing/import_from_csv",
          "preprocessing/split_table"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--template", required=True)
    parser.add_argument("--static", required=True, help="the page application's static/")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    with open(args.template, "rb") as f:
        template = f.read()
    for route in ROUTES:
        root = "../" * route.count("/") or "./"
        write(os.path.join(args.out, route + ".html"), template.replace(b"@ROOT@", root.encode()))
    write(os.path.join(args.out, "_app", "env.js"), b"export const env={}")
    # A fixed stamp keeps two fallback builds byte-identical.
    write(os.path.join(args.out, "_app", "version.json"), b'{"version":"0000000000000"}')
    shutil.copytree(args.static, args.out, dirs_exist_ok=True)


if __name__ == "__main__":
    main()
