/*
 * Calendar dates as the tool's files and options write them: "YYYY-MM-DD",
 * days in UTC. A waiver's last day and accept's --expires are read here.
 */
#pragma once

#include <string>

namespace kestal_check {

// Whether text is a date YYYY-MM-DD that exists (2027-02-29 does not).
bool valid_date(const std::string& text);

// Today's date in UTC, "YYYY-MM-DD".
std::string utc_today();

}  // namespace kestal_check
