// Fault sweep: for recording and checking (with and without report) in each
// recording mode, every host operation that the export calls is made to fail
// on its 1st, 2nd, ... call in turn until a run sees no fault. Each run must
// end as the library promises: 733041 and 733042 logged and the export
// returning, any other code reaching the caller unchanged, the report file
// closed, and after the free call that ends every run no host block left.
// Releases (is_release) are made to fail only in the free call's own sweep:
// a release that fails has necessarily kept what it held, so the free call
// passes the error on and a second free call releases the rest, nothing twice.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kestal_test.h"

namespace {

enum class Phase { record, check, check_report, free };

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::record: return "record";
    case Phase::check: return "check";
    case Phase::check_report: return "check_report";
    case Phase::free: return "free";
    }
    return "?";
}

struct SweepCase {
    Mode mode;
    Phase phase;
    bool debug;  // the host's debug switches on: failure blocks and data dumps too
};

// A host error of the host's own (no code the library treats specially).
constexpr int other_code = hostsim::model_error::unknown_tag;

// A sheet that takes every path of recording and checking: notes and
// dimensions with lines, edlines, arcs, texts with attribute references,
// terminators in a member view and outside any view, a text box; member
// views, a view that is no member, a sketch dimension in a drawing view and
// one in a modeling view, a skipped section crosshatch, a crosshatch-subtype
// note that is compared, a subtype that is never compared and an occurrence.
hostsim::Part sweep_before() {
    hostsim::Part part;
    part.file = "sweep.prt";
    part.attributes["DWG_NO"] = "A1";
    part.drawing(1, "SHEET 1", {2, 3});
    hostsim::View& front = part.view(2, "FRONT@1");
    front.reference_point = {{50, 40}};
    front.borders = {{0, 0, 100, 80}};
    front.projection.scale = 0.5;
    front.projection.origin = {{50, 40}};
    hostsim::View& top = part.view(3, "TOP@2");
    top.reference_point = {{50, 140}};
    top.borders = {{0, 100, 100, 180}};
    hostsim::View& model = part.view(4, "MODEL");
    model.member = false;
    model.modeling = true;

    hostsim::Annotation& note = part.note(10)
                                    .at({10, 20, 0})
                                    .with_line(0x10002, {{0, 0, 5, 0}, {5, 0, 5, 5}})
                                    .with_arc(3, 4, 1.5, 0, 1.57)
                                    .with_text({"N-${DWG_NO}", "B"})
                                    .with_terminator({1, 2, 0}, 2)
                                    .with_terminator({7, 8, 0}, 0);
    note.text_box = {{9, 19, 0}, 12, 3};
    note.sheet = 1;
    note.first_view = 2;
    part.note(11).at({30, 20, 0}).with_text({"OK"});
    hostsim::Annotation& dim = part.dimension(20).at({50, 5, 0}).with_text({"25.4"});
    dim.with_line(1, {{40, 5, 60, 5}});
    dim.first_view = 2;
    hostsim::Annotation& sketch = part.dimension(21).at({60, 7, 0}).with_text({"12"});
    sketch.dimension = hostsim::DimensionKind::sketch;
    sketch.first_view = 2;
    hostsim::Annotation& model_sketch = part.dimension(22).at({0, 0, 0}).with_text({"9"});
    model_sketch.dimension = hostsim::DimensionKind::sketch;
    model_sketch.first_view = 4;
    part.note(30, 6).section_crosshatch = true;
    part.note(31, 6).with_line(1, {{0, 0, 1, 1}}).with_line(2, {{1, 1, 2, 2}});
    part.note(37, 37).with_text({"never"});
    part.note(40).occurrence_of = 10;
    return part;
}

