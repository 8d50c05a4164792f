/*
 * Host drafting model: the work part, entity scans, types and records,
 * occurrences, views and drawings, annotations, dimensions and their text,
 * and the scale global acom. The library only reads it.
 *
 * Byte layouts that the library reads are fixed for the current generation
 * and checked at compile time at the end of this header.
 */
#ifndef HOST_DRAFTING_H
#define HOST_DRAFTING_H

#include "host/host_system.h"

/* ---- Points. */
typedef struct PNT2_s {
    double x;
    double y;
} PNT2_s;

#ifdef __cplusplus
namespace Tarsel {
namespace Math {
struct Point2 {
    double x;
    double y;
};
struct Point3 {
    double x;
    double y;
    double z;
};
}  // namespace Math
}  // namespace Tarsel
#endif

/* ---- Globals. */

/* Taken as an array of doubles; element 130 is the scale factor. */
typedef struct acom_s {
    double values[160];
} acom_s;
#define ACOM_SCALE_FACTOR 130

/* Record-type entries: pairs (record type, flags). */
#define RM_RECORD_TYPE_ENTRIES 64
#define RM_ENTRY_ARCS 17
#define RM_ENTRY_LINES 22
#define RM_ENTRY_EDLINES 50

/* Entity types the library names. */
#define HOST_TYPE_ANNOTATION 25
#define HOST_TYPE_DIMENSION 26
#define HOST_TYPE_VIEW 60
#define HOST_TYPE_DRAWING 62

HOST_C_BEGIN

HOST_API extern acom_s acom;
HOST_API extern int RM__record_type_codes[RM_RECORD_TYPE_ENTRIES][2];

/* ---- Parts and entities. */
/* 0 when there is no work part. */
HOST_API tag_t CONTEXT_ask_work_part(void);
/* Full file name; released with SM_free. */
HOST_API char* PART_ask_filename_of_part(tag_t part);
HOST_API int PART_ask_release_number(tag_t part);
HOST_API tag_t PART_ask_rm_part_of_part(tag_t part);
/* Tag array (preset *array to null) released with SM_free. */
HOST_API int RM_ask_all_entities_by_type(tag_t rm_part, int type, tag_t** array);
/* Walk the work part's entities of one type: start with 0; 0 at the end. */
HOST_API void es0064(const int* type, tag_t* tag);
HOST_API int RM_ask_entity_type(tag_t tag);
HOST_API int RM_ask_entity_subtype(tag_t tag);
HOST_API void RM_ask_entity_type_and_subtype(tag_t tag, int* type, int* subtype);
HOST_API bool OCC_is_occurrence(tag_t tag);
HOST_API tag_t OCC_ask_prototype_of_occ(tag_t tag);
#ifdef KESTAL_BUILD32
/* The entity's name into a 31-byte field; the two integers are the host's. */
HOST_API void ES_read_entity_name(tag_t tag, char* name, int* length, int* status);
#endif

/* ---- Records. The record type argument is read as its first integer, so the
 * address of an RM__record_type_codes entry may be passed. */
HOST_API int rm503(const tag_t* tag, const int* record_type);
HOST_API void rm422(const tag_t* tag, const int* record_type, const int* occurrence,
                    const int* first, const int* count, int* values);
HOST_API void rm423(const tag_t* tag, const int* record_type, const int* occurrence,
                    const int* first, const int* count, double* values);
/* The tag field of record number *number of that type. */
HOST_API void rm424(const tag_t* tag, const int* record_type, const int* number, tag_t* value);

