// Object snapshots: what a snapshot holds, the generic checks in their order
// with the exact failure texts and rule lines of each build, the kind's own
// check (and under "UAD_debug" in the 64-bit build, after a generic failure),
// the sketch-dimension short cut, the report lines, and release on errors.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestal_messages.h"
#include "kestal_obj.h"
#include "kestal_test.h"

namespace {

constexpr tag_t kNote = 10;
constexpr tag_t kOtherNote = 11;
constexpr tag_t kDimension = 20;
constexpr tag_t kDrawingView = 100;
constexpr tag_t kModelingView = 101;
constexpr int kOrigin = 0x1D02A2;
constexpr int kDisplay = 0x1B45C2;
// The order of this list decides the order of the records in a snapshot: those of kOrigin come
// first, then those of kDisplay, however the part lists them.
const int kAnnotationTypes[] = {kOrigin, kDisplay};

// 51 characters alternating "=" and "-".
const std::string kRule = "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";

// What the test kind's callbacks did, and what its compare answers.
struct Kind {
    // The answer kind_compare gives, whatever data it is handed. Setting it to false makes an
    // unwanted call of the kind's check visible in the verdict as well as in the count.
    bool says_equal = true;
    int compares = 0;
    std::vector<tag_t> created;
};
// The callbacks are plain functions without a context argument, so they share this one object with
// the tests. It outlives a test, which is why SetUp assigns a fresh Kind.
Kind& kind() {
    static Kind k;
    return k;
}

// The kind's data is a host block holding the tag, so a leak shows.
void kind_create(tag_t tag, void** data) {
    kind().created.push_back(tag);
    tag_t* held = static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t)));
    *held = tag;
    *data = held;
}
bool kind_compare(tag_t, void*, void*) {
    ++kind().compares;
    return kind().says_equal;
}
void kind_free(void* data) { SM_free(data); }
// The file manager takes its arguments by address, and the text with an explicit length, so both
// values need a variable.
void kind_report(void* data, const int* file) {
    std::string line = "kind line of " + std::to_string(*static_cast<tag_t*>(data));
    int length = int(line.size());
    int status = 0;
    fm1210(file, &length, line.c_str(), &status);
}
const type_callbacks_s kKind = {kind_create, kind_compare, kind_free, kind_report};

class Objects : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kind() = Kind();
        create_type_registry(&registry);
        // Annotations and dimensions share the kind for subtypes without a handler of their own.
        // Views are deliberately absent from the registry, which gives the tests an object without
        // handler.
        register_type_handler(registry, HOST_TYPE_ANNOTATION, TYPE_WILDCARD_SUBTYPE,
                              kAnnotationTypes, 2, &kKind);
        register_type_handler(registry, HOST_TYPE_DIMENSION, TYPE_WILDCARD_SUBTYPE,
                              kAnnotationTypes, 2, &kKind);
    }
    void TearDown() override {
        // Snapshots go before the registry because they keep a pointer to it, and the kind's data
        // has to be released through the kind's own callback. The base class comes last, as its
        // teardown looks for leaked blocks.
        for (draft_object_s* o : made) free_draft_object(o);
        free_type_registry(registry);
        HostTest::TearDown();
    }

    // A part with note 10 at (1.5, 2), note 11, a drawing view and a modeling view.
    static hostsim::Part base_part() {
        hostsim::Part part;
        part.view(kDrawingView, "FRONT");
        part.view(kModelingView, "MODEL").modeling = true;
        part.note(kNote).at({1.5, 2, 0});
        part.note(kOtherNote).at({4, 4, 0});
        return part;
    }

    // The snapshot is noted for release only after create_draft_object returns. If that call
    // raises, the partly made object is not in the list, so tests that expect an error call
    // create_draft_object themselves and free the result.
    draft_object_s* snapshot(tag_t tag) {
        draft_object_s* o = nullptr;
        create_draft_object(registry, tag, &o);
        made.push_back(o);
        return o;
    }

    HASH_HEAD* registry = nullptr;
    std::vector<draft_object_s*> made;
};

