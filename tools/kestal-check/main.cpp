/*
 * kestal-check: the library's one question asked of two part files. Loads the
 * first state, records a snapshot, swaps in the second state as "the update",
 * checks constancy, prints the verdict and what did not stay constant and,
 * when asked, writes the report, JSON, JUnit and HTML. Its subcommands (the
 * table in commands.cpp) run many pairs.
 *
 * Exit status: 0 constant, 1 constancy violated, 2 bad usage or bad part
 * file, 3 a host error reached the tool (or an output could not be written).
 */
#include <malloc.h>

#include "commands.h"

int main(int argc, char** argv) {
    // A big part is a million small blocks, freed together: kept in the
    // allocator's fast lists, they are sorted back out again and again as
    // larger blocks come and go. Freed at once they coalesce as they go.
    mallopt(M_MXFAST, 0);
    return kestal_check::run_command_line(argc, argv);
}
