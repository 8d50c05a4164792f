/*
 * A single check from options to exit status: read the part files, prepare
 * the report directory and the log, run the check, collect the result, write
 * every output.
 */
#pragma once

#include "options.h"

namespace kestal_check {

int run_single(const Options& options);

}  // namespace kestal_check
