"""The HTML page of kestal-check as a person sees it: written by the built tool
for the bundled examples and opened in a real headless Chromium.

    page_test.py CASE --tool KESTAL_CHECK --examples DIR --work DIR

CASE is one of: moved (the README's example, looked at closely), examples
(every bundled example: opens cleanly, agrees with --json, same bytes on a
second run), hostile (names and texts made to break out of the markup),
edges (a view that stops being a member, objects on no sheet or on a new one),
simplified (a part past the detail limit), index (the batch's index under an
--out that looks like a URL scheme), triage (a merged night's index: failures
first, filters, links, --pairs-root, script off, hostile names), spans (a text's
changed middle marked; two objects on one spot separated), spots (which
objects are on one spot, a table of pairs), nights (two kestal-corpus nights:
the index against corpus.json).
Exit status: 0 passed, 1 failed, 77 the browser cannot run here (a failure
under CI=true).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import cdp  # noqa: E402

SKIP = 77

# The documented palette (Okabe and Ito's colours for colour-blind readers).
CHANGED = "rgb(0, 114, 178)"
DELETED = "rgb(213, 94, 0)"
CREATED = "rgb(0, 158, 115)"
UNCHANGED = "rgb(140, 140, 140)"

# Drawing coordinates of an element's box on screen: its client rectangle taken
# back through its sheet's screen transform (the sheet's y is drawing -y).
SHEET_RECT_JS = r"""
function sheetRect(e) {
  var m = e.ownerSVGElement.getScreenCTM().inverse();
  var r = e.getBoundingClientRect();
  var a = new DOMPoint(r.left, r.top).matrixTransform(m);
  var b = new DOMPoint(r.right, r.bottom).matrixTransform(m);
  return {x0: a.x, x1: b.x, y0: -b.y, y1: -a.y};
}
function sheetPoint(svgElement, x, y) {
  var p = new DOMPoint(x, y).matrixTransform(svgElement.getScreenCTM().inverse());
  return {x: p.x, y: -p.y};
}
function screenPoint(svgElement, x, y) {
  var p = new DOMPoint(x, -y).matrixTransform(svgElement.getScreenCTM());
  return {x: p.x, y: p.y};
}
"""


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition

    def equal(self, got, expected, what):
        return self.check(got == expected, "%s: got %r, expected %r" % (what, got, expected))

    def near(self, got, expected, tolerance, what):
        return self.check(got is not None and abs(got - expected) <= tolerance,
                          "%s: got %r, expected %r (within %r)" % (what, got, expected, tolerance))


def run_tool(args, tool, extra, before, after, env=None):
    command = [tool] + extra + [before, after]
    # The library's texts may be cut inside a character: stdout is not UTF-8.
    done = subprocess.run(command, cwd=args.work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    if done.returncode not in (0, 1):
        raise RuntimeError("%s: exit %d\n%s%s" % (" ".join(command), done.returncode,
                                                    done.stdout, done.stderr))
    return done


def example(args, name):
    return os.path.join(args.examples, "sheet", name + ".json")


def write_parts(args, stem, make):
    """Writes make(False) as STEM-before.json and make(True) as STEM-after.json
    in the work directory; returns their paths."""
    paths = []
    for side, after in (("before", False), ("after", True)):
        path = os.path.join(args.work, "%s-%s.json" % (stem, side))
        with open(path, "w") as f:
            json.dump(make(after), f)
        paths.append(path)
    return paths


def js(browser, expression):
    return browser.evaluate("(function () {" + SHEET_RECT_JS + expression + "})()")


def open_clean(browser, page, failures):
    """Opens the page; fails on a console error, a dialog or a fetched resource."""
    browser.events = []
    browser.open(page)
    for error in browser.errors():
        failures.check(False, "%s: %s" % (os.path.basename(page), error))
    failures.equal(len(browser.dialogs()), 0, os.path.basename(page) + ": dialogs opened")
    fetched = browser.evaluate("performance.getEntriesByType('resource').map(e => e.name)")
    failures.equal(fetched, [], os.path.basename(page) + ": resources fetched")


# ---------------------------------------------------------------- moved

def case_moved(args, browser, failures):
    page = os.path.join(args.work, "moved.html")
    run_tool(args, args.tool, ["--html", page], example(args, "before"),
             example(args, "after-moved-dimension"))
    open_clean(browser, page, failures)

    failures.equal(browser.evaluate("document.querySelector('h1').textContent"),
                   "kestal-check: constancy violated", "verdict")
    failures.equal(browser.evaluate(
        "document.querySelector('[data-count=changed] b').textContent"), "1", "changed count")

    # The list names the moved dimension, and only it.
    items = browser.evaluate("[...document.querySelectorAll('#list li.item')].map("
                             "li => [li.dataset.tag, li.querySelector('.head').textContent])")
    failures.equal([tag for tag, _ in items], ["3001"], "listed tags")
    if items:
        head = items[0][1]
        for word in ("3001", "dimension", "changed"):
            failures.check(word in head, "list item %r does not name %r" % (head, word))
    fields = browser.evaluate("[...document.querySelectorAll('#list li.item tr')].map("
                              "tr => tr.textContent)")
    failures.check("/annotations/4/origin/1131\u2192116" in fields,
                   "the origin's values before and after are not listed: %r" % fields)

    # Its drawn element: the changed colour, the constant ones grey.
    now = "document.querySelector('svg .obj[data-tag=\"3001\"] .st.now .geo')"
    failures.equal(browser.evaluate("getComputedStyle(%s).stroke" % now), CHANGED,
                   "stroke of the moved dimension")
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"3002\"] .geo')).stroke"),
        UNCHANGED, "stroke of the constant dimension 3002")
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"3001\"] .st.was .geo'))"
        ".strokeDasharray"), "4px, 3px", "the before state is dashed")

    # Where it stands on the sheet, from after-moved-dimension.json by hand:
    # extension lines (40, 140)-(40, 113) and (180, 140)-(180, 113); dimension
    # lines at y 116 from x 40 to 102 and 118 to 180; terminators in FRONT@1,
    # whose projection has the unit axes, scale 1 and origin (110, 190):
    # (-70, -50, 0) -> (110 - 70, 190 - 50) = (40, 140) and (70, -50, 0) ->
    # (180, 140); text box from (103, 114), 14 x 3.5; origin (110, 116). So x
    # 40..180, y 113..140, give or take the terminator dots (under 2 units).
    # Before the move the lines ended at y 128, so its dashed state spans y
    # 128..140.
    boxes = js(browser, """
        var g = document.querySelector('svg .obj[data-tag="3001"]');
        return {now: sheetRect(g.querySelector('.st.now')), was: sheetRect(g.querySelector('.st.was')),
                front: sheetRect(document.querySelector('svg .obj[data-tag="1001"] .vb'))};""")
    for state, expected in (("now", (40, 113, 180, 140)), ("was", (40, 128, 180, 140))):
        box = boxes[state]
        for key, value in zip(("x0", "y0", "x1", "y1"), expected):
            failures.near(box[key], value, 2.0, "3001 %s state %s" % (state, key))
    # The view FRONT@1 (borders 40, 140, 180, 240) checks the same transform.
    for key, value in zip(("x0", "y0", "x1", "y1"), (40, 140, 180, 240)):
        failures.near(boxes["front"][key], value, 0.5, "FRONT@1 border " + key)

    # Hovering the list item highlights the drawing.
    item = "document.querySelector('#list li.item[data-tag=\"3001\"]')"
    centre = browser.evaluate("(function () { var r = %s.getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + 8]; })()" % item)
    browser.hover(*centre)
    failures.check(browser.evaluate("document.querySelector('svg .obj[data-tag=\"3001\"]')"
                                    ".classList.contains('hl')"),
                   "hovering the list item does not highlight the drawn dimension")

    # A click on the list item selects the drawn object.
    browser.click(*centre)
    failures.check(browser.evaluate("document.querySelector('svg .obj[data-tag=\"3001\"]')"
                                    ".classList.contains('sel')"),
                   "clicking the list item does not select the drawn dimension")
    failures.equal(browser.evaluate("getComputedStyle(%s).strokeWidth" % now), "3px",
                   "stroke width of the selected dimension")
    failures.equal(browser.evaluate("getComputedStyle(%s).strokeWidth" % now.replace(
        "3001", "3002").replace(" .st.now", "")), "0.9px", "stroke width of a constant one")

    # A click on the drawn object (the middle of its left dimension line, at
    # (71, 116) on the sheet) selects the list item, on a fresh page.
    open_clean(browser, page, failures)
    point = js(browser, """
        var svg = document.querySelector('svg .obj[data-tag="3001"]').ownerSVGElement;
        svg.scrollIntoView({block: 'center'});
        var p = screenPoint(svg, 71, 116);
        return {x: Math.round(p.x), y: Math.round(p.y)};""")
    hit = browser.evaluate("(function () { var e = document.elementFromPoint(%f, %f);"
                           " var g = e && e.closest('.obj'); return g && g.dataset.tag; })()"
                           % (point["x"], point["y"]))
    failures.equal(hit, "3001", "object under (71, 116)")
    browser.hover(point["x"], point["y"])
    failures.check(browser.evaluate("%s.classList.contains('hl')" % item),
                   "hovering the drawn dimension does not highlight its list item")
    browser.click(point["x"], point["y"])
    failures.equal(browser.evaluate("%s.getAttribute('aria-selected')" % item), "true",
                   "list item selected by a click on the drawing")
    failures.check(browser.evaluate("%s.classList.contains('sel')" % item),
                   "the list item is not marked selected")

    # Zoom with the wheel about the pointer: the sheet point under the pointer
    # stays there. Then pan by dragging.
    under = "sheetPoint(document.querySelector('svg.sheet'), %d, %d)" % (point["x"], point["y"])
    before = js(browser, "return {box: document.querySelector('svg.sheet').getAttribute("
                         "'viewBox'), at: %s};" % under)
    browser.call("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": point["x"],
                                              "y": point["y"], "deltaX": 0, "deltaY": -300})
    after = js(browser, "return {box: document.querySelector('svg.sheet').getAttribute("
                        "'viewBox'), at: %s};" % under)
    failures.check(float(after["box"].split()[2]) < float(before["box"].split()[2]) * 0.5,
                   "the wheel did not zoom in: %r -> %r" % (before["box"], after["box"]))
    for axis in ("x", "y"):
        failures.near(after["at"][axis], before["at"][axis], 0.05,
                      "zoom keeps the sheet point under the pointer, " + axis)
    x, y = point["x"], point["y"]
    browser.call("Input.dispatchMouseEvent", {"type": "mousePressed", "x": x, "y": y,
                                              "button": "left", "clickCount": 1})
    for step in range(1, 6):
        browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x + 20 * step,
                                                  "y": y, "button": "left", "buttons": 1})
    browser.call("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": x + 100, "y": y,
                                              "button": "left", "clickCount": 1})
    panned = js(browser, "return screenPoint(document.querySelector('svg.sheet'), 71, 116);")
    failures.near(panned["x"], x + 100, 1.5, "dragging pans the sheet with the pointer")

    # Zoomed in far away (at the title note, (300, 20)), a click on the list
    # item brings the dimension back into the sheet's box.
    far = js(browser, """
        var svg = document.querySelector('svg.sheet');
        var p = screenPoint(svg, 300, 20);
        return {x: Math.round(p.x), y: Math.round(p.y)};""")
    browser.call("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": far["x"],
                                              "y": far["y"], "deltaX": 0, "deltaY": -300})
    inside = ("(function () { var g = document.querySelector("
              "'svg .obj[data-tag=\"3001\"] .st.now').getBoundingClientRect();"
              " var r = document.querySelector('svg.sheet').getBoundingClientRect();"
              " return g.left >= r.left && g.right <= r.right && g.top >= r.top &&"
              " g.bottom <= r.bottom; })()")
    failures.check(not browser.evaluate(inside), "the zoom did not leave the dimension outside")
    centre = browser.evaluate("(function () { var r = %s.getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + 8]; })()" % item)
    browser.click(*centre)
    failures.check(browser.evaluate(inside), "selecting from the list does not reveal the object")

    # Only what changed: the constant objects are hidden.
    browser.evaluate("document.getElementById('only-changed').click()")
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"3002\"]')).display"),
        "none", "a constant object under the filter")
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"3001\"]')).display"),
        "inline", "the changed object under the filter")


# ---------------------------------------------------------------- examples

LOOK = {"changed": "changed", "deleted": "deleted", "created": "created",
        "tolerated": "tolerated"}


def case_examples(args, browser, failures):
    names = sorted(f[:-5] for f in os.listdir(os.path.join(args.examples, "sheet"))
                   if f.startswith("after-") and f.endswith(".json"))
    failures.check(len(names) >= 9, "bundled examples found: %r" % names)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    for name in names:
        pages = []
        for run in (1, 2):
            page = os.path.join(args.work, "%s.%d.html" % (name, run))
            result = os.path.join(args.work, "%s.%d.json" % (name, run))
            run_tool(args, args.tool, ["--html", page, "--json", result],
                     example(args, "before"), example(args, name), env)
            pages.append(page)
        with open(pages[0], "rb") as one, open(pages[1], "rb") as two:
            first = one.read()
            failures.check(first == two.read(), "%s: the two pages differ" % name)
        failures.check(args.work.encode() not in first,
                       "%s: the page holds the directory it was written in" % name)
        with open(result) as f:
            model = json.load(f)
        open_clean(browser, pages[0], failures)

        # The page says what the JSON says.
        counts = browser.evaluate(
            "Object.fromEntries([...document.querySelectorAll('[data-count]')].map("
            "e => [e.dataset.count, Number(e.querySelector('b').textContent)]))")
        failures.equal(counts, {k: model["counts"][k] for k in
                                ("tested", "deleted", "changed", "created")}, name + ": counts")
        verdict = browser.evaluate("document.querySelector('h1').textContent")
        failures.equal(verdict, "kestal-check: " + ("constant" if model["verdict"] == "constant"
                                                    else "constancy violated"),
                       name + ": verdict")
        listed = browser.evaluate(
            "[...document.querySelectorAll('#list li.item')].map(li => [Number(li.dataset.tag),"
            " li.className, li.querySelectorAll('ol.texts > li').length])")
        failures.equal([[o["tag"], "item " + LOOK[o["outcome"]], len(o["texts"])]
                        for o in model["objects"]], listed, name + ": listed objects")
        for o in model["objects"]:
            look = browser.evaluate(
                "[...document.querySelectorAll('svg .obj[data-tag=\"%d\"]')].map("
                "g => g.getAttribute('class'))" % o["tag"])
            failures.check(look and all(LOOK[o["outcome"]] in c.split() for c in look),
                           "%s: object %d drawn as %r" % (name, o["tag"], look))


# ---------------------------------------------------------------- hostile

EVIL = {
    "file": "</title><script>window.pwned = 'file'</script>.prt",
    "drawing": "</h2><img src=x onerror=\"window.pwned = 'drawing'\">",
    "view": "<script>window.pwned = 'view'</script>",
    "attribute": "\"'><iframe src=\"javascript:parent.pwned = 'attribute'\"></iframe>",
    "text": "]]><svg onload=\"window.pwned = 'text'\"></svg> & &amp; \u202e\U0001f6e0",
}


def hostile_part(text, long_text):
    return {
        "format": "kestal-part/1",
        "file": EVIL["file"],
        "attributes": {"EVIL": EVIL["attribute"]},
        "drawings": [{"tag": 10, "name": EVIL["drawing"], "views": [11]}],
        "views": [{"tag": 11, "name": EVIL["view"], "borders": [0, 0, 100, 50],
                   "projection": {"origin": [50, 25]}}],
        "annotations": [
            {"tag": 20, "texts": [{"char_size": 5, "lines": [text, "${EVIL}"]}],
             "origin": [10, 10, 0], "sheet": 10},
            # Coordinates no browser takes as SVG numbers: left out, no error.
            {"tag": 21, "lines": [{"type_and_sequence": 1,
                                   "edlines": [[1, 1, 1e308, 2], [5, 5, 6, -1e300]]}],
             "origin": [1e300, 3, 0], "sheet": 10},
            # Two-byte characters past the library's 1024-byte cut, one byte
            # apart: one of the two cuts splits a character.
            {"tag": 22, "texts": [{"char_size": 2, "lines": [long_text]}], "origin": [20, 20, 0],
             "sheet": 10},
            {"tag": 23, "texts": [{"char_size": 2, "lines": ["x" + long_text]}],
             "origin": [20, 30, 0], "sheet": 10},
        ],
    }


def case_hostile(args, browser, failures):
    paths = write_parts(args, "evil", lambda after: hostile_part(
        EVIL["text"] + ("!" if after else ""), ("\u00e8" if after else "\u00e9") * 700))
    page = os.path.join(args.work, "hostile.html")
    run_tool(args, args.tool, ["--html", page], *paths)
    open_clean(browser, page, failures)
    failures.equal(browser.evaluate("window.pwned === undefined ? null : window.pwned"), None,
                   "script run from a part file")
    failures.equal(browser.evaluate(
        "document.querySelectorAll('script, img, iframe, svg svg, foreignObject').length"), 1,
        "elements besides the page's own script")
    failures.equal(browser.evaluate("document.querySelector('.sheet-panel h2').textContent"),
                   EVIL["drawing"], "the drawing's name, shown as written")
    failures.equal(browser.evaluate("document.querySelector('.vn').textContent"), EVIL["view"],
                   "the view's name")
    texts = browser.evaluate("[...document.querySelectorAll('svg .obj[data-tag=\"20\"] .st.now"
                             " text')].map(t => t.textContent)")
    failures.equal(texts, [EVIL["text"] + "!", EVIL["attribute"]], "the note's lines")
    failures.check(browser.evaluate("document.title").find(EVIL["file"].split("/")[-1]) >= 0,
                   "the part's file name is not in the title")
    listed = browser.evaluate("[...document.querySelectorAll('#list li.item')].map("
                              "li => li.dataset.tag)")
    failures.equal(listed, ["20", "22", "23"], "listed objects")
    with open(page, "rb") as f:
        raw = f.read()
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as error:
        failures.check(False, "the page is not UTF-8: %s" % error)
    cut = browser.evaluate("[...document.querySelectorAll('#list li.item pre')].map("
                           "p => p.textContent).join('')")
    failures.check("\ufffd" in cut, "no split character shown as U+FFFD in the texts")


# ---------------------------------------------------------------- edges

def edge_part(after):
    """A sheet whose view stops being a drawing member in AFTER, a note on no
    sheet, and in AFTER a second drawing with a note created on it."""
    part = {
        "format": "kestal-part/1", "file": "edges.prt",
        "drawings": [{"tag": 10, "name": "SHEET A", "views": [11, 12]}],
        "views": [{"tag": 11, "name": "LEFT@1", "borders": [0, 0, 100, 80]},
                  {"tag": 12, "name": "RIGHT@2", "borders": [120, 0, 220, 80],
                   "member": not after}],
        "annotations": [
            {"tag": 30, "texts": [{"char_size": 4, "lines": ["LOOSE NOTE"]}],
             "origin": [500, 500, 0], "text_box": {"location": [500, 500, 0], "length": 40,
                                                   "height": 4}},
            {"tag": 31, "texts": [{"char_size": 4, "lines": ["ON SHEET A"]}],
             "origin": [10, 90, 0], "sheet": 10},
        ],
    }
    if after:
        part["drawings"].append({"tag": 20, "name": "SHEET B", "views": []})
        part["annotations"].append({"tag": 32, "texts": [{"char_size": 4, "lines": ["NEW"]}],
                                    "origin": [50, 50, 0], "sheet": 20})
    return part


def case_edges(args, browser, failures):
    paths = write_parts(args, "edges", edge_part)
    page = os.path.join(args.work, "edges.html")
    result = os.path.join(args.work, "edges.result.json")
    run_tool(args, args.tool, ["--html", page, "--json", result], *paths)
    with open(result) as f:
        model = json.load(f)
    failures.equal(sorted((o["tag"], o["outcome"]) for o in model["objects"]),
                   [(12, "deleted"), (32, "created")], "the check's result")
    open_clean(browser, page, failures)
    panels = browser.evaluate(
        "[...document.querySelectorAll('.sheet-panel')].map(p => [p.dataset.sheet,"
        " p.querySelector('h2').textContent, [...p.querySelectorAll('.obj[data-tag]')].map("
        "g => g.dataset.tag + ' ' + g.getAttribute('class'))])")
    failures.equal(panels, [
        ["10", "SHEET A", ["11 obj unchanged", "31 obj unchanged", "12 obj deleted nc"]],
        ["20", "SHEET B", ["32 obj created nc"]],
        ["0", "Not on a drawing sheet", ["30 obj unchanged"]],
    ], "sheets and what is drawn on each")
    # The view that stopped being a member is drawn where BEFORE had it.
    box = js(browser, "return sheetRect(document.querySelector("
                      "'svg .obj[data-tag=\"12\"] .vb'));")
    for key, value in zip(("x0", "y0", "x1", "y1"), (120, 0, 220, 80)):
        failures.near(box[key], value, 0.5, "the deleted view's border " + key)
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"12\"] .vb')).stroke"),
        DELETED, "the deleted view's colour")
    failures.equal(browser.evaluate(
        "getComputedStyle(document.querySelector('svg .obj[data-tag=\"32\"] text')).fill"),
        CREATED, "the created note's colour")
    failures.equal(browser.evaluate("[...document.querySelectorAll('#list .where')].map("
                                    "e => e.textContent)"), ["SHEET A", "SHEET B"],
                   "where the list says each object is")


# ---------------------------------------------------------------- simplified

def many_notes_part(count, moved):
    """count notes on one sheet in a grid, each a line and a text; the notes
    whose index is in moved sit 3 units higher."""
    annotations = []
    for i in range(count):
        x, y = (i % 100) * 10, (i // 100) * 10 + (3 if i in moved else 0)
        annotations.append({"tag": 100 + i, "sheet": 10, "origin": [x, y, 0],
                            "lines": [{"type_and_sequence": 1, "edlines": [[x, y, x + 8, y]]}],
                            "texts": [{"char_size": 2, "lines": ["N%d" % i]}]})
    return {"format": "kestal-part/1", "file": "many.prt",
            "drawings": [{"tag": 10, "name": "SHEET 1", "views": [11]}],
            "views": [{"tag": 11, "name": "ALL@1", "borders": [-5, -5, 1000, 500]}],
            "annotations": annotations}


def case_simplified(args, browser, failures):
    # Past the page's detail limit (4000 annotations) the constant notes are
    # one outline; the moved ones stay whole objects that link to the list.
    moved = {7, 2500, 4400}
    paths = write_parts(args, "many", lambda after: many_notes_part(4500,
                                                                    moved if after else set()))
    page = os.path.join(args.work, "many.html")
    run_tool(args, args.tool, ["--html", page], *paths)
    open_clean(browser, page, failures)
    failures.equal(browser.evaluate("document.querySelectorAll('svg .obj.bulk').length"), 1,
                   "outlines of the constant notes")
    failures.equal(browser.evaluate(
        "[...document.querySelectorAll('svg .obj[data-tag]')].map(g => g.dataset.tag)"),
        ["11"] + [str(100 + i) for i in sorted(moved)], "objects drawn one by one")
    failures.equal(browser.evaluate("document.querySelectorAll('svg .obj text').length"),
                   2 * len(moved) + 1, "texts drawn (moved notes before and after, the view)")
    failures.check("4500 annotations" in browser.evaluate("document.body.textContent"),
                   "the page does not say that it simplified")
    point = js(browser, """
        var svg = document.querySelector('svg.sheet');
        var p = screenPoint(svg, %d + 4, %d + 3);
        return {x: Math.round(p.x), y: Math.round(p.y)};""" % ((2500 % 100) * 10,
                                                               (2500 // 100) * 10))
    browser.click(point["x"], point["y"])
    failures.equal(browser.evaluate(
        "document.querySelector('#list li.item[aria-selected=true]')?.dataset.tag"), "2600",
        "a click on a moved note selects its item")


# ---------------------------------------------------------------- index

def case_index(args, browser, failures):
    """The batch's index under an --out that looks like a URL scheme: its links
    stay relative paths to the pairs' pages, clicking one runs no script, and
    the index carries the pair pages' content-security policy."""
    out = "javascript:alert(1)"
    with open(os.path.join(args.work, "m.txt"), "w") as manifest:
        for name in ("after-moved-dimension", "after-unchanged"):
            manifest.write("%s %s\n" % (example(args, "before"), example(args, name)))
    done = subprocess.run([args.tool, "batch", "--manifest", "m.txt", "--out", out, "--html",
                           "index.html"], cwd=args.work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 1:
        raise RuntimeError("batch: exit %d\n%s" % (done.returncode, done.stderr))
    index = os.path.join(args.work, "index.html")
    open_clean(browser, index, failures)
    links = browser.evaluate("[...document.links].map(a => [a.protocol, a.href])")
    failures.equal(len(links), 2, "links to the pairs")
    for protocol, href in links:
        failures.equal(protocol, "file:", "the protocol of " + href)
        path = urllib.parse.unquote(urllib.parse.urlparse(href).path)
        failures.check(path.startswith(os.path.join(args.work, out, "pairs") + "/") and
                       os.path.isfile(path), "%s leads to a pair's page" % href)
    policy = "meta[http-equiv=Content-Security-Policy]"
    own = browser.evaluate("document.querySelector('%s').content" % policy)
    pair_page = urllib.parse.unquote(urllib.parse.urlparse(links[0][1]).path)
    open_clean(browser, pair_page, failures)
    failures.equal(own, browser.evaluate("document.querySelector('%s').content" % policy),
                   "the index's policy")
    open_clean(browser, index, failures)
    browser.evaluate("document.links[0].click()")
    time.sleep(1)
    failures.equal(len(browser.dialogs()), 0, "dialogs opened by clicking a link")


# ---------------------------------------------------------------- triage

# Pair names made to break out of the index's markup or links.
HOSTILE_NAMES = ["javascript:alert(1)", "</script><script>window.pwned = 'name'</script>\"'",
                 "bell\x07 escape\x1b[31m"]

# What the index lists in each row, as it lies in the document.
ROWS_JS = """return [...document.querySelectorAll('tr.pair')].map(function (tr) {
  var a = tr.querySelector('td.name > a:not(.dir)');
  var nolink = tr.querySelector('.nolink');
  return {name: a ? a.textContent : tr.querySelector('td.name').firstChild.textContent,
          outcome: tr.dataset.outcome, since: tr.dataset.since, table: tr.closest('table').id,
          href: a ? a.href : null, why: nolink ? nolink.textContent : null,
          dir: tr.querySelector('a.dir') ? tr.querySelector('a.dir').href : null,
          shown: tr.offsetParent !== null};
});"""


def href_file(href):
    """The file a file: link leads to, or None for any other scheme."""
    parsed = urllib.parse.urlparse(href)
    return urllib.parse.unquote(parsed.path) if parsed.scheme == "file" else None


def click_box(browser, name, value):
    box = browser.evaluate("(function () { var r = document.querySelector("
                           "'#filters input[name=%s][value=%s]').getBoundingClientRect();"
                           " return [r.left + r.width / 2, r.top + r.height / 2]; })()"
                           % (name, value))
    browser.click(*box)


def triage_shards(args):
    """Two shards of a batch over the examples (pairs with hostile names, a
    bad part among them), their JSON given the since a baseline gives and,
    in one pair, hostile texts. Returns the shard files and their OUTs."""
    before = example(args, "before")
    entries = [("moved", "after-moved-dimension"), ("replaced", "after-note-replaced"),
               ("edited", "after-text-edited"), ("same", "after-unchanged"),
               (HOSTILE_NAMES[0], "after-terminator-moved"),
               (HOSTILE_NAMES[1], "after-attribute-changed")]
    with open(os.path.join(args.work, "m.txt"), "w") as manifest:
        for name, after in entries:
            manifest.write(json.dumps({"name": name, "before": before,
                                       "after": example(args, after)}) + "\n")
        manifest.write(json.dumps({"name": "missing", "before": before,
                                   "after": os.path.join(args.work, "nonexistent.json")}) + "\n")
    shards, outs = [], []
    for k in (1, 2):
        out = os.path.join(args.work, "out%d" % k)
        os.makedirs(out)
        shard = os.path.join(args.work, "shard%d.json" % k)
        done = subprocess.run([args.tool, "batch", "-q", "--manifest", "m.txt", "--out", out,
                               "--shard", "%d/2" % k, "--json", shard, "--html",
                               os.path.join(out, "index.html")], cwd=args.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode not in (0, 1, 2):
            raise RuntimeError("batch: exit %d\n%s" % (done.returncode, done.stderr))
        with open(shard) as f:
            doc = json.load(f)
        for pair in doc["pairs"]:
            since = {"moved": "known", "replaced": "new", "edited": "known"}.get(pair["name"])
            if since:
                pair["since"] = since
            for o in pair.get("result", {}).get("objects", []):
                if since:
                    o["since"] = since
                if pair["name"] == "edited":
                    o["changed_again"] = True
                if pair["name"] == HOSTILE_NAMES[0]:
                    o["kind"] = "<img src=x onerror=\"window.pwned = 'kind'\">"
                    o["status"] = "</script>\x1b"
                    o["since"] = "\"><script>window.pwned = 'since'</script>"
                    pair["since"] = o["since"]
            if pair["name"] == "same":
                pair["name"] = HOSTILE_NAMES[2]
        with open(shard, "w") as f:
            json.dump(doc, f)
        shards.append(shard)
        outs.append(out)
    return shards, outs


def check_links(browser, failures, what, rows):
    """Every page link leads to an existing page; a row without one says why."""
    for row in rows:
        if row["href"]:
            path = href_file(row["href"])
            failures.check(path is not None and path.endswith("/result.html") and
                           os.path.isfile(path), "%s: %r links %s, no page" %
                           (what, row["name"], row["href"]))
        else:
            failures.check(bool(row["why"]) and row["why"].startswith("no page: "),
                           "%s: %r has no link and does not say why" % (what, row["name"]))
        if row["dir"]:
            path = href_file(row["dir"])
            failures.check(path is not None and os.path.isdir(path),
                           "%s: %r links the directory %s" % (what, row["name"], row["dir"]))


def case_triage(args, browser, failures):
    """The merged index of a night as a QA engineer opens it: the failures
    first, new ones first; filters that work by clicking; every link leading
    to the pair's page from the index's own place, also for a shard whose
    output was moved (--pairs-root); with script off every pair listed and no
    filter shown; hostile names and texts shown as text."""
    shards, outs = triage_shards(args)
    site = os.path.join(args.work, "site")
    os.makedirs(site)
    index = os.path.join(site, "index.html")

    # Shard 2's output moved to a place with a hostile name.
    moved = os.path.join(args.work, "javascript:x \"copied\" <script>&amp;")
    os.rename(outs[1], moved)
    merge = [args.tool, "merge", "-q", shards[0], shards[1], "--html", index]
    done = subprocess.run(merge, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    failures.equal(done.returncode, 2, "merge's exit status: " + done.stderr)
    open_clean(browser, index, failures)
    rows = js(browser, ROWS_JS)
    with open(shards[1]) as f:
        in_two = {p["name"] for p in json.load(f)["pairs"]}
    for row in rows:
        if row["name"] in in_two:
            failures.check(row["href"] is None and
                           row["why"] == "no page: %s/pairs/%s/result.html does not exist" % (
                               outs[1], [p for p in json.load(open(shards[1]))["pairs"]
                                         if p["name"] == row["name"]][0]["dir"][len("pairs/"):]),
                           "a pair of the moved shard without --pairs-root: %r" % row)
    check_links(browser, failures, "without --pairs-root", rows)

    done = subprocess.run(merge + ["--pairs-root", shards[1] + "=" + moved],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    failures.equal(done.returncode, 2, "merge's exit status: " + done.stderr)
    open_clean(browser, index, failures)
    failures.equal(browser.evaluate("window.pwned === undefined ? null : window.pwned"), None,
                   "script run from a name or a text")
    failures.equal(browser.evaluate("document.querySelectorAll('script, img').length"), 1,
                   "elements besides the index's own script")
    rows = js(browser, ROWS_JS)
    shown = "\ufffd"
    failures.equal([(r["name"], r["outcome"], r["since"], r["table"]) for r in rows], [
        ("replaced", "violated", "new", "failing"),
        ("missing", "bad-input", "none", "failing"),
        (HOSTILE_NAMES[1], "violated", "none", "failing"),
        (HOSTILE_NAMES[0], "violated", "none", "failing"),
        ("edited", "violated", "known", "failing"),
        ("moved", "violated", "known", "failing"),
        (HOSTILE_NAMES[2].replace("\x07", shown).replace("\x1b", shown), "constant", "none",
         "passing"),
    ], "the rows in order: failures first, new ones first, worst first")
    check_links(browser, failures, "with --pairs-root", rows)
    for row in rows:
        if row["name"] == "missing":
            failures.check(row["href"] is None and row["dir"] is not None,
                           "the bad pair links its directory, not a page: %r" % row)
        elif row["name"] in in_two:
            failures.check(row["href"] and href_file(row["href"]).startswith(moved + "/"),
                           "%r is linked under --pairs-root: %r" % (row["name"], row["href"]))
    objects = browser.evaluate("[...document.querySelectorAll('tr.pair')].map("
                               "tr => [...tr.querySelectorAll('ul.objects li')].map("
                               "li => li.textContent))")
    failures.equal(objects[0], ["note 2003 deleted, new", "note 2005 created, new"],
                   "the new pair's objects")
    failures.check(objects[4] and objects[4][0].endswith(", known, changed again"),
                   "the known object that changed again: %r" % objects[4])
    failures.check(objects[3] and objects[3][0].startswith(
        "<img src=x onerror=\"window.pwned = 'kind'\"> ") and "</script>\ufffd" in objects[3][0],
        "a hostile kind and status shown as text: %r" % objects[3])

    # The filters, by clicking: known ones off, then the constant ones.
    failures.equal(browser.evaluate("document.getElementById('shown').textContent"),
                   "7 of 7 pairs shown", "the count before filtering")
    click_box(browser, "since", "known")
    visible = [r["name"] for r in js(browser, ROWS_JS) if r["shown"]]
    failures.equal(visible, [r["name"] for r in rows if r["since"] != "known"],
                   "rows shown without the known ones")
    click_box(browser, "outcome", "constant")
    click_box(browser, "outcome", "bad-input")
    visible = [r["name"] for r in js(browser, ROWS_JS) if r["shown"]]
    failures.equal(visible, ["replaced", HOSTILE_NAMES[1], HOSTILE_NAMES[0]],
                   "rows shown without known, constant and bad input")
    failures.equal(browser.evaluate("document.getElementById('shown').textContent"),
                   "3 of 7 pairs shown", "the count after filtering")
    failures.equal(browser.evaluate("getComputedStyle(document.getElementById('passing'))"
                                    ".display"), "none", "the passing table when all are off")
    click_box(browser, "since", "known")
    visible = [r["name"] for r in js(browser, ROWS_JS) if r["shown"]]
    failures.equal(visible, ["replaced", HOSTILE_NAMES[1], HOSTILE_NAMES[0], "edited", "moved"],
                   "rows shown with the known ones back")

    # Script off: every pair listed, no filter shown.
    browser.call("Emulation.setScriptExecutionDisabled", {"value": True})
    try:
        open_clean(browser, index, failures)
        failures.equal(browser.evaluate("getComputedStyle(document.getElementById('filters'))"
                                        ".display"), "none", "the filters with script off")
        failures.equal(sum(r["shown"] for r in js(browser, ROWS_JS)), 7,
                       "rows shown with script off")
    finally:
        browser.call("Emulation.setScriptExecutionDisabled", {"value": False})

    # A shard's own index links its pages from where it lies.
    open_clean(browser, os.path.join(outs[0], "index.html"), failures)
    check_links(browser, failures, "shard 1's index", js(browser, ROWS_JS))

    # A shard whose recorded OUT is no absolute path (a scheme, here) links nothing.
    with open(shards[0]) as f:
        doc = json.load(f)
    doc["out"] = "javascript:alert(1)"
    with open(shards[0], "w") as f:
        json.dump(doc, f)
    subprocess.run(merge, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    open_clean(browser, index, failures)
    why = "no page: its shard records no output directory (merge --pairs-root SHARD.json=DIR " \
          "gives one)"
    failures.equal(sum(r["why"] == why for r in js(browser, ROWS_JS)), len(doc["pairs"]),
                   "the pairs of a shard whose out is not a path")
    failures.equal(browser.evaluate("[...document.links].filter(a => a.protocol !== 'file:')"
                                    ".length"), 0, "links that are not files")


# ---------------------------------------------------------------- spans and spots

# A changed middle made to break out of the markup, with a control character.
EVIL_SPAN = "</script><img src=x onerror=\"window.pwned = 'span'\">\x07"
EVIL_NOTE = "</text><script>window.pwned=1</script>"


def span_part(after):
    """A note whose two lines change in their middles, and two notes that
    stand on one spot: 40 deleted in AFTER, 41 created in its place."""
    lines = ["PLAIN 0.3 X 45", "KEEP " + EVIL_SPAN + " END"] if after else \
        ["PLAIN 0.5 X 45", "KEEP <b> END"]
    note = {"tag": 40 if not after else 41, "sheet": 10, "origin": [60, 20, 0],
            "texts": [{"char_size": 3, "lines": ["OLD " + EVIL_NOTE if not after else
                                                 "NEW " + EVIL_NOTE]}]}
    return {"format": "kestal-part/1", "file": "spans.prt",
            "drawings": [{"tag": 10, "name": "SHEET 1", "views": [11]}],
            "views": [{"tag": 11, "name": "ALL@1", "borders": [0, 0, 200, 100]}],
            "annotations": [{"tag": 20, "sheet": 10, "origin": [10, 80, 0],
                             "texts": [{"char_size": 3, "lines": lines}]}, note]}


def case_spans(args, browser, failures):
    """A text's changed middle marked in colour and by strike and underline;
    two objects drawn on one spot separated in a callout, both readable and
    selectable; hostile texts in both shown as text."""
    page = os.path.join(args.work, "edited.html")
    run_tool(args, args.tool, ["--html", page], example(args, "before"),
             example(args, "after-text-edited"))
    open_clean(browser, page, failures)
    spans = browser.evaluate("""[...document.querySelectorAll('#list .span')].map(e => {
        var s = getComputedStyle(e);
        return [e.closest('td').className, e.tagName, e.textContent, s.color,
                s.backgroundColor, s.textDecorationLine];})""")
    failures.equal([x[:3] for x in spans], [["old", "DEL", "5"], ["new", "INS", "3"]],
                   "the marked middles of the edited text")
    if len(spans) == 2:
        failures.equal((spans[0][5], spans[1][5]), ("line-through", "underline"),
                       "the cue without colour: strike and underline")
        failures.check(spans[0][3] != spans[1][3] and spans[0][4] != spans[1][4],
                       "removed and inserted in one colour: %r" % spans)
        failures.check(spans[0][4] != "rgba(0, 0, 0, 0)",
                       "the removed middle has no background: %r" % spans[0])
    cells = browser.evaluate("[...document.querySelectorAll('#list td.old, #list td.new')]"
                             ".map(td => td.textContent)")
    failures.equal(cells, ['"BREAK ALL SHARP EDGES 0.5 X 45"', '"BREAK ALL SHARP EDGES 0.3 X 45"'],
                   "the two texts around their marks")

    paths = write_parts(args, "spans", span_part)
    page = os.path.join(args.work, "spans.html")
    run_tool(args, args.tool, ["--html", page], *paths)
    open_clean(browser, page, failures)
    failures.equal(browser.evaluate("window.pwned === undefined ? null : window.pwned"), None,
                   "script run from a text")
    failures.equal(browser.evaluate("document.querySelectorAll('script, img').length"), 1,
                   "elements besides the page's own script")
    marked = browser.evaluate("[...document.querySelectorAll('#list li[data-tag=\"20\"] .span')]"
                              ".map(e => e.tagName + ' ' + e.textContent)")
    # "KEEP <b> END" -> "KEEP </script>... END": the "<" is common to both.
    failures.equal(marked, ["DEL 5", "INS 3", "DEL b>",
                            "INS " + json.dumps(EVIL_SPAN, ensure_ascii=False)[2:-1]],
                   "the marked middles of both lines")

    # The two notes on one spot: a row each, both shown, apart, each leading
    # to the spot and selecting its object.
    rows = js(browser, """
        var svg = document.querySelector('svg.sheet');
        svg.scrollIntoView({block: 'center'});
        var frame = svg.getBoundingClientRect();
        return [...svg.querySelectorAll('.callout .obj.row')].map(function (g) {
          var r = g.querySelector('.cbox').getBoundingClientRect();
          var lead = g.querySelector('.lead');
          var end = lead.getPointAtLength(lead.getTotalLength());
          return {tag: g.dataset.tag, cls: g.getAttribute('class'),
                  text: g.querySelector('text').textContent,
                  box: [r.left, r.top, r.right, r.bottom],
                  inside: r.left >= frame.left && r.right <= frame.right &&
                          r.top >= frame.top && r.bottom <= frame.bottom,
                  visible: getComputedStyle(g).visibility === 'visible' &&
                           getComputedStyle(g).display !== 'none',
                  end: [end.x, -end.y]};
        });""")
    failures.equal([(r["tag"], r["cls"]) for r in rows],
                   [("40", "obj deleted nc row"), ("41", "obj created nc row")],
                   "the callout's rows")
    failures.equal(browser.evaluate("[...document.querySelectorAll('#list .where')].map("
                                    "e => e.textContent)"),
                   ["SHEET 1", "SHEET 1; on one spot with 41", "SHEET 1; on one spot with 40"],
                   "where the list says each object is")
    failures.equal([r["text"] for r in rows],
                   ["40 note deleted: OLD " + EVIL_NOTE,
                    "41 note created: NEW " + EVIL_NOTE], "the rows' texts")
    if len(rows) == 2:
        a, b = rows[0]["box"], rows[1]["box"]
        failures.check(a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1],
                       "the two rows overlap: %r %r" % (a, b))
        for r in rows:
            failures.check(r["inside"] and r["visible"] and r["box"][2] - r["box"][0] > 20 and
                           r["box"][3] - r["box"][1] > 5, "row %s not shown: %r" % (r["tag"], r))
            failures.near(r["end"][0], 60, 0.01, "row %s leads to the spot, x" % r["tag"])
            failures.near(r["end"][1], 20, 0.01, "row %s leads to the spot, y" % r["tag"])
            x, y = (r["box"][0] + r["box"][2]) / 2, (r["box"][1] + r["box"][3]) / 2
            browser.click(x, y)
            failures.equal(browser.evaluate(
                "document.querySelector('#list li.item[aria-selected=true]')?.dataset.tag"),
                r["tag"], "a click on row %s selects its object" % r["tag"])


# ---------------------------------------------------------------- spots

def spot_note(origin, text=None, size=5, line=None):
    """A note at origin: with one line of text at char size size, or without
    text, drawn as its origin or as a line from it to line's end."""
    note = {"origin": [origin[0], origin[1], 0]}
    if text is not None:
        note["texts"] = [{"char_size": size, "lines": [text]}]
    if line is not None:
        note["lines"] = [{"type_and_sequence": 1,
                          "edlines": [[origin[0], origin[1], line[0], line[1]]]}]
    return note


# The first note of most pairs: "AAAA" at char size 5 is 12 wide (0.6 of the
# size a character) and 5 high, from (60, 15) to (72, 20).
SPOT_A = spot_note((60, 20), "AAAA")
# Each sheet: what it shows, its notes (deleted ones in BEFORE, created ones
# in AFTER), and the groups of their indexes that are on one spot.
SPOT_CASES = [
    ("0.3 apart, less than a terminator's radius", [SPOT_A, spot_note((72.3, 20), "BBBB")], []),
    ("touching side by side", [SPOT_A, spot_note((72, 20), "BBBB")], []),
    ("overlapping by a fifth of the width", [SPOT_A, spot_note((69.6, 20), "BBBB")], []),
    ("overlapping by a quarter exactly", [SPOT_A, spot_note((69, 20), "BBBB")], [[0, 1]]),
    ("overlapping by a half", [SPOT_A, spot_note((66, 20), "BBBB")], [[0, 1]]),
    ("overlapping by a fifth of the height", [SPOT_A, spot_note((60, 16), "BBBB")], []),
    ("a small text within a big one",
     [spot_note((60, 20), "AAAAAAAA", size=10), spot_note((62, 18), "BB")], [[0, 1]]),
    ("a small text a sixth into a big one",
     [spot_note((60, 20), "AAAAAAAA", size=10), spot_note((107, 18), "BB")], []),
    ("two notes without text on one point", [spot_note((60, 20)), spot_note((60, 20))], [[0, 1]]),
    ("two notes without text 0.3 apart", [spot_note((60, 20)), spot_note((60.3, 20))], []),
    ("a note without text on a text", [SPOT_A, spot_note((65, 18))], [[0, 1]]),
    ("a line with 12 of its 40 on a text", [SPOT_A, spot_note((40, 17), line=(80, 17))],
     [[0, 1]]),
    ("a line with 2 of its 20 on a text", [SPOT_A, spot_note((70, 17), line=(90, 17))], []),
    ("a chain of three, the outer two touching",
     [SPOT_A, spot_note((66, 20), "BBBB"), spot_note((72, 20), "CCCC")], [[0, 1, 2]]),
]


def spot_tag(case, index):
    return 1000 + 10 * case + index


def spot_part(after):
    """A sheet for each of SPOT_CASES; a case's first note is deleted, the
    others created."""
    drawings, views, notes = [], [], []
    for case, (_, case_notes, _) in enumerate(SPOT_CASES, 1):
        drawings.append({"tag": 10 * case, "name": "SPOT %d" % case, "views": [10 * case + 1]})
        views.append({"tag": 10 * case + 1, "name": "V%d@1" % case, "borders": [0, 0, 200, 100]})
        for index, note in enumerate(case_notes):
            if (index > 0) == after:
                notes.append(dict(note, tag=spot_tag(case, index), sheet=10 * case))
    return {"format": "kestal-part/1", "file": "spots.prt", "drawings": drawings,
            "views": views, "annotations": notes}


def case_spots(args, browser, failures):
    """Which listed objects are on one spot: texts at their estimated width,
    or an object without text by its drawing, overlapping by a quarter of the
    smaller at least. Each sheet shows a callout for each group and none
    else, and the list says with which others each object shares its spot."""
    paths = write_parts(args, "spots", spot_part)
    page = os.path.join(args.work, "spots.html")
    run_tool(args, args.tool, ["--html", page], *paths)
    open_clean(browser, page, failures)
    callouts = browser.evaluate("""Object.fromEntries([...document.querySelectorAll(
        'section.sheet-panel')].map(s => [s.dataset.sheet, [...s.querySelectorAll('.callout')]
        .map(c => [...c.querySelectorAll('.obj.row')].map(function (g) {
          var r = g.getBoundingClientRect(), st = getComputedStyle(g);
          return [Number(g.dataset.tag), r.width > 20 && r.height > 5 &&
                  st.visibility === 'visible' && st.display !== 'none'];
        }))]))""")
    where = browser.evaluate("Object.fromEntries([...document.querySelectorAll('#list li.item')]"
                             ".map(li => [li.dataset.tag, li.querySelector('.where')"
                             ".textContent]))")
    for case, (what, notes, groups) in enumerate(SPOT_CASES, 1):
        tags = [[spot_tag(case, i) for i in group] for group in groups]
        got = callouts.get(str(10 * case))
        failures.equal([[tag for tag, _ in rows] for rows in got or []], tags,
                       "%s: the callouts' rows" % what)
        for rows in got or []:
            failures.check(all(shown for _, shown in rows),
                           "%s: a row not shown: %r" % (what, rows))
        want = {}
        for index in range(len(notes)):
            tag = spot_tag(case, index)
            others = [t for group in tags if tag in group for t in group if t != tag]
            want[str(tag)] = "SPOT %d" % case + (
                "; on one spot with " + ", ".join(map(str, others)) if others else "")
        failures.equal({tag: text for tag, text in where.items() if tag in want}, want,
                       "%s: where the list says each is" % what)


# ---------------------------------------------------------------- nights

def case_nights(args, browser, failures):
    """Two nights of a kestal-corpus corpus, the second checked against the
    first: the index's rows agree with the corpus's record (new, known and
    moved failures, fixed and constant pairs passing), the new ones first,
    and the since filter leaves exactly the new ones."""
    if not args.corpus_tool:
        raise RuntimeError("nights: give --corpus-tool KESTAL_CORPUS")
    common = ["--pairs", "30", "--sizes", "5,12", "--changed", "0.3", "--seed", "5"]
    for night in ("1", "2"):
        subprocess.run([args.corpus_tool, "night" + night, "--night", night] + common,
                       cwd=args.work, check=True, stdout=subprocess.DEVNULL)
    first = subprocess.run([args.tool, "batch", "-q", "--dir", "night1", "--out", "o1", "--json",
                            "night1.json"], cwd=args.work)
    # One pair that failed both nights is gone from the second.
    with open(os.path.join(args.work, "night2", "corpus.json")) as f:
        corpus = {p["name"]: p["since_last_night"] for p in json.load(f)["pairs"]}
    gone = sorted(n for n, s in corpus.items() if s == "known")[0]
    del corpus[gone]
    for side in ("before", "after"):
        os.remove(os.path.join(args.work, "night2", "%s.%s.json" % (gone, side)))
    second = subprocess.run([args.tool, "batch", "-q", "--dir", "night2", "--out", "o2",
                             "--baseline", "night1.json", "--html", "index.html"], cwd=args.work)
    failures.equal((first.returncode, second.returncode), (1, 1), "the nights' exit statuses")
    index = os.path.join(args.work, "index.html")
    open_clean(browser, index, failures)
    rows = js(browser, ROWS_JS)
    want = {"new": ("new", "failing"), "known": ("known", "failing"),
            "moved": ("known", "failing"), "fixed": ("none", "passing"),
            "constant": ("none", "passing")}
    failures.equal({r["name"]: (r["since"], r["table"]) for r in rows},
                   {name: want[since] for name, since in corpus.items()},
                   "each pair's since and table against corpus.json")
    failures.check(all(set(corpus.values()) & {k} for k in ("new", "moved", "fixed")),
                   "the corpus lacks a kind of pair: %r" % sorted(set(corpus.values())))
    order = [r["since"] for r in rows if r["table"] == "failing"]
    failures.equal(order, sorted(order, key=lambda s: s != "new"), "new failures first")
    again = browser.evaluate("[...document.querySelectorAll('tr.pair')].filter(tr =>"
                             " tr.textContent.includes('changed again')).map(tr =>"
                             " tr.querySelector('td.name a').textContent)")
    failures.equal(sorted(again), sorted(n for n, s in corpus.items() if s == "moved"),
                   "the pairs whose failures moved further")
    check_links(browser, failures, "night 2", rows)
    listed = browser.evaluate("Object.fromEntries(['fixed', 'gone'].map(id => [id,"
                              " [...document.querySelectorAll('#' + id + ' li')].map("
                              "li => li.textContent)]))")
    failures.equal(listed, {
        "fixed": ["%s, violated in the baseline" % n for n, s in sorted(corpus.items())
                  if s == "fixed"],
        "gone": ["%s, violated in the baseline" % gone]}, "the fixed and the gone pairs")
    for value in ("known", "none"):
        click_box(browser, "since", value)
    shown = [r["name"] for r in js(browser, ROWS_JS) if r["shown"]]
    failures.equal(sorted(shown), sorted(n for n, s in corpus.items() if s == "new"),
                   "only the new failures with known and none off")


CASES = {"moved": case_moved, "examples": case_examples, "hostile": case_hostile,
         "edges": case_edges, "simplified": case_simplified, "index": case_index,
         "triage": case_triage, "spans": case_spans, "spots": case_spots,
         "nights": case_nights}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--tool", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--corpus-tool", help="kestal-corpus, for the nights case")
    args = parser.parse_args()
    args.work = os.path.join(os.path.abspath(args.work), args.case)
    args.examples = os.path.abspath(args.examples)
    args.tool = os.path.abspath(args.tool)
    if args.corpus_tool:
        args.corpus_tool = os.path.abspath(args.corpus_tool)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    try:
        browser = cdp.Browser(directory=args.work)
    except cdp.BrowserUnavailable as error:
        print("browser test %s: the browser cannot run here: %s" % (args.case, error))
        if os.environ.get("CI") == "true":
            print("under CI=true that is a failure")
            return 1
        return SKIP
    failures = Failures()
    try:
        with browser:
            CASES[args.case](args, browser, failures)
    except (RuntimeError, cdp.ProtocolError, TimeoutError) as error:
        failures.check(False, str(error))
    for message in failures.messages:
        print("FAILED: " + message)
    if failures.messages:
        return 1
    print("browser test %s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
