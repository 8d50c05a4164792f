/*
 * Calendar dates as the tool's files and options write them: "YYYY-MM-DD",
 * days in UTC, held as std::chrono::year_month_day. A waiver's last day and
 * accept's --expires are read here.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestal_check {

// The date text holds: exactly YYYY-MM-DD, a day that exists (2027-02-29
// does not); nullopt otherwise.
std::optional<std::chrono::year_month_day> parse_date(const std::string& text);

// Today in UTC, and as "YYYY-MM-DD".
std::chrono::year_month_day utc_today_date();
std::string utc_today();

}  // namespace kestal_check
