// The type registry: exact and wildcard lookups (no per-slot fallback), the
// copied record-type lists and callbacks, dispatch on a snapshot object, and
// the release of everything a registry holds.
#include <string>
#include <vector>

#include "host_test.h"
#include "kestal_obj.h"

namespace {

// Each test starts with an empty registry of its own. A test that releases it early has to put a
// live one, or null, back in the member, because the teardown releases whatever the member holds.
class Registry : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        create_type_registry(&registry);
    }
    // The reverse of the set-up order: the registry goes first, so that its blocks are gone when
    // the base class does its leak check.
    void TearDown() override {
        free_type_registry(registry);
        HostTest::TearDown();
    }

    HASH_HEAD* registry = nullptr;
};

// Two recognisable callback sets, "wild" and "exact".
void wild_create(tag_t, void**) {}
// Returns false so that a call shows in the result: with no compare callback, compare_type_data
// answers true.
bool wild_compare(tag_t, void*, void*) { return false; }
void wild_free(void*) {}
void wild_report(void*, const int*) {}
void exact_create(tag_t, void**) {}
void exact_free(void*) {}

// The four slots are create, compare, free and report, in that order; the tests tell which handler
// answered by comparing function addresses.
const type_callbacks_s kWild = {wild_create, wild_compare, wild_free, wild_report};
// An exact handler without compare and report callbacks.
const type_callbacks_s kExactPartial = {exact_create, nullptr, exact_free, nullptr};
// The lookups check the order as well as the values, and one registration passes a count of 1 to
// take just the first entry.
const int kAnnotationTypes[] = {0x1D02A2, 0x1B45C2};

// Builds the few fields that dispatch needs and zeroes the rest. The object borrows the registry
// and the data pointer, so the caller keeps both alive. The fixed tag 10 reappears in the recorded
// events.
draft_object_s object_of(HASH_HEAD* registry, int type, int subtype, void* data = nullptr) {
    draft_object_s o{};
    o.registry = registry;
    o.tag = 10;
    o.type = type;
    o.subtype = subtype;
    o.type_data = data;
    return o;
}

TEST_F(Registry, CreatingARegistryLeavesThePreviousOneAlone) {
    HASH_HEAD* first = registry;
    register_type_handler(first, 25, 999, kAnnotationTypes, 2, &kWild);
    HASH_HEAD* second = nullptr;
    create_type_registry(&second);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_NE(find_type_handler(first, 25, 999), nullptr);
    EXPECT_EQ(find_type_handler(second, 25, 999), nullptr);
    // The fixture knows nothing of this second registry, so the test releases it itself.
    free_type_registry(second);
}

