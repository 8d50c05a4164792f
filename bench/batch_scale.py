#!/usr/bin/env python3
"""A night at scale, simulated (scripts/bench --batch-scale): the batch's own
cost per pair with a stand-in child that writes a small valid result at once,
merge over 100 synthesised shards, with its time and peak memory against its
bound (3 times the largest shard file plus 50 MB), and merge of a shard that
is one pair of many objects, against 4 times its size plus 50 MB.

  batch_scale.py TOOL CHILD WORK [--runs N] [--quick]

TOOL is kestal-check, CHILD the stand-in (kestal_stand_in_child), WORK a
directory for the corpora and shards (kept between runs; about 2 GB). Prints
each measurement, then the figures as "NAME: VALUE" lines; exits 1 when a
merge's peak memory is over its bound.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_SHARDS = os.path.join(HERE, "..", "scripts", "make-shards")
JOBS = os.environ.get("KESTAL_JOBS", "4")


def made_once(directory, args, make):
    """Runs make() into directory unless it holds what args describe."""
    marker = os.path.join(directory, ".args")
    try:
        with open(marker) as f:
            if f.read() == repr(args):
                return
    except OSError:
        pass
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    make()
    with open(marker, "w") as f:
        f.write(repr(args))


def corpus(work, pairs):
    """A --dir corpus of tiny part files (the stand-in child reads none)."""
    directory = os.path.join(work, "corpus-%d" % pairs)

    def make():
        for i in range(pairs):
            for side in ("before", "after"):
                with open(os.path.join(directory, "p%07d.%s.json" % (i, side)), "w") as f:
                    f.write('{"part": %d}\n' % i)

    made_once(directory, ("corpus", pairs), make)
    return directory


def shards(work, count, per_shard):
    directory = os.path.join(work, "shards-%dx%d" % (count, per_shard))
    made_once(directory, ("shards", count, per_shard),
              lambda: subprocess.run([sys.executable, MAKE_SHARDS, directory, "--shards",
                                      str(count), "--pairs", str(per_shard), "--seed", "7",
                                      "--waivers"], check=True))
    return directory


def timed(argv):
    """Wall seconds and peak resident bytes of one run of argv, which must
    end with a verdict: an exit status of the pairs' (up to 4, a crashed
    pair) and nothing on standard error."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code not in range(5) or error:
        sys.exit("batch_scale: %s ... ended with status %d:\n%s" % (" ".join(argv[:3]), code, error))
    return seconds, usage.ru_maxrss * 1024


def runs_of(n, argv, before=None):
    results = []
    for _ in range(n):
        if before:
            before()
        results.append(timed(argv))
    return results


