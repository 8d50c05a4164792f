// Annotation snapshot: lines with their edlines, arcs with their first angle
// record, and in the additional record the retained state, origin,
// terminators (mapped only into drafting member views) and text box; an
// occurrence reads terminators and text box from its prototype. Partial
// captures stay releasable.
#include <string>
#include <vector>

#include "kestal_ann.h"
#include "kestal_test.h"

namespace {

class AnnSnapshot : public HostTest {};

ann_data_s* plain(tag_t tag) {
    void* data = nullptr;
    ann_create(tag, &data);
    return (ann_data_s*)data;
}

ann_data_additional_s* additional(tag_t tag) {
    void* data = nullptr;
    ann_create_additional(tag, &data);
    return (ann_data_additional_s*)data;
}

TEST_F(AnnSnapshot, LinesKeepHostOrderAndTheirEdlines) {
    hostsim::Part part;
    part.note(101, 3)
        .with_line(0x00050002, {{0, 0, 1, 0}, {1, 0, 1, 2}})
        .with_line(7, {})
        .with_line(0x7FFF0009, {{-1.5, 2.25, 3, 4}});
    hostsim::load(part);
    ann_data_s* data = plain(101);
    EXPECT_EQ(data->tag, 101u);
    EXPECT_EQ(data->type, 25);
    EXPECT_EQ(data->subtype, 3);
    EXPECT_EQ(data->status, ANN_NOTHING_WRONG);
    ASSERT_EQ(data->num_lines, 3);
    // The bit-field store clears the upper 16 bits of the integer.
    EXPECT_EQ(data->lines[0].type_and_sequence, 2);
    EXPECT_EQ(data->lines[1].type_and_sequence, 7);
    EXPECT_EQ(data->lines[2].type_and_sequence, 9);
    ASSERT_EQ(data->lines[0].edline_count, 2);
    EXPECT_EQ(data->lines[0].edlines[1].start_x, 1);
    EXPECT_EQ(data->lines[0].edlines[1].end_y, 2);
    // A line without edlines is still a line, with an empty array.
    EXPECT_EQ(data->lines[1].edline_count, 0);
    EXPECT_NE(data->lines[1].edlines, nullptr);
    const ann_edline_s& e = data->lines[2].edlines[0];
    EXPECT_EQ(e.start_x, -1.5);
    EXPECT_EQ(e.start_y, 2.25);
    EXPECT_EQ(e.end_x, 3);
    EXPECT_EQ(e.end_y, 4);
    ann_free(data);
}

TEST_F(AnnSnapshot, ArcsTakeTheFirstAngleRecordUnconverted) {
    hostsim::Part part;
    hostsim::Annotation& note = part.note(101);
    note.with_arc(1, 2, 3, 7.5, -0.25);
    note.arcs[0].angles.push_back({{1, 1}});
    note.with_arc(-4, 5, 0.5, 0, 400);
    hostsim::load(part);
    ann_data_s* data = plain(101);
    ASSERT_EQ(data->num_arcs, 2);
    const ann_arc_s& a = data->arcs[0];
    EXPECT_EQ(a.center_x, 1);
    EXPECT_EQ(a.center_y, 2);
    EXPECT_EQ(a.radius, 3);
    EXPECT_EQ(a.start_angle, 7.5);
    EXPECT_EQ(a.end_angle, -0.25);
    EXPECT_EQ(data->arcs[1].center_x, -4);
    EXPECT_EQ(data->arcs[1].end_angle, 400);
    ann_free(data);
}

TEST_F(AnnSnapshot, EmptyAnnotationHasNullArrays) {
    hostsim::Part part;
    part.dimension(101);
    hostsim::load(part);
    ann_data_additional_s* data = additional(101);
    EXPECT_EQ(data->base.type, 26);
    EXPECT_EQ(data->base.num_lines, 0);
    EXPECT_EQ(data->base.lines, nullptr);
    EXPECT_EQ(data->base.num_arcs, 0);
    EXPECT_EQ(data->base.arcs, nullptr);
    EXPECT_EQ(data->base.num_texts, 0);
    EXPECT_EQ(data->base.texts, nullptr);
    EXPECT_EQ(data->num_terminators, 0);
    EXPECT_EQ(data->terminators, nullptr);
    EXPECT_FALSE(data->retained);
    EXPECT_EQ(data->text_box_length, 0);
    ann_free_additional(data);
}

TEST_F(AnnSnapshot, AdditionalRecordHoldsRetainedOriginAndTextBox) {
    hostsim::Part part;
    hostsim::Annotation& note = part.note(101);
    note.at({1.5, -2, 0.25}).with_text({"N"});
    note.retained = true;
    note.text_box = {{3, 4, 5}, 6.5, 0.75};
    hostsim::load(part);
    ann_data_additional_s* data = additional(101);
    EXPECT_TRUE(data->retained);
    EXPECT_EQ(data->origin.x, 1.5);
    EXPECT_EQ(data->origin.y, -2);
    EXPECT_EQ(data->origin.z, 0.25);
    EXPECT_EQ(data->text_box_location.x, 3);
    EXPECT_EQ(data->text_box_location.y, 4);
    EXPECT_EQ(data->text_box_location.z, 5);
    EXPECT_EQ(data->text_box_length, 6.5);
    EXPECT_EQ(data->text_box_height, 0.75);
    ASSERT_EQ(data->base.num_texts, 1);
    EXPECT_STREQ(data->base.texts[0].lines[0], "N");
    ann_free_additional(data);
}

// View 11 is a drafting member with a projection (scale 2, drawing origin
// (100, 200), x and y axes swapped); view 12 is not a member, with the same
// projection. A point (1, 2, 3) maps into view 11 as (100 + 2*2, 200 + 2*1, 0).
TEST_F(AnnSnapshot, TerminatorsMapOnlyIntoMemberViews) {
    hostsim::Part part;
    for (tag_t v : {11u, 12u}) {
        hostsim::View& view = part.view(v, "V" + std::to_string(v));
        view.projection.x_axis = {{0, 1, 0}};
        view.projection.y_axis = {{1, 0, 0}};
        view.projection.scale = 2;
        view.projection.origin = {{100, 200}};
    }
    part.find_view(12)->member = false;
    part.drawing(1, "SHEET", {11, 12});
    part.note(101)
        .with_terminator({1, 2, 3}, 0)
        .with_terminator({1, 2, 3}, 11)
        .with_terminator({1, 2, 3}, 12);
    hostsim::load(part);
    ann_data_additional_s* data = additional(101);
    ASSERT_EQ(data->num_terminators, 3);
    struct Expected {
        double x, y, z;
    };
#ifdef KESTAL_BUILD32
    // The earlier host's points stay in model coordinates, view or not.
    const Expected expected[3] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
#else
    const Expected expected[3] = {{1, 2, 3}, {104, 202, 0}, {1, 2, 3}};
#endif
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(data->terminators[k].x, expected[k].x);
        EXPECT_EQ(data->terminators[k].y, expected[k].y);
        EXPECT_EQ(data->terminators[k].z, expected[k].z);
    }
    ann_free_additional(data);
}