// Subtype 999 is the wildcard key. The loop asks for it directly too, besides three subtypes that
// have no entry of their own and reach it by fallback.
TEST_F(Registry, AWildcardHandlerServesEverySubtypeOfItsTypeOnly) {
    register_type_handler(registry, 25, 999, kAnnotationTypes, 2, &kWild);
    for (int subtype : {0, 6, 37, 999}) {
        SCOPED_TRACE("subtype " + std::to_string(subtype));
        // Starting at -1 shows that the lookup wrote the count, even where the expected answer is
        // 0.
        int count = -1;
        const int* types = ask_record_types(registry, 25, subtype, &count);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(types[0], 0x1D02A2);
        EXPECT_EQ(types[1], 0x1B45C2);
        EXPECT_EQ(ask_create_fn(registry, 25, subtype), &wild_create);
        EXPECT_EQ(ask_compare_fn(registry, 25, subtype), &wild_compare);
        EXPECT_EQ(ask_free_fn(registry, 25, subtype), &wild_free);
        EXPECT_EQ(ask_report_fn(registry, 25, subtype), &wild_report);
    }
    // Not for another type; and find_type_handler never falls back.
    int count = -1;
    EXPECT_EQ(ask_record_types(registry, 27, 6, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ask_create_fn(registry, 27, 6), nullptr);
    EXPECT_EQ(ask_compare_fn(registry, 26, 1), nullptr);
    // The same key that the ask functions just answered through the wildcard: the fallback is
    // theirs, and this function sees exact entries alone.
    EXPECT_EQ(find_type_handler(registry, 25, 6), nullptr);
    EXPECT_NE(find_type_handler(registry, 25, 999), nullptr);
}

// Asking for 60/999 costs one search, as the key already is the wildcard. Asking for 60/4 then
// misses on the exact key and searches for 60/999 again, two more, which makes before + 3.
TEST_F(Registry, AMissingWildcardIsOneLookupAndAMissingSubtypeTwo) {
    const unsigned long before = hostsim::calls("hash_server");
    int count = -1;
    EXPECT_EQ(ask_record_types(registry, 60, 999, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hostsim::calls("hash_server"), before + 1);
    EXPECT_EQ(ask_free_fn(registry, 60, 4), nullptr);
    EXPECT_EQ(hostsim::calls("hash_server"), before + 3);
}

// One object's lookups (record types and each callback) search the host's
// table once; a registration or another registry is seen at once.
TEST_F(Registry, RepeatedLookupsOfAKeySearchOnceUntilTheRegistryChanges) {
    register_type_handler(registry, 25, 999, kAnnotationTypes, 2, &kWild);
    // Taken after the registration, so that any table calls made by registering stay out of the
    // count.
    const unsigned long before = hostsim::calls("hash_server");
    int count = 0;
    // Four questions about key 25/1 cost two searches in all, so what is remembered between calls
    // is the handler found for the key, not the answer for one slot.
    EXPECT_NE(ask_record_types(registry, 25, 1, &count), nullptr);
    EXPECT_EQ(ask_create_fn(registry, 25, 1), &wild_create);
    EXPECT_EQ(ask_compare_fn(registry, 25, 1), &wild_compare);
    EXPECT_EQ(ask_free_fn(registry, 25, 1), &wild_free);
    EXPECT_EQ(hostsim::calls("hash_server"), before + 2);  // the exact key, then the wildcard

    // The new exact entry has a null compare slot. A remembered answer from before the
    // registration would still give wild_compare on the next line.
    register_type_handler(registry, 25, 1, nullptr, 0, &kExactPartial);
    EXPECT_EQ(ask_compare_fn(registry, 25, 1), nullptr);

    // A registry made after this one was released, perhaps at its address,
    // answers from its own table.
    free_type_registry(registry);
    // Cleared so that the teardown would not release the old registry a second time if creating
    // the new one failed.
    registry = nullptr;
    create_type_registry(&registry);
    EXPECT_EQ(ask_compare_fn(registry, 25, 1), nullptr);
    // The telling check of the two: the released registry held exact_create for this key, while
    // its compare slot was null as well.
    EXPECT_EQ(ask_create_fn(registry, 25, 1), nullptr);
}

TEST_F(Registry, AnExactHandlerAnswersForEverySlotEvenANullOne) {
    register_type_handler(registry, 25, 999, kAnnotationTypes, 2, &kWild);
    const int exact_types[] = {0x10040};
    register_type_handler(registry, 25, 6, exact_types, 1, &kExactPartial);

    int count = 0;
    const int* types = ask_record_types(registry, 25, 6, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], 0x10040);
    EXPECT_EQ(ask_create_fn(registry, 25, 6), &exact_create);
    EXPECT_EQ(ask_compare_fn(registry, 25, 6), nullptr);
    EXPECT_EQ(ask_report_fn(registry, 25, 6), nullptr);
    // The wildcard's compare_fn would say "different"; the exact null slot wins.
    draft_object_s exact = object_of(registry, 25, 6);
    // Subtype 6 finds the exact handler, whose missing compare callback counts as equal. Subtype 7
    // below has no exact entry, so wild_compare runs and answers false.
    EXPECT_TRUE(compare_type_data(&exact, nullptr));
    draft_object_s other = object_of(registry, 25, 7);
    EXPECT_FALSE(compare_type_data(&other, nullptr));
}

TEST_F(Registry, AnEmptyRecordTypeListGivesCountZeroAndNoList) {
    register_type_handler(registry, 60, 999, nullptr, 0, &kWild);
    int count = -1;
    EXPECT_EQ(ask_record_types(registry, 60, 3, &count), nullptr);
    EXPECT_EQ(count, 0);
    // A null list with count 0 is also what a missing handler gives; finding the entry shows that
    // the handler is there and just has no list.
    ASSERT_NE(find_type_handler(registry, 60, 999), nullptr);
    EXPECT_EQ(find_type_handler(registry, 60, 999)->record_types, nullptr);
}

TEST_F(Registry, TheListAndCallbacksAreCopiedFromTheCaller) {
    int types[] = {0x1D02A2, 0x1B45C2, 0x10040};
    type_callbacks_s callbacks = kWild;
    register_type_handler(registry, 26, 999, types, 3, &callbacks);
    // Changes the caller's array and callbacks after registering. If the registry had kept
    // pointers to them, held[0] would read 1 and the create callback would be null.
    types[0] = 1;
    callbacks.create_fn = nullptr;

    int count = 0;
    const int* held = ask_record_types(registry, 26, 1, &count);
    ASSERT_EQ(count, 3);
    EXPECT_NE(held, types);
    EXPECT_EQ(held[0], 0x1D02A2);
    EXPECT_EQ(held[2], 0x10040);
    EXPECT_EQ(ask_create_fn(registry, 26, 1), &wild_create);
}

TEST_F(Registry, ASecondRegistrationOfAKeyReplacesTheFirst) {
    register_type_handler(registry, 25, 999, kAnnotationTypes, 2, &kWild);
    const int one[] = {0x10040};
    // The replacement is whole, not slot by slot: the null compare slot of the second set hides
    // the first set's wild_compare.
    register_type_handler(registry, 25, 999, one, 1, &kExactPartial);
    int count = 0;
    const int* types = ask_record_types(registry, 25, 1, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], 0x10040);
    EXPECT_EQ(ask_compare_fn(registry, 25, 1), nullptr);
    // The teardown's check shows that the first list did not leak.
}

