// Annotation comparison: each feature check equal and failing with its exact
// failure text, the greedy matching without backtracking, the annotation
// tolerance (read-once customer default, scale factor read every time, a
// difference exactly at the bound agrees, the NaN rule), and the failure
// composer with its element data lines.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestal_ann.h"
#include "kestal_test.h"
#include "library_records.h"

namespace {

// Feeds small hand-built annotation records to the comparison functions and checks the verdict
// together with the exact text that comes out. Most tests walk a table of cases in which an empty
// expected text stands for "equal", so one field settles both the verdict and the message. The
// print function collects its messages in printed(), which the cases of a test share, so a loop
// that checks texts clears it before each case. The bounds depend on the loaded part and its
// scale, so tests that compare geometry load a part first. The tests of the log output replace the
// print function by null and read the host log instead.
class AnnCompare : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        use_print_fn();
    }

    // The one text the last failing check gave the print function, or "".
    static std::string only_text() {
        // This guard keeps printed()[0] below valid. The size and tag expectations do not stop the
        // test, so after a second message or a wrong tag the first text is still returned and
        // compared.
        if (printed().empty()) return std::string();
        EXPECT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].first, 101u);
        return printed()[0].second;
    }
};

// Everything but tag, type and subtype stays zero, so the record has no texts of its own and a
// failure message starts directly with "Type of Failure". The tag 101 is the one only_text()
// expects. The subtype is a parameter because the line check treats 6 and 41 specially.
ann_data_s annotation(int type = 25, int subtype = 1) {
    ann_data_s ann = {};
    ann.tag = 101;
    ann.type = type;
    ann.subtype = subtype;
    return ann;
}

// Lines of test-owned storage.
struct Lines {
    // Owns the edlines; the records in `lines` hold raw pointers into these inner vectors, so a
    // Lines object has to outlive every use of data().
    std::vector<std::vector<ann_edline_s>> edlines;
    std::vector<ann_line_s> lines;
    Lines(std::vector<std::pair<int, std::vector<ann_edline_s>>> shape) {
        edlines.reserve(shape.size());
        for (auto& s : shape) {
            edlines.push_back(s.second);
            // For a line without edlines, data() of the empty vector may or may not be null, so it
            // is the count of 0 that tells there is nothing to read.
            lines.push_back({s.first, int(s.second.size()), edlines.back().data()});
        }
    }
    // Copying `lines` alone would leave its pointers aimed at the other object's edlines. The case
    // tables are built from initializer lists, whose elements are copied and then destroyed, so
    // each copy has to be pointed at its own storage. Declaring this constructor also suppresses
    // the implicit move, so moves come through here as well.
    Lines(const Lines& other) : edlines(other.edlines), lines(other.lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].edlines = edlines[i].data();
    }
    int count() const { return int(lines.size()); }
    const ann_line_s* data() const { return lines.empty() ? nullptr : lines.data(); }
};

// A line of that type and sequence without edlines.
std::pair<int, std::vector<ann_edline_s>> bare(int type_and_sequence) {
    return {type_and_sequence, {}};
}

// A NaN compares unequal to everything, itself included, so two recorded NaNs can only agree
// through an explicit rule in the checks.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- tolerance

TEST_F(AnnCompare, ToleranceFallsBackToDefaultTimesScale) {
    hostsim::load(hostsim::Part());
    // The cast rounds the expected product to the type the function returns. Without it an exact
    // comparison against a double would fail wherever tolerance_t is narrower.
    EXPECT_EQ(ann_tolerance(), (tolerance_t)0.05);
    // The part is not loaded again: the new scale alone has to turn 0.05 into 0.2 at the next
    // call.
    hostsim::set_scale(4);
    EXPECT_EQ(ann_tolerance(), (tolerance_t)(0.05 * 4));
}

