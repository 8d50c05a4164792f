// Annotation handlers: the plain and the additional comparison sequence
// (order, first failure only, status in both records, the crosshatch rule of
// the current host's build), the compare callbacks on a changed model, the
// report lines with their 132-byte limit, and the whole road through the
// exports with the report file.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestal_ann.h"
#include "kestal_test.h"

namespace {

class AnnHandlers : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        use_print_fn();
    }
};

// A note with something of every feature. View 11 is a drafting member.
hostsim::Part base_part(int subtype = 1) {
    hostsim::Part part;
    part.view(11, "FRONT");
    part.drawing(1, "SHEET", {11});
    hostsim::Annotation& note = part.note(101, subtype);
    note.at({1, 2, 0})
        .with_line(1, {{0, 0, 1, 0}, {1, 0, 1, 1}})
        .with_line(2, {{5, 5, 6, 6}})
        .with_arc(0, 0, 1, 0, 1.5)
        .with_text({"Before"})
        .with_terminator({3, 3, 0}, 11)
        .with_terminator({4, 4, 0});
    note.text_box = {{1, 2, 0}, 4, 0.5};
    return part;
}

hostsim::Annotation& note_of(hostsim::Part& part) { return *part.find_annotation(101); }

// The first line of each printed failure text ("Type of Failure:  ...").
std::vector<std::string> failure_headings() {
    std::vector<std::string> headings;
    for (const auto& p : HostTest::printed()) {
        std::size_t at = p.second.find("Type of Failure:  ");
        std::size_t end = p.second.find('\n', at);
        headings.push_back(at == std::string::npos ? p.second : p.second.substr(at, end - at));
    }
    return headings;
}

struct Change {
    const char* name;
    std::function<void(hostsim::Part&)> apply;
    int status;           // 0: equal
    const char* heading;  // the one failure reported, or null
};

// Records the note of before in the mode, loads after, compares through the
// mode's callback. Checks verdict, status in the recorded data and the one
// failure heading; the recorded data goes at the end.
void run_change(bool additional, const hostsim::Part& before, const Change& c) {
    SCOPED_TRACE(c.name);
    HostTest::printed().clear();
    hostsim::load(before);
    void* recorded = nullptr;
    additional ? ann_create_additional(101, &recorded) : ann_create(101, &recorded);
    hostsim::Part after = before;
    c.apply(after);
    hostsim::load(after);
    bool equal = additional ? ann_compare_callback_additional(101, recorded, nullptr)
                            : ann_compare_callback(101, recorded, nullptr);
    EXPECT_EQ(equal, c.status == 0);
    EXPECT_EQ(((ann_data_s*)recorded)->status, c.status);
    if (c.heading) {
        EXPECT_EQ(failure_headings(), std::vector<std::string>{c.heading});
    } else {
        EXPECT_TRUE(HostTest::printed().empty());
    }
    additional ? ann_free_additional(recorded) : ann_free(recorded);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
}

const char* const ARC = "Type of Failure:  Unmatched arc on object.";
const char* const LINE = "Type of Failure:  Unmatched line on object.";
const char* const LINE_COUNT = "Type of Failure:  Number of lines is different.";
const char* const TEXT = "Type of Failure:  Unmatched text on object.";
const char* const RETAIN = "Type of Failure:  Retain state has changed.";
const char* const ORIGIN = "Type of Failure:  Object origin has changed.";
const char* const TERMINATOR = "Type of Failure:  Unmatched terminator on object.";
const char* const TEXT_BOX_LENGTH = "Type of Failure:  Text box length is different.";

void move_arc(hostsim::Part& p) { note_of(p).arcs[0].radius = 2; }
void move_edline(hostsim::Part& p) { note_of(p).lines[0].edlines[0].x2 = 1.5; }
void edit_text(hostsim::Part& p) { note_of(p).texts[0].lines[0] = "After"; }
void retype_line(hostsim::Part& p) { note_of(p).lines[1].type_and_sequence = 3; }
void set_retained(hostsim::Part& p) { note_of(p).retained = true; }
void move_origin(hostsim::Part& p) { note_of(p).origin.x = 9; }
void move_terminator(hostsim::Part& p) { note_of(p).terminators[1].point.y = 4.5; }
void raise_text_box(hostsim::Part& p) { note_of(p).text_box.height = 0.75; }

