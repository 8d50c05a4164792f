/*
 * The simulated drafting model and object manager: what the library reads
 * through the host interface must be what the builder described, records and
 * hidden line and arc entities included; bad descriptions are refused whole.
 */
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"
#include "hostsim/testing.h"

using namespace hostsim;

namespace {

// The fixture adds nothing to HostTest; it only gives these tests a suite name of their own. Most
// of them follow one path: build a Part, hand it to load(), then ask the host functions about its
// tags and compare the answers with the description.
class ModelTest : public HostTest {};

// The code of the host error that f raises, 0 when it raises none.
int host_error_code(const std::function<void()>& f) {
    try {
        // Only the host's exception type, or one derived from it, becomes a code here. Any other
        // exception leaves the helper and fails the test, so a wrong kind of error cannot pass for
        // "raised nothing".
        f();
    } catch (const Tarsel::Error::Exception& e) {
        return e.askCode();
    }
    return 0;
}

// The record calls take the type by address, so this points straight into the table row instead of
// at a copy that would have to outlive the call. Only the first code of the row is used.
const int* entry(int index) { return &RM__record_type_codes[index][0]; }

std::vector<int> ints_of(tag_t tag, int type, int occurrence, int count) {
    // The buffer starts out filled with -7, a value no expected list holds, so an element the read
    // leaves unwritten shows up in the comparison. Reading starts at field 1 because fields, like
    // occurrences, count from 1; a count above what the record holds raises bad_field.
    std::vector<int> out(std::size_t(count), -7);
    const int first = 1;
    rm422(&tag, &type, &occurrence, &first, &count, out.data());
    return out;
}

std::vector<double> reals_of(tag_t tag, int type, int occurrence, int count) {
    std::vector<double> out(std::size_t(count), -7);
    const int first = 1;
    rm423(&tag, &type, &occurrence, &first, &count, out.data());
    return out;
}

tag_t tag_of(tag_t tag, const int* type, int number) {
    // Starts at 0, so a read that writes nothing yields 0, which the tests reject as a tag. The
    // type is a pointer so that callers can pass either a table entry or the address of one of the
    // constants below.
    tag_t out = 0;
    rm424(&tag, type, &number, &out);
    return out;
}

std::vector<tag_t> walk(int type) {
    std::vector<tag_t> out;
    tag_t tag = 0;
    // es0064 replaces the given tag with the next one of the type; 0 both starts the walk and ends
    // it. The call in the initializer fetches the first tag, so a type without objects gives an
    // empty list. With notes 300, 100 and 5 the tag goes 0, 300, 100, 5, 0.
    for (es0064(&type, &tag); tag; es0064(&type, &tag)) out.push_back(tag);
    return out;
}

// Named objects rather than plain literals, because the record calls need an address. The line,
// edline and arc codes repeat the first column of RM__record_type_codes, and the two tests that
// follow check that they agree, so a changed table shows up there first.
constexpr int origin_record = 1901218;
constexpr int display_record = 1787330;
constexpr int line_record = 1275265731;
constexpr int arc_record = 1276052003;
constexpr int edline_record = 202376768;
constexpr int angle_record = 201852512;

}  // namespace

// ---------------------------------------------------------------- records

TEST_F(ModelTest, LineRecordsLeadToLineEntitiesWithTheirEdlines) {
    // Follows the whole chain: the note holds one line record per line, the tag in that record
    // leads to a line entity, and that entity holds one edline record of four reals per segment.
    // The second line has no segments and must still get an entity.
    Part part;
    part.note(101, 3)
        .with_line(7, {{0, 0, 1, 0}, {1, 0, 1, 2.5}})
        .with_line(9, {})
        .with_line(11, {{-1, -2, -3, -4}});
    load(part);

    const tag_t note = 101;
    EXPECT_EQ(RM__record_type_codes[RM_ENTRY_LINES][0], line_record);
    EXPECT_EQ(RM__record_type_codes[RM_ENTRY_EDLINES][0], edline_record);
    // This has to be an ASSERT: the loop reads occurrences 1 to 3, and reading an occurrence that
    // does not exist raises a host error.
    ASSERT_EQ(rm503(&note, entry(RM_ENTRY_LINES)), 3);

    std::set<tag_t> line_tags;
    const int sequences[] = {7, 9, 11};
    const int edline_counts[] = {2, 0, 1};
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        // The two ints are the sequence number given to with_line and the position counted from 1,
        // so the second line reads {9, 2}.
        EXPECT_EQ(ints_of(note, line_record, i, 2), (std::vector<int>{sequences[i - 1], i}));
        tag_t line = tag_of(note, entry(RM_ENTRY_LINES), i);
        EXPECT_NE(line, 0u);
        EXPECT_NE(line, note);
        line_tags.insert(line);
        EXPECT_EQ(rm503(&line, entry(RM_ENTRY_EDLINES)), edline_counts[i - 1]);
        int type = 0, subtype = -1;
        RM_ask_entity_type_and_subtype(line, &type, &subtype);
        // 25 and 26 are the types of notes and dimensions. A line entity that had one of them
        // would turn up in the walks over annotations or dimensions.
        EXPECT_TRUE(type != 25 && type != 26 && type != 60 && type != 62) << type;
    }
    // Three different tags prove that the lines do not share an entity.
    EXPECT_EQ(line_tags.size(), 3u);

    tag_t first = tag_of(note, entry(RM_ENTRY_LINES), 1);
    EXPECT_EQ(reals_of(first, edline_record, 1, 4), (std::vector<double>{0, 0, 1, 0}));
    EXPECT_EQ(reals_of(first, edline_record, 2, 4), (std::vector<double>{1, 0, 1, 2.5}));
    // The empty second line must not shift what follows: the third line's edline is still
    // occurrence 1 of its own entity.
    tag_t third = tag_of(note, entry(RM_ENTRY_LINES), 3);
    EXPECT_EQ(reals_of(third, edline_record, 1, 4), (std::vector<double>{-1, -2, -3, -4}));
}

