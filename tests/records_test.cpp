// Entity records: capture by the layout table, release by counts, record and
// record-set comparison, and the tolerance rule every real comparison shares
// (build boundaries, zero and negative tolerance, NaN and infinities).
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "kestal_rec.h"
#include "kestal_test.h"
#include "library_records.h"

namespace {

class Records : public HostTest {};

constexpr tag_t kNote = 10;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct LayoutRow {
    int type;
    int ints, reals, tags;
};

// The twelve supported record types with their field counts.
const std::vector<LayoutRow> kLayouts = {
    {0x1D02A2, 1, 7, 0},    {0x4C0F0223, 2, 3, 1},  {0x1B45C2, 3, 6, 0},  {0x4C0302C3, 2, 0, 1},
    {0x4C2E4B23, 5, 10, 1}, {0x182E6EC3, 5, 10, 1}, {0x4030263, 2, 0, 1}, {0x10040, 2, 0, 0},
    {0xC080660, 0, 2, 0},   {0xC100640, 0, 4, 0},   {0x4015661, 0, 0, 1}, {0x1C056BE3, 4, 0, 1},
};

// A record of the row's shape with recognisable values: ints 101, 102, ...,
// reals 0.5, 1.5, ..., tags 7001.
hostsim::Record sample_record(const LayoutRow& row, int offset = 0) {
    hostsim::Record r;
    for (int i = 0; i < row.ints; ++i) r.ints.push_back(101 + i + offset);
    for (int i = 0; i < row.reals; ++i) r.reals.push_back(0.5 + i + offset);
    for (int i = 0; i < row.tags; ++i) r.tags.push_back(7001 + offset);
    return r;
}

// A record held in test memory: comparisons allocate nothing of their own
// for it, so sets of these can be compared without the host model.
struct LocalRecord {
    std::vector<int> ints;
    std::vector<double> reals;
    std::vector<tag_t> tags;
    entity_record_s record;

    LocalRecord(int type, std::vector<int> i, std::vector<double> r, std::vector<tag_t> t)
        : ints(std::move(i)), reals(std::move(r)), tags(std::move(t)) {
        record.record_type = type;
        record.int_count = int(ints.size());
        record.real_count = int(reals.size());
        record.tag_count = int(tags.size());
        record.ints = ints.empty() ? nullptr : ints.data();
        record.reals = reals.empty() ? nullptr : reals.data();
        record.tags = tags.empty() ? nullptr : tags.data();
    }
    LocalRecord(const LocalRecord&) = delete;
};

// A record of type 0xC080660 (two reals, nothing else).
entity_record_s two_reals(double a, double b) {
    static std::deque<std::array<double, 2>> keep;  // the arrays outlive the record
    keep.push_back({{a, b}});
    entity_record_s r{0xC080660, 0, 2, 0, nullptr, keep.back().data(), nullptr};
    return r;
}

TEST_F(Records, EveryLayoutRowIsCapturedWithItsCountsAndNullArrays) {
    hostsim::Part part;
    hostsim::Annotation& note = part.note(kNote);
    for (const LayoutRow& row : kLayouts) note.records[row.type] = {sample_record(row)};
    hostsim::load(part);

    for (const LayoutRow& row : kLayouts) {
        SCOPED_TRACE("record type " + std::to_string(row.type));
        entity_record_s r;
        capture_record(kNote, row.type, 1, &r);
        EXPECT_EQ(r.record_type, row.type);
        EXPECT_EQ(r.int_count, row.ints);
        EXPECT_EQ(r.real_count, row.reals);
        EXPECT_EQ(r.tag_count, row.tags);
        EXPECT_EQ(r.ints == nullptr, row.ints == 0);
        EXPECT_EQ(r.reals == nullptr, row.reals == 0);
        EXPECT_EQ(r.tags == nullptr, row.tags == 0);
        // The first integer of 0x1B45C2 is checked on its own below.
        for (int i = row.type == 0x1B45C2 ? 1 : 0; i < row.ints; ++i) EXPECT_EQ(r.ints[i], 101 + i);
        for (int i = 0; i < row.reals; ++i) EXPECT_EQ(r.reals[i], 0.5 + i);
        for (int i = 0; i < row.tags; ++i) EXPECT_EQ(r.tags[i], 7001u);
        free_record(&r);
    }
}

TEST_F(Records, CaptureReadsTheAskedOccurrence) {
    const LayoutRow origin = kLayouts[0];
    hostsim::Part part;
    part.note(kNote).records[origin.type] = {sample_record(origin, 0), sample_record(origin, 50)};
    hostsim::load(part);

    entity_record_s second;
    capture_record(kNote, origin.type, 2, &second);
    EXPECT_EQ(second.ints[0], 151);
    EXPECT_EQ(second.reals[6], 56.5);
    free_record(&second);
}

TEST_F(Records, CaptureClearsTheHighHalfOfTheFirstIntegerOf1B45C2) {
    hostsim::Record r = sample_record(kLayouts[2]);
    r.ints[0] = 0x12345678;
    hostsim::Part part;
    part.note(kNote).records[0x1B45C2] = {r};
    hostsim::load(part);

    entity_record_s captured;
    capture_record(kNote, 0x1B45C2, 1, &captured);
    EXPECT_EQ(captured.ints[0], 0x5678);
    EXPECT_EQ(captured.ints[1], 102);
    free_record(&captured);
}

TEST_F(Records, AnUnsupportedTypeRaises733041AndAllocatesNothing) {
    hostsim::Part part;
    part.note(kNote).records[123] = {hostsim::Record{{1}, {2.0}, {}}};
    hostsim::load(part);

    entity_record_s r;
    const std::size_t before = hostsim::live_blocks();
    try {
        capture_record(kNote, 123, 1, &r);
        FAIL() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), codes::unknown_record_type);
        EXPECT_STREQ(e.what(), "Record type 123 not supported in record comparison");
        EXPECT_STREQ(e.askSource(), "kestal_rec");
    }
    EXPECT_EQ(hostsim::live_blocks(), before);
    EXPECT_EQ(r.record_type, 123);
    EXPECT_EQ(hostsim::calls("rm422") + hostsim::calls("rm423") + hostsim::calls("rm424"), 0u);
    // What is left of it can be released like any record.
    free_record(&r);
}

