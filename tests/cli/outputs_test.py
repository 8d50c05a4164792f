#!/usr/bin/python3
"""kestal-check's machine-readable outputs read by real consumers.

Runs the built tool on every bundled example in every mode and checks:
- the JSON (--format json and --json FILE) against docs/result.schema.json
  with python3-jsonschema, and the objects it names against what each
  example is known to change (examples/README.md);
- the JUnit file against docs/junit.xsd with xmllint and with
  python3-junitparser: the pair as the suite, one case per object that did
  not stay constant (named by kind and tag) and one for the verdict;
- the counts the tool gives against the library's own count lines on
  standard output (violated runs) and against the report's trailer;
- that each consumer rejects a deliberately broken output, so it can fail.

Run by CTest through the system Python, which sees Debian's packages:
    outputs_test.py TOOL EXAMPLES_DIR SCHEMA SCRATCH_DIR
"""
import copy
import json
import os
import re
import shutil
import subprocess
import sys

import jsonschema
import junitparser

TOOL, EXAMPLES, SCHEMA, SCRATCH = (os.path.abspath(a) for a in sys.argv[1:5])
XSD = os.path.join(os.path.dirname(SCHEMA), "junit.xsd")
BUILD32 = len(sys.argv) > 5 and sys.argv[5] in ("1", "ON", "TRUE")
SHEET = os.path.join(EXAMPLES, "sheet")
BEFORE = os.path.join(SHEET, "before.json")

failures = []
checks = 0