// The log of a generic failure of checks 1 to 3, and of the records check.
std::string generic_failure_log(int type, int subtype, const std::string& text, tag_t tag,
                                const std::string& dimension_line = "") {
    // The header carries the type and subtype of the recorded object, for example "Object Type:
    // 25" and "Object Subtype: 1" for note 10.
    const std::string header =
        "Object Type: " + std::to_string(type) + "\nObject Subtype: " + std::to_string(subtype);
    // A failure text ends in a newline of its own, so the newline added here leaves a blank line
    // before the tag.
    const std::string object = text + "\nObject = " + std::to_string(tag) + "\n";
#ifdef KESTAL_BUILD32
    (void)dimension_line;
    return "\n" + header + "\n\n" + object;
#else
    // In the 64-bit build a rule and a blank line open the block, the dimension line sits between
    // the tag and the closing rule, and a blank line precedes that rule when there is no dimension
    // line.
    return "\n" + kRule + "\n" + "\n" + header + "\n\n" + object + dimension_line + "\n" + kRule +
           "\n";
#endif
}
std::string records_failure_log(int type, int subtype, tag_t tag,
                                const std::string& dimension_line = "") {
    const std::string text = "Type of failure:  Records are different.\n";
#ifdef KESTAL_BUILD32
    (void)dimension_line;
    return generic_failure_log(type, subtype, text, tag);
#else
    // The records failure has a tighter layout than the others in this build: no blank line after
    // the opening rule or between header and text, none before the closing rule, but one after it.
    // That is why it needs a builder of its own, while the 32-bit build uses the common layout.
    return "\n" + kRule + "\n" + "Object Type: " + std::to_string(type) +
           "\nObject Subtype: " + std::to_string(subtype) + "\n" + text +
           "\nObject = " + std::to_string(tag) + "\n" + dimension_line + kRule + "\n\n";
#endif
}

TEST_F(Objects, TheRuleIs51AlternatingCharacters) { ASSERT_EQ(kRule.size(), 51u); }

// ---- making and releasing

TEST_F(Objects, ASnapshotHoldsRecordsGroupedInListOrderAndTheKindsData) {
    hostsim::Part part = base_part();
    hostsim::Annotation& note = *part.find_annotation(kNote);
    // The records are set with the display one first, yet the snapshot is expected to hold ints 1,
    // 2, 3: both origin records in their own order, then the display record. The grouping follows
    // the handler's list.
    note.subtype = 4;
    note.records[kDisplay] = {hostsim::Record{{3, 0, 0}, {0, 0, 0, 0, 0, 0}, {}}};
    note.records[kOrigin] = {hostsim::Record{{1}, {0, 0, 0, 0, 5, 6, 0}, {}},
                             hostsim::Record{{2}, {0, 0, 0, 0, 7, 8, 0}, {}}};
    hostsim::load(part);

    draft_object_s* o = snapshot(kNote);
    EXPECT_EQ(o->registry, registry);
    EXPECT_EQ(o->tag, kNote);
    EXPECT_EQ(o->type, HOST_TYPE_ANNOTATION);
    EXPECT_EQ(o->subtype, 4);
    EXPECT_EQ(o->status, 0);
    ASSERT_EQ(o->record_count, 3);
    EXPECT_EQ(o->records[0].record_type, kOrigin);
    EXPECT_EQ(o->records[0].ints[0], 1);
    EXPECT_EQ(o->records[1].record_type, kOrigin);
    EXPECT_EQ(o->records[1].ints[0], 2);
    EXPECT_EQ(o->records[2].record_type, kDisplay);
    EXPECT_EQ(o->records[2].ints[0], 3);
    ASSERT_NE(o->type_data, nullptr);
    EXPECT_EQ(*static_cast<tag_t*>(o->type_data), kNote);
}

TEST_F(Objects, AKindWithoutHandlerHasNoRecordsButAnArrayAndComparesEqual) {
    hostsim::load(base_part());
    draft_object_s* a = snapshot(kDrawingView);
    EXPECT_EQ(a->type, HOST_TYPE_VIEW);
    EXPECT_EQ(a->record_count, 0);
    // The array is there even with no records, so a null pointer does not stand for an empty
    // snapshot; record_count does.
    EXPECT_NE(a->records, nullptr);
    EXPECT_EQ(a->type_data, nullptr);
    draft_object_s* b = snapshot(kDrawingView);
    EXPECT_TRUE(compare_draft_objects(a, b));
    EXPECT_TRUE(compare_draft_object(a));
    EXPECT_EQ(hostsim::log_text(), "");
}

