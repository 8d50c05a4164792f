/*
 * Helpers of the recording, check and report suites: the three recording
 * modes as one switch, a record-update-check run between two simulated part
 * states, and the texts that a violated constancy prints.
 */
#ifndef KESTAL_TESTS_DRIVER_FIXTURE_H
#define KESTAL_TESTS_DRIVER_FIXTURE_H

#include <string>
#include <vector>

#include "host_test.h"
#include "hostsim/hostsim.h"
#include "kestal.h"

enum class Mode { plain, additional, additional_views };

inline const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain: return "plain";
    case Mode::additional: return "additional";
    case Mode::additional_views: return "additional with views";
    }
    return "?";
}

inline HASH_HEAD* record(Mode mode) {
    HASH_HEAD* table = nullptr;
    int result = mode == Mode::plain
                     ? KESTAL_record_draft_objects(&table)
                     : KESTAL_record_draft_objects_additional(&table, mode == Mode::additional_views);
    EXPECT_EQ(result, 0);
    EXPECT_NE(table, nullptr);
    return table;
}

inline int check(Mode mode, HASH_HEAD* table, bool write_report) {
    if (mode == Mode::plain) return KESTAL_are_draft_objects_const(table, write_report);
    return KESTAL_are_draft_objects_const_additional(table, mode == Mode::additional_views,
                                                     write_report);
}

// The three lines of a violated constancy as they reach the host log: each
// text carries its own newline and the message channel adds one.
inline std::string violation_text(int total, int deleted, int changed, int created) {
    return "KESTAL - Total number of drafting objects compared " + std::to_string(total) +
           "\n\n" + "KESTAL - " + std::to_string(deleted) + " obj deleted, " +
           std::to_string(changed) + " obj changed, " + std::to_string(created) +
           " obj created after update\n\n" + "ERROR: Drafting object constancy is violated\n\n";
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One run: before is the work part while the table is recorded, after is
// loaded as the update, then one check.
struct RunResult {
    int verdict = -1;
    std::string log;           // the host log of the check alone
    std::string report_path;   // empty when no report was opened
};

inline RunResult run_once(Mode mode, const hostsim::Part& before, const hostsim::Part& after,
                          bool write_report) {
    RunResult result;
    hostsim::load(before);
    HASH_HEAD* table = record(mode);
    hostsim::load(after);
    hostsim::clear_log();
    result.verdict = check(mode, table, write_report);
    result.log = hostsim::log_text();
    result.report_path = hostsim::last_opened_path();
    KESTAL_free_draft_objects(table);
    return result;
}

// A part with a drawing of two member views, a note and a dimension.
inline hostsim::Part small_sheet() {
    hostsim::Part part;
    part.file = "sheet.prt";
    part.drawing(1, "SHEET 1", {2, 3});
    part.view(2, "FRONT@1").borders = {{0, 0, 100, 80}};
    part.view(3, "TOP@2").borders = {{0, 100, 100, 180}};
    part.note(10).at({10, 20, 0}).with_text({"NOTE A"});
    part.dimension(20).at({50, 5, 0}).with_text({"25.4"});
    return part;
}

#endif
