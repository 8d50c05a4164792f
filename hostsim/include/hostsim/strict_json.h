/*
 * One strict reader of JSON text, for every JSON that hostsim and the tool
 * read from outside (part files, waiver files, manifest lines, records,
 * shards): the text must be one JSON value, no key twice in one object, no
 * nesting deeper than the part files allow and no more bytes than the caller
 * allows; NUL characters in strings can be refused too.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hostsim {

// Deeper than any part file needs; refusing it keeps every reader's work
// (and any recursion over the document) bounded.
constexpr int strict_json_max_depth = 64;

struct StrictJsonLimits {
    // The most bytes the text may have; the caller's choice for the kind of
    // input. The document took at most 21 times the text in memory when
    // measured (a text of empty strings is the worst case, empty objects
    // 17 times), so a limit of 2 MB keeps any input within 4 times its size
    // plus 50 MB.
    std::size_t max_bytes = 0;
    // Arrays and objects nested at most this deep.
    int max_depth = strict_json_max_depth;
    // Refuse a string or a key holding U+0000 (written \u0000): C strings
    // made from it would end there and hide the rest.
    bool refuse_nul = true;
};

// Every refusal, worded "<name>: <where>: <problem>" where <where> is
// "line L, column C" (from 1, the column in bytes) for broken text or the
// JSON pointer of the offending value, "(root)" for the whole document:
//   <name>: <N> bytes, more than the <M> bytes this input may have
//   <name>: line L, column C: binary data (a NUL byte) is not JSON
//   <name>: line L, column C: nesting deeper than 64 levels
//   <name>: line L, column C: invalid JSON: <what the parser found>
//   <name>: invalid JSON: number overflow parsing '<number>'
//   <name>: <pointer>: duplicate key
//   <name>: <pointer>: a string may not hold a NUL character (\u0000)
class StrictJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document the text holds, keys in their order in the text; throws
// StrictJsonError. name is what messages call the input (a file name, or
// "m.txt:3" for a line of a file).
nlohmann::ordered_json read_strict_json(std::string_view text, const std::string& name,
                                        const StrictJsonLimits& limits);

// The same checks without building the document (only the keys of the
// objects being read are held): for a reader that takes the values itself.
void check_strict_json(std::string_view text, const std::string& name,
                       const StrictJsonLimits& limits);

// A pointer token for a key as messages show it: "~" and "/" escaped as the
// pointer syntax wants, control characters as \u escapes.
std::string json_pointer_token(std::string_view key);

// Text from an input as a message may show it: control characters (which a
// terminal would act on, C1 ones included) written as \u escapes, everything
// else unchanged.
std::string printable_text(std::string_view text);

}  // namespace hostsim
