// Careless callers: an export called again from inside a running call (from
// the print function, or from the host while the library is calling it), a
// null address for the table, and a free call that a host error interrupts.
// Each is refused or completed without harm to the running call, the table
// or the host's memory.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestal_test.h"

namespace {

// The log line of the re-entry.
constexpr const char* reentered_line = "a call made while kestal is running is refused\n";

// A note whose text the update changes (so the check prints a failure text
// for it), one that stays, and a view.
hostsim::Part before_part() {
    hostsim::Part part;
    part.file = "misuse.prt";
    part.drawing(1, "SHEET 1", {2});
    part.view(2, "FRONT@1").borders = {{0, 0, 100, 80}};
    part.note(10).at({10, 20, 0}).with_text({"OLD"});
    part.note(11).at({30, 20, 0}).with_text({"SAME"});
    return part;
}

hostsim::Part after_part() {
    hostsim::Part part = before_part();
    part.find_annotation(10)->texts[0].lines[0] = "NEW";
    return part;
}

// What an export called from inside a running call gave back.
struct Inner {
    bool called = false;
    bool threw = false;
    int result = -1;
};

// The print function of these tests: records the texts, and on its first
// call runs the re-entrant action, if any.
std::vector<std::pair<uint32_t, std::string>> texts;
std::function<void()> on_first_print;

int recording_print_fn(uint32_t tag, const char* text) {
    texts.emplace_back(tag, text);
    if (on_first_print) {
        std::function<void()> action = std::move(on_first_print);
        on_first_print = nullptr;
        action();
    }
    return 0;
}

int other_print_fn(uint32_t, const char*) { return 0; }

class Misuse : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        texts.clear();
        on_first_print = nullptr;
        KESTAL_register_tvx_printf_fn(&recording_print_fn);
    }
    void TearDown() override {
        on_first_print = nullptr;
        HostTest::TearDown();
    }
};

// The calls that a print function might make while a check runs, each with
// the value it must give back when refused.
struct ReentryCase {
    const char* name;
    std::function<int(HASH_HEAD* table)> call;
    int refused;
};

std::vector<ReentryCase> reentry_cases() {
    return {
        {"free",
         [](HASH_HEAD* t) {
             KESTAL_free_draft_objects(t);
             return 0;
         },
         0},
        {"record",
         [](HASH_HEAD*) {
             HASH_HEAD* o = nullptr;
             int r = KESTAL_record_draft_objects(&o);
             return o ? 99 : r;
         },
         0},
        {"record additional",
         [](HASH_HEAD*) {
             HASH_HEAD* o = nullptr;
             int r = KESTAL_record_draft_objects_additional(&o, 1);
             return o ? 99 : r;
         },
         0},
        {"check", [](HASH_HEAD* t) { return KESTAL_are_draft_objects_const(t, 0); }, 0},
        {"check additional",
         [](HASH_HEAD* t) { return KESTAL_are_draft_objects_const_additional(t, 1, 1); }, 0},
        {"check under its second name",
         [](HASH_HEAD* t) { return KESTAL_record_not_const_draft_objects(t, 1, 0); }, 0},
        {"register a print function",
         [](HASH_HEAD*) {
             KESTAL_register_tvx_printf_fn(&other_print_fn);
             return 0;
         },
         0},
        {"set the tolerance",
         [](HASH_HEAD*) {
             KESTAL_set_real_tolerance(1000.0f);
             return 0;
         },
         0},
    };
}

// Runs inner from the running call: never lets a host error out into the
// library (a C print function could not), and notes what came back.
std::function<void()> reenter(Inner* inner, const ReentryCase& c, HASH_HEAD** table) {
    return [inner, &c, table] {
        inner->called = true;
        try {
            inner->result = c.call(*table);
        } catch (const std::exception&) {
            inner->threw = true;
        }
    };
}

// The refusal: one log line, one caught host error of the new code, handled.
void expect_refused(const Inner& inner, const ReentryCase& c, const std::string& log,
                    std::size_t caught_before) {
    EXPECT_TRUE(inner.called);
    EXPECT_FALSE(inner.threw) << "the refusal unwound through the caller";
    EXPECT_EQ(inner.result, c.refused);
    EXPECT_EQ(log, reentered_line);
    const auto& caught = hostsim::caught();
    ASSERT_EQ(caught.size(), caught_before + 1);
    EXPECT_EQ(caught.back().code, codes::call_running);
    EXPECT_EQ(caught.back().source, "kestal");
    EXPECT_TRUE(caught.back().handled);
}

