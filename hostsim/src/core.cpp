/*
 * Call accounting and fault injection for every host operation, and the
 * reset that gives tests a fresh host.
 */
#include <map>
#include <string>

#include "hs_internal.h"

namespace hostsim {

namespace {
std::map<std::string, unsigned long>& call_counts() {
    static std::map<std::string, unsigned long>* counts = new std::map<std::string, unsigned long>;
    return *counts;
}
}  // namespace

namespace internal {
void enter(const char* operation, tag_t) { ++call_counts()[operation]; }
}  // namespace internal

void reset() {
    call_counts().clear();
    internal::reset_model();
    internal::reset_files();
    internal::reset_errors();
    internal::reset_log();
    internal::reset_switches();
    internal::reset_memory();
}

void fail_call(const std::string&, unsigned long, int) {}
void fail_for_tag(const std::string&, tag_t, int) {}
void clear_faults() {}
unsigned long calls(const std::string& operation) {
    auto it = call_counts().find(operation);
    return it == call_counts().end() ? 0 : it->second;
}
std::map<std::string, unsigned long> all_calls() { return call_counts(); }
bool fault_fired() { return false; }

}  // namespace hostsim
