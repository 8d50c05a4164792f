/*
 * The part file's one reader of the format (docs/part-file.md): every rule
 * and every message of "kestal-part/1", over a JSON source that hands it the
 * values (partfile.cpp has the two: a fast one that reads the text as it
 * goes, and one over a parsed document for the build without it).
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hs_json.h"
#include "hs_model.h"
#include "hs_tag_map.h"

namespace hostsim::partfile {

// What the reader asks of a JSON source (Src below):
//   Src::Value, Src::Object, Src::Array   handles of a value, an object, an array
//   JsonKind kind(Value&)                  the kind of a value, not yet read
//   Object root()                          the document's object (kind checked first:
//                                          root_kind())
//   Object object(Value&)                  an object: its keys known, its span measured
//   std::size_t size(const Object&), std::string_view key(const Object&, i)
//   Value at(Object&, i)                   the value of the i-th member, in any order
//   SourceSpan span(const Object&)
//   Array array(Value&); std::size_t count(Array&); each(Array&, f(Value&, index))
//   JsonNumber number(Value&); std::string_view string(Value&); bool boolean(Value&)
// A source throws JsonFault where the text is no good JSON or an object holds
// a key twice; the strict JSON reader then words what is wrong.
enum class JsonKind { object, array, string, number, boolean, null };

struct JsonNumber {
    enum Kind { integer, unsigned_integer, real } kind = real;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
};

struct JsonFault {};

constexpr const char* part_format = "kestal-part/1";

// "1 real", "7 reals".
inline std::string counted(std::size_t n, const std::string& singular) {
    return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// The JSON pointer of the value being read, made a text only for a message:
// each level names its parent, which outlives it on the reader's stack.
class Path {
public:
    Path() = default;  // the root
    Path(const Path& parent, std::string_view key) : m_parent(&parent), m_key(key) {}
    Path(const Path& parent, std::size_t index)
        : m_parent(&parent), m_index(index), m_is_index(true) {}
    // The last level's index, for an element of a list.
    std::size_t index() const { return m_index; }
    std::string str() const {
        if (!m_parent) return std::string();
        return m_is_index ? json_child(m_parent->str(), m_index)
                          : json_child(m_parent->str(), m_key);
    }

private:
    const Path* m_parent = nullptr;
    std::string_view m_key;
    std::size_t m_index = 0;
    bool m_is_index = false;
};

// What is wrong with a part's file name whose last component names no file
// (empty, "." or ".."): the report is named after that component, so such a
// name would give a report name made up by the file manager. Empty when good.
std::string file_name_problem(const std::string& file);
// The dimension kind a part file names: "none", "plain", "sketch" or "rpo".
bool dimension_kind_of(std::string_view name, DimensionKind* kind);
// Parses a record type key: a decimal integer in the 32-bit signed range,
// written the one way (no sign but "-", no leading zero), so that two keys
// never name the same type.
bool record_type_of(std::string_view key, int* type);

// The order in which the reader checks the members of a free-form object
// (attributes, defaults, records): by key, as a sorted map would list them.
template <class Src>
std::vector<std::size_t> by_key(const Src& src, const typename Src::Object& o) {
    std::vector<std::size_t> order(src.size(o));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return src.key(o, a) < src.key(o, b); });
    return order;
}

// Reads one part file from a JSON source. The first problem in the reader's
// order (an object's unknown keys first, the smallest of them named; then its
// members in the format's order; a free-form object's members by key;
// references last) is thrown as PartFileError "<file>: <pointer>: <problem>".
template <class Src>
class Reader {
public:
    using Value = typename Src::Value;
    using Object = typename Src::Object;
    using Array = typename Src::Array;

    Reader(Src& src, const std::string& file) : m_src(src), m_file(file) {}

    [[noreturn]] void fail(const Path& path, const std::string& problem) const {
        const std::string where = path.str();
        throw PartFileError(m_file + ": " + (where.empty() ? "(root)" : where) + ": " + problem);
    }

    Part read();

private:
    // ---- Values.
    Object object(Value& v, const Path& path) {
        if (m_src.kind(v) != JsonKind::object) fail(path, "expected an object");
        return m_src.object(v);
    }
    Array array(Value& v, const Path& path) {
        if (m_src.kind(v) != JsonKind::array) fail(path, "expected an array");
        return m_src.array(v);
    }
    // Refuses every key that the object may not hold, naming the smallest.
    void keys(const Object& o, const Path& path,
              std::initializer_list<std::string_view> allowed) const {
        std::optional<std::string_view> unknown;
        for (std::size_t i = 0; i < m_src.size(o); ++i) {
            const std::string_view key = m_src.key(o, i);
            bool known = false;
            for (std::string_view k : allowed) known = known || key == k;
            if (!known && (!unknown || key < *unknown)) unknown = key;
        }
        if (unknown) fail(Path(path, *unknown), "unknown key");
    }
    std::optional<Value> find(Object& o, std::string_view key) {
        for (std::size_t i = 0; i < m_src.size(o); ++i)
            if (m_src.key(o, i) == key) return m_src.at(o, i);
        return std::nullopt;
    }
    Value required(Object& o, const Path& path, std::string_view key) {
        std::optional<Value> found = find(o, key);
        if (!found) fail(Path(path, key), "required key is missing");
        return *found;
    }
    // An integer's value, or none for any other value.
    std::optional<long long> integer_value(Value& v) {
        if (m_src.kind(v) != JsonKind::number) return std::nullopt;
        const JsonNumber n = m_src.number(v);
        if (n.kind == JsonNumber::integer) return n.i;
        if (n.kind == JsonNumber::unsigned_integer &&
            n.u <= (unsigned long long)std::numeric_limits<long long>::max())
            return (long long)n.u;
        return std::nullopt;
    }
    double number(Value& v, const Path& path) {
        if (m_src.kind(v) != JsonKind::number) fail(path, "expected a number");
        const JsonNumber n = m_src.number(v);
        const double d = n.kind == JsonNumber::real      ? n.d
                         : n.kind == JsonNumber::integer ? double(n.i)
                                                         : double(n.u);
        if (!std::isfinite(d)) fail(path, "number out of range");
        return d;
    }
    long long integer(Value& v, const Path& path, long long low, long long high) {
        const bool is_integer =
            m_src.kind(v) == JsonKind::number && m_src.number(v).kind != JsonNumber::real;
        if (!is_integer) fail(path, "expected an integer");
        const std::optional<long long> value = integer_value(v);
        if (!value || *value < low || *value > high)
            fail(path,
                 "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
        return *value;
    }
    int int32(Value& v, const Path& path) {
        return int(
            integer(v, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // An object's own tag (from 1), or a reference or a record's tag field
    // (from 0: none).
    tag_t tag(Value& v, const Path& path, long long low = 1) {
        const std::optional<long long> value = integer_value(v);
        if (!value || *value < low || *value > 0xFFFFFFFFll)
            fail(path, "expected a tag: an integer from " + std::to_string(low) + " to 4294967295");
        return tag_t(*value);
    }
    tag_t tag_or_none(Value& v, const Path& path) { return tag(v, path, 0); }
    bool boolean(Value& v, const Path& path) {
        if (m_src.kind(v) != JsonKind::boolean) fail(path, "expected true or false");
        return m_src.boolean(v);
    }
    // The library keeps names and texts as C strings, which would end at an
    // escaped NUL and hide whatever follows it.
    void no_nul(std::string_view text, const Path& path) const {
        if (text.find('\0') != std::string_view::npos) fail(path, json_nul_problem);
    }
    std::string string(Value& v, const Path& path) {
        if (m_src.kind(v) != JsonKind::string) fail(path, "expected a string");
        const std::string_view text = m_src.string(v);
        no_nul(text, path);
        return std::string(text);
    }
    // Exactly N numbers.
    template <std::size_t N>
    std::array<double, N> numbers(Value& v, const Path& path) {
        const std::string wanted = "expected an array of " + std::to_string(N) + " numbers";
        if (m_src.kind(v) != JsonKind::array) fail(path, wanted);
        Array a = m_src.array(v);
        const std::size_t got = m_src.count(a);
        if (got != N) fail(path, wanted + ", got " + counted(got, "element"));
        std::array<double, N> out{};
        m_src.each(a, [&](Value& e, std::size_t i) { out[i] = number(e, Path(path, i)); });
        return out;
    }
    Point point(Value& v, const Path& path) {
        std::array<double, 3> p = numbers<3>(v, path);
        return Point{p[0], p[1], p[2]};
    }
    // A class name the host knows.
    std::string class_name(Value& v, const Path& path) {
        std::string name = string(v, path);
        if (!internal::class_of_name(name))
            fail(path, "unknown class \"" + printable_text(name) + "\"");
        return name;
    }
    // Each element of an array member, read by each(element, its pointer).
    template <class F>
    void elements(Value& v, const Path& path, F each) {
        Array a = array(v, path);
        m_src.each(a, [&](Value& e, std::size_t i) { each(e, Path(path, i)); });
    }
    // The same into a list, each element what read(element, its pointer)
    // gives, with room for them all made first.
    template <class T, class F>
    void elements_into(Value& v, const Path& path, std::vector<T>& out, F read) {
        Array a = array(v, path);
        out.reserve(out.size() + m_src.count(a));
        m_src.each(a, [&](Value& e, std::size_t i) { out.push_back(read(e, Path(path, i))); });
    }

    // ---- The part and its objects.
    void read_header(Object& root, Part& part);
    void read_free_forms(Object& root, Part& part);
    void read_version(Value& v, const Path& path, Part& part);
    Drawing read_drawing(Value& v, const Path& path);
    View read_view(Value& v, const Path& path);
    void read_projection(Value& v, const Path& path, Projection& projection);
    Annotation read_annotation(Value& v, const Path& path);
    void read_identity(Object& o, const Path& path, Annotation& a);
    void read_geometry(Object& o, const Path& path, Annotation& a);
    void read_placement(Object& o, const Path& path, Annotation& a);
    Line read_line(Value& v, const Path& path);
    Arc read_arc(Value& v, const Path& path);
    Terminator read_terminator(Value& v, const Path& path);
    void read_text_box(Value& v, const Path& path, TextBox& box);
    void read_records(Value& v, const Path& path, Annotation& a);
    Record read_record(Value& v, const Path& path, int type);
    TextBlock read_text_block(Value& v, const Path& path);

    // ---- Tags and references.
    enum class Kind { drawing, view, annotation };
    static const char* kind_name(Kind kind) {
        return kind == Kind::drawing ? "a drawing"
               : kind == Kind::view  ? "a view"
                                     : "an annotation";
    }
    static const char* list_of(Kind kind) {
        return kind == Kind::drawing ? "drawings" : kind == Kind::view ? "views" : "annotations";
    }
    // The object's own tag at path (the tag of the index-th object of its list).
    void own_tag(tag_t tag, const Path& path, Kind kind) {
        auto inserted = m_tags.emplace(tag, Owner{kind, path.index()});
        if (!inserted.second) {
            const Owner& owner = *inserted.first;
            fail(Path(path, "tag"), "tag " + std::to_string(tag) + " is already used at /" +
                                        list_of(owner.kind) + "/" + std::to_string(owner.index) +
                                        "/tag");
        }
    }
    // A reference names an object of one kind: a sheet a drawing, a view
    // (listed, first or a terminator's) a view, a prototype an object of the
    // occurrence's own kind. An object of another kind is as wrong as none;
    // listed_view (a drawing's list of views) says "no view" for any other
    // object. 0 refers to nothing.
    void check_reference(const Path& path, tag_t tag, Kind kind, bool listed_view = false) const {
        if (!tag) return;
        const Owner* owner = m_tags.find(tag);
        if (listed_view && (!owner || owner->kind != Kind::view)) {
            fail(path, "no view has tag " + std::to_string(tag));
        }
        if (!owner) fail(path, "no object has tag " + std::to_string(tag));
        if (owner->kind != kind)
            fail(path, "tag " + std::to_string(tag) + " is " + kind_name(owner->kind) + ", not " +
                           kind_name(kind));
    }
    // Every reference, in the order they were read.
    void check_references(const Part& part) const;

    Src& m_src;
    std::string m_file;
    struct Owner {
        Kind kind;
        std::size_t index;  // in its list
    };
    internal::TagMap<Owner> m_tags;  // own tag -> its object
};

template <class Src>
Part Reader<Src>::read() {
    const Path path;
    if (m_src.root_kind() != JsonKind::object) fail(path, "expected an object");
    Object root = m_src.root();
    keys(root, path,
         {"format", "file", "release", "scale", "version", "attributes", "defaults", "drawings",
          "views", "annotations"});
    Part part;
    read_header(root, part);
    read_free_forms(root, part);
    // Creation order is drawings, views, annotations, each as listed.
    if (std::optional<Value> v = find(root, "drawings"))
        elements(*v, Path(path, "drawings"),
                 [&](Value& e, const Path& at) { part.drawings.push_back(read_drawing(e, at)); });
    if (std::optional<Value> v = find(root, "views"))
        elements(*v, Path(path, "views"),
                 [&](Value& e, const Path& at) { part.views.push_back(read_view(e, at)); });
    if (std::optional<Value> v = find(root, "annotations"))
        elements(*v, Path(path, "annotations"), [&](Value& e, const Path& at) {
            part.annotations.push_back(read_annotation(e, at));
        });
    check_references(part);
    return part;
}

// format, file, release, scale and version.
template <class Src>
void Reader<Src>::read_header(Object& root, Part& part) {
    const Path path;
    Value format = required(root, path, "format");
    if (m_src.kind(format) != JsonKind::string || m_src.string(format) != part_format)
        fail(Path(path, "format"), std::string("expected \"") + part_format + "\"");
    Value file = required(root, path, "file");
    part.file = string(file, Path(path, "file"));
    if (std::string problem = file_name_problem(part.file); !problem.empty())
        fail(Path(path, "file"), problem);
    if (std::optional<Value> v = find(root, "release"))
        part.release = int32(*v, Path(path, "release"));
    if (std::optional<Value> v = find(root, "scale")) part.scale = number(*v, Path(path, "scale"));
    if (std::optional<Value> v = find(root, "version"))
        read_version(*v, Path(path, "version"), part);
}

// attributes (texts) and defaults (numbers), each member checked by key.
template <class Src>
void Reader<Src>::read_free_forms(Object& root, Part& part) {
    const Path path;
    if (std::optional<Value> v = find(root, "attributes")) {
        const Path at(path, "attributes");
        Object o = object(*v, at);
        for (std::size_t i : by_key(m_src, o)) {
            const std::string_view key = m_src.key(o, i);
            no_nul(key, Path(at, key));
            Value value = m_src.at(o, i);
            part.attributes[std::string(key)] = string(value, Path(at, key));
        }
    }
    if (std::optional<Value> v = find(root, "defaults")) {
        const Path at(path, "defaults");
        Object o = object(*v, at);
        for (std::size_t i : by_key(m_src, o)) {
            const std::string_view key = m_src.key(o, i);
            no_nul(key, Path(at, key));
            Value value = m_src.at(o, i);
            part.defaults[std::string(key)] = number(value, Path(at, key));
        }
    }
}

template <class Src>
void Reader<Src>::read_version(Value& v, const Path& path, Part& part) {
    Object o = object(v, path);
    keys(o, path, {"product", "version"});
    if (std::optional<Value> p = find(o, "product"))
        part.product = string(*p, Path(path, "product"));
    if (std::optional<Value> p = find(o, "version"))
        part.version = string(*p, Path(path, "version"));
}

template <class Src>
Drawing Reader<Src>::read_drawing(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path, {"tag", "name", "views"});
    Drawing d;
    d.source = m_src.span(o);
    Value own = required(o, path, "tag");
    d.tag = tag(own, Path(path, "tag"));
    own_tag(d.tag, path, Kind::drawing);
    if (std::optional<Value> p = find(o, "name")) d.name = string(*p, Path(path, "name"));
    if (std::optional<Value> p = find(o, "views"))
        elements_into(*p, Path(path, "views"), d.views,
                      [&](Value& e, const Path& at) { return tag(e, at); });
    return d;
}

template <class Src>
View Reader<Src>::read_view(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path,
         {"tag", "name", "member", "modeling", "out_of_date", "reference_point", "borders",
          "projection", "algorithm_version", "has_member_object", "occurrence_of", "class"});
    View view;
    view.source = m_src.span(o);
    Value own = required(o, path, "tag");
    view.tag = tag(own, Path(path, "tag"));
    own_tag(view.tag, path, Kind::view);
    if (std::optional<Value> p = find(o, "name")) view.name = string(*p, Path(path, "name"));
    if (std::optional<Value> p = find(o, "member")) view.member = boolean(*p, Path(path, "member"));
    if (std::optional<Value> p = find(o, "modeling"))
        view.modeling = boolean(*p, Path(path, "modeling"));
    if (std::optional<Value> p = find(o, "out_of_date"))
        view.out_of_date = boolean(*p, Path(path, "out_of_date"));
    if (std::optional<Value> p = find(o, "reference_point"))
        view.reference_point = numbers<2>(*p, Path(path, "reference_point"));
    if (std::optional<Value> p = find(o, "borders"))
        view.borders = numbers<4>(*p, Path(path, "borders"));
    if (std::optional<Value> p = find(o, "projection"))
        read_projection(*p, Path(path, "projection"), view.projection);
    // The view member object carries the version as a 16-bit number.
    if (std::optional<Value> p = find(o, "algorithm_version"))
        view.algorithm_version = int(integer(*p, Path(path, "algorithm_version"), -32768, 32767));
    if (std::optional<Value> p = find(o, "has_member_object"))
        view.has_member_object = boolean(*p, Path(path, "has_member_object"));
    if (std::optional<Value> p = find(o, "occurrence_of")) {
        view.occurrence_of = tag_or_none(*p, Path(path, "occurrence_of"));
    }
    if (std::optional<Value> p = find(o, "class"))
        view.class_name = class_name(*p, Path(path, "class"));
    return view;
}

template <class Src>
void Reader<Src>::read_projection(Value& v, const Path& path, Projection& projection) {
    Object o = object(v, path);
    keys(o, path, {"x_axis", "y_axis", "scale", "origin"});
    if (std::optional<Value> q = find(o, "x_axis"))
        projection.x_axis = numbers<3>(*q, Path(path, "x_axis"));
    if (std::optional<Value> q = find(o, "y_axis"))
        projection.y_axis = numbers<3>(*q, Path(path, "y_axis"));
    if (std::optional<Value> q = find(o, "scale"))
        projection.scale = number(*q, Path(path, "scale"));
    if (std::optional<Value> q = find(o, "origin"))
        projection.origin = numbers<2>(*q, Path(path, "origin"));
}

template <class Src>
Annotation Reader<Src>::read_annotation(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path,
         {"tag", "type", "subtype", "class", "occurrence_of", "records", "lines", "arcs", "texts",
          "origin", "retained", "terminators", "text_box", "dimension", "first_view", "sheet",
          "algorithm_version", "section_crosshatch"});
    Annotation a;
    a.source = m_src.span(o);
    read_identity(o, path, a);
    read_geometry(o, path, a);
    read_placement(o, path, a);
    return a;
}

// tag, type, subtype, class, occurrence_of.
template <class Src>
void Reader<Src>::read_identity(Object& o, const Path& path, Annotation& a) {
    Value own = required(o, path, "tag");
    a.tag = tag(own, Path(path, "tag"));
    own_tag(a.tag, path, Kind::annotation);
    if (std::optional<Value> p = find(o, "type")) {
        a.type = int32(*p, Path(path, "type"));
        if (a.type != HOST_TYPE_ANNOTATION && a.type != HOST_TYPE_DIMENSION)
            fail(Path(path, "type"), "expected 25 or 26");
    }
    if (std::optional<Value> p = find(o, "subtype")) a.subtype = int32(*p, Path(path, "subtype"));
    if (std::optional<Value> p = find(o, "class"))
        a.class_name = class_name(*p, Path(path, "class"));
    if (std::optional<Value> p = find(o, "occurrence_of")) {
        a.occurrence_of = tag_or_none(*p, Path(path, "occurrence_of"));
    }
}

// records, lines, arcs, texts, origin, retained, terminators, text_box.
template <class Src>
void Reader<Src>::read_geometry(Object& o, const Path& path, Annotation& a) {
    if (std::optional<Value> p = find(o, "records")) read_records(*p, Path(path, "records"), a);
    if (std::optional<Value> p = find(o, "lines"))
        elements_into(*p, Path(path, "lines"), a.lines,
                      [&](Value& e, const Path& at) { return read_line(e, at); });
    if (std::optional<Value> p = find(o, "arcs"))
        elements_into(*p, Path(path, "arcs"), a.arcs,
                      [&](Value& e, const Path& at) { return read_arc(e, at); });
    if (std::optional<Value> p = find(o, "texts"))
        elements_into(*p, Path(path, "texts"), a.texts,
                      [&](Value& e, const Path& at) { return read_text_block(e, at); });
    if (std::optional<Value> p = find(o, "origin")) a.origin = point(*p, Path(path, "origin"));
    if (std::optional<Value> p = find(o, "retained"))
        a.retained = boolean(*p, Path(path, "retained"));
    if (std::optional<Value> p = find(o, "terminators"))
        elements_into(*p, Path(path, "terminators"), a.terminators,
                      [&](Value& e, const Path& at) { return read_terminator(e, at); });
    if (std::optional<Value> p = find(o, "text_box"))
        read_text_box(*p, Path(path, "text_box"), a.text_box);
}

// dimension, first_view, sheet, algorithm_version, section_crosshatch.
template <class Src>
void Reader<Src>::read_placement(Object& o, const Path& path, Annotation& a) {
    if (std::optional<Value> p = find(o, "dimension")) {
        const bool named =
            m_src.kind(*p) == JsonKind::string && dimension_kind_of(m_src.string(*p), &a.dimension);
        if (!named)
            fail(Path(path, "dimension"), "expected \"none\", \"plain\", \"sketch\" or \"rpo\"");
    }
    if (std::optional<Value> p = find(o, "first_view")) {
        a.first_view = tag_or_none(*p, Path(path, "first_view"));
    }
    if (std::optional<Value> p = find(o, "sheet")) {
        a.sheet = tag_or_none(*p, Path(path, "sheet"));
    }
    if (std::optional<Value> p = find(o, "algorithm_version"))
        a.algorithm_version = int32(*p, Path(path, "algorithm_version"));
    if (std::optional<Value> p = find(o, "section_crosshatch"))
        a.section_crosshatch = boolean(*p, Path(path, "section_crosshatch"));
}

template <class Src>
Line Reader<Src>::read_line(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path, {"type_and_sequence", "edlines"});
    Line line;
    if (std::optional<Value> q = find(o, "type_and_sequence"))
        line.type_and_sequence = int32(*q, Path(path, "type_and_sequence"));
    if (std::optional<Value> q = find(o, "edlines"))
        elements_into(*q, Path(path, "edlines"), line.edlines, [&](Value& e, const Path& at) {
            std::array<double, 4> n = numbers<4>(e, at);
            return Edline{n[0], n[1], n[2], n[3]};
        });
    return line;
}

template <class Src>
Arc Reader<Src>::read_arc(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path, {"center", "radius", "angles"});
    Arc arc;
    if (std::optional<Value> q = find(o, "center")) {
        std::array<double, 2> center = numbers<2>(*q, Path(path, "center"));
        arc.cx = center[0];
        arc.cy = center[1];
    }
    if (std::optional<Value> q = find(o, "radius")) arc.radius = number(*q, Path(path, "radius"));
    if (std::optional<Value> q = find(o, "angles"))
        elements_into(*q, Path(path, "angles"), arc.angles,
                      [&](Value& e, const Path& at) { return numbers<2>(e, at); });
    return arc;
}

template <class Src>
Terminator Reader<Src>::read_terminator(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path, {"view", "point"});
    Terminator terminator;
    if (std::optional<Value> q = find(o, "view")) {
        terminator.view = tag_or_none(*q, Path(path, "view"));
    }
    if (std::optional<Value> q = find(o, "point"))
        terminator.point = point(*q, Path(path, "point"));
    return terminator;
}

template <class Src>
void Reader<Src>::read_text_box(Value& v, const Path& path, TextBox& box) {
    Object o = object(v, path);
    keys(o, path, {"location", "length", "height"});
    if (std::optional<Value> q = find(o, "location"))
        box.location = point(*q, Path(path, "location"));
    if (std::optional<Value> q = find(o, "length")) box.length = number(*q, Path(path, "length"));
    if (std::optional<Value> q = find(o, "height")) box.height = number(*q, Path(path, "height"));
}

// The records given outright, by type, the types checked by key.
template <class Src>
void Reader<Src>::read_records(Value& v, const Path& path, Annotation& a) {
    Object o = object(v, path);
    for (std::size_t i : by_key(m_src, o)) {
        const std::string_view key = m_src.key(o, i);
        const Path at(path, key);
        int type = 0;
        if (!record_type_of(key, &type))
            fail(at,
                 "a record type must be a decimal integer (no sign but \"-\", no leading zero)");
        Value list = m_src.at(o, i);
        std::vector<Record>& records = a.records[type];
        elements_into(list, at, records, [&](Value& e, const Path& record_at) {
            return read_record(e, record_at, type);
        });
    }
}

// One record; a record of a type the host knows holds its type's counts.
template <class Src>
Record Reader<Src>::read_record(Value& v, const Path& path, int type) {
    Object o = object(v, path);
    keys(o, path, {"ints", "reals", "tags"});
    Record record;
    if (std::optional<Value> q = find(o, "ints"))
        elements_into(*q, Path(path, "ints"), record.ints,
                      [&](Value& e, const Path& at) { return int32(e, at); });
    if (std::optional<Value> q = find(o, "reals"))
        elements_into(*q, Path(path, "reals"), record.reals,
                      [&](Value& e, const Path& at) { return number(e, at); });
    if (std::optional<Value> q = find(o, "tags"))
        elements_into(*q, Path(path, "tags"), record.tags,
                      [&](Value& e, const Path& at) { return tag_or_none(e, at); });
    if (const internal::RecordLayout* layout = internal::known_record_layout(type)) {
        auto count = [&](const char* field, const char* one, std::size_t got, int want) {
            if (int(got) != want)
                fail(Path(path, field), "record type " + std::to_string(type) + " holds " +
                                            counted(std::size_t(want), one) + ", got " +
                                            std::to_string(got));
        };
        count("ints", "int", record.ints.size(), layout->ints);
        count("reals", "real", record.reals.size(), layout->reals);
        count("tags", "tag", record.tags.size(), layout->tags);
    }
    return record;
}

template <class Src>
TextBlock Reader<Src>::read_text_block(Value& v, const Path& path) {
    Object o = object(v, path);
    keys(o, path,
         {"font", "density", "justification", "color", "char_size", "lines", "unavailable"});
    TextBlock block;
    if (std::optional<Value> q = find(o, "font")) block.font = int32(*q, Path(path, "font"));
    if (std::optional<Value> q = find(o, "density"))
        block.density = int32(*q, Path(path, "density"));
    if (std::optional<Value> q = find(o, "justification"))
        block.justification = int32(*q, Path(path, "justification"));
    if (std::optional<Value> q = find(o, "color")) block.color = int32(*q, Path(path, "color"));
    if (std::optional<Value> q = find(o, "char_size"))
        block.char_size = number(*q, Path(path, "char_size"));
    if (std::optional<Value> q = find(o, "lines"))
        elements_into(*q, Path(path, "lines"), block.lines,
                      [&](Value& e, const Path& at) { return string(e, at); });
    if (std::optional<Value> q = find(o, "unavailable"))
        block.unavailable = boolean(*q, Path(path, "unavailable"));
    return block;
}

}  // namespace hostsim::partfile

namespace hostsim::partfile {

template <class Src>
void Reader<Src>::check_references(const Part& part) const {
    const Path root;
    const Path drawings(root, "drawings"), views(root, "views"), annotations(root, "annotations");
    for (std::size_t i = 0; i < part.drawings.size(); ++i) {
        const Path drawing(drawings, i), listed(drawing, "views");
        const std::vector<tag_t>& list = part.drawings[i].views;
        for (std::size_t j = 0; j < list.size(); ++j)
            check_reference(Path(listed, j), list[j], Kind::view, true);
    }
    for (std::size_t i = 0; i < part.views.size(); ++i) {
        const Path view(views, i);
        check_reference(Path(view, "occurrence_of"), part.views[i].occurrence_of, Kind::view);
    }
    for (std::size_t i = 0; i < part.annotations.size(); ++i) {
        const Annotation& a = part.annotations[i];
        const Path at(annotations, i), terminators(at, "terminators");
        check_reference(Path(at, "occurrence_of"), a.occurrence_of, Kind::annotation);
        for (std::size_t j = 0; j < a.terminators.size(); ++j) {
            const Path terminator(terminators, j);
            check_reference(Path(terminator, "view"), a.terminators[j].view, Kind::view);
        }
        if (a.first_view) check_reference(Path(at, "first_view"), *a.first_view, Kind::view);
        check_reference(Path(at, "sheet"), a.sheet, Kind::drawing);
    }
}

}  // namespace hostsim::partfile