// ---- dispatch on a snapshot object

struct Seen {
    std::vector<std::string> events;
};
// One log shared by the recording callbacks, which are plain functions and can carry no state. It
// outlives a test, so each test that reads it clears it first.
Seen& seen() {
    static Seen s;
    return s;
}
// Serves as type data by its address alone; the value is never read. It has static storage, so
// rec_free logs the call and releases nothing.
int kind_data = 0;
void rec_create(tag_t tag, void** data) {
    seen().events.push_back("create " + std::to_string(tag));
    *data = &kind_data;
}
bool rec_compare(tag_t tag, void* data, void*) {
    seen().events.push_back("compare " + std::to_string(tag) + (data == &kind_data ? " data" : ""));
    return false;
}
void rec_free(void* data) { seen().events.push_back(data == &kind_data ? "free data" : "free ?"); }
void rec_report(void* data, const int* file) {
    seen().events.push_back(std::string("report ") + (data == &kind_data ? "data " : "? ") +
                            std::to_string(*file));
}
const type_callbacks_s kRecording = {rec_create, rec_compare, rec_free, rec_report};

TEST_F(Registry, DispatchPassesTheObjectsTagAndTypeData) {
    seen().events.clear();
    register_type_handler(registry, 25, 999, nullptr, 0, &kRecording);
    draft_object_s o = object_of(registry, 25, 3);
    create_type_data(&o);
    EXPECT_EQ(o.type_data, &kind_data);
    // The false comes from rec_compare, which shows that dispatch hands the callback's result back
    // unchanged.
    EXPECT_FALSE(compare_type_data(&o, nullptr));
    const int file = 5;
    report_type_data(&o, &file);
    free_type_data(&o);
    EXPECT_EQ(seen().events, (std::vector<std::string>{"create 10", "compare 10 data",
                                                       "report data 5", "free data"}));
}

TEST_F(Registry, WithoutTypeDataFreeAndReportLookNothingUp) {
    seen().events.clear();
    register_type_handler(registry, 25, 999, nullptr, 0, &kRecording);
    // Made without type data, so the pointer is null although a handler is registered for the
    // type. The unchanged search count shows that the null pointer is tested before any lookup.
    draft_object_s o = object_of(registry, 25, 3);
    const unsigned long before = hostsim::calls("hash_server");
    const int file = 5;
    report_type_data(&o, &file);
    free_type_data(&o);
    EXPECT_EQ(hostsim::calls("hash_server"), before);
    EXPECT_TRUE(seen().events.empty());
}

TEST_F(Registry, AnObjectWithoutAHandlerComparesEqual) {
    // Nothing is registered for type 62, so creating leaves the data pointer null and comparing
    // finds no difference.
    draft_object_s o = object_of(registry, 62, 0);
    create_type_data(&o);
    EXPECT_EQ(o.type_data, nullptr);
    EXPECT_TRUE(compare_type_data(&o, nullptr));
    // Nor does an object made without any registry find a handler.
    draft_object_s loose = object_of(nullptr, 25, 1);
    EXPECT_TRUE(compare_type_data(&loose, nullptr));
}

TEST_F(Registry, ReleasingARegistryReleasesEveryListHandlerAndTheHead) {
    HASH_HEAD* full = nullptr;
    // The fixture's own registry is already counted here, so the test can ask for a return to this
    // number rather than to zero.
    const std::size_t before = hostsim::live_blocks();
    create_type_registry(&full);
    register_type_handler(full, 25, 999, kAnnotationTypes, 2, &kWild);
    register_type_handler(full, 26, 999, kAnnotationTypes, 2, &kWild);
    register_type_handler(full, 60, 999, nullptr, 0, &kWild);
    register_type_handler(full, 25, 6, kAnnotationTypes, 1, &kExactPartial);
    // Shows that the registry's memory is counted by the host at all; without it the equality
    // after the release could hold trivially.
    EXPECT_GT(hostsim::live_blocks(), before);
    free_type_registry(full);
    EXPECT_EQ(hostsim::live_blocks(), before);
    // No registry yet: nothing to release.
    free_type_registry(nullptr);
}

}  // namespace