// The update: a changed text, a moved dimension (a generic failure, whose
// location and view the debug switch logs), a renamed view, a deleted
// sketch dimension and a new note; everything else as it was.
hostsim::Part sweep_after() {
    hostsim::Part part = sweep_before();
    part.find_annotation(10)->texts[0].lines[1] = "C";
    part.find_annotation(20)->at({50, 6, 0});
    part.find_view(3)->name = "TOP@3";
    for (auto it = part.annotations.begin(); it != part.annotations.end(); ++it) {
        if (it->tag == 21) {
            part.annotations.erase(it);
            break;
        }
    }
    part.note(50).at({70, 70, 0}).with_text({"NEW"});
    return part;
}

int record_print_fn(uint32_t, const char*) { return 0; }

// What one run gave: the phase's result, the host log and the catch records
// the phase added, whether the armed fault fired, and the phase's calls.
struct SweepRun {
    CallResult phase;
    std::string log;
    std::vector<hostsim::CatchRecord> caught;
    bool fired = false;
    std::map<std::string, unsigned long> calls;
};

class FaultSweep : public HostTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override {
        HostTest::SetUp();
        hostsim::set_report_directory(scratch_dir());
        hostsim::set_checking_level(1);
        // The failure texts go to a print function, so that the host log of a
        // run holds only what the exports log themselves.
        KESTAL_register_tvx_printf_fn(&record_print_fn);
        if (GetParam().debug) {
            hostsim::set_debug_enabled(true);
            RDEBUG_set_flag("UAD_debug", 1);
            RDEBUG_set_flag("UAD_debug_dump_data", 1);
        }
        before_ = sweep_before();
        after_ = sweep_after();
    }

    // One run: everything before the phase runs clean, arm() runs right
    // before the phase's export, and the table is freed at the end with
    // nothing armed.
    template <class Arm>
    SweepRun run(Arm arm) {
        const SweepCase c = GetParam();
        SweepRun r;
        hostsim::load(before_);
        HASH_HEAD* table = nullptr;
        if (c.phase != Phase::record) {
            EXPECT_EQ(record(c.mode, &table), 0);
            hostsim::load(after_);
        }
        // The free call releases recorded and created entries alike.
        if (c.phase == Phase::free) {
            EXPECT_EQ(check(c.mode, table, false), 0);
        }
        hostsim::clear_log();
        const std::size_t caught_before = hostsim::caught().size();
        const std::map<std::string, unsigned long> calls_before = hostsim::all_calls();
        arm();
        if (c.phase == Phase::record) {
            r.phase = call([&] { return record(c.mode, &table); });
        } else if (c.phase == Phase::free) {
            r.phase = call([&] {
                KESTAL_free_draft_objects(table);
                return 0;
            });
        } else {
            r.phase = call([&] { return check(c.mode, table, c.phase == Phase::check_report); });
        }
        for (const auto& entry : hostsim::all_calls()) {
            auto old = calls_before.find(entry.first);
            const unsigned long earlier = old == calls_before.end() ? 0 : old->second;
            if (entry.second > earlier) r.calls[entry.first] = entry.second - earlier;
        }
        r.fired = hostsim::fault_fired();
        hostsim::clear_faults();
        r.log = hostsim::log_text();
        const auto& caught = hostsim::caught();
        r.caught.assign(caught.begin() + static_cast<std::ptrdiff_t>(caught_before), caught.end());
        // A recording hands out its table also when it fails. After a free
        // call that a fault ended, this second one releases the rest.
        EXPECT_NE(table, nullptr);
        KESTAL_free_draft_objects(table);
        return r;
    }

    hostsim::Part before_, after_;
};

