/*
 * One check through the library's exports, as a host's checking tool runs it.
 */
#include "check_run.h"

#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "kestal.h"
#include "library_texts.h"

#ifndef KESTAL_BUILD32
#include "kestal_diagnostics.h"  // the update diagnostics (64-bit build only)
#endif

namespace kestal_check {

namespace {

// The texts the registered print function received, and whether it also
// shows them (not when standard output carries JSON or workflow commands).
std::vector<std::pair<std::uint32_t, std::string>>* print_fn_texts = nullptr;
bool print_fn_shows = true;

// A client tool's print function: each object's failure text under its tag.
int print_object_text(uint32_t tag, const char* text) {
    std::string body = text ? text : "";
    if (print_fn_texts) print_fn_texts->emplace_back(tag, body);
    if (!print_fn_shows) return 0;
    if (body.empty() || body.back() != '\n') body += '\n';
    std::printf("--- object %u\n%s", tag, body.c_str());
    std::fflush(stdout);
    return 0;
}

// While it lives, what the library prints on standard output goes nowhere:
// standard output carries JSON or workflow commands only. The host log keeps
// every text.
class QuietStdout {
public:
    explicit QuietStdout(bool quiet) {
        if (!quiet) return;
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            if (null >= 0) ::close(null);
            if (saved_ >= 0) ::close(saved_);
            saved_ = -1;
            throw RunFailure(kHostError, "kestal-check: cannot set standard output aside");
        }
        ::close(null);
    }
    ~QuietStdout() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

void load_part(const std::string& path, const std::shared_ptr<const hostsim::Part>& part) {
    try {
        hostsim::load(part);
    } catch (const hostsim::ModelError& e) {
        throw RunFailure(kBadInput, "kestal-check: " + path + ": " + e.what());
    }
}

// File manager statuses that refuse the report's name, which the library makes
// from the work part's file name, and not the report directory or the file.
bool is_report_name_status(int status) {
    return status == hostsim::fm_status::bad_name || status == hostsim::fm_status::too_long ||
           status == hostsim::fm_status::control_character;
}

// While it lives, the tool's print function is registered (when asked for),
// collecting each object's text into texts and showing it unless quiet.
class PrintFunction {
public:
    PrintFunction(bool registered, bool quiet,
                  std::vector<std::pair<std::uint32_t, std::string>>* texts)
        : registered_(registered) {
        if (!registered_) return;
        print_fn_texts = texts;
        print_fn_shows = !quiet;
        KESTAL_register_tvx_printf_fn(&print_object_text);
    }
    ~PrintFunction() {
        if (!registered_) return;
        KESTAL_register_tvx_printf_fn(nullptr);
        print_fn_texts = nullptr;
    }
    PrintFunction(const PrintFunction&) = delete;
    PrintFunction& operator=(const PrintFunction&) = delete;

private:
    bool registered_;
};

// How the library is asked: which exports, with views or not, with a report.
struct Mode {
    bool plain;
    kestal_flag views;
    kestal_flag write_report;
};

// Records the work part (BEFORE) into a new snapshot table.
HASH_HEAD* record_before(const Options& options, const Mode& mode) {
    HASH_HEAD* table = nullptr;
#ifndef KESTAL_BUILD32
    if (options.uad) {
        hostsim::set_debug_enabled(true);
        Tarsel::Drafting::SetEnvSpecifiedUadDebugTokens();
    }
#endif
    if (mode.plain) {
        KESTAL_record_draft_objects(&table);
    } else {
        KESTAL_record_draft_objects_additional(&table, mode.views);
    }
#ifndef KESTAL_BUILD32
    if (options.uad) Tarsel::Drafting::PrintUadDebugOutputHeader(CONTEXT_ask_work_part());
#endif
    return table;
}

// Makes AFTER the work part: "the update". A part the model refuses frees
// the table before the failure goes on.
void swap_in_after(const Options& options, const std::shared_ptr<const hostsim::Part>& after,
                   HASH_HEAD* table) {
    try {
        load_part(options.after, after);
    } catch (const RunFailure&) {
        KESTAL_free_draft_objects(table);
        throw;
    }
#ifndef KESTAL_BUILD32
    if (options.uad) Tarsel::Drafting::PrintUadDebugOutputFooter(CONTEXT_ask_work_part());
#endif
}

// Checks the table against the work part and frees it (*table is null
// after), filling what the host saw: the verdict, the table's changes, the
// texts (from the log when no print function took them) and the report.
void check_and_free(const Options& options, const Mode& mode, HASH_HEAD** table,
                    Observation* seen) {
    // The check's texts and keys: what the table held before it is marked.
    if (*table) hostsim::mark_hash_table(*table);
    const std::size_t first_entry = hostsim::log_entry_count();
    hostsim::record_report_lines(mode.write_report != 0);
    int verdict = 0;
    if (mode.plain) {
        verdict = KESTAL_are_draft_objects_const(*table, mode.write_report);
    } else {
        verdict = KESTAL_are_draft_objects_const_additional(*table, mode.views, mode.write_report);
    }
    if (*table) seen->table = hostsim::hash_table_changes(*table);
    KESTAL_free_draft_objects(*table);
    *table = nullptr;
    std::fflush(stdout);
    seen->constant = verdict != 0;
    if (!options.print_fn) seen->texts = object_texts_from_log(first_entry);
    if (mode.write_report) {
        seen->report_path = hostsim::last_opened_path();
        seen->report_lines = hostsim::report_lines();
    }
    hostsim::record_report_lines(false);
}

// The failure to report for a host error, naming the file at fault: a
// negative code is a file manager status, so the report is at fault, known
// by its path once it is open, else by its directory; unless the file
// manager refused the report's name, which comes from the work part's
// `file`: then that part file (the one whose state was being read) is.
RunFailure host_error(const Tarsel::Error::Exception& e, const std::string& state,
                      const Options& options, const Mode& mode) {
    std::string where = state;
    if (e.askCode() < 0 && mode.write_report && !is_report_name_status(e.askCode())) {
        where =
            hostsim::last_opened_path().empty() ? *options.report_dir : hostsim::last_opened_path();
    }
    return RunFailure(kHostError, "kestal-check: " + where + ": host error " +
                                      std::to_string(e.askCode()) + ": " + e.what());
}

}  // namespace

Observation run_check(const Options& options, const std::shared_ptr<const hostsim::Part>& before,
                      const std::shared_ptr<const hostsim::Part>& after, bool quiet) {
    Observation seen;
    load_part(options.before, before);
    if (options.checking_level) hostsim::set_checking_level(*options.checking_level);
    if (options.tolerance) KESTAL_set_real_tolerance(*options.tolerance);
    const PrintFunction print_function(options.print_fn, quiet, &seen.texts);
    const Mode mode{options.plain, kestal_flag(!options.plain && !options.no_views ? 1 : 0),
                    kestal_flag(options.report_dir ? 1 : 0)};

    const QuietStdout quiet_stdout(quiet);
    HASH_HEAD* table = nullptr;
    // The part file whose state the library is reading, to name in a host error.
    const std::string* state = &options.before;
    try {
        table = record_before(options, mode);
        swap_in_after(options, after, table);
        state = &options.after;
        check_and_free(options, mode, &table, &seen);
        return seen;
    } catch (const Tarsel::Error::Exception& e) {
        std::fflush(stdout);
        hostsim::record_report_lines(false);
        RunFailure failure = host_error(e, *state, options, mode);
        try {
            if (table) KESTAL_free_draft_objects(table);
        } catch (const std::exception&) {
            // The first error is the one to report.
        }
        throw failure;
    }
}

}  // namespace kestal_check
