#!/usr/bin/env python3
"""Every `$ `-prompted example of the docs, run: each fenced block that holds
lines starting with "$ " is run command by command in a scratch directory
(with `examples/` beside it), and what each command printed (standard output
and error together) is compared with the lines the block shows under it. Dates,
times, seconds and the directory the example ran in are masked; a line "..."
stands for any number of lines. `scripts/kestal-check` and `scripts/make-corpus`
are this build's tools. A block that cannot run here follows a line
`<!-- doc-examples: not run: REASON -->`; the run lists those with the reason.
This is a drift check: the wording tests stay the authority on the texts.
    doc_examples.py TOOL CORPUS_TOOL ROOT SCRATCH DOC..."""
import os
import re
import shutil
import subprocess
import sys

SKIP = re.compile(r"^<!-- doc-examples: not run: (.+) -->$")
MARK = "\x1e"
MASKS = [
    # The directory an example ran in, as the docs write it and as it was.
    (re.compile(r"(/home/you|/tmp)/libkestal"), "<dir>"),
    (re.compile(r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}"), "<date>"),
    (re.compile(r"\d+(\.\d+)? (s|pairs/s)\b"), r"<n> \2"),
]


def blocks(path):
    """(line number, commands, skip reason) of each prompted block; commands
    are (command, expected lines)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found, i, reason = [], 0, None
    while i < len(lines):
        skip = SKIP.match(lines[i])
        if skip:
            reason = skip.group(1)
        if not lines[i].startswith("```"):
            i += 1
            continue
        start, body, i = i + 1, [], i + 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        i += 1
        if any(line.startswith("$ ") for line in body):
            commands = []
            for line in body:
                if line.startswith("$ "):
                    commands.append((line[2:], []))
                elif commands:
                    commands[-1][1].append(line)
            found.append((start, commands, reason))
        reason = None
    return found


def masked(text, scratch):
    text = text.replace(scratch, "/tmp/libkestal")
    for pattern, mask in MASKS:
        text = pattern.sub(mask, text)
    return text


def matches(expected, actual):
    """Whether the lines match, "..." standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(matches(expected[1:], actual[n:]) for n in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def fresh(scratch, root):
    """The directory a document's examples run in, one block after the other."""
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    os.makedirs(scratch)
    os.symlink(os.path.join(root, "examples"), os.path.join(scratch, "examples"))


def run_block(commands, tool, corpus, scratch):
    script = [f'scripts/kestal-check() {{ "{tool}" "$@"; }}',
              f'scripts/make-corpus() {{ "{corpus}" "$@"; }}', "exec 2>&1"]
    for command, _ in commands:
        script += ["__status=$?", f"printf '{MARK}\\n'", "(exit $__status)", command]
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=scratch, stdout=subprocess.PIPE,
                          text=True, errors="replace", env=dict(os.environ, NO_COLOR="1"))
    return done.stdout.split(MARK + "\n")[1:]


def main():
    tool, corpus, root, scratch = sys.argv[1:5]
    failed, ran, skipped = False, 0, []
    for doc in sys.argv[5:]:
        name = os.path.relpath(doc, root)
        where = os.path.join(os.path.abspath(scratch), os.path.basename(doc))
        fresh(where, root)
        for line, commands, reason in blocks(doc):
            if reason:
                skipped.append(f"{name}:{line}: {reason}")
                continue
            outputs = run_block(commands, tool, corpus, where)
            for (command, expected), output in zip(commands, outputs):
                ran += 1
                actual = masked(output, where).rstrip("\n").split("\n")
                actual = [] if actual == [""] else actual
                wanted = [masked(e, where) for e in expected]
                if not matches(wanted, actual):
                    failed = True
                    print(f"doc_examples: {name}:{line}: $ {command}\n--- shown\n" +
                          "\n".join(wanted) + "\n--- printed\n" + "\n".join(actual),
                          file=sys.stderr)
    for entry in skipped:
        print(f"doc_examples: not run: {entry}")
    print(f"doc_examples: {ran} commands run" + (", some differ" if failed else ", as shown"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
