/*
 * Update diagnostics, second half: the object data dumps of annotation and
 * view records, the UAD failure block and object_of_tag. The records are
 * built by hand; the host model supplies what the dumps ask of the host.
 * 64-bit build only.
 */
#ifndef KESTAL_BUILD32

#include <string>
#include <vector>

#include "uad_debug.h"
#include "uad_fixture.h"

namespace {

// Adds nothing to UadTest; it gives these tests a suite name of their own. Each test loads the
// host model itself and sets the switches it needs, so no test relies on another having run.
class UadDumpTest : public UadTest {};

// The expected texts spell the tags out as "Tag: 3001", "Tag: 101" and "Tag: 102", so a change to
// one of these constants has to be made in those strings too.
constexpr tag_t kNote = 3001;
constexpr tag_t kView = 101;
constexpr tag_t kBareView = 102;  // a view without a view member object

// The annotation version that the host model gives the note, and the name
// the host gives that version.
constexpr int kNoteVersion = 7;
const char kNoteVersionName[] = "Drafting algorithm version 7";

// One sheet with two views and a note on it, the note's origin in the host
// differing from any origin the hand-made records carry.
hostsim::Part dump_part() {
    hostsim::Part part;
    hostsim::View& view = part.view(kView, "TOP");
    // Version, class name and sheet come back in the expected description lines (here "View
    // algorithm version: 3"), so these values and the expected texts must change together.
    view.algorithm_version = 3;
    view.class_name = "DRAWING_view";
    hostsim::View& bare = part.view(kBareView, "");
    // The class name stays set below, so this view still prints its class and sheet, while its
    // version line shows 0.
    bare.has_member_object = false;
    bare.class_name = "DRAWING_view";
    part.drawing(1, "SHEET 1", {kView, kBareView});
    hostsim::Annotation& note = part.note(kNote);
    note.class_name = "ANNOT_note";
    // The number of the drawing made above, which is how the note's description comes to show
    // "SHEET 1".
    note.sheet = 1;
    note.algorithm_version = kNoteVersion;
    // Shown by the plain dump only. The additional record carries (11, 22, 33), so the origin line
    // tells which source a dump used.
    note.at({12.5, 40.25, 0});
    return part;
}

// ---- Hand-made records. The storage lives in the fixture of each test.

struct NoteRecord {
    // The arrays below point at one another inside the same object, and members are initialized in
    // the order of declaration, so each array stands before the one that refers to it. A copied
    // NoteRecord would still point into the first one; make a new one for each independent record.
    ann_edline_s edlines[2] = {{0, 0, 10, 0}, {10, 0, 10, 5.5}};
    // The first line has two edlines and the second has none and a null array, so one record
    // covers both the filled and the empty inner list.
    ann_line_s lines[2] = {{4097, 2, edlines}, {2, 0, nullptr}};
    // 1.0 / 3.0 has no finite decimal form, so the expected "0.333333333333333" fixes the dump's
    // output at 15 significant digits.
    ann_arc_s arcs[1] = {{1.5, 2, 1.0 / 3.0, 0, 3.14159265358979}};
    char text[16] = "DRILL 4 HOLES";
    char* text_lines[1] = {text};
    // The second block has no line.
    ann_text_s texts[2] = {{1, 2, 3, 4, 0.125, 1, text_lines}, {5, 6, 7, 8, 0.25, 0, nullptr}};
    ann_point_s terminators[2] = {{1, 2, 0}, {3.5, -4, 0}};