TEST_F(ModelTest, ArcRecordsLeadToArcEntitiesWithTheirAngles) {
    Part part;
    // The arguments are the centre x and y, the radius and one pair of angles. This call gives an
    // arc exactly one angle record, so the arcs with none and with two are pushed into the list
    // directly.
    Annotation& n = part.note(101).with_arc(1.5, -2, 0.75, 0.25, 3.0);
    n.arcs.push_back(Arc{4, 5, 6, {}});                    // no angles
    n.arcs.push_back(Arc{7, 8, 9, {{{1, 2}}, {{3, 4}}}});  // two angle records
    load(part);

    const tag_t note = 101;
    EXPECT_EQ(RM__record_type_codes[RM_ENTRY_ARCS][0], arc_record);
    ASSERT_EQ(rm503(&note, entry(RM_ENTRY_ARCS)), 3);

    struct Case {
        std::vector<double> centre_radius;
        std::vector<std::vector<double>> angles;
    };
    // An arc described without angles does not read as an arc with no angle record: it has one
    // record holding {0, 0}, so the second case expects a count of 1.
    const Case cases[] = {
        {{1.5, -2, 0.75}, {{0.25, 3.0}}},
        {{4, 5, 6}, {{0, 0}}},
        {{7, 8, 9}, {{1, 2}, {3, 4}}},
    };
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("arc " + std::to_string(i));
        const Case& c = cases[i - 1];
        // An arc has no sequence number in its description; the first int reads 0 and the second
        // is its position, as for lines.
        EXPECT_EQ(ints_of(note, arc_record, i, 2), (std::vector<int>{0, i}));
        EXPECT_EQ(reals_of(note, arc_record, i, 3), c.centre_radius);
        tag_t arc = tag_of(note, entry(RM_ENTRY_ARCS), i);
        // Asking again, this time through the constant instead of the table entry, must give the
        // same entity, not a new one for each read.
        EXPECT_EQ(tag_of(note, &arc_record, i), arc);
        ASSERT_EQ(rm503(&arc, &angle_record), int(c.angles.size()));
        for (std::size_t k = 0; k < c.angles.size(); ++k)
            EXPECT_EQ(reals_of(arc, angle_record, int(k + 1), 2), c.angles[k]);
    }
}

