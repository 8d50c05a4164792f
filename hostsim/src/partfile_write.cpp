/*
 * The part file writer: a Part as a "kestal-part/1" document that the loader
 * reads back into the same Part. Fields at their defaults are left out, so
 * that generated parts stay as small as hand-written ones; a number is
 * written in its shortest form that reads back to the same double.
 */
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

#include "hs_model.h"

namespace hostsim {
namespace {

// Streams a Part as JSON text piece by piece, without building a document in memory first. The
// public function at the end makes a Writer for one call; part() writes the header members, then
// hands each drawing, view and annotation to its own method. Those methods share the output stream
// and the flag m_first, which tells key() whether to open the object or separate its members, so
// an object goes through open(), its key() calls and close() in that order. A text or number that
// JSON cannot hold raises PartFileError midway, when the stream already has what was written
// before it.
class Writer {
public:
    Writer(std::ostream& out, const std::string& file) : m_out(out), m_file(file) {}

    void part(const Part& p);

private:
    void raw(const char* text) { m_out << text; }
    // Lets the JSON library quote and escape the text; dump() throws on malformed UTF-8, which
    // becomes a PartFileError naming the part file.
    void string(const std::string& text) {
        try {
            m_out << nlohmann::json(text).dump();
        } catch (const nlohmann::json::exception&) {
            throw PartFileError(m_file + ": cannot be written: a text is no valid UTF-8");
        }
    }
    // Infinity and NaN are refused because JSON has no form for them.
    void number(double value) {
        if (!std::isfinite(value))
            throw PartFileError(m_file + ": cannot be written: a number is not finite");
        // "-0" would read back as the integer 0.
        if (value == 0 && std::signbit(value)) {
            raw("-0.0");
            return;
        }
        // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters,
        // so the conversion fits and its error code needs no test. to_chars adds no terminating
        // NUL, hence the write by length.
        char text[32];
        auto end = std::to_chars(text, text + sizeof text, value).ptr;
        m_out.write(text, end - text);
    }
    void integer(long long value) { m_out << value; }
    // Keeps its own first flag, so lists can nest and be written inside an object without touching
    // m_first. An empty list gives "[]".
    template <class T, class F>
    void list(const T& items, F each) {
        raw("[");
        bool first = true;
        for (const auto& item : items) {
            if (!first) raw(", ");
            first = false;
            each(item);
        }
        raw("]");
    }
    template <std::size_t N>
    void numbers(const std::array<double, N>& values) {
        list(values, [&](double d) { number(d); });
    }
    // The size is spelled out because it cannot be deduced from a braced list.
    void point(const Point& p) { numbers<3>({{p.x, p.y, p.z}}); }
    // Starts the next member of the object being written.
    void key(const char* name) {
        // The opening brace comes with the first key, not from open(): keys "tag" and "name" give
        // {"tag": 7, "name": "A"}, and close() adds the last brace. With no key at all, close()
        // writes "{}" itself.
        raw(m_first ? "{" : ", ");
        m_first = false;
        string(name);
        raw(": ");
    }
    void open() { m_first = true; }
    void close() { raw(m_first ? "{}" : "}"); }

    void drawing(const Drawing& d);
    void view(const View& v);
    void annotation(const Annotation& a);
    // The members of an annotation, in the format's order.
    void identity(const Annotation& a);
    void records(const Annotation& a);
    void geometry(const Annotation& a);
    void placement(const Annotation& a);
    void references(const Annotation& a);