/* ---- Views and drawings. */
HOST_API bool VIEW_is_drafting_member(tag_t view);
HOST_API bool VIEW_is_modeling_type(tag_t view);
HOST_API bool VIEW_is_out_of_date(tag_t view);
/* xmin, ymin, xmax, ymax. */
HOST_API void VIEW_ask_xy_clip(tag_t view, double* xmin, double* ymin, double* xmax, double* ymax);
#ifdef KESTAL_BUILD32
HOST_API void DMV_ask_drawing_reference_pt(tag_t view, PNT2_s* point);
#else
HOST_API void DMV_ask_drawing_reference_pt(tag_t view, Tarsel::Math::Point2* point);
#endif
HOST_API bool DMV_is_view_out_of_date(tag_t view);
/* View array (preset *views to null) released with SM_free. */
HOST_API int DWG_ask_views_of_drawing(tag_t drawing, tag_t** views);
HOST_API tag_t DWG_ask_drawing_of_object(tag_t tag);
HOST_API bool ES_VDG_ask_first_view(tag_t tag, tag_t* view);
HOST_API void MAP_model_point_to_drawing_view(const Tarsel::Math::Point3* model, tag_t view,
                                              Tarsel::Math::Point3* drawing);
HOST_API bool SXE_is_xhatch_of_sxview(tag_t tag);

/* ---- Annotations and dimensions. */
HOST_API bool DIM_is_dimension(tag_t tag);
HOST_API bool DIM_is_sketch_dimension(tag_t tag);
HOST_API bool DIM_is_rpo_dimension(tag_t tag);
HOST_API void ANN_ask_origin(tag_t tag, double origin[3]);
HOST_API bool ANN_RETAIN_is_object_retained(tag_t tag);
/* A new string naming an annotation algorithm version, or null; SM_free. */
HOST_API char* DRAFT_VERSION_ask_version_name(int version);

HOST_C_END

/* ---- Annotation text. */

/* Display parameters of a text block. */
typedef struct ANN_TEXT_parms_s {
    int color;         /* 0 */
    int font;          /* 4 */
    int density;       /* 8 */
    int justification; /* 12 */
    int line_spacing;  /* 16 */
    int reserved;      /* 20 */
    double char_size;  /* 24 */
    double aspect;     /* 32 */
} ANN_TEXT_parms_s;

/* Parser input: count lines. */
typedef struct TEXT_lines_s {
    int count;
    TEXT_s** lines;
} TEXT_lines_s;

typedef int TC_PARSE_attribute_type_t;

/* Token kinds and parser modes differ between the generations. */
#define TC_PARSE_TOKEN_CHARACTER 2
#define TC_PARSE_TOKEN_LINE_BREAK 9
#ifdef KESTAL_BUILD32
#define TC_PARSE_TOKEN_ATTRIBUTE 22
#define TC_PARSE_MODE_RESOLVE 21
#else
#define TC_PARSE_TOKEN_ATTRIBUTE 23
#define TC_PARSE_MODE_RESOLVE 62
#endif
/* The attribute types of the parser: a part attribute by title. */
#define TC_PARSE_ATTRIBUTE_PART 1

typedef struct TC_PARSE_token_s {
    int kind;   /* 0 */
    int length; /* 4 */
    union {
        TEXT_char_unit_t unit;                    /* character token */
        TC_PARSE_attribute_type_t attribute_type; /* attribute token */
    } u;                                          /* 8 */
    int flags;                                    /* 12 */
    tag_t object;                                 /* 16: the attribute's object value */
    int reserved;                                 /* 20 */
    TEXT_s* first;                                /* 24: first operand */
    TEXT_s* second;                               /* 32: second operand */
} TC_PARSE_token_s;

typedef struct TC_PARSE_search_s* TC_PARSE_search_p;

HOST_C_BEGIN
HOST_API int ANN_TEXT_ask_text_block_count(tag_t tag);
#ifdef KESTAL_BUILD32
HOST_API bool ANN_TEXT_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                                ANN_TEXT_parms_s* parms);
#else
HOST_API bool ANN_TEXT_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                                ANN_TEXT_parms_s* parms, void* reserved);
#endif
HOST_API int ANN_TEXT_ask_attr_value_str(void* reserved, tag_t part, TC_PARSE_attribute_type_t type,
                                         tag_t object, const TEXT_s* first, const TEXT_s* second,
                                         TEXT_s** value);
