/*
 * Calendar dates: "YYYY-MM-DD" read into std::chrono's civil calendar (which
 * knows the leap years), and today's in UTC.
 */
#include "dates.h"

#include <cstdio>

namespace kestal_check {

namespace {

// The number written by the digits text[from, from + count); -1 when any is
// not a digit.
int digits(const std::string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::chrono::year_month_day utc_today_date() {
    return std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

std::string utc_today() {
    const std::chrono::year_month_day today = utc_today_date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(today.year()), unsigned(today.month()),
                  unsigned(today.day()));
    return text;
}

}  // namespace kestal_check