TEST_F(Records, FreeRecordDecidesByTheCountsNotThePointers) {
    hostsim::Part part;
    part.note(kNote).records[0x4015661] = {sample_record(kLayouts[10])};
    hostsim::load(part);

    entity_record_s r;
    capture_record(kNote, 0x4015661, 1, &r);
    ASSERT_EQ(r.ints, nullptr);
    ASSERT_EQ(r.reals, nullptr);
    // Foreign pointers in the empty slots: releasing them would abort the host.
    int foreign_int = 0;
    double foreign_real = 0;
    r.ints = &foreign_int;
    r.reals = &foreign_real;
    free_record(&r);
    EXPECT_EQ(hostsim::live_blocks(), 0u);
}

// ---- record comparison

TEST_F(Records, RecordsEqualComparesLayoutThenFieldsExactlyOrWithinTolerance) {
    LocalRecord base(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.5}, {70});
    LocalRecord same(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.5}, {70});
    LocalRecord other_type(0x1D02A2, {1, 2}, {0.5, 1.5, 2.5}, {70});
    LocalRecord fewer_ints(0x4C0F0223, {1}, {0.5, 1.5, 2.5}, {70});
    LocalRecord fewer_reals(0x4C0F0223, {1, 2}, {0.5, 1.5}, {70});
    LocalRecord no_tags(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.5}, {});
    LocalRecord other_int(0x4C0F0223, {1, 3}, {0.5, 1.5, 2.5}, {70});
    LocalRecord other_tag(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.5}, {71});
    LocalRecord real_within(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.59}, {70});
    LocalRecord real_beyond(0x4C0F0223, {1, 2}, {0.5, 1.5, 2.61}, {70});

    struct Case {
        const char* name;
        const LocalRecord& other;
        bool equal;
    } cases[] = {
        {"identical", same, true},
        {"record type", other_type, false},
        {"integer count", fewer_ints, false},
        {"real count", fewer_reals, false},
        {"tag count", no_tags, false},
        {"an integer", other_int, false},
        {"a tag", other_tag, false},
        {"a real within 0.1", real_within, true},
        {"a real beyond 0.1", real_beyond, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(records_equal(&base.record, &c.other.record), c.equal);
        EXPECT_EQ(records_equal(&c.other.record, &base.record), c.equal);
    }
}

