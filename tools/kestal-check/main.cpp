/*
 * kestal-check: the library's one question asked of two part files. Loads the
 * first state, records a snapshot, swaps in the second state as "the update",
 * checks constancy, prints the verdict and what did not stay constant and,
 * when asked, writes the report, JSON, JUnit and HTML.
 *
 * `kestal-check batch ...` and `kestal-check merge ...` run many pairs (batch.cpp).
 *
 * Exit status: 0 constant, 1 constancy violated, 2 bad usage or bad part
 * file, 3 a host error reached the tool (or an output could not be written).
 */
#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>

#include "options.h"
#include "run.h"

namespace kestal_check {
// The subcommands, when the unit that runs them is linked in (batch.cpp).
int batch_main(int argc, char** argv) __attribute__((weak));
int merge_main(int argc, char** argv) __attribute__((weak));
}  // namespace kestal_check

int main(int argc, char** argv) {
    using namespace kestal_check;
    if (argc > 1 && (std::strcmp(argv[1], "batch") == 0 || std::strcmp(argv[1], "merge") == 0)) {
        const bool batch = std::strcmp(argv[1], "batch") == 0;
        auto* entry = batch ? batch_main : merge_main;
        if (!entry) {
            std::cerr << "kestal-check: " << argv[1] << ": not in this build\n";
            return kBadInput;
        }
        return entry(argc - 1, argv + 1);
    }
    CLI::App app{"Checks that the drafting objects of a part stay constant from BEFORE to AFTER.",
                 "kestal-check"};
    Options options;
    add_check_options(app, options);
    const int status = parse_command_line(app, argc, argv);
    if (status >= 0) return status;
    return run_single(options);
}
