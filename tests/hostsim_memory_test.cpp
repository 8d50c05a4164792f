// The simulated host's allocator: what it counts, what it refuses, and how the
// two interface generations release locale strings.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_test.h"
#include "hostsim/hostsim.h"

namespace {

using hostsim::BlockKind;

// Checks the host's block accounting through its process-wide counters of live blocks, live bytes
// and peak bytes. Each block carries a kind, which decides the function that must release it.
// Fully tracked blocks have numbers and guard bytes, while fast accounting, switched on by
// set_fast_accounting, keeps the counts by lighter means. A bad free aborts the process, so those
// cases run in child processes and are matched by their message. Tests in the parent process free
// their blocks or call reset, which brings the counters back to zero.
class HostsimMemoryTest : public HostTest {};
using HostsimMemoryDeathTest = HostsimMemoryTest;

TEST_F(HostsimMemoryTest, EveryAllocatorCountsItsBlockByKindUntilSmFree) {
    struct Case {
        const char* name;
        // The std::function lets allocators that return void* and those that return char* share
        // one table.
        std::function<void*()> make;
        BlockKind kind;
        // The bytes asked for, without any overhead of the host. Strings include their terminating
        // zero: "abc" counts 4, and "ab" with "cd" appended counts 5.
        std::size_t size;
    } cases[] = {
        {"SM_alloc", [] { return SM_alloc(24); }, BlockKind::alloc, 24},
        {"SM_alloc_persistent", [] { return SM_alloc_persistent(40); }, BlockKind::persistent, 40},
        {"SM_alloc_persistent(0)", [] { return SM_alloc_persistent(0); }, BlockKind::persistent, 0},
        {"SM_calloc_persistent", [] { return SM_calloc_persistent(3, 8); }, BlockKind::persistent,
         24},
        {"SM_string_copy", [] { return SM_string_copy("abc"); }, BlockKind::string, 4},
        {"SM_string_append", [] { return SM_string_append(SM_string_copy("ab"), "cd"); },
         BlockKind::string, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* block = c.make();
        // This holds for the request of 0 bytes too: it gives a real block that counts as one live
        // block of 0 bytes and must be freed.
        ASSERT_NE(block, nullptr);
        // For the append case, one live block means that the string passed in was consumed; had it
        // been left alive, the count would be 2.
        EXPECT_EQ(hostsim::live_blocks(), 1u);
        EXPECT_EQ(hostsim::live_blocks(c.kind), 1u);
        EXPECT_EQ(hostsim::live_bytes(), c.size);
        SM_free(block);
        EXPECT_EQ(hostsim::live_blocks(), 0u);
        EXPECT_EQ(hostsim::live_bytes(), 0u);
    }
}

TEST_F(HostsimMemoryTest, CallocIsZeroedAndStringsHoldTheirText) {
    auto* numbers = static_cast<unsigned char*>(SM_calloc_persistent(4, 16));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(numbers[i], 0) << "byte " << i;
    char* text = SM_string_copy("alpha");
    // The append takes over its first argument, so the old pointer must be replaced by the result
    // and not freed separately.
    text = SM_string_append(text, "-beta");
    EXPECT_STREQ(text, "alpha-beta");
    // A null first argument starts a new string, which the caller owns like any other.
    char* started = SM_string_append(nullptr, "gamma");
    EXPECT_STREQ(started, "gamma");
    // The three are numbers, text and started; the append to text left no extra block behind.
    EXPECT_EQ(hostsim::live_blocks(), 3u);
    SM_free(numbers);
    SM_free(text);
    SM_free(started);
}

TEST_F(HostsimMemoryTest, PeakBytesRemembersTheHighestLevel) {
    void* a = SM_alloc(100);
    void* b = SM_alloc(50);
    SM_free(a);
    void* c = SM_alloc(10);
    // The level runs 100, 150, 50, 60. The peak stays at 150, although the last allocation raised
    // the level again from 50.
    EXPECT_EQ(hostsim::live_bytes(), 60u);
    EXPECT_EQ(hostsim::peak_bytes(), 150u);
    SM_free(b);
    SM_free(c);
}

TEST_F(HostsimMemoryTest, DescribeLiveBlocksNamesALeakedBlock) {
    void* first = SM_alloc(8);
    char* leaked = SM_string_copy("leak");
    SM_free(first);
    // Blocks are numbered from 1 in order of allocation, and a free does not renumber them: the
    // freed block was #1, so the string is #2. Its 5 bytes are "leak" and the terminating zero.
    EXPECT_EQ(hostsim::describe_live_blocks(), "string block of 5 bytes, #2\n");
    SM_free(leaked);
    EXPECT_EQ(hostsim::describe_live_blocks(), "");
}

TEST_F(HostsimMemoryTest, ResetForgetsLiveBlocks) {
    // Both results are dropped on purpose. After a reset the host no longer knows such pointers,
    // and passing one to SM_free would abort.
    SM_alloc(16);
    SM_string_copy("kept by nobody");
    ASSERT_EQ(hostsim::live_blocks(), 2u);
    hostsim::reset();
    EXPECT_EQ(hostsim::live_blocks(), 0u);
    EXPECT_EQ(hostsim::live_bytes(), 0u);
    EXPECT_EQ(hostsim::peak_bytes(), 0u);
}

TEST_F(HostsimMemoryTest, AnImpossibleSizeRaisesAHostError) {
    try {
        // The failure comes as an exception with its own code, not as a null result, and must
        // leave no block in the count.
        SM_alloc(static_cast<host_size_t>(-1));
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::out_of_memory_code);
    }
    EXPECT_EQ(hostsim::live_blocks(), 0u);
}

TEST_F(HostsimMemoryTest, LocaleStringsAreReleasedAsTheGenerationRequires) {
    TEXT_s* text = TEXT_init_string("name");
    char* locale = nullptr;
    TEXT_to_locale(&locale, text);
    EXPECT_STREQ(locale, "name");
    // The locale string has a kind of its own, and that kind is what lets the host insist on a
    // release function that differs between the generations.
    EXPECT_EQ(hostsim::live_blocks(BlockKind::locale), 1u);
#ifdef KESTAL_BUILD32
    TEXT_free_locale(locale);
#else
    SM_free(locale);
#endif
    EXPECT_EQ(hostsim::live_blocks(BlockKind::locale), 0u);
    // The class's locale string goes back with SM_free in both generations.
    Tarsel::UString name("name");
    char* from_class = name.to_locale();
    EXPECT_STREQ(from_class, "name");
    // The string belongs to the caller, apart from the UString it came from, which is destroyed at
    // the end of the scope.
    SM_free(from_class);
    TEXT_free(text);
}

TEST_F(HostsimMemoryTest, FastAccountingKeepsCountsAndStillChecksFrees) {
    // SM_free must recognise which way a block was allocated, because this one is released after
    // the mode has changed.
    void* before = SM_alloc(8);  // a fully tracked block freed under fast accounting
    hostsim::set_fast_accounting(true);
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(SM_alloc_persistent(16));
    // 8 bytes come from the block made before the switch and 1000 times 16 from the new ones: one
    // total covers both modes.
    EXPECT_EQ(hostsim::live_bytes(), 8u + 16000u);
    TEXT_s* text = TEXT_init_string("fast");
    // The 1000 persistent blocks, the block from before the switch and the text add up to 1002.
    EXPECT_EQ(hostsim::live_blocks(), 1002u);
    EXPECT_EQ(hostsim::live_blocks(BlockKind::persistent), 1000u);
    for (void* block : blocks) SM_free(block);
    SM_free(before);
    EXPECT_EQ(hostsim::live_blocks(), 1u);
    // The abort happens in a child process, so in this process the text is still live and has to
    // be released properly below.
    EXPECT_EXIT(SM_free(text), ::testing::KilledBySignal(SIGABRT),
                "must be released with TEXT_free");
    TEXT_free(text);
    hostsim::set_fast_accounting(false);
    EXPECT_EQ(hostsim::live_blocks(), 0u);
    EXPECT_EQ(hostsim::live_bytes(), 0u);
}

// Fast accounting serves small blocks from slabs of its own and big ones
// from malloc: every size keeps its count, its bytes and its zero fill, and
// after a reset with nothing live the slabs serve the next host.
TEST_F(HostsimMemoryTest, FastAccountingServesEverySize) {
    // The second round gets memory after a first round that filled its blocks and then reset the
    // host.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hostsim::set_fast_accounting(true);
        std::vector<void*> blocks;
        std::size_t bytes = 0;
        // The sizes lie just below, at and just above 8 and 512, where rounding or a change of
        // source would show; 0 and 4096 are the extremes.
        for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 511u, 512u, 513u, 4096u}) {
            unsigned char* block = static_cast<unsigned char*>(SM_calloc_persistent(size, 1));
            // Counting the zero bytes and comparing with the size checks the whole block in one
            // step; for size 0 both are 0.
            EXPECT_EQ(std::count(block, block + size, 0), static_cast<long>(size)) << size;
            // Dirties the whole block, so memory that is served again in the second round is zero
            // only if the allocator clears it.
            std::memset(block, 0xAB, size);
            blocks.push_back(block);
            bytes += size;
        }
        EXPECT_EQ(hostsim::live_blocks(), blocks.size());
        // The nine sizes add up to 5657 bytes. The total must follow the sizes asked for, not
        // rounded ones.
        EXPECT_EQ(hostsim::live_bytes(), bytes);
        for (void* block : blocks) SM_free(block);
        EXPECT_EQ(hostsim::live_blocks(), 0u);
        EXPECT_EQ(hostsim::live_bytes(), 0u);
        hostsim::reset();
    }
}