// The caller holds the snapshot from the start, and a partly made one can be
// released: an unsupported record type in the list, or a host error between
// the record counts.
TEST_F(Objects, APartlyMadeSnapshotIsHeldAndCanBeReleased) {
    // The unsupported type sits between two supported ones, so work on the list has begun when the
    // error comes. The handler is registered for subtype 7 alone, and the error shows that it is
    // preferred to the wildcard handler, whose list has no such type.
    const int with_unknown[] = {kOrigin, 123, kDisplay};
    register_type_handler(registry, HOST_TYPE_ANNOTATION, 7, with_unknown, 3, &kKind);
    hostsim::Part part = base_part();
    hostsim::Annotation& odd = part.note(30, 7);
    odd.records[123] = {hostsim::Record{{1}, {}, {}}};
    hostsim::load(part);

    draft_object_s* o = nullptr;
    try {
        create_draft_object(registry, 30, &o);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), codes::unknown_record_type);
    }
    // The pointer and the tag are already set when the error leaves the function. A caller who
    // dropped the pointer on an error would leak what had been allocated by then.
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->tag, 30u);
    free_draft_object(o);

    o = nullptr;
    // The second call of rm503 fails, so the count for the first record type has been taken and
    // the one for the next has not.
    hostsim::fail_call("rm503", 2, codes::injected);
    EXPECT_THROW(create_draft_object(registry, kNote, &o), Tarsel::Error::Exception);
    ASSERT_NE(o, nullptr);
    free_draft_object(o);
    // The teardown's check shows that nothing leaked.
}

TEST_F(Objects, ComparingWithTheCurrentStateReleasesItsSnapshotAlsoOnAHostError) {
    hostsim::load(base_part());
    draft_object_s* o = snapshot(kNote);
    // The baseline counts the blocks of the recorded snapshot, the registry and whatever else is
    // held. A comparison makes a second snapshot of the current state and must come back to this
    // number, with a verdict or with an error.
    const std::size_t held = hostsim::live_blocks();
    EXPECT_TRUE(compare_draft_object(o));
    EXPECT_EQ(hostsim::live_blocks(), held);

    hostsim::fail_call("rm423", 2, codes::injected);  // the second record of the current snapshot
    EXPECT_THROW(compare_draft_object(o), Tarsel::Error::Exception);
    EXPECT_EQ(hostsim::live_blocks(), held);
    // And when building a failure text raises.
    hostsim::fail_call("SM_string_copy", 1, codes::injected);
    // Moving the note makes the records differ; without a difference no failure text would be
    // built and the injected error would never be reached.
    hostsim::Part moved = base_part();
    moved.find_annotation(kNote)->at({9, 9, 0});
    hostsim::load(moved);
    EXPECT_THROW(compare_draft_object(o), Tarsel::Error::Exception);
    EXPECT_EQ(hostsim::live_blocks(), held);
}

// ---- the generic checks

struct GenericCase {
    // One change to the note and what it must lead to. The status and text tell which check
    // stopped the comparison, so a change that breaks several rules also tests their order.
    const char* name;
    void (*change)(hostsim::Part&);
    int status;
    const char* text;  // empty: the records failure
};

const GenericCase kGenericCases[] = {
    {"subtype",
     [](hostsim::Part& p) {
         // The note goes from subtype 1 to 2 and from two records to three. The expected data show
         // "25, 1" and "25, 2" and no record counts, since the type check comes first.
         hostsim::Annotation& n = *p.find_annotation(kNote);
         n.subtype = 2;
         // More records too: the record checks do not run after a type failure.
         n.records[kOrigin] = {hostsim::Record{{1}, {0, 0, 0, 0, 1, 2, 0}, {}},
                               hostsim::Record{{1}, {0, 0, 0, 0, 1, 2, 0}, {}}};
     },
     OBJECT_TYPE_WRONG,
     "Type of failure:  Object Type/Subtype is different.\n"
     "Data before update:  25, 1\nData after update: 25, 2\n"},
    {"record count",
     [](hostsim::Part& p) {
         // The second origin record repeats the first, so the count is what differs: one origin
         // and one display record before, two and one after, hence 2 and 3 in the text.
         p.find_annotation(kNote)->records[kOrigin] = {
             hostsim::Record{{1}, {0, 0, 0, 0, 1.5, 2, 0}, {}},
             hostsim::Record{{1}, {0, 0, 0, 0, 1.5, 2, 0}, {}}};
     },
     OBJECT_REC_COUNT_WRONG,
     "Type of failure:  Object record count is different.\n"
     "Data before update:  2\nData after update: 3\n"},
    {"records",
     [](hostsim::Part& p) {
         // Only x moves, from 1.5 to 1.7. Tag, type and count still agree, so the comparison gets
         // as far as the record values.
         p.find_annotation(kNote)->at({1.7, 2, 0});
     },
     OBJECT_RECS_WRONG, ""},
};