// The outcome that the library promises for a fault of code in operation.
void expect_outcome(const SweepCase& c, const std::string& operation, int code, const SweepRun& r) {
    const std::string injected = "injected failure of " + operation;
    if (c.phase == Phase::free) {
        // The free call catches nothing: every code reaches the caller as it was.
        ASSERT_TRUE(r.phase.raised) << "the host error did not reach the caller";
        EXPECT_EQ(r.phase.code, code);
        EXPECT_EQ(r.phase.message, injected);
        EXPECT_EQ(r.log, "");
        EXPECT_TRUE(r.caught.empty());
        return;
    }
    const bool logged = code == codes::unknown_record_type || code == codes::unknown_object_type;
    if (logged) {
        EXPECT_FALSE(r.phase.raised) << r.phase.message;
        // A recording always returns 0; the check's verdict, decided or not,
        // is 0 here, since the update changed the sheet.
        EXPECT_EQ(r.phase.result, 0);
        const std::string line = code == codes::unknown_record_type ? unknown_record_type_line
                                                                    : unknown_object_type_line;
        // Under the debug switches the failure blocks come first; the line
        // is logged once, last.
        if (c.debug) {
            EXPECT_TRUE(r.log.size() >= line.size() &&
                        r.log.find(line) == r.log.size() - line.size())
                << r.log;
        } else {
            EXPECT_EQ(r.log, line);
        }
        ASSERT_EQ(r.caught.size(), 1u);
        EXPECT_EQ(r.caught[0].code, code);
        EXPECT_EQ(r.caught[0].message, injected);
        EXPECT_EQ(r.caught[0].source, "kestal");
        EXPECT_TRUE(r.caught[0].handled);
        return;
    }
    ASSERT_TRUE(r.phase.raised) << "the host error did not reach the caller";
    EXPECT_EQ(r.phase.code, code);
    EXPECT_EQ(r.phase.message, injected);
    if (!c.debug) {
        EXPECT_EQ(r.log, "");
    }
    // Told where it was caught, and passed on unhandled.
    ASSERT_EQ(r.caught.size(), 1u);
    EXPECT_EQ(r.caught[0].code, code);
    EXPECT_EQ(r.caught[0].message, injected);
    EXPECT_EQ(r.caught[0].source, "kestal");
    EXPECT_FALSE(r.caught[0].handled);
}

// Operations that a phase must call for the sheet to take every path.
std::vector<std::string> required_operations(const SweepCase& c) {
    if (c.phase == Phase::free) return {"hash_server", "SM_free", "erase_hash_table"};
    std::vector<std::string> ops = {"es0064",
                                    "OCC_is_occurrence",
                                    "SXE_is_xhatch_of_sxview",
                                    "rm503",
                                    "rm422",
                                    "rm423",
                                    "rm424",
                                    "mbtin",
                                    "ANN_TEXT_ask_text",
                                    "TC_PARSE_find_next_token",
                                    "ANN_TEXT_ask_attr_value_str",
                                    "TEXT_append",
                                    "SM_alloc_persistent",
                                    "hash_server"};
    if (c.mode != Mode::plain) {
        ops.insert(ops.end(), {"ANN_RETAIN_is_object_retained", "ANN_ask_origin",
                               "ANNOT_annotation::askTerminators", "ANNOT_annotation::askTextBox",
                               "OM_check_ptr_class"});
#ifndef KESTAL_BUILD32
        ops.push_back("MAP_model_point_to_drawing_view");
#endif
    }
    if (c.mode == Mode::additional_views) {
        ops.insert(ops.end(), {"VIEW_is_drafting_member", "VIEW_is_out_of_date",
                               "DMV_ask_drawing_reference_pt", "VIEW_ask_xy_clip"});
#ifdef KESTAL_BUILD32
        ops.push_back("ES_read_entity_name");
#else
        ops.push_back("OM::UserObjectName::Get");
#endif
    }
#ifndef KESTAL_BUILD32
    ops.insert(ops.end(), {"ES_VDG_ask_first_view", "VIEW_is_modeling_type"});
#endif
    if (c.phase == Phase::check || c.phase == Phase::check_report) {
        ops.push_back("STR_vsnprintf");
        ops.push_back("SM_string_append");
    }
    if (c.debug) {
        ops.insert(ops.end(), {"RDEBUG_ask_flag", "OM_ask_debug_class_name_of_tag",
                               "DWG_ask_drawing_of_object", "UString::to_locale",
                               "DRAFT_VERSION_ask_version_name", "OM_check_tag_class",
                               "ANNOT_annotation::askAlgorithmVersion", "OM::IsSubClass"});
        if (c.mode == Mode::additional_views) {
            ops.push_back("Drawing::ViewMember::GetViewMemberObject");
        }
    }
    if (c.phase == Phase::check_report) {
        ops.insert(ops.end(), {"PART_ask_filename_of_part", "fm1831", "fm1861", "fm1010", "fm1210",
                               "ENV_ask_version", "OM_ask_debug_object_name", "STR_snprintf"});
    }
    return ops;
}

