/*
 * The part file loader: a file gives exactly the Part that the builder makes,
 * and every broken file is refused with the file, the JSON pointer of what is
 * wrong and the problem, before anything is loaded.
 */
#include <gmock/gmock-matchers.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"
#include "hostsim/strict_json.h"
#include "part_model.h"

using namespace hostsim;
using ::testing::StartsWith;

namespace {

// Checks the part file reader by turning parts into text and comparing the texts. dump flattens a
// Part, outcome gives either that dump or the refusal's message, and full_part, part_model::part
// and check_strict_json supply what is expected. Tests hand JSON to parse_part_json as text, or
// write it into a scratch directory and hand the path to read_part_file; the corpus test and the
// big-file test do both and demand equal results. Refusals arrive as PartFileError, whose message
// the tables of broken input compare. Tests that load a part or set the report directory change
// host state that later calls in the same test see.
class PartFileTest : public HostTest {};

// Every field of a part in one canonical text, so that two parts compare
// equal exactly when the texts do, and a difference shows where it is.
std::string dump(const Part& p) {
    // The whole dump is gathered here and compared as one string. The part's source_path and the
    // objects' source spans are not printed, so a part made with the builder can equal one read
    // from a file; tests that care about those two check them apart. A field newly added to Part
    // needs a line here, or a difference in it goes unnoticed.
    std::ostringstream o;
    // Seventeen significant digits tell two different doubles apart, where the default of six
    // would not: 0.1 prints as 0.10000000000000001. A negative zero prints as -0, so the dump also
    // notices a lost sign that == on doubles would let through.
    o.precision(17);
    auto point = [&](const Point& q) { o << "(" << q.x << "," << q.y << "," << q.z << ")"; };
    o << "file " << p.file << " release " << p.release << " scale " << p.scale << " product "
      << p.product << " version " << p.version << "\n";
    for (const auto& a : p.attributes) o << "attribute " << a.first << "=" << a.second << "\n";
    for (const auto& d : p.defaults) o << "default " << d.first << "=" << d.second << "\n";
    for (const Drawing& d : p.drawings) {
        o << "drawing " << d.tag << " '" << d.name << "' views";
        // Tags print in list order, so {11, 12} and {12, 11} give different dumps. A drawing on no
        // view ends its line right after the word "views".
        for (tag_t v : d.views) o << " " << v;
        o << "\n";
    }
    for (const View& v : p.views) {
        o << "view " << v.tag << " '" << v.name << "' member " << v.member << " modeling "
          << v.modeling << " ood " << v.out_of_date << " ref " << v.reference_point[0] << ","
          << v.reference_point[1] << " borders";
        // The numbers that follow have no names of their own. The x, y and scale marks between the
        // runs keep a value from moving out of the borders into an axis, or from one axis into the
        // other, without the text changing.
        for (double b : v.borders) o << " " << b;
        o << " x";
        for (double c : v.projection.x_axis) o << " " << c;
        o << " y";
        for (double c : v.projection.y_axis) o << " " << c;
        o << " scale " << v.projection.scale << " origin " << v.projection.origin[0] << ","
          << v.projection.origin[1] << " version " << v.algorithm_version << " member_object "
          << v.has_member_object << " occ " << v.occurrence_of << " class '" << v.class_name
          << "'\n";
    }
    for (const Annotation& a : p.annotations) {
        o << "annotation " << a.tag << " type " << a.type << " subtype " << a.subtype << " class '"
          << a.class_name << "' occ " << a.occurrence_of << "\n";
        // Records are grouped by their type number, one output line per type. A type with an empty
        // list still prints its header, so it differs from a type that is not there at all.
        for (const auto& group : a.records) {
            o << "  records " << group.first << ":";
            for (const Record& r : group.second) {
                o << " {";
                // The letters i, r and t keep the three lists apart, as an int 1 and a tag 1 would
                // otherwise look alike. Type 123 of full_part gives "records 123: { i1 i2 t55 t0 }
                // { }", where the last pair of braces is the empty record.
                for (int i : r.ints) o << " i" << i;
                for (double d : r.reals) o << " r" << d;
                for (tag_t t : r.tags) o << " t" << t;
                o << " }";
            }
            o << "\n";
        }
        for (const Line& l : a.lines) {
            o << "  line " << l.type_and_sequence;
            // A line without edlines prints only its type_and_sequence, as with_line(9, {}) in
            // full_part does. The brackets show where one edline ends, so four numbers cannot be
            // regrouped unseen.
            for (const Edline& e : l.edlines)
                o << " [" << e.x1 << "," << e.y1 << "," << e.x2 << "," << e.y2 << "]";
            o << "\n";
        }
        for (const Arc& c : a.arcs) {
            o << "  arc " << c.cx << "," << c.cy << " r " << c.radius;
            // Angles are pairs, and an arc may have none: the arc pushed by hand in full_part
            // prints as "arc 4,5 r 6" with no brackets after it.
            for (const auto& g : c.angles) o << " [" << g[0] << "," << g[1] << "]";
            o << "\n";
        }
        for (const TextBlock& t : a.texts) {
            o << "  text font " << t.font << " density " << t.density << " just " << t.justification
              << " color " << t.color << " size " << t.char_size << " unavailable "
              << t.unavailable;
            // The quotes make an empty line visible and show spaces at either end. The text is not
            // escaped, so a control character in it goes into the dump as it is.
            for (const std::string& s : t.lines) o << " '" << s << "'";
            o << "\n";
        }
        o << "  origin ";
        point(a.origin);
        o << " retained " << a.retained << "\n";
        for (const Terminator& t : a.terminators) {
            o << "  terminator view " << t.view << " ";
            point(t.point);
            o << "\n";
        }
        o << "  box ";
        point(a.text_box.location);
        // The dimension kind prints as its number through the cast. first_view is optional, and a
        // stored 0 must not look like no value: the sketch dimension of full_part prints
        // "first_view 0", an annotation that never set it prints "first_view absent".
        o << " " << a.text_box.length << " x " << a.text_box.height << " dimension "
          << int(a.dimension) << " first_view "
          << (a.first_view ? std::to_string(*a.first_view) : "absent") << " sheet " << a.sheet
          << " version " << a.algorithm_version << " hatch " << a.section_crosshatch << "\n";
    }
    return o.str();
}

// The part of tests/data/parts/full.json, made with the builder.
Part full_part() {
    // This must agree with the data file field by field, so a change to one needs the same change
    // in the other. Fields not set here stay at the struct's or the builder's defaults. The
    // references taken below are each used only until the next object of the same list is added,
    // which keeps them good even if the list moves its elements when it grows.
    Part p;
    p.file = "/parts/bracket.prt";
    p.release = 42;
    p.scale = 2.5;
    p.product = "Corvane Drafting";
    p.version = "12.4";
    p.attributes = {{"NAME", "Bracket"}, {"REV", "B"}};
    p.defaults["Drafting_dimTextCharSize_EU"] = 0.07;
    p.drawing(50, "SHEET 1", {11, 12});
    // A drawing with no views, next to one with two, so that the empty list is covered as well.
    p.drawing(51, "SHEET 2");
    View& front = p.view(11, "FRONT");
    front.out_of_date = true;
    front.reference_point = {{4.5, -1}};
    front.borders = {{-1, -2, 3, 4}};
    front.projection.x_axis = {{0, 1, 0}};
    front.projection.y_axis = {{0, 0, 1}};
    front.projection.scale = 0.5;
    front.projection.origin = {{100, 200}};
    front.algorithm_version = 7;
    View& model_view = p.view(12, "MODEL");
    model_view.member = false;
    model_view.modeling = true;
    model_view.has_member_object = false;
    // An occurrence of view 11. The reader wants this reference to name a view, so view 11 has to
    // be in the part too. No drawing lists view 13, and that is allowed.
    View& occurrence = p.view(13, "FRONT@1");
    occurrence.occurrence_of = 11;
    occurrence.class_name = "DRAWING_view";

    // One note carries lines, arcs, texts and terminators together, with a plain and an odd form
    // of several: a line without edlines, a terminator with a view and one without. The chained
    // calls hand back the annotation itself, so n is the object inside the part and not a copy.
    Annotation& n = p.note(101, 3)
                        .with_line(7, {{0, 0, 1, 0}, {1, 0, 1, 2.5}})
                        .with_line(9, {})
                        .with_arc(1.5, -2, 0.75, 0.25, 3)
                        .with_text({"Hello ${NAME}", "second"}, 0.25)
                        .at({1, 2, 3})
                        .with_terminator({0.5, 1.5, 2.5})
                        .with_terminator({-1, -2, -3}, 11);
    // Pushed directly instead of through with_arc, to get an arc whose list of angles is empty.
    n.arcs.push_back(Arc{4, 5, 6, {}});
    TextBlock lost;
    lost.font = 4;
    lost.lines = {"lost"};
    lost.unavailable = true;
    n.texts.push_back(lost);
    n.retained = true;
    n.text_box = TextBox{{7, 8, 9}, 2.5, 0.75};
    // View 11 and, on the next line, drawing 50 are both in this part. The reader checks the kind
    // of each: first_view must be a view and sheet a drawing, so swapping the two numbers would
    // get the part refused when it is read back.
    n.first_view = 11;
    n.sheet = 50;
    n.algorithm_version = 4;

    Annotation& sketch = p.dimension(201, 1);
    sketch.dimension = DimensionKind::sketch;
    // Zero is a value here, not a missing one. It names no object, yet the reader must take it and
    // keep it distinct from an absent first_view, while a tag such as 77 that no object has is
    // refused.
    sketch.first_view = 0;
    // This type has a fixed shape: the table of broken files expects a refusal when it holds 6
    // reals in place of 7. One int and seven reals pass, and the part could not be read back
    // otherwise.
    sketch.records[1901218] = {Record{{1}, {1, 2, 3, 4, 5, 6, 7}, {}}};
    // No object in this part has tag 55, and 0 is no object's tag, yet the part must read back.
    // Tags inside records are held only to the range 0 to 4294967295 and not looked up, unlike
    // sheet or first_view. The second, empty record shows that type 123 has no fixed counts.
    sketch.records[123] = {Record{{1, 2}, {}, {55, 0}}, Record{}};
    Annotation& rpo = p.dimension(202, 0);
    rpo.dimension = DimensionKind::rpo;
    rpo.class_name = "RM_entity";
    Annotation& hatch = p.note(102, 6);
    hatch.section_crosshatch = true;
    // Points at note 101 above. An annotation may only be an occurrence of another annotation; the
    // number of a view here would be refused.
    hatch.occurrence_of = 101;
    return p;
}

std::string data_file(const char* name) {
    // The directory is a macro that the build must define as a string literal, so the test does
    // not depend on the directory it is run from.
    return std::string(KESTAL_TEST_DATA_DIR) + "/parts/" + name;
}

void write_file(const std::string& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, which matters for texts with NUL bytes, and for
    // offsets that are compared with byte positions in the file. Opening truncates, so one path
    // can be written again with a shorter text, and the file is closed on return, before a reader
    // opens it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A complete document around the given members.
std::string doc(const std::string& members) {
    // The members come without a leading comma, and an empty string gives the smallest document
    // the reader accepts. The fixed head is 43 characters and ", " takes two more, so the members
    // start at column 46. That is where the columns in the expected messages come from: in
    // "views": "x": 1 the second colon is at 58. A change to the head shifts them.
    return std::string(R"({"format": "kestal-part/1", "file": "a.prt")") +
           (members.empty() ? "" : ", ") + members + "}";
}

}  // namespace

// Reads the stored file and compares it with the part built in code, then loads it, to show that
// the part read is one the host can work with and not just one that prints alike.
TEST_F(PartFileTest, AFullFileGivesTheBuildersPart) {
    Part from_file = read_part_file(data_file("full.json"));
    EXPECT_EQ(dump(from_file), dump(full_part()));

    // It loads, and the work part answers from it.
    load(from_file);
    // The name comes back as a string that the caller has to release with SM_free. It is the path
    // named inside the JSON, not the path of the data file.
    char* file = PART_ask_filename_of_part(CONTEXT_ask_work_part());
    EXPECT_STREQ(file, "/parts/bracket.prt");
    SM_free(file);
    EXPECT_EQ(acom.values[ACOM_SCALE_FACTOR], 2.5);
}

// Writes a part, reads it and writes it again. The dumps show that the reader got back what the
// writer was given; the equal second text shows that the writer's output is stable.
TEST_F(PartFileTest, AWrittenPartReadsBackTheSame) {
    Part part = full_part();
    // Values the writer must keep apart from their neighbours.
    part.scale = -0.0;
    // The numbers lie where a careless writer loses something: 1e-300 is nearly zero, 1e20 is
    // beyond the range of 64-bit integers, and -123456789012.5 needs more digits than a stream
    // prints by default.
    part.views[0].projection.scale = 1e-300;
    part.annotations[0].origin = {0.1, 1e20, -123456789012.5};
    // The quote, the backslash, the tab and the byte 1 have to be escaped in JSON, while the two
    // bytes of the accented letter are valid UTF-8 and need not be.
    part.annotations[0].texts[0].lines.push_back("quote \" backslash \\ tab \t \xc3\xa9 \x01");
    // A slash and a tilde are the two characters that a JSON pointer escapes, as ~1 and ~0. That
    // escaping belongs to messages alone; as a key in the file the name has to survive unchanged.
    part.attributes["A/B~C"] = "x";
    std::ostringstream text;
    write_part_json(part, text);
    Part back = parse_part_json(text.str(), "written.json");
    EXPECT_EQ(dump(back), dump(part));
    // Looks at the sign bit because -0.0 == 0.0 holds, so comparing the values could not show a
    // lost sign.
    EXPECT_TRUE(std::signbit(back.scale));

    std::ostringstream again;
    write_part_json(back, again);
    EXPECT_EQ(again.str(), text.str());

    Part nan = full_part();
    // JSON has no way to write a NaN, so the writer must throw instead of putting out a text that
    // no reader takes.
    nan.annotations[0].origin.x = std::nan("");
    std::ostringstream ignored;
    EXPECT_THROW(write_part_json(nan, ignored), PartFileError);
}

// Gives nothing but the required keys. 4294967295 is the largest tag that fits in 32 bits, so the
// upper end of the range is shown to be accepted here, as 4294967296 is shown to be refused in the
// table of broken files.
TEST_F(PartFileTest, LeftOutFieldsReadAsTheirDefaults) {
    Part from_file = parse_part_json(
        doc(R"("views": [{"tag": 11}], "annotations": [{"tag": 101}, {"tag": 4294967295}])"),
        "min.json");
    Part built;
    built.file = "a.prt";
    built.view(11, "");
    // Made by default construction and not with note(), so that the reader's defaults are measured
    // against those of the struct itself, with only the tag filled in.
    built.annotations.emplace_back();
    built.annotations.back().tag = 101;
    built.annotations.emplace_back();
    built.annotations.back().tag = 4294967295u;
    EXPECT_EQ(dump(from_file), dump(built));
    // Spelled out as numbers because the dump comparison alone would still pass if the reader's
    // default and the struct's changed together.
    EXPECT_EQ(from_file.release, 41);
    EXPECT_EQ(from_file.scale, 1);
    EXPECT_EQ(from_file.annotations[0].type, HOST_TYPE_ANNOTATION);
    EXPECT_FALSE(from_file.annotations[0].first_view.has_value());
}

TEST_F(PartFileTest, BrokenFilesNameTheFileThePathAndTheProblem) {
    // One broken document and the whole message it must give. The documents are parsed under the
    // name bad.json, so the messages start with it.
    struct Case {
        std::string text;
        std::string message;
    };
    // The part of a message after the name is a JSON pointer, in which a slash inside a key reads
    // ~1: the default "a/b" is at /defaults/a~1b. Text that is not JSON gets a line and column
    // instead. In the nesting case the head {"a": is 5 characters and its brace is level 1, so the
    // 63rd bracket, at column 68, is level 64 and the next one, at column 69, is refused. The text
    // with a raw NUL passes its length, 14, as a C string would end at that byte.
    const std::vector<Case> cases = {
        // Frame.
        {R"([1])", "bad.json: (root): expected an object"},
        {R"({"file": "a.prt"})", "bad.json: /format: required key is missing"},
        {R"({"format": "kestal-part/2", "file": "a.prt"})",
         "bad.json: /format: expected \"kestal-part/1\""},
        {R"({"format": "kestal-part/1"})", "bad.json: /file: required key is missing"},
        {doc(R"("colour": 1)"), "bad.json: /colour: unknown key"},
        {doc(R"("annotations": [{"tag": 1, "orign": [0, 0, 0]}])"),
         "bad.json: /annotations/0/orign: unknown key"},
        {doc(R"("views": [{"tag": 1, "projection": {"scales": 1}}])"),
         "bad.json: /views/0/projection/scales: unknown key"},
        {doc(R"("annotations": [{}])"), "bad.json: /annotations/0/tag: required key is missing"},
        {doc(R"("annotations": {"tag": 1})"), "bad.json: /annotations: expected an array"},
        {doc(R"("annotations": [[1]])"), "bad.json: /annotations/0: expected an object"},
        // Value types.
        {doc(R"("release": 41.5)"), "bad.json: /release: expected an integer"},
        {doc(R"("scale": "2")"), "bad.json: /scale: expected a number"},
        {doc(R"("views": [{"tag": 1, "name": 5}])"), "bad.json: /views/0/name: expected a string"},
        {doc(R"("annotations": [{"tag": 1, "retained": 1}])"),
         "bad.json: /annotations/0/retained: expected true or false"},
        {doc(R"("attributes": {"NAME": 1})"), "bad.json: /attributes/NAME: expected a string"},
        {doc(R"("defaults": {"a/b": "x"})"), "bad.json: /defaults/a~1b: expected a number"},
        {doc(R"("annotations": [{"tag": 1, "subtype": 2147483648}])"),
         "bad.json: /annotations/0/subtype: expected an integer from -2147483648 to 2147483647"},
        {doc(R"("views": [{"tag": 1, "algorithm_version": 40000}])"),
         "bad.json: /views/0/algorithm_version: expected an integer from -32768 to 32767"},
        {doc(R"("annotations": [{"tag": 1, "type": 27}])"),
         "bad.json: /annotations/0/type: expected 25 or 26"},
        {doc(R"("annotations": [{"tag": 1, "dimension": "linear"}])"),
         "bad.json: /annotations/0/dimension: expected \"none\", \"plain\", \"sketch\" or \"rpo\""},
        {doc(R"("annotations": [{"tag": 1, "class": "NOTE"}])"),
         "bad.json: /annotations/0/class: unknown class \"NOTE\""},
        // Array lengths.
        {doc(R"("annotations": [{"tag": 1}, {"tag": 2}, {"tag": 3, "lines": [{"edlines": [[0, 0, 1, 1], [0, 0, 1]]}]}])"),
         "bad.json: /annotations/2/lines/0/edlines/1: expected an array of 4 numbers, got 3 "
         "elements"},
        {doc(R"("annotations": [{"tag": 1, "origin": [1, 2]}])"),
         "bad.json: /annotations/0/origin: expected an array of 3 numbers, got 2 elements"},
        {doc(R"("views": [{"tag": 1, "reference_point": [1, 2, 3]}])"),
         "bad.json: /views/0/reference_point: expected an array of 2 numbers, got 3 elements"},
        {doc(R"("views": [{"tag": 1, "borders": 4}])"),
         "bad.json: /views/0/borders: expected an array of 4 numbers"},
        {doc(R"("views": [{"tag": 1, "borders": [0, 0, "1", 1]}])"),
         "bad.json: /views/0/borders/2: expected a number"},
        {doc(R"("annotations": [{"tag": 1, "arcs": [{"angles": [[1]]}]}])"),
         "bad.json: /annotations/0/arcs/0/angles/0: expected an array of 2 numbers, got 1 element"},
        {doc(R"("annotations": [{"tag": 1, "terminators": [{"point": [1, 2, 3, 4]}]}])"),
         "bad.json: /annotations/0/terminators/0/point: expected an array of 3 numbers, got 4 "
         "elements"},
        // Records.
        {doc(R"("annotations": [{"tag": 1, "records": {"abc": []}}])"),
         "bad.json: /annotations/0/records/abc: a record type must be a decimal integer (no sign "
         "but \"-\", no "
         "leading zero)"},
        {doc(R"("annotations": [{"tag": 1, "records": {"0123": []}}])"),
         "bad.json: /annotations/0/records/0123: a record type must be a decimal integer (no sign "
         "but \"-\", no "
         "leading zero)"},
        {doc(R"("annotations": [{"tag": 1, "records": {"1901218": [{"ints": [1], "reals": [1, 2, 3, 4, 5, 6]}]}}])"),
         "bad.json: /annotations/0/records/1901218/0/reals: record type 1901218 holds 7 reals, got "
         "6"},
        {doc(R"("annotations": [{"tag": 1, "records": {"1787330": [{"reals": [1, 2, 3, 4, 5, 6]}]}}])"),
         "bad.json: /annotations/0/records/1787330/0/ints: record type 1787330 holds 3 ints, got "
         "0"},
        {doc(R"("annotations": [{"tag": 1, "records": {"1275265731": [{"ints": [1, 2]}]}}])"),
         "bad.json: /annotations/0/records/1275265731/0/tags: record type 1275265731 holds 1 tag, "
         "got 0"},
        {doc(R"("annotations": [{"tag": 1, "records": {"123": [{"colour": []}]}}])"),
         "bad.json: /annotations/0/records/123/0/colour: unknown key"},
        {doc(R"("annotations": [{"tag": 1, "records": {"123": [{"tags": [-1]}]}}])"),
         "bad.json: /annotations/0/records/123/0/tags/0: expected a tag: an integer from 0 to "
         "4294967295"},
        // Tags.
        {doc(R"("annotations": [{"tag": 0}])"),
         "bad.json: /annotations/0/tag: expected a tag: an integer from 1 to 4294967295"},
        {doc(R"("annotations": [{"tag": 4294967296}])"),
         "bad.json: /annotations/0/tag: expected a tag: an integer from 1 to 4294967295"},
        {doc(R"("annotations": [{"tag": -3}])"),
         "bad.json: /annotations/0/tag: expected a tag: an integer from 1 to 4294967295"},
        {doc(R"("annotations": [{"tag": 1.5}])"),
         "bad.json: /annotations/0/tag: expected a tag: an integer from 1 to 4294967295"},
        {doc(R"("views": [{"tag": 11}, {"tag": 11}])"),
         "bad.json: /views/1/tag: tag 11 is already used at /views/0/tag"},
        {doc(R"("drawings": [{"tag": 5}], "annotations": [{"tag": 5}])"),
         "bad.json: /annotations/0/tag: tag 5 is already used at /drawings/0/tag"},
        // References.
        {doc(R"("drawings": [{"tag": 50, "views": [11, 99]}], "views": [{"tag": 11}])"),
         "bad.json: /drawings/0/views/1: no view has tag 99"},
        {doc(R"("drawings": [{"tag": 50, "views": [101]}], "annotations": [{"tag": 101}])"),
         "bad.json: /drawings/0/views/0: no view has tag 101"},
        {doc(R"("annotations": [{"tag": 1, "terminators": [{"view": 77}]}])"),
         "bad.json: /annotations/0/terminators/0/view: no object has tag 77"},
        {doc(R"("annotations": [{"tag": 1, "sheet": 77}])"),
         "bad.json: /annotations/0/sheet: no object has tag 77"},
        {doc(R"("annotations": [{"tag": 1, "first_view": 77}])"),
         "bad.json: /annotations/0/first_view: no object has tag 77"},
        {doc(R"("annotations": [{"tag": 1, "occurrence_of": 77}])"),
         "bad.json: /annotations/0/occurrence_of: no object has tag 77"},
        {doc(R"("views": [{"tag": 1, "occurrence_of": 77}])"),
         "bad.json: /views/0/occurrence_of: no object has tag 77"},
        // A reference to an object of the wrong kind is as wrong as one to none.
        {doc(R"("views": [{"tag": 11}], "annotations": [{"tag": 1, "sheet": 11}])"),
         "bad.json: /annotations/0/sheet: tag 11 is a view, not a drawing"},
        {doc(R"("annotations": [{"tag": 1, "sheet": 2}, {"tag": 2}])"),
         "bad.json: /annotations/0/sheet: tag 2 is an annotation, not a drawing"},
        {doc(R"("drawings": [{"tag": 50}], "annotations": [{"tag": 1, "first_view": 50}])"),
         "bad.json: /annotations/0/first_view: tag 50 is a drawing, not a view"},
        {doc(R"("annotations": [{"tag": 1, "type": 26, "first_view": 2}, {"tag": 2}])"),
         "bad.json: /annotations/0/first_view: tag 2 is an annotation, not a view"},
        {doc(R"("views": [{"tag": 11}], "annotations": [{"tag": 1, "terminators": [{"view": 11}, {"view": 1}]}])"),
         "bad.json: /annotations/0/terminators/1/view: tag 1 is an annotation, not a view"},
        {doc(R"("drawings": [{"tag": 50}], "annotations": [{"tag": 1, "terminators": [{"view": 50}]}])"),
         "bad.json: /annotations/0/terminators/0/view: tag 50 is a drawing, not a view"},
        {doc(R"("views": [{"tag": 11}], "annotations": [{"tag": 1, "occurrence_of": 11}])"),
         "bad.json: /annotations/0/occurrence_of: tag 11 is a view, not an annotation"},
        {doc(R"("drawings": [{"tag": 50}], "views": [{"tag": 11, "occurrence_of": 50}])"),
         "bad.json: /views/0/occurrence_of: tag 50 is a drawing, not a view"},
        {doc(R"("views": [{"tag": 11, "occurrence_of": 1}], "annotations": [{"tag": 1}])"),
         "bad.json: /views/0/occurrence_of: tag 1 is an annotation, not a view"},
        // An escaped NUL would end the C string the library keeps, hiding what follows.
        {doc(R"("annotations": [{"tag": 1, "texts": [{"lines": ["A", "B\u0000C"]}]}])"),
         "bad.json: /annotations/0/texts/0/lines/1: a string may not hold a NUL character "
         "(\\u0000)"},
        {doc(R"("attributes": {"NAME": "\u0000"})"),
         "bad.json: /attributes/NAME: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("attributes": {"NA\u0000ME": "x"})"),
         "bad.json: /attributes/NA\\u0000ME: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("defaults": {"Drafting_dimTextCharSize_EU\u0000x": 0.1})"),
         "bad.json: /defaults/Drafting_dimTextCharSize_EU\\u0000x: a string may not hold a NUL "
         "character "
         "(\\u0000)"},
        {doc(R"("views": [{"tag": 1, "name": "FRONT\u0000BACK"}])"),
         "bad.json: /views/0/name: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("drawings": [{"tag": 1, "name": "\u0000"}])"),
         "bad.json: /drawings/0/name: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("annotations": [{"tag": 1, "class": "ANNOT_note\u0000"}])"),
         "bad.json: /annotations/0/class: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("views": [{"tag": 1, "class": "DRAWING_view\u0000x"}])"),
         "bad.json: /views/0/class: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("version": {"product": "P\u0000", "version": "1"})"),
         "bad.json: /version/product: a string may not hold a NUL character (\\u0000)"},
        {doc(R"("version": {"version": "1\u0000.0"})"),
         "bad.json: /version/version: a string may not hold a NUL character (\\u0000)"},
        {R"({"format": "kestal-part/1", "file": "a.prt\u0000b.prt"})",
         "bad.json: /file: a string may not hold a NUL character (\\u0000)"},
        // A file name whose last component names no file: the report would be
        // named after the current directory, or after nothing at all.
        {R"({"format": "kestal-part/1", "file": ""})",
         R"(bad.json: /file: "" names no file: its last component is empty)"},
        {R"({"format": "kestal-part/1", "file": "/x/"})",
         R"(bad.json: /file: "/x/" names no file: its last component is empty)"},
        {R"({"format": "kestal-part/1", "file": "."})",
         R"(bad.json: /file: "." names no file: its last component is ".")"},
        {R"({"format": "kestal-part/1", "file": ".."})",
         R"(bad.json: /file: ".." names no file: its last component is "..")"},
        {R"({"format": "kestal-part/1", "file": "/x/.."})",
         R"(bad.json: /file: "/x/.." names no file: its last component is "..")"},
        {doc(R"("annotations": [{"tag": 1, "tag\u0000": 2}])"),
         "bad.json: /annotations/0/tag\\u0000: unknown key"},
        // Keys given twice.
        {R"({"format": "kestal-part/1", "file": "a.prt", "file": "b.prt"})",
         "bad.json: /file: duplicate key"},
        {doc(R"("annotations": [{"tag": 1}, {"tag": 2, "lines": [{"edlines": [], "edlines": []}]}])"),
         "bad.json: /annotations/1/lines/0/edlines: duplicate key"},
        // Text that is no JSON.
        {std::string("{\"format\"\0: 1}", 14),
         "bad.json: line 1, column 10: binary data (a NUL byte) is not JSON"},
        {"{\"a\":" + std::string(70, '['),
         "bad.json: line 1, column 69: nesting deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_part_json(c.text, "bad.json");
            // Reached only when the reader took the broken text. It records a failure without
            // leaving the loop, so the remaining cases still run, and the trace above names the
            // text.
            ADD_FAILURE() << "accepted";
        } catch (const PartFileError& e) {
            // Compares the whole message, so a change of wording in the reader has to be made here
            // as well.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Runs the same checks on two layouts of tags, so that a way of tracking tags that suits a dense
// range and one that suits scattered numbers must both give the same answers and messages.
TEST_F(PartFileTest, TagsCloseTogetherOrSpreadOutAreTrackedAlike) {
    // Thousands of objects, their tags in one range or spread over all
    // tags: references find them, a repeated one names its first place.
    struct Layout {
        const char* what;
        // Gives the tag of object i. It must not give two objects the same tag, must leave gaps,
        // and must stay within 4294967295 for i up to kNotes - 1.
        std::uint64_t (*tag)(std::uint64_t);
    };
    // The dense layout gives even numbers, 1000 to 6998. The spread one goes from 1 to 1 + 2999 *
    // 1431655 = 4293533346, just under the largest tag. The sum is done in 64 bits, so raising
    // kNotes would give tags out of range, not wrapped ones.
    const Layout layouts[] = {
        {"close together", [](std::uint64_t i) { return 1000 + 2 * i; }},
        {"spread out", [](std::uint64_t i) { return 1 + i * 1431655u; }},
    };
    // Counts the view as object 0, so there are 2999 notes, at indexes 0 to 2998. An annotation
    // appended after them has index 2999, the number the messages below expect.
    constexpr std::uint64_t kNotes = 3000;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // The view first, then notes 1 to kNotes - 1, each in it; last the
        // annotation that spoils the file, if any.
        const auto text = [&](const std::string& last) {
            // The single view has tag(0), and the notes refer to it through first_view, so one
            // good parse looks up thousands of references.
            std::string views = R"("views": [{"tag": )" + std::to_string(layout.tag(0)) + "}]";
            std::string notes = R"("annotations": [)";
            for (std::uint64_t i = 1; i < kNotes; ++i)
                notes += (i > 1 ? ", " : "") + std::string(R"({"tag": )") +
                         std::to_string(layout.tag(i)) + R"(, "first_view": )" +
                         std::to_string(layout.tag(0)) + "}";
            // last goes inside the annotations array, after the final note, so it is either empty
            // or starts with its own comma.
            return doc(views + ", " + notes + last + "]");
        };
        const Part part = parse_part_json(text(""), "good.json");
        // An assertion that stops the test, since back() on the next line needs a list that is not
        // empty.
        ASSERT_EQ(part.annotations.size(), kNotes - 1);
        EXPECT_EQ(part.annotations.back().tag, layout.tag(kNotes - 1));

        // Note i stands at index i - 1, so the first use of tag(1234) is at /annotations/1233. In
        // the dense layout the number is 1000 + 2468 = 3468.
        const std::string repeated = std::to_string(layout.tag(1234));
        // One more than a tag in use: 1011 in the dense layout, 7158277 in the spread one. Neither
        // belongs to an object, though neighbours close by do in the dense case, so a test of the
        // range alone would wrongly accept it.
        const std::string between = std::to_string(layout.tag(5) + 1);
        // The second entry has tag 7, which neither layout uses, so that the reference is the only
        // thing wrong with it.
        const std::pair<std::string, std::string> refused[] = {
            {R"(, {"tag": )" + repeated + "}", "bad.json: /annotations/2999/tag: tag " + repeated +
                                                   " is already used at /annotations/1233/tag"},
            {R"(, {"tag": 7, "first_view": )" + between + "}",
             "bad.json: /annotations/2999/first_view: no object has tag " + between},
        };
        for (const auto& [last, message] : refused) {
            try {
                parse_part_json(text(last), "bad.json");
                ADD_FAILURE() << "accepted";
            } catch (const PartFileError& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
    }
}

TEST_F(PartFileTest, MalformedJsonNamesTheLineAndColumn) {
    // Holds only the start of the message: what follows is detail about the fault that this test
    // leaves open.
    struct Case {
        std::string text;
        std::string prefix;
    };
    // Columns count from 1. A text that ends too soon is reported one past its last character, at
    // column 40 after 39 characters, and an empty one at column 1. A broken UTF-8 sequence is
    // reported where it goes wrong: the lead byte is at column 11, the byte that cannot follow it
    // at 12. The number 1e400 is well formed but too large for a double, and its message has no
    // line or column.
    const std::vector<Case> cases = {
        {"{\"format\": \"kestal-part/1\",\n \"file\": }",
         "bad.json: line 2, column 10: invalid JSON: "},
        {"{\"format\": \"kestal-part/1\", \"file\": \"a\"",
         "bad.json: line 1, column 40: invalid JSON: "},
        {"", "bad.json: line 1, column 1: invalid JSON: "},
        {"{\"file\": \"\xc3\x28\"}", "bad.json: line 1, column 12: invalid JSON: "},
        {"\x7f"
         "ELF\x02\x01",
         "bad.json: line 1, column 1: invalid JSON: "},
        {doc(R"("scale": 1e400)"), "bad.json: invalid JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_part_json(c.text, "bad.json");
            ADD_FAILURE() << "accepted";
        } catch (const PartFileError& e) {
            EXPECT_THAT(std::string(e.what()), StartsWith(c.prefix));
        }
    }
}

// Three ways for a path to fail: nothing is there, something other than a regular file is there,
// and a file whose content is wrong. The first two must say that the file cannot be read; the
// third gives the same kind of message as a text, with the path in place of the name.
TEST_F(PartFileTest, UnreadableFilesAreNamed) {
    const std::string dir = scratch_dir();
    try {
        read_part_file(dir + "/nowhere.json");
        ADD_FAILURE() << "accepted";
    } catch (const PartFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir + "/nowhere.json: cannot read the file: No such file or directory");
    }
    try {
        // A directory exists and can even be opened on some systems, so it needs a refusal of its
        // own, before its content is asked for.
        read_part_file(dir);
        ADD_FAILURE() << "accepted";
    } catch (const PartFileError& e) {
        EXPECT_EQ(std::string(e.what()), dir + ": cannot read the file: not a regular file");
    }
    write_file(dir + "/broken.json", doc(R"("release": true)"));
    try {
        read_part_file(dir + "/broken.json");
        ADD_FAILURE() << "accepted";
    } catch (const PartFileError& e) {
        EXPECT_EQ(std::string(e.what()), dir + "/broken.json: /release: expected an integer");
    }
}

TEST_F(PartFileTest, AReadPartFileIsNeverReplacedByAReport) {
    const std::string dir = scratch_dir();
    // A part file that has the name a report of part "bracket" would get.
    const std::string path = dir + "/bracket_drf.txt";
    write_file(path, doc(""));
    // The returned part is not needed. What counts is that reading makes the host remember this
    // path, so that the open below is refused. The part is never loaded, which shows that reading
    // alone is enough.
    read_part_file(path);
    set_report_directory(dir);

    FSPEC fspec;
    // Clears the whole struct first, so that the fields this test does not set hold zeros when the
    // library reads them.
    std::memset(&fspec, 0, sizeof fspec);
    std::strcpy(fspec.text, "bracket_drf");
    // The name is passed with its length as well as its terminating zero, and the two have to
    // agree.
    fspec.length = int(std::strlen(fspec.text));
    const int mode = 4, kind = 47;
    int handle = 0;
    // The arguments go by address, and the answer comes back through handle: on refusal it holds a
    // status code where a file handle would be.
    fm1010(&fspec, &mode, &kind, &handle);
    EXPECT_EQ(handle, fm_status::protected_file);
    // The status alone would not show whether the file had already been emptied, so the content is
    // compared too.
    EXPECT_EQ(read_file(path), doc(""));
}

TEST_F(PartFileTest, ARefusedFileLoadsNothing) {
    Part first;
    first.note(101);
    load(first);
    // The parse is the argument of load, so it throws before load is entered. The fault is a
    // sheet, 6, that no object has.
    EXPECT_THROW(
        load(parse_part_json(doc(R"("annotations": [{"tag": 5, "sheet": 6}])"), "bad.json")),
        PartFileError);
    // The tag goes in as 0 and comes back as that of an annotation found in the loaded part. 101
    // is the note of the first part; 5 would mean that the refused one had got in.
    tag_t tag = 0;
    const int type = HOST_TYPE_ANNOTATION;
    es0064(&type, &tag);
    EXPECT_EQ(tag, 101u);
}

// What the reader makes of a text: the part's dump, or the refusal.
std::string outcome(const std::string& text, const std::string& name) {
    // Folds both results into one string, so that two ways of reading are compared with a single
    // check, and an acceptance on one side against a refusal on the other shows up as a
    // difference. Only PartFileError counts as a refusal; other exceptions go on to the test and
    // fail it.
    try {
        return dump(parse_part_json(text, name));
    } catch (const PartFileError& e) {
        return e.what();
    }
}

// Each object's span is exactly its text: the object alone parses to what
// the document holds there.
void expect_spans_hold(const std::string& text, const Part& part) {
    // The whole text is parsed a second time with the library, as the measure for the single
    // objects. The text must be valid JSON, so this is called only for texts that were accepted.
    const nlohmann::json document = nlohmann::json::parse(text);
    // The index i has to mean the same object in the part's list and in the document's array, so
    // this also checks that the reader keeps the order of the file.
    auto check = [&](const char* list, std::size_t i, const SourceSpan& span) {
        SCOPED_TRACE(std::string(list) + " " + std::to_string(i));
        // Stops this one check when the span runs past the text, where substr would throw or cut
        // it short. Inside the lambda it returns from the lambda only, so the next objects are
        // still checked.
        ASSERT_LE(span.offset + span.length, text.size());
        const std::string bytes = text.substr(span.offset, span.length);
        ASSERT_FALSE(bytes.empty());
        // The braces are tested apart from the parse because JSON allows spaces around a value: a
        // span one blank too long would still parse to the same object.
        EXPECT_EQ(bytes.front(), '{');
        EXPECT_EQ(bytes.back(), '}');
        EXPECT_EQ(nlohmann::json::parse(bytes), document[list][i]);
    };
    for (std::size_t i = 0; i < part.drawings.size(); ++i)
        check("drawings", i, part.drawings[i].source);
    for (std::size_t i = 0; i < part.views.size(); ++i) check("views", i, part.views[i].source);
    for (std::size_t i = 0; i < part.annotations.size(); ++i)
        check("annotations", i, part.annotations[i].source);
}

// On every part file we have (examples, test data, the fuzz corpus with its
// broken inputs, generated parts), a file the reader accepts reads as the
// parser library's document of it says, with each object's span its own
// text; the file and its text give the same part or the same refusal.
TEST_F(PartFileTest, EveryFileReadsAsTheParserLibrarysDocumentSays) {
    namespace fs = std::filesystem;
    const std::string root = KESTAL_SOURCE_DIR, dir = scratch_dir();
    std::vector<std::string> paths;
    // Walks the trees to the bottom, so a file added to one of them is tested with no change here.
    // The order in which files turn up is left to the system and does not matter, since each is
    // checked alone.
    for (const char* tree : {"/examples", "/tests/data", "/fuzz/corpus/partfile"})
        for (const auto& entry : fs::recursive_directory_iterator(root + tree))
            if (entry.is_regular_file()) paths.push_back(entry.path().string());
    // Adds a bigger part, 200 notes on top of full_part, in the form that the writer gives it, to
    // go through the same checks as the stored files.
    Part generated = full_part();
    for (tag_t tag = 1000; tag < 1200; ++tag)
        generated.note(tag).with_line(1, {{0, 0, double(tag), 1}}).with_text({"N"});
    std::ostringstream written;
    write_part_json(generated, written);
    paths.push_back(dir + "/generated.json");
    write_file(paths.back(), written.str());
    std::size_t accepted = 0, refused = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string text = read_file(path);
        std::string from_file;
        try {
            // A refusal jumps to the handler below, so what follows runs only for accepted files.
            // There the part is built once more from the library's document by part_model::part
            // and must print the same.
            Part part = read_part_file(path);
            from_file = dump(part);
            EXPECT_EQ(part.source_path, path);
            EXPECT_EQ(from_file, dump(part_model::part(nlohmann::json::parse(text))));
            expect_spans_hold(text, part);
            ++accepted;
        } catch (const PartFileError& e) {
            from_file = e.what();
            ++refused;
        }
        // The path is passed as the name, so a refusal of the text starts with the same words as
        // that of the file and the two can be compared whole.
        EXPECT_EQ(outcome(text, path), from_file);
    }
    // Both kinds are there in numbers, or the comparison shows little.
    EXPECT_GT(accepted, 50u);
    // Guards against a corpus that is missing or a reader that takes or refuses nearly everything,
    // where the loop above would pass with little compared.
    EXPECT_GT(refused, 50u);
}