TEST_F(Objects, EachGenericFailurePrintsItsTextAndRulesAndSetsBothStatuses) {
    for (const GenericCase& c : kGenericCases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        hostsim::Part part = base_part();
        hostsim::load(part);
        // This snapshot must be taken before the change is loaded. Editing the local part does
        // nothing to the host until load runs again, and the snapshot keeps the values it read.
        draft_object_s* old_object = snapshot(kNote);
        c.change(part);
        hostsim::load(part);
        draft_object_s* new_object = snapshot(kNote);

        std::string out;
        // It starts as the wrong answer, so a comparison that never ran could not pass.
        bool equal = true;
        out = capture_stdout([&] { equal = compare_draft_objects(old_object, new_object); });
        EXPECT_FALSE(equal);
        EXPECT_EQ(old_object->status, c.status);
        EXPECT_EQ(new_object->status, c.status);
        // A generic failure ends the comparison here; the kind's own check is not asked without
        // the debug switch.
        EXPECT_EQ(kind().compares, 0);
        const std::string expected =
            *c.text ? generic_failure_log(25, 1, c.text, kNote) : records_failure_log(25, 1, kNote);
        EXPECT_EQ(hostsim::log_text(), expected);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(Objects, ThePrintFunctionGetsOnlyTheFailureTextWithTheRecordedTag) {
    use_print_fn();
    for (const GenericCase& c : kGenericCases) {
        SCOPED_TRACE(c.name);
        // Texts of earlier cases would otherwise still be in the list and spoil the count of one.
        printed().clear();
        hostsim::Part part = base_part();
        hostsim::load(part);
        draft_object_s* o = snapshot(kNote);
        c.change(part);
        hostsim::load(part);
        EXPECT_FALSE(compare_draft_object(o));
        ASSERT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].first, kNote);
        EXPECT_EQ(printed()[0].second,
                  *c.text ? std::string(c.text) : "Type of failure:  Records are different.\n");
    }
    // The header and the rules are not redirected: with a print function registered they appear
    // nowhere.
    EXPECT_EQ(hostsim::log_text(), "");
}

// The tags are compared before the types. Note 11 also has another subtype, but the text names 10
// and 11, not the subtypes, and the header and the "Object = " line come from the first argument,
// the recorded object.
TEST_F(Objects, DifferentTagsFailFirstWithTheTagsAsData) {
    hostsim::Part part = base_part();
    part.find_annotation(kOtherNote)->subtype = 3;  // the type check would fail too
    hostsim::load(part);
    draft_object_s* a = snapshot(kNote);
    draft_object_s* b = snapshot(kOtherNote);
    capture_stdout([&] { EXPECT_FALSE(compare_draft_objects(a, b)); });
    EXPECT_EQ(a->status, OBJECT_EID_WRONG);
    EXPECT_EQ(b->status, OBJECT_EID_WRONG);
    EXPECT_EQ(hostsim::log_text(),
              generic_failure_log(25, 1,
                                  "Type of failure:  Object ID is different.\n"
                                  "Data before update:  10\nData after update: 11\n",
                                  kNote));
}