TEST_F(ModelTest, OriginAndDisplayRecordsFollowTheFriendlyFields) {
    Part part;
    // The values all differ, so that a field copied to the wrong place in a derived record is
    // noticed. Two text blocks and three terminators give the display record distinct counts, and
    // two character sizes show which block is used.
    Annotation& n = part.note(101, 4)
                        .at({1.25, -2.5, 3})
                        .with_text({"A"}, 0.2)
                        .with_text({"B"}, 0.4)
                        .with_terminator({0, 0, 0})
                        .with_terminator({1, 1, 0})
                        .with_terminator({2, 2, 0});
    n.retained = true;
    n.text_box = TextBox{{10, 20, 30}, 4.5, 1.5};
    part.note(102, 1);  // nothing set
    load(part);

    const tag_t note = 101, bare = 102;
    EXPECT_EQ(rm503(&note, &origin_record), 1);
    EXPECT_EQ(rm503(&note, &display_record), 1);
    // The int of the origin record is the subtype, 4 here. The point fills the last three of its
    // seven reals, and the four before it stay 0.
    EXPECT_EQ(ints_of(note, origin_record, 1, 1), (std::vector<int>{4}));
    EXPECT_EQ(reals_of(note, origin_record, 1, 7),
              (std::vector<double>{0, 0, 0, 0, 1.25, -2.5, 3}));
    EXPECT_EQ(ints_of(note, display_record, 1, 3), (std::vector<int>{1, 2, 3}));
    // The reals are the text box's location, length and height, then the character size of the
    // first text block: 0.2, not the 0.4 of the second.
    EXPECT_EQ(reals_of(note, display_record, 1, 6),
              (std::vector<double>{10, 20, 30, 4.5, 1.5, 0.2}));

    // An annotation with nothing set still has its display record, filled with zeros. Readers can
    // count on the record being there.
    EXPECT_EQ(ints_of(bare, display_record, 1, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(reals_of(bare, display_record, 1, 6), (std::vector<double>{0, 0, 0, 0, 0, 0}));

    // The update: the same note moved changes its origin record.
    part.find_annotation(101)->origin = Point{5, 6, 7};
    load(part);
    EXPECT_EQ(reals_of(note, origin_record, 1, 7), (std::vector<double>{0, 0, 0, 0, 5, 6, 7}));
}

TEST_F(ModelTest, ExplicitRecordsAreUsedAsGiven) {
    Part part;
    Annotation& n = part.note(101).at({1, 2, 3}).with_line(5, {{0, 0, 1, 1}});
    // Explicit records replace the derived one instead of adding to it: the count becomes 2, not
    // 3. Their reals differ from the origin {1, 2, 3} set above, so a derived record that slipped
    // in would be seen.
    n.records[origin_record] = {Record{{9}, {1, 2, 3, 4, 5, 6, 7}, {}},
                                Record{{8}, {7, 6, 5, 4, 3, 2, 1}, {}}};
    // A type without a fixed shape may hold any number of ints, reals and tags. Neither 55 nor 66
    // is an object of this part, and the load accepts them all the same.
    n.records[123] = {Record{{1, 2, 3, 4}, {}, {55, 66}}};
    n.records[line_record] = {};  // given as none: the line entity stays hidden
    load(part);

    const tag_t note = 101;
    const int free_form = 123;
    ASSERT_EQ(rm503(&note, &origin_record), 2);
    EXPECT_EQ(ints_of(note, origin_record, 2, 1), (std::vector<int>{8}));
    EXPECT_EQ(reals_of(note, origin_record, 2, 7), (std::vector<double>{7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(rm503(&note, &free_form), 1);
    EXPECT_EQ(ints_of(note, free_form, 1, 4), (std::vector<int>{1, 2, 3, 4}));
    // rm424 takes no field number; of the two tags in the record it gives the first.
    EXPECT_EQ(tag_of(note, &free_form, 1), 55u);
    EXPECT_EQ(rm503(&note, entry(RM_ENTRY_LINES)), 0);
    EXPECT_EQ(rm503(&note, &display_record), 1);  // not given: still derived
}

TEST_F(ModelTest, RecordReadsThatFindNothingRaise) {
    Part part;
    part.note(101).with_line(1, {{0, 0, 1, 1}});
    load(part);

    const tag_t note = 101, unknown = 999;
    // Eight elements, so that even the read that asks for eight ints would stay inside the buffer
    // if it failed to raise.
    int values[8];
    double reals[8];
    tag_t tag = 0;
    const int one = 1, two = 2, zero = 0, three = 3, eight = 8;
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    };
    // Two kinds of failure are told apart. An occurrence outside 1 to the count, or a type the
    // entity lacks, is no_record; a field range the record cannot fill is bad_field, as when eight
    // ints are asked of a display record that holds three. An unknown tag is reported before
    // either.
    const std::vector<Case> cases = {
        {"rm503 of an unknown tag", [&] { rm503(&unknown, &origin_record); },
         model_error::unknown_tag},
        {"rm422 of an unknown tag",
         [&] { rm422(&unknown, &origin_record, &one, &one, &one, values); },
         model_error::unknown_tag},
        {"occurrence 2 of 1", [&] { rm422(&note, &origin_record, &two, &one, &one, values); },
         model_error::no_record},
        {"occurrence 0", [&] { rm423(&note, &origin_record, &zero, &one, &one, reals); },
         model_error::no_record},
        {"a type the entity lacks", [&] { rm424(&note, &edline_record, &one, &tag); },
         model_error::no_record},
        {"more ints than the record holds",
         [&] { rm422(&note, &display_record, &one, &one, &eight, values); },
         model_error::bad_field},
        {"reals from field 3 of a 2-int record",
         [&] { rm422(&note, &line_record, &one, &three, &one, values); }, model_error::bad_field},
        {"the tag of a record without tag field", [&] { rm424(&note, &origin_record, &one, &tag); },
         model_error::bad_field},
    };
    for (const Case& c : cases) EXPECT_EQ(host_error_code(c.call), c.code) << c.what;
}

TEST_F(ModelTest, HiddenTagsNeverCollideWithThePartsTags) {
    Part part;
    // The first note takes the highest tag there is. Hidden tags handed out as "highest plus one"
    // would wrap round to 0 and then run into 1, 2 and 3, which are taken as well.
    part.note(4294967295u).with_line(1, {{0, 0, 1, 1}}).with_arc(0, 0, 1, 0, 1);
    part.note(1).with_line(1, {});
    part.note(2).with_arc(0, 0, 1, 0, 1);
    part.view(3, "FRONT");
    load(part);

    // Starts with the part's own tags, so a failing insert catches both a hidden tag that equals
    // one of them and a hidden tag given out twice.
    std::set<tag_t> seen = {4294967295u, 1, 2, 3};
    for (tag_t note : {4294967295u, 1u, 2u}) {
        for (int entry_index : {RM_ENTRY_LINES, RM_ENTRY_ARCS}) {
            int n = rm503(&note, entry(entry_index));
            for (int i = 1; i <= n; ++i) {
                tag_t hidden = tag_of(note, entry(entry_index), i);
                EXPECT_NE(hidden, 0u);
                EXPECT_TRUE(seen.insert(hidden).second) << "tag " << hidden << " given twice";
            }
        }
    }
    // Four tags of the part plus four hidden ones: a line and an arc for the first note, a line
    // for note 1 though it has no segments, and an arc for note 2.
    EXPECT_EQ(seen.size(), 4u + 4u);
}

TEST_F(ModelTest, TagsCloseTogetherOrSpreadOutAreFoundAndRefusedAlike) {
    // A part's tags mostly fill one range; they may as well lie anywhere
    // from 1 to 4294967295. Either way each object is found by its tag, a
    // tag between them names nothing, and a tag given twice is refused.
    struct Layout {
        const char* what;
        tag_t (*tag)(tag_t);
    };
    // For indexes 0 to 2999 the first layout gives the even tags 1000 to 6998, the second tags
    // from 1 to 4293533346. Both leave gaps, so adding 1 to a tag gives one that names nothing,
    // and the second stays below the 32-bit limit. The lambdas capture nothing, which is what lets
    // them convert to plain function pointers.
    const Layout layouts[] = {
        {"close together", [](tag_t i) { return 1000 + 2 * i; }},
        {"spread out", [](tag_t i) { return 1 + i * 1431655u; }},
    };
    // Counts all tags, not just the notes: index 0 is the drawing, index 1 the view, and the notes
    // run from 2 to 2999.
    constexpr tag_t kNotes = 3000;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        Part part;
        part.drawing(layout.tag(0), "SHEET");
        part.view(layout.tag(1), "FRONT");
        for (tag_t i = 2; i < kNotes; ++i) {
            Annotation& note = part.note(layout.tag(i)).with_line(1, {{0, 0, 1, 1}});
            note.sheet = layout.tag(0);
            note.first_view = layout.tag(1);
        }
        load(part);
        for (tag_t i = 2; i < kNotes; ++i) ASSERT_EQ(RM_ask_entity_type(layout.tag(i)), 25) << i;
        EXPECT_EQ(RM_ask_entity_type(layout.tag(1)), HOST_TYPE_VIEW);
        // In the close layout this asks for tag 1011, which lies between 1010 and 1012. It must be
        // refused even though it falls inside the range the part's tags span.
        EXPECT_EQ(host_error_code([&] { RM_ask_entity_type(layout.tag(5) + 1); }),
                  model_error::unknown_tag);
        // Each note's line under a tag of its own, none of them the part's.
        std::set<tag_t> seen;
        for (tag_t i = 0; i < kNotes; ++i) seen.insert(layout.tag(i));
        for (tag_t i = 2; i < kNotes; ++i)
            ASSERT_TRUE(seen.insert(tag_of(layout.tag(i), entry(RM_ENTRY_LINES), 1)).second);

        // Each bad part is a copy of the good one with a single change, so the message can only
        // come from that change. In the close layout the repeated tag is 4000 and the dangling
        // sheet is 1011, set on the very last note.
        Part twice = part;
        twice.note(layout.tag(kNotes / 2));
        const std::string repeated = std::to_string(layout.tag(kNotes / 2));
        Part dangling = part;
        dangling.find_annotation(layout.tag(kNotes - 1))->sheet = layout.tag(5) + 1;
        const std::string missing = std::to_string(layout.tag(5) + 1);
        const std::pair<Part*, std::string> refused[] = {
            {&twice, "annotation " + repeated + ": tag " + repeated +
                         " is already used by annotation " + repeated},
            {&dangling, "annotation " + std::to_string(layout.tag(kNotes - 1)) + ": sheet " +
                            missing + " is no object of the part"},
        };
        // The full text is compared, so a refusal for another reason does not count. ADD_FAILURE
        // does not leave the test, so the second bad part is tried even if the first was accepted.
        for (const auto& [bad, message] : refused) {
            try {
                load(*bad);
                ADD_FAILURE() << "accepted";
            } catch (const ModelError& e) {
                EXPECT_EQ(e.what(), message);
            }
        }
    }
}

// ---------------------------------------------------------------- walks and types

TEST_F(ModelTest, WalksVisitOneTypeInCreationOrder) {
    Part part;
    // The drawing lists views that are only added afterwards. That works because references are
    // checked when the part is loaded, not while it is built.
    part.drawing(50, "SHEET 1", {13, 11});
    part.view(13, "TOP");
    part.view(11, "FRONT");
    part.note(300).with_line(1, {{0, 0, 1, 1}});
    part.dimension(200);
    part.note(100).with_arc(0, 0, 1, 0, 1);
    part.dimension(250);
    part.note(5);
    load(part);

    // The tags fall while the creation order goes on, and dimensions lie between the notes, so a
    // walk sorted by tag or one that mixes types would fail. The line of note 300 and the arc of
    // note 100 must not appear either.
    EXPECT_EQ(walk(HOST_TYPE_ANNOTATION), (std::vector<tag_t>{300, 100, 5}));
    EXPECT_EQ(walk(HOST_TYPE_DIMENSION), (std::vector<tag_t>{200, 250}));
    EXPECT_EQ(walk(HOST_TYPE_VIEW), (std::vector<tag_t>{13, 11}));
    EXPECT_EQ(walk(HOST_TYPE_DRAWING), (std::vector<tag_t>{50}));
    EXPECT_EQ(walk(77), std::vector<tag_t>{});

    int type = 0, subtype = 0;
    RM_ask_entity_type_and_subtype(250, &type, &subtype);
    EXPECT_EQ(type, 26);
    EXPECT_EQ(subtype, 1);
    EXPECT_EQ(RM_ask_entity_type(5), 25);
    EXPECT_EQ(RM_ask_entity_subtype(5), 1);

    tag_t* drawings = nullptr;
    tag_t part_tag = PART_ask_rm_part_of_part(CONTEXT_ask_work_part());
    // The call allocates the array and the caller frees it with SM_free.
    ASSERT_EQ(RM_ask_all_entities_by_type(part_tag, HOST_TYPE_DRAWING, &drawings), 1);
    EXPECT_EQ(drawings[0], 50u);
    SM_free(drawings);
    // Points at a local on purpose: the nullptr check below then proves that the call clears the
    // pointer when it finds nothing, instead of leaving it as it was. The pointer is never read
    // through.
    tag_t* none = reinterpret_cast<tag_t*>(&type);
    EXPECT_EQ(RM_ask_all_entities_by_type(part_tag, 77, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ModelTest, WithoutWorkPartWalksFindNothing) {
    Part part;
    part.note(101);
    load(part);
    // Without a work part a walk simply ends at once, whereas a query about a particular tag
    // raises unknown_tag. The part is then loaded again to show that reset() drops the work part
    // just as unload() does.
    unload();
    EXPECT_EQ(CONTEXT_ask_work_part(), 0u);
    EXPECT_EQ(walk(HOST_TYPE_ANNOTATION), std::vector<tag_t>{});
    EXPECT_EQ(host_error_code([] { RM_ask_entity_type(101); }), model_error::unknown_tag);
    load(part);
    reset();
    EXPECT_EQ(CONTEXT_ask_work_part(), 0u);
}

TEST_F(ModelTest, OccurrencesAnswerTheirPrototype) {
    Part part;
    part.view(11, "FRONT");
    // An occurrence is an ordinary view or annotation with a reference to its prototype. The
    // prototype itself answers false, and asking for the prototype of something that is no
    // occurrence gives 0 rather than an error.
    part.view(12, "FRONT@1").occurrence_of = 11;
    part.note(101);
    part.note(102).occurrence_of = 101;
    load(part);

    EXPECT_FALSE(OCC_is_occurrence(101));
    EXPECT_TRUE(OCC_is_occurrence(102));
    EXPECT_EQ(OCC_ask_prototype_of_occ(102), 101u);
    EXPECT_FALSE(OCC_is_occurrence(11));
    EXPECT_TRUE(OCC_is_occurrence(12));
    EXPECT_EQ(OCC_ask_prototype_of_occ(12), 11u);
    EXPECT_EQ(OCC_ask_prototype_of_occ(101), 0u);
}

// ---------------------------------------------------------------- parts

TEST_F(ModelTest, WorkPartFileReleaseScaleDefaultsAndVersion) {
    // These first answers come before any load, so they are the simulation's own defaults; the
    // part loaded below overrides them and reset() brings the scale back to 1.
    ENV_version_s version{};
    ENV_ask_version(&version);
    EXPECT_STREQ(version.product_name, "Corvane");
    EXPECT_STREQ(version.version, "1.0");
    EXPECT_EQ(acom.values[ACOM_SCALE_FACTOR], 1.0);

    Part part;
    part.file = "/parts/bracket.prt";
    part.release = 40;
    part.scale = 3;
    part.product = "Corvane Drafting";
    part.version = "12.4";
    part.defaults["Drafting_dimTextCharSize_EU"] = 0.07;
    load(part);

    tag_t work = CONTEXT_ask_work_part();
    ASSERT_NE(work, 0u);
    char* file = PART_ask_filename_of_part(work);
    EXPECT_STREQ(file, "/parts/bracket.prt");
    // The file name comes back in host memory that belongs to the caller.
    SM_free(file);
    EXPECT_EQ(PART_ask_release_number(work), 40);
    EXPECT_EQ(acom.values[ACOM_SCALE_FACTOR], 3.0);
    // Changes the scale of the loaded part from 3 to 2.5 without another load.
    set_scale(2.5);
    EXPECT_EQ(acom.values[ACOM_SCALE_FACTOR], 2.5);

    // Seeded with -1 to show both outcomes: a default that is set returns nonzero and writes the
    // value, an unknown one returns 0 and leaves the variable alone.
    double value = -1;
    EXPECT_NE(cdUIgetDefault("Drafting_dimTextCharSize_EU", 1, 0, &value), 0);
    EXPECT_EQ(value, 0.07);
    value = -1;
    EXPECT_EQ(cdUIgetDefault("Drafting_other", 1, 0, &value), 0);
    EXPECT_EQ(value, -1);

    ENV_ask_version(&version);
    EXPECT_STREQ(version.product_name, "Corvane Drafting");
    EXPECT_STREQ(version.version, "12.4");
    // The numbers are taken from the text "12.4", split at the dot.
    EXPECT_EQ(version.major, 12);
    EXPECT_EQ(version.minor, 4);

    set_checking_level(2);
    EXPECT_EQ(MACH__checking_level, 2);

    EXPECT_EQ(host_error_code([&] { PART_ask_release_number(work + 1); }),
              model_error::unknown_tag);
    reset();
    EXPECT_EQ(acom.values[ACOM_SCALE_FACTOR], 1.0);
    EXPECT_EQ(cdUIgetDefault("Drafting_dimTextCharSize_EU", 1, 0, &value), 0);
}

TEST_F(ModelTest, PartAttributesAreFoundByName) {
    // With no part loaded the lookup gives nullptr instead of raising. The same goes for a name
    // that differs only in case, since attribute names are compared exactly.
    EXPECT_EQ(internal::part_attribute("NAME"), nullptr);
    Part part;
    part.attributes["NAME"] = "Bracket";
    load(part);
    ASSERT_NE(internal::part_attribute("NAME"), nullptr);
    EXPECT_EQ(*internal::part_attribute("NAME"), "Bracket");
    EXPECT_EQ(internal::part_attribute("name"), nullptr);
}

// ---------------------------------------------------------------- views and drawings

TEST_F(ModelTest, ViewsAnswerTheirFlagsPointsAndBorders) {
    Part part;
    part.drawing(50, "SHEET 1", {11, 12});
    // View 12 is on both sheets, so the question which drawing it belongs to has two candidates;
    // the order in which the drawings were added decides. View 13 is on none and answers 0.
    part.drawing(51, "SHEET 2", {12});
    View& front = part.view(11, "FRONT");
    front.out_of_date = true;
    front.reference_point = {{4.5, -1}};
    front.borders = {{-1, -2, 3, 4}};
    View& model_view = part.view(12, "MODEL");
    model_view.member = false;
    model_view.modeling = true;
    part.view(13, "LOOSE");
    part.note(101).sheet = 51;
    part.note(102);
    load(part);

    struct Case {
        tag_t view;
        bool member, modeling, out_of_date;
        tag_t drawing;
    };
    const Case cases[] = {
        {11, true, false, true, 50},
        {12, false, true, false, 50},  // the first drawing that lists it
        {13, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("view " + std::to_string(c.view));
        EXPECT_EQ(VIEW_is_drafting_member(c.view), c.member);
        EXPECT_EQ(VIEW_is_modeling_type(c.view), c.modeling);
        EXPECT_EQ(VIEW_is_out_of_date(c.view), c.out_of_date);
        EXPECT_EQ(DMV_is_view_out_of_date(c.view), c.out_of_date);
        EXPECT_EQ(DWG_ask_drawing_of_object(c.view), c.drawing);
    }
    // For an annotation the drawing comes from its sheet field, not from a drawing's list of
    // views. Without a sheet, and for tag 0, the answer is 0 and no error.
    EXPECT_EQ(DWG_ask_drawing_of_object(101), 51u);
    EXPECT_EQ(DWG_ask_drawing_of_object(102), 0u);
    EXPECT_EQ(DWG_ask_drawing_of_object(0), 0u);

#ifdef KESTAL_BUILD32
    // The call takes a different point type in each build. The checks below use only x and y,
    // which both types have.
    PNT2_s point = {0, 0};
#else
    Tarsel::Math::Point2 point = {0, 0};
#endif
    DMV_ask_drawing_reference_pt(11, &point);
    EXPECT_EQ(point.x, 4.5);
    EXPECT_EQ(point.y, -1);
    double b[4] = {9, 9, 9, 9};
    VIEW_ask_xy_clip(11, &b[0], &b[1], &b[2], &b[3]);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{-1, -2, 3, 4}));
    // A query for data of the wrong kind of object raises wrong_kind, while the yes or no question
    // that follows just answers false for the same note.
    EXPECT_EQ(host_error_code([&] { VIEW_ask_xy_clip(101, &b[0], &b[1], &b[2], &b[3]); }),
              model_error::wrong_kind);
    EXPECT_FALSE(VIEW_is_drafting_member(101));

    tag_t* views = nullptr;
    ASSERT_EQ(DWG_ask_views_of_drawing(50, &views), 2);
    EXPECT_EQ(views[0], 11u);
    EXPECT_EQ(views[1], 12u);
    SM_free(views);
    views = nullptr;
    // Asking a note for its views is not an error either: the count is 0 and there is no array to
    // free.
    EXPECT_EQ(DWG_ask_views_of_drawing(101, &views), 0);
    EXPECT_EQ(views, nullptr);

    Tarsel::UString name = Tarsel::OM::UserObjectName::Get(11);
    EXPECT_STREQ(name.utf8(), "FRONT");
    EXPECT_STREQ(Tarsel::OM::UserObjectName::Get(51).utf8(), "SHEET 2");
    // An object without a name, and tag 0, give an empty string rather than an error.
    EXPECT_TRUE(Tarsel::OM::UserObjectName::Get(101).isEmpty());
    EXPECT_TRUE(Tarsel::OM::UserObjectName::Get(0).isEmpty());
}

TEST_F(ModelTest, ModelPointsMapIntoTheViewsDrawingCoordinates) {
    Part part;
    View& side = part.view(11, "SIDE");
    // The view looks along the model's x axis, so x of the model must not matter. For the point
    // (7, 2, -4) the result is x = 100 + 0.5 * 2 = 101 and y = 200 + 0.5 * -4 = 198.
    side.projection.x_axis = {{0, 1, 0}};
    side.projection.y_axis = {{0, 0, 1}};
    side.projection.scale = 0.5;
    side.projection.origin = {{100, 200}};
    part.view(12, "PLAIN");
    load(part);

    // x = 100 + 0.5 * y_model, y = 200 + 0.5 * z_model.
    Tarsel::Math::Point3 model = {7, 2, -4}, drawing = {1, 1, 1};
    MAP_model_point_to_drawing_view(&model, 11, &drawing);
    EXPECT_EQ(drawing.x, 101);
    EXPECT_EQ(drawing.y, 198);
    EXPECT_EQ(drawing.z, 0);
    // A view with no projection set keeps x and y, scales by 1 and drops z: the -4 becomes 0.
    MAP_model_point_to_drawing_view(&model, 12, &drawing);
    EXPECT_EQ(drawing.x, 7);
    EXPECT_EQ(drawing.y, 2);
    EXPECT_EQ(drawing.z, 0);
    // Input and output are the same struct, so the mapping must read what it needs before it
    // writes. Were y stored first, x would come out as 100 + 0.5 * 198 = 199 instead of 101.
    MAP_model_point_to_drawing_view(&model, 11, &model);  // in place
    EXPECT_EQ(model.x, 101);
    EXPECT_EQ(model.y, 198);
}

TEST_F(ModelTest, ViewMemberObjectsCarryTheAlgorithmVersion) {
    Part part;
    part.view(11, "FRONT").algorithm_version = 7;
    part.view(12, "OLD").has_member_object = false;
    part.note(101);
    load(part);

    Tarsel::Drawing::ViewMember* member = Tarsel::Drawing::ViewMember::GetViewMemberObject(11);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->m_viewAlgorithmVersion, 7);
    // The object is the same one on each request, so callers may compare pointers. A view marked
    // as having none, a note and an unknown tag all give nullptr; here even tag 999 does not
    // raise.
    EXPECT_EQ(Tarsel::Drawing::ViewMember::GetViewMemberObject(11), member);
    EXPECT_EQ(Tarsel::Drawing::ViewMember::GetViewMemberObject(12), nullptr);
    EXPECT_EQ(Tarsel::Drawing::ViewMember::GetViewMemberObject(101), nullptr);
    EXPECT_EQ(Tarsel::Drawing::ViewMember::GetViewMemberObject(999), nullptr);
    EXPECT_STREQ(OM_ask_debug_object_name(member), "DRAWING_view_member object of tag 11");
}

// ---------------------------------------------------------------- annotations

TEST_F(ModelTest, AnnotationQueriesAnswerFromTheDescription) {
    Part part;
    part.view(11, "FRONT");
    Annotation& plain = part.dimension(201);
    // The three dimensions cover the three states of first_view: set to a view, not set at all
    // (202), and set to 0 (203). The last two are different answers, as the cases below show.
    plain.first_view = 11;
    plain.retained = true;
    part.dimension(202).dimension = DimensionKind::sketch;
    part.dimension(203).dimension = DimensionKind::rpo;
    part.find_annotation(203)->first_view = 0;
    Annotation& hatch = part.note(101, 6).at({1, 2, 3});
    hatch.section_crosshatch = true;
    load(part);

    struct Case {
        tag_t tag;
        bool dimension, sketch, rpo, retained, hatch, has_first_view;
        tag_t first_view;
    };
    const Case cases[] = {
        {201, true, false, false, true, false, true, 11},
        {202, true, true, false, false, false, false, 0},
        {203, true, false, true, false, false, true, 0},
        {101, false, false, false, false, true, false, 0},
        {11, false, false, false, false, false, false, 0},  // a view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.tag));
        EXPECT_EQ(DIM_is_dimension(c.tag), c.dimension);
        EXPECT_EQ(DIM_is_sketch_dimension(c.tag), c.sketch);
        EXPECT_EQ(DIM_is_rpo_dimension(c.tag), c.rpo);
        EXPECT_EQ(ANN_RETAIN_is_object_retained(c.tag), c.retained);
        EXPECT_EQ(SXE_is_xhatch_of_sxview(c.tag), c.hatch);
        // 77 marks an output that was not written. For dimension 203 the call succeeds and stores
        // 0, meaning no view; for 202 it returns false and leaves the 77 in place.
        tag_t view = 77;
        EXPECT_EQ(ES_VDG_ask_first_view(c.tag, &view), c.has_first_view);
        EXPECT_EQ(view, c.has_first_view ? c.first_view : 77u);
    }
    double origin[3] = {0, 0, 0};
    ANN_ask_origin(101, origin);
    EXPECT_EQ(std::vector<double>(origin, origin + 3), (std::vector<double>{1, 2, 3}));
    // The yes or no questions above accept the view and answer false, but a view has no annotation
    // origin to give, so this raises. An unknown tag raises even from a yes or no question.
    EXPECT_EQ(host_error_code([&] { ANN_ask_origin(11, origin); }), model_error::wrong_kind);
    EXPECT_EQ(host_error_code([&] { DIM_is_dimension(999); }), model_error::unknown_tag);
}

namespace {
// Hides the one difference between the builds, an extra last argument in the 64-bit call, so the
// test below can be written once.
bool ask_text(tag_t tag, int block, int* count, TEXT_s*** lines, ANN_TEXT_parms_s* parms) {
#ifdef KESTAL_BUILD32
    return ANN_TEXT_ask_text(tag, block, count, lines, parms);
#else
    return ANN_TEXT_ask_text(tag, block, count, lines, parms, nullptr);
#endif
}
}  // namespace

TEST_F(ModelTest, TextBlocksGiveTheirLinesAndParameters) {
    Part part;
    Annotation& n = part.note(101).with_text({"Hello ${NAME}", "second"}, 0.25);
    // A block whose text cannot be had but whose parameters can. It is given a line all the same,
    // so the test can show that the line does not leak out.
    TextBlock lost;
    lost.font = 4;
    lost.color = 6;
    lost.char_size = 0.5;
    lost.lines = {"never seen"};
    lost.unavailable = true;
    n.texts.push_back(lost);
    n.texts.push_back(TextBlock{});  // no lines
    load(part);

    ASSERT_EQ(ANN_TEXT_ask_text_block_count(101), 3);
    int count = -1;
    TEXT_s** lines = nullptr;
    ANN_TEXT_parms_s parms;
    // Every byte is set beforehand, so a parameter the call forgets to fill does not pass as 0 or
    // as its default.
    std::memset(&parms, 0xff, sizeof parms);
    EXPECT_TRUE(ask_text(101, 1, &count, &lines, &parms));
    ASSERT_EQ(count, 2);
    ASSERT_NE(lines, nullptr);
    // The attribute reference must come back exactly as written; reading the text does not replace
    // it.
    EXPECT_EQ(internal::text_utf8(lines[0]), "Hello ${NAME}");
    EXPECT_EQ(internal::text_utf8(lines[1]), "second");
    // Each line is a host object of its own and is freed before the array that holds its address;
    // the other order would read freed memory.
    for (int i = 0; i < count; ++i) TEXT_free(lines[i]);
    SM_free(lines);
    EXPECT_EQ(parms.color, 1);
    EXPECT_EQ(parms.font, 1);
    EXPECT_EQ(parms.density, 1);
    EXPECT_EQ(parms.justification, 2);
    EXPECT_EQ(parms.char_size, 0.25);

    count = -1;
    lines = nullptr;
    // False means that the text is unavailable: no lines and a count of 0, yet the font, colour
    // and character size are still filled in.
    EXPECT_FALSE(ask_text(101, 2, &count, &lines, &parms));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(parms.font, 4);
    EXPECT_EQ(parms.color, 6);
    EXPECT_EQ(parms.char_size, 0.5);

    // A block that has no lines succeeds with a count of 0. Only the return value tells it from
    // the unavailable block above.
    EXPECT_TRUE(ask_text(101, 3, &count, &lines, &parms));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lines, nullptr);

    // Blocks count from 1, so with three blocks both 4 and 0 lie outside and raise.
    EXPECT_EQ(host_error_code([&] { ask_text(101, 4, &count, &lines, &parms); }),
              model_error::no_text_block);
    EXPECT_EQ(host_error_code([&] { ask_text(101, 0, &count, &lines, &parms); }),
              model_error::no_text_block);
}

TEST_F(ModelTest, AlgorithmVersionsHaveNamesFromOneToNine) {
    // Tries both ends of the range and one value inside it. Just outside, the answer is nullptr
    // instead of an error, so a caller has to check it before use.
    for (int version : {1, 5, 9}) {
        char* name = DRAFT_VERSION_ask_version_name(version);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), "Drafting algorithm version " + std::to_string(version));
        SM_free(name);
    }
    for (int version : {0, 10, -1}) EXPECT_EQ(DRAFT_VERSION_ask_version_name(version), nullptr);
}

