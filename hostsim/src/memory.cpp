/*
 * The host allocator: SM_* and the blocks hostsim hands to the library.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs_internal.h"

namespace hostsim {
namespace internal {

void* alloc_block(std::size_t size, BlockKind, bool zero) {
    void* block = std::malloc(size ? size : 1);
    if (zero) std::memset(block, 0, size);
    return block;
}
void free_block(void* block, const char*) { std::free(block); }
bool block_kind(const void*, BlockKind*, std::size_t*, unsigned long*) { return false; }
char* host_string(const std::string& text, BlockKind kind) {
    char* s = static_cast<char*>(alloc_block(text.size() + 1, kind, false));
    std::memcpy(s, text.c_str(), text.size() + 1);
    return s;
}
void abort_with(const std::string& message) {
    std::fprintf(stderr, "hostsim: %s\n", message.c_str());
    std::abort();
}
void reset_memory() {}

}  // namespace internal

std::size_t live_blocks() { return 0; }
std::size_t live_blocks(BlockKind) { return 0; }
std::size_t live_bytes() { return 0; }
std::size_t peak_bytes() { return 0; }
std::string describe_live_blocks() { return std::string(); }
void set_fast_accounting(bool) {}

}  // namespace hostsim

using namespace hostsim;

void* SM_alloc(host_size_t size) { return internal::alloc_block(size, BlockKind::alloc, false); }
void* SM_alloc_persistent(host_size_t size) {
    return internal::alloc_block(size, BlockKind::persistent, false);
}
void* SM_calloc_persistent(host_size_t count, host_size_t size) {
    return internal::alloc_block(std::size_t(count) * size, BlockKind::persistent, true);
}
void SM_free(void* block) { internal::free_block(block, "SM_free"); }
char* SM_string_copy(const char* text) { return internal::host_string(text ? text : "", BlockKind::string); }
char* SM_string_append(char* string, const char* more) {
    std::string joined = std::string(string ? string : "") + (more ? more : "");
    if (string) internal::free_block(string, "SM_string_append");
    return internal::host_string(joined, BlockKind::string);
}
