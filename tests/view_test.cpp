// Drawing views: capture of the view data, the four checks in their order with
// their failure texts and statuses, the view tolerance and its read-once
// default, the release rule, and the compare, free and report callbacks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "kestal_ann.h"
#include "kestal_test.h"
#include "kestal_view.h"

namespace {

using ViewPtr = std::unique_ptr<view_data_s, void (*)(void*)>;

// One member view on one sheet, release 41, scale 1, no customer default.
hostsim::Part one_view_part() {
    // Most tests copy this part and alter one value, so the numbers here are the "before" side of
    // their expected texts. Borders are ordered xmin, ymin, xmax, ymax. The reference point is
    // given as x and y only; its z is captured as 0.
    hostsim::Part part;
    hostsim::View& view = part.view(11, "FRONT");
    view.reference_point = {{10, 20}};
    view.borders = {{0, 0, 100, 50}};
    part.drawing(1, "SHEET 1", {11});
    return part;
}

// Captures the view from the part loaded at the time of the call and hands the block to a pointer
// that releases it through view_free. Ownership is taken only once view_create has returned, so a
// test that expects it to throw calls it directly.
ViewPtr capture(tag_t tag) {
    void* data = nullptr;
    view_create(tag, &data);
    return ViewPtr(static_cast<view_data_s*>(data), view_free);
}

// Loads before, captures view 11, loads after, captures it again and compares.
struct Compared {
    // The starting values are no valid outcome of a comparison: -1 can't be mistaken for a status
    // that view_compare left behind.
    bool equal = false;
    int recorded_status = -1;
    int current_status = -1;
};

// The order matters: each capture reads the part loaded just before it, and the recorded data must
// outlive the second load. The comparison runs with the after part loaded, so the scale and
// release in force are those of that part. Tests that vary either one set it before copying, which
// gives both parts the same value.
Compared compare_states(const hostsim::Part& before, const hostsim::Part& after) {
    hostsim::load(before);
    ViewPtr recorded = capture(11);
    hostsim::load(after);
    ViewPtr current = capture(11);
    Compared result;
    result.equal = view_compare(recorded.get(), current.get());
    // The statuses are copied out only after view_compare has run, because it notes the failed
    // check in both structures, and both are released when this function returns.
    result.recorded_status = recorded->status;
    result.current_status = current->status;
    return result;
}

// The text that reaches the print function for a failure of view 11 as
// one_view_part() records it.
std::string front_failure(const std::string& failure) {
    return "Object Text: FRONT\nObject Origin: (10, 20, 0)\n" + failure;
}

// NaN is unequal even to itself and the difference of two equal infinities is NaN, so neither a
// plain == nor a subtraction alone gives the results expected of these values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The view tolerance at the default 0.05, as each build keeps it: the float
// nearest the product in the 64-bit build, the double product in the other.
#ifdef KESTAL_BUILD32
const double kBoundScale1 = 0.05;
const double kBoundScale2 = 0.1;
#else
// These are the exact decimal values of the floats nearest 0.05 and 0.1, so a coordinate set to
// one of them lies precisely on the bound. The float lies slightly above the double 0.05, which is
// why a difference of 0.0500000005 agrees in this build and fails in the 32-bit one.
const double kBoundScale1 = 0.0500000007450580596923828125;
const double kBoundScale2 = 0.100000001490116119384765625;
#endif

class ViewTest : public HostTest {};

// ---------------------------------------------------------------- capture

TEST_F(ViewTest, CaptureReadsEveryFieldOfTheView) {
    hostsim::Part part = one_view_part();
    // The base part is up to date, so the flag is raised here to tell a value that was really read
    // from one left at false.
    part.find_view(11)->out_of_date = true;
    hostsim::load(part);

    ViewPtr data = capture(11);
    EXPECT_EQ(data->tag, 11u);
    EXPECT_EQ(data->type, HOST_TYPE_VIEW);
    EXPECT_STREQ(data->name, "FRONT");
    EXPECT_TRUE(data->out_of_date);
    EXPECT_EQ(data->reference_point[0], 10.0);
    EXPECT_EQ(data->reference_point[1], 20.0);
    EXPECT_EQ(data->reference_point[2], 0.0);
    EXPECT_EQ(data->borders[0], 0.0);
    EXPECT_EQ(data->borders[1], 0.0);
    EXPECT_EQ(data->borders[2], 100.0);
    EXPECT_EQ(data->borders[3], 50.0);
    EXPECT_EQ(data->status, VIEW_NOTHING_WRONG);
}

// The 26 capitals and "abcd" make the 30 characters that fit beside the terminator. The remaining
// ten are dropped without an error.
TEST_F(ViewTest, LongNameIsCutToTheThirtyOneByteField) {
    hostsim::Part part = one_view_part();
    part.find_view(11)->name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 characters
    hostsim::load(part);

    ViewPtr data = capture(11);
    EXPECT_STREQ(data->name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");  // 30 and the terminator
}

// A host error in the name conversion passes on; the view data made so far
// stays with the caller and the host string of the name is gone.
TEST_F(ViewTest, FailedNameConversionLeavesTheDataWithTheCaller) {
    hostsim::load(one_view_part());
    // The two builds convert the name through different host calls, so the fault is set on the one
    // that this build makes first.
    hostsim::fail_call(kBuild32 ? "ES_read_entity_name" : "TemporaryNameString", 1,
                       codes::injected);
    // A raw pointer is used instead of capture() because the test needs the block after the throw,
    // both to look at it and to release it.
    void* data = nullptr;
    try {
        view_create(11, &data);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), codes::injected);
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<view_data_s*>(data)->tag, 11u);
    EXPECT_EQ(hostsim::live_blocks(hostsim::BlockKind::ustring), 0u);
    // The single block still live is the view data itself, which view_free releases below.
    EXPECT_EQ(hostsim::live_blocks(), 1u);
    view_free(data);
}