// The values and refusals where two JSON readers may differ: a part file
// reads as the parser library's document says, or is refused as worded.
TEST_F(PartFileTest, TrickyValuesReadAsTheParserLibraryReadsThem) {
    // An empty message stands for acceptance: the text is then measured against the library's
    // document, so no expected values have to be written out.
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // empty: accepted
    };
    const std::string nul = "a string may not hold a NUL character (\\u0000)";
    // Opens a document down to the list of reals in a record of type 7. Each case adds the list
    // and then closes what is open: the record, its list, the records object, the annotation and
    // the annotations array, in that order. Type 7 must have no fixed number of reals, since the
    // cases pass lists of different lengths.
    const std::string reals = R"("annotations": [{"tag": 1, "records": {"7": [{"reals": )";
    // 18446744073709551616 is 2^64 and -9223372036854775809 is -2^63 - 1, each one past the 64-bit
    // integers, so they can only be read as doubles. Too small a number, 1e-400, reads as zero,
    // while 1e400 is refused. A fault in the JSON wins over an earlier format fault, as with
    // "release": "x" before tru. Keys are checked in the order of their text, so "aa" is named
    // before "zz", and "10" before "2".
    const std::vector<Case> cases = {
        {"minus zero: the integer 0, the real -0", doc(reals + "[-0, -0.0, 0, 0.0]}]}}]"), ""},
        {"big integers as the nearest doubles",
         doc(reals + "[18446744073709551616, -9223372036854775809, "
                     "123456789012345678901234567890, 9007199254740993000000]}]}}]"),
         ""},
        {"doubles at the edges",
         doc(reals + "[4.9e-324, 2.4703282292062328e-324, 1.7976931348623157e308, 1e-400, "
                     "0.1, 2.5e-310, 1E2]}]}}]"),
         ""},
        {"escaped keys, keys in any order, a byte order mark",
         "\xEF\xBB\xBF" + doc(R"("annotations": [{"subtype": 2, "t\u0061g": 5}])"), ""},
        {"a number too big", doc(R"("scale": 1e400)"),
         "bad.json: invalid JSON: number overflow parsing '1e400'"},
        {"a big integer where an integer belongs", doc(R"("release": 18446744073709551616)"),
         "bad.json: /release: expected an integer"},
        {"a big integer as a tag", doc(R"("drawings": [{"tag": 18446744073709551615}])"),
         "bad.json: /drawings/0/tag: expected a tag: an integer from 1 to 4294967295"},
        {"NUL in a text", doc(R"("drawings": [{"tag": 1, "name": "a\u0000b"}])"),
         "bad.json: /drawings/0/name: " + nul},
        {"NUL in an attribute's name", doc(R"("attributes": {"A\u0000": "x"})"),
         "bad.json: /attributes/A\\u0000: " + nul},
        {"a key twice", doc(R"("views": [{"tag": 1, "name": "A", "name": "B"}])"),
         "bad.json: /views/0/name: duplicate key"},
        {"a key twice, the second escaped", doc(R"("views": [{"tag": 1, "t\u0061g": 2}])"),
         "bad.json: /views/0/tag: duplicate key"},
        {"a record type twice",
         doc(R"("annotations": [{"tag": 1, "records": {"5": [], "5": []}}])"),
         "bad.json: /annotations/0/records/5: duplicate key"},
        {"cut UTF-8", doc("\"views\": [{\"tag\": 1, \"name\": \"\xc3\"}]"),
         "bad.json: line 1, column 77: invalid JSON: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte"},
        {"a lone surrogate", doc(R"("views": [{"tag": 1, "name": "\udc00"}])"),
         "bad.json: line 1, column 81: invalid JSON: syntax error while parsing value - "
         "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"the smallest unknown key is named", doc(R"("zz": 1, "aa": 2)"),
         "bad.json: /aa: unknown key"},
        {"records are checked by key",
         doc(R"("annotations": [{"tag": 1, "records": )"
             R"({"2": 5, "10": 6}}])"),
         "bad.json: /annotations/0/records/10: expected an array"},
        {"a JSON fault after a format fault", doc(R"("release": "x", "scale": tru)"),
         "bad.json: line 1, column 74: invalid JSON: syntax error while parsing value - "
         "invalid literal"},
        {"a string where a key belongs", doc(R"("views": "x": 1)"),
         "bad.json: line 1, column 58: invalid JSON: syntax error while parsing object - "
         "unexpected ':'; expected '}'"},
        {"something after the document", doc("") + " {}",
         "bad.json: line 1, column 46: invalid JSON: syntax error while parsing value - "
         "unexpected '{'; expected end of input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted cases have their expected dump worked out by the library. If the reader refuses
        // one, its message stands against the dump, so the failure shows the reason.
        if (c.message.empty()) {
            EXPECT_EQ(outcome(c.text, "bad.json"),
                      dump(part_model::part(nlohmann::json::parse(c.text))));
        } else {
            EXPECT_EQ(outcome(c.text, "bad.json"), c.message);
        }
    }
    // The integer -0 reads as the real +0, the real -0.0 keeps its sign.
    const Part signs = parse_part_json(cases[0].text, "a.json");
    // Relies on the minus zero case staying first in the table. Its reals are -0, -0.0, 0 and 0.0,
    // so read[0] is the integer form and read[1] the real one.
    const std::vector<double>& read = signs.annotations[0].records.at(7)[0].reals;
    EXPECT_FALSE(std::signbit(read[0]));
    EXPECT_TRUE(std::signbit(read[1]));
}

