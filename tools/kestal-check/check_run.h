/*
 * The check itself: record BEFORE, swap in AFTER as "the update", check, free;
 * and what the host side observed on the way (the texts each object received,
 * the snapshot table's keys). Nothing here decides anything: the library is
 * the judge, the host the witness.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/hostsim.h"
#include "options.h"

namespace kestal_check {

// What the host side saw of one check.
struct Observation {
    bool constant = false;  // the library's verdict
    // Every object text, in the order given, with the tag it was given for:
    // from the print function when one is registered, else from the host log
    // (one ERROR_lprintf call of the library's object-text format per text).
    std::vector<std::pair<std::uint32_t, std::string>> texts;
    hostsim::HashTableChanges table;  // the snapshot table after the check
    std::string report_path;          // the report the file manager wrote, else empty
    // Its lines as the file manager was given them, one per write call.
    std::vector<std::string> report_lines;
    // Why the library's status names are unknown (its report could not be
    // written); empty when they were read.
    std::string status_unknown;
};

// A run that ends before a verdict: the exit status and the one line to say.
struct RunFailure : std::runtime_error {
    RunFailure(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// Runs the check on the two parts (already read). Loads BEFORE, records,
// loads AFTER, checks, frees. Throws RunFailure for a part the model refuses
// (kBadInput) or a host error (kHostError), having freed the table.
// The host shares the parts instead of copying them.
// Without --report the library still writes its report, into a private
// temporary directory removed afterwards, so that its status names are
// known; the report path then stays empty. When that report cannot be
// written, the check runs again without one and status_unknown says why
// (also on standard error); standard output and the log (echoed to
// log_echo) then show only the run that counted.
Observation run_check(const Options& options, const std::shared_ptr<const hostsim::Part>& before,
                      const std::shared_ptr<const hostsim::Part>& after, bool quiet,
                      std::FILE* log_echo);

}  // namespace kestal_check
