/*
 * One check through the library's exports, as a host's checking tool runs it.
 */
#include "check_run.h"

#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>

#include <kestal/kestal.h>
#include "host/host.h"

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

}  // namespace

std::vector<std::pair<std::uint32_t, std::string>> object_texts_from_log(std::size_t first) {
    static const std::string kMarker = "\nObject = ";
    std::vector<std::pair<std::uint32_t, std::string>> texts;
    const std::size_t count = hostsim::log_entry_count();
    for (std::size_t i = first; i < count; ++i) {
        std::string entry = hostsim::log_entry(i);
        if (entry.size() < kMarker.size() + 2 || entry.back() != '\n') continue;
        const std::size_t at = entry.rfind(kMarker);
        if (at == std::string::npos) continue;
        // The tag as the library prints it: a signed decimal of the 32-bit tag.
        const std::string number =
            entry.substr(at + kMarker.size(), entry.size() - 1 - at - kMarker.size());
        std::size_t digits = number.size() > 0 && number[0] == '-' ? 1 : 0;
        if (digits == number.size() || number.size() - digits > 10) continue;
        bool numeric = true;
        for (std::size_t d = digits; d < number.size(); ++d)
            numeric = numeric && number[d] >= '0' && number[d] <= '9';
        if (!numeric) continue;
        const long long value = std::strtoll(number.c_str(), nullptr, 10);
        if (value < INT32_MIN || value > INT32_MAX) continue;
        entry.resize(at);
        texts.emplace_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)),
                           std::move(entry));
    }
    return texts;
}

Observation run_check(const Options& options, const std::shared_ptr<const hostsim::Part>& before,
                      const std::shared_ptr<const hostsim::Part>& after, bool quiet) {
    Observation seen;
    load_part(options.before, before);
    if (options.checking_level) hostsim::set_checking_level(*options.checking_level);
    if (options.tolerance) KESTAL_set_real_tolerance(*options.tolerance);
    if (options.print_fn) {
        print_fn_texts = &seen.texts;
        print_fn_shows = !quiet;
        KESTAL_register_tvx_printf_fn(&print_object_text);
    }
    struct Unregister {
        bool registered;
        ~Unregister() {
            if (!registered) return;
            KESTAL_register_tvx_printf_fn(nullptr);
            print_fn_texts = nullptr;
        }
    } unregister{options.print_fn};

    const bool plain = options.plain;
    const kestal_flag views = !options.plain && !options.no_views ? 1 : 0;
    const kestal_flag write_report = options.report_dir ? 1 : 0;

    QuietStdout quiet_stdout(quiet);
    HASH_HEAD* table = nullptr;
    // The part file whose state the library is reading, to name in a host error.
    const std::string* state = &options.before;
    try {
#ifndef KESTAL_BUILD32
        if (options.uad) {
            hostsim::set_debug_enabled(true);
            Tarsel::Drafting::SetEnvSpecifiedUadDebugTokens();
        }
#endif
        if (plain) {
            KESTAL_record_draft_objects(&table);
        } else {
            KESTAL_record_draft_objects_additional(&table, views);
        }
#ifndef KESTAL_BUILD32
        if (options.uad) Tarsel::Drafting::PrintUadDebugOutputHeader(CONTEXT_ask_work_part());
#endif
        try {
            load_part(options.after, after);
        } catch (const RunFailure&) {
            KESTAL_free_draft_objects(table);
            throw;
        }
        state = &options.after;
#ifndef KESTAL_BUILD32
        if (options.uad) Tarsel::Drafting::PrintUadDebugOutputFooter(CONTEXT_ask_work_part());
#endif
        // The check's texts and keys: what the table held before it is marked.
        if (table) hostsim::mark_hash_table(table);
        const std::size_t first_entry = hostsim::log_entry_count();
        int verdict = 0;
        if (plain) {
            verdict = KESTAL_are_draft_objects_const(table, write_report);
        } else {
            verdict = KESTAL_are_draft_objects_const_additional(table, views, write_report);
        }
        if (table) seen.table = hostsim::hash_table_changes(table);
        KESTAL_free_draft_objects(table);
        table = nullptr;
        std::fflush(stdout);
        seen.constant = verdict != 0;
        if (!options.print_fn) seen.texts = object_texts_from_log(first_entry);
        if (write_report) seen.report_path = hostsim::last_opened_path();
        return seen;
    } catch (const Tarsel::Error::Exception& e) {
        std::fflush(stdout);
        // A negative code is a file manager status: the report is at fault,
        // known by its path once it is open, else by its directory; unless
        // the file manager refused the report's name, which comes from the
        // work part's `file`: then that part file is at fault.
        std::string where = *state;
        if (e.askCode() < 0 && write_report && !is_report_name_status(e.askCode())) {
            where = hostsim::last_opened_path().empty() ? *options.report_dir
                                                        : hostsim::last_opened_path();
        }
        const std::string message = "kestal-check: " + where + ": host error " +
                                    std::to_string(e.askCode()) + ": " + e.what();
        try {
            if (table) KESTAL_free_draft_objects(table);
        } catch (const std::exception&) {
            // The first error is the one to report.
        }
        throw RunFailure(kHostError, message);
    }
}

}  // namespace kestal_check