// Terminators and text box come from the prototype's object; everything else
// is the occurrence's own.
TEST_F(AnnSnapshot, OccurrenceTakesTerminatorsAndTextBoxFromPrototype) {
    hostsim::Part part;
    hostsim::Annotation& proto = part.note(101, 2);
    proto.with_terminator({9, 9, 9}).with_text({"proto"}).at({9, 9, 9});
    proto.text_box = {{1, 1, 1}, 4, 2};
    hostsim::Annotation& occ = part.note(201, 2);
    occ.occurrence_of = 101;
    occ.with_line(1, {{0, 0, 1, 1}}).with_text({"occ"}).with_terminator({5, 5, 5}).at({3, 4, 0});
    occ.with_terminator({6, 6, 6});
    occ.retained = true;
    occ.text_box = {{7, 7, 7}, 8, 8};
    hostsim::load(part);
    ann_data_additional_s* data = additional(201);
    EXPECT_EQ(data->base.tag, 201u);
    EXPECT_EQ(data->base.num_lines, 1);
    EXPECT_STREQ(data->base.texts[0].lines[0], "occ");
    EXPECT_TRUE(data->retained);
    EXPECT_EQ(data->origin.x, 3);
    ASSERT_EQ(data->num_terminators, 1);
    EXPECT_EQ(data->terminators[0].x, 9);
    EXPECT_EQ(data->text_box_location.x, 1);
    EXPECT_EQ(data->text_box_length, 4);
    EXPECT_EQ(data->text_box_height, 2);
    ann_free_additional(data);
}

// An annotation entity whose host object is of another class is refused with
// a host error at every checking level: its queries are never called.
TEST_F(AnnSnapshot, ObjectOfAnotherClassIsRefused) {
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        hostsim::Part part;
        part.note(101).class_name = "RM_entity";
        hostsim::load(part);
        hostsim::set_checking_level(level);
        void* data = nullptr;
        EXPECT_THROW(ann_create_additional(101, &data), Tarsel::Error::Exception);
        ASSERT_NE(data, nullptr);
        ann_free_additional(data);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// A host error at any step of a capture passes on; the record stored in the
// slot can still be released and nothing else stays live.
TEST_F(AnnSnapshot, HostErrorPartWayLeavesAReleasableRecord) {
    const std::vector<std::pair<const char*, unsigned long>> faults = {
        {"RM_ask_entity_type_and_subtype", 1},
        {"rm503", 1},
        {"rm503", 3},
        {"rm424", 2},
        {"mbtin", 2},
        {"SM_alloc_persistent", 2},
        {"SM_alloc_persistent", 3},
        {"SM_alloc", 1},
        {"rm423", 5},
        {"ANN_TEXT_ask_text", 1},
        {"ANN_RETAIN_is_object_retained", 1},
        {"ANN_ask_origin", 1},
        {"TAG_ask_pointer_of_tag", 1},
        {"ANNOT_annotation::askTerminators", 1},
        {"MAP_model_point_to_drawing_view", 1},
        {"ANNOT_annotation::askTextBox", 1},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(fault.first) + " #" + std::to_string(fault.second));
        hostsim::reset();
        hostsim::Part part;
        part.view(11, "V");
        part.drawing(1, "SHEET", {11});
        part.note(101)
            .with_line(1, {{0, 0, 1, 0}, {1, 0, 1, 1}})
            .with_line(2, {{0, 0, 0, 1}})
            .with_arc(0, 0, 1, 0, 1)
            .with_text({"a", "b"})
            .with_terminator({1, 1, 0}, 11)
            .with_terminator({2, 2, 0}, 11);
        hostsim::load(part);
        hostsim::fail_call(fault.first, fault.second, codes::injected);
        void* data = nullptr;
        bool raised = false;
        try {
            ann_create_additional(101, &data);
        } catch (const Tarsel::Error::Exception&) {
            raised = true;
        }
#ifndef KESTAL_BUILD32
        EXPECT_TRUE(raised);
#else
        // The earlier host maps nothing, so that fault cannot fire there.
        EXPECT_EQ(raised, std::string(fault.first) != "MAP_model_point_to_drawing_view");
#endif
        hostsim::clear_faults();
        ASSERT_NE(data, nullptr);
        ann_free_additional(data);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

}  // namespace
