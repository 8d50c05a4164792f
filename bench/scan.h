/*
 * One walk over the work part that makes every host read the library makes
 * for an object, once: the entity walk and its skip queries, the two generic
 * record types, lines with their edlines, arcs with their first angle record,
 * text blocks through the parser with attribute values, retained state,
 * origin, terminators and text box through the annotation object, and a
 * view's name, out-of-date state, reference point and borders.
 *
 * The walk hands every value to a visitor and keeps nothing itself. The bare
 * scan (the floor) passes a visitor that only folds the values into a
 * checksum; the text dump passes one that formats them.
 */
#ifndef KESTAL_BENCH_SCAN_H
#define KESTAL_BENCH_SCAN_H

#include <cstdint>

#include "host/host.h"

namespace bench {

// Field counts of the record types the walk reads (the library's layouts).
struct RecordShape {
    int type, ints, reals, tags;
};
constexpr RecordShape kOriginRecord = {1901218, 1, 7, 0};
constexpr RecordShape kDisplayRecord = {1787330, 3, 6, 0};
constexpr RecordShape kLineRecord = {1275265731, 2, 0, 1};
constexpr RecordShape kArcRecord = {1276052003, 2, 3, 1};
constexpr RecordShape kAngleRecord = {201852512, 0, 2, 0};
constexpr RecordShape kEdlineRecord = {202376768, 0, 4, 0};

// The values of one record, read into the caller's stack.
struct RecordValues {
    int ints[4];
    double reals[8];
    tag_t tags[1];
};

// Reads record `occurrence` of the shape's type on the entity, as the record
// capture does: integers, then reals, then each tag field by its running number.
inline void read_record(tag_t entity, const RecordShape& shape, int occurrence, RecordValues* out) {
    const int first = 1;
    if (shape.ints > 0) rm422(&entity, &shape.type, &occurrence, &first, &shape.ints, out->ints);
    if (shape.reals > 0) rm423(&entity, &shape.type, &occurrence, &first, &shape.reals, out->reals);
    for (int i = 1; i <= shape.tags; ++i) rm424(&entity, &shape.type, &i, &out->tags[i - 1]);
}

// Whether the library leaves the entity out of the comparison (the same host
// queries in the same order); type and subtype are asked on the way.
inline bool scan_skips(tag_t tag, int* type, int* subtype) {
    *type = 0;
    *subtype = 0;
    if (OCC_is_occurrence(tag)) return true;
    RM_ask_entity_type_and_subtype(tag, type, subtype);
    if (*type == HOST_TYPE_ANNOTATION && *subtype == 6) return SXE_is_xhatch_of_sxview(tag);
    if (*type == HOST_TYPE_ANNOTATION && *subtype == 37) return true;
    if (*type == HOST_TYPE_VIEW) return !VIEW_is_drafting_member(tag);
    if (tag == NULL_TAG || !DIM_is_dimension(tag) || !DIM_is_sketch_dimension(tag)) return false;
    tag_t view = NULL_TAG;
    if (!ES_VDG_ask_first_view(tag, &view)) return true;
    return view != NULL_TAG && VIEW_is_modeling_type(view);
}

template <class Visitor>
void scan_records(tag_t tag, const RecordShape& shape, Visitor& v) {
    int count = rm503(&tag, &shape.type);
    for (int k = 1; k <= count; ++k) {
        RecordValues values;
        read_record(tag, shape, k, &values);
        v.record(shape, k, values);
    }
}

template <class Visitor>
void scan_lines(tag_t tag, Visitor& v) {
    int count = rm503(&tag, RM__record_type_codes[RM_ENTRY_LINES]);
    for (int i = 1; i <= count; ++i) {
        tag_t line = NULL_TAG;
        rm424(&tag, RM__record_type_codes[RM_ENTRY_LINES], &i, &line);
        RecordValues values;
        read_record(tag, kLineRecord, i, &values);
        int edlines = rm503(&line, RM__record_type_codes[RM_ENTRY_EDLINES]);
        v.line(i, values.ints[0], edlines);
        for (int j = 1; j <= edlines; ++j) {
            RecordValues edline;
            read_record(line, kEdlineRecord, j, &edline);
            v.edline(edline.reals);
        }
    }
}

template <class Visitor>
void scan_arcs(tag_t tag, Visitor& v) {
    int count = rm503(&tag, RM__record_type_codes[RM_ENTRY_ARCS]);
    for (int i = 1; i <= count; ++i) {
        tag_t arc = NULL_TAG;
        rm424(&tag, RM__record_type_codes[RM_ENTRY_ARCS], &i, &arc);
        RecordValues values, angles;
        read_record(tag, kArcRecord, i, &values);
        read_record(arc, kAngleRecord, 1, &angles);
        v.arc(values.reals, angles.reals);
    }
}

// Each block's lines go through the parser as they come from the host; the
// visitor sees every character unit and every resolved attribute value.
template <class Visitor>
void scan_texts(tag_t tag, tag_t work_part, Visitor& v) {
    int blocks = ANN_TEXT_ask_text_block_count(tag);
    for (int b = 1; b <= blocks; ++b) {
        int count = 0;
        TEXT_s** lines = nullptr;
        ANN_TEXT_parms_s parms;
        ANN_TEXT_ask_text(tag, b, &count, &lines, &parms, nullptr);
        v.text_block(parms, count);
        if (count > 0) {
            TEXT_lines_s input = {count, lines};
            TC_PARSE_search_p parser =
                TC_PARSE_init_search(TC_PARSE_MODE_RESOLVE, &input, false, true);
            while (TC_PARSE_token_s* token = TC_PARSE_find_next_token(parser)) {
                if (token->kind == TC_PARSE_TOKEN_CHARACTER) {
                    v.text_unit(token->u.unit);
                } else if (token->kind == TC_PARSE_TOKEN_ATTRIBUTE) {
                    TEXT_s* value = nullptr;
                    ANN_TEXT_ask_attr_value_str(nullptr, work_part, token->u.attribute_type,
                                                token->object, token->first, token->second, &value);
                    if (value) {
                        v.text_value(value);
                        TEXT_free(value);
                    }
                }
                TC_PARSE_free_token(&token);
            }
            TC_PARSE_free(parser);
        }
        for (int k = 0; k < count; ++k) TEXT_free(lines[k]);
        SM_free(lines);
        v.text_block_end();
    }
}

// The host work that the library's text capture has to do on top of the reads,
// whatever it keeps: each block's lines go to locale strings and back into
// texts for the parser, every character token is converted by itself, copied
// and appended to the gathered text, every attribute value copied and appended,
// and the gathered text ends as a locale string and its copy.
template <class Visitor>
void scan_texts_assembled(tag_t tag, Visitor& v) {
    int blocks = ANN_TEXT_ask_text_block_count(tag);
    for (int b = 1; b <= blocks; ++b) {
        int count = 0;
        TEXT_s** lines = nullptr;
        ANN_TEXT_parms_s parms;
        ANN_TEXT_ask_text(tag, b, &count, &lines, &parms, nullptr);
        v.text_block(parms, count);
        if (count > 0) {
            char** locale = static_cast<char**>(SM_alloc(count * sizeof(char*)));
            for (int k = 0; k < count; ++k) TEXT_to_locale(&locale[k], lines[k]);
            TEXT_s** texts = static_cast<TEXT_s**>(SM_alloc(count * sizeof(TEXT_s*)));
            for (int k = 0; k < count; ++k) texts[k] = TEXT_init_string(locale[k]);
            TEXT_lines_s input = {count, texts};
            TC_PARSE_search_p parser =
                TC_PARSE_init_search(TC_PARSE_MODE_RESOLVE, &input, false, true);
            TEXT_s* gathered = nullptr;
            auto gather = [&gathered](const TEXT_s* piece) {
                TEXT_s* copy = TEXT_copy(piece);
                if (!gathered) {
                    gathered = copy;
                    return;
                }
                gathered = TEXT_append(gathered, copy);
                TEXT_free(copy);
            };
            while (TC_PARSE_token_s* token = TC_PARSE_find_next_token(parser)) {
                if (token->kind == TC_PARSE_TOKEN_CHARACTER) {
                    v.text_unit(token->u.unit);
                    const TEXT_char_unit_t units[2] = {token->u.unit, 0};
                    TEXT_s* converted = nullptr;
                    TEXT_cs_unicode_to_utf8(units, &converted);
                    gather(converted);
                    TEXT_free(converted);
                } else if (token->kind == TC_PARSE_TOKEN_ATTRIBUTE) {
                    TEXT_s* value = nullptr;
                    ANN_TEXT_ask_attr_value_str(nullptr, CONTEXT_ask_work_part(),
                                                token->u.attribute_type, token->object,
                                                token->first, token->second, &value);
                    if (value) {
                        v.text_value(value);
                        gather(value);
                        TEXT_free(value);
                    }
                }
                TC_PARSE_free_token(&token);
            }
            TC_PARSE_free(parser);
            char* result = nullptr;
            TEXT_to_locale(&result, gathered);
            char* kept = SM_string_copy(result);
            SM_free(result);
            SM_free(kept);
            if (gathered) TEXT_free(gathered);
            for (int k = 0; k < count; ++k) {
                TEXT_free(texts[k]);
                SM_free(locale[k]);
            }
            SM_free(texts);
            SM_free(locale);
        }
        for (int k = 0; k < count; ++k) TEXT_free(lines[k]);
        SM_free(lines);
        v.text_block_end();
    }
}

template <class Visitor>
void scan_annotation_object(tag_t tag, Visitor& v) {
    tag_t owner = OCC_is_occurrence(tag) ? OCC_ask_prototype_of_occ(tag) : tag;
    auto* object = static_cast<Tarsel::ANNOT_annotation*>(TAG_ask_pointer_of_tag(owner));
    ANNOT_terminator_s* buffer = nullptr;
    int count = object->askTerminators(&buffer);
    for (int k = 0; k < count; ++k) {
        const ANNOT_terminator_s& t = buffer[k];
        Tarsel::Math::Point3 point = {t.point[0], t.point[1], t.point[2]};
        if (t.view != NULL_TAG && VIEW_is_drafting_member(t.view)) {
            Tarsel::Math::Point3 mapped;
            MAP_model_point_to_drawing_view(&point, t.view, &mapped);
            point = mapped;
        }
        v.terminator(point);
    }
    SM_free(buffer);
    Tarsel::Math::Point3 location = {0, 0, 0};
    double length = 0, height = 0;
    object->askTextBox(&location, &length, &height);
    v.text_box(location, length, height);
}

template <class Visitor>
void scan_annotation(tag_t tag, tag_t work_part, Visitor& v) {
    scan_records(tag, kOriginRecord, v);
    scan_records(tag, kDisplayRecord, v);
    scan_lines(tag, v);
    scan_arcs(tag, v);
    if (Visitor::assemble_text) {
        scan_texts_assembled(tag, v);
    } else {
        scan_texts(tag, work_part, v);
    }
    v.retained(ANN_RETAIN_is_object_retained(tag));
    double origin[3] = {0, 0, 0};
    ANN_ask_origin(tag, origin);
    v.origin(origin);
    scan_annotation_object(tag, v);
}

template <class Visitor>
void scan_view(tag_t tag, bool with_geometry, Visitor& v) {
    char name[31];
    {
        Tarsel::UString user_name = Tarsel::OM::UserObjectName::Get(tag);
        Tarsel::TemporaryNameString(user_name, name, sizeof name);
    }
    bool out_of_date = VIEW_is_out_of_date(tag);
    Tarsel::Math::Point2 reference = {0, 0};
    double borders[4] = {0, 0, 0, 0};
    if (with_geometry) {
        DMV_ask_drawing_reference_pt(tag, &reference);
        VIEW_ask_xy_clip(tag, &borders[0], &borders[1], &borders[2], &borders[3]);
    }
    v.view(name, out_of_date, reference, borders);
}

// Walks the annotations, dimensions and (with views) the drawing views of the
// work part in the library's order, reading each compared object once.
template <class Visitor>
void scan_part(bool views, Visitor& v) {
    static const int kTypes[] = {HOST_TYPE_ANNOTATION, HOST_TYPE_DIMENSION, HOST_TYPE_VIEW};
    tag_t work_part = CONTEXT_ask_work_part();
    bool view_geometry = PART_ask_release_number(work_part) >= 41;
    for (int t = 0; t < (views ? 3 : 2); ++t) {
        tag_t tag = NULL_TAG;
        for (es0064(&kTypes[t], &tag); tag != NULL_TAG; es0064(&kTypes[t], &tag)) {
            int type, subtype;
            if (scan_skips(tag, &type, &subtype)) continue;
            v.begin(tag, type, subtype);
            if (type == HOST_TYPE_VIEW) {
                scan_view(tag, view_geometry, v);
            } else {
                scan_annotation(tag, work_part, v);
            }
            v.end();
        }
    }
}

}  // namespace bench

#endif