// ---------------------------------------------------------------- names

TEST_F(ViewTest, NamesCompareIgnoringCaseWithinTheField) {
    // These lengths straddle the cut at 30 characters. With 30 A's the X or Y is character 31 and
    // is lost, so the names agree. With 29 A's it is character 30, the last one kept, so they
    // differ.
    const std::string a30(30, 'A');
    const std::string a29(29, 'A');
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        bool equal;
    } cases[] = {
        {"letter case only", "FRONT", "front", true},
        {"mixed case", "Front View", "fRONT vIEW", true},
        {"difference beyond the field", a30 + "X", a30 + "Y", true},
        {"difference in the last kept byte", a29 + "X", a29 + "Y", false},
        {"other name", "FRONT", "FRONT@2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostsim::Part before = one_view_part();
        before.find_view(11)->name = c.before;
        hostsim::Part after = before;
        after.find_view(11)->name = c.after;
        Compared result = compare_states(before, after);
        EXPECT_EQ(result.equal, c.equal);
        EXPECT_EQ(result.recorded_status, c.equal ? VIEW_NOTHING_WRONG : VIEW_NAME_WRONG);
    }
}

// ---------------------------------------------------------------- the four checks

TEST_F(ViewTest, EachCheckFailsWithItsTextAndStatus) {
    struct Case {
        const char* what;
        std::function<void(hostsim::View&)> change;
        int status;
        std::string failure;
    } cases[] = {
        {"name", [](hostsim::View& v) { v.name = "TOP"; }, VIEW_NAME_WRONG,
         "Type of Failure:  View name is different.\n"
         "Data before update:  FRONT\nData after update: TOP\n"},
        {"out of date", [](hostsim::View& v) { v.out_of_date = true; }, VIEW_OUT_OF_DATE_WRONG,
         "Type of Failure:  View out-of-date state is different.\n"
         "Data before update:  up-to-date\nData after update: out-of-date\n"},
        {"reference point",
         [](hostsim::View& v) {
             // Only y moves, by 0.5, which is ten times the default tolerance of 0.05 at scale 1.
             // The failure text still gives all three coordinates, with z as 0.
             v.reference_point = {{10, 20.5}};
         },
         VIEW_REFERENCE_POINT_WRONG,
         "Type of Failure:  View reference point is different.\n"
         "Data before update:  (10, 20, 0)\nData after update: (10, 20.5, 0)\n"},
        {"borders",
         [](hostsim::View& v) {
             // Both far corners move while xmin and ymin stay. The text pairs the four values as
             // (xmin, ymin),(xmax, ymax), so the unchanged first pair appears on both sides.
             v.borders = {{0, 0, 120.25, 60}};
         },
         VIEW_BORDERS_WRONG,
         "Type of Failure:  View borders are different.\n"
         "Data before update:  (0, 0),(100, 50)\nData after update: (0, 0),(120.25, 60)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Renewed in each round so that the list of printed failures holds this case's entry only;
        // the size check below relies on that.
        use_print_fn();
        hostsim::Part before = one_view_part();
        hostsim::Part after = before;
        c.change(*after.find_view(11));
        Compared result = compare_states(before, after);
        EXPECT_FALSE(result.equal);
        EXPECT_EQ(result.recorded_status, c.status);
        EXPECT_EQ(result.current_status, c.status);
        ASSERT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].first, 11u);
        EXPECT_EQ(printed()[0].second, front_failure(c.failure));
    }
}

