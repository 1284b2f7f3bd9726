#!/usr/bin/python3
"""Writes catalogue.tsv, the expected preference key catalogue, from catalogue_tables.md beside it.

Usage: catalogue_from_tables.py [OUTPUT]
One line per key in order of construction: order, name, type, default text, "yes" for read-only, the allowed
values joined with "|" (empty: no validator), "yes" for a comma list. Defaults that differ per run are written as
the table's marks ("*system region*", "*unique*").
"""
import pathlib
import re
import sys

here = pathlib.Path(__file__).resolve().parent


def sections(lines):
    name, rows = None, {}
    for line in lines:
        if line.startswith("## "):
            name = line[3:].strip()
            rows[name] = []
        elif name and line.startswith("| ") and not line.startswith("|---"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if cells[0] not in ("#", "Key", "Order"):
                rows[name].append(cells)
    return rows


def names_of(text):
    return [value.strip('"') for value in re.findall(r'"[^"]*"', text)]


tables = sections((here / "catalogue_tables.md").read_text(encoding="utf-8").split("\n"))
special = {}
for section in ("Algorithm lists", "Other computed defaults", "Defaults given in words"):
    for key, default in tables[section]:
        values = names_of(default)
        special[key.strip("`")] = ",".join(values) if values or "none" in default else default


def default_text(name, kind, default):
    if name in special:
        return special[name]
    if default.startswith("*computed*:"):
        return default.split(":", 1)[1].strip()
    if default == "*empty*":
        return ""
    return default.strip('"')


def allowed(text):
    if not text:
        return "", ""
    values = ["" if value == "*empty*" else value.strip('"') for value in re.findall(r'"[^"]*"|\*empty\*', text)]
    return "|".join(values), "yes" if text.startswith("*comma list of*") else ""


rows = []
for cells in tables["Single keys"]:
    rows.append(cells[1:6])
for _, group, _ in tables["Group order"]:
    rows.extend(cells[0:5] for cells in tables[group])

lines = []
for order, (key, kind, default, values, read_only) in enumerate(rows, start=1):
    name = key.strip("`")
    allowed_values, comma_list = allowed(values)
    fields = [str(order), name, kind, default_text(name, kind, default), read_only, allowed_values, comma_list]
    lines.append("\t".join(fields))
pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here / "catalogue.tsv").write_text("\n".join(lines) + "\n", encoding="utf-8")
