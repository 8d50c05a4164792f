#!/usr/bin/python3
"""Validates a JSON file against one of the project's JSON Schemas, as a consumer would.

    validate_schema.py SCHEMA FILE [DEF]

SCHEMA is a docs/*.schema.json file; the other schemas beside it are known by
their file names, so that one may refer to another. With DEF the file is
validated against SCHEMA's $defs/DEF. Exits 0 when valid, 1 naming each
error (Debian's python3-jsonschema).
"""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator, RefResolver


def main():
    schema_path = pathlib.Path(sys.argv[1])
    schemas = {p.name: json.loads(p.read_text(encoding="utf-8"))
               for p in schema_path.parent.glob("*.schema.json")}
    schema = schemas[schema_path.name]
    Draft202012Validator.check_schema(schema)
    if len(sys.argv) > 3:
        schema = {"$schema": schema["$schema"], "$ref": schema_path.name + "#/$defs/" + sys.argv[3]}
    with open(sys.argv[2], encoding="utf-8") as f:
        document = json.load(f)
    # Debian's jsonschema resolves references to the other files through a store.
    resolver = RefResolver(base_uri="", referrer=schema, store=schemas)
    errors = sorted(Draft202012Validator(schema, resolver=resolver).iter_errors(document),
                    key=lambda e: list(e.absolute_path))
    for error in errors[:10]:
        print("%s: %s: %s" % (sys.argv[2], "/" + "/".join(str(p) for p in error.absolute_path),
                              error.message))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