// Runs the state check from out of date to up to date. The text has to follow the captured flags,
// since a fixed before and after wording would satisfy the opposite direction only.
TEST_F(ViewTest, BackToUpToDateNamesTheStatesTheOtherWayRound) {
    use_print_fn();
    hostsim::Part before = one_view_part();
    before.find_view(11)->out_of_date = true;
    hostsim::Part after = one_view_part();
    EXPECT_FALSE(compare_states(before, after).equal);
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].second,
              front_failure("Type of Failure:  View out-of-date state is different.\n"
                            "Data before update:  out-of-date\nData after update: up-to-date\n"));
}

// No print function is set here, so the failure text gets a frame of type, subtype and tag around
// it and must reach the log and standard output in identical form.
TEST_F(ViewTest, WithoutPrintFunctionTheFailureGoesToLogAndStandardOutput) {
    hostsim::Part before = one_view_part();
    hostsim::Part after = before;
    after.find_view(11)->name = "TOP";
    hostsim::load(before);
    ViewPtr recorded = capture(11);
    hostsim::load(after);
    ViewPtr current = capture(11);
    // The log is emptied between the captures and the comparison so that it holds the output of
    // view_compare alone. That step in the middle is why compare_states() isn't used.
    hostsim::clear_log();

    bool equal = true;
    std::string out = capture_stdout([&] { equal = view_compare(recorded.get(), current.get()); });
    EXPECT_FALSE(equal);
    // The subtype is taken from the captured data because the test part sets none. The tag closes
    // the text as "Object = 11".
    const std::string expected =
        "\nObject Type: 60\nObject Subtype: " + std::to_string(recorded->subtype) + "\n\n" +
        "Object Text: FRONT\nObject Origin: (10, 20, 0)\n"
        "Type of Failure:  View name is different.\n"
        "Data before update:  FRONT\nData after update: TOP\n"
        "\nObject = 11\n";
    EXPECT_EQ(hostsim::log_text(), expected);
    EXPECT_EQ(out, expected);
}

