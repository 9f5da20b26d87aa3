#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Validates JSON documents against a JSON Schema (draft 2020-12).

Usage: json_schema_check.py SCHEMA DOCS

DOCS holds one JSON document per line. Prints one line per violation, naming the document's line
and the path inside it, and exits 1 if there was any; exits 2 when the schema itself is invalid.
"""
import json
import sys

import jsonschema


def main():
    schema_path, docs_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.exceptions.SchemaError as e:
        print(f"{schema_path}: not a valid schema: {e.message}")
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    with open(docs_path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            doc = json.loads(line)
            for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.path)):
                where = "/".join(str(p) for p in error.path) or "(top)"
                print(f"document {number}: {where}: {error.message}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
