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
#include <utility>

#include "hs_json.h"
#include "hs_model.h"

namespace hostsim {
namespace {

using json = nlohmann::json;

constexpr const char* part_format = "kestal-part/1";
constexpr const char* nul_problem = json_nul_problem;

// "1 real", "7 reals".
std::string counted(std::size_t n, const std::string& singular) {
    return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

std::string printable(const std::string& text) { return printable_text(text); }
std::string child(const std::string& path, const std::string& key) { return json_child(path, key); }
std::string child(const std::string& path, std::size_t index) { return json_child(path, index); }
// The root's pointer is empty; messages show it by name.
std::string where(const std::string& path) { return path.empty() ? "(root)" : path; }

// What is wrong with a part's file name whose last component names no file
// (empty, "." or ".."): the report is named after that component, so such a
// name would give a report name made up by the file manager. Empty when good.
std::string file_name_problem(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return std::string();
    return "\"" + printable(file) + "\" names no file: its last component is " +
           (last.empty() ? std::string("empty") : "\"" + last + "\"");
}

// The dimension kind a part file names: "none", "plain", "sketch" or "rpo".
bool dimension_kind_of(const std::string& name, DimensionKind* kind) {
    static const std::pair<const char*, DimensionKind> kinds[] = {{"none", DimensionKind::none},
                                                                  {"plain", DimensionKind::plain},
                                                                  {"sketch", DimensionKind::sketch},
                                                                  {"rpo", DimensionKind::rpo}};
    for (const auto& entry : kinds) {
        if (name == entry.first) {
            *kind = entry.second;
            return true;
        }
    }
    return false;
}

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
    void keys(const json& v, const std::string& path,
              std::initializer_list<const char*> allowed) const {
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
            fail(path,
                 "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
        return value;
    }
    int int32(const json& v, const std::string& path) const {
        return int(
            integer(v, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // An object's own tag: 1 or more.
    tag_t tag(const json& v, const std::string& path) const {
        long long value = 0;
        if (!integer_in(v, 1, 0xFFFFFFFFll, &value))
            fail(path, "expected a tag: an integer from 1 to 4294967295");
        return tag_t(value);
    }
    // A reference or a record's tag field: 0 means none.
    tag_t tag_or_none(const json& v, const std::string& path) const {
        long long value = 0;
        if (!integer_in(v, 0, 0xFFFFFFFFll, &value))
            fail(path, "expected a tag: an integer from 0 to 4294967295");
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
        return kind == Kind::drawing ? "a drawing"
               : kind == Kind::view  ? "a view"
                                     : "an annotation";
    }
    void own_tag(tag_t tag, const std::string& path, Kind kind) {
        auto inserted = m_tags.emplace(tag, Owner{path, kind});
        if (!inserted.second)
            fail(path, "tag " + std::to_string(tag) + " is already used at " +
                           inserted.first->second.path);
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
                fail(r.path, "tag " + tag + " is " + kind_name(it->second.kind) + ", not " +
                                 kind_name(r.kind));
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
    keys(root, path,
         {"format", "file", "release", "scale", "version", "attributes", "defaults", "drawings",
          "views", "annotations"});
    const json& format = required(root, path, "format");
    if (!format.is_string() || format.get<std::string>() != part_format)
        fail(child(path, "format"), std::string("expected \"") + part_format + "\"");

    Part part;
    part.file = string(required(root, path, "file"), child(path, "file"));
    if (std::string problem = file_name_problem(part.file); !problem.empty())
        fail(child(path, "file"), problem);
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
        for (std::size_t i = 0; i < v->size(); ++i)
            part.drawings.push_back(read_drawing((*v)[i], child(at, i)));
    }
    if (const json* v = find(root, "views")) {
        std::string at = child(path, "views");
        array(*v, at);
        for (std::size_t i = 0; i < v->size(); ++i)
            part.views.push_back(read_view((*v)[i], child(at, i)));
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
    keys(v, path,
         {"tag", "name", "member", "modeling", "out_of_date", "reference_point", "borders",
          "projection", "algorithm_version", "has_member_object", "occurrence_of", "class"});
    View view;
    view.tag = tag(required(v, path, "tag"), child(path, "tag"));
    own_tag(view.tag, child(path, "tag"), Kind::view);
    if (const json* p = find(v, "name")) view.name = string(*p, child(path, "name"));
    if (const json* p = find(v, "member")) view.member = boolean(*p, child(path, "member"));
    if (const json* p = find(v, "modeling")) view.modeling = boolean(*p, child(path, "modeling"));
    if (const json* p = find(v, "out_of_date"))
        view.out_of_date = boolean(*p, child(path, "out_of_date"));
    if (const json* p = find(v, "reference_point"))
        view.reference_point = numbers<2>(*p, child(path, "reference_point"));
    if (const json* p = find(v, "borders")) view.borders = numbers<4>(*p, child(path, "borders"));
    if (const json* p = find(v, "projection")) {
        std::string at = child(path, "projection");
        object(*p, at);
        keys(*p, at, {"x_axis", "y_axis", "scale", "origin"});
        if (const json* q = find(*p, "x_axis"))
            view.projection.x_axis = numbers<3>(*q, child(at, "x_axis"));
        if (const json* q = find(*p, "y_axis"))
            view.projection.y_axis = numbers<3>(*q, child(at, "y_axis"));
        if (const json* q = find(*p, "scale"))
            view.projection.scale = number(*q, child(at, "scale"));
        if (const json* q = find(*p, "origin"))
            view.projection.origin = numbers<2>(*q, child(at, "origin"));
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
    keys(v, path,
         {"tag", "type", "subtype", "class", "occurrence_of", "records", "lines", "arcs", "texts",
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
                for (std::size_t j = 0; j < q->size(); ++j)
                    arc.angles.push_back(numbers<2>((*q)[j], child(gp, j)));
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
        if (const json* q = find(*p, "location"))
            a.text_box.location = point(*q, child(at, "location"));
        if (const json* q = find(*p, "length")) a.text_box.length = number(*q, child(at, "length"));
        if (const json* q = find(*p, "height")) a.text_box.height = number(*q, child(at, "height"));
    }
    if (const json* p = find(v, "dimension")) {
        const std::string kind = p->is_string() ? p->get<std::string>() : std::string();
        if (!dimension_kind_of(kind, &a.dimension))
            fail(child(path, "dimension"), "expected \"none\", \"plain\", \"sketch\" or \"rpo\"");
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
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    *type = int(value);
    return true;
}

void Reader::read_records(const json& v, const std::string& path, Annotation& a) {
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string tp = child(path, it.key());
        int type = 0;
        if (!record_type_of(it.key(), &type))
            fail(tp,
                 "a record type must be a decimal integer (no sign but \"-\", no leading zero)");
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
                for (std::size_t j = 0; j < q->size(); ++j)
                    record.ints.push_back(int32((*q)[j], child(child(rp, "ints"), j)));
            }
            if (const json* q = find(r, "reals")) {
                array(*q, child(rp, "reals"));
                for (std::size_t j = 0; j < q->size(); ++j)
                    record.reals.push_back(number((*q)[j], child(child(rp, "reals"), j)));
            }
            if (const json* q = find(r, "tags")) {
                array(*q, child(rp, "tags"));
                for (std::size_t j = 0; j < q->size(); ++j)
                    record.tags.push_back(tag_or_none((*q)[j], child(child(rp, "tags"), j)));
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
        keys(b, bp,
             {"font", "density", "justification", "color", "char_size", "lines", "unavailable"});
        TextBlock block;
        if (const json* q = find(b, "font")) block.font = int32(*q, child(bp, "font"));
        if (const json* q = find(b, "density")) block.density = int32(*q, child(bp, "density"));
        if (const json* q = find(b, "justification"))
            block.justification = int32(*q, child(bp, "justification"));
        if (const json* q = find(b, "color")) block.color = int32(*q, child(bp, "color"));
        if (const json* q = find(b, "char_size"))
            block.char_size = number(*q, child(bp, "char_size"));
        if (const json* q = find(b, "lines")) {
            std::string lp = child(bp, "lines");
            array(*q, lp);
            for (std::size_t j = 0; j < q->size(); ++j)
                block.lines.push_back(string((*q)[j], child(lp, j)));
        }
        if (const json* q = find(b, "unavailable"))
            block.unavailable = boolean(*q, child(bp, "unavailable"));
        a.texts.push_back(std::move(block));
    }
}

// ---------------------------------------------------------------- the streaming reader

// Reads a part file in one pass of the parser's events straight into the
// Part, without a document of the whole file. It accepts exactly the files
// that Reader accepts and builds the same Part; at the first thing wrong it
// stops without saying what, and the file is read again by Reader, which
// names the first problem in its order. So both keep every rule, and a
// refusal reads the same whichever found it.
class StreamReader {
public:
    explicit StreamReader(Part& part) : m_part(part) {}

    // Whether the events made a whole part (references checked).
    bool finished() const { return m_done && references_hold(); }

    // ---- The parser's events (nlohmann's SAX interface).
    bool null() { return false; }
    bool boolean(bool value) { return scalar(Scalar{Scalar::boolean, 0, 0, 0, value, nullptr}); }
    bool number_integer(int64_t value) {
        return scalar(Scalar{Scalar::integer, value, 0, double(value), false, nullptr});
    }
    bool number_unsigned(uint64_t value) {
        return scalar(Scalar{Scalar::unsigned_integer, 0, value, double(value), false, nullptr});
    }
    bool number_float(double value, const std::string&) {
        return scalar(Scalar{Scalar::floating, 0, 0, value, false, nullptr});
    }
    bool string(std::string& value) {
        return scalar(Scalar{Scalar::string, 0, 0, 0, false, &value});
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(std::string& name);
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    struct Scalar {
        enum Type { boolean, integer, unsigned_integer, floating, string } type;
        int64_t i;
        uint64_t u;
        double d;
        bool b;
        std::string* s;
    };

    // What a container is, by where it stands.
    enum class Ctx : uint8_t {
        root,
        version,
        attributes,
        defaults,
        drawings,
        drawing,
        drawing_views,
        views,
        view,
        projection,
        annotations,
        annotation,
        records,
        record_list,
        record,
        ints,
        reals,
        tags,
        lines,
        line,
        edlines,
        arcs,
        arc,
        angles,
        texts,
        block,
        block_lines,
        terminators,
        terminator,
        text_box,
        fixed
    };
    // Where the numbers of a fixed-length array go.
    enum class Fixed : uint8_t {
        reference_point,
        borders,
        x_axis,
        y_axis,
        projection_origin,
        edline,
        center,
        angle,
        origin,
        terminator_point,
        box_location
    };
    struct Frame {
        Ctx ctx;
        Fixed fixed = Fixed::origin;
        int key = -1;        // the member being read, an index into the object's key list
        uint32_t seen = 0;   // members given so far
        uint32_t count = 0;  // elements so far (fixed-length arrays)
        double numbers[4] = {0, 0, 0, 0};
    };

    enum class Kind : uint8_t { drawing, view, annotation };
    struct Reference {
        tag_t tag;
        Kind kind;
    };

    // ---- Scalars as the format takes them; false for any other value.
    static bool number(const Scalar& v, double* out) {
        if (v.type == Scalar::boolean || v.type == Scalar::string) return false;
        *out = v.d;
        return true;
    }
    static bool integer(const Scalar& v, long long low, long long high, long long* out) {
        long long value;
        if (v.type == Scalar::integer)
            value = v.i;
        else if (v.type == Scalar::unsigned_integer &&
                 v.u <= uint64_t(std::numeric_limits<long long>::max()))
            value = (long long)v.u;
        else
            return false;
        if (value < low || value > high) return false;
        *out = value;
        return true;
    }
    static bool int32(const Scalar& v, int* out) {
        long long value;
        if (!integer(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &value))
            return false;
        *out = int(value);
        return true;
    }
    static bool tag(const Scalar& v, long long low, tag_t* out) {
        long long value;
        if (!integer(v, low, 0xFFFFFFFFll, &value)) return false;
        *out = tag_t(value);
        return true;
    }
    static bool boolean(const Scalar& v, bool* out) {
        if (v.type != Scalar::boolean) return false;
        *out = v.b;
        return true;
    }
    static bool text(const Scalar& v, std::string* out) {
        if (v.type != Scalar::string || v.s->find('\0') != std::string::npos) return false;
        *out = std::move(*v.s);
        return true;
    }
    static bool class_name(const Scalar& v, std::string* out) {
        return text(v, out) && internal::class_of_name(*out) != 0;
    }

    bool scalar(const Scalar& v);
    bool open(bool object);
    bool close();
    bool push(Ctx ctx) {
        m_stack.push_back(Frame{ctx});
        return true;
    }
    bool push_fixed(Fixed fixed) {
        Frame frame{Ctx::fixed};
        frame.fixed = fixed;
        m_stack.push_back(frame);
        return true;
    }
    bool own_tag(tag_t tag, Kind kind) { return m_tags.emplace(tag, kind).second; }
    void refer(tag_t tag, Kind kind) {
        if (tag) m_references.push_back(Reference{tag, kind});
    }
    bool references_hold() const {
        for (const Reference& r : m_references) {
            auto it = m_tags.find(r.tag);
            if (it == m_tags.end() || it->second != r.kind) return false;
        }
        return true;
    }

    Part& m_part;
    std::vector<Frame> m_stack;
    bool m_done = false;
    std::unordered_map<tag_t, Kind> m_tags;
    std::vector<Reference> m_references;
    // The objects being filled (the last of their lists).
    Drawing* m_drawing = nullptr;
    View* m_view = nullptr;
    Annotation* m_annotation = nullptr;
    std::vector<Record>* m_record_list = nullptr;
    const internal::RecordLayout* m_layout = nullptr;
    Record* m_record = nullptr;
    std::string m_free_key;  // the key of a free-form member (attributes, defaults)
};

// The members each object may hold, in the order of their bits in Frame::seen.
const char* const root_keys[] = {"format",  "file",        "release",  "scale",
                                 "version", "attributes",  "defaults", "drawings",
                                 "views",   "annotations", nullptr};
const char* const version_keys[] = {"product", "version", nullptr};
const char* const drawing_keys[] = {"tag", "name", "views", nullptr};
const char* const view_keys[] = {"tag",
                                 "name",
                                 "member",
                                 "modeling",
                                 "out_of_date",
                                 "reference_point",
                                 "borders",
                                 "projection",
                                 "algorithm_version",
                                 "has_member_object",
                                 "occurrence_of",
                                 "class",
                                 nullptr};
const char* const projection_keys[] = {"x_axis", "y_axis", "scale", "origin", nullptr};
const char* const annotation_keys[] = {
    "tag",      "type",      "subtype",    "class",  "occurrence_of",     "records",
    "lines",    "arcs",      "texts",      "origin", "retained",          "terminators",
    "text_box", "dimension", "first_view", "sheet",  "algorithm_version", "section_crosshatch",
    nullptr};
const char* const record_keys[] = {"ints", "reals", "tags", nullptr};
const char* const line_keys[] = {"type_and_sequence", "edlines", nullptr};
const char* const arc_keys[] = {"center", "radius", "angles", nullptr};
const char* const block_keys[] = {"font",      "density", "justification", "color",
                                  "char_size", "lines",   "unavailable",   nullptr};
const char* const terminator_keys[] = {"view", "point", nullptr};
const char* const text_box_keys[] = {"location", "length", "height", nullptr};

// The position of name in the list, or -1.
int key_index(const char* const* keys, const std::string& name) {
    for (int i = 0; keys[i]; ++i)
        if (name.size() == std::strlen(keys[i]) &&
            std::memcmp(name.data(), keys[i], name.size()) == 0)
            return i;
    return -1;
}

bool StreamReader::key(std::string& name) {
    Frame& top = m_stack.back();
    const char* const* keys = nullptr;
    switch (top.ctx) {
    case Ctx::root: keys = root_keys; break;
    case Ctx::version: keys = version_keys; break;
    case Ctx::drawing: keys = drawing_keys; break;
    case Ctx::view: keys = view_keys; break;
    case Ctx::projection: keys = projection_keys; break;
    case Ctx::annotation: keys = annotation_keys; break;
    case Ctx::record: keys = record_keys; break;
    case Ctx::line: keys = line_keys; break;
    case Ctx::arc: keys = arc_keys; break;
    case Ctx::block: keys = block_keys; break;
    case Ctx::terminator: keys = terminator_keys; break;
    case Ctx::text_box: keys = text_box_keys; break;
    case Ctx::attributes:
    case Ctx::defaults:
        if (name.find('\0') != std::string::npos) return false;
        if (top.ctx == Ctx::attributes ? m_part.attributes.count(name)
                                       : m_part.defaults.count(name))
            return false;
        m_free_key = std::move(name);
        return true;
    case Ctx::records: {
        int type = 0;
        if (!record_type_of(name, &type)) return false;
        auto inserted = m_annotation->records.emplace(type, std::vector<Record>());
        if (!inserted.second) return false;  // the same key twice
        m_record_list = &inserted.first->second;
        m_layout = internal::known_record_layout(type);
        return true;
    }
    default: return false;
    }
    int index = key_index(keys, name);
    if (index < 0 || (top.seen & (1u << index))) return false;
    top.seen |= 1u << index;
    top.key = index;
    return true;
}

bool StreamReader::scalar(const Scalar& v) {
    if (m_stack.empty()) return false;  // the document must be an object
    Frame& top = m_stack.back();
    switch (top.ctx) {
    case Ctx::root:
        switch (top.key) {
        case 0: return v.type == Scalar::string && *v.s == part_format;
        case 1: return text(v, &m_part.file) && file_name_problem(m_part.file).empty();
        case 2: return int32(v, &m_part.release);
        case 3: return number(v, &m_part.scale);
        default: return false;
        }
    case Ctx::version: return text(v, top.key == 0 ? &m_part.product : &m_part.version);
    case Ctx::attributes: return text(v, &m_part.attributes[m_free_key]);
    case Ctx::defaults: {
        double value;
        if (!number(v, &value)) return false;
        m_part.defaults[m_free_key] = value;
        return true;
    }
    case Ctx::drawing:
        switch (top.key) {
        case 0: return tag(v, 1, &m_drawing->tag) && own_tag(m_drawing->tag, Kind::drawing);
        case 1: return text(v, &m_drawing->name);
        default: return false;
        }
    case Ctx::drawing_views: {
        tag_t view;
        if (!tag(v, 1, &view)) return false;
        m_drawing->views.push_back(view);
        refer(view, Kind::view);
        return true;
    }
    case Ctx::view: {
        View& view = *m_view;
        switch (top.key) {
        case 0: return tag(v, 1, &view.tag) && own_tag(view.tag, Kind::view);
        case 1: return text(v, &view.name);
        case 2: return boolean(v, &view.member);
        case 3: return boolean(v, &view.modeling);
        case 4: return boolean(v, &view.out_of_date);
        case 8: {
            long long version;
            if (!integer(v, -32768, 32767, &version)) return false;
            view.algorithm_version = int(version);
            return true;
        }
        case 9: return boolean(v, &view.has_member_object);
        case 10:
            if (!tag(v, 0, &view.occurrence_of)) return false;
            refer(view.occurrence_of, Kind::view);
            return true;
        case 11: return class_name(v, &view.class_name);
        default: return false;
        }
    }
    case Ctx::projection: return top.key == 2 && number(v, &m_view->projection.scale);
    case Ctx::annotation: {
        Annotation& a = *m_annotation;
        switch (top.key) {
        case 0: return tag(v, 1, &a.tag) && own_tag(a.tag, Kind::annotation);
        case 1:
            return int32(v, &a.type) &&
                   (a.type == HOST_TYPE_ANNOTATION || a.type == HOST_TYPE_DIMENSION);
        case 2: return int32(v, &a.subtype);
        case 3: return class_name(v, &a.class_name);
        case 4:
            if (!tag(v, 0, &a.occurrence_of)) return false;
            refer(a.occurrence_of, Kind::annotation);
            return true;
        case 10: return boolean(v, &a.retained);
        case 13: {
            if (v.type != Scalar::string) return false;
            return dimension_kind_of(*v.s, &a.dimension);
        }
        case 14: {
            tag_t view;
            if (!tag(v, 0, &view)) return false;
            a.first_view = view;
            refer(view, Kind::view);
            return true;
        }
        case 15:
            if (!tag(v, 0, &a.sheet)) return false;
            refer(a.sheet, Kind::drawing);
            return true;
        case 16: return int32(v, &a.algorithm_version);
        case 17: return boolean(v, &a.section_crosshatch);
        default: return false;
        }
    }
    case Ctx::ints: {
        int value;
        if (!int32(v, &value)) return false;
        m_record->ints.push_back(value);
        return true;
    }
    case Ctx::reals: {
        double value;
        if (!number(v, &value)) return false;
        m_record->reals.push_back(value);
        return true;
    }
    case Ctx::tags: {
        tag_t value;
        if (!tag(v, 0, &value)) return false;
        m_record->tags.push_back(value);
        return true;
    }
    case Ctx::line: return top.key == 0 && int32(v, &m_annotation->lines.back().type_and_sequence);
    case Ctx::arc: return top.key == 1 && number(v, &m_annotation->arcs.back().radius);
    case Ctx::block: {
        TextBlock& block = m_annotation->texts.back();
        switch (top.key) {
        case 0: return int32(v, &block.font);
        case 1: return int32(v, &block.density);
        case 2: return int32(v, &block.justification);
        case 3: return int32(v, &block.color);
        case 4: return number(v, &block.char_size);
        case 6: return boolean(v, &block.unavailable);
        default: return false;
        }
    }
    case Ctx::block_lines: {
        std::string line;
        if (!text(v, &line)) return false;
        m_annotation->texts.back().lines.push_back(std::move(line));
        return true;
    }
    case Ctx::terminator: {
        Terminator& t = m_annotation->terminators.back();
        if (top.key != 0 || !tag(v, 0, &t.view)) return false;
        refer(t.view, Kind::view);
        return true;
    }
    case Ctx::text_box:
        if (top.key == 1) return number(v, &m_annotation->text_box.length);
        if (top.key == 2) return number(v, &m_annotation->text_box.height);
        return false;
    case Ctx::fixed: {
        static const uint8_t lengths[] = {2, 4, 3, 3, 2, 4, 2, 2, 3, 3, 3};
        if (top.count >= lengths[int(top.fixed)]) return false;
        return number(v, &top.numbers[top.count++]);
    }
    default: return false;  // a scalar where an object or an array must be
    }
}

bool StreamReader::open(bool object) {
    if (m_stack.empty()) return object && !m_done && push(Ctx::root);
    Frame& top = m_stack.back();
    const int key = top.key;
    switch (top.ctx) {
    case Ctx::root:
        if (object && key == 4) return push(Ctx::version);
        if (object && key == 5) return push(Ctx::attributes);
        if (object && key == 6) return push(Ctx::defaults);
        if (!object && key == 7) return push(Ctx::drawings);
        if (!object && key == 8) return push(Ctx::views);
        if (!object && key == 9) return push(Ctx::annotations);
        return false;
    case Ctx::drawings:
        if (!object) return false;
        m_part.drawings.emplace_back();
        m_drawing = &m_part.drawings.back();
        return push(Ctx::drawing);
    case Ctx::drawing: return !object && key == 2 && push(Ctx::drawing_views);
    case Ctx::views:
        if (!object) return false;
        m_part.views.emplace_back();
        m_view = &m_part.views.back();
        return push(Ctx::view);
    case Ctx::view:
        if (object) return key == 7 && push(Ctx::projection);
        if (key == 5) return push_fixed(Fixed::reference_point);
        if (key == 6) return push_fixed(Fixed::borders);
        return false;
    case Ctx::projection:
        if (object) return false;
        if (key == 0) return push_fixed(Fixed::x_axis);
        if (key == 1) return push_fixed(Fixed::y_axis);
        if (key == 3) return push_fixed(Fixed::projection_origin);
        return false;
    case Ctx::annotations:
        if (!object) return false;
        m_part.annotations.emplace_back();
        m_annotation = &m_part.annotations.back();
        return push(Ctx::annotation);
    case Ctx::annotation:
        if (object) {
            if (key == 5) return push(Ctx::records);
            if (key == 12) return push(Ctx::text_box);
            return false;
        }
        switch (key) {
        case 6: return push(Ctx::lines);
        case 7: return push(Ctx::arcs);
        case 8: return push(Ctx::texts);
        case 9: return push_fixed(Fixed::origin);
        case 11: return push(Ctx::terminators);
        default: return false;
        }
    case Ctx::records: return !object && push(Ctx::record_list);
    case Ctx::record_list:
        if (!object) return false;
        m_record_list->emplace_back();
        m_record = &m_record_list->back();
        return push(Ctx::record);
    case Ctx::record:
        if (object) return false;
        if (key == 0) return push(Ctx::ints);
        if (key == 1) return push(Ctx::reals);
        if (key == 2) return push(Ctx::tags);
        return false;
    case Ctx::lines:
        if (!object) return false;
        m_annotation->lines.emplace_back();
        return push(Ctx::line);
    case Ctx::line: return !object && key == 1 && push(Ctx::edlines);
    case Ctx::edlines: return !object && push_fixed(Fixed::edline);
    case Ctx::arcs:
        if (!object) return false;
        m_annotation->arcs.emplace_back();
        return push(Ctx::arc);
    case Ctx::arc:
        if (object) return false;
        if (key == 0) return push_fixed(Fixed::center);
        if (key == 2) return push(Ctx::angles);
        return false;
    case Ctx::angles: return !object && push_fixed(Fixed::angle);
    case Ctx::texts:
        if (!object) return false;
        m_annotation->texts.emplace_back();
        return push(Ctx::block);
    case Ctx::block: return !object && key == 5 && push(Ctx::block_lines);
    case Ctx::terminators:
        if (!object) return false;
        m_annotation->terminators.emplace_back();
        return push(Ctx::terminator);
    case Ctx::terminator: return !object && key == 1 && push_fixed(Fixed::terminator_point);
    case Ctx::text_box: return !object && key == 0 && push_fixed(Fixed::box_location);
    default: return false;
    }
}

bool StreamReader::close() {
    Frame top = m_stack.back();
    m_stack.pop_back();
    switch (top.ctx) {
    case Ctx::root: m_done = true; return (top.seen & 3u) == 3u;  // format and file are required
    case Ctx::drawing:
    case Ctx::view:
    case Ctx::annotation: return (top.seen & 1u) != 0;  // the tag is required
    case Ctx::record:
        return !m_layout || (int(m_record->ints.size()) == m_layout->ints &&
                             int(m_record->reals.size()) == m_layout->reals &&
                             int(m_record->tags.size()) == m_layout->tags);
    case Ctx::fixed: {
        static const uint8_t lengths[] = {2, 4, 3, 3, 2, 4, 2, 2, 3, 3, 3};
        if (top.count != lengths[int(top.fixed)]) return false;
        const double* n = top.numbers;
        switch (top.fixed) {
        case Fixed::reference_point: m_view->reference_point = {{n[0], n[1]}}; break;
        case Fixed::borders: m_view->borders = {{n[0], n[1], n[2], n[3]}}; break;
        case Fixed::x_axis: m_view->projection.x_axis = {{n[0], n[1], n[2]}}; break;
        case Fixed::y_axis: m_view->projection.y_axis = {{n[0], n[1], n[2]}}; break;
        case Fixed::projection_origin: m_view->projection.origin = {{n[0], n[1]}}; break;
        case Fixed::edline:
            m_annotation->lines.back().edlines.push_back(Edline{n[0], n[1], n[2], n[3]});
            break;
        case Fixed::center:
            m_annotation->arcs.back().cx = n[0];
            m_annotation->arcs.back().cy = n[1];
            break;
        case Fixed::angle: m_annotation->arcs.back().angles.push_back({{n[0], n[1]}}); break;
        case Fixed::origin: m_annotation->origin = Point{n[0], n[1], n[2]}; break;
        case Fixed::terminator_point:
            m_annotation->terminators.back().point = Point{n[0], n[1], n[2]};
            break;
        case Fixed::box_location: m_annotation->text_box.location = Point{n[0], n[1], n[2]}; break;
        }
        return true;
    }
    default: return true;
    }
}

}  // namespace

namespace {

// The document reader: slower and bigger, but it names the first problem.
// The JSON itself is checked first by the strict reader, which words every
// problem of the text; the format's rules come after.
Part read_with_document(const std::string& text, const std::string& file_name) {
    StrictJsonLimits limits;
    limits.max_bytes = std::numeric_limits<std::size_t>::max();
    limits.refuse_nul = false;  // the format's own check, in its order
    try {
        check_strict_json(text, file_name, limits);
    } catch (const StrictJsonError& e) {
        throw PartFileError(e.what());
    }
    return Reader(file_name).read(json::parse(text));
}

Part checked(Part part, const std::string& file_name) {
    try {
        internal::validate_part(part);
    } catch (const ModelError& e) {
        throw PartFileError(file_name + ": " + e.what());
    }
    return part;
}

}  // namespace

namespace internal {

// A NUL byte ends the parser's input early, so it is looked for first.
bool read_part_streaming(const std::string& text, Part& part) {
    if (std::memchr(text.data(), 0, text.size())) return false;
    StreamReader reader(part);
    return json::sax_parse(text.data(), text.data() + text.size(), &reader) && reader.finished();
}

Part read_part_document(const std::string& text, const std::string& file_name) {
    return read_with_document(text, file_name);
}

}  // namespace internal

Part parse_part_json(const std::string& text, const std::string& file_name) {
    Part part;
    if (!internal::read_part_streaming(text, part)) part = read_with_document(text, file_name);
    return checked(std::move(part), file_name);
}

namespace {

// A file read in pieces for the streaming reader, so that no copy of the
// whole text is kept: the parser takes one character at a time through
// Chunks::Iterator. A NUL byte ends the input there (the file is refused,
// as the parser would otherwise take the NUL for the end of the text).
class Chunks {
public:
    explicit Chunks(std::FILE* file) : m_file(file), m_buffer(1 << 16) {}

    // A good file was read to its end, NUL-free and without a read error.
    bool complete() const { return m_end_of_file && !m_failed; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        explicit Iterator(Chunks* chunks = nullptr) : m_chunks(chunks) {}
        const char& operator*() const { return *m_chunks->m_next; }
        Iterator& operator++() {
            ++m_chunks->m_next;
            return *this;
        }
        // Only ever compared with the end, which any exhausted reader equals.
        bool operator==(const Iterator& other) const { return at_end() == other.at_end(); }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        bool at_end() const {
            return !m_chunks || (m_chunks->m_next == m_chunks->m_limit && !m_chunks->refill());
        }
        Chunks* m_chunks;
    };

private:
    bool refill() {
        if (m_end_of_file || m_failed) return false;
        std::size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        if (got < m_buffer.size()) {
            if (std::ferror(m_file))
                m_failed = true;
            else
                m_end_of_file = true;
        }
        if (std::memchr(m_buffer.data(), 0, got)) m_failed = true;
        if (m_failed) return false;
        m_next = m_buffer.data();
        m_limit = m_next + got;
        return got > 0;
    }

    std::FILE* m_file;
    std::vector<char> m_buffer;
    const char* m_next = nullptr;
    const char* m_limit = nullptr;
    bool m_end_of_file = false;
    bool m_failed = false;
};

// The streaming reader straight from the file: true with the part when the
// file is a good part file.
bool read_file_streaming(const std::string& path, Part& part) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    Chunks chunks(file);
    StreamReader reader(part);
    bool good = json::sax_parse(Chunks::Iterator(&chunks), Chunks::Iterator(), &reader) &&
                reader.finished();
    // The parser stops at the end of the document; what follows must be nothing.
    good = good && chunks.complete();
    std::fclose(file);
    return good;
}

}  // namespace

Part read_part_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw PartFileError(path + ": cannot read the file: not a regular file");
    {
        Part part;
        if (read_file_streaming(path, part)) {
            internal::protect_path(path);
            return checked(std::move(part), path);
        }
    }
    // Not a good part file, or not readable: read it whole, to say why.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw PartFileError(path + ": cannot read the file");
    internal::protect_path(path);
    Part part;
    part = read_with_document(content.str(), path);
    return checked(std::move(part), path);
}

}  // namespace hostsim