TEST_F(Objects, TheKindsCheckRunsOnlyAfterTheGenericChecksPass) {
    hostsim::load(base_part());
    draft_object_s* o = snapshot(kNote);
    EXPECT_TRUE(compare_draft_object(o));
    // An equal verdict needs the kind's agreement too, so its check has run once by now. The count
    // is not reset below, which is why 2 is expected after the next comparison.
    EXPECT_EQ(kind().compares, 1);
    EXPECT_EQ(o->status, 0);

    kind().says_equal = false;
    EXPECT_FALSE(compare_draft_object(o));
    EXPECT_EQ(kind().compares, 2);
    // The kind's refusal gives the object its own status, distinct from those of the generic
    // checks, although type, count and records all agreed.
    EXPECT_EQ(o->status, OBJECT_TYPE_SPECIFIC_WRONG);
    EXPECT_EQ(hostsim::log_text(), "");  // the kind prints its own texts
}

// The status remembers a failure: once the note is back in its place the comparison returns true,
// but recs_wrong stays. The return value speaks for the latest comparison, the status for what has
// happened to this snapshot so far.
TEST_F(Objects, AStatusIsNeverResetByALaterEqualComparison) {
    hostsim::Part part = base_part();
    hostsim::load(part);
    draft_object_s* o = snapshot(kNote);
    hostsim::Part moved = part;
    moved.find_annotation(kNote)->at({3, 2, 0});
    hostsim::load(moved);
    capture_stdout([&] { EXPECT_FALSE(compare_draft_object(o)); });
    EXPECT_EQ(o->status, OBJECT_RECS_WRONG);
    hostsim::load(part);
    EXPECT_TRUE(compare_draft_object(o));
    EXPECT_EQ(o->status, OBJECT_RECS_WRONG);
}

TEST_F(Objects, ASnapshotKeepsTheRegistryItWasMadeWith) {
    hostsim::load(base_part());
    draft_object_s* o = snapshot(kNote);
    // The second registry handles the same type with null callbacks. If the comparison looked
    // there, the kind would not be asked; one compare and a false verdict show that the registry
    // stored in the snapshot is used. That registry must therefore live as long as its snapshots.
    HASH_HEAD* later = nullptr;
    create_type_registry(&later);
    const type_callbacks_s none = {nullptr, nullptr, nullptr, nullptr};
    register_type_handler(later, HOST_TYPE_ANNOTATION, TYPE_WILDCARD_SUBTYPE, kAnnotationTypes, 2,
                          &none);
    kind().says_equal = false;
    EXPECT_FALSE(compare_draft_object(o));
    EXPECT_EQ(kind().compares, 1);
    free_type_registry(later);
}

// ---- dimensions

struct DimensionCase {
    const char* name;
    hostsim::DimensionKind kind;
    const char* line;  // printed after the failure text in the 64-bit build
};
const DimensionCase kDimensionCases[] = {
    {"sketch", hostsim::DimensionKind::sketch, " Dimension Type: SKETCH\n\n"},
    {"rpo", hostsim::DimensionKind::rpo, " Dimension Type: RPO\n\n"},
    {"plain", hostsim::DimensionKind::plain, ""},
};

// The line depends on the dimension's kind: sketch and rpo are named, a plain one gets no line.
// The move to (0, 1) forces a records failure, so the line is expected just before the closing
// rule. The 32-bit build prints none, and the log builder ignores the argument there.
TEST_F(Objects, AFailingDimensionNamesItsKindAfterTheText) {
    for (const DimensionCase& c : kDimensionCases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        hostsim::Part part = base_part();
        hostsim::Annotation& d = part.dimension(kDimension, 5);
        d.dimension = c.kind;
        d.first_view = kDrawingView;  // in a drawing view: no short cut
        hostsim::load(part);
        draft_object_s* o = snapshot(kDimension);
        part.find_annotation(kDimension)->at({0, 1, 0});
        hostsim::load(part);
        capture_stdout([&] { EXPECT_FALSE(compare_draft_object(o)); });
        EXPECT_EQ(hostsim::log_text(), records_failure_log(26, 5, kDimension, c.line));
    }
}