#ifdef KESTAL_BUILD32
TEST_F(ModelTest, EntityNamesAreCutToThirtyBytes) {
    Part part;
    part.view(11, "A VIEW NAME OF FORTY CHARACTERS ........");
    part.view(12, "SHORT");
    part.note(101);
    load(part);
    struct Case {
        tag_t tag;
        const char* name;
        int status;
    };
    const Case cases[] = {
        {11, "A VIEW NAME OF FORTY CHARACTER", 0},
        {12, "SHORT", 0},
        {101, "", 0},
        {999, "", model_error::unknown_tag},
    };
    for (const Case& c : cases) {
        // Thirty bytes of name plus the terminating zero. The 40-character name is cut after
        // "CHARACTER", which ends at byte 30. The buffer is filled with 'x' first, so the zero has
        // to come from the call.
        char name[31];
        std::memset(name, 'x', sizeof name);
        int length = -1, status = -1;
        // This call reports an unknown tag through its status and does not raise; the name is then
        // empty and the length 0. A note without a name gives the same empty name but status 0, so
        // only the status tells the two apart.
        ES_read_entity_name(c.tag, name, &length, &status);
        EXPECT_STREQ(name, c.name) << c.tag;
        EXPECT_EQ(length, int(std::strlen(c.name))) << c.tag;
        EXPECT_EQ(status, c.status) << c.tag;
    }
}
#endif

