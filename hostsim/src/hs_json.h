/*
 * What hostsim's JSON readers share besides the strict reader itself
 * (strict_json.cpp): JSON pointers and text positions as messages show them.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hostsim/strict_json.h"

namespace hostsim {

// The problem of a string or key holding U+0000.
constexpr const char* json_nul_problem = "a string may not hold a NUL character (\\u0000)";

// The pointer of a member or an element of the value at path.
std::string json_child(const std::string& path, std::string_view key);
std::string json_child(const std::string& path, std::size_t index);

// "line L, column C" (from 1, the column in bytes) of a byte offset into the text.
std::string json_position(std::string_view text, std::size_t offset);

}  // namespace hostsim