HOST_API TC_PARSE_search_p TC_PARSE_init_search(int mode, const TEXT_lines_s* lines,
                                                bool keep_breaks, bool resolve);
HOST_API TC_PARSE_token_s* TC_PARSE_find_next_token(TC_PARSE_search_p search);
HOST_API void TC_PARSE_free_token(TC_PARSE_token_s** token);
HOST_API void TC_PARSE_free(TC_PARSE_search_p search);
HOST_C_END

/* ---- The annotation class. */

#ifdef KESTAL_BUILD32
/* The earlier host's terminator: the library reads only the point. */
typedef struct ANNOT_terminator_s {
    int kind;
    int style;
    double point[3];
    double size;
    tag_t view;
    int reserved;
} ANNOT_terminator_s;
#else
typedef struct ANNOT_terminator_s {
    int kind;         /* 0 */
    int style;        /* 4 */
    double size;      /* 8 */
    tag_t view;       /* 16: the view it lies in, 0 for none */
    int reserved[17]; /* 20 */
    double point[3];  /* 88: model coordinates */
    double angle;     /* 112 */
} ANNOT_terminator_s;
#endif

#ifdef __cplusplus
namespace Tarsel {

HOST_API extern const short ANNOT_annotationClassId;

/* Virtual operations in slot order; the earlier generation orders them otherwise. */
class HOST_API ANNOT_annotation : public OM::Object {
public:
    ~ANNOT_annotation() override;
#ifdef KESTAL_BUILD32
    virtual void askTextBox(Math::Point3* location, double* length, double* height) const = 0;
    virtual void askOrigin(double origin[3]) const = 0;
    virtual int askAlgorithmVersion() const = 0;
    virtual int askTerminators(ANNOT_terminator_s** buffer) const = 0;
#else
    /* The count; *buffer receives terminators the caller frees with SM_free. */
    virtual int askTerminators(ANNOT_terminator_s** buffer) const = 0;
    virtual int askAlgorithmVersion() const = 0;
    virtual void askOrigin(double origin[3]) const = 0;
    virtual void askTextBox(Math::Point3* location, double* length, double* height) const = 0;
#endif

protected:
    explicit ANNOT_annotation(short classId) : OM::Object(classId) {}
};

namespace Drawing {
class HOST_API ViewMember : public OM::Object {
public:
    ~ViewMember() override;
    /* The view member object of a view, or null. */
    static ViewMember* GetViewMemberObject(tag_t view);
    short m_viewAlgorithmVersion;

protected:
    ViewMember(short classId, short version)
        : OM::Object(classId), m_viewAlgorithmVersion(version) {}
};
}  // namespace Drawing

}  // namespace Tarsel

#ifndef KESTAL_BUILD32
static_assert(sizeof(ANNOT_terminator_s) == 120, "terminator elements are 120 bytes apart");
static_assert(offsetof(ANNOT_terminator_s, view) == 16, "terminator view tag at 16");
static_assert(offsetof(ANNOT_terminator_s, point) == 88, "terminator point at 88");
static_assert(offsetof(ANN_TEXT_parms_s, color) == 0, "color at 0");
static_assert(offsetof(ANN_TEXT_parms_s, font) == 4, "font at 4");
static_assert(offsetof(ANN_TEXT_parms_s, density) == 8, "density at 8");
static_assert(offsetof(ANN_TEXT_parms_s, justification) == 12, "justification at 12");
static_assert(offsetof(ANN_TEXT_parms_s, char_size) == 24, "char size at 24");
static_assert(offsetof(TC_PARSE_token_s, kind) == 0, "token kind at 0");
static_assert(offsetof(TC_PARSE_token_s, u) == 8, "token unit at 8");
static_assert(offsetof(TC_PARSE_token_s, object) == 16, "token object at 16");
static_assert(offsetof(TC_PARSE_token_s, first) == 24, "token first operand at 24");
static_assert(offsetof(TC_PARSE_token_s, second) == 32, "token second operand at 32");
#endif

#endif /* __cplusplus */

#endif