// The reader cuts the root's lists into their elements before it parses
// them: every text reads as it reads whole. A good one gives the parser
// library's document, each object's span its own text; a broken one is
// refused in the strict JSON reader's words, wherever the fault lies (inside
// an element, between two, around a list); a format fault is worded as ever.
TEST_F(PartFileTest, ListsCutIntoElementsReadAsTheWholeText) {
    // name only labels the case in a failure; text is what gets read.
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // a format fault's words; empty: as the whole text reads
    };
    // Two small good views to build lists from. Their tags differ, as a repeated tag would be a
    // format fault and hide what the case is about.
    const std::string v1 = R"({"tag": 1})", v2 = R"({"tag": 2, "name": "B"})";
    // A case with a format fault must bring its own message, because such a text is good JSON and
    // passes the strict check that supplies the words for the others. The list is not const, since
    // the loop below adds more cases.
    std::vector<Case> cases = {
        {"every kind of space between elements",
         doc("\"views\"\t:\n[ " + v1 + "\r\n,\t" + v2 + " ]\n"), ""},
        {"empty lists, a member after them", doc(R"("drawings": [], "views": [ ], "annotations": [
], "release": 40)"),
         ""},
        {"brackets, commas and escaped quotes inside texts",
         doc(R"("views": [{"tag": 1, "name": "a\"],[{\"b"}, {"tag": 2, "name": "]}\\"}])"), ""},
        {"a text ending in backslashes",
         doc(R"("views": [{"tag": 1, "name": "\\\\"}, )" + v2 + "]"), ""},
        {"lists and the other members in any order",
         R"({"views": [)" + v1 +
             R"(], "format": "kestal-part/1", "annotations": [{"tag": 3}],)"
             R"( "file": "a.prt"})",
         ""},
        {"space around the document", "\n  " + doc(R"("views": [)" + v1 + "]") + " \n", ""},
        {"no comma between elements", doc(R"("views": [)" + v1 + " " + v2 + "]"), ""},
        {"two commas", doc(R"("views": [)" + v1 + ",," + v2 + "]"), ""},
        {"a comma before the first", doc(R"("views": [,)" + v1 + "]"), ""},
        {"a comma after the last", doc(R"("views": [)" + v1 + ",]"), ""},
        {"something else between elements", doc(R"("views": [)" + v1 + ", x, " + v2 + "]"), ""},
        {"a form feed between elements", doc(R"("views": [)" + v1 + ",\f" + v2 + "]"), ""},
        {"an element cut short", doc(R"("views": [{"tag": 1, )" + v2 + "]"), ""},
        {"an element closed by a bracket", doc(R"("views": [{"tag": 1])"), ""},
        {"a list never closed", doc(R"("views": [)" + v1), ""},
        {"a list closed by a brace", R"({"format": "kestal-part/1", "views": [)" + v1 + "}}", ""},
        {"a text never closed", doc(R"("views": [{"tag": 1, "name": "A}])"), ""},
        {"no comma after a list", R"({"views": [] "format": "kestal-part/1", "file": "a.prt"})",
         ""},
        {"a list for a key", R"({["views"]: [], "format": "kestal-part/1", "file": "a.prt"})", ""},
        {"the document closed twice", doc(R"("views": [)" + v1 + "]") + "}", ""},
        {"a list cut at the end of the text", R"({"format": "kestal-part/1", "views": [{"ta)", ""},
        {"a number where an element belongs", doc(R"("drawings": [1])"),
         "bad.json: /drawings/0: expected an object"},
        {"a list for an unknown key", doc(R"("views": [], "lists": [[1], 2])"),
         "bad.json: /lists: unknown key"},
        {"a list for the format", R"({"format": ["kestal-part/1"], "file": "a.prt"})",
         "bad.json: /format: expected \"kestal-part/1\""},
    };
    // The scan reads 64 bytes at a time: runs of backslashes, escaped
    // quotes and brackets inside texts at every place in a block.
    for (std::size_t shift = 0; shift < 64; ++shift) {
        // The pad of 0 to 63 letters moves the interesting characters by one byte at a time, so
        // that they fall on each position of a 64-byte block and also across the border between
        // two.
        const std::string pad(shift, 'x'), at = " at " + std::to_string(shift);
        // An even run of backslashes leaves the next quote unescaped, an odd run escapes it. In
        // the first name the three backslashes escape a quote, so the brackets and braces after it
        // are still text, and the final two leave the closing quote alone. The second name ends in
        // eight backslashes, again an even run, so it is closed as well and the document is good.
        cases.push_back({"escapes and brackets in texts" + at,
                         doc(R"("views": [{"tag": 1, "name": ")" + pad + R"(\\\"]},{\"\\"}, )" +
                             R"({"tag": 3, "name": ")" + pad + R"(\\\\\\\\"}, )" + v2 + "]"),
                         ""});
        // Three backslashes escape the quote, so the name runs on through the brace and the comma
        // up to the quote that opens "tag" in the next element. The bare word after that is the
        // fault. A scan that took the escaped quote for the end would see two good elements.
        cases.push_back({"a text whose closing quote is escaped" + at,
                         doc(R"("views": [{"tag": 1, "name": ")" + pad + R"(\\\"}, )" + v2 + "]"),
                         ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.message;
        // Works out the expected result from the whole text: the strict check either throws, and
        // its message is what the reader must say, or passes, and then the library's document
        // gives the dump.
        if (expected.empty()) {
            StrictJsonLimits limits;
            // Lifts the limit on size, so that only the content decides; the other limits keep
            // their defaults.
            limits.max_bytes = std::numeric_limits<std::size_t>::max();
            try {
                check_strict_json(c.text, "bad.json", limits);
                expected = dump(part_model::part(nlohmann::json::parse(c.text)));
                // Only for good texts: the check above has to come first, as expect_spans_hold
                // parses the text itself.
                expect_spans_hold(c.text, parse_part_json(c.text, "bad.json"));
            } catch (const StrictJsonError& e) {
                expected = e.what();
            }
        }
        EXPECT_EQ(outcome(c.text, "bad.json"), expected);
    }
}

