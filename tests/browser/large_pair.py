"""A BEFORE and AFTER part file of n drafting objects, for timing the page.

The mix and geometry follow the benchmarks' generator (bench/generator.cpp):
0.5% member views, four to a drawing; 2% crosshatch, half of it of section
views; notes and dimensions in equal parts, each with two lines of two to
four edlines, an arc, one or two text blocks with an attribute reference, two
terminators in a member view and a text box. AFTER changes one compared field
of every hundredth compared object. The same n and seed give the same files.
"""

import json
import random

ATTRIBUTES = {"PART_NO": "KX-4471-B", "REV": "C", "MATERIAL": "STEEL S235JR",
              "FINISH": "ZINC PLATED"}
WORDS = ["DRILL", "REAM", "CHAMFER", "DEBURR", "SEE DETAIL", "TYP", "BOTH SIDES", "WELD",
         "GRIND FLUSH", "THREAD"]


def r2(value):
    return round(value, 2)


def make_pair(n, seed=1):
    rng = random.Random(seed * 1000003 + n)
    views_n = max(1, n // 200)
    hatch_n = n // 50
    rest = n - views_n - hatch_n
    tag = 1000
    views, drawings = [], []
    for v in range(views_n):
        x0, y0 = rng.uniform(0, 800), rng.uniform(0, 500)
        w, h = rng.uniform(150, 300), rng.uniform(120, 250)
        views.append({"tag": tag, "name": "SHEET_VIEW_%d" % (v + 1),
                      "reference_point": [r2(x0 + 100), r2(y0 + 80)],
                      "borders": [r2(x0), r2(y0), r2(x0 + w), r2(y0 + h)],
                      "projection": {"scale": 0.5, "origin": [r2(x0 + 100), r2(y0 + 80)]},
                      "algorithm_version": 3})
        tag += 1
    for d in range((views_n + 3) // 4):
        drawings.append({"tag": tag, "name": "SHEET %d" % (d + 1),
                         "views": [v["tag"] for v in views[4 * d:4 * d + 4]]})
        tag += 1
    sheet_of = {v: d["tag"] for d in drawings for v in d["views"]}
    annotations = []
    for k in range(rest + hatch_n):
        view = views[rng.randrange(views_n)]
        b = view["borders"]
        ox, oy = rng.uniform(b[0], b[2]), rng.uniform(b[1], b[3])
        a = {"tag": tag, "sheet": sheet_of.get(view["tag"], 0), "first_view": view["tag"],
             "origin": [r2(ox), r2(oy), 0], "algorithm_version": 4}
        tag += 1
        lines = []
        for l in range(2):
            x, y = ox + rng.uniform(-40, 40), oy + rng.uniform(-40, 40)
            edlines = []
            for _ in range(2 + rng.randrange(3)):
                nx, ny = x + rng.uniform(-25, 25), y + rng.uniform(-25, 25)
                edlines.append([r2(x), r2(y), r2(nx), r2(ny)])
                x, y = nx, ny
            lines.append({"type_and_sequence": (l + 1) | (1 << 16), "edlines": edlines})
        a["lines"] = lines
        if k >= rest:
            a["type"], a["subtype"] = 25, 6
            a["section_crosshatch"] = k % 2 == 0
            annotations.append(a)
            continue
        if k % 2:
            a["type"], a["subtype"], a["dimension"] = 26, 1, "plain"
        else:
            a["type"], a["subtype"] = 25, 1
        a["arcs"] = [{"center": [r2(ox), r2(oy)], "radius": r2(rng.uniform(2, 20)),
                      "angles": [[0, r2(rng.uniform(0.5, 6.28))]]}]
        texts = []
        for _ in range(1 + rng.randrange(2)):
            line = "%s %.2f ${%s}" % (rng.choice(WORDS), rng.uniform(2, 950),
                                      rng.choice(sorted(ATTRIBUTES)))
            texts.append({"font": 1, "density": 1, "justification": 1, "color": 7,
                          "char_size": 3.5, "lines": [line]})
        a["texts"] = texts
        px, py = view["projection"]["origin"]
        a["terminators"] = [{"view": view["tag"],
                             "point": [r2((ox + rng.uniform(-30, 30) - px) / 0.5),
                                       r2((oy + rng.uniform(-30, 30) - py) / 0.5), 0]}
                            for _ in range(2)]
        a["text_box"] = {"location": [r2(ox), r2(oy), 0], "length": 40, "height": 3.5}
        annotations.append(a)

    before = {"format": "kestal-part/1", "file": "assembly_%d.prt" % n,
              "attributes": ATTRIBUTES, "drawings": drawings, "views": views,
              "annotations": annotations}
    after = json.loads(json.dumps(before))
    compared = [("view", i) for i in range(views_n)] + [
        ("annotation", i) for i, a in enumerate(after["annotations"])
        if not a.get("section_crosshatch")]
    for turn, (kind, i) in enumerate(compared[::100]):
        if kind == "view":
            b = after["views"][i]["borders"]
            after["views"][i]["borders"] = [b[0] - 4, b[1] - 4, b[2] + 4, b[3] + 4]
            continue
        a = after["annotations"][i]
        change = turn % 7
        if change == 0 or "texts" not in a:
            a["lines"][0]["edlines"][0][2] += 5
        elif change == 1:
            a["texts"][0]["lines"][0] += " X"
        elif change == 2:
            a["arcs"][0]["radius"] += 3
        elif change == 3:
            a["terminators"][0]["point"][1] += 12
        elif change == 4:
            a["text_box"]["length"] += 6
        elif change == 5:
            a["origin"][0] += 5
        else:
            a["retained"] = True
    return before, after


def write_pair(n, before_path, after_path, seed=1):
    before, after = make_pair(n, seed)
    for part, path in ((before, before_path), (after, after_path)):
        with open(path, "w") as out:
            json.dump(part, out, separators=(",", ":"))