TEST_F(AnnHandlers, PlainSequenceStopsAtTheFirstFailure) {
    const std::vector<Change> changes = {
        {"nothing changed", [](hostsim::Part&) {}, ANN_NOTHING_WRONG, nullptr},
        {"arcs, lines and text changed",
         [](hostsim::Part& p) {
             move_arc(p);
             move_edline(p);
             edit_text(p);
         },
         ANN_ARC_WRONG, ARC},
        {"lines and text changed",
         [](hostsim::Part& p) {
             move_edline(p);
             edit_text(p);
         },
         ANN_LINE_WRONG, LINE},
        {"type and sequence changed", retype_line, ANN_LINE_WRONG, LINE},
        {"text changed", edit_text, ANN_TEXT_WRONG, TEXT},
        // The plain data holds none of these.
        {"retained, origin, terminator and text box changed",
         [](hostsim::Part& p) {
             set_retained(p);
             move_origin(p);
             move_terminator(p);
             raise_text_box(p);
         },
         ANN_NOTHING_WRONG, nullptr},
    };
    for (const Change& c : changes) run_change(false, base_part(), c);
}

TEST_F(AnnHandlers, AdditionalSequenceOrderAndStatus) {
    const std::vector<Change> changes = {
        {"nothing changed", [](hostsim::Part&) {}, ANN_NOTHING_WRONG, nullptr},
        {"retained and origin changed",
         [](hostsim::Part& p) {
             set_retained(p);
             move_origin(p);
         },
         ANN_RETAIN_WRONG, RETAIN},
        {"origin and arc changed",
         [](hostsim::Part& p) {
             move_origin(p);
             move_arc(p);
         },
         ANN_ORIGIN_WRONG, ORIGIN},
        {"arc and line changed",
         [](hostsim::Part& p) {
             move_arc(p);
             move_edline(p);
         },
         ANN_ARC_WRONG, ARC},
        {"line and text changed",
         [](hostsim::Part& p) {
             move_edline(p);
             edit_text(p);
         },
         ANN_LINE_WRONG, LINE},
        {"type and sequence changed only", retype_line, ANN_NOTHING_WRONG, nullptr},
        {"text and terminator changed",
         [](hostsim::Part& p) {
             edit_text(p);
             move_terminator(p);
         },
         ANN_TEXT_WRONG, TEXT},
        {"terminator and text box changed",
         [](hostsim::Part& p) {
             move_terminator(p);
             raise_text_box(p);
         },
         ANN_TERMINATOR_WRONG, TERMINATOR},
        {"text box height changed", raise_text_box, ANN_TEXT_BOX_WRONG, TEXT_BOX_LENGTH},
    };
    for (const Change& c : changes) run_change(true, base_part(), c);
}

