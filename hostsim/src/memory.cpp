/*
 * The host allocator as a debugging allocator: SM_* and every block hostsim
 * hands to the library are tracked with kind, size and allocation number, so
 * tests see leaks, double frees, foreign frees and frees with the wrong function.
 *
 * Sections: block bookkeeping (full and fast accounting, the pool of small
 * fast blocks), the internal face, the hostsim face, the SM_* operations.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "hs_internal.h"

namespace hostsim {
namespace internal {

namespace {

// Full accounting surrounds each block with guard bytes, fills new blocks
// with kFreshByte (so reads of unset memory show) and freed ones with
// kDeadByte, and keeps the freed block in a quarantine for a while so that a
// second free is named as such and a write after free is caught.
constexpr std::size_t kGuard = 16;  // keeps the malloc alignment of the user block
constexpr unsigned char kGuardByte = 0xFD;
constexpr unsigned char kFreshByte = 0xCD;
constexpr unsigned char kDeadByte = 0xDD;
constexpr std::size_t kQuarantine = 512;

// Fast accounting (the tool by default, benchmarks) keeps a small header in
// front of each block: counts and sizes stay right and frees are still
// checked by kind, but there are no guards, fills or registry. Blocks of up
// to kPoolMax bytes come from slabs of hostsim's own, carved in steps of 8
// bytes with a header of 8 and reused through a free list per size: malloc's
// own header and rounding would cost as much again. Bigger ones come from
// malloc with a 32-byte header, keeping its alignment. Either way the 8 bytes
// just before the block are a Tail, whose mark says which it is.
constexpr uint32_t kPoolLive = 0x4b535050, kPoolFreed = 0x4b535046;
constexpr uint32_t kBigLive = 0x4b53484d, kBigFreed = 0x4b534446;
constexpr uint32_t kSlabMagic = 0x4b53534c;
constexpr std::size_t kPoolMax = 512;
constexpr std::size_t kPoolStep = 8;
constexpr std::size_t kPoolClasses = kPoolMax / kPoolStep + 1;
constexpr std::size_t kSlab = std::size_t(1) << 20;  // bytes, and the slabs' alignment

struct Tail {
    uint32_t info;  // pooled: size | kind << 24; big: kind
    uint32_t mark;
};

// In front of a big block; its Tail ends it.
struct alignas(16) BigHeader {
    uint64_t size;
    uint32_t epoch;
    uint32_t unused[3];
    Tail tail;
};
static_assert(sizeof(BigHeader) == 32, "a big block keeps malloc's alignment");

// At the start of each slab: its first chunk follows.
struct alignas(16) SlabHeader {
    uint32_t magic;
    uint32_t epoch;
};

// A free pooled chunk keeps the next free one of its size in its first bytes.
struct FreeChunk {
    FreeChunk* next;
};

struct Pool {
    FreeChunk* free[kPoolClasses] = {};
    unsigned char* next = nullptr;  // bump pointer into the newest slab
    unsigned char* end = nullptr;
    std::vector<SlabHeader*> slabs;      // this epoch's, reused after a reset with none live
    std::size_t carved = 0;              // how many of them have been begun
    std::vector<SlabHeader*> forgotten;  // never released: their blocks outlived a reset
};

struct Info {
    std::size_t size;
    unsigned long number;
    BlockKind kind;
};

struct Freed {
    unsigned char* user;
    Info info;
};

struct State {
    std::unordered_map<const void*, Info> live;   // full accounting
    std::unordered_map<const void*, Info> freed;  // the quarantine's blocks
    std::vector<Freed> quarantine;                // ring of kQuarantine
    std::vector<void*> forgotten;                 // raw blocks live at a reset
    std::size_t quarantine_next = 0;
    std::size_t count = 0;
    std::size_t count_of[static_cast<int>(BlockKind::count_)] = {};
    std::size_t fast_count = 0;
    Pool pool;
    std::size_t bytes = 0;
    std::size_t peak = 0;
    unsigned long number = 0;
    uint32_t epoch = 1;
    bool fast = false;
};

// Never destroyed: blocks may be freed from static destructors at exit.
// Made on first use through a plain pointer: every block operation asks for
// it, and a function-local static would cost a guarded call each time.
State* the_state = nullptr;

inline State& state() {
    if (__builtin_expect(the_state == nullptr, 0)) the_state = new State;
    return *the_state;
}

const char* kind_name(BlockKind kind) {
    static const char* const names[] = {"alloc",  "persistent", "string", "text",
                                        "locale", "ustring",    "host",   "parser"};
    unsigned index = static_cast<unsigned>(kind);
    return index < sizeof names / sizeof names[0] ? names[index] : "unknown";
}

// Which operation releases a block of the kind (for the abort message).
const char* releaser_of(BlockKind kind) {
    switch (kind) {
    case BlockKind::text: return "TEXT_free";
#ifdef KESTAL_BUILD32
    case BlockKind::locale: return "TEXT_free_locale";
#endif
    case BlockKind::ustring: return "the UString that owns it";
    case BlockKind::parser: return "TC_PARSE_free or TC_PARSE_free_token";
    default: return "SM_free";
    }
}

std::string describe(const void* block, const Info& info) {
    char text[160];
    std::snprintf(text, sizeof text, "%p (%s block of %zu bytes, #%lu)", block,
                  kind_name(info.kind), info.size, info.number);
    return text;
}

[[noreturn]] void raise_out_of_memory(std::size_t size) {
    char message[96];
    std::snprintf(message, sizeof message, "out of memory: cannot allocate %zu bytes", size);
    ERROR_raise("hostsim", __LINE__, out_of_memory_code, message);
}

void count_in(BlockKind kind, std::size_t size) {
    State& s = state();
    ++s.count;
    ++s.count_of[static_cast<int>(kind)];
    s.bytes += size;
    if (s.bytes > s.peak) s.peak = s.bytes;
}

void count_out(BlockKind kind, std::size_t size) {
    State& s = state();
    --s.count;
    --s.count_of[static_cast<int>(kind)];
    s.bytes -= size;
}

bool guards_intact(const unsigned char* guard) {
    for (std::size_t i = 0; i < kGuard; ++i) {
        if (guard[i] != kGuardByte) return false;
    }
    return true;
}

Tail* tail_of(const void* block) {
    return reinterpret_cast<Tail*>(
               const_cast<unsigned char*>(static_cast<const unsigned char*>(block))) -
           1;
}

SlabHeader* slab_of(const void* block) {
    return reinterpret_cast<SlabHeader*>(reinterpret_cast<uintptr_t>(block) & ~(kSlab - 1));
}

// What the fast accounting knows of a block: its tail, or null when no fast
// block of this epoch can be there. Reads the bytes before the address (and
// for a pooled one its slab's header): only done while fast blocks live.
Tail* fast_tail(const void* block, Info* info) {
    State& s = state();
    if (s.fast_count == 0 || reinterpret_cast<uintptr_t>(block) % alignof(Tail) != 0) {
        return nullptr;
    }
    Tail* tail = tail_of(block);
    if (tail->mark == kPoolLive || tail->mark == kPoolFreed) {
        const SlabHeader* slab = slab_of(block);
        if (slab->magic != kSlabMagic || slab->epoch != s.epoch) return nullptr;
        *info = {tail->info & 0xFFFFFF, 0, static_cast<BlockKind>(tail->info >> 24)};
        return tail;
    }
    if (tail->mark == kBigLive || tail->mark == kBigFreed) {
        if (reinterpret_cast<uintptr_t>(block) % alignof(BigHeader) != 0) return nullptr;
        const BigHeader* header = reinterpret_cast<const BigHeader*>(block) - 1;
        if (header->epoch != s.epoch) return nullptr;
        *info = {static_cast<std::size_t>(header->size), 0, static_cast<BlockKind>(tail->info)};
        return tail;
    }
    return nullptr;
}

bool is_freed(const Tail* tail) { return tail->mark == kPoolFreed || tail->mark == kBigFreed; }

// The next slab to carve: the pool's next one, or a new one, aligned to its
// size so that a block finds it.
void new_slab(State& s) {
    void* memory;
    if (s.pool.carved < s.pool.slabs.size()) {
        memory = s.pool.slabs[s.pool.carved++];
    } else {
        memory = std::aligned_alloc(kSlab, kSlab);
        if (!memory) raise_out_of_memory(kSlab);
        SlabHeader* slab = static_cast<SlabHeader*>(memory);
        *slab = {kSlabMagic, s.epoch};
        s.pool.slabs.push_back(slab);
        s.pool.carved = s.pool.slabs.size();
    }
    s.pool.next = static_cast<unsigned char*>(memory) + sizeof(SlabHeader);
    s.pool.end = static_cast<unsigned char*>(memory) + kSlab;
}

// A block of at most kPoolMax bytes under fast accounting.
void* pool_alloc(State& s, std::size_t size, BlockKind kind) {
    const std::size_t step = (size + kPoolStep - 1) / kPoolStep;
    unsigned char* chunk;
    if (FreeChunk* reused = s.pool.free[step]) {
        s.pool.free[step] = reused->next;
        chunk = reinterpret_cast<unsigned char*>(reused) - sizeof(Tail);
    } else {
        // An empty block still gets a step, so that it can be freed into the list.
        const std::size_t bytes = sizeof(Tail) + (step == 0 ? kPoolStep : step * kPoolStep);
        if (static_cast<std::size_t>(s.pool.end - s.pool.next) < bytes) new_slab(s);
        chunk = s.pool.next;
        s.pool.next += bytes;
    }
    Tail* tail = reinterpret_cast<Tail*>(chunk);
    *tail = {static_cast<uint32_t>(size) | static_cast<uint32_t>(kind) << 24, kPoolLive};
    return tail + 1;
}

void* big_alloc(State& s, std::size_t size, BlockKind kind) {
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(BigHeader)) {
        raise_out_of_memory(size);
    }
    BigHeader* header = static_cast<BigHeader*>(std::malloc(sizeof(BigHeader) + size));
    if (!header) raise_out_of_memory(size);
    *header = {size, s.epoch, {0, 0, 0}, {static_cast<uint32_t>(kind), kBigLive}};
    return header + 1;
}

// Releases a fast block that check_live found live.
void fast_free(State& s, void* block, const Info& info) {
    Tail* tail = tail_of(block);
    if (tail->mark == kPoolLive) {
        tail->mark = kPoolFreed;
        const std::size_t step = (info.size + kPoolStep - 1) / kPoolStep;
        FreeChunk* chunk = static_cast<FreeChunk*>(block);
        chunk->next = s.pool.free[step];
        s.pool.free[step] = chunk;
        return;
    }
    tail->mark = kBigFreed;
    std::free(static_cast<BigHeader*>(block) - 1);
}

// Releases a quarantined block for good, checking that nobody wrote to it
// after it was freed.
void release_quarantined(const Freed& old) {
    const unsigned char* user = old.user;
    for (std::size_t i = 0; i < old.info.size; ++i) {
        if (user[i] != kDeadByte) {
            abort_with("block " + describe(user, old.info) + " was written after it was freed");
        }
    }
    state().freed.erase(user);
    std::free(const_cast<unsigned char*>(user) - kGuard);
}

// The aborts of a refused block, out of line and cold, so that the checks
// that every block operation makes stay small.
[[noreturn]] __attribute__((noinline, cold)) void refuse_freed(const char* operation,
                                                               const void* block,
                                                               const Info& info) {
    abort_with(std::string(operation) + ": " + describe(block, info) + " was already freed");
}

[[noreturn]] __attribute__((noinline, cold)) void refuse_unknown(const char* operation,
                                                                 const void* block) {
    auto dead = state().freed.find(block);
    if (dead != state().freed.end()) refuse_freed(operation, block, dead->second);
    char text[64];
    std::snprintf(text, sizeof text, "%p", block);
    abort_with(std::string(operation) + ": " + text + " is not a live host block");
}

[[noreturn]] __attribute__((noinline, cold)) void refuse_kind(const char* operation,
                                                              const void* block, const Info& info) {
    abort_with(std::string(operation) + ": " + describe(block, info) + " must be released with " +
               releaser_of(info.kind));
}

[[noreturn]] __attribute__((noinline, cold)) void refuse_guards(const char* operation,
                                                                const void* block, const Info& info,
                                                                const char* where) {
    abort_with(std::string(operation) + ": the guard bytes " + where + " " + describe(block, info) +
               " were overwritten");
}

// check_live for any block: the registry first, then the fast headers.
__attribute__((noinline)) void check_any(const void* block, const char* operation, unsigned kinds,
                                         Info* info, bool* is_fast) {
    State& s = state();
    auto it = s.live.empty() ? s.live.end() : s.live.find(block);
    if (it != s.live.end()) {
        *info = it->second;
        *is_fast = false;
    } else if (Tail* tail = fast_tail(block, info)) {
        if (is_freed(tail)) refuse_freed(operation, block, *info);
        *is_fast = true;
    } else {
        refuse_unknown(operation, block);
    }
    if (!(kinds & kind_bit(info->kind))) refuse_kind(operation, block, *info);
    if (!*is_fast) {
        const unsigned char* user = static_cast<const unsigned char*>(block);
        if (!guards_intact(user - kGuard)) refuse_guards(operation, block, *info, "before");
        if (!guards_intact(user + info->size)) refuse_guards(operation, block, *info, "after");
    }
}

// The checks every free makes, whatever accounting the block has. On return
// the block is known to be live and of an accepted kind. A live pooled block
// with no registry in use (the fast accounting's usual case) is settled here.
inline void check_live(const void* block, const char* operation, unsigned kinds, Info* info,
                       bool* is_fast) {
    State& s = state();
    if (s.live.empty() && s.fast_count != 0 && reinterpret_cast<uintptr_t>(block) % 8 == 0) {
        const Tail* tail = tail_of(block);
        const SlabHeader* slab = slab_of(block);
        if (tail->mark == kPoolLive && slab->epoch == s.epoch && slab->magic == kSlabMagic) {
            const uint32_t kind = tail->info >> 24;
            *info = {tail->info & 0xFFFFFF, 0, static_cast<BlockKind>(kind)};
            *is_fast = true;
            if (!(kinds & (1u << kind))) refuse_kind(operation, block, *info);
            return;
        }
    }
    check_any(block, operation, kinds, info, is_fast);
}

constexpr unsigned kAllKinds = (1u << static_cast<unsigned>(BlockKind::count_)) - 1;

}  // namespace

// A new tracked block; zero-filled when asked, else filled with kFreshByte.
// Raises a host error when the memory cannot be had (the host never answers null).
void* alloc_block(std::size_t size, BlockKind kind, bool zero) {
    State& s = state();
    if (s.fast) {
        void* user = size <= kPoolMax ? pool_alloc(s, size, kind) : big_alloc(s, size, kind);
        if (zero) std::memset(user, 0, size);
        ++s.fast_count;
        ++s.number;
        count_in(kind, size);
        return user;
    }
    if (size > std::numeric_limits<std::size_t>::max() - 2 * kGuard) raise_out_of_memory(size);
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(size + 2 * kGuard));
    if (!raw) raise_out_of_memory(size);
    unsigned char* user = raw + kGuard;
    std::memset(raw, kGuardByte, kGuard);
    std::memset(user + size, kGuardByte, kGuard);
    std::memset(user, zero ? 0 : kFreshByte, size);
    // An address leaves the quarantine before malloc can hand it out again;
    // this only drops an entry that could name a stale block in a message.
    s.freed.erase(user);
    s.live.emplace(user, Info{size, ++s.number, kind});
    count_in(kind, size);
    return user;
}

void free_block_of(void* block, const char* operation, unsigned kinds) {
    if (!block) return;
    Info info;
    bool is_fast;
    check_live(block, operation, kinds, &info, &is_fast);
    State& s = state();
    count_out(info.kind, info.size);
    if (is_fast) {
        --s.fast_count;
        fast_free(s, block, info);
        return;
    }
    s.live.erase(block);
    unsigned char* user = static_cast<unsigned char*>(block);
    std::memset(user, kDeadByte, info.size);
    s.freed.emplace(user, info);
    if (s.quarantine.size() < kQuarantine) {
        s.quarantine.push_back({user, info});
    } else {
        release_quarantined(s.quarantine[s.quarantine_next]);
        s.quarantine[s.quarantine_next] = {user, info};
        s.quarantine_next = (s.quarantine_next + 1) % kQuarantine;
    }
}

void free_block(void* block, const char* operation) { free_block_of(block, operation, kAllKinds); }

void check_block(const void* block, const char* operation, unsigned kinds) {
    if (!block) return;
    Info info;
    bool is_fast;
    check_live(block, operation, kinds, &info, &is_fast);
}

bool block_kind(const void* block, BlockKind* kind, std::size_t* size, unsigned long* number) {
    State& s = state();
    Info info;
    auto it = s.live.find(block);
    if (it != s.live.end()) {
        info = it->second;
    } else if (Tail* tail = fast_tail(block, &info)) {
        if (is_freed(tail)) return false;
    } else {
        return false;
    }
    if (kind) *kind = info.kind;
    if (size) *size = info.size;
    if (number) *number = info.number;
    return true;
}

char* host_string(const std::string& text, BlockKind kind) {
    char* string = static_cast<char*>(alloc_block(text.size() + 1, kind, false));
    std::memcpy(string, text.c_str(), text.size() + 1);
    return string;
}

void abort_with(const std::string& message) {
    std::fprintf(stderr, "hostsim: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

// At a reset with no fast block live the slabs serve the next epoch, carved
// afresh from the first, so that every host after a reset meets its blocks
// laid out alike (in the order it asks for them), not in the order the last
// host freed them; else their blocks are forgotten with the others, and the
// slabs kept.
void reset_pool(State& s) {
    ++s.epoch;
    if (s.fast_count == 0) {
        for (SlabHeader* slab : s.pool.slabs) slab->epoch = s.epoch;
    } else {
        s.pool.forgotten.insert(s.pool.forgotten.end(), s.pool.slabs.begin(), s.pool.slabs.end());
        s.pool.slabs.clear();
    }
    std::fill(std::begin(s.pool.free), std::end(s.pool.free), nullptr);
    s.pool.next = s.pool.end = nullptr;
    s.pool.carved = 0;
}

}  // namespace

// Forgets every block (they are not freed: the library may still point at
// them, and kept here they stay reachable rather than leaked) and releases
// the quarantine, which only hostsim can reach.
void reset_memory() {
    State& s = state();
    for (const auto& block : s.live) {
        s.forgotten.push_back(
            const_cast<unsigned char*>(static_cast<const unsigned char*>(block.first)) - kGuard);
    }
    for (const Freed& old : s.quarantine) std::free(old.user - kGuard);
    s.quarantine.clear();
    s.quarantine_next = 0;
    s.freed.clear();
    s.live.clear();
    s.count = 0;
    std::fill(std::begin(s.count_of), std::end(s.count_of), 0);
    reset_pool(s);
    s.fast_count = 0;
    s.bytes = 0;
    s.peak = 0;
    s.number = 0;
    s.fast = false;
}

}  // namespace internal

std::size_t live_blocks() { return internal::state().count; }

std::size_t live_blocks(BlockKind kind) {
    unsigned index = static_cast<unsigned>(kind);
    return index < static_cast<unsigned>(BlockKind::count_) ? internal::state().count_of[index] : 0;
}

std::size_t live_bytes() { return internal::state().bytes; }

std::size_t peak_bytes() { return internal::state().peak; }

// Lines in allocation order: "<kind> block of <size> bytes, #<number>".
std::string describe_live_blocks() {
    const internal::State& s = internal::state();
    std::vector<std::pair<const void*, internal::Info>> blocks(s.live.begin(), s.live.end());
    std::sort(blocks.begin(), blocks.end(),
              [](const auto& a, const auto& b) { return a.second.number < b.second.number; });
    std::string text;
    for (const auto& block : blocks) {
        char line[128];
        std::snprintf(line, sizeof line, "%s block of %zu bytes, #%lu\n",
                      internal::kind_name(block.second.kind), block.second.size,
                      block.second.number);
        text += line;
    }
    if (s.fast_count > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "%zu blocks under fast accounting (no details)\n",
                      s.fast_count);
        text += line;
    }
    return text;
}

// Blocks allocated before a switch keep their accounting: frees find them
// either way.
void set_fast_accounting(bool fast) { internal::state().fast = fast; }

}  // namespace hostsim

using namespace hostsim;

namespace {
// What SM_free takes. The earlier host's locale strings have an allocator of
// their own (TEXT_free_locale), so SM_free refuses them there.
constexpr unsigned kSmFreeKinds =
    internal::kind_bit(BlockKind::alloc) | internal::kind_bit(BlockKind::persistent) |
    internal::kind_bit(BlockKind::string) | internal::kind_bit(BlockKind::host)
#ifndef KESTAL_BUILD32
    | internal::kind_bit(BlockKind::locale)
#endif
    ;
}  // namespace

void* SM_alloc(host_size_t size) {
    HS_ENTER("SM_alloc");
    return internal::alloc_block(size, BlockKind::alloc, false);
}

// Size 0 gives a real (empty) block, which SM_free takes like any other.
void* SM_alloc_persistent(host_size_t size) {
    HS_ENTER("SM_alloc_persistent");
    return internal::alloc_block(size, BlockKind::persistent, false);
}

void* SM_calloc_persistent(host_size_t count, host_size_t size) {
    HS_ENTER("SM_calloc_persistent");
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        ERROR_raise("hostsim", __LINE__, out_of_memory_code,
                    "out of memory: SM_calloc_persistent count times size overflows");
    }
    return internal::alloc_block(std::size_t(count) * size, BlockKind::persistent, true);
}

void SM_free(void* block) {
    HS_ENTER("SM_free");
    internal::free_block_of(block, "SM_free", kSmFreeKinds);
}

char* SM_string_copy(const char* text) {
    HS_ENTER("SM_string_copy");
    return internal::host_string(text ? text : "", BlockKind::string);
}

// The old string is released (it must be one SM_free takes); null starts afresh.
char* SM_string_append(char* string, const char* more) {
    HS_ENTER("SM_string_append");
    internal::check_block(string, "SM_string_append", kSmFreeKinds);
    std::string joined = string ? string : "";
    if (more) joined += more;
    char* result = internal::host_string(joined, BlockKind::string);
    internal::free_block_of(string, "SM_string_append", kSmFreeKinds);
    return result;
}
