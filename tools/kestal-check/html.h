/*
 * The HTML page of one check: every drawing sheet drawn from the two part
 * files, BEFORE and AFTER overlaid in the colours of each object's outcome,
 * beside the list of the objects that did not stay constant (the library's
 * texts and the fields that differ). One self-contained file: inline SVG, CSS
 * and a little script, nothing fetched, so it opens from disk anywhere.
 */
#pragma once

#include <ostream>

#include "hostsim/hostsim.h"
#include "result.h"

namespace kestal_check {

// Writes the page for the result of checking AFTER against BEFORE. Every text
// from the part files or the library is escaped; the output depends on nothing
// but the arguments, so the same check always gives the same page.
void write_html(const CheckResult& result, const hostsim::Part& before, const hostsim::Part& after,
                std::ostream& out);

// The page's content-security policy as a meta element: nothing fetched,
// inline style, images only as data, and no script but the page's own (by its
// hash, and the batch index's script by its). The batch's index carries the
// same.
std::string security_policy_meta();

}  // namespace kestal_check