// ---------------------------------------------------------------- objects

TEST_F(ModelTest, AnnotationObjectsAnswerTheirVirtualOperations) {
    Part part;
    part.view(11, "FRONT");
    Annotation& n = part.note(101)
                        .at({1, 2, 3})
                        .with_terminator({0.5, 1.5, 2.5})
                        .with_terminator({-1, -2, -3}, 11);
    n.algorithm_version = 4;
    n.text_box = TextBox{{7, 8, 9}, 2.5, 0.75};
    part.note(102);
    load(part);

    auto* note = dynamic_cast<Tarsel::ANNOT_annotation*>(TAG_ask_pointer_of_tag(101));
    ASSERT_NE(note, nullptr);
    // The same tag must give the same object each time.
    EXPECT_EQ(TAG_ask_pointer_of_tag(101), note);

    ANNOT_terminator_s* terminators = nullptr;
    // The array is allocated for the caller, who frees it with SM_free. A terminator described
    // without a view reads as view 0.
    ASSERT_EQ(note->askTerminators(&terminators), 2);
    ASSERT_NE(terminators, nullptr);
    EXPECT_EQ(terminators[0].view, 0u);
    EXPECT_EQ(std::vector<double>(terminators[0].point, terminators[0].point + 3),
              (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(terminators[1].view, 11u);
    EXPECT_EQ(std::vector<double>(terminators[1].point, terminators[1].point + 3),
              (std::vector<double>{-1, -2, -3}));
    SM_free(terminators);

    EXPECT_EQ(note->askAlgorithmVersion(), 4);
    double origin[3] = {0, 0, 0};
    note->askOrigin(origin);
    EXPECT_EQ(std::vector<double>(origin, origin + 3), (std::vector<double>{1, 2, 3}));
    Tarsel::Math::Point3 location = {0, 0, 0};
    double length = 0, height = 0;
    note->askTextBox(&location, &length, &height);
    EXPECT_EQ(location.x, 7);
    EXPECT_EQ(location.y, 8);
    EXPECT_EQ(location.z, 9);
    EXPECT_EQ(length, 2.5);
    EXPECT_EQ(height, 0.75);

    auto* bare = dynamic_cast<Tarsel::ANNOT_annotation*>(TAG_ask_pointer_of_tag(102));
    ASSERT_NE(bare, nullptr);
    // Set to a meaningless address first, so that the check for nullptr proves the call cleared
    // it. It is never read through.
    terminators = reinterpret_cast<ANNOT_terminator_s*>(&length);
    EXPECT_EQ(bare->askTerminators(&terminators), 0);
    EXPECT_EQ(terminators, nullptr);

    EXPECT_EQ(TAG_ask_pointer_of_tag(999), nullptr);
    EXPECT_EQ(TAG_ask_pointer_of_tag(0), nullptr);
}

TEST_F(ModelTest, ClassTreeAndClassChecks) {
    Part part;
    part.drawing(50, "SHEET", {11});
    part.view(11, "FRONT");
    part.note(101).with_line(1, {});
    part.dimension(201);
    // The class name is overridden although the object is still built as a note, so the class
    // checks must go by the class and not by how the object was described.
    part.note(102).class_name = "RM_entity";  // not an annotation class
    load(part);

    const short object = Tarsel::OM::Object::ThisClassId;
    const short annotation = Tarsel::ANNOT_annotationClassId;
    struct Case {
        tag_t tag;
        const char* class_name;
        bool is_annotation;
    };
    // The hidden line entity takes part too: it has a class, an object and a debug name like the
    // objects the part describes.
    const tag_t line = tag_of(101, entry(RM_ENTRY_LINES), 1);
    const Case cases[] = {
        {50, "DRAWING_sheet", false},   {11, "DRAWING_view", false}, {101, "ANNOT_note", true},
        {201, "ANNOT_dimension", true}, {102, "RM_entity", false},   {line, "RM_entity", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.tag));
        EXPECT_STREQ(OM_ask_debug_class_name_of_tag(c.tag), c.class_name);
        Tarsel::OM::Object* o = TAG_ask_pointer_of_tag(c.tag);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(Tarsel::OM::IsSubClass(o->askClassId(), object));
        EXPECT_EQ(Tarsel::OM::IsSubClass(o->askClassId(), annotation), c.is_annotation);
        EXPECT_EQ(host_error_code([&] { OM_check_tag_class(c.tag, object); }), 0);
        // The check by tag and the check by pointer must agree with IsSubClass for every case: no
        // error for a class below the wanted one, bad_object otherwise.
        EXPECT_EQ(host_error_code([&] { OM_check_tag_class(c.tag, annotation); }),
                  c.is_annotation ? 0 : model_error::bad_object);
        EXPECT_EQ(host_error_code([&] { OM_check_ptr_class("test", 1, o, object); }), 0);
        EXPECT_EQ(host_error_code([&] { OM_check_ptr_class("test", 1, o, annotation); }),
                  c.is_annotation ? 0 : model_error::bad_object);
        EXPECT_EQ(std::string(OM_ask_debug_object_name(o)),
                  std::string(c.class_name) + " object of tag " + std::to_string(c.tag));
    }
    // A class counts as its own subclass, the relation does not hold upwards from object to
    // annotation, and an id that names no class is below nothing.
    EXPECT_TRUE(Tarsel::OM::IsSubClass(annotation, annotation));
    EXPECT_FALSE(Tarsel::OM::IsSubClass(object, annotation));
    EXPECT_FALSE(Tarsel::OM::IsSubClass(1234, object));

    Tarsel::OM::Object* note = TAG_ask_pointer_of_tag(101);
    // The check hands back the pointer it was given, so it can stand inside an expression.
    EXPECT_EQ(OM_check_ptr_class("test", 1, note, annotation), note);
    // For an unknown tag the debug name is nullptr, while the class check raises deleted_tag. A
    // bad pointer raises bad_object instead, so the code shows which kind of check failed.
    EXPECT_EQ(OM_ask_debug_class_name_of_tag(999), nullptr);
    EXPECT_EQ(host_error_code([] { OM_check_tag_class(999, Tarsel::OM::Object::ThisClassId); }),
              model_error::deleted_tag);
    EXPECT_EQ(host_error_code([&] { OM_check_ptr_class("test", 1, nullptr, object); }),
              model_error::bad_object);
    // An address that is no host object is refused without being read as one.
    int not_an_object[8] = {};
    auto* foreign = reinterpret_cast<Tarsel::OM::Object*>(not_an_object);
    EXPECT_EQ(host_error_code([&] { OM_check_ptr_class("test", 1, foreign, object); }),
              model_error::bad_object);
}

TEST_F(ModelTest, ObjectErrorsCarryTheirCodesAndTheCallersPlace) {
    try {
        // The source name and the line are whatever the caller passes in; the error must carry
        // them unchanged, so it points at the place that asked for the check.
        OM_check_ptr_class("kestal_ann", 321, nullptr, Tarsel::ANNOT_annotationClassId);
        FAIL() << "no error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), model_error::bad_object);
        EXPECT_STREQ(e.askSource(), "kestal_ann");
        EXPECT_EQ(e.askLine(), 321);
    }
    EXPECT_EQ(host_error_code([] { Tarsel::OM::ThrowDeletedTagError(5, "Object"); }),
              model_error::deleted_tag);
    EXPECT_EQ(host_error_code([] { Tarsel::OM::ThrowBadObjectError(5, "Object"); }),
              model_error::bad_object);
}

TEST_F(ModelTest, DebugNamesOfAddressesAreDeterministic) {
    void* block = SM_alloc(24);
    // The name gives the block's size and not its address, which would change from run to run and
    // make logged text impossible to compare.
    EXPECT_STREQ(OM_ask_debug_object_name(block), "host block of 24 bytes");
    SM_free(block);
    int local = 0;
    EXPECT_STREQ(OM_ask_debug_object_name(&local), "no host object");
    EXPECT_STREQ(OM_ask_debug_object_name(nullptr), "no host object");
}

// ---------------------------------------------------------------- validation

TEST_F(ModelTest, BadDescriptionsAreRefusedAndLeaveTheModelAlone) {
    struct Case {
        const char* what;
        // Gets a fresh copy of a valid part with view 11 and annotation 101 and makes one change
        // to it.
        std::function<void(Part&)> spoil;
        const char* message;
    };
    // Messages name the object by its tag, except where the tag is 0 and says nothing; then the
    // position counted from 1 is given, here 2 because annotation 101 comes first. A reference is
    // checked both for existing (77 does not) and for being of the right kind (11 exists but is no
    // drawing).
    const std::vector<Case> cases = {
        {"tag 0", [](Part& p) { p.note(0); }, "annotation at position 2: tag 0 is not allowed"},
        {"tag twice", [](Part& p) { p.note(11); },
         "annotation 11: tag 11 is already used by view 11"},
        {"view twice", [](Part& p) { p.view(11, "AGAIN"); },
         "view 11: tag 11 is already used by view 11"},
        {"unknown view on a drawing", [](Part& p) { p.drawing(51, "S", {101}); },
         "drawing 51: lists view 101, which is no view of the part"},
        {"dangling terminator",
         [](Part& p) {
             p.find_annotation(101)->with_terminator({0, 0, 0}, 77);
         },
         "annotation 101: terminator 1 view 77 is no object of the part"},
        {"dangling first view", [](Part& p) { p.find_annotation(101)->first_view = 77; },
         "annotation 101: first_view 77 is no object of the part"},
        {"dangling sheet", [](Part& p) { p.find_annotation(101)->sheet = 77; },
         "annotation 101: sheet 77 is no object of the part"},
        {"dangling occurrence", [](Part& p) { p.find_annotation(101)->occurrence_of = 77; },
         "annotation 101: occurrence_of 77 is no object of the part"},
        {"dangling view occurrence", [](Part& p) { p.find_view(11)->occurrence_of = 77; },
         "view 11: occurrence_of 77 is no object of the part"},
        {"sheet that is a view", [](Part& p) { p.find_annotation(101)->sheet = 11; },
         "annotation 101: sheet 11 is view 11, not a drawing"},
        {"first view that is an annotation",
         [](Part& p) { p.find_annotation(101)->first_view = 101; },
         "annotation 101: first_view 101 is annotation 101, not a view"},
        {"terminator in a drawing",
         [](Part& p) {
             p.drawing(51, "S");
             p.find_annotation(101)->with_terminator({0, 0, 0}, 51);
         },
         "annotation 101: terminator 1 view 51 is drawing 51, not a view"},
        {"annotation occurrence of a view",
         [](Part& p) { p.find_annotation(101)->occurrence_of = 11; },
         "annotation 101: occurrence_of 11 is view 11, not an annotation"},
        {"unknown class", [](Part& p) { p.find_annotation(101)->class_name = "NOTE"; },
         "annotation 101: unknown class \"NOTE\""},
        {"record of the wrong shape",
         [](Part& p) {
             // This type has a fixed shape of 3 ints, 6 reals and no tags. One real is missing
             // here, which is enough for the load to refuse it.
             p.find_annotation(101)->records[1787330] = {Record{{1, 2, 3}, {1, 2, 3, 4, 5}, {}}};
         },
         "annotation 101: record 1 of type 1787330 has 3 ints, 5 reals and 0 tags; the type holds "
         "3, "
         "6 and 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Part good;
        good.view(11, "FRONT");
        good.note(101).with_text({"kept"});
        // The good part is loaded again for each case, so every refusal happens with a valid model
        // in place that could be damaged.
        load(good);

        Part bad = good;
        c.spoil(bad);
        try {
            load(bad);
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The part file reader refuses the same description as a file: what
        // it accepts always loads.
        std::ostringstream file;
        // The writer must put out the bad part without objecting, as the refusal has to come from
        // the reader. A new rule in load() therefore also needs to hold in parse_part_json, or
        // this loop fails.
        write_part_json(bad, file);
        EXPECT_THROW(parse_part_json(file.str(), "bad.json"), PartFileError);
        // The earlier model is still the work part, unchanged.
        EXPECT_NE(CONTEXT_ask_work_part(), 0u);
        // One text block and the single note 101 are what the good part had. A load that had
        // replaced the model halfway, for instance with the extra note of the first case, would
        // show here.
        EXPECT_EQ(ANN_TEXT_ask_text_block_count(101), 1);
        EXPECT_EQ(walk(HOST_TYPE_ANNOTATION), std::vector<tag_t>{101});
    }
}

TEST_F(ModelTest, FreeFormRecordsAndNoneReferencesAreAccepted) {
    Part part;
    part.view(11, "FRONT");
    Annotation& n = part.note(101);
    n.records[123] = {Record{{1}, {}, {}}};
    // In each of these references 0 means none, so it passes even though no object has tag 0. Type
    // 123 has no fixed shape, so its single int is accepted as it is.
    n.first_view = 0;
    n.with_terminator({0, 0, 0}, 0);
    n.sheet = 0;
    EXPECT_NO_THROW(load(part));
}
