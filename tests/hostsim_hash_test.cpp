// The simulated host's hash tables: insert, find, duplicates, and the walk in
// insertion order that keeps reports deterministic.
#include <cstdint>
#include <vector>

#include "host_test.h"
#include "hostsim/hostsim.h"

namespace {

// Drives the host's single entry point hash_server, which takes an operation code and passes the
// rest by address, through four wrappers that read as insert, find, rewind and next. SetUp builds
// the table in head_ and TearDown erases it, so a test starts with an empty table. The wrappers
// pass no walk position, so the host keeps it between calls, and every walk here begins with a
// rewind. Data pointers are compared by address and not followed.
class HostsimHashTest : public HostTest {
protected:
    // The base fixture is set up before the table and, in TearDown, torn down after it, so the
    // table lives wholly inside the base fixture's span.
    void SetUp() override {
        HostTest::SetUp();
        init_hash_table(&head_, 1000, 1, 0);
    }
    // This also runs after the test that has already erased the table, so erasing a head whose
    // table is null must be accepted.
    void TearDown() override {
        erase_hash_table(&head_);
        HostTest::TearDown();
    }

    int insert(uint32_t key, void* data) {
        // The status starts at -1, which is neither 0 (inserted) nor 1 (duplicate), so a call that
        // writes no status fails the comparison.
        int type = 0, status = -1;
        hash_server(HASH_INSERT, &head_, &type, &key, &data, &status);
        return status;
    }
    void* find(uint32_t key, int* status = nullptr) {
        int type = 0, ignored = -1;
        void* data = &head_;  // anything but null, so a miss must write null
        // A caller that does not care about the status still needs a place for it to be written,
        // hence the local ignored.
        hash_server(HASH_FIND, &head_, &type, &key, &data, status ? status : &ignored);
        return data;
    }
    void rewind() {
        int type = 0, status = -1;
        uint32_t key = 0;
        void* data = nullptr;
        hash_server(HASH_REWIND, &head_, &type, &key, &data, &status);
    }
    void* next(uint32_t* key_out = nullptr) {
        int type = 0, status = -1;
        uint32_t key = 0;
        // As in find, data starts non-null, so the end of the walk must be written by the host.
        // The status is dropped, and null data alone tells the end; an entry stored with null data
        // would look the same.
        void* data = &head_;
        hash_server(HASH_NEXT, &head_, &type, &key, &data, &status);
        if (key_out) *key_out = key;
        return data;
    }

