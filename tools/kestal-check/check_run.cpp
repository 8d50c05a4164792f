/*
 * One check through the library's exports, as a host's checking tool runs it.
 */
#include "check_run.h"

#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <kestal/kestal.h>
#include "host/host.h"
#include "library_texts.h"
#include "output_files.h"
#include "text.h"

#ifndef KESTAL_BUILD32
#include <kestal/kestal_diagnostics.h>  // the update diagnostics (64-bit build only)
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
    // The text is kept as received; shown, its control characters are escaped.
    std::printf("--- object %u\n%s", tag, terminal_text(body, true).c_str());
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
    const std::string* report_dir;  // where the report goes, when written
    // The report is the tool's own (no --report): a file manager failure
    // then ends the attempt with a ReportFailure instead of a host error.
    bool report_optional;
};

// A check whose own report could not be written: what the file manager said.
struct ReportFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records the work part (BEFORE) into a new snapshot table.
HASH_HEAD* record_before([[maybe_unused]] const Options& options, const Mode& mode) {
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
                      const Mode& mode) {
    std::string where = state;
    if (e.askCode() < 0 && mode.write_report && !is_report_name_status(e.askCode())) {
        where =
            hostsim::last_opened_path().empty() ? *mode.report_dir : hostsim::last_opened_path();
    }
    return RunFailure(kHostError, "kestal-check: " + where + ": host error " +
                                      std::to_string(e.askCode()) + ": " + e.what());
}

}  // namespace

namespace {

// One check through the exports: BEFORE recorded, AFTER swapped in, checked.
Observation check_once(const Options& options, const std::shared_ptr<const hostsim::Part>& before,
                       const std::shared_ptr<const hostsim::Part>& after, bool quiet,
                       const Mode& mode) {
    Observation seen;
    load_part(options.before, before);
    if (options.checking_level) hostsim::set_checking_level(*options.checking_level);
    if (options.tolerance) KESTAL_set_real_tolerance(*options.tolerance);
    const PrintFunction print_function(options.print_fn, quiet, &seen.texts);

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
        const bool report_failed = mode.report_optional && e.askCode() < 0;
        RunFailure failure = host_error(e, *state, mode);
        try {
            if (table) KESTAL_free_draft_objects(table);
        } catch (const std::exception&) {
            // The first error is the one to report.
        }
        if (report_failed) throw ReportFailure(e.what());
        throw failure;
    }
}

// A directory of the tool's own for the report, made fresh under TMPDIR (or
// /tmp) and removed with everything in it when it goes.
class PrivateDirectory {
public:
    PrivateDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/kestal-check-report.XXXXXX";
        const SignalsHeld held;  // made and noted as one
        if (::mkdtemp(&pattern[0])) {
            path_ = pattern;
            note_leftover(path_, Leftover::private_directory);
        } else {
            error_ = std::string("cannot make a directory for it: ") + std::strerror(errno);
        }
    }
    ~PrivateDirectory() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        forget_leftover(path_);
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::string& path() const { return path_; }  // empty when it could not be made
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};

// While it lives, what the check writes to standard output is held in memory
// and the host log is not echoed, so that an attempt given up leaves no
// trace; pass() then gives both on as one run would have.
class HeldOutput {
public:
    HeldOutput(bool hold_stdout, std::FILE* log_echo)
        : log_echo_(log_echo), first_entry_(hostsim::log_entry_count()) {
        hostsim::set_log_echo(nullptr);
        if (!hold_stdout) return;
        std::fflush(stdout);
        held_ = ::memfd_create("kestal-check-stdout", MFD_CLOEXEC);
        saved_ = ::dup(STDOUT_FILENO);
        if (held_ < 0 || saved_ < 0 || ::dup2(held_, STDOUT_FILENO) < 0) {
            restore();
            throw RunFailure(kHostError, "kestal-check: cannot hold standard output");
        }
    }
    ~HeldOutput() {
        restore();
        hostsim::set_log_echo(log_echo_);
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // Writes what was held to standard output and the log entries to the echo.
    void pass() {
        std::fflush(stdout);
        if (held_ >= 0) {
            std::string text;
            char buffer[65536];
            ::lseek(held_, 0, SEEK_SET);
            for (ssize_t n; (n = ::read(held_, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            restore();
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        if (!log_echo_) return;
        const std::size_t count = hostsim::log_entry_count();
        for (std::size_t i = first_entry_; i < count; ++i) {
            const std::string entry = hostsim::log_entry(i);
            std::fwrite(entry.data(), 1, entry.size(), log_echo_);
        }
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        if (held_ >= 0) ::close(held_);
        held_ = -1;
    }

    std::FILE* log_echo_;
    std::size_t first_entry_;
    int held_ = -1;
    int saved_ = -1;
};

}  // namespace

Observation run_check(const Options& options, const std::shared_ptr<const hostsim::Part>& before,
                      const std::shared_ptr<const hostsim::Part>& after, bool quiet,
                      std::FILE* log_echo) {
    Mode mode{options.plain, kestal_flag(!options.plain && !options.no_views ? 1 : 0), 1,
              options.report_dir ? &*options.report_dir : nullptr, false};
    if (mode.report_dir) return check_once(options, before, after, quiet, mode);

    // Without --report the library writes its report into a directory of the
    // tool's own, for the status names; a report it cannot write there costs
    // the names, never the verdict: the check runs again without one.
    std::string reason;
    {
        const PrivateDirectory directory;
        reason = directory.error();
        if (!directory.path().empty()) {
            hostsim::set_report_directory(directory.path());
            mode.report_dir = &directory.path();
            mode.report_optional = true;
            try {
                HeldOutput held(!quiet, log_echo);
                Observation seen = check_once(options, before, after, quiet, mode);
                held.pass();
                hostsim::set_report_directory(".");
                seen.report_path.clear();
                return seen;
            } catch (const ReportFailure& failure) {
                reason = failure.what();
            }
            hostsim::set_report_directory(".");
        }
    }
    mode.write_report = 0;
    mode.report_dir = nullptr;
    mode.report_optional = false;
    Observation seen = check_once(options, before, after, quiet, mode);
    seen.status_unknown = "the report could not be written: " + reason;
    std::cerr << "kestal-check: no status names: " << seen.status_unknown << "\n";
    return seen;
}

}  // namespace kestal_check