TEST_P(FaultSweep, EveryCallOfEveryOperationFailsInTurn) {
    const SweepCase c = GetParam();

    // A clean run shows which operations the phase calls.
    SweepRun clean = run([] {});
    ASSERT_FALSE(clean.phase.raised) << clean.phase.message;
    // A recording gives 0; the check finds the update's changes.
    EXPECT_EQ(clean.phase.result, 0);
    EXPECT_TRUE(clean.caught.empty());
    ASSERT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    for (const std::string& op : required_operations(c)) {
        EXPECT_TRUE(clean.calls.count(op)) << op << " is not called: the sheet misses a path";
    }
    // Under the debug switch a generic failure's location is logged.
    if (c.debug && (c.phase == Phase::check || c.phase == Phase::check_report)) {
        EXPECT_NE(clean.log.find("   Object Location: "), std::string::npos) << clean.log;
    }

    // Each call fails once with a code that the exports log (733041 and
    // 733042 in turn, whose paths differ only in the line) and once with one
    // that they pass on.
    unsigned long injected = 0;
    std::map<std::string, unsigned long> per_operation;
    const Releases releases = c.phase == Phase::free ? Releases::swept : Releases::spared;
    for (bool logged : {true, false}) {
        injected += sweep_calls(
            clean.calls,
            [&](const std::string& op, unsigned long nth) {
                const int code = !logged        ? other_code
                                 : nth % 2 == 1 ? codes::unknown_record_type
                                                : codes::unknown_object_type;
                SCOPED_TRACE(op + " call " + std::to_string(nth) + " code " + std::to_string(code));
                SweepRun r = run([&] { hostsim::fail_call(op, nth, code); });
                if (!r.fired) return false;
                ++per_operation[op];
                expect_outcome(c, op, code, r);
                EXPECT_EQ(hostsim::open_files(), 0) << "the report file is left open";
                EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
                return true;
            },
            releases);
        if (HasFatalFailure()) return;
    }

    // The counts, for the record of what the sweep covered.
    std::printf(
        "fault sweep %s %s%s: %lu injected failures over %zu operations, each ended as "
        "required\n",
        mode_name(c.mode), phase_name(c.phase), c.debug ? " debug" : "", injected,
        per_operation.size());
    for (const auto& entry : per_operation) {
        std::printf("  %-40s %lu\n", entry.first.c_str(), entry.second);
    }
    RecordProperty("injected_failures", static_cast<int>(injected));
    RecordProperty("operations", static_cast<int>(per_operation.size()));
    EXPECT_GT(injected, 0u);
}

class CheckFaults : public HostTest {};

// A part that the check finds constant: a note and a member view.
hostsim::Part constant_part() {
    hostsim::Part part;
    part.file = "constant.prt";
    part.drawing(1, "SHEET 1", {2});
    part.view(2, "FRONT@1").borders = {{0, 0, 100, 80}};
    part.note(10).at({10, 20, 0}).with_text({"NOTE"});
    return part;
}