// The checks run in the order name, out-of-date state, reference point, borders, and the first one
// that fails ends the comparison. With name and borders both changed, for instance, only the name
// is reported and the status is VIEW_NAME_WRONG.
TEST_F(ViewTest, OnlyTheFirstOfSeveralDifferencesIsReported) {
    struct Case {
        const char* what;
        bool name, out_of_date, reference_point, borders;
        int status;
        const char* heading;
    } cases[] = {
        {"all four", true, true, true, true, VIEW_NAME_WRONG,
         "Type of Failure:  View name is different.\n"},
        {"state, point, borders", false, true, true, true, VIEW_OUT_OF_DATE_WRONG,
         "Type of Failure:  View out-of-date state is different.\n"},
        {"point and borders", false, false, true, true, VIEW_REFERENCE_POINT_WRONG,
         "Type of Failure:  View reference point is different.\n"},
        {"name and borders", true, false, false, true, VIEW_NAME_WRONG,
         "Type of Failure:  View name is different.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_print_fn();
        hostsim::Part before = one_view_part();
        hostsim::Part after = before;
        hostsim::View& v = *after.find_view(11);
        if (c.name) v.name = "TOP";
        if (c.out_of_date) v.out_of_date = true;
        // Moving x from 10 to 11 here and xmax from 100 to 90 below are both far beyond the
        // tolerance, so a later check stays silent only because an earlier one failed.
        if (c.reference_point) v.reference_point = {{11, 20}};
        if (c.borders) v.borders = {{0, 0, 90, 50}};
        Compared result = compare_states(before, after);
        EXPECT_FALSE(result.equal);
        EXPECT_EQ(result.recorded_status, c.status);
        EXPECT_EQ(result.current_status, c.status);
        ASSERT_EQ(printed().size(), 1u);
        const std::string& text = printed()[0].second;
        EXPECT_NE(text.find(c.heading), std::string::npos) << text;
        // The first and the last occurrence are the same only when the heading appears once. The
        // check above has already ruled out that it is absent.
        EXPECT_EQ(text.find("Type of Failure:"), text.rfind("Type of Failure:")) << text;
    }
}

// view_compare writes a status only when a check fails. A passing comparison neither resets the
// recorded status nor carries it over to the current data, so a caller can't read an old status as
// the result of the latest comparison.
TEST_F(ViewTest, PassingComparisonKeepsAnEarlierStatus) {
    hostsim::load(one_view_part());
    ViewPtr recorded = capture(11);
    ViewPtr current = capture(11);
    recorded->status = VIEW_BORDERS_WRONG;
    EXPECT_TRUE(view_compare(recorded.get(), current.get()));
    EXPECT_EQ(recorded->status, VIEW_BORDERS_WRONG);
    EXPECT_EQ(current->status, VIEW_NOTHING_WRONG);
}

// ---------------------------------------------------------------- tolerance and bounds

TEST_F(ViewTest, DifferenceExactlyAtTheToleranceAgrees) {
    // The recorded view sits at zero so that each difference is exact.
    struct Case {
        // The bound is inclusive: a difference equal to it agrees, and the next representable
        // double above it fails. The negative rows show that the size of the difference counts and
        // not its sign. Scale 2 doubles the bound from 0.05 to 0.1.
        const char* what;
        int field;  // 0, 1: reference x, y; 2 to 5: borders
        double scale;
        double current;
        bool equal;
    } cases[] = {
        {"reference x at the bound", 0, 1, kBoundScale1, true},
        {"reference y at minus the bound", 1, 1, -kBoundScale1, true},
        {"reference x just above", 0, 1, std::nextafter(kBoundScale1, 1.0), false},
        {"reference y just above", 1, 1, -std::nextafter(kBoundScale1, 1.0), false},
        {"xmin at the bound", 2, 1, kBoundScale1, true},
        {"ymin just above", 3, 1, std::nextafter(kBoundScale1, 1.0), false},
        {"xmax at the bound", 4, 1, kBoundScale1, true},
        {"ymax just above", 5, 1, std::nextafter(kBoundScale1, 1.0), false},
        {"scale 2 at the bound", 5, 2, kBoundScale2, true},
        {"scale 2 just above", 0, 2, std::nextafter(kBoundScale2, 1.0), false},
#ifdef KESTAL_BUILD32
        // The double product is the bound: the single-precision margin does not count.
        {"between 0.05 and its float", 0, 1, 0.0500000005, false},
#else
        {"between 0.05 and its float", 0, 1, 0.0500000005, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostsim::Part before = one_view_part();
        // Set before the copy below, so both parts carry the same scale and the bound is the same
        // whichever of them is loaded.
        before.scale = c.scale;
        before.find_view(11)->reference_point = {{0, 0}};
        before.find_view(11)->borders = {{0, 0, 0, 0}};
        hostsim::Part after = before;
        hostsim::View& v = *after.find_view(11);
        // Fields 0 and 1 index the reference point directly and 2 to 5 are shifted down by two for
        // the borders: field 5 becomes borders[3], which is ymax. The same split decides which
        // status a failing case must leave.
        if (c.field < 2) {
            v.reference_point[c.field] = c.current;
        } else {
            v.borders[c.field - 2] = c.current;
        }
        Compared result = compare_states(before, after);
        EXPECT_EQ(result.equal, c.equal);
        const int failing = c.field < 2 ? VIEW_REFERENCE_POINT_WRONG : VIEW_BORDERS_WRONG;
        EXPECT_EQ(result.recorded_status, c.equal ? VIEW_NOTHING_WRONG : failing);
    }
}

TEST_F(ViewTest, NotANumberAndInfinitiesFollowTheRealsRule) {
    // Two NaNs count as equal, and so do two infinities of the same sign. A NaN or an infinity
    // against anything else is a difference, whichever side it stands on.
    struct Case {
        const char* what;
        double before;
        double after;
        bool equal;
    } cases[] = {
        {"NaN on both sides", kNaN, kNaN, true},
        {"NaN appears", 5, kNaN, false},
        {"NaN goes", kNaN, 5, false},
        {"same infinity", kInf, kInf, true},
        {"same negative infinity", -kInf, -kInf, true},
        {"opposite infinities", kInf, -kInf, false},
        {"infinity against a number", kInf, 5, false},
    };
    for (const Case& c : cases) {
        // One coordinate of each kind is enough to show that the reference point and the borders
        // follow the same rule. The other check sees equal values, so it can't be the one that
        // fails.
        for (int field : {0, 4}) {  // reference x, then xmax
            SCOPED_TRACE(std::string(c.what) + (field == 0 ? ", reference point" : ", borders"));
            hostsim::Part before = one_view_part();
            hostsim::Part after = before;
            if (field == 0) {
                before.find_view(11)->reference_point[0] = c.before;
                after.find_view(11)->reference_point[0] = c.after;
            } else {
                before.find_view(11)->borders[2] = c.before;
                after.find_view(11)->borders[2] = c.after;
            }
            Compared result = compare_states(before, after);
            EXPECT_EQ(result.equal, c.equal);
            const int failing = field == 0 ? VIEW_REFERENCE_POINT_WRONG : VIEW_BORDERS_WRONG;
            EXPECT_EQ(result.recorded_status, c.equal ? VIEW_NOTHING_WRONG : failing);
        }
    }
}

TEST_F(ViewTest, ToleranceWithoutCustomerDefaultIsFiveHundredthsTimesScale) {
    hostsim::load(one_view_part());
    // The cast rounds the expected value to the type the build uses for tolerances, so the exact
    // comparison holds in both builds.
    EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(0.05));
    // The scale changes without loading a part again, and the next call gives 0.05 * 4 = 0.2. A
    // tolerance cached together with its scale would still be 0.05.
    hostsim::set_scale(4);  // read anew on every call
    EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(0.2));
}