// An object's span starts at its opening brace; its line and column come
// from the offset, for a text or a file, columns counted in code points.
TEST_F(PartFileTest, SpansGiveEachObjectsLineAndColumn) {
    const std::string path = data_file("full.json");
    const Part part = read_part_file(path);
    const std::vector<std::uint64_t> starts = {part.annotations[0].source.offset,
                                               part.drawings[0].source.offset,
                                               part.views[2].source.offset};
    const std::vector<SourcePosition> at = source_positions_in_file(path, starts);
    ASSERT_EQ(at.size(), 3u);
    // These numbers follow the layout of full.json, so moving lines in that file means changing
    // them. Column 5 is a brace after four characters of indent.
    EXPECT_EQ(at[0].line, 22u);
    EXPECT_EQ(at[0].column, 5u);
    EXPECT_EQ(at[1].line, 10u);
    EXPECT_EQ(at[1].column, 5u);
    EXPECT_EQ(at[2].line, 19u);
    EXPECT_EQ(at[2].column, 5u);

    // "ab\n" "c" "é" (two bytes) "{" "\n" "z": offsets in any order, one
    // past the end taken as the end.
    const std::string text = "ab\nc\xc3\xa9{\nz";
    const std::vector<std::uint64_t> offsets = {6, 0, 100, 3, 8, 2, 4};
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {2, 3}, {1, 1}, {3, 2}, {2, 1}, {3, 1}, {1, 3}, {2, 2}};
    const std::string dir = scratch_dir();
    write_file(dir + "/t.txt", text);
    // Both ways of asking, by text and by file, must give the same answers, so one loop checks the
    // two results.
    for (const auto& got :
         {source_positions(text, offsets), source_positions_in_file(dir + "/t.txt", offsets)}) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(offsets[i]);
            EXPECT_EQ(got[i].line, expected[i].first);
            EXPECT_EQ(got[i].column, expected[i].second);
        }
    }
    // Positions may be asked for long after the file was read, when it may be gone. That is
    // reported with the same exception as an unreadable part file.
    EXPECT_THROW(source_positions_in_file(dir + "/nowhere", {1}), PartFileError);
}