// A logged code ends the check with its verdict as far as it was reached: 0
// before the verdict is decided, the decided verdict after.
TEST_F(CheckFaults, LoggedCodeReturnsTheVerdictReachedSoFar) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::load(constant_part());
    HASH_HEAD* table = nullptr;
    record(Mode::additional_views, &table);
    const unsigned long writes_before = hostsim::calls("fm1210");
    ASSERT_EQ(check(Mode::additional_views, table, true), 1);
    // Header, no block, three trailer lines: the last write is the counts line.
    const unsigned long writes = hostsim::calls("fm1210") - writes_before;
    ASSERT_EQ(writes, 9u);
    KESTAL_free_draft_objects(table);

    struct Case {
        const char* name;
        const char* operation;
        unsigned long nth;
        int code;
        int verdict;
    } cases[] = {
        {"the rescan's first step", "es0064", 1, codes::unknown_record_type, 0},
        {"the report's first line", "fm1210", 1, codes::unknown_object_type, 0},
        {"the types line", "fm1210", writes - 2, codes::unknown_record_type, 1},
        {"the counts line", "fm1210", writes, codes::unknown_object_type, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table = nullptr;
        record(Mode::additional_views, &table);
        hostsim::clear_log();
        hostsim::fail_call(c.operation, c.nth, c.code);
        const CallResult r = call([&] { return check(Mode::additional_views, table, true); });
        EXPECT_TRUE(hostsim::fault_fired());
        hostsim::clear_faults();
        EXPECT_FALSE(r.raised) << r.message;
        EXPECT_EQ(r.result, c.verdict);
        EXPECT_EQ(hostsim::log_text(), c.code == codes::unknown_record_type
                                           ? unknown_record_type_line
                                           : unknown_object_type_line);
        EXPECT_EQ(hostsim::open_files(), 0);
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// The customer default behind the annotation and view tolerances is asked
// once per process, so the sweep meets it only in its first run: a failing
// ask reaches the caller, leaves nothing behind and is asked again next time.
TEST_F(CheckFaults, FailedReadOnceDefaultIsAskedAgain) {
    in_fresh_process([&] {
        hostsim::load(constant_part());
        for (unsigned long nth : {1ul, 2ul}) {
            SCOPED_TRACE(nth == 1 ? "annotation tolerance" : "view tolerance");
            HASH_HEAD* table = nullptr;
            record(Mode::additional_views, &table);
            const unsigned long asked = hostsim::calls("cdUIgetDefault");
            hostsim::fail_call("cdUIgetDefault", nth, other_code);
            const CallResult r = call([&] { return check(Mode::additional_views, table, false); });
            hostsim::clear_faults();
            EXPECT_TRUE(r.raised);
            EXPECT_EQ(r.code, other_code);
            EXPECT_EQ(r.message, "injected failure of cdUIgetDefault");
            EXPECT_EQ(hostsim::calls("cdUIgetDefault"), asked + nth);
            KESTAL_free_draft_objects(table);
            EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
        }
        // The view's default, whose ask failed last, is asked once more; then
        // both are read and a further check asks nothing.
        HASH_HEAD* table = nullptr;
        record(Mode::additional_views, &table);
        const unsigned long asked = hostsim::calls("cdUIgetDefault");
        EXPECT_EQ(check(Mode::additional_views, table, false), 1);
        EXPECT_EQ(hostsim::calls("cdUIgetDefault"), asked + 1);
        EXPECT_EQ(check(Mode::additional_views, table, false), 1);
        EXPECT_EQ(hostsim::calls("cdUIgetDefault"), asked + 1);
        KESTAL_free_draft_objects(table);
    });
}

std::string case_name(const ::testing::TestParamInfo<SweepCase>& info) {
    return std::string(mode_name(info.param.mode)) + "_" + phase_name(info.param.phase) +
           (info.param.debug ? "_debug" : "");
}

std::vector<SweepCase> all_cases() {
    std::vector<SweepCase> cases;
    for (Mode mode : {Mode::plain, Mode::additional, Mode::additional_views}) {
        for (Phase phase : {Phase::record, Phase::check, Phase::check_report}) {
            cases.push_back({mode, phase, false});
        }
        cases.push_back({mode, Phase::free, false});
#ifndef KESTAL_BUILD32
        // The earlier host generation has no debug switches.
        cases.push_back({mode, Phase::check_report, true});
#endif
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllModes, FaultSweep, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