// Difference d between two reals, under a tolerance and a scale factor, in
// each build. The 64-bit build rounds tolerance times scale to single
// precision; the 32-bit build keeps the double product.
TEST_F(Records, ToleranceBoundariesOfEachBuild) {
    struct Case {
        const char* name;
        double scale;
        float tolerance;
        double d;
        bool equal64;
        bool equal32;
    } cases[] = {
        {"exactly 0.1 at scale 1", 1, 0.1f, 0.1, true, true},
        {"just above the float nearest 0.1", 1, 0.1f, 0.1000000015, false, false},
        {"0.300000008 at scale 3", 3, 0.1f, 0.300000008, true, false},
        {"0.3000000044 at scale 3", 3, 0.1f, 0.3000000044, true, true},
        {"0.300000012 at scale 3", 3, 0.1f, 0.300000012, false, false},
        {"scale 0.5 halves it", 0.5, 0.1f, 0.06, false, false},
        {"tolerance 0, no difference", 1, 0.0f, 0.0, true, true},
        {"tolerance 0, the least difference", 1, 0.0f, 1e-300, false, false},
        {"tolerance 2, difference 1.9", 1, 2.0f, 1.9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::set_scale(c.scale);
        KESTAL_set_real_tolerance(c.tolerance);
        entity_record_s a = two_reals(1.0, 0.0);
        entity_record_s b = two_reals(1.0, c.d);
#ifdef KESTAL_BUILD32
        EXPECT_EQ(records_equal(&a, &b), c.equal32);
#else
        EXPECT_EQ(records_equal(&a, &b), c.equal64);
#endif
    }
}

TEST_F(Records, TheToleranceIsTakenAtEachComparison) {
    entity_record_s a = two_reals(0.0, 0.0);
    entity_record_s b = two_reals(0.0, 0.25);
    EXPECT_FALSE(records_equal(&a, &b));
    hostsim::set_scale(3);  // 0.3 now
    EXPECT_TRUE(records_equal(&a, &b));
    hostsim::set_scale(1);
    KESTAL_set_real_tolerance(0.25f);
    EXPECT_TRUE(records_equal(&a, &b));
}

TEST_F(Records, ANegativeToleranceFailsEveryRecordWithARealField) {
    KESTAL_set_real_tolerance(-0.1f);
    entity_record_s a = two_reals(1.0, 2.0);
    entity_record_s copy = two_reals(1.0, 2.0);
    EXPECT_FALSE(records_equal(&a, &copy));

    LocalRecord no_reals(0x4C0302C3, {1, 2}, {}, {9});
    LocalRecord no_reals_copy(0x4C0302C3, {1, 2}, {}, {9});
    EXPECT_TRUE(records_equal(&no_reals.record, &no_reals_copy.record));
}

// A tolerance that is not a finite number (set so, or made so by the scale
// factor) fails every real, as a negative one does, in both builds; the rule
// for differences that are not numbers stays.
TEST_F(Records, AToleranceThatIsNotFiniteFailsEveryReal) {
    LocalRecord no_reals(0x4C0302C3, {1, 2}, {}, {9});
    LocalRecord no_reals_copy(0x4C0302C3, {1, 2}, {}, {9});
    const float kFloatInf = std::numeric_limits<float>::infinity();
    const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float tolerance;
        double scale;
    } cases[] = {
        {"NaN", kFloatNaN, 1},
        {"infinity", kFloatInf, 1},
        {"minus infinity", -kFloatInf, 1},
        {"1e38 at a scale factor of 1e300 (the product overflows)", 1e38f, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KESTAL_set_real_tolerance(c.tolerance);
        hostsim::set_scale(c.scale);
        entity_record_s a = two_reals(1.0, 2.0);
        entity_record_s copy = two_reals(1.0, 2.0);
        EXPECT_FALSE(records_equal(&a, &copy));
        EXPECT_TRUE(records_equal(&no_reals.record, &no_reals_copy.record));
    }
    hostsim::set_scale(1);
    for (double t : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(reals_agree(1.0, 1.0, t));
        EXPECT_FALSE(reals_agree(0.0, 1e300, t));
        EXPECT_TRUE(reals_agree(kNaN, kNaN, t));
        EXPECT_TRUE(reals_agree(kInf, kInf, t));
        EXPECT_FALSE(reals_agree(kNaN, 1.0, t));
    }
}

TEST_F(Records, ScaledTolerancesOfEachBuild) {
    hostsim::set_scale(3);
    EXPECT_EQ(host_scale_factor(), 3.0);
    EXPECT_EQ(double(scaled_tolerance_single(0.1f)), 0.30000001192092896);
#ifdef KESTAL_BUILD32
    EXPECT_EQ(double(scaled_tolerance(0.1f)), 0.30000000447034836);
#else
    EXPECT_EQ(double(scaled_tolerance(0.1f)), 0.30000001192092896);
#endif
}

// A difference that is not a number: two NaNs or the same infinity agree,
// anything else differs, whatever the tolerance and in both builds.
TEST_F(Records, ADifferenceThatIsNotANumberAgreesOnlyForLikeValues) {
    struct Case {
        const char* name;
        double a, b;
        bool agree;
    } cases[] = {
        {"NaN and NaN", kNaN, kNaN, true},
        {"NaN and a number", kNaN, 1.0, false},
        {"a number and NaN", 1.0, kNaN, false},
        {"NaN and infinity", kNaN, kInf, false},
        {"infinity and infinity", kInf, kInf, true},
        {"minus infinity twice", -kInf, -kInf, true},
        {"infinity and minus infinity", kInf, -kInf, false},
        {"infinity and a number", kInf, 1e300, false},
    };
    for (double t : {0.1, 0.0, 1e308}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at tolerance " + std::to_string(t));
            EXPECT_EQ(reals_agree(c.a, c.b, t), c.agree);
        }
    }
    // The same for whole records: a real that became NaN is a change, an
    // unchanged NaN field is none.
    entity_record_s before = two_reals(kNaN, 4.0);
    entity_record_s unchanged = two_reals(kNaN, 4.0);
    entity_record_s became_nan = two_reals(kNaN, kNaN);
    EXPECT_TRUE(records_equal(&before, &unchanged));
    EXPECT_FALSE(records_equal(&before, &became_nan));
    EXPECT_FALSE(records_equal(&became_nan, &before));
}