TEST_F(ViewTest, CustomerDefaultIsReadOnceForViews) {
    // The default is kept for the life of the process, and an earlier test may already have caused
    // it to be read. A fresh process starts with nothing cached and keeps this test's value from
    // the tests that follow.
    in_fresh_process([&] {
        hostsim::Part before = one_view_part();
        before.defaults["Drafting_dimTextCharSize_EU"] = 0.5;
        hostsim::Part moved = before;
        // A shift of 0.3 separates the possible bounds: it agrees under the default of 0.5 and
        // would fail under 0.05, or under the 0.1 that is set later.
        moved.find_view(11)->reference_point = {{10.3, 20}};
        EXPECT_TRUE(compare_states(before, moved).equal);

        // A later default has no effect on views; the scale factor still does.
        before.defaults["Drafting_dimTextCharSize_EU"] = 0.1;
        moved.defaults["Drafting_dimTextCharSize_EU"] = 0.1;
        EXPECT_TRUE(compare_states(before, moved).equal);
        EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(0.5));
        // The cached 0.5 is multiplied by the current scale on each call, which gives 1.0 here
        // without a second read of the default.
        hostsim::set_scale(2);
        EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(1.0));
        EXPECT_EQ(hostsim::calls("cdUIgetDefault"), 1u);
    });
}

TEST_F(ViewTest, ViewDefaultIsCachedApartFromTheAnnotationDefault) {
    // Both caches must be empty at the start, so this also needs a process of its own. The
    // annotations read 0.5 first; were the cache shared, the views would return that instead of
    // 0.25.
    in_fresh_process([&] {
        hostsim::Part part = one_view_part();
        part.defaults["Drafting_dimTextCharSize_EU"] = 0.5;
        hostsim::load(part);
        EXPECT_EQ(ann_tolerance(), static_cast<tolerance_t>(0.5));

        // The annotations have read theirs; the views read their own now.
        part.defaults["Drafting_dimTextCharSize_EU"] = 0.25;
        hostsim::load(part);
        EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(0.25));

        // By now each side holds its own value, so this third default reaches neither of them. The
        // call count of 2 confirms one read for each.
        part.defaults["Drafting_dimTextCharSize_EU"] = 2;
        hostsim::load(part);
        EXPECT_EQ(ann_tolerance(), static_cast<tolerance_t>(0.5));
        EXPECT_EQ(view_tolerance(), static_cast<tolerance_t>(0.25));
        EXPECT_EQ(hostsim::calls("cdUIgetDefault"), 2u);
    });
}