TEST_F(HostsimMemoryDeathTest, FastAccountingRefusesBadFrees) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    } cases[] = {
        // Caught while another fast block lives (a small block's memory
        // stays hostsim's; a big one goes back to malloc and is not read).
        {"double free of a small block",
         [] {
             // The block number in the expected message is #0 here, while the same fault under
             // full tracking reports #1: fast accounting does not number its blocks.
             SM_alloc(16);
             void* block = SM_alloc(8);
             SM_free(block);
             SM_free(block);
         },
         "SM_free: .* \\(alloc block of 8 bytes, #0\\) was already freed"},
        {"big block with TEXT_free", [] { TEXT_free(static_cast<TEXT_s*>(SM_alloc(4096))); },
         "TEXT_free: .*alloc block of 4096 bytes.* must be released with SM_free"},
        {"stack address",
         [] {
             SM_alloc(8);
             // The second element is passed, so the memory just in front of the address is still
             // part of the array.
             long local[2] = {0, 0};
             SM_free(&local[1]);
         },
         "SM_free: .* is not a live host block"},
        {"text with SM_free", [] { SM_free(TEXT_init_string("x")); },
         "SM_free: .*text block.* must be released with TEXT_free"},
        {"block from before a reset",
         [] {
             void* block = SM_alloc(8);
             hostsim::reset();
             // Fast accounting is requested again after the reset, so the old pointer is judged in
             // that mode and with a new block alive.
             hostsim::set_fast_accounting(true);
             SM_alloc(8);
             SM_free(block);
         },
         "is not a live host block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is switched inside the statement and so only in the child. The message is a
        // regular expression searched for in the child's error output, which is why its brackets
        // are escaped.
        EXPECT_EXIT(
            {
                hostsim::set_fast_accounting(true);
                c.run();
            },
            ::testing::KilledBySignal(SIGABRT), c.message);
    }
}

