/*
 * Fuzz target "constancy": the fuzzer's bytes choose a part (views, drawings,
 * notes and dimensions with lines, edlines, arcs, texts with attribute
 * references, terminators, text boxes and given records), a recording mode
 * and a set of mutations. The library records the part, the mutated part is
 * swapped in, the check runs, and the answer must be the one the mutations
 * call for:
 *   - no mutation, or only neutral ones (reordered unordered lists, flipped
 *     edlines, changes below the tolerances, letter case of view names,
 *     fields that are not compared), is constant;
 *   - a change of a compared field is found on exactly the objects changed:
 *     the print function hears from those tags and no other, and the report's
 *     counts agree;
 *   - deleted and created objects are counted, and only 25/6 objects made
 *     anew, as many as went, keep the part constant;
 *   - after the free no host block is live and no file is open.
 * Misuse rides along: the print function may call the library again while
 * the check runs (refused, with one log line, and the check's answer stays
 * as above), and a release of the free call may fail (the error reaches the
 * caller, and a second free call releases the rest).
 * Elements of one list are kept far apart (more than any tolerance), so that
 * the greedy matching cannot legitimately fail on near-equal neighbours.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <kestal/kestal.h>
#include "constancy_builder.h"
#include "host/host.h"
#include "hostsim/hostsim.h"

namespace {

using namespace testkit;

// ---------------------------------------------------------------- the run

std::set<tag_t>& printed_tags() {
    static std::set<tag_t>* tags = new std::set<tag_t>;
    return *tags;
}

// What the print function does on its first call besides recording: nothing,
// or call the library again (free the table, check it, record).
enum Reentry { kNoReentry, kReenterFree, kReenterCheck, kReenterRecord, kReentryCount };
const char* const kReentryNames[] = {"none", "free", "check", "record"};
Reentry reentry = kNoReentry;
HASH_HEAD* reentry_table = nullptr;
int reentry_calls = 0;

int record_print(uint32_t tag, const char*) {
    printed_tags().insert(tag);
    if (reentry != kNoReentry && reentry_calls++ == 0) {
        HASH_HEAD* other = nullptr;
        switch (reentry) {
        case kReenterFree: KESTAL_free_draft_objects(reentry_table); break;
        case kReenterCheck: KESTAL_are_draft_objects_const_additional(reentry_table, 1, 1); break;
        default: KESTAL_record_draft_objects_additional(&other, 1); break;
        }
    }
    return 0;
}

constexpr const char* kRefusalLine = "a call made while kestal is running is refused\n";

// A directory of this process for the reports, removed again at exit.
const std::string& report_directory() {
    static std::string* dir = [] {
        char pattern[] = "/tmp/kestal-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) std::atexit([] { std::system(("rm -rf '" + report_directory() + "'").c_str()); });
        return new std::string(made ? made : "/tmp");
    }();
    return *dir;
}

std::string set_text(const std::set<tag_t>& tags) {
    std::string out = "{";
    for (tag_t t : tags) out += (out.size() > 1 ? " " : "") + std::to_string(t);
    return out + "}";
}

// The three trailer counts of the report and its total.
void check_report(Scenario& s) {
    const std::string path = hostsim::last_opened_path();
    std::ifstream in(path);
    if (!in) fail(s, "no report file at " + path);
    int total = -1, deleted = -1, changed = -1, created = -1;
    std::string line;
    while (std::getline(in, line)) {
        std::sscanf(line.c_str(), "Total number of drafting objects tested %d", &total);
        std::sscanf(line.c_str(), "%d obj deleted, %d obj changed, %d obj created after update",
                    &deleted, &changed, &created);
    }
    const Expect& e = s.expect;
    const int want_total = e.recorded + e.created;
    if (total != want_total || deleted != e.deleted || changed != int(e.changed.size()) ||
        created != e.created) {
        std::ostringstream text;
        text << "report counts: total " << total << ", " << deleted << " deleted, " << changed
             << " changed, " << created << " created; expected total " << want_total << ", "
             << e.deleted << " deleted, " << e.changed.size() << " changed, " << e.created
             << " created";
        fail(s, text.str());
    }
}

void run(Scenario& s) {
    const Settings settings = build(s);
    const bool write_report = settings.write_report;
    // The misuse that rides along, from the bytes build() left.
    FuzzedDataProvider& in = s.ops;
    reentry = Reentry(in.ConsumeIntegralInRange<int>(0, kReentryCount - 1));
    reentry_calls = 0;
    static const char* const releases[] = {"", "SM_free", "hash_server", "erase_hash_table",
                                           "TEXT_free"};
    const std::string free_fault = in.PickValueInArray(releases);
    const unsigned long free_fault_nth = in.ConsumeIntegralInRange<unsigned long>(1, 256);
    s.story << "re-entry from the print function: " << kReentryNames[reentry] << "\n";
    if (!free_fault.empty())
        s.story << "free call: call " << free_fault_nth << " of " << free_fault << " fails\n";

    hostsim::reset();
    hostsim::set_report_directory(report_directory());
    hostsim::set_checking_level(settings.checking_level);
    KESTAL_set_real_tolerance(settings.tolerance);
    printed_tags().clear();
    KESTAL_register_tvx_printf_fn(&record_print);
#ifndef KESTAL_BUILD32
    if (settings.debug) {
        hostsim::set_debug_enabled(true);
        RDEBUG_set_flag("UAD_debug", 1);
        if (settings.dump) RDEBUG_set_flag("UAD_debug_dump_data", 1);
    }
#endif
    try {
        hostsim::load(s.before);
    } catch (const hostsim::ModelError& e) {
        fail(s, std::string("the generated before state is refused: ") + e.what());
    }

    HASH_HEAD* table = nullptr;
    int verdict = -1;
    try {
        const kestal_flag views = s.views();
        if (s.mode == kPlain)
            KESTAL_record_draft_objects(&table);
        else
            KESTAL_record_draft_objects_additional(&table, views);
        try {
            hostsim::load(s.after);
        } catch (const hostsim::ModelError& e) {
            fail(s, std::string("the generated after state is refused: ") + e.what());
        }
        reentry_table = table;
        hostsim::clear_log();
        switch (s.mode) {
        case kPlain: verdict = KESTAL_are_draft_objects_const(table, write_report); break;
        case kNotConstViews:
            verdict = KESTAL_record_not_const_draft_objects(table, views, write_report);
            break;
        default:
            verdict = KESTAL_are_draft_objects_const_additional(table, views, write_report);
            break;
        }
        // One refusal line for the one re-entry, after whatever the check logged.
        const std::string log = hostsim::log_text();
        const bool refused =
            log.size() >= std::strlen(kRefusalLine) && log.find(kRefusalLine) != std::string::npos;
        if (refused != (reentry_calls > 0) ||
            (refused && log.find(kRefusalLine) != log.rfind(kRefusalLine)))
            fail(s, "re-entry " + std::string(kReentryNames[reentry]) + " with " +
                        std::to_string(reentry_calls) + " print calls, log: " + log);
        if (!free_fault.empty()) {
            hostsim::fail_call(free_fault, free_fault_nth, hostsim::model_error::unknown_tag);
            try {
                KESTAL_free_draft_objects(table);
            } catch (const Tarsel::Error::Exception& e) {
                if (e.what() != "injected failure of " + free_fault)
                    fail(s, std::string("the free call raised ") + e.what());
            }
            const bool fired = hostsim::fault_fired();
            hostsim::clear_faults();
            if (fired) KESTAL_free_draft_objects(table);
        } else {
            KESTAL_free_draft_objects(table);
        }
    } catch (const Tarsel::Error::Exception& e) {
        fail(s, "host error " + std::to_string(e.askCode()) + ": " + e.what());
    }
    reentry = kNoReentry;
    KESTAL_register_tvx_printf_fn(nullptr);

    const Expect& e = s.expect;
    const int changed = int(e.changed.size());
    int want;
    if (e.created == 0 && changed == 0)
        want = e.deleted == 0;
    else
        want = e.created == e.deleted && e.created_25_6 == e.deleted_25_6 &&
               e.created_25_6 == e.deleted && changed == 0;
    if (printed_tags() != e.changed)
        fail(s, "failure texts for " + set_text(printed_tags()) + ", expected for " +
                    set_text(e.changed));
    if (verdict != want)
        fail(s, "verdict " + std::to_string(verdict) + ", expected " + std::to_string(want) + " (" +
                    std::to_string(e.deleted) + " deleted, " + std::to_string(changed) +
                    " changed, " + std::to_string(e.created) + " created)");
    if (write_report && !s.before.file.empty()) check_report(s);
    if (hostsim::live_blocks() != 0)
        fail(s, "host blocks live after the free:\n" + hostsim::describe_live_blocks());
    if (hostsim::open_files() != 0) fail(s, "a file is still open after the check");
    // KESTAL_FUZZ_STORY=1 shows what each input built and did (to replay a corpus).
    static const bool tell = std::getenv("KESTAL_FUZZ_STORY") != nullptr;
    if (tell)
        std::fprintf(stderr, "mode: %s, verdict %d, failure texts for %s\n%s\n", kModeNames[s.mode],
                     verdict, set_text(printed_tags()).c_str(), s.story.str().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scenario scenario(data, size);
    run(scenario);
    hostsim::reset();
    return 0;
}