    // The result borrows this object's arrays and owns nothing, so the NoteRecord must outlive it.
    // Fields not set here are zero from the value initialization.
    ann_data_s plain() {
        ann_data_s r{};
        r.tag = kNote;
        r.type = 25;
        r.subtype = 1;
        r.num_lines = 2;
        r.lines = lines;
        r.num_arcs = 1;
        r.arcs = arcs;
        r.num_texts = 2;
        r.texts = texts;
        return r;
    }
    // Carries the same lines, arcs and texts in its base part as plain(), which lets both dumps be
    // compared with the one kNoteFeatures text. It borrows the arrays in the same way.
    ann_data_additional_s additional() {
        ann_data_additional_s r{};
        r.base.tag = kNote;
        r.base.type = 25;
        r.base.subtype = 1;
        r.base.num_lines = 2;
        r.base.lines = lines;
        r.base.num_arcs = 1;
        r.base.arcs = arcs;
        r.base.num_texts = 2;
        r.base.texts = texts;
        r.retained = true;
        r.origin = {11, 22, 33};
        r.num_terminators = 2;
        r.terminators = terminators;
        r.text_box_location = {5, 6, 0};
        r.text_box_length = 20.5;
        r.text_box_height = 3.25;
        return r;
    }
};

// The reference point and borders are fixed, as view_description and kViewData expect them; only
// tag, name and out-of-date state vary between tests.
view_data_s view_record(tag_t tag, const char* name, bool out_of_date) {
    view_data_s r{};
    r.tag = tag;
    r.type = 60;
    r.subtype = 0;
    // The size limit cuts a name that is too long and keeps the terminator within the field.
    snprintf(r.name, sizeof r.name, "%s", name);
    r.out_of_date = out_of_date;
    r.reference_point[0] = 100.5;
    r.reference_point[1] = 200.25;
    r.reference_point[2] = 0;
    // The order is xmin, ymin, xmax, ymax, as the borders line of the dump labels them.
    r.borders[0] = -10;
    r.borders[1] = -20;
    r.borders[2] = 30;
    r.borders[3] = 40;
    return r;
}

// ---- Expected texts, written from the dump's line list.

std::string update_line(bool post) {
    // post has the meaning of the second argument of PrintDebugObjectData: false for the recorded
    // side, true for the current one.
    return post ? "  Post-Update Object Info:\n" : "  Pre-Update Object Info:\n";
}

// Lines 2 to 6 of the note's dumps: what the host says of the note now.
std::string note_description(bool post) {
    return update_line(post) + "    Tag: 3001\n" +
           "    Annotation algorithm version: " + kNoteVersionName + "\n" +
           "    Class: ANNOT_note\n" + "    Located on Sheet: SHEET 1\n";
}

// The lines, arcs and text blocks of NoteRecord, shared by both annotation dumps.
const char kNoteFeatures[] =
    "  type   : 25\n"
    "  subtype: 1\n"
    "  number of lines: 2\n"
    "----line record 1 :\n"
    "    line type and sequence: 4097\n"
    "    count edlines: 2\n"
    "    start (x,y): (0, 0)\n"
    "    end   (x,y): (10, 0)\n"
    "    start (x,y): (10, 0)\n"
    "    end   (x,y): (10, 5.5)\n"
    "----line record 2 :\n"
    "    line type and sequence: 2\n"
    "    count edlines: 0\n"
    "  number of arcs: 1\n"
    "----arc record 1 :\n"
    "    center (x,y): (1.5, 2)\n"
    "    radius: 0.333333333333333\n"
    "    start angle: 0    end angle: 3.14159265358979\n"
    "  number of text: 2\n"
    "----text record 1 :\n"
    "    font: 1\n"
    "    density: 2\n"
    "    justification: 3\n"
    "    color: 4\n"
    "    char size: 0.125\n"
    "    line count: 1\n"
    "    DRILL 4 HOLES\n"
    "----text record 2 :\n"
    "    font: 5\n"
    "    density: 6\n"
    "    justification: 7\n"
    "    color: 8\n"
    "    char size: 0.25\n"
    "    line count: 0\n";

// Follows kNoteFeatures directly in the additional dump, before the closing rule.
const char kNoteAdditionalFeatures[] =
    "  retained: True\n"
    "  origin: (11, 22, 33)\n"
    "  number of terminators: 2\n"
    "  terminator: (1, 2, 0)\n"
    "  terminator: (3.5, -4, 0)\n"
    "  tbox: (5, 6, 0)\n"
    "  tbox length: 20.5\n"
    "  tbox height: 3.25\n";

// The plain dump: the origin line is the host's origin of the note.
std::string plain_description(bool post) {
    return note_description(post) + "    Origin: (12.5, 40.25, 0)\n";
}
// The additional dump: the origin line is the record's.
std::string additional_description(bool post) {
    return note_description(post) + "    Origin: (11, 22, 33)\n";
}

// Mixes two sources: version, class and sheet are what dump_part gives the host, while the name
// and origin are those of view_record. It fits only a record made for kView with the name "TOP".
std::string view_description(bool post) {
    return update_line(post) + "    Tag: 101\n" + "    View algorithm version: 3\n" +
           "    Class: DRAWING_view\n" + "    View Name: TOP\n" +
           "    Located on Sheet: SHEET 1\n" + "    Origin: (100.5, 200.25, 0)\n";
}

// Fits a record made with out_of_date true. No closing rule belongs after it, unlike the
// annotation dumps.
const char kViewData[] =
    "  type   : 60\n"
    "  subtype: 0\n"
    "  View is out-of-date.\n"
    "  View borders:  { xmin: -10    ymin: -20    xmax: 30    ymax: 40 }\n";

// ------------------------------------------------------------ annotation dumps

TEST_F(UadDumpTest, PlainDumpLineByLine) {
    hostsim::load(dump_part());
    // Only the dump data switch is on. The data still appear, so a direct call of
    // PrintDebugObjectData does not depend on "UAD_debug"; that switch decides about the block in
    // a check.
    switches(false, true);
    NoteRecord note;
    ann_data_s record = note.plain();

    PrintDebugObjectData(&record, false);
    EXPECT_EQ(hostsim::log_text(), plain_description(false) + rule69() + title_open() + rule69() +
                                       kNoteFeatures + rule67());
}

TEST_F(UadDumpTest, AdditionalDumpLineByLine) {
    hostsim::load(dump_part());
    switches(false, true);
    NoteRecord note;
    ann_data_additional_s record = note.additional();

    PrintDebugObjectData(&record, true);
    // Differs from the plain dump in three places: the origin is the record's, the title is the
    // wide one, and the additional fields follow the text blocks.
    EXPECT_EQ(hostsim::log_text(), additional_description(true) + rule69() + title_wide() +
                                       rule69() + kNoteFeatures + kNoteAdditionalFeatures +
                                       rule67());
}

TEST_F(UadDumpTest, DescriptionOnlyWithoutDumpDataSwitch) {
    hostsim::load(dump_part());
    switches(true, false);
    NoteRecord note;
    ann_data_s plain = note.plain();
    ann_data_additional_s additional = note.additional();
    view_data_s view = view_record(kView, "TOP", true);

    PrintDebugObjectData(&plain, false);
    PrintDebugObjectData(&additional, true);
    PrintDebugObjectData(&view, false);
    // The log is not cleared between the three calls, so this also checks that each dump ends
    // where the next begins, with no rule or title between them.
    EXPECT_EQ(hostsim::log_text(),
              plain_description(false) + additional_description(true) + view_description(false));
}

TEST_F(UadDumpTest, EmptyListsPrintOnlyTheirCounts) {
    hostsim::load(dump_part());
    switches(false, true);
    // Value initialization leaves every count 0 and every array null; only the fields set below
    // differ from zero.
    ann_data_additional_s record{};
    record.base.tag = kNote;
    record.base.type = 25;
    record.base.subtype = 1;
    record.retained = false;
    // With 15 digits a value that had passed through a float would print as 0.100000001490116
    // instead of 0.1.
    record.text_box_length = 0.1;  // as the host's double, not as a float

    PrintDebugObjectData(&record, false);
    EXPECT_EQ(hostsim::log_text(), note_description(false) + "    Origin: (0, 0, 0)\n" + rule69() +
                                       title_wide() + rule69() +
                                       "  type   : 25\n"
                                       "  subtype: 1\n"
                                       "  number of lines: 0\n"
                                       "  number of arcs: 0\n"
                                       "  number of text: 0\n"
                                       "  retained: False\n"
                                       "  origin: (0, 0, 0)\n"
                                       "  number of terminators: 0\n"
                                       "  tbox: (0, 0, 0)\n"
                                       "  tbox length: 0.1\n"
                                       "  tbox height: 0\n" +
                                       rule67());
}

TEST_F(UadDumpTest, CountsWithoutTheirArraysPrintNoRecords) {
    hostsim::load(dump_part());
    switches(false, true);
    ann_data_additional_s record{};
    record.base.tag = kNote;
    record.base.type = 25;
    record.base.subtype = 1;
    // The arrays stay null while the counts are not 0, so a dump that went by the counts alone
    // would read through a null pointer.
    record.base.num_lines = 2;
    record.base.num_arcs = 1;
    record.base.num_texts = 3;
    record.num_terminators = 4;

    PrintDebugObjectData(&record, false);
    const std::string log = hostsim::log_text();
    // The three count lines must be adjacent, which shows that nothing was printed for the
    // elements between them.
    EXPECT_NE(log.find("  number of lines: 2\n  number of arcs: 1\n  number of text: 3\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  number of terminators: 4\n  tbox: "), std::string::npos) << log;
    // Every element heading contains this word, as in "----line record 1 :". The search covers the
    // whole log, so the description and title must not contain it either.
    EXPECT_EQ(log.find("record"), std::string::npos) << log;
}

TEST_F(UadDumpTest, WithoutAnnotationObjectVersionIsUnknown) {
    hostsim::load(dump_part());
    switches(true, false);
    struct Case {
        const char* name;
        tag_t tag;
        std::string description;  // lines 2 to 6; no origin line follows
    };
    // Tag 0 has no object, so version, class and sheet are all unknown. A view's tag has an object
    // with a class and a sheet, but it is no annotation, so only the version is unknown.
    const std::vector<Case> cases = {
        {"tag 0", 0,
         "  Pre-Update Object Info:\n    Tag: 0\n    Annotation algorithm version: Unknown\n"
         "    Class: Unknown\n    Located on Sheet: Unknown\n"},
        {"a view's tag", kView,
         "  Pre-Update Object Info:\n    Tag: 101\n    Annotation algorithm version: Unknown\n"
         "    Class: DRAWING_view\n    Located on Sheet: SHEET 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        ann_data_s record{};
        record.tag = c.tag;
        PrintDebugObjectData(&record, false);
        EXPECT_EQ(hostsim::log_text(), c.description);
    }
}

TEST_F(UadDumpTest, NullRecordPrintsOnlyItsWarning) {
    hostsim::load(dump_part());
    switches(true, true);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The cast in each
        // of them selects the overload, which a bare nullptr could not do.
        void (*dump)();
        // The wording depends on the overload: the one for ann_data_s prints no "  Warning: " in
        // front.
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"ann_data_s", [] { PrintDebugObjectData((const ann_data_s*)nullptr, true); },
         "PrintDebugObjectData called with NULL pointer\n"},
        {"ann_data_additional_s",
         [] { PrintDebugObjectData((const ann_data_additional_s*)nullptr, true); },
         "  Warning: PrintDebugObjectData called with NULL pointer\n"},
        {"view_data_s", [] { PrintDebugObjectData((const view_data_s*)nullptr, false); },
         "  Warning: PrintDebugObjectData called with NULL pointer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        c.dump();
        EXPECT_EQ(hostsim::log_text(), c.warning);
    }
}

// ------------------------------------------------------------ view dumps

TEST_F(UadDumpTest, ViewDumpEndsWithItsBorders) {
    hostsim::load(dump_part());
    switches(false, true);
    view_data_s record = view_record(kView, "TOP", true);

    PrintDebugObjectData(&record, false);
    EXPECT_EQ(hostsim::log_text(),
              view_description(false) + rule69() + title_wide() + rule69() + kViewData);
}

TEST_F(UadDumpTest, ViewWithoutMemberObjectAndUpToDate) {
    hostsim::load(dump_part());
    switches(false, true);
    // The empty name still gets its line, which then ends in the blank after the colon.
    view_data_s record = view_record(kBareView, "", false);

    PrintDebugObjectData(&record, true);
    EXPECT_EQ(hostsim::log_text(),
              "  Post-Update Object Info:\n"
              "    Tag: 102\n"
              "    View algorithm version: 0\n"
              "    Class: DRAWING_view\n"
              "    View Name: \n"
              "    Located on Sheet: SHEET 1\n"
              "    Origin: (100.5, 200.25, 0)\n" +
                  rule69() + title_wide() + rule69() +
                  "  type   : 60\n"
                  "  subtype: 0\n"
                  "  View is up-to-date.\n"
                  "  View borders:  { xmin: -10    ymin: -20    xmax: 30    ymax: 40 }\n");
}

TEST_F(UadDumpTest, ViewNameIsNeverReadPastItsField) {
    hostsim::load(dump_part());
    switches(true, false);
    view_data_s record = view_record(kView, "TOP", true);
    // Overwrites the terminator as well. The line break expected straight after VIEW_NAME_SIZE
    // letters shows that the output stopped at the end of the field.
    memset(record.name, 'N', sizeof record.name);  // no terminator at all

    PrintDebugObjectData(&record, false);
    EXPECT_NE(hostsim::log_text().find("    View Name: " + std::string(VIEW_NAME_SIZE, 'N') + "\n"),
              std::string::npos)
        << hostsim::log_text();
}

// ------------------------------------------------------------ failure blocks

TEST_F(UadDumpTest, FailureBlockShowsRecordedThenCurrent) {
    hostsim::load(dump_part());
    switches(true, true);
    // Two separate objects, so that the new radius in after does not reach the recorded side
    // through a shared array.
    NoteRecord before;
    NoteRecord after;
    after.arcs[0].radius = 0.75;
    ann_data_s recorded = before.plain();
    ann_data_s current = after.plain();

    uad_print_failure_block(&recorded, &current);

    // The description is the host's now, the same on both sides; the data
    // are each record's own.
    std::string after_features = kNoteFeatures;
    // 17 is the length of the replaced number: "0." and fifteen digits. The radius is its only
    // occurrence, and if it were not found, replace would throw std::out_of_range.
    after_features.replace(after_features.find("0.333333333333333"), 17, "0.75");
    EXPECT_EQ(hostsim::log_text(), failure_opening() + plain_description(false) + rule69() +
                                       title_open() + rule69() + kNoteFeatures + rule67() +
                                       plain_description(true) + rule69() + title_open() +
                                       rule69() + after_features + rule67() + failure_closing());
}

TEST_F(UadDumpTest, FailureBlocksOfEachKind) {
    hostsim::load(dump_part());
    switches(true, false);
    NoteRecord note;
    ann_data_additional_s additional = note.additional();
    view_data_s view = view_record(kView, "TOP", true);

    // The same record stands on both sides, so the two halves may differ only in their Pre-Update
    // and Post-Update lines.
    uad_print_failure_block(&additional, &additional);
    EXPECT_EQ(hostsim::log_text(), failure_opening() + additional_description(false) +
                                       additional_description(true) + failure_closing());

    hostsim::clear_log();
    uad_print_failure_block(&view, &view);
    EXPECT_EQ(hostsim::log_text(), failure_opening() + view_description(false) +
                                       view_description(true) + failure_closing());
}

// ------------------------------------------------------------ object_of_tag

TEST_F(UadDumpTest, ObjectOfTag) {
    hostsim::load(dump_part());
    EXPECT_EQ(object_of_tag(0), nullptr);
    // Tag 0 is answered without asking the host. The count is taken here, before the lookups
    // below.
    EXPECT_EQ(hostsim::calls("TAG_ask_pointer_of_tag"), 0u);

    Tarsel::OM::Object* note = object_of_tag(kNote);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note, TAG_ask_pointer_of_tag(kNote));
    EXPECT_NE(dynamic_cast<Tarsel::ANNOT_annotation*>(note), nullptr);
    // No class check has been asked of the host so far; after the checking level is raised to 1,
    // the next lookup asks for exactly one.
    EXPECT_EQ(hostsim::calls("OM_check_tag_class"), 0u);

