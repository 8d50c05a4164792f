#!/usr/bin/python3
"""Reads a batch's three outputs as their consumers do and checks that they agree.

    check_batch.py --json BATCH.json --junit BATCH.xml --summary STDOUT.txt
                   [--corpus corpus.json] [--expect NAME=OUTCOME ...]

The JUnit file is read with junitparser (Debian's python3-junitparser), the JSON
with the standard library. With --corpus every pair's outcome and the tags of
its changed objects must be what kestal-corpus recorded. Exits 1 and names
every disagreement.
"""
import argparse
import json
import re
import sys

from junitparser import Error, Failure, JUnitXml

OUTCOMES = ["constant", "waived", "violated", "bad-input", "host-error", "timed-out", "crashed"]

problems = []


def problem(text):
    problems.append(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json", required=True)
    parser.add_argument("--junit", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--expect", action="append", default=[])
    args = parser.parse_args()

    with open(args.json, encoding="utf-8") as f:
        batch = json.load(f)
    if batch.get("format") != "kestal-batch/2":
        problem("json: format is %r" % batch.get("format"))
    pairs = {p["name"]: p for p in batch["pairs"]}
    if len(pairs) != len(batch["pairs"]):
        problem("json: a pair name is listed twice")

    tally = {o: 0 for o in OUTCOMES}
    for p in batch["pairs"]:
        tally[p["outcome"]] += 1
        status = {"constant": 0, "waived": 0, "violated": 1, "bad-input": 2, "host-error": 3}.get(p["outcome"], 4)
        if p["exit"] != status:
            problem("json: %s: exit %s for %s" % (p["name"], p["exit"], p["outcome"]))
        result = p.get("result")
        if p["outcome"] in ("constant", "waived", "violated") and result is None:
            problem("json: %s: %s without a result" % (p["name"], p["outcome"]))
        if p["outcome"] == "waived" and (not p.get("waived") or (result or {}).get("verdict") != "violated"):
            problem("json: %s: waived without waived objects of a violated result" % p["name"])
        if result is not None and not p.get("waived"):
            if result.get("verdict") != p["outcome"]:
                problem("json: %s: outcome %s, verdict %s" % (p["name"], p["outcome"], result.get("verdict")))
    counts = batch["counts"]
    for o in OUTCOMES:
        if counts.get(o) != tally[o]:
            problem("json: counts[%s] = %s, %d pairs have it" % (o, counts.get(o), tally[o]))
    if counts.get("pairs") != len(batch["pairs"]):
        problem("json: counts[pairs] = %s, %d listed" % (counts.get("pairs"), len(batch["pairs"])))

    # The summary table on standard output.
    with open(args.summary, encoding="utf-8") as f:
        summary = f.read()
    for o in OUTCOMES:
        m = re.search(r"^  %s +(\d+)$" % re.escape(o.replace("-", " ")), summary, re.M)
        if not m:
            problem("summary: no line for %s" % o)
        elif int(m.group(1)) != tally[o]:
            problem("summary: %s %s, the JSON has %d" % (o, m.group(1), tally[o]))
    m = re.search(r"^kestal-check batch: (\d+) pairs$", summary, re.M)
    if not m or int(m.group(1)) != len(pairs):
        problem("summary: the first line does not give %d pairs" % len(pairs))

    # The JUnit file: one test case per pair, failure for violated, error for
    # every outcome that is not a verdict.
    xml = JUnitXml.fromfile(args.junit)
    suites = list(xml)
    if len(suites) != 1:
        problem("junit: %d test suites" % len(suites))
    cases = {}
    for suite in suites:
        for case in suite:
            if case.name in cases:
                problem("junit: test case %s twice" % case.name)
            cases[case.name] = case
        failures = sum(1 for p in batch["pairs"] if p["outcome"] == "violated")
        errors = sum(1 for p in batch["pairs"] if p["outcome"] not in ("constant", "waived", "violated"))
        if suite.tests != len(pairs) or suite.failures != failures or suite.errors != errors:
            problem("junit: suite counts %s/%s/%s, expected %d/%d/%d" % (
                suite.tests, suite.failures, suite.errors, len(pairs), failures, errors))
    if set(cases) != set(pairs):
        problem("junit: test cases %s differ from the pairs" % sorted(set(cases) ^ set(pairs))[:5])
    for name, case in cases.items():
        if name not in pairs:
            continue
        outcome = pairs[name]["outcome"]
        kinds = [type(r) for r in case.result]
        want = [] if outcome in ("constant", "waived") else [Failure] if outcome == "violated" else [Error]
        if kinds != want:
            problem("junit: %s is %s but its results are %s" % (name, outcome, kinds))
        if outcome not in ("constant", "waived", "violated") and case.result and case.result[0].type != outcome:
            problem("junit: %s: error type %s, outcome %s" % (name, case.result[0].type, outcome))
        # A violated pair's failure lists each failing object (neither
        # tolerated nor waived) in a line of its own, and no other.
        if outcome == "violated" and case.result:
            waived = {w["tag"] for w in pairs[name].get("waived", [])}
            want = sorted((o["outcome"], o["kind"], o["tag"])
                          for o in (pairs[name].get("result") or {}).get("objects", [])
                          if o["outcome"] != "tolerated" and o["tag"] not in waived)
            got = sorted((m.group(1), m.group(2), int(m.group(3))) for m in re.finditer(
                r"^(deleted|changed|created) +(\S+) ([0-9]+)(?:  |$)", case.result[0].text or "", re.M))
            if got != want:
                problem("junit: %s: the failure lists %s, the JSON fails %s" % (name, got, want))

    for expect in args.expect:
        name, outcome = expect.split("=", 1)
        got = pairs.get(name, {}).get("outcome")
        if got != outcome:
            problem("json: %s is %s, expected %s" % (name, got, outcome))

    if args.corpus:
        with open(args.corpus, encoding="utf-8") as f:
            corpus = json.load(f)
        for entry in corpus["pairs"]:
            p = pairs.get(entry["name"])
            if p is None:
                problem("corpus: %s has no result" % entry["name"])
                continue
            if p["outcome"] != entry["expected"]:
                problem("corpus: %s is %s, the generator made it %s" % (entry["name"], p["outcome"], entry["expected"]))
                continue
            objects = (p.get("result") or {}).get("objects", [])
            changed = sorted(o["tag"] for o in objects if o["outcome"] == "changed")
            others = [o for o in objects if o["outcome"] != "changed"]
            if changed != sorted(entry["changed_tags"]) or others:
                problem("corpus: %s: changed objects %s (and %d others), the generator changed %s" % (
                    entry["name"], changed, len(others), sorted(entry["changed_tags"])))
        if len(corpus["pairs"]) != len(pairs):
            problem("corpus: %d pairs made, %d in the batch" % (len(corpus["pairs"]), len(pairs)))

    if problems:
        for text in problems[:50]:
            print(text)
        print("%d disagreements" % len(problems))
        return 1
    print("ok: %d pairs agree" % len(pairs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