    std::ostream& m_out;
    std::string m_file;
    // True until the current object has its first member. There is one flag for all levels, so
    // code that opens an object within another must leave it false before the outer object goes
    // on.
    bool m_first = true;
};

void Writer::part(const Part& p) {
    open();
    key("format");
    string("kestal-part/1");
    key("file");
    string(p.file);
    key("release");
    integer(p.release);
    key("scale");
    number(p.scale);
    key("version");
    // Small objects with fixed members are written by hand with raw(), which leaves m_first to the
    // enclosing object.
    raw("{\"product\": ");
    string(p.product);
    raw(", \"version\": ");
    string(p.version);
    raw("}");
    if (!p.attributes.empty()) {
        key("attributes");
        // Saved after key(), so it holds the outer object's state; open() below resets the flag
        // for the nested object, and the outer one gets it back after close().
        bool was_first = m_first;
        open();
        for (const auto& a : p.attributes) {
            key(a.first.c_str());
            string(a.second);
        }
        close();
        m_first = was_first;
    }
    if (!p.defaults.empty()) {
        key("defaults");
        bool was_first = m_first;
        open();
        for (const auto& d : p.defaults) {
            key(d.first.c_str());
            number(d.second);
        }
        close();
        m_first = was_first;
    }
    // Writes a named array with one item per line, or nothing when it is empty. m_first is not
    // saved here: each item's method writes at least its tag, which leaves the flag false, so the
    // next section's key starts with a comma. An item method that could write no member would
    // break this.
    auto section = [&](const char* name, const auto& items, auto each) {
        if (items.empty()) return;
        key(name);
        raw("[\n");
        bool first = true;
        for (const auto& item : items) {
            raw(first ? " " : ",\n ");
            first = false;
            (this->*each)(item);
        }
        raw("]");
    };
    section("drawings", p.drawings, &Writer::drawing);
    section("views", p.views, &Writer::view);
    section("annotations", p.annotations, &Writer::annotation);
    close();
    raw("\n");
}

void Writer::drawing(const Drawing& d) {
    open();
    key("tag");
    integer(d.tag);
    if (!d.name.empty()) {
        key("name");
        string(d.name);
    }
    if (!d.views.empty()) {
        key("views");
        list(d.views, [&](tag_t t) { integer(t); });
    }
    close();
}

void Writer::view(const View& v) {
    // Supplies the default flags, so the choice of what to leave out follows the model's own
    // initial values.
    const View plain;
    open();
    key("tag");
    integer(v.tag);
    if (!v.name.empty()) {
        key("name");
        string(v.name);
    }
    auto flag = [&](const char* name, bool value, bool otherwise) {
        if (value == otherwise) return;
        key(name);
        raw(value ? "true" : "false");
    };
    flag("member", v.member, plain.member);
    flag("modeling", v.modeling, plain.modeling);
    flag("out_of_date", v.out_of_date, plain.out_of_date);
    // These three members are written whatever their values, unlike the flags around them.
    key("reference_point");
    numbers(v.reference_point);
    key("borders");
    numbers(v.borders);
    key("projection");
    raw("{\"x_axis\": ");
    numbers(v.projection.x_axis);
    raw(", \"y_axis\": ");
    numbers(v.projection.y_axis);
    raw(", \"scale\": ");
    number(v.projection.scale);
    raw(", \"origin\": ");
    numbers(v.projection.origin);
    raw("}");
    if (v.algorithm_version) {
        key("algorithm_version");
        integer(v.algorithm_version);
    }
    flag("has_member_object", v.has_member_object, plain.has_member_object);
    if (v.occurrence_of) {
        key("occurrence_of");
        integer(v.occurrence_of);
    }
    if (!v.class_name.empty()) {
        key("class");
        string(v.class_name);
    }
    close();
}

void Writer::annotation(const Annotation& a) {
    open();
    identity(a);
    records(a);
    geometry(a);
    placement(a);
    references(a);
    close();
}

// tag, type, subtype, class, occurrence_of.
void Writer::identity(const Annotation& a) {
    key("tag");
    integer(a.tag);
    key("type");
    integer(a.type);
    key("subtype");
    integer(a.subtype);
    if (!a.class_name.empty()) {
        key("class");
        string(a.class_name);
    }
    if (a.occurrence_of) {
        key("occurrence_of");
        integer(a.occurrence_of);
    }
}

// The records given outright, by type.
void Writer::records(const Annotation& a) {
    // JSON keys must be strings, so the integer type is put in quotes by hand: type 5 gives "5":
    // [...]. Each record carries all three arrays, even empty ones.
    if (!a.records.empty()) {
        key("records");
        raw("{");
        bool first = true;
        for (const auto& group : a.records) {
            raw(first ? "\"" : ", \"");
            first = false;
            integer(group.first);
            raw("\": ");
            list(group.second, [&](const Record& r) {
                raw("{\"ints\": ");
                list(r.ints, [&](int i) { integer(i); });
                raw(", \"reals\": ");
                list(r.reals, [&](double d) { number(d); });
                raw(", \"tags\": ");
                list(r.tags, [&](tag_t t) { integer(t); });
                raw("}");
            });
        }
        raw("}");
    }
}

// lines, arcs, texts.
void Writer::geometry(const Annotation& a) {
    if (!a.lines.empty()) {
        key("lines");
        list(a.lines, [&](const Line& l) {
            raw("{\"type_and_sequence\": ");
            integer(l.type_and_sequence);
            raw(", \"edlines\": ");
            // Each edline becomes four plain numbers in the order x1, y1, x2, y2.
            list(l.edlines, [&](const Edline& e) { numbers<4>({{e.x1, e.y1, e.x2, e.y2}}); });
            raw("}");
        });
    }
    if (!a.arcs.empty()) {
        key("arcs");
        list(a.arcs, [&](const Arc& c) {
            raw("{\"center\": ");
            numbers<2>({{c.cx, c.cy}});
            raw(", \"radius\": ");
            number(c.radius);
            raw(", \"angles\": ");
            list(c.angles, [&](const std::array<double, 2>& g) { numbers(g); });
            raw("}");
        });
    }
    if (!a.texts.empty()) {
        key("texts");
        list(a.texts, [&](const TextBlock& t) {
            raw("{\"font\": ");
            integer(t.font);
            raw(", \"density\": ");
            integer(t.density);
            raw(", \"justification\": ");
            integer(t.justification);
            raw(", \"color\": ");
            integer(t.color);
            raw(", \"char_size\": ");
            number(t.char_size);
            raw(", \"lines\": ");
            list(t.lines, [&](const std::string& s) { string(s); });
            // Written just when true; the block's other members are written every time.
            if (t.unavailable) raw(", \"unavailable\": true");
            raw("}");
        });
    }
}

// origin, retained, terminators, text_box.
void Writer::placement(const Annotation& a) {
    key("origin");
    point(a.origin);
    if (a.retained) {
        key("retained");
        raw("true");
    }
    if (!a.terminators.empty()) {
        key("terminators");
        list(a.terminators, [&](const Terminator& t) {
            raw("{\"view\": ");
            integer(t.view);
            raw(", \"point\": ");
            point(t.point);
            raw("}");
        });
    }
    key("text_box");
    raw("{\"location\": ");
    point(a.text_box.location);
    raw(", \"length\": ");
    number(a.text_box.length);
    raw(", \"height\": ");
    number(a.text_box.height);
    raw("}");
}

// dimension, first_view, sheet, algorithm_version, section_crosshatch.
void Writer::references(const Annotation& a) {
    if (a.dimension != DimensionKind::none) {
        // Indexed by the enumerator's value, so the names must keep the order of DimensionKind,
        // and a new kind needs its name here. "none" is never written, but it holds the first
        // place.
        static const char* const kinds[] = {"none", "plain", "sketch", "rpo"};
        key("dimension");
        string(kinds[int(a.dimension)]);
    }
    // Tests whether a value is present, not whether it is nonzero: a first_view holding 0 is
    // written, while a sheet of 0 is left out.
    if (a.first_view) {
        key("first_view");
        integer(*a.first_view);
    }
    if (a.sheet) {
        key("sheet");
        integer(a.sheet);
    }
    if (a.algorithm_version) {
        key("algorithm_version");
        integer(a.algorithm_version);
    }
    if (a.section_crosshatch) {
        key("section_crosshatch");
        raw("true");
    }
}

}  // namespace

void write_part_json(const Part& part, std::ostream& out) { Writer(out, part.file).part(part); }

}  // namespace hostsim
