// Loads libkestal the way a host does: the host (hostsim) is already in the
// process with its symbols global, the library comes in through dlopen, and
// every export is bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "hostsim/hostsim.h"

namespace {

// dlsym hands back untyped addresses, so these signatures are the only record of each export's
// parameters here and must match the public header by hand; flags are unsigned char.
struct Exports {
    int (*record)(HASH_HEAD**);
    int (*record_additional)(HASH_HEAD**, unsigned char);
    void (*free_objects)(HASH_HEAD*);
    int (*are_const)(HASH_HEAD*, unsigned char);
    int (*are_const_additional)(HASH_HEAD*, unsigned char, unsigned char);
    int (*record_not_const)(HASH_HEAD*, unsigned char, unsigned char);
    void (*register_print)(int (*)(uint32_t, const char*));
    void (*set_tolerance)(float);
};

// F is deduced from the member passed as out, so the cast takes that member's signature. A failed
// ASSERT_NE returns from this helper only, so SetUp goes on and one run reports each missing
// export.
template <class F>
void bind(void* library, const char* name, F*& out) {
    out = reinterpret_cast<F*>(dlsym(library, name));
    ASSERT_NE(out, nullptr) << name << ": " << dlerror();
}

class DlopenTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostsim::reset();
        // RTLD_NOW resolves the library's function references at load, so a missing host function
        // fails here and not in mid-test. RTLD_LOCAL keeps its exports out of the global scope.
        library = dlopen(KESTAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        bind(library, "KESTAL_record_draft_objects", x.record);
        bind(library, "KESTAL_record_draft_objects_additional", x.record_additional);
        bind(library, "KESTAL_free_draft_objects", x.free_objects);
        bind(library, "KESTAL_are_draft_objects_const", x.are_const);
        bind(library, "KESTAL_are_draft_objects_const_additional", x.are_const_additional);
        bind(library, "KESTAL_record_not_const_draft_objects", x.record_not_const);
        bind(library, "KESTAL_register_tvx_printf_fn", x.register_print);
        bind(library, "KESTAL_set_real_tolerance", x.set_tolerance);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, and library is then possibly null.
        if (library) dlclose(library);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }

    static hostsim::Part small_part() {
        hostsim::Part part;
        part.file = "/parts/bracket.prt";
        part.attributes["MATERIAL"] = "steel";
        part.view(11, "FRONT").borders = {{0, 0, 100, 80}};
        part.drawing(1, "SHEET 1", {11});
        // The note holds a reference, not the value, so its displayed text depends on the part's
        // attribute.
        part.note(101).with_text({"MATERIAL: ${MATERIAL}"}).at({10, 10, 0});
        part.dimension(201)
            .with_line(1, {{0, 0, 50, 0}})
            .with_terminator({0, 0, 0}, 11)
            .with_terminator({50, 0, 0}, 11)
            .with_text({"50"});
        return part;
    }

    void* library = nullptr;
    Exports x{};
};

TEST_F(DlopenTest, EveryExportBindsAndAnUnchangedPartIsConstant) {
    hostsim::load(small_part());
    HASH_HEAD* table = nullptr;
    EXPECT_EQ(x.record_additional(&table, 1), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(x.are_const_additional(table, 1, 0), 1);
    // Checking the same table a second time must give the same verdict, 1 for constant.
    EXPECT_EQ(x.record_not_const(table, 1, 0), 1);
    x.free_objects(table);

    EXPECT_EQ(x.record(&table), 0);
    EXPECT_EQ(x.are_const(table, 0), 1);
    x.free_objects(table);
}

int count_texts(uint32_t, const char*) { return 0; }

TEST_F(DlopenTest, AChangedAttributeValueViolatesConstancy) {
    hostsim::Part part = small_part();
    hostsim::load(part);
    x.register_print(&count_texts);
    x.set_tolerance(0.1f);
    HASH_HEAD* table = nullptr;
    x.record_additional(&table, 1);
    // The note itself stays as it was; only the value behind its reference goes from steel to
    // aluminium, and that alone must turn the verdict to 0.
    part.attributes["MATERIAL"] = "aluminium";
    hostsim::load(part);
    EXPECT_EQ(x.are_const_additional(table, 1, 0), 0);
    x.free_objects(table);
    x.register_print(nullptr);
}

}  // namespace
