/*
 * Result collection: the result model of one check, made from what the host
 * side observed. Deleted objects are the recorded keys of the snapshot table
 * that the check never looked up; created ones the keys it inserted; changed
 * ones the tags that received texts. Type, subtype and kind come from the part
 * files; the library's status names from the report's lines, where one was written.
 */
#pragma once

#include "check_run.h"
#include "result.h"

namespace kestal_check {

CheckResult collect_result(const Observation& seen, const Options& options,
                           const hostsim::Part& before, const hostsim::Part& after);

// "note", "crosshatch", "dimension", "view" or "object" for a type and subtype.
std::string kind_name(int type, int subtype);

}  // namespace kestal_check
