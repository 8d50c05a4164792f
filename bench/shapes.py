#!/usr/bin/env python3
"""Writes the before and after part files of one input shape that is cheap to
write and could be costly to check: one long text line, many text lines, many
lines of many edlines (in order or reversed), a large crosshatch (reversed).
The after state holds the same content, so the check must answer constant.

    shapes.py SHAPE COUNT BEFORE.json AFTER.json

SHAPE        COUNT is                      after state
long-text    characters of one text line   the same
text-lines   lines of one text block       the same
edlines      edlines per line (as many     lines in order, each line's
             lines as edlines)             edlines in order
edlines-rev  the same                      lines reversed, each line's edlines
                                           reversed and turned end for end
hatch-rev    lines of one crosshatch       lines reversed, each turned
"""
import json
import sys


def part(annotation):
    return {"format": "kestal-part/1", "file": "/parts/shape.prt",
            "annotations": [annotation]}


def note(**fields):
    return dict({"tag": 2001, "type": 25, "subtype": 1, "origin": [1, 2, 0]}, **fields)


def text_block(lines):
    return {"font": 1, "density": 1, "justification": 1, "color": 7, "char_size": 3.5,
            "lines": lines}


def edline_grid(count, reverse):
    # Lines alike but for their last edline, the one that tells them apart:
    # matching two lines that differ fails only at their last edline.
    lines = []
    for i in range(count):
        edlines = [[k, 0.0, k + 0.5, 0.25] for k in range(count - 1)]
        edlines.append([0.0, 1000.0 + 10.0 * i, 1.0, 1000.0 + 10.0 * i])
        if reverse:
            edlines = [[e[2], e[3], e[0], e[1]] for e in reversed(edlines)]
        lines.append({"type_and_sequence": i, "edlines": edlines})
    if reverse:
        lines.reverse()
    return lines


def hatch(count, reverse):
    lines = [{"type_and_sequence": 0,
              "edlines": [[0.0, 2.0 * i, 50.0 + 2.0 * i, 0.0]]} for i in range(count)]
    if reverse:
        lines = [{"type_and_sequence": 0, "edlines": [[e[2], e[3], e[0], e[1]]]}
                 for line in reversed(lines) for e in line["edlines"]]
    return lines


def shape(name, count):
    if name == "long-text":
        text = "".join("abcdefghij"[i % 10] for i in range(count))
        a = note(texts=[text_block([text])])
        return a, a
    if name == "text-lines":
        a = note(texts=[text_block(["line %d" % i for i in range(count)])])
        return a, a
    if name in ("edlines", "edlines-rev"):
        before = note(subtype=1, lines=edline_grid(count, False))
        after = note(subtype=1, lines=edline_grid(count, name == "edlines-rev"))
        return before, after
    if name == "hatch-rev":
        before = note(subtype=6, lines=hatch(count, False))
        after = note(subtype=6, lines=hatch(count, True))
        return before, after
    raise SystemExit("shapes.py: unknown shape " + name)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    before, after = shape(sys.argv[1], int(sys.argv[2]))
    for path, annotation in ((sys.argv[3], before), (sys.argv[4], after)):
        with open(path, "w") as out:
            json.dump(part(annotation), out, separators=(",", ":"))


if __name__ == "__main__":
    main()