TEST_F(Records, RealsAgreeKeepsEachBuildsRuleForNumbers) {
    EXPECT_TRUE(reals_agree(1.0, 1.25, 0.25));  // equal to t passes
    EXPECT_FALSE(reals_agree(1.0, 1.25, 0.2));
    EXPECT_FALSE(reals_agree(1.0, 1.0, -0.5));  // a negative t fails every real
    EXPECT_TRUE(reals_agree(-2.0, -2.0, 0.0));
}

// ---- record sets

TEST_F(Records, EmptyAndUnequalSizedSetsAllocateNothing) {
    entity_record_s one = two_reals(1, 2);
    const unsigned long allocs = hostsim::calls("SM_alloc");
    EXPECT_TRUE(record_sets_equal(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(record_sets_equal(&one, 1, nullptr, 0));
    EXPECT_FALSE(record_sets_equal(nullptr, 0, &one, 1));
    EXPECT_EQ(hostsim::calls("SM_alloc"), allocs);
}

TEST_F(Records, SetPairingIsFirstFitWithoutBacktracking) {
    entity_record_s A = two_reals(1, 1);
    entity_record_s B = two_reals(2, 2);
    entity_record_s C = two_reals(3, 3);
    // "both" lies within 0.1 of near_low and of near_high, "low_only" only of near_low.
    entity_record_s both = two_reals(0.05, 0);
    entity_record_s low_only = two_reals(-0.05, 0);
    entity_record_s near_low = two_reals(0, 0);
    entity_record_s near_high = two_reals(0.1, 0);

    struct Case {
        const char* name;
        std::vector<entity_record_s> a, b;
        bool equal;
    } cases[] = {
        {"same order", {A, B, C}, {A, B, C}, true},
        {"another order", {A, B, C}, {C, A, B}, true},
        {"{A, A} against {A, B}", {A, A}, {A, B}, false},
        {"{A, B} against {A, A}", {A, B}, {A, A}, false},
        {"{A, A} against {A, A}", {A, A}, {A, A}, true},
        {"one different", {A, B}, {A, C}, false},
        // both takes near_low first; low_only then finds only near_high, which it
        // does not equal, although the other pairing would have matched.
        {"no backtracking", {both, low_only}, {near_low, near_high}, false},
        {"the pairing that first fit finds", {low_only, both}, {near_low, near_high}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_sets_equal(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size())),
                  c.equal);
    }
    EXPECT_EQ(hostsim::live_blocks(), 0u);
}

}  // namespace
