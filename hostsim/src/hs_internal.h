/*
 * What the parts of hostsim share among themselves: call accounting and fault
 * injection, the debugging allocator, the log, text objects, and the model
 * queries that the system services need. Nothing outside hostsim includes it.
 */
#ifndef HOSTSIM_HS_INTERNAL_H
#define HOSTSIM_HS_INTERNAL_H

#include <cstddef>
#include <string>

#include "hostsim/hostsim.h"
#include "hostsim/testing.h"

namespace hostsim {
namespace internal {

// ---- Calls and faults (core.cpp). Every host operation starts with
// HS_ENTER: the call is counted and an injected fault for it fires here.
// Each use keeps its operation's record in a static of its own, so a call
// finds its count without a lookup.
struct CallSite {
    const char* operation;
    void* record;  // the operation's record, found on the first call
};
void enter(CallSite& site, tag_t tag);
// The operation must be a string literal ("" makes anything else a compile
// error): the trace keeps the address of its name.
#define HS_ENTER_TAG(operation, tag)                                              \
    do {                                                                          \
        static ::hostsim::internal::CallSite hs_call_site{"" operation, nullptr}; \
        ::hostsim::internal::enter(hs_call_site, tag);                            \
    } while (0)
#define HS_ENTER(operation) HS_ENTER_TAG(operation, 0)

// ---- Memory (memory.cpp). Blocks handed to the library are tracked by kind;
// freeing an unknown or freed block aborts with a message naming the operation.
void* alloc_block(std::size_t size, BlockKind kind, bool zero);
void free_block(void* block, const char* operation);
// Kinds that a free operation accepts, as a bit mask.
constexpr unsigned kind_bit(BlockKind kind) { return 1u << static_cast<unsigned>(kind); }
// free_block for a block that must be of one of the kinds (else abort).
void free_block_of(void* block, const char* operation, unsigned kinds);
// Aborts unless the block is live and of one of the kinds (before a destructor runs on it).
void check_block(const void* block, const char* operation, unsigned kinds);
// Kind of a live block; false when the address is not a live block.
bool block_kind(const void* block, BlockKind* kind, std::size_t* size, unsigned long* number);
// A host string (heap copy) of the given kind.
char* host_string(const std::string& text, BlockKind kind);
[[noreturn]] void abort_with(const std::string& message);

// ---- Log (error.cpp): one entry per call, the text it gave and its format.
void log_append(const char* format, const std::string& text);

// ---- Text objects (text.cpp); text_utf8 is in hostsim/testing.h.
TEXT_s* make_text(const std::string& utf8);

// ---- Files (fm.cpp): a report never replaces a file registered with
// protect_path (hostsim/testing.h).

// ---- Model queries the services need (model.cpp): part_attribute
// (hostsim/testing.h).

// ---- Switches (switches.cpp): whether unit conversion composes (a test's
// host that breaks the property the text capture relies on).
bool composing_conversion();

// ---- Resets, each called by hostsim::reset() (core.cpp).
void reset_memory();
void reset_log();
void reset_errors();
void reset_files();
void reset_switches();
void reset_model();

}  // namespace internal
}  // namespace hostsim

#endif