    HASH_HEAD head_{};
    // Only the addresses matter: eight distinct pointers to store as data, while the ints
    // themselves are not read.
    int values_[8] = {};
};

TEST_F(HostsimHashTest, FindsWhatWasInsertedAndNullOnAMiss) {
    EXPECT_EQ(insert(7, &values_[0]), 0);
    // The largest 32-bit key must be an ordinary key, not one the table keeps for marking free
    // slots.
    EXPECT_EQ(insert(0xFFFFFFFFu, &values_[1]), 0);
    int status = -1;
    EXPECT_EQ(find(7, &status), &values_[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(find(0xFFFFFFFFu), &values_[1]);
    // The status still holds 0 from the hit, so reading 1 proves that the miss wrote it.
    EXPECT_EQ(find(8, &status), nullptr);
    EXPECT_EQ(status, 1);
}

TEST_F(HostsimHashTest, ADuplicateKeyIsRefusedAndTheFirstDataStays) {
    ASSERT_EQ(insert(42, &values_[0]), 0);
    // The second insert brings other data, so the find that follows can tell a refusal from an
    // overwrite.
    EXPECT_EQ(insert(42, &values_[1]), 1);
    EXPECT_EQ(find(42), &values_[0]);
    rewind();
    EXPECT_EQ(next(), &values_[0]);
    EXPECT_EQ(next(), nullptr) << "the refused entry must not be walked";
}

TEST_F(HostsimHashTest, TheWalkFollowsInsertionOrderAndRewindStartsAgain) {
    // The keys are neither ascending nor descending, so a walk sorted by key (1, 3, 77, 500,
    // 100000) would fail.
    const uint32_t keys[] = {500, 3, 77, 1, 100000};
    for (int i = 0; i < 5; ++i) insert(keys[i], &values_[i]);
    // The second pass rewinds after the walk has already run past its end, which must bring back
    // the first entry.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        rewind();
        for (int i = 0; i < 5; ++i) {
            uint32_t key = 0;
            EXPECT_EQ(next(&key), &values_[i]);
            EXPECT_EQ(key, keys[i]);
        }
        EXPECT_EQ(next(), nullptr);
        EXPECT_EQ(next(), nullptr) << "the end stays the end";
    }
}

TEST_F(HostsimHashTest, EntriesInsertedDuringTheWalkComeAtItsEnd) {
    insert(10, &values_[0]);
    insert(20, &values_[1]);
    rewind();
    EXPECT_EQ(next(), &values_[0]);
    // The walk has given 10 and still has 20 ahead. Key 5 is smaller than both but must come after
    // 20, because position depends on insertion time alone.
    insert(5, &values_[2]);
    EXPECT_EQ(next(), &values_[1]);
    insert(1, &values_[3]);
    EXPECT_EQ(next(), &values_[2]);
    EXPECT_EQ(next(), &values_[3]);
    EXPECT_EQ(next(), nullptr);
}

TEST_F(HostsimHashTest, InitialisingAgainGivesAnEmptyTable) {
    insert(1, &values_[0]);
    // The table is set up again without an erase and with another size hint; both the find and the
    // walk must then come up empty.
    init_hash_table(&head_, 10, 1, 0);
    EXPECT_EQ(find(1), nullptr);
    rewind();
    EXPECT_EQ(next(), nullptr);
}

TEST_F(HostsimHashTest, AnErasedTableIsRefusedWithAHostError) {
    insert(1, &values_[0]);
    erase_hash_table(&head_);
    // The null table pointer marks the head as erased. A find on it throws instead of reporting a
    // miss with status 1.
    EXPECT_EQ(head_.table, nullptr);
    EXPECT_THROW(find(1), Tarsel::Error::Exception);
}

TEST_F(HostsimHashTest, AnUnknownOperationIsAHostError) {
    int type = 0, status = 0;
    uint32_t key = 1;
    void* data = nullptr;
    try {
        hash_server(1, &head_, &type, &key, &data, &status);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        // The code is checked as well as the type, so another host error raised by the same call
        // would not pass.
        EXPECT_EQ(e.askCode(), hostsim::bad_argument_code);
    }
}

TEST_F(HostsimHashTest, AMillionEntriesFromASmallSizeHint) {
    init_hash_table(&head_, 100, 1, 0);
    const uint32_t count = 1000000;
    // The data is the key's own number, so every entry can be checked.
    for (uint32_t key = 0; key < count; ++key) {
        // The multiplier is odd, so modulo 2^32 it maps different numbers to different keys and no
        // insert is refused. The data is the number plus one, because number 0 would otherwise
        // store null and end the walk at its first step.
        ASSERT_EQ(insert(key * 2654435761u, reinterpret_cast<void*>(uintptr_t(key) + 1)), 0);
    }
    // A step of 997 samples 1004 of the million keys; the walk below then visits them all.
    for (uint32_t key = 0; key < count; key += 997) {
        ASSERT_EQ(find(key * 2654435761u), reinterpret_cast<void*>(uintptr_t(key) + 1));
    }
    rewind();
    uint32_t walked = 0;
    for (void* data = next(); data; data = next()) {
        // The expected data comes from the count of steps so far, so this checks the insertion
        // order as well as the contents.
        ASSERT_EQ(data, reinterpret_cast<void*>(uintptr_t(walked) + 1));
        ++walked;
    }
    EXPECT_EQ(walked, count);
}

// After a mark the table tells which of its keys no find has asked for and
// which keys were inserted: misses, finds before the mark and walks do not
// count as looking a key up.
TEST_F(HostsimHashTest, ChangesSinceTheMark) {
    for (uint32_t key : {10u, 20u, 30u, 40u}) ASSERT_EQ(insert(key, &values_[0]), 0);
    find(10);  // before the mark: forgotten by it
    hostsim::mark_hash_table(&head_);
    find(30);
    find(30);
    find(99);  // a miss
    ASSERT_EQ(insert(50, &values_[1]), 0);
    ASSERT_EQ(insert(30, &values_[1]), 1);  // refused duplicate: nothing inserted
    find(50);                               // inserted since the mark: still inserted
    // The walk hands out all five entries. If it counted as looking up, not_looked_up would come
    // out empty.
    rewind();
    while (next()) {
    }
    hostsim::HashTableChanges changes = hostsim::hash_table_changes(&head_);
    // 10 was found only before the mark, and 20 and 40 were only walked. 30 was found after the
    // mark, and 50 belongs to the inserted keys.
    EXPECT_EQ(changes.not_looked_up, (std::vector<uint32_t>{10, 20, 40}));
    EXPECT_EQ(changes.inserted, (std::vector<uint32_t>{50}));
    EXPECT_EQ(changes.keys, (std::vector<uint32_t>{10, 20, 30, 40, 50}));

    // Marking again starts afresh.
    hostsim::mark_hash_table(&head_);
    // The second mark turns 50 into an old entry and forgets the finds of 30 and 50, so only 20 is
    // missing from the next list.
    find(20);
    changes = hostsim::hash_table_changes(&head_);
    EXPECT_EQ(changes.not_looked_up, (std::vector<uint32_t>{10, 30, 40, 50}));
    EXPECT_TRUE(changes.inserted.empty());
}

TEST_F(HostsimHashTest, UnmarkedOrDeadTablesTellNothing) {
    ASSERT_EQ(insert(1, &values_[0]), 0);
    find(1);
    hostsim::HashTableChanges changes = hostsim::hash_table_changes(&head_);
    // Without a mark there is nothing to compare with: key 1 is not reported as inserted, though
    // it still appears in keys.
    EXPECT_TRUE(changes.not_looked_up.empty());
    EXPECT_TRUE(changes.inserted.empty());
    EXPECT_EQ(changes.keys, (std::vector<uint32_t>{1}));
    // A zeroed head that was never initialised must raise an error in both calls, not pass for an
    // empty table.
    HASH_HEAD never_set{};
    EXPECT_THROW(hostsim::mark_hash_table(&never_set), Tarsel::Error::Exception);
    EXPECT_THROW(hostsim::hash_table_changes(&never_set), Tarsel::Error::Exception);
}

}  // namespace
