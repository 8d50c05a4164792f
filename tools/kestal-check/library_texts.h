/*
 * What the tool reads back of the library's own wording and behaviour: the
 * "Object = N" line that closes each object text in the host log, the blocks
 * and status lines of the report, and what the snapshot table's keys say
 * became of each object. Every assumption the tool makes about the library's
 * texts lives here, so a change of wording is mended in one place.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/hostsim.h"
#include "result.h"

namespace kestal_check {

// An object text and the tag it was given for.
using ObjectText = std::pair<std::uint32_t, std::string>;

// The texts of the host log entries from `first` on that belong to an object:
// an entry the library made with its object-text format ("%s\nObject = %d\n",
// one ERROR_lprintf call per object text) is the text before its last
// "\nObject = N\n", for tag N. The entry's format decides, never its text:
// a diagnostic line that logs an annotation's text or a sheet's name may end
// like an object text but comes from another format.
std::vector<ObjectText> object_texts_from_log(std::size_t first);

// One object of the snapshot table that did not stay constant, as the table
// and the texts show it: deleted (recorded, never looked up by the check),
// created (inserted by the check) or changed (met again, and given texts).
struct TableObject {
    std::uint32_t tag = 0;
    Outcome change = Outcome::changed;
    std::vector<std::string> texts;  // changed objects only, in the order given
};

// The objects in the table's walk order (the report's order). A text for a
// tag the table does not hold, or for a deleted or created one, is no
// object's failure text and is left out.
std::vector<TableObject> table_objects(const hostsim::HashTableChanges& table,
                                       const std::vector<ObjectText>& texts);

// One object block of the report: its heading word ("deleted", "changed",
// "created") and the library's status name, empty when it wrote none.
struct ReportBlock {
    std::string heading;
    std::string status;
};

// The object blocks of a report given as the file manager received its lines
// (one entry per write call), in order. The status is the kind's, else the
// object's, read at the places where the library writes them and never from
// a line that carries an annotation's text.
std::vector<ReportBlock> report_blocks(const std::vector<std::string>& lines);

}  // namespace kestal_check
