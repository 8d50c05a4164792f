/*
 * Field differences: for each changed object, the part-file fields that differ
 * between BEFORE and AFTER, as JSON Pointer, old value and new value; and a
 * part attribute whose value changed, under each changed object whose texts
 * refer to it (/attributes/NAME). Only the changed objects are read again
 * from the part files, and only when there are any: a part of 10^5 objects is
 * never held as a whole JSON document.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "result.h"

namespace kestal_check {

// Fills the fields of every changed object of result from the part files
// result.before and result.after (read again), using the parts' attributes.
void add_field_differences(CheckResult& result, const hostsim::Part& before,
                           const hostsim::Part& after);

// The differences between two values of a field at path: objects key by key,
// arrays that hold arrays or objects element by element, anything else whole.
void diff_values(const nlohmann::json& before, const nlohmann::json& after, const std::string& path,
                 std::vector<FieldDiff>* out);

// The attribute names that a text line refers to with ${NAME} ($${ is a
// literal "${").
std::vector<std::string> attribute_references(const std::string& line);

}  // namespace kestal_check
