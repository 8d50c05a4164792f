// The rules in which the 32-bit build (for the earlier host generation) and
// the 64-bit build differ, each shown end to end through the exports: the same
// part and update, and the verdict or text each build must give.
#include <string>

#include "kestal_test.h"

namespace {

class GenerationsTest : public HostTest {
protected:
    // Records in the given mode, loads the update, checks, frees: the verdict.
    int record_update_check(const hostsim::Part& before, const hostsim::Part& after, Mode mode,
                            bool report = false) {
        return run_once(mode, before, after, report).verdict;
    }

    std::string printed_for(tag_t tag) {
        std::string all;
        for (const auto& [t, text] : printed()) {
            if (t == tag) all += text;
        }
        return all;
    }
};

// A sketch dimension whose first view is a modeling view: the 64-bit build
// leaves it out, the 32-bit build records and compares it like any other.
TEST_F(GenerationsTest, SketchDimensionOfAModelingViewIsComparedOnlyIn32Bit) {
    hostsim::Part before;
    before.file = "/parts/generations.prt";
    hostsim::View& model = before.view(12, "MODEL");
    model.member = false;
    model.modeling = true;
    hostsim::Annotation& dim = before.dimension(301);
    dim.dimension = hostsim::DimensionKind::sketch;
    dim.first_view = 12;
    dim.at({1, 2, 0});
    hostsim::Part after = before;
    after.find_annotation(301)->at({5, 2, 0});

    use_print_fn();
    const int verdict = record_update_check(before, after, Mode::plain);
    if (kBuild32) {
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(printed_for(301), "Type of failure:  Records are different.\n");
    } else {
        EXPECT_EQ(verdict, 1);
        EXPECT_TRUE(printed().empty());
    }
}

// "_drf" is appended to names of up to 120 characters in the 32-bit build and
// up to 240 in the 64-bit build.
TEST_F(GenerationsTest, ReportNameSuffixBound) {
    struct Case {
        std::size_t length;
        bool suffixed;
    };
    const Case cases[] = {
        {120, true},
        {121, !kBuild32},
        {240, !kBuild32},
        {241, false},
    };
    const std::string dir = scratch_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        hostsim::set_report_directory(dir);
        const std::string name(c.length, 'n');
        hostsim::Part part;
        part.file = "/parts/" + name + ".prt";
        part.note(101).with_text({"N"});
        EXPECT_EQ(record_update_check(part, part, Mode::plain, true), 1);
        const std::string expected = dir + "/" + name + (c.suffixed ? "_drf" : "") + ".txt";
        EXPECT_EQ(hostsim::last_opened_path(), expected);
    }
}

// Scale factor 3 and the default real tolerance: the 64-bit build compares with
// the product rounded to single precision (0.30000001192092896), the 32-bit
// build with the double product (0.30000000447034836).
TEST_F(GenerationsTest, ScaledRealToleranceOfEachBuild) {
    hostsim::Part before;
    before.scale = 3;
    hostsim::Annotation& note = before.note(101);
    note.records[1901218] = {{{0}, {10, 0, 0, 0, 1, 2, 0}, {}}};
    hostsim::Part after = before;
    after.find_annotation(101)->records[1901218][0].reals[0] = 10.300000008;

    EXPECT_EQ(record_update_check(before, after, Mode::plain), kBuild32 ? 0 : 1);
}

// A type-25 subtype-6 annotation whose line count went from one to three: the
// 64-bit additional sequence takes fewer than two lines as equal, the 32-bit
// build has no such rule and reports the line count.
TEST_F(GenerationsTest, CrosshatchLineCountFromOneToThree) {
    hostsim::Part before;
    before.note(401, 6).with_line(1, {{0, 0, 10, 0}});
    hostsim::Part after = before;
    after.find_annotation(401)->with_line(1, {{0, 1, 10, 1}}).with_line(1, {{0, 2, 10, 2}});

    use_print_fn();
    const int verdict = record_update_check(before, after, Mode::additional);
    if (kBuild32) {
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(printed_for(401),
                  "Object Origin: (0, 0, 0)\n"
                  "Type of Failure:  Number of lines is different.\n"
                  "Data before update:  1\nData after update: 3\n");
    } else {
        EXPECT_EQ(verdict, 1);
        EXPECT_TRUE(printed().empty());
    }
}

// The unmatched terminator's text: the 32-bit build shows only the recorded
// terminator, the 64-bit build also the current one at the same index.
TEST_F(GenerationsTest, UnmatchedTerminatorText) {
    hostsim::Part before;
    before.note(101).with_text({"N"}).with_terminator({1, 2, 0});
    hostsim::Part after = before;
    after.find_annotation(101)->terminators[0].point = {1, 2.5, 0};

    use_print_fn();
    EXPECT_EQ(record_update_check(before, after, Mode::additional), 0);
    std::string expected =
        "Object Text: N\n"
        "Object Origin: (0, 0, 0)\n"
        "Type of Failure:  Unmatched terminator on object.\n"
        "Data before update: (1, 2, 0)\n";
    if (!kBuild32) expected += "Data after update: (1, 2.5, 0)\n";
    EXPECT_EQ(printed_for(101), expected);
}

// The view name: read with ES_read_entity_name from the earlier host, as the
// user name otherwise; either way compared ignoring case.
TEST_F(GenerationsTest, ViewNameIsReadThroughTheGenerationsOwnCall) {
    hostsim::Part before;
    before.view(11, "FRONT");
    before.drawing(1, "SHEET 1", {11});
    hostsim::Part renamed_case = before;
    renamed_case.find_view(11)->name = "front";
    hostsim::Part renamed = before;
    renamed.find_view(11)->name = "SIDE";

    EXPECT_EQ(record_update_check(before, renamed_case, Mode::additional_views), 1);
    if (kBuild32) {
        EXPECT_GT(hostsim::calls("ES_read_entity_name"), 0u);
        EXPECT_EQ(hostsim::calls("OM::UserObjectName::Get"), 0u);
    } else {
        EXPECT_EQ(hostsim::calls("ES_read_entity_name"), 0u);
        EXPECT_GT(hostsim::calls("OM::UserObjectName::Get"), 0u);
    }

    use_print_fn();
    EXPECT_EQ(record_update_check(before, renamed, Mode::additional_views), 0);
    EXPECT_EQ(printed_for(11),
              "Object Text: FRONT\n"
              "Object Origin: (0, 0, 0)\n"
              "Type of Failure:  View name is different.\n"
              "Data before update:  FRONT\nData after update: SIDE\n");
}

// The earlier host has no diagnostics: with the debug flags on and both
// switches set, a failing check asks no switch and prints no failure block.
TEST_F(GenerationsTest, DiagnosticSwitchesOnlyIn64Bit) {
    hostsim::set_debug_enabled(true);
    RDEBUG_set_flag("UAD_debug", 1);
    RDEBUG_set_flag("UAD_debug_dump_data", 1);
    hostsim::Part before;
    before.note(101).with_text({"A"});
    hostsim::Part after = before;
    after.find_annotation(101)->texts[0].lines[0] = "B";

    use_print_fn();
    EXPECT_EQ(record_update_check(before, after, Mode::additional), 0);
    const bool block = hostsim::log_text().find("UAD failure") != std::string::npos;
    if (kBuild32) {
        EXPECT_EQ(hostsim::calls("RDEBUG_ask_flag"), 0u);
        EXPECT_FALSE(block);
    } else {
        EXPECT_GT(hostsim::calls("RDEBUG_ask_flag"), 0u);
        EXPECT_TRUE(block);
    }
}

}  // namespace