def xmllint(path):
    """xmllint's exit status validating path against docs/junit.xsd."""
    return subprocess.run(["xmllint", "--noout", "--schema", XSD, path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        failures.append(what)
    return condition


# What each after state does to the sheet, per mode: (tag, kind, outcome,
# change, status) of every object that did not stay constant, in the
# report's order, and the verdict. Written from examples/README.md.
def expected(after, mode):
    views = mode == "additional-views"
    table = {
        "after-unchanged": ("constant", []),
        "after-moved-dimension": ("violated", [(3001, "dimension", "changed", "changed", "recs_wrong")]),
        "after-note-replaced": ("violated", [(2003, "note", "deleted", "deleted", None),
                                             (2005, "note", "created", "created", None)]),
        "after-attribute-changed": ("violated", [(2001, "note", "changed", "changed", "text_wrong")]),
        "after-terminator-moved": ("constant", []) if mode == "plain" else
                                  ("violated", [(2004, "note", "changed", "changed", "terminator_wrong")]),
        "after-text-edited": ("violated", [(2003, "note", "changed", "changed", "text_wrong")]),
        "after-crosshatch-remade": ("constant", [(4001, "crosshatch", "tolerated", "deleted", None),
                                                 (4003, "crosshatch", "tolerated", "created", None)]),
        "after-view-out-of-date": ("violated", [(1003, "view", "changed", "changed", "out_of_date_wrong")])
                                  if views else ("constant", []),
        "after-view-borders-moved": ("violated", [(1004, "view", "changed", "changed", "borders_wrong")])
                                    if views else ("constant", []),
    }
    return table[after]


# Objects taking part: 14 with views (five views), 9 without; one more when a
# note or crosshatch was made anew.
def tested(after, mode):
    base = 14 if mode == "additional-views" else 9
    return base + (1 if after in ("after-note-replaced", "after-crosshatch-remade") else 0)


MODES = {"additional-views": [], "additional": ["--no-views"], "plain": ["--plain"]}


def run(args, cwd):
    return subprocess.run([TOOL] + args, cwd=cwd, capture_output=True, text=True,
                          errors="surrogateescape")


def library_counts(stdout):
    """The counts in the library's own violation lines, None when it printed none."""
    total = re.search(r"^KESTAL - Total number of drafting objects compared (\d+)$", stdout, re.M)
    line = re.search(r"^KESTAL - (\d+) obj deleted, (\d+) obj changed, (\d+) obj created after update$",
                     stdout, re.M)
    if not total or not line:
        return None
    return {"tested": int(total.group(1)), "deleted": int(line.group(1)),
            "changed": int(line.group(2)), "created": int(line.group(3))}


def report_counts(path):
    lines = open(path, encoding="utf-8", errors="replace").read().rstrip("\n").split("\n")
    total = [l for l in lines if l.startswith("Total number of drafting objects tested ")]
    counts = re.fullmatch(r"(\d+) obj deleted, (\d+) obj changed, (\d+) obj created after update",
                          lines[-1])
    if not total or not counts:
        return None
    return {"tested": int(total[-1].rsplit(" ", 1)[1]), "deleted": int(counts.group(1)),
            "changed": int(counts.group(2)), "created": int(counts.group(3))}


schema = json.load(open(SCHEMA))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

shutil.rmtree(SCRATCH, ignore_errors=True)
os.makedirs(SCRATCH)
afters = sorted(f[:-5] for f in os.listdir(SHEET) if f.startswith("after-") and f.endswith(".json"))
check(len(afters) == 9, "nine after states, found %d" % len(afters))
documents = []
for after in afters:
    after_path = os.path.join(SHEET, after + ".json")
    for mode, options in MODES.items():
        where = "%s %s" % (after, mode)
        verdict, objects = expected(after, mode)
        work = os.path.join(SCRATCH, after + "." + mode)
        os.makedirs(work)
        # JSON on standard output, JSON and JUnit files beside it.
        r = run(options + ["--format", "json", "--report", "out", "--json", "result.json",
                           "--junit", "result.xml", BEFORE, after_path], work)
        check(r.returncode == (0 if verdict == "constant" else 1), where + ": exit %d" % r.returncode)
        check(r.stderr == "", where + ": stderr " + r.stderr)
        try:
            document = json.loads(r.stdout)
        except ValueError as e:
            check(False, where + ": standard output is not JSON: %s" % e)
            continue
        check(document == json.load(open(os.path.join(work, "result.json"))),
              where + ": --json FILE differs from standard output")
        errors = sorted(validator.iter_errors(document), key=str)
        check(not errors, where + ": schema: " + "; ".join(e.message for e in errors))
        documents.append(document)
        check(list(document) == ["format", "tool", "before", "after", "part", "mode", "verdict",
                                 "counts", "objects", "report", "log"], where + ": key order")
        check(document["verdict"] == verdict, where + ": verdict " + document["verdict"])
        check(document["mode"] == mode, where + ": mode")
        got = [(o["tag"], o["kind"], o["outcome"], o["change"], o["status"]) for o in document["objects"]]
        check(got == objects, where + ": objects %s, expected %s" % (got, objects))
        for o in document["objects"]:
            if o["outcome"] == "changed":
                check(o["texts"], where + ": changed %d without texts" % o["tag"])
                check(o["fields"], where + ": changed %d without fields" % o["tag"])

        # Counts: the tool's own against the report's trailer.
        report = os.path.join(work, "out", "bracket_sheet_drf.txt")
        check(document["report"] == report, where + ": report path %s" % document["report"])
        check(report_counts(report) == document["counts"],
              where + ": counts %s, report trailer %s" % (document["counts"], report_counts(report)))
        check(document["counts"]["tested"] == tested(after, mode), where + ": tested")

        # And against the library's violation lines, in text format, with and
        # without a print function (which silences those lines).
        r = run(options + [BEFORE, after_path], work)
        lib = library_counts(r.stdout)
        if verdict == "violated":
            check(lib == document["counts"], where + ": library's lines %s, tool %s" % (lib, document["counts"]))
        else:
            check(lib is None, where + ": violation lines for a constant run")
        c = document["counts"]
        line = "kestal-check: %s (%d deleted, %d changed, %d created; %d drafting objects tested)\n" % (
            "constant" if verdict == "constant" else "constancy violated",
            c["deleted"], c["changed"], c["created"], c["tested"])
        check(r.stdout.endswith(line), where + ": verdict line in " + r.stdout[-200:])
        r = run(options + ["--print-fn", "--format", "json", BEFORE, after_path], work)
        with_fn = json.loads(r.stdout)
        check(with_fn["counts"] == document["counts"], where + ": counts with --print-fn")
        check([o["texts"] for o in with_fn["objects"]] == [o["texts"] for o in document["objects"]],
              where + ": texts from the print function differ from the log's")

        # JUnit: the pair is the suite; a case per object and one for the verdict.
        xml = junitparser.JUnitXml.fromfile(os.path.join(work, "result.xml"))
        suites = list(xml)
        if check(len(suites) == 1, where + ": one suite"):
            suite = suites[0]
            check(suite.name == BEFORE + " -> " + after_path, where + ": suite name " + str(suite.name))
            cases = list(suite)
            check(len(cases) == len(objects) + 1, where + ": %d cases" % len(cases))
            check(suite.tests == len(cases), where + ": tests attribute")
            failed = [case for case in cases if any(isinstance(x, junitparser.Failure) for x in case.result)]
            # One changed object is one failure; the verdict's case fails only
            # for a violation that no object's case shows.
            should_fail = [o for o in objects if o[2] != "tolerated"]
            if verdict == "violated" and not should_fail:
                should_fail.append(None)
            check(len(failed) == len(should_fail), where + ": %d failed cases" % len(failed))
            check(suite.failures == len(failed), where + ": failures attribute")
            check(cases[0].name == "verdict", where + ": first case is the verdict")
            # Names never hold the outcome; class names hold no dot.
            for case, o in zip(cases[1:], objects):
                check(case.name == "%s %d" % (o[1], o[0]), where + ": case name " + case.name)
            for case in cases:
                check("." not in case.classname, where + ": a dot in class name " + case.classname)
        check(xmllint(os.path.join(work, "result.xml")) == 0, where + ": the JUnit file fails the XSD")

# The note-replaced example names the deleted and the created note by tag.
# A view that stopped being a drawing member is deleted, although its tag lives.
view_gone = json.load(open(BEFORE))
for view in view_gone["views"]:
    if view["tag"] == 1002:
        view["member"] = False
view_gone["drawings"][0]["views"].remove(1002)
path = os.path.join(SCRATCH, "after-view-no-member.json")
json.dump(view_gone, open(path, "w"))
r = run(["--format", "json", BEFORE, path], SCRATCH)
document = json.loads(r.stdout)
check(not list(validator.iter_errors(document)), "no-member view: schema")
check([(o["tag"], o["kind"], o["outcome"]) for o in document["objects"]] == [(1002, "view", "deleted")],
      "no-member view: %s" % document["objects"])

# The README's first command shows, under "What you see", what it prints.
readme = open(os.path.join(EXAMPLES, "..", "README.md")).read()
shown = readme.split("## What you see", 1)[1].split("```\n", 2)[1]
# (the block opens with the command, "$ scripts/kestal-check ...")
if shown.startswith("$ "):
    shown = shown.split("\n", 1)[1]
work = os.path.join(SCRATCH, "readme")
os.makedirs(work)
r = run(["--report", "out", BEFORE, os.path.join(SHEET, "after-moved-dimension.json")], work)
printed = r.stdout.replace(os.path.join(work, "out"), "/home/you/libkestal/out")
# (the README runs it from the top of the tree: the examples by their relative path)
printed = printed.replace(EXAMPLES + os.sep, "examples" + os.sep)
# (the 32-bit library prints a generic failure without its rule lines)
check(BUILD32 or printed == shown, "README's output is not what the command prints:\n" + printed)

# xmllint rejects a JUnit file that breaks the documented scheme.
good_xml = open(os.path.join(SCRATCH, "after-note-replaced.additional-views", "result.xml")).read()
for name, broken_xml in (
        ("an outcome in a case name", good_xml.replace('name="note 2003"', 'name="note 2003 deleted"')),
        ("a dot in a class name", good_xml.replace("bracket_sheet_prt", "bracket_sheet.prt", 1)),
        ("an unknown failure type", good_xml.replace('type="deleted"', 'type="moved"')),
        ("two cases of one name", good_xml.replace('name="note 2005"', 'name="note 2003"'))):
    check(broken_xml != good_xml, "the broken JUnit file (%s) is not broken" % name)
    path = os.path.join(SCRATCH, "broken.xml")
    open(path, "w").write(broken_xml)
    check(xmllint(path) != 0, "xmllint accepted a JUnit file with " + name)

# Each consumer rejects a broken output.
sample = next(d for d in documents if d["objects"] and d["objects"][0]["outcome"] == "changed")
broken = []
for mutate in (lambda d: d.pop("verdict"),
               lambda d: d.update(verdict="unknown"),
               lambda d: d["counts"].update(changed=-1),
               lambda d: d["objects"][0].update(outcome="moved"),
               lambda d: d["objects"][0]["fields"][0].update(path="origin"),
               lambda d: d["objects"][0].update(extra=1),
               lambda d: d["objects"][0]["fields"][0].update(delta=-15),
               lambda d: d["objects"][0]["fields"][0].update(text={"prefix": 0}),
               lambda d: d.update(format="kestal-result/1")):
    d = copy.deepcopy(sample)
    mutate(d)
    broken.append(validator.is_valid(d))
check(broken == [False] * len(broken), "the schema accepted a broken document: %s" % broken)
good = os.path.join(SCRATCH, "after-moved-dimension.additional-views", "result.xml")
text = open(good).read()
half = os.path.join(SCRATCH, "half.xml")
open(half, "w").write(text[: len(text) // 2])
try:
    junitparser.JUnitXml.fromfile(half)
    check(False, "junitparser read half a JUnit file")
except Exception:
    pass
wrong_root = os.path.join(SCRATCH, "wrong-root.xml")
open(wrong_root, "w").write("<?xml version=\"1.0\"?>\n<report><case/></report>\n")
try:
    junitparser.JUnitXml.fromfile(wrong_root)
    check(False, "junitparser read a file that is no JUnit")
except Exception:
    pass

for failure in failures:
    print("FAIL: " + failure)
print("outputs: %d passed, %d failed" % (checks - len(failures), len(failures)))
sys.exit(1 if failures else 0)
