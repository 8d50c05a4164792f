/*
 * For tests and fuzzers: the Part that a good part file describes, made
 * from the parser library's document of it, field by field and without any
 * check, to hold the part file reader's values against another parser's.
 */
#ifndef KESTAL_TESTS_PART_MODEL_H
#define KESTAL_TESTS_PART_MODEL_H

#include <nlohmann/json.hpp>
#include <string>

#include "hostsim/hostsim.h"

namespace part_model {

using json = nlohmann::json;

// Each member given is taken as it stands; the rest keep their defaults.
template <class T>
void take(const json& object, const char* key, T& out) {
    // The presence test has to come first, since reading an absent key from a const json object is
    // undefined. A key given as null counts as present, so for a number or a string the get throws
    // and the default is not kept.
    if (object.contains(key)) out = object[key].get<T>();
}

// Read by position without a bounds check, so the array must hold at least three numbers; a fourth
// would go unnoticed.
inline hostsim::Point point(const json& v) {
    return hostsim::Point{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
}

inline hostsim::View view(const json& v) {
    hostsim::View view;
    take(v, "tag", view.tag);
    take(v, "name", view.name);
    take(v, "member", view.member);
    take(v, "modeling", view.modeling);
    take(v, "out_of_date", view.out_of_date);
    take(v, "reference_point", view.reference_point);
    take(v, "borders", view.borders);
    // Each key in here is optional by itself: with "scale" alone given, the axes and the origin
    // stay as View made them.
    if (v.contains("projection")) {
        const json& p = v["projection"];
        take(p, "x_axis", view.projection.x_axis);
        take(p, "y_axis", view.projection.y_axis);
        take(p, "scale", view.projection.scale);
        take(p, "origin", view.projection.origin);
    }
    take(v, "algorithm_version", view.algorithm_version);
    take(v, "has_member_object", view.has_member_object);
    take(v, "occurrence_of", view.occurrence_of);
    take(v, "class", view.class_name);
    return view;
}

inline void geometry(const json& v, hostsim::Annotation& a) {
    // An absent list reads as an empty array, so its loop runs zero times. The loops append and
    // clear nothing, so a second call on the same annotation would double its lists.
    for (const json& l : v.value("lines", json::array())) {
        hostsim::Line line;
        take(l, "type_and_sequence", line.type_and_sequence);
        // The edlines are collected before the line is stored, because push_back copies the line
        // as it is then.
        for (const json& e : l.value("edlines", json::array()))
            line.edlines.push_back(hostsim::Edline{e[0].get<double>(), e[1].get<double>(),
                                                   e[2].get<double>(), e[3].get<double>()});
        a.lines.push_back(line);
    }
    for (const json& c : v.value("arcs", json::array())) {
        hostsim::Arc arc;
        if (c.contains("center")) {
            arc.cx = c["center"][0].get<double>();
            arc.cy = c["center"][1].get<double>();
        }
        take(c, "radius", arc.radius);
        take(c, "angles", arc.angles);
        a.arcs.push_back(arc);
    }
    for (const json& b : v.value("texts", json::array())) {
        hostsim::TextBlock block;
        take(b, "font", block.font);
        take(b, "density", block.density);
        take(b, "justification", block.justification);
        take(b, "color", block.color);
        take(b, "char_size", block.char_size);
        take(b, "lines", block.lines);
        take(b, "unavailable", block.unavailable);
        a.texts.push_back(block);
    }
    for (const json& t : v.value("terminators", json::array())) {
        hostsim::Terminator terminator;
        take(t, "view", terminator.view);
        if (t.contains("point")) terminator.point = point(t["point"]);
        a.terminators.push_back(terminator);
    }
}

inline hostsim::Annotation annotation(const json& v) {
    hostsim::Annotation a;
    take(v, "tag", a.tag);
    take(v, "type", a.type);
    take(v, "subtype", a.subtype);
    take(v, "class", a.class_name);
    take(v, "occurrence_of", a.occurrence_of);
    // Held in a named variable because items() only refers to the object it walks; called straight
    // on the temporary from value(), it could outlive it.
    const json given = v.value("records", json::object());
    for (const auto& [type, list] : given.items()) {
        // JSON keys are text, so "25" becomes the record type 25. stoi throws on a key that does
        // not start with a number, and keys such as "5" and "05" would share one list.
        std::vector<hostsim::Record>& records = a.records[std::stoi(type)];
        for (const json& r : list) {
            hostsim::Record record;
            take(r, "ints", record.ints);
            take(r, "reals", record.reals);
            take(r, "tags", record.tags);
            records.push_back(record);
        }
    }
    geometry(v, a);
    if (v.contains("origin")) a.origin = point(v["origin"]);
    take(v, "retained", a.retained);
    if (v.contains("text_box")) {
        const json& box = v["text_box"];
        if (box.contains("location")) a.text_box.location = point(box["location"]);
        take(box, "length", a.text_box.length);
        take(box, "height", a.text_box.height);
    }
    const std::string kind = v.value("dimension", "none");
    // An absent key and a text that is none of these three names both end as none, without an
    // error.
    a.dimension = kind == "plain"    ? hostsim::DimensionKind::plain
                  : kind == "sketch" ? hostsim::DimensionKind::sketch
                  : kind == "rpo"    ? hostsim::DimensionKind::rpo
                                     : hostsim::DimensionKind::none;
    // The conversion names tag_t itself, where take would deduce the type from the member.
    if (v.contains("first_view")) a.first_view = v["first_view"].get<tag_t>();
    take(v, "sheet", a.sheet);
    take(v, "algorithm_version", a.algorithm_version);
    take(v, "section_crosshatch", a.section_crosshatch);
    return a;
}

// The part of a document the reader accepts.
inline hostsim::Part part(const json& root) {
    hostsim::Part part;
    take(root, "file", part.file);
    take(root, "release", part.release);
    take(root, "scale", part.scale);
    // The outer "version" is an object that holds the product and, under the same key again, the
    // version text. If it is not an object, both keep their defaults.
    if (root.contains("version")) {
        take(root["version"], "product", part.product);
        take(root["version"], "version", part.version);
    }
    take(root, "attributes", part.attributes);
    take(root, "defaults", part.defaults);
    // Lists keep the document's order. The views a drawing names are taken as given and not looked
    // up among the part's views, so it does not matter that those are read later.
    for (const json& d : root.value("drawings", json::array())) {
        hostsim::Drawing drawing;
        take(d, "tag", drawing.tag);
        take(d, "name", drawing.name);
        take(d, "views", drawing.views);
        part.drawings.push_back(drawing);
    }
    for (const json& v : root.value("views", json::array())) part.views.push_back(view(v));
    for (const json& a : root.value("annotations", json::array()))
        part.annotations.push_back(annotation(a));
    return part;
}

}  // namespace part_model

#endif