    hostsim::set_checking_level(1);
    EXPECT_EQ(object_of_tag(kView), TAG_ask_pointer_of_tag(kView));
    EXPECT_EQ(hostsim::calls("OM_check_tag_class"), 1u);
}

TEST_F(UadDumpTest, ObjectOfDeletedTagRaises) {
    hostsim::load(dump_part());
    const tag_t gone = 9999;
    try {
        // Reaching the next statement means that nothing was thrown, so the failure is recorded
        // there; an exception of another type would leave the test body and fail it as well.
        object_of_tag(gone);
        ADD_FAILURE() << "no error for a deleted tag";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::model_error::deleted_tag);
    }
    // Counted before the dump below, which looks up the same tag again.
    EXPECT_EQ(hostsim::calls("OM::ThrowDeletedTagError"), 1u);

    // A dump of a record whose object is gone lets the error pass.
    ann_data_s record{};
    record.tag = gone;
    EXPECT_THROW(PrintDebugObjectData(&record, false), Tarsel::Error::Exception);
}

// ------------------------------------------------------------ host errors

TEST_F(UadDumpTest, HostErrorsPassOnAndLeaveNothingBehind) {
    hostsim::load(dump_part());
    // With both switches on, each block prints descriptions and data for both sides, so the sweeps
    // cover the longest path through the dumps.
    switches(true, true);
    NoteRecord note;
    ann_data_s plain = note.plain();
    ann_data_additional_s additional = note.additional();
    view_data_s view = view_record(kView, "TOP", true);

    // A trace lasts to the end of the test, so a failure in a later sweep lists the earlier names
    // too; the latest one tells the kind of record.
    SCOPED_TRACE("plain");
    // The first callback empties the log and the second prints a whole block. The records are
    // built once outside and only read through the captured references.
    sweep_host_faults([] { hostsim::clear_log(); },
                      [&] { uad_print_failure_block(&plain, &plain); });
    SCOPED_TRACE("additional");
    sweep_host_faults([] { hostsim::clear_log(); },
                      [&] { uad_print_failure_block(&additional, &additional); });
    SCOPED_TRACE("view");
    sweep_host_faults([] { hostsim::clear_log(); }, [&] { uad_print_failure_block(&view, &view); });
}

}  // namespace

#endif /* KESTAL_BUILD32 */