def span(values, scale=1.0, form="%.3g"):
    values = sorted(v * scale for v in values)
    low, high = form % values[0], form % values[-1]
    return low if low == high else low + " to " + high


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("child")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", choices=["batch", "merge", "huge-pair"],
                        help="one part of the figures")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    out = os.path.join(args.work, "out-" + (args.only or "all"))
    figures = []

    def fresh():
        shutil.rmtree(out, ignore_errors=True)

    # Pair discovery and the batch's own cost per pair.
    batch_sizes = [] if args.only in ("merge", "huge-pair") else [10**4] if args.quick else [10**4, 10**5]
    for pairs in batch_sizes:
        directory = corpus(args.work, pairs)
        # A shard of a split far finer than the list holds next to no pair:
        # what it costs is finding and listing the pairs.
        discovery = runs_of(args.runs, [args.tool, "batch", "--dir", directory, "--out", out,
                                        "--shard", "1/999999", "--child", args.child, "-q"],
                            fresh)
        batch = runs_of(args.runs, [args.tool, "batch", "--dir", directory, "--out", out,
                                    "--child", args.child, "-j", JOBS, "--json",
                                    os.path.join(args.work, "batch.json"), "-q"], fresh)
        d = [s / pairs for s, _ in discovery]
        b = [s / pairs for s, _ in batch]
        m = [r / pairs for _, r in batch]
        print("batch of %d pairs: discovery %s s, whole %s s (-j %s), peak %s MB" %
              (pairs, span([s for s, _ in discovery]), span([s for s, _ in batch]), JOBS,
               span([r for _, r in batch], 1e-6)))
        figures += [("discovery microseconds per pair at %d" % pairs, span(d, 1e6)),
                    ("batch milliseconds per pair at %d (-j %s)" % (pairs, JOBS), span(b, 1e3)),
                    ("batch peak bytes per pair at %d" % pairs, span(m, 1, "%.0f"))]
    fresh()

    # merge over 100 shards at two sizes: time per pair should not grow, and
    # memory stays within the bound of the largest shard.
    over = False
    per_pair = {}
    merge_sizes = [] if args.only in ("batch", "huge-pair") else [10**2, 10**3] if args.quick else [10**3, 10**4]
    for per_shard in merge_sizes:
        directory = shards(args.work, 100, per_shard)
        files = sorted(os.path.join(directory, f) for f in os.listdir(directory)
                       if f.endswith(".json"))
        largest = max(os.path.getsize(f) for f in files)
        total = sum(os.path.getsize(f) for f in files)
        pairs = 100 * per_shard
        outputs = [os.path.join(args.work, "merged." + e) for e in ("json", "xml", "html")]
        results = runs_of(args.runs, [args.tool, "merge", *files, "--json", outputs[0],
                                      "--junit", outputs[1], "--html", outputs[2], "-q"])
        bound = 3 * largest + 50 * 10**6
        peak = max(r for _, r in results)
        over = over or peak > bound
        per_pair[pairs] = [s / pairs for s, _ in results]
        print("merge of 100 shards of %d pairs (%d MB, largest %.1f MB): %s s, peak %s MB, "
              "bound %d MB: %s" %
              (per_shard, total // 10**6, largest / 1e6, span([s for s, _ in results]),
               span([r for _, r in results], 1e-6), bound // 10**6,
               "within" if peak <= bound else "OVER"))
        for path in outputs:
            os.remove(path)
        if per_shard == merge_sizes[-1]:
            figures += [("merge seconds per 10^6 pairs", span(per_pair[pairs], 1e6)),
                        ("merge peak bytes per pair", span([r / pairs for _, r in results], 1,
                                                           "%.0f")),
                        ("merge peak / bound", "%.2f" % (peak / bound))]
    # merge of a shard that is one huge pair (one violated pair of N changed
    # objects), against its bound of 4 times the shard + 50 MB.
    huge_sizes = [] if args.only in ("batch", "merge") else [10**4] if args.quick else [10**4, 10**5]
    for objects in huge_sizes:
        directory = os.path.join(args.work, "huge-%d" % objects)
        made_once(directory, ("huge", objects),
                  lambda: subprocess.run([sys.executable, MAKE_SHARDS, directory, "--shards", "1",
                                          "--pairs", "1", "--violated", "1", "--objects",
                                          str(objects), "--seed", "7"], check=True))
        shard = os.path.join(directory, "shard-1.json")
        size = os.path.getsize(shard)
        outputs = [os.path.join(args.work, "huge." + e) for e in ("json", "xml", "html")]
        results = runs_of(args.runs, [args.tool, "merge", shard, "--json", outputs[0],
                                      "--junit", outputs[1], "--html", outputs[2], "-q"])
        bound = 4 * size + 50 * 10**6
        peak = max(r for _, r in results)
        over = over or peak > bound
        print("merge of one pair of %d objects (%.1f MB): %s s, peak %s MB, bound %d MB: %s" %
              (objects, size / 1e6, span([s for s, _ in results]),
               span([r for _, r in results], 1e-6), bound // 10**6,
               "within" if peak <= bound else "OVER"))
        figures.append(("merge peak / bound, one pair of %d objects" % objects,
                        "%.2f" % (peak / bound)))
        # merge --baseline against the merged JSON of the same shard: every
        # object is compared with its match and marked known, against the
        # same bound (the baseline is held only as what is compared).
        baseline = os.path.join(args.work, "huge-baseline.json")
        os.replace(outputs[0], baseline)
        results = runs_of(args.runs, [args.tool, "merge", shard, "--baseline", baseline,
                                      "--json", outputs[0], "--junit", outputs[1], "--html",
                                      outputs[2], "-q"])
        peak = max(r for _, r in results)
        over = over or peak > bound
        print("merge --baseline of one pair of %d objects: %s s, peak %s MB, bound %d MB: %s" %
              (objects, span([s for s, _ in results]), span([r for _, r in results], 1e-6),
               bound // 10**6, "within" if peak <= bound else "OVER"))
        for path in outputs + [baseline]:
            os.remove(path)
        figures.append(("merge --baseline peak / bound, one pair of %d objects" % objects,
                        "%.2f" % (peak / bound)))
    if merge_sizes:
        small, large = (100 * s for s in merge_sizes)
        figures.append(("merge time per pair, %d against %d pairs" % (large, small),
                        "%.2f" % (min(per_pair[large]) / min(per_pair[small]))))
    load = os.getloadavg()
    figures.append(("load average", "%.1f %.1f %.1f" % load))
    for name, value in figures:
        print("%s: %s" % (name, value))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