// A print function that calls the library during a check is refused, and the
// check goes on as if nothing had happened: the same verdict, texts and
// report, the table intact for its free call.
TEST_F(Misuse, AnExportCalledFromThePrintFunctionIsRefused) {
    const std::string dir = scratch_dir();
    hostsim::set_report_directory(dir);
    // The reports are compared byte for byte: a fixed date line, or two runs
    // that straddle a second would differ.
    const ScopedEnv date("SOURCE_DATE_EPOCH", "1700000000");
    // The run without re-entry, to compare with.
    hostsim::load(before_part());
    HASH_HEAD* table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 1);
    hostsim::load(after_part());
    const int reference_verdict = KESTAL_are_draft_objects_const_additional(table, 1, 1);
    const auto reference_texts = texts;
    const std::string reference_report = read_file(hostsim::last_opened_path());
    KESTAL_free_draft_objects(table);
    ASSERT_EQ(reference_verdict, 0);
    ASSERT_FALSE(reference_texts.empty());

    for (const ReentryCase& c : reentry_cases()) {
        SCOPED_TRACE(c.name);
        texts.clear();
        hostsim::load(before_part());
        table = nullptr;
        KESTAL_record_draft_objects_additional(&table, 1);
        hostsim::load(after_part());
        hostsim::clear_log();
        const std::size_t caught_before = hostsim::caught().size();
        Inner inner;
        on_first_print = reenter(&inner, c, &table);
        const CallResult outer =
            call([&] { return KESTAL_are_draft_objects_const_additional(table, 1, 1); });
        ASSERT_FALSE(outer.raised) << outer.message;
        EXPECT_EQ(outer.result, reference_verdict);
        EXPECT_EQ(texts, reference_texts);
        EXPECT_EQ(read_file(hostsim::last_opened_path()), reference_report);
        EXPECT_EQ(hostsim::open_files(), 0);
        expect_refused(inner, c, hostsim::log_text(), caught_before);
        // The refused calls changed nothing: the same print function, the
        // same tolerance, and a second check that finds the same again.
        texts.clear();
        EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 1, 0), reference_verdict);
        EXPECT_EQ(texts, reference_texts);
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// The same refusal while a recording or a free call is running, reached from
// the host (a call back inside one of the host operations they call).
TEST_F(Misuse, AnExportCalledFromTheHostDuringRecordingOrFreeIsRefused) {
    hostsim::load(before_part());
    const std::vector<ReentryCase> cases = reentry_cases();
    for (const char* during : {"record", "free"}) {
        for (const ReentryCase& c : cases) {
            SCOPED_TRACE(std::string(during) + ": " + c.name);
            HASH_HEAD* table = nullptr;
            Inner inner;
            hostsim::clear_log();
            std::size_t caught_before = hostsim::caught().size();
            if (std::string(during) == "record") {
                hostsim::call_back("es0064", 2, reenter(&inner, c, &table));
                EXPECT_EQ(KESTAL_record_draft_objects(&table), 0);
                hostsim::clear_faults();
                expect_refused(inner, c, hostsim::log_text(), caught_before);
                ASSERT_NE(table, nullptr);
                // The recording is whole: checked against the same part, constant.
                EXPECT_EQ(KESTAL_are_draft_objects_const(table, 0), 1);
                KESTAL_free_draft_objects(table);
            } else {
                KESTAL_record_draft_objects(&table);
                hostsim::clear_log();
                caught_before = hostsim::caught().size();
                hostsim::call_back("SM_free", 2, reenter(&inner, c, &table));
                KESTAL_free_draft_objects(table);
                hostsim::clear_faults();
                expect_refused(inner, c, hostsim::log_text(), caught_before);
            }
            EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
            KESTAL_register_tvx_printf_fn(&recording_print_fn);
            KESTAL_set_real_tolerance(0.1f);
        }
    }
}

// A null address for the table is refused before anything is recorded, with
// a code of its own that reaches the caller; a table recorded before in the
// same mode is left as it was.
TEST_F(Misuse, ANullTableAddressIsRefusedBeforeAnythingIsRecorded) {
    hostsim::load(before_part());
    for (Mode mode : {Mode::plain, Mode::additional, Mode::additional_views}) {
        SCOPED_TRACE(mode_name(mode));
        HASH_HEAD* table = nullptr;
        record(mode, &table);
        ASSERT_NE(table, nullptr);
        const unsigned long scans = hostsim::calls("es0064");
        const unsigned long allocations = hostsim::calls("SM_alloc_persistent");
        hostsim::clear_log();
        const CallResult r = call([&] { return record(mode, nullptr); });
        ASSERT_TRUE(r.raised) << "the refusal did not reach the caller";
        EXPECT_EQ(r.code, codes::null_table_out);
        EXPECT_EQ(r.message, "the address that receives the table is null");
        EXPECT_EQ(hostsim::calls("es0064"), scans);
        EXPECT_EQ(hostsim::calls("SM_alloc_persistent"), allocations);
        EXPECT_EQ(hostsim::log_text(), "");
        // The table recorded before is still whole.
        EXPECT_EQ(check(mode, table, false), 1);
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// A host error inside the free call reaches the caller; calling free again
// releases the rest, nothing twice, and the table is refused by a check in
// between.
TEST_F(Misuse, AFreeCallThatAHostErrorInterruptsCanBeRepeated) {
    hostsim::load(before_part());
    HASH_HEAD* table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 1);
    hostsim::load(after_part());
    KESTAL_are_draft_objects_const_additional(table, 1, 0);
    const unsigned long frees = hostsim::calls("SM_free");
    hostsim::fail_call("SM_free", 3, hostsim::model_error::unknown_tag);
    const CallResult first = call([&] {
        KESTAL_free_draft_objects(table);
        return 0;
    });
    hostsim::clear_faults();
    ASSERT_TRUE(first.raised);
    EXPECT_EQ(first.message, "injected failure of SM_free");
    EXPECT_GT(hostsim::live_blocks(), 0u);
    const CallResult check =
        call([&] { return KESTAL_are_draft_objects_const_additional(table, 1, 0); });
    EXPECT_TRUE(check.raised) << "a half-freed table was checked";
    EXPECT_EQ(check.code, codes::table_not_recorded);
    KESTAL_free_draft_objects(table);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    EXPECT_GT(hostsim::calls("SM_free"), frees + 3);
    // A further free call and a new recording find nothing left of it.
    KESTAL_free_draft_objects(table);
    table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 1);
    EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 1, 0), 1);
    KESTAL_free_draft_objects(table);
}

}  // namespace