// Type 25 subtype 6 in the current host's build: with fewer than two lines on
// either side nothing is compared; otherwise only retained state and lines.
// The earlier host's build runs the whole sequence.
TEST_F(AnnHandlers, CrosshatchRuleOfTheAdditionalSequence) {
    auto three_lines = [](hostsim::Part& p) {
        note_of(p).with_line(4, {{7, 7, 8, 8}}).with_line(5, {{9, 9, 9, 8}});
    };
    hostsim::Part one_line = base_part(6);
    note_of(one_line).lines.resize(1);
    const std::vector<std::pair<hostsim::Part, Change>> cases = {
        {one_line,
         {"one line before, three after", three_lines, by_build(0, ANN_LINE_WRONG),
          by_build(nullptr, LINE_COUNT)}},
        {one_line,
         {"one line on each side, everything else changed",
          [](hostsim::Part& p) {
              set_retained(p);
              move_origin(p);
              edit_text(p);
          },
          by_build(0, ANN_RETAIN_WRONG), by_build(nullptr, RETAIN)}},
        {base_part(6),
         {"two lines before, one after", [](hostsim::Part& p) { note_of(p).lines.resize(1); },
          by_build(0, ANN_LINE_WRONG), by_build(nullptr, LINE_COUNT)}},
        {base_part(6),
         {"two lines each, retained changed", set_retained, ANN_RETAIN_WRONG, RETAIN}},
        {base_part(6),
         {"two lines each, origin, text, terminator and box changed",
          [](hostsim::Part& p) {
              move_origin(p);
              edit_text(p);
              move_terminator(p);
              raise_text_box(p);
          },
          by_build(0, ANN_ORIGIN_WRONG), by_build(nullptr, ORIGIN)}},
        {base_part(6),
         {"two lines each, first line moved", move_edline, by_build(0, ANN_LINE_WRONG),
          by_build(nullptr, LINE)}},
        {base_part(6),
         {"two lines each, second line moved",
          [](hostsim::Part& p) { note_of(p).lines[1].edlines[0].y2 = 7; }, ANN_LINE_WRONG, LINE}},
    };
    for (const auto& c : cases) run_change(true, c.first, c.second);
}

// The status keeps the code of the last comparison that found a difference.
TEST_F(AnnHandlers, StatusIsNeverReset) {
    hostsim::Part before = base_part();
    hostsim::load(before);
    void* recorded = nullptr;
    ann_create_additional(101, &recorded);
    hostsim::Part after = before;
    edit_text(after);
    hostsim::load(after);
    EXPECT_FALSE(ann_compare_callback_additional(101, recorded, nullptr));
    hostsim::load(before);
    EXPECT_TRUE(ann_compare_callback_additional(101, recorded, nullptr));
    EXPECT_EQ(((ann_data_s*)recorded)->status, ANN_TEXT_WRONG);
    ann_free_additional(recorded);
}

// A host error while the current data is captured passes on, and the
// partial capture goes back.
TEST_F(AnnHandlers, CompareCallbackReleasesTheCaptureOnHostError) {
    hostsim::load(base_part());
    void* recorded = nullptr;
    ann_create_additional(101, &recorded);
    hostsim::fail_call("ANNOT_annotation::askTextBox", 1, codes::injected);
    EXPECT_THROW(ann_compare_callback_additional(101, recorded, nullptr), Tarsel::Error::Exception);
    hostsim::clear_faults();
    ann_free_additional(recorded);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
}

// Every host call of a comparison may fail: each failure passes on, and the
// capture and the scratch blocks of the checks go back.
TEST_F(AnnHandlers, EveryFailingCallOfAComparisonReleasesItsBlocks) {
    hostsim::Part before = base_part();
    hostsim::Part after = before;
    move_terminator(after);
    void* recorded = nullptr;
    auto release = [&] {
        if (recorded) ann_free_additional(recorded);
        recorded = nullptr;
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    };
    // Each run starts from a fresh capture; the one before it is released
    // first, and with it everything.
    sweep_host_faults(
        [&] {
            release();
            hostsim::reset();
            hostsim::load(before);
            ann_create_additional(101, &recorded);
            hostsim::load(after);
        },
        [&] { EXPECT_FALSE(ann_compare_callback_additional(101, recorded, nullptr)); },
        Repeats::not_all);  // the customer default is read once per process
    release();
}

