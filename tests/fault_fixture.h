/*
 * Helpers of the fault sweep, file manager failure and extremes suites: the
 * three recording modes as one switch, the export calls by mode, and a call
 * wrapper that turns a host error reaching the caller into a value.
 */
#ifndef KESTAL_TESTS_FAULT_FIXTURE_H
#define KESTAL_TESTS_FAULT_FIXTURE_H

#include <functional>
#include <string>

#include "host_test.h"
#include "hostsim/hostsim.h"
#include "kestal.h"

namespace faults {

// The host error codes that the exports log instead of passing on.
constexpr int unknown_record_type = 733041;
constexpr int unknown_object_type = 733042;
// The log lines the exports write for them.
constexpr const char* unknown_record_type_line = "record type is not known to kestal_rec\n";
constexpr const char* unknown_object_type_line = "object type is not known to kestal\n";

enum class Mode { plain, additional, additional_views };

inline const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain: return "plain";
    case Mode::additional: return "additional";
    case Mode::additional_views: return "additional_views";
    }
    return "?";
}

// The recording export of the mode; table stays as it was when the export
// does not store one.
inline int record(Mode mode, HASH_HEAD** table) {
    if (mode == Mode::plain) return KESTAL_record_draft_objects(table);
    return KESTAL_record_draft_objects_additional(table, mode == Mode::additional_views);
}

// The check export that goes with the mode.
inline int check(Mode mode, HASH_HEAD* table, bool write_report) {
    if (mode == Mode::plain) return KESTAL_are_draft_objects_const(table, write_report);
    return KESTAL_are_draft_objects_const_additional(table, mode == Mode::additional_views,
                                                     write_report);
}

// What became of one call: its result, or the host error that reached the caller.
struct CallResult {
    bool raised = false;
    int result = -1;
    int code = 0;
    std::string message;
    std::string source;
};

inline CallResult call(const std::function<int()>& f) {
    CallResult r;
    try {
        r.result = f();
    } catch (const Tarsel::Error::Exception& e) {
        r.raised = true;
        r.code = e.askCode();
        r.message = e.what();
        r.source = e.askSource();
    }
    return r;
}

// The file manager's own text for a status, as the library must pass it on.
inline std::string file_manager_text(int status) {
    C_LINE line;
    line.length = 0;
    fm1930(&status, &line);
    return std::string(line.text, static_cast<std::size_t>(line.length));
}

}  // namespace faults

#endif
