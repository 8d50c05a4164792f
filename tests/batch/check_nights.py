#!/usr/bin/python3
"""Reads a night's batch outputs, made against the night before (--baseline), as a
QA engineer's tools do, and checks them against kestal-corpus's record.

    check_nights.py --json NIGHT.json --junit NIGHT.xml --summary STDOUT.txt
                    --corpus corpus.json

corpus.json (of the night checked) gives each pair's since_last_night: new,
known, moved (known and moved further), fixed or constant. The JSON's since,
changed_again and baseline lists, the JUnit failure bodies (read with
junitparser) and the summary's opening must all say the same. Exits 1 and
names every disagreement.
"""
import argparse
import json
import re
import sys

from junitparser import Failure, JUnitXml

problems = []


def problem(text):
    problems.append(text)


def failing(result):
    return [o for o in (result or {}).get("objects", [])
            if o["outcome"] in ("deleted", "changed", "created")]


def check_json(batch, corpus):
    base = batch.get("baseline")
    if base is None:
        problem("json: no baseline")
        return
    pairs = {p["name"]: p for p in batch["pairs"]}
    fixed = {f["pair"] for f in base["fixed"] if "tag" not in f}
    tally = {"new": 0, "known": 0, "changed_again": 0}
    for entry in corpus["pairs"]:
        name, since = entry["name"], entry["since_last_night"]
        pair = pairs[name]
        objects = failing(pair.get("result"))
        for o in objects:
            tally[o.get("since", "none")] = tally.get(o.get("since", "none"), 0) + 1
            tally["changed_again"] += 1 if o.get("changed_again") else 0
        if since in ("new", "known", "moved"):
            want = "new" if since == "new" else "known"
            if pair.get("since") != want:
                problem("json: %s (%s): pair since %r" % (name, since, pair.get("since")))
            for o in objects:
                if o.get("since") != want:
                    problem("json: %s (%s): object %s since %r" % (name, since, o["tag"], o.get("since")))
            moved = [o for o in objects if o.get("changed_again")]
            if (since == "moved") != bool(moved):
                problem("json: %s (%s): changed again: %s" % (name, since, [o["tag"] for o in moved]))
            for o in moved:
                if not any("baseline" in f for f in o["fields"]):
                    problem("json: %s: object %s moved again with no baseline values" % (name, o["tag"]))
        else:
            if pair["outcome"] != "constant" or "since" in pair:
                problem("json: %s (%s): %s, since %r" % (name, since, pair["outcome"], pair.get("since")))
        if (since == "fixed") != (name in fixed):
            problem("json: %s (%s): listed fixed: %s" % (name, since, name in fixed))
    counts = base["counts"]
    for key in ("new", "known", "changed_again"):
        if counts[key] != tally[key]:
            problem("json: baseline counts %s %s, objects %s" % (key, counts[key], tally[key]))
    if counts["fixed"] != len(base["fixed"]) or counts["gone"] != len(base["gone"]):
        problem("json: baseline counts of fixed or gone disagree with the lists")


def check_junit(batch, path):
    pairs = {p["name"]: p for p in batch["pairs"]}
    for suite in JUnitXml.fromfile(path):
        for case in suite:
            pair = pairs.get(case.name)
            if pair is None:
                problem("junit: %s: no such pair" % case.name)
                continue
            bodies = [r.text or "" for r in case.result if isinstance(r, Failure)]
            for o in failing(pair.get("result")):
                want = o["since"] + (", changed again" if o.get("changed_again") else "")
                lines = [line for body in bodies for line in body.splitlines()
                         if re.search(r"\b%d\b" % o["tag"], line)]
                if not any(want in line for line in lines):
                    problem("junit: %s: object %s not marked %r: %s" % (case.name, o["tag"], want, lines))


def check_summary(batch, path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    base = batch["baseline"]
    c = base["counts"]
    opening = "against %s: %d new, %d known (%d changed again), %d fixed, %d gone" % (
        base["file"], c["new"], c["known"], c["changed_again"], c["fixed"], c["gone"])
    if len(lines) < 2 or lines[1] != opening:
        problem("summary: second line %r, not %r" % (lines[1:2], opening))

    def listed(heading):
        if heading not in lines:
            return []
        out = []
        for line in lines[lines.index(heading) + 1:]:
            if not line.startswith("  "):
                break
            out.append(line.split()[0])
        return out

    new_pairs = sorted({p["name"] for p in batch["pairs"] if p.get("since") == "new"})
    if sorted(set(listed("new:"))) != new_pairs:
        problem("summary: new pairs %s, not %s" % (listed("new:"), new_pairs))
    fixed = [f["pair"] for f in base["fixed"]]
    if listed("fixed:") != fixed:
        problem("summary: fixed %s, not %s" % (listed("fixed:"), fixed))
    if new_pairs and (len(lines) < 3 or lines[2] != "new:"):
        problem("summary: what is new does not open it: %r" % lines[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json", required=True)
    parser.add_argument("--junit", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--corpus", required=True)
    args = parser.parse_args()
    with open(args.json, encoding="utf-8") as f:
        batch = json.load(f)
    with open(args.corpus, encoding="utf-8") as f:
        corpus = json.load(f)
    check_json(batch, corpus)
    if not problems:
        check_junit(batch, args.junit)
        check_summary(batch, args.summary)
    for text in problems:
        print(text)
    if problems:
        return 1
    print("ok: %d pairs agree with the night before" % len(batch["pairs"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
