/*
 * The part file loader: a JSON description of one part state (format
 * "kestal-part/1", docs/part-file.md) read into the same Part that the
 * builder makes. Every rule is checked before anything is returned, and a
 * broken file is refused with "<file>: <where>: <problem>", where is the JSON
 * pointer of the offending value, or a line and column for broken JSON.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "hs_model.h"

namespace hostsim {
namespace {

using json = nlohmann::json;

constexpr const char* part_format = "kestal-part/1";
// Deeper than any part file needs; refusing it keeps the parser's work bounded.
constexpr int max_nesting = 64;
constexpr const char* nul_problem = "a string may not hold a NUL character (\\u0000)";

// "1 real", "7 reals".
std::string counted(std::size_t n, const std::string& singular) {
    return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// Text from the file as a message may show it: control characters (which a
// terminal would act on) written as \u escapes, everything else unchanged.
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            code = static_cast<unsigned char>(text[++i]);
        else if (c >= 0x20 && c != 0x7F) {
            out += text[i];
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", code);
        out += escape;
    }
    return out;
}

// A pointer token with "~" and "/" escaped, shown printable.
std::string token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return printable(out);
}

std::string child(const std::string& path, const std::string& key) { return path + "/" + token(key); }
std::string child(const std::string& path, std::size_t index) {
    return path + "/" + std::to_string(index);
}
// The root's pointer is empty; messages show it by name.
std::string where(const std::string& path) { return path.empty() ? "(root)" : path; }

// Line and column (from 1) of a byte offset into the text.
std::string position(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Raised by the parse callback for a key given twice in one object.
struct DuplicateKey {
    std::string path;
};

// Tracks the pointer of the value being parsed, to name a repeated key.
struct KeyTracker {
    struct Frame {
        bool object;
        std::string key;
        long index = -1;
        std::unordered_set<std::string> keys;
    };
    std::vector<Frame> frames;

    std::string path() const {
        std::string p;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i)
            p += frames[i].object ? child("", frames[i].key) : child("", std::size_t(frames[i].index));
        return p;
    }
    void element() {
        if (!frames.empty() && !frames.back().object) ++frames.back().index;
    }
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            element();
            frames.push_back(Frame{true, std::string(), -1, {}});
            break;
        case json::parse_event_t::array_start:
            element();
            frames.push_back(Frame{false, std::string(), -1, {}});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end: frames.pop_back(); break;
        case json::parse_event_t::key: {
            Frame& top = frames.back();
            std::string key = parsed.get<std::string>();
            if (!top.keys.insert(key).second) throw DuplicateKey{child(path(), key)};
            top.key = key;
            break;
        }
        case json::parse_event_t::value: element(); break;
        }
        return true;
    }
};

// What the checks need while reading one file.
class Reader {
public:
    explicit Reader(const std::string& file) : m_file(file) {}

    [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
        throw PartFileError(m_file + ": " + where(path) + ": " + problem);
    }

    Part read(const json& root);

private:
    // ---- Values.
    const json& object(const json& v, const std::string& path) const {
        if (!v.is_object()) fail(path, "expected an object");
        return v;
    }
    const json& array(const json& v, const std::string& path) const {
        if (!v.is_array()) fail(path, "expected an array");
        return v;
    }
    // Refuses every key that the object may not hold.
    void keys(const json& v, const std::string& path, std::initializer_list<const char*> allowed) const {
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool known = false;
            for (const char* k : allowed) known = known || it.key() == k;
            if (!known) fail(child(path, it.key()), "unknown key");
        }
    }
    const json* find(const json& v, const char* key) const {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }
    const json& required(const json& v, const std::string& path, const char* key) const {
        const json* found = find(v, key);
        if (!found) fail(child(path, key), "required key is missing");
        return *found;
    }
    double number(const json& v, const std::string& path) const {
        if (!v.is_number()) fail(path, "expected a number");
        double d = v.get<double>();
        if (!std::isfinite(d)) fail(path, "number out of range");
        return d;
    }
    // The integer value when v is an integer from low to high.
    static bool integer_in(const json& v, long long low, long long high, long long* out) {
        if (!v.is_number_integer()) return false;
        long long value;
        if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            if (u > uint64_t(std::numeric_limits<long long>::max())) return false;
            value = (long long)u;
        } else {
            value = v.get<long long>();
        }
        if (value < low || value > high) return false;
        *out = value;
        return true;
    }
    long long integer(const json& v, const std::string& path, long long low, long long high) const {
        if (!v.is_number_integer()) fail(path, "expected an integer");
        long long value = 0;
        if (!integer_in(v, low, high, &value))
            fail(path, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
        return value;
    }
    int int32(const json& v, const std::string& path) const {
        return int(integer(v, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // An object's own tag: 1 or more.
    tag_t tag(const json& v, const std::string& path) const {
        long long value = 0;
        if (!integer_in(v, 1, 0xFFFFFFFFll, &value)) fail(path, "expected a tag: an integer from 1 to 4294967295");
        return tag_t(value);
    }
    // A reference or a record's tag field: 0 means none.
    tag_t tag_or_none(const json& v, const std::string& path) const {
        long long value = 0;
        if (!integer_in(v, 0, 0xFFFFFFFFll, &value)) fail(path, "expected a tag: an integer from 0 to 4294967295");
        return tag_t(value);
    }
    bool boolean(const json& v, const std::string& path) const {
        if (!v.is_boolean()) fail(path, "expected true or false");
        return v.get<bool>();
    }
    // The library keeps names and texts as C strings, which would end at an
    // escaped NUL and hide whatever follows it.
    void no_nul(const std::string& text, const std::string& path) const {
        if (text.find('\0') != std::string::npos) fail(path, nul_problem);
    }
    std::string string(const json& v, const std::string& path) const {
        if (!v.is_string()) fail(path, "expected a string");
        const std::string& text = v.get_ref<const std::string&>();
        no_nul(text, path);
        return text;
    }
    // Exactly n numbers.
    template <std::size_t N>
    std::array<double, N> numbers(const json& v, const std::string& path) const {
        if (!v.is_array() || v.size() != N)
            fail(path, "expected an array of " + std::to_string(N) + " numbers" +
                           (v.is_array() ? ", got " + counted(v.size(), "element") : ""));
        std::array<double, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = number(v[i], child(path, i));
        return out;
    }
    Point point(const json& v, const std::string& path) const {
        std::array<double, 3> p = numbers<3>(v, path);
        return Point{p[0], p[1], p[2]};
    }
    short class_id(const json& v, const std::string& path) const {
        std::string name = string(v, path);
        short id = internal::class_of_name(name);
        if (!id) fail(path, "unknown class \"" + printable(name) + "\"");
        return id;
    }

    // ---- Objects.
    void read_version(const json& v, const std::string& path, Part& part);
    Drawing read_drawing(const json& v, const std::string& path);
    View read_view(const json& v, const std::string& path);
    Annotation read_annotation(const json& v, const std::string& path);
    void read_records(const json& v, const std::string& path, Annotation& a);
    void read_texts(const json& v, const std::string& path, Annotation& a);

    // ---- Tags and references.
    enum class Kind { drawing, view, annotation };
    static const char* kind_name(Kind kind) {
        return kind == Kind::drawing ? "a drawing" : kind == Kind::view ? "a view" : "an annotation";
    }
    void own_tag(tag_t tag, const std::string& path, Kind kind) {
        auto inserted = m_tags.emplace(tag, Owner{path, kind});
        if (!inserted.second)
            fail(path, "tag " + std::to_string(tag) + " is already used at " + inserted.first->second.path);
    }
    // A reference names an object of one kind: a sheet a drawing, a view
    // (listed, first or a terminator's) a view, a prototype an object of the
    // occurrence's own kind. An object of another kind is as wrong as none.
    struct Reference {
        std::string path;
        tag_t tag;
        Kind kind;
        bool listed_view;  // a drawing's list of views: says "no view" for any other object
    };
    void refer(const std::string& path, tag_t tag, Kind kind, bool listed_view = false) {
        if (tag) m_references.push_back(Reference{path, tag, kind, listed_view});
    }
    void check_references() const {
        for (const Reference& r : m_references) {
            auto it = m_tags.find(r.tag);
            const std::string tag = std::to_string(r.tag);
            if (r.listed_view && (it == m_tags.end() || it->second.kind != Kind::view))
                fail(r.path, "no view has tag " + tag);
            if (it == m_tags.end()) fail(r.path, "no object has tag " + tag);
            if (it->second.kind != r.kind)
                fail(r.path, "tag " + tag + " is " + kind_name(it->second.kind) + ", not " + kind_name(r.kind));
        }
    }

    std::string m_file;
    struct Owner {
        std::string path;  // where the tag was given
        Kind kind;
    };
    std::unordered_map<tag_t, Owner> m_tags;  // own tag -> its object
    std::vector<Reference> m_references;
};

Part Reader::read(const json& root) {
    const std::string path;
    object(root, path);
    keys(root, path, {"format", "file", "release", "scale", "version", "attributes", "defaults",
                      "drawings", "views", "annotations"});
    const json& format = required(root, path, "format");
    if (!format.is_string() || format.get<std::string>() != part_format)
        fail(child(path, "format"), std::string("expected \"") + part_format + "\"");

    Part part;
    part.file = string(required(root, path, "file"), child(path, "file"));
    if (const json* v = find(root, "release")) part.release = int32(*v, child(path, "release"));
    if (const json* v = find(root, "scale")) part.scale = number(*v, child(path, "scale"));
    if (const json* v = find(root, "version")) read_version(*v, child(path, "version"), part);
    if (const json* v = find(root, "attributes")) {
        std::string at = child(path, "attributes");
        for (auto it = object(*v, at).begin(); it != v->end(); ++it) {
            no_nul(it.key(), child(at, it.key()));
            part.attributes[it.key()] = string(it.value(), child(at, it.key()));
        }
    }
    if (const json* v = find(root, "defaults")) {
        std::string at = child(path, "defaults");
        for (auto it = object(*v, at).begin(); it != v->end(); ++it) {
            no_nul(it.key(), child(at, it.key()));
            part.defaults[it.key()] = number(it.value(), child(at, it.key()));
        }
    }
    // Creation order is drawings, views, annotations, each as listed.
    if (const json* v = find(root, "drawings")) {
        std::string at = child(path, "drawings");
        array(*v, at);
        for (std::size_t i = 0; i < v->size(); ++i) part.drawings.push_back(read_drawing((*v)[i], child(at, i)));
    }
    if (const json* v = find(root, "views")) {
        std::string at = child(path, "views");
        array(*v, at);
        for (std::size_t i = 0; i < v->size(); ++i) part.views.push_back(read_view((*v)[i], child(at, i)));
    }
    if (const json* v = find(root, "annotations")) {
        std::string at = child(path, "annotations");
        array(*v, at);
        for (std::size_t i = 0; i < v->size(); ++i)
            part.annotations.push_back(read_annotation((*v)[i], child(at, i)));
    }
    check_references();
    return part;
}

void Reader::read_version(const json& v, const std::string& path, Part& part) {
    object(v, path);
    keys(v, path, {"product", "version"});
    if (const json* p = find(v, "product")) part.product = string(*p, child(path, "product"));
    if (const json* p = find(v, "version")) part.version = string(*p, child(path, "version"));
}

Drawing Reader::read_drawing(const json& v, const std::string& path) {
    object(v, path);
    keys(v, path, {"tag", "name", "views"});
    Drawing d;
    d.tag = tag(required(v, path, "tag"), child(path, "tag"));
    own_tag(d.tag, child(path, "tag"), Kind::drawing);
    if (const json* p = find(v, "name")) d.name = string(*p, child(path, "name"));
    if (const json* p = find(v, "views")) {
        std::string at = child(path, "views");
        array(*p, at);
        for (std::size_t i = 0; i < p->size(); ++i) {
            tag_t view = tag((*p)[i], child(at, i));
            refer(child(at, i), view, Kind::view, true);
            d.views.push_back(view);
        }
    }
    return d;
}

View Reader::read_view(const json& v, const std::string& path) {
    object(v, path);
    keys(v, path, {"tag", "name", "member", "modeling", "out_of_date", "reference_point", "borders",
                   "projection", "algorithm_version", "has_member_object", "occurrence_of", "class"});
    View view;
    view.tag = tag(required(v, path, "tag"), child(path, "tag"));
    own_tag(view.tag, child(path, "tag"), Kind::view);
    if (const json* p = find(v, "name")) view.name = string(*p, child(path, "name"));
    if (const json* p = find(v, "member")) view.member = boolean(*p, child(path, "member"));
    if (const json* p = find(v, "modeling")) view.modeling = boolean(*p, child(path, "modeling"));
    if (const json* p = find(v, "out_of_date")) view.out_of_date = boolean(*p, child(path, "out_of_date"));
    if (const json* p = find(v, "reference_point"))
        view.reference_point = numbers<2>(*p, child(path, "reference_point"));
    if (const json* p = find(v, "borders")) view.borders = numbers<4>(*p, child(path, "borders"));
    if (const json* p = find(v, "projection")) {
        std::string at = child(path, "projection");
        object(*p, at);
        keys(*p, at, {"x_axis", "y_axis", "scale", "origin"});
        if (const json* q = find(*p, "x_axis")) view.projection.x_axis = numbers<3>(*q, child(at, "x_axis"));
        if (const json* q = find(*p, "y_axis")) view.projection.y_axis = numbers<3>(*q, child(at, "y_axis"));
        if (const json* q = find(*p, "scale")) view.projection.scale = number(*q, child(at, "scale"));
        if (const json* q = find(*p, "origin")) view.projection.origin = numbers<2>(*q, child(at, "origin"));
    }
    // The view member object carries the version as a 16-bit number.
    if (const json* p = find(v, "algorithm_version"))
        view.algorithm_version = int(integer(*p, child(path, "algorithm_version"), -32768, 32767));
    if (const json* p = find(v, "has_member_object"))
        view.has_member_object = boolean(*p, child(path, "has_member_object"));
    if (const json* p = find(v, "occurrence_of")) {
        view.occurrence_of = tag_or_none(*p, child(path, "occurrence_of"));
        refer(child(path, "occurrence_of"), view.occurrence_of, Kind::view);
    }
    if (const json* p = find(v, "class")) {
        class_id(*p, child(path, "class"));
        view.class_name = p->get<std::string>();
    }
    return view;
}

Annotation Reader::read_annotation(const json& v, const std::string& path) {
    object(v, path);
    keys(v, path, {"tag", "type", "subtype", "class", "occurrence_of", "records", "lines", "arcs", "texts",
                   "origin", "retained", "terminators", "text_box", "dimension", "first_view", "sheet",
                   "algorithm_version", "section_crosshatch"});
    Annotation a;
    a.tag = tag(required(v, path, "tag"), child(path, "tag"));
    own_tag(a.tag, child(path, "tag"), Kind::annotation);
    if (const json* p = find(v, "type")) {
        a.type = int32(*p, child(path, "type"));
        if (a.type != HOST_TYPE_ANNOTATION && a.type != HOST_TYPE_DIMENSION)
            fail(child(path, "type"), "expected 25 or 26");
    }
    if (const json* p = find(v, "subtype")) a.subtype = int32(*p, child(path, "subtype"));
    if (const json* p = find(v, "class")) {
        class_id(*p, child(path, "class"));
        a.class_name = p->get<std::string>();
    }
    if (const json* p = find(v, "occurrence_of")) {
        a.occurrence_of = tag_or_none(*p, child(path, "occurrence_of"));
        refer(child(path, "occurrence_of"), a.occurrence_of, Kind::annotation);
    }
    if (const json* p = find(v, "records")) read_records(*p, child(path, "records"), a);
    if (const json* p = find(v, "lines")) {
        std::string at = child(path, "lines");
        array(*p, at);
        for (std::size_t i = 0; i < p->size(); ++i) {
            std::string lp = child(at, i);
            const json& l = object((*p)[i], lp);
            keys(l, lp, {"type_and_sequence", "edlines"});
            Line line;
            if (const json* q = find(l, "type_and_sequence"))
                line.type_and_sequence = int32(*q, child(lp, "type_and_sequence"));
            if (const json* q = find(l, "edlines")) {
                std::string ep = child(lp, "edlines");
                array(*q, ep);
                for (std::size_t j = 0; j < q->size(); ++j) {
                    std::array<double, 4> e = numbers<4>((*q)[j], child(ep, j));
                    line.edlines.push_back(Edline{e[0], e[1], e[2], e[3]});
                }
            }
            a.lines.push_back(std::move(line));
        }
    }
    if (const json* p = find(v, "arcs")) {
        std::string at = child(path, "arcs");
        array(*p, at);
        for (std::size_t i = 0; i < p->size(); ++i) {
            std::string ap = child(at, i);
            const json& c = object((*p)[i], ap);
            keys(c, ap, {"center", "radius", "angles"});
            Arc arc;
            if (const json* q = find(c, "center")) {
                std::array<double, 2> center = numbers<2>(*q, child(ap, "center"));
                arc.cx = center[0];
                arc.cy = center[1];
            }
            if (const json* q = find(c, "radius")) arc.radius = number(*q, child(ap, "radius"));
            if (const json* q = find(c, "angles")) {
                std::string gp = child(ap, "angles");
                array(*q, gp);
                for (std::size_t j = 0; j < q->size(); ++j) arc.angles.push_back(numbers<2>((*q)[j], child(gp, j)));
            }
            a.arcs.push_back(std::move(arc));
        }
    }
    if (const json* p = find(v, "texts")) read_texts(*p, child(path, "texts"), a);
    if (const json* p = find(v, "origin")) a.origin = point(*p, child(path, "origin"));
    if (const json* p = find(v, "retained")) a.retained = boolean(*p, child(path, "retained"));
    if (const json* p = find(v, "terminators")) {
        std::string at = child(path, "terminators");
        array(*p, at);
        for (std::size_t i = 0; i < p->size(); ++i) {
            std::string tp = child(at, i);
            const json& t = object((*p)[i], tp);
            keys(t, tp, {"view", "point"});
            Terminator terminator;
            if (const json* q = find(t, "view")) {
                terminator.view = tag_or_none(*q, child(tp, "view"));
                refer(child(tp, "view"), terminator.view, Kind::view);
            }
            if (const json* q = find(t, "point")) terminator.point = point(*q, child(tp, "point"));
            a.terminators.push_back(terminator);
        }
    }
    if (const json* p = find(v, "text_box")) {
        std::string at = child(path, "text_box");
        object(*p, at);
        keys(*p, at, {"location", "length", "height"});
        if (const json* q = find(*p, "location")) a.text_box.location = point(*q, child(at, "location"));
        if (const json* q = find(*p, "length")) a.text_box.length = number(*q, child(at, "length"));
        if (const json* q = find(*p, "height")) a.text_box.height = number(*q, child(at, "height"));
    }
    if (const json* p = find(v, "dimension")) {
        std::string kind = p->is_string() ? p->get<std::string>() : std::string();
        if (kind == "none") a.dimension = DimensionKind::none;
        else if (kind == "plain") a.dimension = DimensionKind::plain;
        else if (kind == "sketch") a.dimension = DimensionKind::sketch;
        else if (kind == "rpo") a.dimension = DimensionKind::rpo;
        else fail(child(path, "dimension"), "expected \"none\", \"plain\", \"sketch\" or \"rpo\"");
    }
    if (const json* p = find(v, "first_view")) {
        a.first_view = tag_or_none(*p, child(path, "first_view"));
        refer(child(path, "first_view"), *a.first_view, Kind::view);
    }
    if (const json* p = find(v, "sheet")) {
        a.sheet = tag_or_none(*p, child(path, "sheet"));
        refer(child(path, "sheet"), a.sheet, Kind::drawing);
    }
    if (const json* p = find(v, "algorithm_version"))
        a.algorithm_version = int32(*p, child(path, "algorithm_version"));
    if (const json* p = find(v, "section_crosshatch"))
        a.section_crosshatch = boolean(*p, child(path, "section_crosshatch"));
    return a;
}

// Parses a record type key: a decimal integer in the 32-bit signed range,
// written the one way (no sign but "-", no leading zero), so that two keys
// never name the same type.
bool record_type_of(const std::string& key, int* type) {
    if (key.empty() || key.size() > 11) return false;
    std::size_t i = key[0] == '-' ? 1 : 0;
    if (i == key.size()) return false;
    if (key[i] == '0' && (key.size() > i + 1 || i == 1)) return false;
    long long value = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
        value = value * 10 + (key[i] - '0');
    }
    if (key[0] == '-') value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return false;
    *type = int(value);
    return true;
}

void Reader::read_records(const json& v, const std::string& path, Annotation& a) {
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string tp = child(path, it.key());
        int type = 0;
        if (!record_type_of(it.key(), &type)) fail(tp, "a record type must be a decimal integer (no sign but \"-\", no leading zero)");
        const internal::RecordLayout* layout = internal::known_record_layout(type);
        array(it.value(), tp);
        std::vector<Record>& list = a.records[type];
        for (std::size_t i = 0; i < it.value().size(); ++i) {
            std::string rp = child(tp, i);
            const json& r = object(it.value()[i], rp);
            keys(r, rp, {"ints", "reals", "tags"});
            Record record;
            if (const json* q = find(r, "ints")) {
                array(*q, child(rp, "ints"));
                for (std::size_t j = 0; j < q->size(); ++j) record.ints.push_back(int32((*q)[j], child(child(rp, "ints"), j)));
            }
            if (const json* q = find(r, "reals")) {
                array(*q, child(rp, "reals"));
                for (std::size_t j = 0; j < q->size(); ++j) record.reals.push_back(number((*q)[j], child(child(rp, "reals"), j)));
            }
            if (const json* q = find(r, "tags")) {
                array(*q, child(rp, "tags"));
                for (std::size_t j = 0; j < q->size(); ++j) record.tags.push_back(tag_or_none((*q)[j], child(child(rp, "tags"), j)));
            }
            if (layout) {
                auto count = [&](const char* field, const char* one, std::size_t got, int want) {
                    if (int(got) != want)
                        fail(child(rp, field), "record type " + std::to_string(type) + " holds " +
                                                   counted(std::size_t(want), one) + ", got " +
                                                   std::to_string(got));
                };
                count("ints", "int", record.ints.size(), layout->ints);
                count("reals", "real", record.reals.size(), layout->reals);
                count("tags", "tag", record.tags.size(), layout->tags);
            }
            list.push_back(std::move(record));
        }
    }
}

void Reader::read_texts(const json& v, const std::string& path, Annotation& a) {
    array(v, path);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string bp = child(path, i);
        const json& b = object(v[i], bp);
        keys(b, bp, {"font", "density", "justification", "color", "char_size", "lines", "unavailable"});
        TextBlock block;
        if (const json* q = find(b, "font")) block.font = int32(*q, child(bp, "font"));
        if (const json* q = find(b, "density")) block.density = int32(*q, child(bp, "density"));
        if (const json* q = find(b, "justification")) block.justification = int32(*q, child(bp, "justification"));
        if (const json* q = find(b, "color")) block.color = int32(*q, child(bp, "color"));
        if (const json* q = find(b, "char_size")) block.char_size = number(*q, child(bp, "char_size"));
        if (const json* q = find(b, "lines")) {
            std::string lp = child(bp, "lines");
            array(*q, lp);
            for (std::size_t j = 0; j < q->size(); ++j) block.lines.push_back(string((*q)[j], child(lp, j)));
        }
        if (const json* q = find(b, "unavailable")) block.unavailable = boolean(*q, child(bp, "unavailable"));
        a.texts.push_back(std::move(block));
    }
}

// Refuses binary data and nesting deeper than max_nesting before the parser
// sees the text; names the place as line and column.
void check_text(const std::string& text, const std::string& file) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0')
            throw PartFileError(file + ": " + position(text, i) + ": binary data (a NUL byte) is not JSON");
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_nesting)
                throw PartFileError(file + ": " + position(text, i) + ": nesting deeper than " +
                                    std::to_string(max_nesting) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// The parser's own account of a syntax error, without its prefix and without
// the echo of the bytes last read (which may be binary).
std::string syntax_problem(const std::string& what) {
    std::string text = what;
    std::size_t at = text.find("syntax error");
    if (at != std::string::npos) text = text.substr(at);
    std::size_t echo = text.find("; last read:");
    if (echo != std::string::npos) text = text.substr(0, echo);
    return "invalid JSON: " + text;
}

}  // namespace

Part parse_part_json(const std::string& text, const std::string& file_name) {
    check_text(text, file_name);
    json root;
    try {
        KeyTracker tracker;
        root = json::parse(text, std::ref(tracker));
    } catch (const DuplicateKey& duplicate) {
        throw PartFileError(file_name + ": " + duplicate.path + ": duplicate key");
    } catch (const json::parse_error& e) {
        std::size_t offset = e.byte > 0 ? std::size_t(e.byte - 1) : 0;
        throw PartFileError(file_name + ": " + position(text, offset) + ": " + syntax_problem(e.what()));
    } catch (const json::exception& e) {
        std::string what = e.what();
        std::size_t at = what.find("] ");
        throw PartFileError(file_name + ": invalid JSON: " + (at == std::string::npos ? what : what.substr(at + 2)));
    }
    Part part = Reader(file_name).read(root);
    try {
        internal::validate_part(part);
    } catch (const ModelError& e) {
        throw PartFileError(file_name + ": " + e.what());
    }
    return part;
}

Part read_part_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw PartFileError(path + ": cannot read the file: not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw PartFileError(path + ": cannot read the file");
    internal::protect_path(path);
    return parse_part_json(content.str(), path);
}

}  // namespace hostsim