// A file bigger than the pieces read_part_file streams it in: read whole, and
// refused whole when something is wrong far into it.
TEST_F(PartFileTest, ABigFileReadsTheSameAsItsText) {
    // 2000 notes with tags 1000 to 2999 on top of full_part, each with a line and text of its own,
    // so that a piece lost or read twice would change the dump.
    Part part = full_part();
    for (tag_t tag = 1000; tag < 3000; ++tag)
        part.note(tag)
            .with_line(1, {{0, 0, double(tag), 1}})
            .with_text({"NOTE " + std::to_string(tag)});
    std::ostringstream out;
    write_part_json(part, out);
    const std::string text = out.str();
    // Makes sure that the text is long enough for the test to mean something. If the writer became
    // more compact, this would fail and not let a short file pass unnoticed.
    ASSERT_GT(text.size(), 300000u);
    const std::string dir = scratch_dir();
    write_file(dir + "/big.json", text);
    EXPECT_EQ(dump(read_part_file(dir + "/big.json")), dump(part));

    struct Case {
        std::string text;
        std::string message;
    };
    // A place well inside the file, at the key of note 2500, three quarters of the way through the
    // added notes. The search depends on the writer putting one space after the colon.
    const std::size_t far = text.find("\"tag\": 2500");
    // The second case has a complete document before the NUL, so reading must not stop at the
    // closing brace. In the third the key "tag" becomes "tog", which is still good JSON and so a
    // format fault and not a syntax fault. The fourth puts a comma before a key, and the last cuts
    // off the end of the document.
    const std::vector<Case> cases = {
        // A NUL byte far in, where the first pieces are good.
        {text.substr(0, far) + std::string(1, '\0') + text.substr(far + 1), ""},
        // A NUL byte after the document's end.
        {text + std::string(1, '\0') + "{}", ""},
        {text.substr(0, far) + "\"tog" + text.substr(far + 4), ""},
        {text.substr(0, far) + "," + text.substr(far), ""},
        {text.substr(0, text.size() - 3), ""},
    };
    for (const Case& c : cases) {
        write_file(dir + "/broken.json", c.text);
        std::string expected;
        try {
            // The text read in one go sets the expected message. It gets the path as its name,
            // since read_part_file starts its messages with the path.
            parse_part_json(c.text, dir + "/broken.json");
            ADD_FAILURE() << "accepted";
        } catch (const PartFileError& e) {
            expected = e.what();
        }
        SCOPED_TRACE(expected);
        try {
            // The file read in pieces must give that very message, line and column included where
            // there are any, so positions have to be counted from the start of the file and not of
            // a piece.
            read_part_file(dir + "/broken.json");
            ADD_FAILURE() << "accepted";
        } catch (const PartFileError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}
