/*
 * Call accounting, the call trace and fault injection for every host
 * operation (one record per operation name: its call count and the faults
 * waiting for it), and the reset that gives each test a fresh host.
 */
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hs_internal.h"

namespace hostsim {

namespace {

struct Operation {
    unsigned long calls = 0;
    std::vector<std::pair<unsigned long, int>> on_call;  // (call number, code), each fires once
    std::vector<std::pair<tag_t, int>> on_tag;           // (tag, code), fire on every call
    std::vector<std::pair<unsigned long, std::function<void()>>> call_backs;  // each runs once
};

struct Calls {
    // Never erased: each HS_ENTER keeps a pointer to its operation's record.
    std::unordered_map<std::string, Operation> by_name;
    bool armed = false;  // any fault waiting at all
    bool fired = false;
    bool tracing = false;
    std::vector<TraceEntry> trace;
};

// Never destroyed: host calls may come from static destructors at exit.
// Made on first use through a plain pointer, as every host call reads it.
Calls* the_calls = nullptr;

Calls& calls_state() {
    if (__builtin_expect(the_calls == nullptr, 0)) the_calls = new Calls;
    return *the_calls;
}

Operation& operation_named(const std::string& name) { return calls_state().by_name[name]; }

void disarm_all() {
    Calls& state = calls_state();
    for (auto& entry : state.by_name) {
        entry.second.on_call.clear();
        entry.second.on_tag.clear();
        entry.second.call_backs.clear();
    }
    state.armed = false;
    state.fired = false;
}

[[noreturn]] void fire(const char* operation, int code) {
    calls_state().fired = true;
    ERROR_raise("hostsim", 0, code, (std::string("injected failure of ") + operation).c_str());
}

// The trace and the faults of a call already counted: only while tracing or
// while a fault waits.
__attribute__((noinline)) void watch_call(const char* operation, Operation* record, tag_t tag) {
    Calls& state = calls_state();
    // The name is a string literal: its address stays valid for the trace.
    if (state.tracing) state.trace.push_back({operation, tag});
    if (!state.armed) return;
    for (auto it = record->call_backs.begin(); it != record->call_backs.end(); ++it) {
        if (it->first == record->calls) {
            // Taken out first: the call back may call host operations itself.
            std::function<void()> call_back = std::move(it->second);
            record->call_backs.erase(it);
            call_back();
            break;
        }
    }
    for (auto it = record->on_call.begin(); it != record->on_call.end(); ++it) {
        if (it->first == record->calls) {
            int code = it->second;
            record->on_call.erase(it);
            fire(operation, code);
        }
    }
    if (tag != NULL_TAG) {
        for (const auto& fault : record->on_tag) {
            if (fault.first == tag) fire(operation, fault.second);
        }
    }
}

}  // namespace

namespace internal {

// Counts the call, then fires a fault waiting for this call or this tag.
// Every host call comes through here; the site's record is found by name on
// its first call and kept.
namespace {
// Out of line, so that a counted call saves no registers for it.
__attribute__((noinline, cold)) void find_record(CallSite& site) {
    site.record = &calls_state().by_name[site.operation];
}
}  // namespace

void enter(CallSite& site, tag_t tag) {
    if (__builtin_expect(site.record == nullptr, 0)) find_record(site);
    Operation* record = static_cast<Operation*>(site.record);
    ++record->calls;
    const Calls& state = *the_calls;
    if (__builtin_expect(state.tracing || state.armed, 0)) watch_call(site.operation, record, tag);
}

}  // namespace internal

// Model first: it may still release blocks; memory last, forgetting the rest.
void reset() {
    Calls& state = calls_state();
    disarm_all();
    for (auto& entry : state.by_name) entry.second.calls = 0;
    state.trace.clear();
    internal::reset_model();
    internal::reset_files();
    internal::reset_errors();
    internal::reset_log();
    internal::reset_switches();
    internal::reset_memory();
}

void fail_call(const std::string& operation, unsigned long nth, int code) {
    if (nth == 0) throw std::invalid_argument("hostsim::fail_call: nth counts from 1");
    Operation& record = operation_named(operation);
    record.on_call.emplace_back(record.calls + nth, code);
    calls_state().armed = true;
}

void fail_for_tag(const std::string& operation, tag_t tag, int code) {
    if (tag == NULL_TAG)
        throw std::invalid_argument("hostsim::fail_for_tag: tag 0 names no object");
    operation_named(operation).on_tag.emplace_back(tag, code);
    calls_state().armed = true;
}

void call_back(const std::string& operation, unsigned long nth, std::function<void()> action) {
    if (nth == 0) throw std::invalid_argument("hostsim::call_back: nth counts from 1");
    Operation& record = operation_named(operation);
    record.call_backs.emplace_back(record.calls + nth, std::move(action));
    calls_state().armed = true;
}

void clear_faults() { disarm_all(); }

unsigned long calls(const std::string& operation) {
    const Calls& state = calls_state();
    auto it = state.by_name.find(operation);
    return it == state.by_name.end() ? 0 : it->second.calls;
}

// Only operations called since the reset.
std::map<std::string, unsigned long> all_calls() {
    std::map<std::string, unsigned long> result;
    for (const auto& entry : calls_state().by_name) {
        if (entry.second.calls > 0) result.emplace(entry.first, entry.second.calls);
    }
    return result;
}

bool fault_fired() { return calls_state().fired; }

void set_trace(bool on) { calls_state().tracing = on; }

bool trace_on() { return calls_state().tracing; }

const std::vector<TraceEntry>& trace() { return calls_state().trace; }

void clear_trace() { calls_state().trace.clear(); }

std::string trace_text() {
    std::string text;
    for (const TraceEntry& entry : calls_state().trace) {
        text += entry.operation;
        text += ' ';
        text += std::to_string(entry.tag);
        text += '\n';
    }
    return text;
}

bool write_trace(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string text = trace_text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace hostsim