TEST_F(Objects, NoDimensionLineForACurrentObjectWithoutTag) {
    hostsim::Part part = base_part();
    part.dimension(kDimension).dimension = hostsim::DimensionKind::sketch;
    part.find_annotation(kDimension)->first_view = kDrawingView;
    hostsim::load(part);
    draft_object_s* o = snapshot(kDimension);
    // A hand-made object with tag 0, no records and no kind data. It lives on the stack and is
    // kept out of the list of snapshots, because free_draft_object must not be given it.
    draft_object_s none{};
    none.registry = registry;
    none.type = 26;
    none.subtype = 1;
    none.records = nullptr;
    capture_stdout([&] { EXPECT_FALSE(compare_draft_objects(o, &none)); });
    // The tags 20 and 0 differ, so the first check ends the comparison before the null record
    // array matters. The recorded object is a sketch dimension, yet its kind is not named, because
    // the current one has no tag.
    EXPECT_EQ(hostsim::log_text(),
              generic_failure_log(26, 1,
                                  "Type of failure:  Object ID is different.\n"
                                  "Data before update:  20\nData after update: 0\n",
                                  kDimension));
}

TEST_F(Objects, IsModelSketchDimensionAsksForASketchOutsideDrawingViews) {
    struct Case {
        const char* name;
        hostsim::DimensionKind kind;
        int type;
        // Empty means that the host finds no view, which differs from finding view 0: a sketch
        // with no view counts as outside drawing views and gives true, while view 0 gives false.
        std::optional<tag_t> first_view;
        bool expected;
    } cases[] = {
        {"no first view", hostsim::DimensionKind::sketch, 26, std::nullopt, true},
        {"a modeling view", hostsim::DimensionKind::sketch, 26, kModelingView, true},
        {"a drawing view", hostsim::DimensionKind::sketch, 26, kDrawingView, false},
        {"found with view 0", hostsim::DimensionKind::sketch, 26, tag_t(0), false},
        {"not a sketch", hostsim::DimensionKind::plain, 26, std::nullopt, false},
        {"not a dimension", hostsim::DimensionKind::none, 25, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::Part part = base_part();
        hostsim::Annotation& d = part.dimension(kDimension);
        // Overwriting the type turns the dimension into a plain annotation for the last case,
        // which must be turned down by its type.
        d.type = c.type;
        d.dimension = c.kind;
        d.first_view = c.first_view;
        hostsim::load(part);
#ifdef KESTAL_BUILD32
        // The earlier generation has no such dimensions and asks nothing.
        EXPECT_FALSE(is_model_sketch_dimension(kDimension));
        EXPECT_EQ(hostsim::calls("DIM_is_dimension"), 0u);
#else
        EXPECT_EQ(is_model_sketch_dimension(kDimension), c.expected);
#endif
    }
    // The null tag is answered with false in both builds.
    EXPECT_FALSE(is_model_sketch_dimension(NULL_TAG));
}

// A sketch dimension outside drawing views, changed by the update.
void load_changed_model_sketch(hostsim::Part& part) {
    // No first view is set, which is what places the sketch outside drawing views. The part is
    // taken by reference so that the caller can move the dimension afterwards and load it again;
    // the change itself is made there.
    part.dimension(kDimension).dimension = hostsim::DimensionKind::sketch;
    hostsim::load(part);
}

// In the 64-bit build such a dimension counts as equal although it moved, and neither status nor
// kind is touched. The notice appears from checking level 1 on. It carries no tag, so a registered
// print function does not receive it and the log stays empty as well.
TEST_F(Objects, ASketchDimensionOutsideDrawingViewsIsSkipped) {
    struct Case {
        int checking_level;
        bool print_fn;
        const char* log;
    } cases[] = {
        {0, false, ""},
        {1, false, " - Skipping sketch dimension\n"},
        {2, false, " - Skipping sketch dimension\n"},
        {1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("checking level " + std::to_string(c.checking_level) +
                     (c.print_fn ? " with a print function" : ""));
        hostsim::clear_log();
        hostsim::set_checking_level(c.checking_level);
        if (c.print_fn) use_print_fn();
        hostsim::Part part = base_part();
        load_changed_model_sketch(part);
        draft_object_s* o = snapshot(kDimension);
        part.find_annotation(kDimension)->at({5, 5, 0});
        hostsim::load(part);
        // If the short cut failed to apply, both the moved records and this answer would make the
        // comparison false.
        kind().says_equal = false;
        std::string out;
        bool equal = false;
        out = capture_stdout([&] { equal = compare_draft_object(o); });
#ifdef KESTAL_BUILD32
        // The earlier generation compares every dimension.
        EXPECT_FALSE(equal);
        EXPECT_EQ(o->status, OBJECT_RECS_WRONG);
        // With a print function registered the failure text goes there, so the full log can be
        // expected only without one.
        if (!c.print_fn) {
            EXPECT_EQ(hostsim::log_text(), records_failure_log(26, 1, kDimension));
        }
#else
        EXPECT_TRUE(equal);
        EXPECT_EQ(o->status, 0);
        EXPECT_EQ(kind().compares, 0);
        EXPECT_EQ(hostsim::log_text(), c.log);
        EXPECT_EQ(out, c.log);
        if (c.print_fn) {
            EXPECT_TRUE(printed().empty());
        }
#endif
        KESTAL_register_tvx_printf_fn(nullptr);
    }
}

// ---- the "UAD_debug" path

TEST_F(Objects, UnderUadDebugTheKindsCheckFollowsAGenericFailure) {
    struct Case {
        const char* name;
        bool enabled, flag, kind_equal;
        int status64, compares64;
    } cases[] = {
        {"switch on, kind differs", true, true, false, OBJECT_TYPE_SPECIFIC_WRONG, 1},
        {"switch on, kind equal", true, true, true, OBJECT_REC_COUNT_WRONG, 1},
        {"flags disabled", false, true, false, OBJECT_REC_COUNT_WRONG, 0},
        {"flag not set", true, false, false, OBJECT_REC_COUNT_WRONG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags and the kind's counter survive from one case to the next, so they are cleared
        // before the case sets its own.
        hostsim::clear_debug_flags();
        hostsim::set_debug_enabled(c.enabled);
        if (c.flag) RDEBUG_set_flag("UAD_debug", 1);
        kind().compares = 0;
        kind().says_equal = c.kind_equal;

        hostsim::Part part = base_part();
        hostsim::load(part);
        draft_object_s* old_object = snapshot(kNote);
        part.find_annotation(kNote)->records[kOrigin] = {
            hostsim::Record{{1}, {0, 0, 0, 0, 1.5, 2, 0}, {}},
            hostsim::Record{{1}, {0, 0, 0, 0, 1.5, 2, 0}, {}}};
        hostsim::load(part);
        draft_object_s* new_object = snapshot(kNote);
        capture_stdout([&] { EXPECT_FALSE(compare_draft_objects(old_object, new_object)); });
#ifdef KESTAL_BUILD32
        // The 32-bit build ignores the switch: the count's status remains and the kind is not
        // asked in any of the cases.
        EXPECT_EQ(old_object->status, OBJECT_REC_COUNT_WRONG);
        EXPECT_EQ(new_object->status, OBJECT_REC_COUNT_WRONG);
        EXPECT_EQ(kind().compares, 0);
#else
        EXPECT_EQ(old_object->status, c.status64);
        EXPECT_EQ(new_object->status, c.status64);
        EXPECT_EQ(kind().compares, c.compares64);
#endif
    }
}

#ifndef KESTAL_BUILD32
// Under the switch the failure text, with the annotation's origin and view of
// display, also goes to the host log for the person tracing the update.
TEST_F(Objects, UnderUadDebugTheLogShowsWhereTheFailingAnnotationIs) {
    struct Case {
        const char* name;
        bool uad_debug;
        std::optional<tag_t> first_view;
        std::string location;
    } cases[] = {
        {"in a view", true, kDrawingView,
         "   Object Location: 1.700000 2.000000 0.000000\n"
         "   Object View of Display: 100 (FRONT)\n"},
        {"in no view", true, std::nullopt, "   Object Location: 1.700000 2.000000 0.000000\n"},
        {"view 0", true, tag_t(0), "   Object Location: 1.700000 2.000000 0.000000\n"},
        {"switch off", false, kDrawingView, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        hostsim::clear_debug_flags();
        hostsim::set_debug_enabled(c.uad_debug);
        if (c.uad_debug) RDEBUG_set_flag("UAD_debug", 1);
        // The print function keeps the ordinary header and rules out of the log, so what is found
        // there comes from the debug switch alone. The function still receives the failure text,
        // with or without the switch.
        use_print_fn();

        hostsim::Part part = base_part();
        part.find_annotation(kNote)->first_view = c.first_view;
        hostsim::load(part);
        draft_object_s* o = snapshot(kNote);
        part.find_annotation(kNote)->at({1.7, 2, 0});
        hostsim::load(part);
        EXPECT_FALSE(compare_draft_object(o));
        const std::string text = "Type of failure:  Records are different.\n";
        EXPECT_EQ(hostsim::log_text(), c.location.empty() ? "" : text + c.location);
        ASSERT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].second, text);
    }
}
#endif

// ---- report lines

class ObjectReport : public Objects {
protected:
    // Opens a report file in a fresh directory; close_and_read() gives its lines.
    int open_report() {
        hostsim::set_report_directory(scratch_dir());
        FSPEC report_name;
        const char* name = "objects";
        // The name is stored as a length and characters, without a closing zero, so the length has
        // to be set before the copy uses it.
        report_name.length = int(std::strlen(name));
        std::memcpy(report_name.text, name, report_name.length);
        const int mode = 4, kind = 47;
        int handle = 0;
        fm1010(&report_name, &mode, &kind, &handle);
        EXPECT_GE(handle, 0);
        return handle;
    }
    std::vector<std::string> close_and_read(int handle) {
        const int option = 0;
        int status = 0;
        // The file is closed before it is read so that the lines written are in it. The path is
        // that of the file opened last, so no other file may be opened between open_report and
        // this call.
        fm1400(&handle, &option, &status);
        return split_lines(read_file(hostsim::last_opened_path()));
    }
};

TEST_F(ObjectReport, LinesAreNameOriginStatusAndTheKindsLines) {
    hostsim::load(base_part());
    draft_object_s* o = snapshot(kNote);
    // The status is set by hand, which gives a status line without running a failing comparison.
    o->status = OBJECT_RECS_WRONG;
    const std::string name = OM_ask_debug_object_name(o);
    const int file = open_report();
    report_draft_object(o, &file);
    // The origin line holds x and y of the origin record and leaves z out. The kind's line comes
    // last, after the lines common to objects of any kind.
    EXPECT_EQ(
        close_and_read(file),
        (std::vector<std::string>{name, "Origin 1.5 2", "Draft object compare status recs_wrong",
                                  "kind line of 10"}));
}

TEST_F(ObjectReport, NoOriginLineWithoutAnOriginRecordAndNoStatusLineAtZero) {
    hostsim::load(base_part());
    draft_object_s* view = snapshot(kDrawingView);
    const std::string name = OM_ask_debug_object_name(view);
    const int file = open_report();
    report_draft_object(view, &file);
    // A view has no handler here, so there are no records to take an origin from and no callback
    // to add lines; with status 0 the name is all that remains.
    EXPECT_EQ(close_and_read(file), (std::vector<std::string>{name}));
}

TEST_F(ObjectReport, AFailedWriteRaisesTheFileManagersText) {
    hostsim::load(base_part());
    draft_object_s* o = snapshot(kNote);
    const int file = open_report();
    // The second write fails, so the name line has gone out and the error comes in the middle of
    // the report.
    hostsim::fm_fail_write(2, hostsim::fm_status::disk_full);
    C_LINE expected;
    const int disk_full = hostsim::fm_status::disk_full;
    // The expected text is asked from the file manager for the same status, so the test does not
    // depend on its wording.
    fm1930(&disk_full, &expected);
    try {
        report_draft_object(o, &file);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::fm_status::disk_full);
        // The file manager's text is counted, so the string is built from its length instead of
        // looking for a closing zero.
        EXPECT_EQ(std::string(e.what()), std::string(expected.text, expected.length));
        EXPECT_STREQ(e.askSource(), "kestal_obj");
    }
    // The handle belongs to the test, not to report_draft_object, so it is closed here after the
    // error too.
    close_and_read(file);
}

TEST_F(ObjectReport, RaiseFileStatusReturnsForAStatusThatIsNotNegative) {
    // Zero and a positive status such as 3 must come back without an error; an exception from
    // either call would end the test. A negative status is raised with the status as its code, and
    // the source and line are passed through unchanged.
    raise_file_status("kestal", 1, 0);
    raise_file_status("kestal", 1, 3);
    try {
        raise_file_status("kestal_view", 7, hostsim::fm_status::not_open);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::fm_status::not_open);
        EXPECT_STREQ(e.askSource(), "kestal_view");
        EXPECT_EQ(e.askLine(), 7);
    }
}

}  // namespace