#ifndef KESTAL_BUILD32
// Under "UAD_debug" a failing comparison prints its failure texts first and
// the failure block after them; an equal one prints no block.
TEST_F(AnnHandlers, FailureBlockFollowsTheFailureTexts) {
    KESTAL_register_tvx_printf_fn(nullptr);
    hostsim::set_debug_enabled(true);
    RDEBUG_set_flag("UAD_debug", 1);
    const std::string opening = std::string(27, '+') + " UAD failure " + std::string(29, '+');
    hostsim::Part before = base_part();
    hostsim::load(before);
    void* recorded = nullptr;
    ann_create_additional(101, &recorded);
    capture_stdout([&] { EXPECT_TRUE(ann_compare_callback_additional(101, recorded, nullptr)); });
    EXPECT_EQ(hostsim::log_text().find(opening), std::string::npos);

    hostsim::Part after = before;
    move_origin(after);
    hostsim::load(after);
    capture_stdout([&] { EXPECT_FALSE(ann_compare_callback_additional(101, recorded, nullptr)); });
    const std::string& log = hostsim::log_text();
    std::size_t failure = log.find(ORIGIN), block = log.find(opening);
    ASSERT_NE(failure, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    EXPECT_LT(failure, block);
    EXPECT_NE(log.find(std::string(69, '+'), block + opening.size()), std::string::npos);
    ann_free_additional(recorded);
}
#else
// The earlier host's build asks no debug switch.
TEST_F(AnnHandlers, NoDebugSwitchIsAsked) {
    hostsim::set_debug_enabled(true);
    RDEBUG_set_flag("UAD_debug", 1);
    hostsim::Part before = base_part();
    hostsim::load(before);
    void* recorded = nullptr;
    ann_create(101, &recorded);
    hostsim::Part after = before;
    edit_text(after);
    hostsim::load(after);
    EXPECT_FALSE(ann_compare_callback(101, recorded, nullptr));
    EXPECT_EQ(hostsim::calls("RDEBUG_ask_flag"), 0u);
    ann_free(recorded);
}
#endif

// ---------------------------------------------------------------- report lines

// Opens a report file, lets write fill it, closes it and returns its lines.
std::vector<std::string> report_lines(const std::string& dir,
                                      const std::function<void(const int*)>& write) {
    hostsim::set_report_directory(dir);
    FSPEC name = {};
    std::strcpy(name.text, "annreport");
    name.length = int(std::strlen(name.text));
    const int mode = 4, kind = 47;
    int handle = 0;
    fm1010(&name, &mode, &kind, &handle);
    EXPECT_GT(handle, 0);
    write(&handle);
    const int option = 0;
    int status = 0;
    fm1400(&handle, &option, &status);
    return split_lines(read_file(hostsim::last_opened_path()));
}

// Test-owned text blocks for report data: one entry per block.
using TextShape = std::vector<std::vector<std::string>>;
struct Texts {
    std::vector<std::string> strings;
    std::vector<std::vector<char*>> lines;
    std::vector<ann_text_s> blocks;
    Texts(const Texts&) = delete;
    // An empty entry is a block without lines.
    explicit Texts(const TextShape& shape) {
        for (const auto& b : shape) strings.insert(strings.end(), b.begin(), b.end());
        std::size_t k = 0;
        lines.resize(shape.size());
        for (std::size_t i = 0; i < shape.size(); ++i) {
            for (std::size_t j = 0; j < shape[i].size(); ++j) lines[i].push_back(&strings[k++][0]);
            blocks.push_back({1, 1, 1, 1, 0.1, int(shape[i].size()),
                              lines[i].empty() ? nullptr : lines[i].data()});
        }
    }
};

TEST_F(AnnHandlers, ReportLinesKeepWithin132Bytes) {
    const std::string l118(118, 'a'), l119(119, 'b'), l132(132, 'c'), l140(140, 'd');
    // 131 bytes, then a two-byte character that would cross the limit.
    const std::string split = std::string(131, 'e') + "\xC3\xA9" + "z";
    const std::string emoji = std::string(130, 'f') + "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"short", "Note A", "string Value: Note A"},
        {"empty", "", "string Value: "},
        {"118 characters", l118, "string Value: " + l118},
        {"119 characters", l119, l119},
        {"132 characters", l132, l132},
        {"longer: cut to 132", l140, l140.substr(0, 132)},
        {"cut before a two-byte character", split, split.substr(0, 131)},
        {"cut before a four-byte character", emoji, emoji.substr(0, 130)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texts texts(TextShape{{c.text}});
        ann_data_s data = {};
        data.num_texts = 1;
        data.texts = texts.blocks.data();
        std::vector<std::string> lines =
            report_lines(scratch_dir(), [&](const int* file) { ann_report(&data, file); });
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

// Every line of every block, a bare prefix for a missing line, nothing for a
// block without lines, and the status line only for a failed comparison.
TEST_F(AnnHandlers, ReportWritesTextsThenStatus) {
    Texts texts(TextShape{{"first", "second"}, {}, {"third"}});
    texts.lines[2][0] = nullptr;
    ann_data_additional_s data = {};
    data.base.num_texts = 3;
    data.base.texts = texts.blocks.data();
    const std::string dir = scratch_dir();
    EXPECT_EQ(report_lines(dir, [&](const int* file) { ann_report_additional(&data, file); }),
              (std::vector<std::string>{"string Value: first", "string Value: second",
                                        "string Value: "}));

    data.base.status = ANN_TERMINATOR_WRONG;
    EXPECT_EQ(
        report_lines(dir, [&](const int* file) { ann_report_additional(&data, file); }),
        (std::vector<std::string>{"string Value: first", "string Value: second",
                                  "string Value: ", "Ann compare status : terminator_wrong"}));

    ann_data_s plain = {};
    plain.status = ANN_TEXT_WRONG;
    EXPECT_EQ(report_lines(dir, [&](const int* file) { ann_report(&plain, file); }),
              std::vector<std::string>{"Ann compare status : text_wrong"});
}

// A failed write raises the file manager's status with its text.
TEST_F(AnnHandlers, FailedReportWriteRaisesTheStatus) {
    Texts texts(TextShape{{"first", "second"}});
    ann_data_s data = {};
    data.num_texts = 1;
    data.texts = texts.blocks.data();
    hostsim::fm_fail_write(2, hostsim::fm_status::disk_full);
    int code = 0;
    std::vector<std::string> lines = report_lines(scratch_dir(), [&](const int* file) {
        try {
            ann_report(&data, file);
        } catch (const Tarsel::Error::Exception& e) {
            code = e.askCode();
        }
    });
    EXPECT_EQ(code, hostsim::fm_status::disk_full);
    EXPECT_EQ(lines, std::vector<std::string>{"string Value: first"});
}

// ---------------------------------------------------------------- the whole road

// A text edit found through the exports: the failure text reaches the print
// function, the report names the text and the status, and the free call
// leaves nothing live.
TEST_F(AnnHandlers, TextEditThroughTheExports) {
    hostsim::set_report_directory(scratch_dir());
    struct Mode {
        const char* name;
        bool additional;
        std::string message;
    };
    const std::vector<Mode> modes = {
        {"plain", false, "Object Text: Before\nType of Failure:  Unmatched text on object.\n"},
        {"additional", true,
         "Object Text: Before\nObject Origin: (1, 2, 0)\n"
         "Type of Failure:  Unmatched text on object.\n"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        printed().clear();
        hostsim::Part before = base_part();
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        m.additional ? KESTAL_record_draft_objects_additional(&table, 0)
                     : KESTAL_record_draft_objects(&table);
        hostsim::Part after = before;
        edit_text(after);
        hostsim::load(after);
        int verdict = m.additional ? KESTAL_are_draft_objects_const_additional(table, 0, 1)
                                   : KESTAL_are_draft_objects_const(table, 1);
        EXPECT_EQ(verdict, 0);
        ASSERT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].first, 101u);
        EXPECT_EQ(printed()[0].second, m.message);
        std::string report = read_file(hostsim::last_opened_path());
        EXPECT_NE(report.find("\nstring Value: Before\nAnn compare status : text_wrong\n"),
                  std::string::npos)
            << report;
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// The check reads an annotation's and a view's current state once: the
// current snapshot's capture, made by the kind's own create callback, is what
// the kind's compare callback compares with. Only where the kinds differ (the
// type changed, under "UAD_debug", which compares after a generic failure)
// does the callback capture for itself.
TEST_F(AnnHandlers, TheCheckCapturesTheCurrentStateOnce) {
    hostsim::Part before = base_part();
    before.note(102).with_text({"one"}).with_text({"two"});
    hostsim::load(before);
    HASH_HEAD* table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 1);
    hostsim::Part after = before;
    edit_text(after);
    hostsim::load(after);
    const unsigned long texts = hostsim::calls("ANN_TEXT_ask_text");
    const unsigned long clips = hostsim::calls("VIEW_ask_xy_clip");
    const unsigned long boxes = hostsim::calls("ANNOT_annotation::askTextBox");
    EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 1, 0), 0);
    EXPECT_EQ(hostsim::calls("ANN_TEXT_ask_text") - texts, 3u);  // 1 + 2 blocks
    EXPECT_EQ(hostsim::calls("ANNOT_annotation::askTextBox") - boxes, 2u);
    EXPECT_EQ(hostsim::calls("VIEW_ask_xy_clip") - clips, 1u);
    KESTAL_free_draft_objects(table);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
}

#ifndef KESTAL_BUILD32
TEST_F(AnnHandlers, AKindThatChangedCapturesForItselfUnderUadDebug) {
    hostsim::set_debug_enabled(true);
    RDEBUG_set_flag("UAD_debug", 1);
    hostsim::Part before = base_part();
    hostsim::load(before);
    HASH_HEAD* table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 0);
    hostsim::Part after = before;
    note_of(after).subtype = 2;  // a type/subtype failure: the kind's check still runs
    hostsim::load(after);
    const unsigned long texts = hostsim::calls("ANN_TEXT_ask_text");
    capture_stdout([&] { EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 0, 0), 0); });
    // The current snapshot's capture and the callback's own.
    EXPECT_EQ(hostsim::calls("ANN_TEXT_ask_text") - texts, 2u);
    KESTAL_free_draft_objects(table);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
}
#endif

