/*
 * The HTML page of one check. The sheets are drawn from the part files in
 * drawing coordinates (y up; the SVG's y is its negation), each object in the
 * look of its outcome in the result: a changed one twice, its BEFORE state
 * dashed under its AFTER state. The page carries no data for its script: the
 * script only links what the markup already says (data-tag attributes), so no
 * text from a part file ever reaches a script.
 */
#include "html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "outputs.h"
#include "page_assets.h"
#include "text.h"

namespace kestal_check {

namespace {

// More annotations than this in the two parts (by tag), and the unchanged
// ones are drawn simplified: their lines, arcs and text boxes as one path per
// sheet, no text, no terminators, not clickable. The page then stays a few
// megabytes of markup that a browser lays out in about a second.
constexpr std::size_t kDetailLimit = 4000;

// Coordinates beyond this are no drawing's (a browser takes SVG numbers in
// single precision): such an element is left out rather than drawn wrong.
constexpr double kFar = 1e12;

bool drawable(double v) { return std::isfinite(v) && std::fabs(v) <= kFar; }
bool finite(double a, double b) { return drawable(a) && drawable(b); }

// ---------------------------------------------------------------- text

// A number of the SVG: short, the same on every run and platform, never "nan".
void put_number(std::string& out, double value) {
    if (!drawable(value) || value == 0) {
        out += '0';
        return;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    out += buffer;
}

std::string number(double value) {
    std::string out;
    put_number(out, value);
    return out;
}

// A text line as the sheet shows it: ${NAME} replaced by the part's attribute,
// $${ as a literal ${ (as the host's text parser reads it); a reference to an
// attribute the part does not have stays as written.
std::string resolved(const std::string& line,
                     const std::map<std::string, std::string>& attributes) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, 3, "$${") == 0) {
            out += "${";
            i += 3;
            continue;
        }
        if (line.compare(i, 2, "${") == 0) {
            std::size_t close = line.find('}', i + 2);
            if (close != std::string::npos) {
                auto found = attributes.find(line.substr(i + 2, close - i - 2));
                if (found != attributes.end()) {
                    out += found->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += line[i];
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------- geometry

struct Box {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(double x, double y) {
        if (!finite(x, y)) return;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    bool empty() const { return x0 > x1; }
};

// ---------------------------------------------------------------- parts

// One part's objects by tag, and the sheet each lies on.
struct PartIndex {
    const hostsim::Part* part = nullptr;
    std::map<tag_t, const hostsim::View*> views;
    std::map<tag_t, const hostsim::Annotation*> annotations;
    std::map<tag_t, const hostsim::Drawing*> drawings;
    std::map<tag_t, tag_t> drawing_of_view;  // the first drawing that lists it

    explicit PartIndex(const hostsim::Part& p) : part(&p) {
        for (const hostsim::Drawing& d : p.drawings) {
            drawings.emplace(d.tag, &d);
            for (tag_t v : d.views) drawing_of_view.emplace(v, d.tag);
        }
        for (const hostsim::View& v : p.views) views.emplace(v.tag, &v);
        for (const hostsim::Annotation& a : p.annotations) annotations.emplace(a.tag, &a);
    }

    tag_t sheet_of(const hostsim::View& v) const {
        auto found = drawing_of_view.find(v.tag);
        return found == drawing_of_view.end() ? 0 : found->second;
    }
    // Its sheet, else the sheet of its first view, else none.
    tag_t sheet_of(const hostsim::Annotation& a) const {
        if (a.sheet != 0 && drawings.count(a.sheet)) return a.sheet;
        if (a.first_view && *a.first_view != 0) {
            auto found = drawing_of_view.find(*a.first_view);
            if (found != drawing_of_view.end()) return found->second;
        }
        return 0;
    }

    // Where a terminator lies on the sheet: a model point of a member view is
    // mapped into the view's drawing coordinates as the host maps it; any
    // other point is a drawing point already.
    hostsim::Point on_sheet(const hostsim::Terminator& t) const {
        if (t.view != 0) {
            auto found = views.find(t.view);
            if (found != views.end() && found->second->member)
                return hostsim::map_model_point(found->second->projection, t.point);
        }
        return t.point;
    }
};

// ---------------------------------------------------------------- what is drawn

enum class Look { unchanged, changed, deleted, created, tolerated };

const char* look_name(Look look) {
    switch (look) {
    case Look::changed: return "changed";
    case Look::deleted: return "deleted";
    case Look::created: return "created";
    case Look::tolerated: return "tolerated";
    case Look::unchanged: break;
    }
    return "unchanged";
}

Look look_of(Outcome outcome) {
    switch (outcome) {
    case Outcome::changed: return Look::changed;
    case Outcome::deleted: return Look::deleted;
    case Outcome::created: return Look::created;
    case Outcome::tolerated: return Look::tolerated;
    }
    return Look::changed;
}

const char* outcome_text(Outcome outcome) {
    switch (outcome) {
    case Outcome::changed: return "changed";
    case Outcome::deleted: return "deleted";
    case Outcome::created: return "created";
    case Outcome::tolerated: return "remade, tolerated";
    }
    return "";
}

// One state of an object as drawn: an annotation or a view of one part.
struct State {
    const hostsim::Annotation* annotation = nullptr;
    const hostsim::View* view = nullptr;
    const PartIndex* part = nullptr;
    explicit operator bool() const { return annotation || view; }
};

// An object on one sheet: the state it is drawn in (now) and, for a changed
// object, its BEFORE state drawn dashed beneath (was).
struct Item {
    tag_t tag = 0;
    Look look = Look::unchanged;
    const ObjectResult* result = nullptr;
    State now, was;
    bool is_view() const { return (now ? now.view : was.view) != nullptr; }
};

struct Sheet {
    tag_t tag = 0;  // 0: the panel of the objects on no sheet
    std::string name;
    std::vector<Item> items;
    std::map<tag_t, std::size_t> index;
    Box box;

    Item& item(tag_t tag, Look look, const ObjectResult* result) {
        auto found = index.find(tag);
        if (found != index.end()) return items[found->second];
        index.emplace(tag, items.size());
        items.push_back(Item{tag, look, result, State{}, State{}});
        return items.back();
    }
};

void extend(Box& box, const State& s) {
    if (s.view) {
        const auto& b = s.view->borders;
        if (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0) {
            box.add(b[0], b[1]);
            box.add(b[2], b[3]);
        }
        box.add(s.view->reference_point[0], s.view->reference_point[1]);
        return;
    }
    const hostsim::Annotation& a = *s.annotation;
    for (const hostsim::Line& line : a.lines) {
        for (const hostsim::Edline& e : line.edlines) {
            if (!finite(e.x1, e.y1) || !finite(e.x2, e.y2)) continue;
            box.add(e.x1, e.y1);
            box.add(e.x2, e.y2);
        }
    }
    for (const hostsim::Arc& arc : a.arcs) {
        if (!finite(arc.cx, arc.cy) || !drawable(arc.radius)) continue;
        box.add(arc.cx - arc.radius, arc.cy - arc.radius);
        box.add(arc.cx + arc.radius, arc.cy + arc.radius);
    }
    for (const hostsim::Terminator& t : a.terminators) {
        hostsim::Point p = s.part->on_sheet(t);
        box.add(p.x, p.y);
    }
    box.add(a.origin.x, a.origin.y);
    const hostsim::TextBox& tb = a.text_box;
    if (tb.length != 0 || tb.height != 0) {
        box.add(tb.location.x, tb.location.y);
        box.add(tb.location.x + tb.length, tb.location.y + tb.height);
    }
}

// ---------------------------------------------------------------- SVG

// Appends an SVG point: drawing x, and y negated (the SVG's y points down).
void put_point(std::string& d, double x, double y) {
    put_number(d, x);
    d += ' ';
    put_number(d, -y);
}

// Lines as one path: each edline a segment, joined to the last one where it
// starts at its end.
void put_lines(std::string& d, const hostsim::Annotation& a) {
    for (const hostsim::Line& line : a.lines) {
        bool have_last = false;
        double lx = 0, ly = 0;
        for (const hostsim::Edline& e : line.edlines) {
            if (!finite(e.x1, e.y1) || !finite(e.x2, e.y2)) {
                have_last = false;
                continue;
            }
            if (!have_last || e.x1 != lx || e.y1 != ly) {
                d += 'M';
                put_point(d, e.x1, e.y1);
            }
            d += 'L';
            put_point(d, e.x2, e.y2);
            lx = e.x2;
            ly = e.y2;
            have_last = true;
        }
    }
}

// Arcs run counterclockwise from the start angle to the end angle (radians)
// of their first angle record; one without angles, or of a whole turn or
// more, is a circle.
void put_arcs(std::string& d, const hostsim::Annotation& a) {
    constexpr double kTurn = 6.283185307179586;
    for (const hostsim::Arc& arc : a.arcs) {
        const double r = arc.radius;
        if (!finite(arc.cx, arc.cy) || !drawable(r) || r <= 0) continue;
        double start = 0, sweep = kTurn;
        if (!arc.angles.empty()) {
            start = arc.angles[0][0];
            sweep = arc.angles[0][1] - start;
            if (!std::isfinite(start) || !std::isfinite(sweep)) continue;
            if (sweep < 0) sweep = std::fmod(sweep, kTurn) + kTurn;
        }
        std::string radii = number(r) + ' ' + number(r) + " 0 ";
        if (sweep >= kTurn - 1e-9) {
            d += 'M';
            put_point(d, arc.cx + r, arc.cy);
            d += 'A' + radii + "1 0 ";
            put_point(d, arc.cx - r, arc.cy);
            d += 'A' + radii + "1 0 ";
            put_point(d, arc.cx + r, arc.cy);
            continue;
        }
        const double end = start + sweep;
        d += 'M';
        put_point(d, arc.cx + r * std::cos(start), arc.cy + r * std::sin(start));
        // Counterclockwise with y up is the SVG's negative sweep direction.
        d += 'A' + radii + (sweep > kTurn / 2 ? "1" : "0") + " 0 ";
        put_point(d, arc.cx + r * std::cos(end), arc.cy + r * std::sin(end));
    }
}

void put_rectangle_path(std::string& d, double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    d += 'M';
    put_point(d, x, y);
    d += 'H';
    put_number(d, x + w);
    d += 'V';
    put_number(d, -(y + h));
    d += 'H';
    put_number(d, x);
    d += 'Z';
}

void put_rect(std::string& out, const char* cls, double x0, double y0, double x1, double y1) {
    if (!finite(x0, y0) || !finite(x1, y1)) return;
    out += "<rect class=\"";
    out += cls;
    out += "\" x=\"";
    put_number(out, std::min(x0, x1));
    out += "\" y=\"";
    put_number(out, -std::max(y0, y1));
    out += "\" width=\"";
    put_number(out, std::fabs(x1 - x0));
    out += "\" height=\"";
    put_number(out, std::fabs(y1 - y0));
    out += "\"/>";
}

void put_path(std::string& out, const char* cls, const std::string& d) {
    if (d.empty()) return;
    out += "<path class=\"";
    out += cls;
    out += "\" d=\"";
    out += d;
    out += "\"/>";
}

// A small cross at a point (an origin, a view's reference point).
void put_cross(std::string& d, double x, double y, double size) {
    if (!finite(x, y)) return;
    d += 'M';
    put_point(d, x - size, y);
    d += 'h';
    put_number(d, 2 * size);
    d += 'M';
    put_point(d, x, y - size);
    d += 'v';
    put_number(d, -2 * size);
}

void put_svg_text(std::string& out, const char* cls, double x, double y, double size,
                  const char* anchor, const std::string& text) {
    if (!finite(x, y)) return;
    out += "<text class=\"";
    out += cls;
    out += "\" x=\"";
    put_number(out, x);
    out += "\" y=\"";
    put_number(out, -y);
    out += "\" font-size=\"";
    put_number(out, size);
    out += '"';
    if (anchor) {
        out += " text-anchor=\"";
        out += anchor;
        out += '"';
    }
    out += '>';
    append_html(out, text);
    out += "</text>";
}

// Sizes of the marks that the part file gives no size for, in drawing units.
struct Marks {
    double dot = 1;    // terminator radius
    double cross = 1;  // half the origin cross
    double label = 3;  // view names
};

void draw_annotation(std::string& out, const State& s, const char* cls, bool hit,
                     const Marks& marks) {
    const hostsim::Annotation& a = *s.annotation;
    out += "<g class=\"st ";
    out += cls;
    out += "\">";
    std::string d;
    put_lines(d, a);
    put_arcs(d, a);
    put_path(out, "geo", d);
    if (hit) put_path(out, "hit", d);

    std::string dots;
    for (const hostsim::Terminator& t : a.terminators) {
        hostsim::Point p = s.part->on_sheet(t);
        if (!finite(p.x, p.y)) continue;
        dots += 'M';
        put_point(dots, p.x - marks.dot, p.y);
        const std::string r = number(marks.dot);
        dots += 'a' + r + ' ' + r + " 0 1 0 " + number(2 * marks.dot) + " 0";
        dots += 'a' + r + ' ' + r + " 0 1 0 " + number(-2 * marks.dot) + " 0Z";
    }
    put_path(out, "term", dots);

    std::string origin;
    put_cross(origin, a.origin.x, a.origin.y, marks.cross);
    put_path(out, "orig", origin);

    const hostsim::TextBox& tb = a.text_box;
    const bool box = tb.length != 0 || tb.height != 0;
    if (box) {
        put_rect(out, "tbox", tb.location.x, tb.location.y, tb.location.x + tb.length,
                 tb.location.y + tb.height);
    }
    // Lines from the top of the text box down, one character size each and a
    // half between; without a box from the origin.
    double top = box ? tb.location.y + std::max(tb.height, 0.0) : a.origin.y;
    bool first = true;
    for (const hostsim::TextBlock& block : a.texts) {
        if (block.unavailable) continue;
        double size =
            block.char_size > 0 && drawable(block.char_size) ? block.char_size : marks.label;
        if (first && !box) top += size;
        first = false;
        double x = box ? tb.location.x : a.origin.x;
        const char* anchor = nullptr;
        if (block.justification == 2) {
            anchor = "middle";
            if (box) x += tb.length / 2;
        } else if (block.justification == 3) {
            anchor = "end";
            if (box) x += tb.length;
        }
        for (const std::string& line : block.lines) {
            put_svg_text(out, "tx", x, top - size, size, anchor,
                         resolved(line, s.part->part->attributes));
            top -= size * 1.5;
        }
    }
    out += "</g>";
}

void draw_view(std::string& out, const State& s, const char* cls, bool hit, const Marks& marks) {
    const hostsim::View& v = *s.view;
    out += "<g class=\"st ";
    out += cls;
    if (v.out_of_date) out += " ood";
    out += "\">";
    const auto& b = v.borders;
    const bool borders = b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0;
    double label_x = v.reference_point[0], label_y = v.reference_point[1];
    if (borders) {
        put_rect(out, "vb", b[0], b[1], b[2], b[3]);
        if (hit) put_rect(out, "hit", b[0], b[1], b[2], b[3]);
        label_x = std::min(b[0], b[2]) + marks.label * 0.4;
        label_y = std::max(b[1], b[3]) - marks.label * 1.2;
    }
    std::string cross;
    put_cross(cross, v.reference_point[0], v.reference_point[1], marks.cross * 1.5);
    put_path(out, "ref", cross);
    put_svg_text(out, "vn", label_x, label_y, marks.label, nullptr, v.name);
    if (v.out_of_date)
        put_svg_text(out, "vood", label_x, label_y - marks.label * 1.3, marks.label * 0.8, nullptr,
                     "out of date");
    out += "</g>";
}

void put_tag(std::string& out, tag_t tag) { out += std::to_string(tag); }

void draw_item(std::string& out, const Item& item, const Marks& marks) {
    out += "<g class=\"obj ";
    out += look_name(item.look);
    if (item.result) out += " nc";
    out += "\" data-tag=\"";
    put_tag(out, item.tag);
    out += "\">";
    if (item.result) {
        out += "<title>";
        put_tag(out, item.tag);
        out += ' ';
        append_html(out, item.result->kind);
        out += ": ";
        out += outcome_text(item.result->outcome);
        out += "</title>";
    }
    const bool hit = item.result != nullptr;
    if (item.was) {
        if (item.was.view)
            draw_view(out, item.was, "was", hit, marks);
        else
            draw_annotation(out, item.was, "was", hit, marks);
    }
    if (item.now) {
        if (item.now.view)
            draw_view(out, item.now, "now", hit, marks);
        else
            draw_annotation(out, item.now, "now", hit, marks);
    }
    out += "</g>";
}

// The unchanged annotations of a large part: lines, arcs and text boxes only.
void put_simplified(std::string& d, const State& s) {
    const hostsim::Annotation& a = *s.annotation;
    put_lines(d, a);
    put_arcs(d, a);
    const hostsim::TextBox& tb = a.text_box;
    if (tb.length != 0 || tb.height != 0)
        put_rectangle_path(d, tb.location.x, tb.location.y, tb.length, tb.height);
}

// ---------------------------------------------------------------- one spot

// Where two listed objects are drawn on one spot of the sheet (a note
// deleted and another made in its place), their drawings hide each other.
// The page then also draws a callout beside the spot: one row per object, in
// its look, with a leader line to where it stands, each selectable like the
// object itself.

// More listed annotations than this on a sheet, and the page looks for no
// shared spots (the search compares them in pairs).
constexpr std::size_t kSpotLimit = 4000;
constexpr std::size_t kCalloutRows = 12;     // rows of one callout; the rest are counted
constexpr std::size_t kCalloutLetters = 60;  // code points of a row's text

// Where an annotation state's texts stand, their width estimated (the page
// knows no font): lines of size s go down from the origin, or from the top of
// the text box, 0.6 s a character; with its text box. Without texts, where it
// is drawn.
Box label_box(const State& s, const Marks& marks) {
    Box box;
    const hostsim::Annotation& a = *s.annotation;
    const hostsim::TextBox& tb = a.text_box;
    const bool has_box = tb.length != 0 || tb.height != 0;
    if (has_box) {
        box.add(tb.location.x, tb.location.y);
        box.add(tb.location.x + tb.length, tb.location.y + tb.height);
    }
    double top = has_box ? tb.location.y + std::max(tb.height, 0.0) : a.origin.y;
    const double x = has_box ? tb.location.x : a.origin.x;
    for (const hostsim::TextBlock& block : a.texts) {
        if (block.unavailable) continue;
        const double size =
            block.char_size > 0 && drawable(block.char_size) ? block.char_size : marks.label;
        for (const std::string& line : block.lines) {
            box.add(x, top);
            box.add(x + 0.6 * size * double(line.size()), top - size);
            top -= size * 1.5;
        }
    }
    if (box.empty()) extend(box, s);
    return box;
}

// Whether two objects stand on one spot: their boxes overlap by a quarter of
// the smaller one at least. Boxes that only touch or come near, as neighbours
// in a row do, are apart. A box without height or width (a point, a line) is
// smaller than one with both and is measured along the sides it has: a point
// is on the spot where it lies on the other, a line where a quarter of its
// length does.
bool one_spot(const Box& a, const Box& b) {
    if (a.empty() || b.empty()) return false;
    const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (w < 0 || h < 0) return false;
    struct Size {
        bool wide, high;
        double measure;
    };
    auto size_of = [](const Box& box) {
        const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
        return Size{bw > 0, bh > 0, (bw > 0 ? bw : 1) * (bh > 0 ? bh : 1)};
    };
    const Size sa = size_of(a), sb = size_of(b);
    auto sides = [](const Size& s) { return int(s.wide) + int(s.high); };
    const bool a_smaller =
        sides(sa) != sides(sb) ? sides(sa) < sides(sb) : sa.measure <= sb.measure;
    const Size& smaller = a_smaller ? sa : sb;
    const double covered = (smaller.wide ? w : 1) * (smaller.high ? h : 1);
    return covered >= 0.25 * smaller.measure;
}

bool overlap(const Box& a, const Box& b, double slack) {
    return !a.empty() && !b.empty() && a.x0 <= b.x1 + slack && b.x0 <= a.x1 + slack &&
           a.y0 <= b.y1 + slack && b.y0 <= a.y1 + slack;
}

// Listed annotations on one spot, in the sheet's order, and where they are.
struct Spot {
    std::vector<const Item*> items;
    Box box;
};

const State& shown_state(const Item& item) { return item.now ? item.now : item.was; }

// The groups of two or more listed annotations whose labels stand on one
// spot, each joined with every one it shares a spot with (and theirs).
std::vector<Spot> shared_spots(const Sheet& sheet, const Marks& marks) {
    std::vector<const Item*> listed;
    std::vector<Box> boxes;
    for (const Item& item : sheet.items) {
        if (!item.result || item.is_view() || !shown_state(item).annotation) continue;
        listed.push_back(&item);
        boxes.push_back(label_box(shown_state(item), marks));
    }
    if (listed.size() < 2 || listed.size() > kSpotLimit) return {};
    std::vector<std::size_t> group(listed.size());
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
    auto root = [&](std::size_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    // Two already in one group are not measured again: on a spot of
    // thousands, that is nearly every pair.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        for (std::size_t j = i + 1; j < listed.size(); ++j) {
            const std::size_t a = root(i), b = root(j);
            if (a != b && one_spot(boxes[i], boxes[j])) group[std::max(a, b)] = std::min(a, b);
        }
    }
    std::map<std::size_t, Spot> spots;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Spot& spot = spots[root(i)];
        spot.items.push_back(listed[i]);
        spot.box.add(boxes[i].x0, boxes[i].y0);
        spot.box.add(boxes[i].x1, boxes[i].y1);
    }
    std::vector<Spot> shared;
    for (auto& [first, spot] : spots)
        if (spot.items.size() > 1) shared.push_back(std::move(spot));
    return shared;
}

// A row's text: tag, kind, outcome and the first line the object shows,
// cut to kCalloutLetters code points.
std::string callout_text(const Item& item) {
    const State& s = shown_state(item);
    std::string text = std::to_string(item.tag) + ' ' + item.result->kind + ' ' +
                       outcome_text(item.result->outcome);
    for (const hostsim::TextBlock& block : s.annotation->texts) {
        if (block.unavailable || block.lines.empty()) continue;
        text += ": " + resolved(block.lines.front(), s.part->part->attributes);
        break;
    }
    std::size_t at = 0, letters = 0;
    while (at < text.size() && letters < kCalloutLetters) {
        const std::size_t n = utf8_sequence(text, at);
        at += n ? n : 1;
        ++letters;
    }
    if (at < text.size()) text = text.substr(0, at) + "\xE2\x80\xA6";
    return text;
}

std::size_t letters_of(const std::string& text) {
    std::size_t letters = 0;
    for (std::size_t at = 0; at < text.size(); ++letters) {
        const std::size_t n = utf8_sequence(text, at);
        at += n ? n : 1;
    }
    return letters;
}

// A callout as drawn: its rows' texts and items, and its box on the sheet.
struct Callout {
    const Spot* spot = nullptr;
    std::vector<std::string> rows;
    Box box;
    double row = 0, size = 0;
};

// Lays the callouts out to the right of their spots, each below any earlier
// one it would cover, and grows the sheet's box to hold them.
std::vector<Callout> place_callouts(const std::vector<Spot>& spots, const Marks& marks,
                                    Box* sheet_box) {
    std::vector<Callout> callouts;
    const double size = marks.label, row = size * 1.8;
    for (const Spot& spot : spots) {
        Callout c;
        c.spot = &spot;
        c.size = size;
        c.row = row;
        std::size_t widest = 0;
        for (std::size_t i = 0; i < spot.items.size() && i < kCalloutRows; ++i) {
            c.rows.push_back(callout_text(*spot.items[i]));
            widest = std::max(widest, letters_of(c.rows.back()));
        }
        if (spot.items.size() > kCalloutRows) {
            c.rows.push_back("and " + std::to_string(spot.items.size() - kCalloutRows) +
                             " more in the list");
            widest = std::max(widest, letters_of(c.rows.back()));
        }
        const double width = 0.62 * size * double(widest) + size;
        const double height = row * double(c.rows.size());
        double x0 = spot.box.x1 + 3 * size, y1 = spot.box.y1 + size;
        for (bool moved = true; moved;) {
            moved = false;
            for (const Callout& other : callouts) {
                if (overlap(Box{x0, y1 - height, x0 + width, y1}, other.box, size * 0.5)) {
                    y1 = other.box.y0 - size;
                    moved = true;
                }
            }
        }
        c.box = Box{x0, y1 - height, x0 + width, y1};
        sheet_box->add(c.box.x0, c.box.y0);
        sheet_box->add(c.box.x1, c.box.y1);
        callouts.push_back(std::move(c));
    }
    return callouts;
}

void draw_callout(std::string& out, const Callout& c) {
    out += "<g class=\"callout\">";
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const double top = c.box.y1 - c.row * double(i), middle = top - c.row / 2;
        const bool more = i >= c.spot->items.size() || i >= kCalloutRows;
        if (more) {
            put_svg_text(out, "cmore", c.box.x0 + c.size / 2, top - c.row * 0.7, c.size * 0.9,
                         nullptr, c.rows[i]);
            continue;
        }
        const Item& item = *c.spot->items[i];
        out += "<g class=\"obj ";
        out += look_name(item.look);
        out += " nc row\" data-tag=\"";
        put_tag(out, item.tag);
        out += "\">";
        const State& s = shown_state(item);
        std::string lead;
        lead += 'M';
        put_point(lead, c.box.x0, middle);
        lead += 'L';
        const hostsim::Point& o = s.annotation->origin;
        if (finite(o.x, o.y))
            put_point(lead, o.x, o.y);
        else
            put_point(lead, c.spot->box.x1, c.spot->box.y1);
        put_path(out, "lead", lead);
        put_rect(out, "cbox", c.box.x0, top - c.row + c.row * 0.08, c.box.x1, top - c.row * 0.08);
        put_svg_text(out, "ctx", c.box.x0 + c.size / 2, top - c.row * 0.7, c.size, nullptr,
                     c.rows[i]);
        out += "</g>";
    }
    out += "</g>";
}

// The listed objects that share a spot with each, by tag (for the list).
using SharedSpots = std::map<tag_t, std::vector<tag_t>>;

void draw_sheet(std::string& out, const Sheet& sheet, bool simplify, SharedSpots* shared) {
    Box box = sheet.box;
    if (box.empty()) box = Box{0, 0, 100, 100};
    const double width = box.x1 - box.x0, height = box.y1 - box.y0;
    const double extent = std::max({width, height, 1.0});
    const double margin = extent * 0.03;
    Marks marks;
    marks.dot = extent / 300;
    marks.cross = extent / 250;
    marks.label = std::min(std::max(extent / 100, 1.0), 50.0);
    const std::vector<Spot> spots = shared_spots(sheet, marks);
    for (const Spot& spot : spots)
        for (const Item* item : spot.items)
            for (const Item* other : spot.items)
                if (other != item) (*shared)[item->tag].push_back(other->tag);
    const std::vector<Callout> callouts = place_callouts(spots, marks, &box);
    const double view_width = box.x1 - box.x0, view_height = box.y1 - box.y0;

    out += "<section class=\"sheet-panel\" data-sheet=\"";
    put_tag(out, sheet.tag);
    out += "\"><h2>";
    append_html(out, sheet.name);
    out += "</h2><svg class=\"sheet\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
    put_number(out, box.x0 - margin);
    out += ' ';
    put_number(out, -(box.y1 + margin));
    out += ' ';
    put_number(out, view_width + 2 * margin);
    out += ' ';
    put_number(out, view_height + 2 * margin);
    out += "\" role=\"img\" aria-label=\"";
    append_html(out, sheet.name);
    out += "\">";

    // Constant objects first, so that the coloured ones lie on top; views
    // under annotations.
    std::string bulk;
    for (int pass = 0; pass < 4; ++pass) {
        const bool views = pass % 2 == 0, listed = pass >= 2;
        for (const Item& item : sheet.items) {
            if (item.is_view() != views || (item.result != nullptr) != listed) continue;
            if (simplify && !views && !listed && item.look == Look::unchanged) {
                put_simplified(bulk, item.now ? item.now : item.was);
                continue;
            }
            draw_item(out, item, marks);
        }
        if (pass == 1 && !bulk.empty()) {
            out += "<g class=\"obj unchanged bulk\">";
            put_path(out, "geo", bulk);
            out += "</g>";
        }
    }
    for (const Callout& c : callouts) draw_callout(out, c);
    out += "</svg></section>\n";
}

// ---------------------------------------------------------------- the list

// A field's value as the text output writes it.
void put_value(std::string& out, const nlohmann::json& value) {
    append_html(out, format_value(value));
}

// One side of a text difference, quoted as the text output writes it, with
// its changed middle marked: removed (struck through) in BEFORE, inserted
// (underlined) in AFTER, so the mark reads without its colour and in print.
void put_text_side(std::string& out, const TextChange& t, bool after) {
    const std::string& middle = after ? t.inserted : t.removed;
    out += '"';
    append_html(out, string_piece(t.before.substr(0, t.prefix_bytes)));
    if (!middle.empty()) {
        out += after ? "<ins class=\"span\" title=\"inserted\">"
                     : "<del class=\"span\" title=\"removed\">";
        append_html(out, string_piece(middle));
        out += after ? "</ins>" : "</del>";
    }
    append_html(out, string_piece(t.before.substr(t.before.size() - t.suffix_bytes)));
    out += '"';
}

void list_item(std::string& out, const ObjectResult& r, const std::string& where) {
    const char* look = look_name(look_of(r.outcome));
    out += "<li class=\"item ";
    out += look;
    out += "\" data-tag=\"";
    put_tag(out, r.tag);
    out +=
        "\" tabindex=\"0\" role=\"option\" aria-selected=\"false\"><div class=\"head\">"
        "<span class=\"tag\">";
    put_tag(out, r.tag);
    out += "</span> <span class=\"kind\">";
    append_html(out, r.kind);
    out += "</span> <span class=\"type\">";
    out += std::to_string(r.type) + '/' + std::to_string(r.subtype);
    out += "</span> <span class=\"badge ";
    out += look;
    out += "\">";
    out += outcome_text(r.outcome);
    if (r.outcome == Outcome::tolerated) {
        out += ": ";
        out += outcome_name(r.change);
    }
    out += "</span>";
    if (!r.status.empty()) {
        out += " <span class=\"status\">";
        append_html(out, r.status);
        out += "</span>";
    }
    out += " <span class=\"where\">";
    append_html(out, where);
    out += "</span></div>";
    if (r.has_content) {
        out += "<p class=\"content\">";
        append_html(out, content_text(r));
        out += "</p>";
    }
    if (!r.texts.empty()) {
        out += "<ol class=\"texts\">";
        for (const std::string& text : r.texts) {
            out += "<li><pre>";
            append_html(out, text);
            out += "</pre></li>";
        }
        out += "</ol>";
    }
    if (!r.fields.empty()) {
        out += "<table class=\"fields\">";
        for (const FieldDiff& f : r.fields) {
            out += "<tr><td class=\"path\">";
            append_html(out, f.path);
            if (!f.after_path.empty()) {
                out += "<br><span class=\"after-path\">AFTER: ";
                append_html(out, f.after_path);
                out += "</span>";
            }
            out += "</td><td class=\"old\">";
            if (f.has_text)
                put_text_side(out, f.text, false);
            else
                put_value(out, f.before);
            out += "</td><td class=\"arrow\">&#8594;</td><td class=\"new\">";
            if (f.has_text)
                put_text_side(out, f.text, true);
            else
                put_value(out, f.after);
            out += "</td></tr>";
        }
        out += "</table>";
    }
    out += "</li>\n";
}

// ---------------------------------------------------------------- page

// The page's style and script are page/page.css and page/page.js, embedded
// at build time with the script's hash (page_assets.h).
using page::kScript;
using page::kScriptHash;
using page::kStyle;

void put_swatch(std::string& out, const char* look, const char* label, bool dashed) {
    out += "<li><svg viewBox=\"0 0 28 12\" aria-hidden=\"true\"><g class=\"obj ";
    out += look;
    out += "\">";
    if (dashed) {
        out +=
            "<g class=\"st was\"><path class=\"geo\" d=\"M1 3H27\"/></g>"
            "<g class=\"st now\"><path class=\"geo\" d=\"M1 9H27\"/></g>";
    } else {
        out += "<path class=\"geo\" d=\"M1 6H27\"/>";
    }
    out += "</g></svg> ";
    out += label;
    out += "</li>";
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string security_policy_meta() {
    return std::string(
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "style-src 'unsafe-inline'; img-src data:; script-src 'sha256-") +
           kScriptHash + "' 'sha256-" + page::kIndexScriptHash + "'\">";
}

namespace {

// What the page draws: the sheets with the objects placed on them, the
// panel of objects on no sheet, and the sheets each listed object is on.
struct Layout {
    std::vector<Sheet> sheets;
    std::map<tag_t, std::size_t> sheet_index;
    Sheet loose;
    std::map<tag_t, std::vector<std::string>> where;  // sheet names of each listed object
    std::size_t annotation_count = 0;

    Sheet& sheet_for(tag_t tag) {
        auto found = sheet_index.find(tag);
        return found == sheet_index.end() ? loose : sheets[found->second];
    }
};

// Sheets in BEFORE's order, then AFTER's new ones (named as AFTER names
// them), then the panel of the objects on no sheet.
void add_sheets(const hostsim::Part& before, const hostsim::Part& after, const PartIndex& now,
                Layout* layout) {
    auto add_sheet = [&](const hostsim::Drawing& d) {
        if (layout->sheet_index.count(d.tag)) return;
        layout->sheet_index.emplace(d.tag, layout->sheets.size());
        Sheet sheet;
        sheet.tag = d.tag;
        auto named = now.drawings.find(d.tag);
        sheet.name = named != now.drawings.end() ? named->second->name : d.name;
        layout->sheets.push_back(std::move(sheet));
    };
    for (const hostsim::Drawing& d : before.drawings) add_sheet(d);
    for (const hostsim::Drawing& d : after.drawings) add_sheet(d);
    layout->loose.name = "Not on a drawing sheet";
}

// Every object of either part, in BEFORE's order then AFTER's new ones: the
// views first, then the annotations. Each is a tag and whether it is a view.
std::vector<std::pair<tag_t, bool>> object_order(const hostsim::Part& before,
                                                 const hostsim::Part& after) {
    std::vector<std::pair<tag_t, bool>> order;
    std::map<tag_t, bool> seen;
    for (const hostsim::Part* p : {&before, &after}) {
        for (const hostsim::View& v : p->views)
            if (seen.emplace(v.tag, true).second) order.emplace_back(v.tag, true);
    }
    for (const hostsim::Part* p : {&before, &after}) {
        for (const hostsim::Annotation& a : p->annotations)
            if (seen.emplace(a.tag, false).second) order.emplace_back(a.tag, false);
    }
    return order;
}

// Places one object on its sheets: a changed one twice (its BEFORE state
// under its AFTER state), any other once, in the look of its outcome.
void place_object(tag_t tag, bool is_view, const PartIndex& was, const PartIndex& now,
                  const std::map<tag_t, const ObjectResult*>& results, Layout* layout) {
    State b, a;
    if (is_view) {
        auto vb = was.views.find(tag), va = now.views.find(tag);
        if (vb != was.views.end()) b = State{nullptr, vb->second, &was};
        if (va != now.views.end()) a = State{nullptr, va->second, &now};
    } else {
        auto ab = was.annotations.find(tag), aa = now.annotations.find(tag);
        if (ab != was.annotations.end()) b = State{ab->second, nullptr, &was};
        if (aa != now.annotations.end()) a = State{aa->second, nullptr, &now};
    }
    auto sheet_tag = [](const State& s) {
        return s.view ? s.part->sheet_of(*s.view) : s.part->sheet_of(*s.annotation);
    };
    if (!is_view) ++layout->annotation_count;
    auto found = results.find(tag);
    const ObjectResult* r = found == results.end() ? nullptr : found->second;
    const Look look = r ? look_of(r->outcome) : Look::unchanged;

    // A view on no sheet is drawn only when the check names it.
    auto placeable = [&](const State& s) { return s && (!s.view || sheet_tag(s) || r); };
    State drawn_now, drawn_was;
    switch (look) {
    case Look::changed:
        drawn_now = a;
        drawn_was = b;
        break;
    case Look::deleted: drawn_now = b ? b : a; break;
    default: drawn_now = a ? a : b; break;
    }
    for (const State* s : {&drawn_was, &drawn_now}) {
        if (!placeable(*s)) continue;
        Sheet& sheet = layout->sheet_for(sheet_tag(*s));
        Item& item = sheet.item(tag, look, r);
        (s == &drawn_was ? item.was : item.now) = *s;
        extend(sheet.box, *s);
        if (r) {
            auto& names = layout->where[tag];
            if (std::find(names.begin(), names.end(), sheet.name) == names.end())
                names.push_back(sheet.name);
        }
    }
}

// The page's head and its header: the verdict, the counts and the files.
void put_head(std::string& out, const CheckResult& result, const hostsim::Part& after) {
    const std::string verdict = result.constant ? "constant" : "constancy violated";
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += security_policy_meta();
    out +=
        "\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>kestal-check: ";
    out += verdict;
    out += " \xE2\x80\x94 ";
    append_html(out, base_name(after.file));
    out += "</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<header>\n<h1 class=\"verdict ";
    out += result.constant ? "constant" : "violated";
    out += "\">kestal-check: ";
    out += verdict;
    out += "</h1>\n<p class=\"counts\">";
    const std::pair<const char*, int> counts[] = {{"tested", result.counts.tested},
                                                  {"deleted", result.counts.deleted},
                                                  {"changed", result.counts.changed},
                                                  {"created", result.counts.created}};
    bool first = true;
    for (const auto& [name, value] : counts) {
        if (!first) out += " &#183; ";
        first = false;
        out += "<span data-count=\"";
        out += name;
        out += "\"><b>" + std::to_string(value) + "</b> ";
        out += name;
        out += "</span>";
    }
    out += "</p>\n<p class=\"files\">BEFORE <code>";
    append_html(out, result.before);
    out += "</code> &#8594; AFTER <code>";
    append_html(out, result.after);
    out += "</code>; part <code>";
    append_html(out, after.file);
    out += "</code>";
    if (!result.mode.empty()) {
        out += "; mode <code>";
        append_html(out, result.mode);
        out += "</code>";
    }
    out += "</p>\n</header>\n";
}

// The picture: the legend and tools, then every sheet with something on it.
void put_picture(std::string& out, const Layout& layout, bool simplify, SharedSpots* shared) {
    out += "<main>\n<div id=\"picture\">\n<div class=\"tools\"><ul class=\"legend\">";
    put_swatch(out, "unchanged", "constant", false);
    put_swatch(out, "changed", "changed (before dashed)", true);
    put_swatch(out, "deleted", "deleted", false);
    put_swatch(out, "created", "created", false);
    put_swatch(out, "tolerated", "remade crosshatch, tolerated", false);
    out +=
        "<li><svg viewBox=\"0 0 28 12\" aria-hidden=\"true\"><g class=\"obj unchanged\">"
        "<g class=\"st ood\"><rect class=\"vb\" x=\"1\" y=\"1\" width=\"26\" height=\"10\"/>"
        "</g></g></svg> view out of date</li>";
    out +=
        "</ul><label><input type=\"checkbox\" id=\"only-changed\"> only what changed</label>"
        "<span class=\"hint\">wheel: zoom &#183; drag: pan &#183; double-click: fit</span>"
        "</div>\n<div id=\"picked\" aria-live=\"polite\"></div>\n";
    if (simplify) {
        out += "<p class=\"hint\">";
        out += std::to_string(layout.annotation_count);
        out +=
            " annotations: the constant ones are drawn simplified (lines, arcs and text "
            "boxes only).</p>\n";
    }
    // The hatch of out-of-date views, shared by every sheet.
    out +=
        "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\"><defs>"
        "<pattern id=\"ood\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><path d=\"M0 0V8\" stroke=\"#e69f00\" "
        "stroke-width=\"2\" stroke-opacity=\"0.45\"/></pattern></defs></svg>\n";
    for (const Sheet& sheet : layout.sheets) {
        if (sheet.items.empty()) continue;
        draw_sheet(out, sheet, simplify, shared);
    }
    if (!layout.loose.items.empty()) draw_sheet(out, layout.loose, simplify, shared);
    if (layout.sheets.empty() && layout.loose.items.empty())
        out += "<p class=\"empty\">Nothing to draw.</p>\n";
}

// The side panel: the objects that did not stay constant, each with the
// sheets it is drawn on and the objects it shares a spot with there.
void put_list(std::string& out, const CheckResult& result, const Layout& layout,
              const SharedSpots& shared) {
    out += "</div>\n<aside id=\"side\">\n<h2>";
    if (result.objects.empty()) {
        out += "Every drafting object stayed constant";
    } else {
        out += std::to_string(result.objects.size());
        out += result.objects.size() == 1 ? " object" : " objects";
        out += " did not stay constant";
    }
    out += "</h2>\n<ul id=\"list\" role=\"listbox\" aria-label=\"objects\">\n";
    for (const ObjectResult& r : result.objects) {
        std::string names;
        auto w = layout.where.find(r.tag);
        if (w == layout.where.end()) {
            names = "not drawn";
        } else {
            for (const std::string& name : w->second) names += (names.empty() ? "" : ", ") + name;
        }
        if (auto found = shared.find(r.tag); found != shared.end()) {
            constexpr std::size_t kNamed = 5;
            const std::vector<tag_t>& others = found->second;
            names += "; on one spot with ";
            for (std::size_t i = 0; i < others.size() && i < kNamed; ++i)
                names += (i ? ", " : "") + std::to_string(others[i]);
            if (others.size() > kNamed)
                names += " and " + std::to_string(others.size() - kNamed) + " more";
        }
        list_item(out, r, names);
    }
}

}  // namespace

void write_html(const CheckResult& result, const hostsim::Part& before, const hostsim::Part& after,
                std::ostream& stream) {
    const PartIndex was(before), now(after);
    std::map<tag_t, const ObjectResult*> results;
    for (const ObjectResult& r : result.objects) results.emplace(r.tag, &r);
    Layout layout;
    add_sheets(before, after, now, &layout);
    for (const auto& [tag, is_view] : object_order(before, after))
        place_object(tag, is_view, was, now, results, &layout);
    const bool simplify = layout.annotation_count > kDetailLimit;

    std::string out;
    out.reserve(1 << 20);
    put_head(out, result, after);
    SharedSpots shared;
    put_picture(out, layout, simplify, &shared);
    put_list(out, result, layout, shared);
    out += "</ul>\n</aside>\n</main>\n<script>";
    out += kScript;
    out += "</script>\n</body>\n</html>\n";
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace kestal_check