TEST_F(HostsimMemoryDeathTest, BadFreesAbortNamingTheFault) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    } cases[] = {
        {"double free",
         [] {
             // The message can still give the kind, size and number, so the host remembers a block
             // after it has been freed.
             void* block = SM_alloc(8);
             SM_free(block);
             SM_free(block);
         },
         "SM_free: .* \\(alloc block of 8 bytes, #1\\) was already freed"},
        {"stack address",
         [] {
             int local = 0;
             SM_free(&local);
         },
         "SM_free: .* is not a live host block"},
        {"malloc block", [] { SM_free(std::malloc(16)); }, "SM_free: .* is not a live host block"},
        {"inside a block", [] { SM_free(static_cast<char*>(SM_alloc(32)) + 8); },
         "is not a live host block"},
        {"text with SM_free", [] { SM_free(TEXT_init_string("x")); },
         "SM_free: .*text block.* must be released with TEXT_free"},
        {"SM block with TEXT_free", [] { TEXT_free(static_cast<TEXT_s*>(SM_alloc(64))); },
         "TEXT_free: .*alloc block.* must be released with SM_free"},
        {"write past the end",
         [] {
             char* block = static_cast<char*>(SM_alloc(4));
             // Index 4 is the first byte after the 4 requested, so even an overrun by one byte
             // lands in the guard. It is noticed at the free, not at the write.
             block[4] = 'x';
             SM_free(block);
         },
         "SM_free: the guard bytes after .* were overwritten"},
        {"write before the start",
         [] {
             char* block = static_cast<char*>(SM_alloc(4));
             block[-1] = 'x';
             SM_free(block);
         },
         "SM_free: the guard bytes before .* were overwritten"},
        {"block from before a reset",
         [] {
             // Unlike a double free, this cannot name the block: the reset has dropped its record,
             // and the address counts as unknown.
             void* block = SM_alloc(8);
             hostsim::reset();
             SM_free(block);
         },
         "is not a live host block"},
#ifdef KESTAL_BUILD32
        {"locale string with SM_free",
         [] {
             TEXT_s* text = TEXT_init_string("x");
             char* locale = nullptr;
             TEXT_to_locale(&locale, text);
             SM_free(locale);
         },
         "SM_free: .*locale block.* must be released with TEXT_free_locale"},
        {"SM string with TEXT_free_locale", [] { TEXT_free_locale(SM_string_copy("x")); },
         "TEXT_free_locale: .*string block.* must be released with SM_free"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child of its own, so blocks it leaves behind do not reach this
        // process's counters.
        EXPECT_EXIT(c.run(), ::testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