// A host error in the one capture of the check ends the check where a host
// error in the first of the two captures ended it before: it reaches the
// caller unchanged, nothing of the object has been printed, and after the
// free call no block is live. With and without "UAD_debug".
TEST_F(AnnHandlers, AFaultInTheCheckCaptureEndsTheCheckBeforeTheObjectsTexts) {
    const std::vector<std::string> operations = {
        "ANN_TEXT_ask_text",   "TEXT_cs_unicode_to_utf8",
        "TEXT_append",         "ANNOT_annotation::askTextBox",
        "SM_alloc_persistent", "rm423"};
    for (bool debug : {false, true}) {
        sweep_calls(operations, [&](const std::string& op, unsigned long nth) {
            SCOPED_TRACE(op + " #" + std::to_string(nth) + (debug ? " debug" : ""));
            hostsim::reset();
            use_print_fn();
            printed().clear();
            hostsim::set_debug_enabled(debug);
            RDEBUG_set_flag("UAD_debug", debug ? 1 : 0);
            hostsim::Part before = base_part();
            hostsim::load(before);
            HASH_HEAD* table = nullptr;
            KESTAL_record_draft_objects_additional(&table, 0);
            hostsim::Part after = before;
            edit_text(after);
            hostsim::load(after);
            hostsim::fail_call(op, nth, codes::injected);
            bool raised = false;
            try {
                KESTAL_are_draft_objects_const_additional(table, 0, 0);
            } catch (const Tarsel::Error::Exception& e) {
                raised = true;
                EXPECT_EQ(e.askCode(), codes::injected);
            }
            const bool fired = hostsim::fault_fired();
            hostsim::clear_faults();
            EXPECT_EQ(raised, fired);
            if (fired) {
                EXPECT_TRUE(printed().empty());
            }
            KESTAL_free_draft_objects(table);
            EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
            return fired;
        });
    }
}

}  // namespace