// The customer default is read at the first use only; the scale factor at
// every use.
TEST_F(AnnCompare, CustomerDefaultIsReadOnceScaleEveryTime) {
    // The default is kept for the life of the process, so this needs one in which no tolerance has
    // been asked yet. Run beside the other tests, it could find their 0.05 already in place, or
    // leave its 0.2 behind for them.
    in_fresh_process([&] {
        hostsim::Part part;
        part.defaults["Drafting_dimTextCharSize_EU"] = 0.2;
        hostsim::load(part);
        EXPECT_EQ(ann_tolerance(), (tolerance_t)0.2);

        // Both values change, but only the scale may show: the kept default gives 0.2 * 3 = 0.6,
        // while a second reading would give 0.5 * 3 = 1.5.
        part.defaults["Drafting_dimTextCharSize_EU"] = 0.5;
        part.scale = 3;
        hostsim::load(part);
        EXPECT_EQ(ann_tolerance(), (tolerance_t)(0.2 * 3));
        hostsim::set_scale(0.5);
        EXPECT_EQ(ann_tolerance(), (tolerance_t)(0.2 * 0.5));
        // One read for three tolerance calls and two loaded parts.
        EXPECT_EQ(hostsim::calls("cdUIgetDefault"), 1u);
    });
}

// With the fallback 0.05 and scale 1 a difference of exactly 0.05 agrees and
// a larger one does not, in every geometric check.
TEST_F(AnnCompare, DifferenceExactlyAtToleranceAgrees) {
    hostsim::load(hostsim::Part());
    ann_data_s ann = annotation();
    struct Case {
        const char* name;
        std::function<bool(double)> equal_with;  // current value displaced by d
    };
    // Each displaced value starts at 0, so the difference is exactly d. Starting from 1 it would
    // not be: in doubles 1.05 - 1 is slightly more than 0.05, and the case at the bound would fail
    // through rounding alone.
    const std::vector<Case> cases = {
        {"origin",
         [&](double d) {
             ann_point_s a = {0, 0, 0}, b = {0, d, 0};
             return ann_origins_equal(&ann, nullptr, &a, &b);
         }},
        {"text box location",
         [&](double d) {
             ann_point_s a = {0, 0, 0}, b = {0, 0, d};
             return ann_text_boxes_equal(&ann, nullptr, &a, 1, 1, &b, 1, 1);
         }},
        {"text box height",
         [&](double d) {
             ann_point_s a = {0, 0, 0};
             // Location and length are the same on both sides, so the height alone decides.
             return ann_text_boxes_equal(&ann, nullptr, &a, 1, 0, &a, 1, d);
         }},
        {"edline",
         [&](double d) {
             ann_edline_s ea = {0, 0, 1, 1}, eb = {d, 0, 1, 1};
             ann_line_s a = {1, 1, &ea}, b = {1, 1, &eb};
             return ann_edlines_equal(&a, &b);
         }},
        {"arc radius",
         [&](double d) {
             ann_arc_s a = {0, 0, 0, 1, 2}, b = {0, 0, d, 1, 2};
             return ann_arcs_equal(&ann, nullptr, 1, &a, 1, &b);
         }},
        {"terminator",
         [&](double d) {
             ann_point_s a = {0, 0, 0}, b = {d, 0, 0};
             return ann_terminators_equal(&ann, nullptr, 1, &a, 1, &b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.equal_with(0.05));
        // The excess of 0.0001 is far larger than the rounding of 0.05 to single precision, so the
        // result is the same for either width of tolerance_t.
        EXPECT_FALSE(c.equal_with(0.0501));
    }
}

// A value that is not a number agrees only with another such value.
TEST_F(AnnCompare, NotANumberAgreesOnlyWithNotANumber) {
    hostsim::load(hostsim::Part());
    ann_data_s ann = annotation();
    struct Case {
        const char* name;
        std::function<bool(double, double)> equal;  // recorded, current
    };
    // Each case puts the two values into one field and keeps the others equal, so that field alone
    // decides the verdict.
    const std::vector<Case> cases = {
        {"origin",
         [&](double r, double c) {
             ann_point_s a = {r, 0, 0}, b = {c, 0, 0};
             return ann_origins_equal(&ann, nullptr, &a, &b);
         }},
        {"text box length",
         [&](double r, double c) {
             ann_point_s p = {0, 0, 0};
             return ann_text_boxes_equal(&ann, nullptr, &p, r, 1, &p, c, 1);
         }},
        {"edline",
         [&](double r, double c) {
             ann_edline_s ea = {0, r, 1, 1}, eb = {0, c, 1, 1};
             ann_line_s a = {1, 1, &ea}, b = {1, 1, &eb};
             return ann_edlines_equal(&a, &b);
         }},
        {"arc end angle",
         [&](double r, double c) {
             ann_arc_s a = {0, 0, 1, 0, r}, b = {0, 0, 1, 0, c};
             return ann_arcs_equal(&ann, nullptr, 1, &a, 1, &b);
         }},
        {"terminator",
         [&](double r, double c) {
             ann_point_s a = {0, 0, r}, b = {0, 0, c};
             return ann_terminators_equal(&ann, nullptr, 1, &a, 1, &b);
         }},
        {"char size",
         [&](double r, double c) {
             // The character size has its own fixed bound instead of the annotation tolerance, yet
             // it has to follow the same rule for NaN. With a line count of 0 the null line array
             // is not a difference.
             ann_text_s a = {1, 1, 1, 1, r, 0, nullptr}, b = {1, 1, 1, 1, c, 0, nullptr};
             return ann_text_blocks_equal(&a, &b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.equal(NaN, NaN));
        // Both directions are checked because a test written as "difference greater than the
        // bound" is false for NaN and would let either of these pass.
        EXPECT_FALSE(c.equal(NaN, 0.0));
        EXPECT_FALSE(c.equal(0.0, NaN));
        // The difference of two equal infinities is NaN, so a bare "difference within the bound"
        // test would reject this pair. For opposite signs the difference is infinite and exceeds
        // any finite bound.
        EXPECT_TRUE(c.equal(INFINITY, INFINITY));
        EXPECT_FALSE(c.equal(INFINITY, -INFINITY));
    }
}

// ---------------------------------------------------------------- lines

struct LineCase {
    const char* name;
    int subtype;
    // Whether type_and_sequence has to agree as well. When false, lines are matched by their
    // edlines alone.
    bool check_type;
    Lines recorded;
    Lines current;
    std::string text;  // "" when equal
};

// This is all the print function receives for an unmatched line; the edline data that follows it
// goes to the log.
const char* const UNMATCHED_LINE = "Type of Failure:  Unmatched line on object.\n";

TEST_F(AnnCompare, LineRecords) {
    hostsim::load(hostsim::Part());
    const ann_edline_s e1 = {0, 0, 1, 0}, e2 = {1, 0, 1, 1}, e3 = {5, 5, 6, 6};
    // The reversed edline swaps the two end points of e1 and has to count as the same. The moved
    // one shifts the start by 0.1 in y, twice the tolerance of 0.05.
    const ann_edline_s e1_reversed = {1, 0, 0, 0}, e1_moved = {0, 0.1, 1, 0};
    // For the greedy case: A agrees with X and Y, B only with X.
    const ann_edline_s A = {0, 0, 0, 0}, B = {-0.06, 0, 0, 0};
    // On x, A at 0 is 0.03 from both X and Y, while B at -0.06 is 0.03 from X but 0.09 from Y.
    // Reversing B does not help, as one end is then still 0.06 off. With the current order X, Y, A
    // takes X and B is left with Y, so the check fails although A-Y, B-X would fit. With Y, X, A
    // takes Y first and B still finds X.
    const ann_edline_s X = {-0.03, 0, 0, 0}, Y = {0.03, 0, 0, 0};
    // by_build gives the current host's value first and the earlier host's second. In the current
    // build a single line on each side is not compared for subtype 41, and for subtype 6 an
    // unmatched first recorded line is passed over: e3 finds no partner, but e1 and e2 do, so the
    // object is equal. The earlier build reports both. A later unmatched line fails in either
    // build.
    const std::vector<LineCase> cases = {
        {"no lines", 1, true, Lines({}), Lines({}), ""},
        {"same lines in another order", 1, true, Lines({{1, {e1}}, {2, {e2, e3}}}),
         Lines({{2, {e2, e3}}, {1, {e1}}}), ""},
        {"edlines in another order", 1, true, Lines({{1, {e1, e2, e3}}}),
         Lines({{1, {e3, e1, e2}}}), ""},
        {"edline reversed", 1, true, Lines({{1, {e1, e2}}}), Lines({{1, {e2, e1_reversed}}}), ""},
        {"edline moved", 1, true, Lines({{1, {e1, e2}}}), Lines({{1, {e1_moved, e2}}}),
         UNMATCHED_LINE},
        {"line without edlines", 1, true, Lines({bare(1)}), Lines({bare(1)}), ""},
        {"edline count differs", 1, true, Lines({{1, {e1}}}), Lines({{1, {e1, e2}}}),
         UNMATCHED_LINE},
        {"type and sequence differ, checked", 1, true, Lines({{1, {e1}}}), Lines({{2, {e1}}}),
         UNMATCHED_LINE},
        {"type and sequence differ, not checked", 1, false, Lines({{1, {e1}}}), Lines({{2, {e1}}}),
         ""},
        {"count differs", 1, true, Lines({{1, {e1}}}), Lines({{1, {e1}}, {2, {e2}}}),
         "Type of Failure:  Number of lines is different.\n"
         "Data before update:  1\nData after update: 2\n"},
        {"greedy, no backtracking", 1, true, Lines({{1, {A}}, {1, {B}}}),
         Lines({{1, {X}}, {1, {Y}}}), UNMATCHED_LINE},
        {"greedy, pairing found in order", 1, true, Lines({{1, {A}}, {1, {B}}}),
         Lines({{1, {Y}}, {1, {X}}}), ""},
        {"subtype 41, one line each side", 41, true, Lines({{1, {e1}}}), Lines({{1, {e3}}}),
         by_build("", UNMATCHED_LINE)},
        {"subtype 41, two lines each side", 41, true, Lines({{1, {e1}}, {1, {e2}}}),
         Lines({{1, {e1}}, {1, {e3}}}), UNMATCHED_LINE},
        {"subtype 6, first line unmatched", 6, false, Lines({{1, {e3}}, {1, {e1}}, {1, {e2}}}),
         Lines({{1, {e2}}, {1, {e1}}, {1, {e1_moved}}}), by_build("", UNMATCHED_LINE)},
        {"subtype 6, a later line unmatched", 6, false, Lines({{1, {e1}}, {1, {e3}}}),
         Lines({{1, {e1}}, {1, {e2}}}), UNMATCHED_LINE},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message of the previous case would be read as this one's and break the
        // single-message expectation in only_text().
        printed().clear();
        ann_data_s ann = annotation(25, c.subtype);
        bool equal = ann_lines_equal(&ann, nullptr, c.check_type, c.recorded.count(),
                                     c.recorded.data(), c.current.count(), c.current.data());
        // Verdict and text are checked separately, so a failure that prints nothing is caught, and
        // so is an equal result that prints something.
        EXPECT_EQ(equal, c.text.empty());
        EXPECT_EQ(only_text(), c.text);
    }
}

// The edline check asks the tolerance for every candidate pair, so it takes
// the scale factor in force at that moment.
TEST_F(AnnCompare, EdlinesFollowTheScaleFactor) {
    hostsim::load(hostsim::Part());
    ann_edline_s ea = {0, 0, 1, 0}, eb = {0, 0.08, 1, 0};
    ann_line_s a = {1, 1, &ea}, b = {1, 1, &eb};
    // The end points differ by 0.08 in y, beyond the bound of 0.05. Scale 2 raises the bound to
    // 0.1, and the same two records agree without a new load.
    EXPECT_FALSE(ann_edlines_equal(&a, &b));
    hostsim::set_scale(2);
    EXPECT_TRUE(ann_edlines_equal(&a, &b));
}

// ---------------------------------------------------------------- arcs

TEST_F(AnnCompare, ArcRecords) {
    hostsim::load(hostsim::Part());
    const ann_arc_s a1 = {1, 2, 3, 0, 1.5}, a2 = {-1, 0, 0.5, 2, 3};
    // The same arc on paper, but its end angle is larger by about 6.28. Angles are compared as
    // plain numbers, not modulo a full turn, so this has to fail.
    const ann_arc_s a1_turned = {1, 2, 3, 0, 1.5 + 2 * M_PI};
    struct Case {
        const char* name;
        std::vector<ann_arc_s> recorded, current;
        std::string text;
    };
    // The text describes the recorded arc and leaves the current side blank, which is why one
    // string serves every case in which a1 finds no partner, whatever the current arc looks like.
    const std::string unmatched_a1 =
        "Type of Failure:  Unmatched arc on object.\n"
        "Data before update: Center: (1, 2), Radius: 3, Start/End Angles (0/1.5)\n"
        "Data after update: \n";
    // Blanks and line ends are part of the expected texts: here the count message ends with a
    // blank before the newline, unlike the one for text blocks.
    const std::vector<Case> cases = {
        {"no arcs", {}, {}, ""},
        {"same arcs in another order", {a1, a2}, {a2, a1}, ""},
        {"angle a full turn later", {a1}, {a1_turned}, unmatched_a1},
        {"center moved", {a2, a1}, {a2, {1.1, 2, 3, 0, 1.5}}, unmatched_a1},
        {"count differs",
         {a1, a2},
         {a1},
         "Type of Failure:  Number of arcs is different.\n"
         "Data before update: 2\nData after update: 1 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        ann_data_s ann = annotation();
        bool equal = ann_arcs_equal(&ann, nullptr, int(c.recorded.size()), c.recorded.data(),
                                    int(c.current.size()), c.current.data());
        EXPECT_EQ(equal, c.text.empty());
        EXPECT_EQ(only_text(), c.text);
    }
}

// ---------------------------------------------------------------- texts

struct Block {
    std::vector<char*> lines;
    ann_text_s text;
    Block(const char* line, double char_size = 0.125, int font = 1) {
        // The record wants a char*, but the argument is usually a string literal, so nothing that
        // receives a Block may write through these pointers.
        if (line) lines.push_back(const_cast<char*>(line));
        // A null line gives a block with count 0 and no array, which differs from a block that
        // counts a line but has no array for it.
        text = {font, 1, 2, 1, char_size, line ? 1 : 0, line ? lines.data() : nullptr};
    }
    // The copy gets its own array, for the same reason as in Lines. A null array stays null:
    // pointing it at `lines` regardless would give the missing_line blocks their text back as soon
    // as they are copied into the case table.
    Block(const Block& other) : lines(other.lines), text(other.text) {
        text.lines = other.text.lines == nullptr ? nullptr : lines.data();
    }
};

// The records are shallow copies whose line pointers still lead into the blocks, so the blocks
// have to live as long as the result is used.
std::vector<ann_text_s> texts_of(const std::vector<Block>& blocks) {
    std::vector<ann_text_s> out;
    for (const Block& b : blocks) out.push_back(b.text);
    return out;
}

TEST_F(AnnCompare, TextBlocks) {
    hostsim::load(hostsim::Part());
    const std::string unmatched = "Type of Failure:  Unmatched text on object.\n";
    struct Case {
        const char* name;
        std::vector<Block> recorded, current;
        std::string text;
    };
    Block with_color("Note");
    with_color.text.color = 5;
    Block missing_line("Note");
    // The count stays 1 while the array is gone, a state the constructor does not produce. Two
    // such blocks agree with each other, but not with a block that has its line.
    missing_line.text.lines = nullptr;
    Block missing_line_too("Note");
    missing_line_too.text.lines = nullptr;
    // The sizes 0.125 and 0.1252 differ by far less than the annotation tolerance of 0.05 and
    // still have to fail, while 0.12509 is only 0.00009 away and passes.
    const std::vector<Case> cases = {
        {"no blocks", {}, {}, ""},
        {"same blocks in another order", {Block("A"), Block("B")}, {Block("B"), Block("A")}, ""},
        {"char size within 0.0001", {Block("A", 0.125)}, {Block("A", 0.12509)}, ""},
        {"char size 0.0002 apart", {Block("A", 0.125)}, {Block("A", 0.1252)}, unmatched},
        {"letter case differs", {Block("Note")}, {Block("NOTE")}, unmatched},
        {"font differs", {Block("A", 0.125, 1)}, {Block("A", 0.125, 2)}, unmatched},
        {"color differs", {Block("Note")}, {with_color}, unmatched},
        {"block without lines", {Block(nullptr)}, {Block(nullptr)}, ""},
        {"line count differs", {Block("A")}, {Block(nullptr)}, unmatched},
        {"both lines missing", {missing_line}, {missing_line_too}, ""},
        {"one line missing", {Block("Note")}, {missing_line}, unmatched},
        {"count differs",
         {Block("A")},
         {Block("A"), Block("B")},
         "Type of Failure:  Number of text is different.\n"
         "Data before update: 1\nData after update: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        ann_data_s ann = annotation();
        std::vector<ann_text_s> r = texts_of(c.recorded), k = texts_of(c.current);
        bool equal = ann_texts_equal(&ann, nullptr, int(r.size()), r.empty() ? nullptr : r.data(),
                                     int(k.size()), k.empty() ? nullptr : k.data());
        EXPECT_EQ(equal, c.text.empty());
        EXPECT_EQ(only_text(), c.text);
    }
}

// The char size bound is fixed: a large annotation tolerance does not widen it.
TEST_F(AnnCompare, CharSizeBoundIgnoresTheTolerance) {
    hostsim::Part part;
    // The annotation tolerance becomes 0.05 * 1000 = 50, so the 0.0002 between the two sizes would
    // disappear if the text check used it.
    part.scale = 1000;
    hostsim::load(part);
    Block a("A", 0.125), b("A", 0.1252);
    EXPECT_FALSE(ann_text_blocks_equal(&a.text, &b.text));
}

// ---------------------------------------------------------------- terminators

TEST_F(AnnCompare, Terminators) {
    hostsim::load(hostsim::Part());
    struct Case {
        const char* name;
        std::vector<ann_point_s> recorded, current;
        std::string text;
    };
    // In the moved case the first recorded point pairs with the second current one. The recorded
    // (4, 5, 6) is then 0.5 away from (4.5, 5, 6) and stays unmatched at index 1, so the current
    // build shows the current point at index 1, (1, 2, 3), although that one is already paired.
    // The earlier build prints no current point.
    const std::vector<Case> cases = {
        {"no terminators", {}, {}, ""},
        {"same points in another order", {{1, 2, 3}, {4, 5, 6}}, {{4, 5, 6}, {1, 2, 3}}, ""},
        // The current point shown is the one at the unmatched index, not the nearest.
        {"second point moved",
         {{1, 2, 3}, {4, 5, 6}},
         {{4.5, 5, 6}, {1, 2, 3}},
         by_build("Type of Failure:  Unmatched terminator on object.\n"
                  "Data before update: (4, 5, 6)\nData after update: (1, 2, 3)\n",
                  "Type of Failure:  Unmatched terminator on object.\n"
                  "Data before update: (4, 5, 6)\n")},
        {"count differs",
         {{1, 2, 3}},
         {},
         "Type of Failure:  Number of terminators is different.\n"
         "Data before update: 1\nData after update: 0 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        ann_data_s ann = annotation();
        bool equal = ann_terminators_equal(
            &ann, nullptr, int(c.recorded.size()), c.recorded.empty() ? nullptr : c.recorded.data(),
            int(c.current.size()), c.current.empty() ? nullptr : c.current.data());
        EXPECT_EQ(equal, c.text.empty());
        EXPECT_EQ(only_text(), c.text);
    }
}

// The terminator check rounds its tolerance to single precision in both
// builds; elsewhere the earlier host's build keeps the double product. With
// default 0.1 and scale 3: 0.30000001192092896 against 0.30000000000000004.
TEST_F(AnnCompare, TerminatorToleranceIsSinglePrecision) {
    // The default of 0.1 would have no effect in a process that had already read one.
    in_fresh_process([&] {
        hostsim::Part part;
        part.defaults["Drafting_dimTextCharSize_EU"] = 0.1;
        part.scale = 3;
        hostsim::load(part);
        ann_data_s ann = annotation();
        // The displacement lies between the two bounds: within the single precision one, beyond
        // the double one. Terminators therefore agree in both builds, while origins agree only in
        // the current host's build.
        ann_point_s a = {0, 0, 0}, b = {0.300000008, 0, 0};
        EXPECT_TRUE(ann_terminators_equal(&ann, nullptr, 1, &a, 1, &b));
        EXPECT_EQ(ann_origins_equal(&ann, nullptr, &a, &b), by_build(true, false));
    });
}

// ---------------------------------------------------------------- single values

TEST_F(AnnCompare, RetainedOriginAndTextBox) {
    hostsim::load(hostsim::Part());
    ann_data_s ann = annotation();
    // The points differ by 0.5 in y, ten times the tolerance at scale 1.
    const ann_point_s p = {1, 2, 3}, q = {1, 2.5, 3};
    struct Case {
        const char* name;
        std::function<bool()> check;
        std::string text;
    };
    // The moved text box also gets another length and height (9, 9), yet only its location is
    // reported: the location is checked first and the first difference ends the check.
    const std::vector<Case> cases = {
        {"retained equal", [&] { return ann_retained_equal(&ann, nullptr, true, true); }, ""},
        {"retained set", [&] { return ann_retained_equal(&ann, nullptr, false, true); },
         "Type of Failure:  Retain state has changed.\n"
         "Data before update: Not Retained\nData after update: Retained \n"},
        {"retained cleared", [&] { return ann_retained_equal(&ann, nullptr, true, false); },
         "Type of Failure:  Retain state has changed.\n"
         "Data before update: Retained\nData after update: Not Retained \n"},
        {"origin equal", [&] { return ann_origins_equal(&ann, nullptr, &p, &p); }, ""},
        {"origin moved", [&] { return ann_origins_equal(&ann, nullptr, &p, &q); },
         "Type of Failure:  Object origin has changed.\n"
         "Data before update: (1, 2, 3)\nData after update: (1, 2.5, 3)\n"},
        {"text box equal",
         [&] { return ann_text_boxes_equal(&ann, nullptr, &p, 4, 0.5, &p, 4, 0.5); }, ""},
        {"text box moved",
         [&] { return ann_text_boxes_equal(&ann, nullptr, &p, 4, 0.5, &q, 9, 9); },
         "Type of Failure:  Text box location is different.\n"
         "Data before update: (1, 2, 3)\nData after update: (1, 2.5, 3)\n"},
        {"text box longer",
         [&] { return ann_text_boxes_equal(&ann, nullptr, &p, 4, 0.5, &p, 4.25, 0.5); },
         "Type of Failure:  Text box length is different.\n"
         "Data before update: 4\nData after update: 4.25\n"},
        {"text box higher only",
         [&] { return ann_text_boxes_equal(&ann, nullptr, &p, 4, 0.5, &p, 4, 0.75); },
         "Type of Failure:  Text box length is different.\n"
         "Data before update: 4\nData after update: 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        EXPECT_EQ(c.check(), c.text.empty());
        EXPECT_EQ(only_text(), c.text);
    }
}

// ---------------------------------------------------------------- composer

// With a print function the client gets the text lines, the origin line and
// the failure text in one message; the header lines are not its.
TEST_F(AnnCompare, ComposerGathersTextOriginAndFailure) {
    Block first("first line"), second("second line"), empty(nullptr);
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        bool with_origin;
        std::string text;
    };
    // Later lines are indented by 13 blanks, the width of "Object Text: ", so they align under the
    // first. The label belongs to the first line that exists, not to the first block: after an
    // empty block it introduces "second line".
    const std::vector<Case> cases = {
        {"no text, no origin", {}, false, "FAIL\n"},
        {"no text, origin", {}, true, "Object Origin: (1.5, -2, 0)\nFAIL\n"},
        {"one block", {first}, false, "Object Text: first line\nFAIL\n"},
        {"two blocks",
         {first, second},
         true,
         "Object Text: first line\n             second line\n"
         "Object Origin: (1.5, -2, 0)\nFAIL\n"},
        {"first block without lines", {empty, second}, false, "Object Text: second line\nFAIL\n"},
    };
    const ann_point_s origin = {1.5, -2, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        std::vector<ann_text_s> texts = texts_of(c.blocks);
        ann_data_s ann = annotation();
        ann.num_texts = int(texts.size());
        // The record borrows this iteration's vector, so the message has to be composed before the
        // iteration ends.
        ann.texts = texts.empty() ? nullptr : texts.data();
        message_print_annotation(&ann, c.with_origin ? &origin : nullptr, "FAIL\n");
        EXPECT_EQ(only_text(), c.text);
    }
}

// Without a print function every piece goes to the log (and standard
// output): the header and the bare "Object Text: " as texts of their own,
// each followed by a newline, then the gathered message with its object line.
TEST_F(AnnCompare, ComposerWithoutPrintFunctionWritesTheLog) {
    KESTAL_register_tvx_printf_fn(nullptr);
    // Type and subtype differ from the helper's defaults, so the header has to take its numbers
    // from the record.
    ann_data_s ann = annotation(26, 3);
    std::string out = capture_stdout([&] { message_print_annotation(&ann, nullptr, "FAIL\n"); });
    // The header ends with a newline of its own, and the one added after each text turns it into a
    // blank line. The bare "Object Text: " has none, so it just ends its line.
    const std::string expected =
        "\nObject Type: 26\nObject Subtype: 3\n\n"
        "Object Text: \n"
        "FAIL\n\nObject = 101\n";
    EXPECT_EQ(hostsim::log_text(), expected);
    EXPECT_EQ(out, expected);
}

// An unmatched line and an unmatched text block are followed by the recorded
// element's data lines, which only the log sees.
TEST_F(AnnCompare, UnmatchedElementsPrintTheirData) {
    hostsim::load(hostsim::Part());
    KESTAL_register_tvx_printf_fn(nullptr);
    ann_data_s ann = annotation();

    // Only the first edline differs, ending at x = 2 instead of 1. That is enough to leave the
    // whole line unmatched, and the data lines then list both recorded edlines, not just the one
    // that moved.
    Lines recorded({{1, {{0, 0, 1, 0}, {1, 0, 1, 1.5}}}}),
        current({{1, {{0, 0, 2, 0}, {1, 0, 1, 1.5}}}});
    // The captured output is dropped here; capturing keeps it out of the test's own output while
    // the log is examined.
    capture_stdout([&] {
        EXPECT_FALSE(ann_lines_equal(&ann, nullptr, true, 1, recorded.data(), 1, current.data()));
    });
    // All three failures below start with the same header, since they use one annotation record
    // without texts.
    const std::string header = "\nObject Type: 25\nObject Subtype: 1\n\nObject Text: \n";
    EXPECT_EQ(hostsim::log_text(),
              header + "Type of Failure:  Unmatched line on object.\n\nObject = 101\n" +
                  "Data before update: (0, 0), (1, 0)\n\n" +
                  "                    (1, 0), (1, 1.5)\n\n" + "Data after update: \n\n");

    // The log keeps growing, so without this the next expectation would also see the texts of the
    // previous failure.
    hostsim::clear_log();
    // Neither line has edlines, so they differ by type_and_sequence alone, which is why the check
    // is called with true. With no edline to show, the "before" line is left out and the "after"
    // line still closes the output.
    Lines bare_a({bare(1)}), bare_b({bare(2)});
    capture_stdout([&] {
        EXPECT_FALSE(ann_lines_equal(&ann, nullptr, true, 1, bare_a.data(), 1, bare_b.data()));
    });
    EXPECT_EQ(hostsim::log_text(),
              header + "Type of Failure:  Unmatched line on object.\n\nObject = 101\n" +
                  "Data after update: \n\n");

    hostsim::clear_log();
    Block a("Before"), b("After");
    capture_stdout([&] { EXPECT_FALSE(ann_texts_equal(&ann, nullptr, 1, &a.text, 1, &b.text)); });
    // The recorded block's text is shown; "After" appears nowhere, as the current side is left
    // blank.
    EXPECT_EQ(hostsim::log_text(),
              header + "Type of Failure:  Unmatched text on object.\n\nObject = 101\n" +
                  "Data before update: Before\n\n" + "Data after update: \n\n");
}

// The text data lines of a block with several lines: the first introduced,
// the others indented by 20 blanks.
TEST_F(AnnCompare, TextDataLinesIndentLaterLines) {
    KESTAL_register_tvx_printf_fn(nullptr);
    // Writable arrays, because the record takes char* lines; this way no const has to be cast
    // away.
    char l1[] = "one", l2[] = "two";
    char* lines[] = {l1, l2};
    ann_text_s block = {1, 1, 1, 1, 0.1, 2, lines};
    capture_stdout([&] { ann_print_text(&block); });
    // The indent equals the width of "Data before update: ", so later lines stand under the first.
    // Each line is followed by a blank one, the closing "after" line included.
    EXPECT_EQ(hostsim::log_text(),
              "Data before update: one\n\n                    two\n\nData after update: \n\n");
}

}  // namespace