// ---------------------------------------------------------------- release rule

TEST_F(ViewTest, BeforeRelease41PointAndBordersAreNotCompared) {
    // The same changes are made under both releases. At 40 they go unnoticed. At 41 the comparison
    // stops at the reference point, so the borders, which differ too, are not the reported
    // failure.
    struct Case {
        int release;
        bool equal;
    } cases[] = {{40, true}, {41, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        hostsim::Part before = one_view_part();
        before.release = c.release;
        hostsim::Part after = before;
        after.find_view(11)->reference_point = {{50, 60}};
        after.find_view(11)->borders = {{5, 5, 200, 100}};
        Compared result = compare_states(before, after);
        EXPECT_EQ(result.equal, c.equal);
        EXPECT_EQ(result.recorded_status,
                  c.equal ? VIEW_NOTHING_WRONG : VIEW_REFERENCE_POINT_WRONG);
    }
}

// Below release 41 the two host calls for the point and the borders are not made at all, and the
// fields hold zeros instead of unset values. The name and the state are read and compared as
// usual.
TEST_F(ViewTest, Release40CapturesZeroPointAndBordersButStillNameAndState) {
    hostsim::Part before = one_view_part();
    before.release = 40;
    hostsim::load(before);
    ViewPtr data = capture(11);
    for (double value : data->reference_point) EXPECT_EQ(value, 0.0);
    for (double value : data->borders) EXPECT_EQ(value, 0.0);
    EXPECT_EQ(hostsim::calls("DMV_ask_drawing_reference_pt"), 0u);
    EXPECT_EQ(hostsim::calls("VIEW_ask_xy_clip"), 0u);

    hostsim::Part after = before;
    // The flag is the only change, so the failure shows that the out-of-date check still runs at
    // release 40.
    after.find_view(11)->out_of_date = true;
    Compared result = compare_states(before, after);
    EXPECT_FALSE(result.equal);
    EXPECT_EQ(result.recorded_status, VIEW_OUT_OF_DATE_WRONG);
}

// ---------------------------------------------------------------- callbacks

TEST_F(ViewTest, CompareCallbackReleasesTheCurrentData) {
    // The callback takes the tag and the recorded data, captures the current state itself and
    // releases that capture whether the views agree or not. The recorded data stays with the
    // caller, which still reads its status afterwards.
    use_print_fn();
    hostsim::Part before = one_view_part();
    hostsim::load(before);
    ViewPtr recorded = capture(11);
    // Counted while the recorded data is live, so an equal count after a callback means that it
    // released just what it allocated and left the recorded block alone.
    const std::size_t live = hostsim::live_blocks();

    EXPECT_TRUE(view_compare_callback(11, recorded.get(), nullptr));
    EXPECT_EQ(hostsim::live_blocks(), live);

    hostsim::Part after = before;
    after.find_view(11)->borders = {{0, 0, 100, 51}};
    hostsim::load(after);
    EXPECT_FALSE(view_compare_callback(11, recorded.get(), nullptr));
    EXPECT_EQ(recorded->status, VIEW_BORDERS_WRONG);
    EXPECT_EQ(hostsim::live_blocks(), live);
    // The first callback passed and printed nothing, so the single entry comes from the second
    // one.
    EXPECT_EQ(printed().size(), 1u);
}

// A host error at any call inside the compare callback passes on, and the
// callback leaves no block of its own behind.
TEST_F(ViewTest, CompareCallbackLeaksNothingWhenTheHostFails) {
    hostsim::Part before = one_view_part();
    // The changed name makes the comparison fail, so the sweep also covers the host calls that
    // build and print the failure text. No print function is set, hence the captured standard
    // output.
    hostsim::Part after = before;
    after.find_view(11)->name = "TOP";
    after.find_view(11)->borders = {{0, 0, 100, 51}};

    hostsim::load(before);
    ViewPtr recorded = capture(11);
    hostsim::load(after);
    capture_stdout([&] { EXPECT_FALSE(view_compare_callback(11, recorded.get(), nullptr)); });
    // Each call fails in turn: the error reaches the caller and only the
    // recorded data stays live.
    sweep_host_faults([] {},
                      [&] {
                          // The error is stored inside the capture and thrown again once
                          // capture_stdout has returned. No exception has to pass through the
                          // redirected output, and the sweep still sees the failure.
                          std::exception_ptr error;
                          capture_stdout([&] {
                              try {
                                  view_compare_callback(11, recorded.get(), nullptr);
                              } catch (...) {
                                  error = std::current_exception();
                              }
                          });
                          if (error) std::rethrow_exception(error);
                      });
}

TEST_F(ViewTest, FreeReleasesTheData) {
    hostsim::load(one_view_part());
    // Counted after the load, so blocks that belong to the part itself don't matter. A captured
    // view is then exactly one block, with its name held inside it.
    const std::size_t live = hostsim::live_blocks();
    void* data = nullptr;
    view_create(11, &data);
    EXPECT_EQ(hostsim::live_blocks(), live + 1);
    view_free(data);
    EXPECT_EQ(hostsim::live_blocks(), live);
}

// Opens report files the way the check does, to hand their handle to view_report.
class ViewReportTest : public ViewTest {
protected:
    // The base class sets up first and the report directory follows before any test can open a
    // file. The part is loaded here because every test in this class captures view 11.
    void SetUp() override {
        ViewTest::SetUp();
        hostsim::set_report_directory(scratch_dir());
        hostsim::load(one_view_part());
    }
    void open_report(const std::string& name) {
        FSPEC fspec;
        std::snprintf(fspec.text, sizeof fspec.text, "%s", name.c_str());
        // The length is measured on the stored text and not on the name, so the two agree even if
        // snprintf had to shorten the name to fit the buffer.
        fspec.length = static_cast<int>(std::strlen(fspec.text));
        const int mode = 4, kind = 47;
        fm1010(&fspec, &mode, &kind, &handle_);
        // A failed ASSERT returns from this helper only. The test is marked as failed but carries
        // on with the handle it has.
        ASSERT_GT(handle_, 0);
    }
    // The file is closed before it is read, so the text compared is what the finished report
    // holds. Call it once for each open_report().
    std::string close_and_read() {
        const int option = 0;
        int status = 0;
        fm1400(&handle_, &option, &status);
        return read_file(hostsim::last_opened_path());
    }
    // Filled by open_report() and passed by address to view_report and to the closing call. Zero
    // means that no file has been opened yet.
    int handle_ = 0;
};

TEST_F(ViewReportTest, WritesTheStatusLineOnlyAfterAFailure) {
    struct Case {
        int status;
        const char* file;
    } cases[] = {
        {VIEW_NOTHING_WRONG, ""},
        {VIEW_NAME_WRONG, "View compare status : name_wrong\n"},
        {VIEW_OUT_OF_DATE_WRONG, "View compare status : out_of_date_wrong\n"},
        {VIEW_REFERENCE_POINT_WRONG, "View compare status : reference_point_wrong\n"},
        {VIEW_BORDERS_WRONG, "View compare status : borders_wrong\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The status is part of the file name, so every case writes to a report of its own.
        open_report("view_report_" + std::to_string(c.status));
        ViewPtr data = capture(11);
        // view_report goes by the status stored in the data, so setting it by hand replaces a
        // failed comparison. The whole file is compared below: nothing at all is written for
        // VIEW_NOTHING_WRONG, and one line for each of the others.
        data->status = c.status;
        view_report(data.get(), &handle_);
        EXPECT_EQ(close_and_read(), c.file);
    }
}

TEST_F(ViewReportTest, FailedWriteRaisesTheFileManagersStatus) {
    open_report("view_report");
    ViewPtr data = capture(11);
    data->status = VIEW_BORDERS_WRONG;
    const int failure = -7;
    C_LINE expected;
    // The expected message comes from the file manager's own text for this status, so the test
    // repeats no wording. The string is later built from text and length together and needs no
    // terminator.
    fm1930(&failure, &expected);
    // Set after the file is open and the view is captured, so the first write from here on is the
    // status line.
    hostsim::fm_fail_write(1, failure);
    try {
        view_report(data.get(), &handle_);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), failure);
        EXPECT_STREQ(e.askSource(), "kestal_view");
        EXPECT_EQ(std::string(e.what()), std::string(expected.text, expected.length));
    }
    // The failed write leaves the handle open, so the test closes the file itself; the text read
    // back doesn't matter here.
    close_and_read();
}

}  // namespace
