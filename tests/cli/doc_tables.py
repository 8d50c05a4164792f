#!/usr/bin/env python3
"""The option tables of the docs are made by the tool from its one table of
options: between a line `<!-- made by: kestal-check --generate WHAT -->` and
the line `<!-- end of the made table -->` each document holds exactly what
`kestal-check --generate WHAT` prints. Fails naming the document and the
first differing line; with --update, writes the tables anew instead.
    doc_tables.py TOOL DOC... [--update]"""
import re
import subprocess
import sys

START = re.compile(r"^<!-- made by: kestal-check --generate (\S+) -->$")
END = "<!-- end of the made table -->"


def made(tool, what):
    return subprocess.run([tool, "--generate", what], check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def main():
    args = [a for a in sys.argv[1:] if a != "--update"]
    update = "--update" in sys.argv[1:]
    tool, docs = args[0], args[1:]
    failed = False
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().split("\n")
        out, i, tables = [], 0, 0
        while i < len(lines):
            out.append(lines[i])
            match = START.match(lines[i])
            i += 1
            if not match:
                continue
            tables += 1
            end = lines.index(END, i) if END in lines[i:] else None
            if end is None:
                print(f"doc_tables: {doc}:{i}: no '{END}' after the table", file=sys.stderr)
                return 1
            wanted = made(tool, match.group(1)).rstrip("\n").split("\n")
            written = lines[i:end]
            if written != wanted:
                at = next((n for n, (a, b) in enumerate(zip(written, wanted)) if a != b),
                          min(len(written), len(wanted)))
                print(f"doc_tables: {doc}:{i + at + 1}: the table differs from "
                      f"'kestal-check --generate {match.group(1)}':\n"
                      f"  written: {written[at] if at < len(written) else '(nothing)'}\n"
                      f"  made:    {wanted[at] if at < len(wanted) else '(nothing)'}\n"
                      f"(the options are defined in tools/kestal-check/options.cpp; "
                      f"tests/cli/doc_tables.py TOOL {doc} --update writes the table anew)",
                      file=sys.stderr)
                failed = True
            out.extend(wanted)
            i = end
        if tables == 0:
            print(f"doc_tables: {doc}: no made table in it", file=sys.stderr)
            failed = True
        if update:
            with open(doc, "w", encoding="utf-8") as f:
                f.write("\n".join(out))
    if not failed:
        print("doc_tables: every table is as made")
    return 1 if failed and not update else 0


if __name__ == "__main__":
    sys.exit(main())
