/*
 * Field differences: for each changed object, the part-file fields that differ
 * between BEFORE and AFTER, element by element, as JSON Pointer, old value
 * and new value (a number with its delta, a text with its changed span); and
 * what else the object's compared data depends on, where it differs: a part
 * attribute its texts refer to (/attributes/NAME), the member and projection
 * fields of a view its terminators are mapped through, for a view the release
 * (/release). All are listed, whichever of them caused the library's status,
 * so that field waivers pass an object only when they cover its whole change.
 * Only the changed objects' own bytes (and those of the views they are mapped
 * through) are read again, from the byte ranges the loader kept for each
 * object, and parsed: neither part file is parsed a second time.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "result.h"

namespace kestal_check {

// Fills the fields of every changed object of result from its byte ranges
// in the part files before and after were read from, using the parts'
// attributes.
void add_field_differences(CheckResult& result, const hostsim::Part& before,
                           const hostsim::Part& after);

// The differences between two values of a field at path: objects key by key,
// arrays element by element, down to values that are neither; two numbers
// with their delta, two texts with where they differ.
void diff_values(const nlohmann::json& before, const nlohmann::json& after, const std::string& path,
                 std::vector<FieldDiff>* out);

// A JSON number in its shortest form that reads back exactly: an integer in
// decimal, a real as std::to_chars writes it (131, 0.5, 1e+300).
std::string shortest_number(const nlohmann::json& number);

// Where two texts differ, in code points.
TextChange text_change(const std::string& before, const std::string& after);

}  // namespace kestal_check
