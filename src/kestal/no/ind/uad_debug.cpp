/*
 * Update diagnostics (64-bit build only): the debug switches set from the
 * environment, the banners a caller prints around an update, the out-of-date
 * view count, and the object data dumps and failure blocks that failing
 * comparisons print through the diagnostics hook, whose slot this unit fills.
 *
 * Sections: names and objects, the exported functions, the dumps, the
 * failure blocks, the hook. Everything goes to the host log; nothing is kept.
 */
#include "uad_debug.h"

#include <typeinfo>

#include <kestal/kestal_diagnostics.h>

#include "kestal_guard.h"
#include "kestal_hook.h"
#include "kestal_obj.h"
#include "kestal_profile.h"

/* The two switches; they are host debug flags of these names. */
static const char UAD_DEBUG[] = "UAD_debug";
static const char UAD_DEBUG_DUMP_DATA[] = "UAD_debug_dump_data";
/* Environment variable holding the version text of the header. */
static const char UAD_VERSION_VARIABLE[] = "CORV_FULL_VERSION";

/* Fixed lines of the banners, dumps and failure blocks. */
static const char UAD_RULE_67[] =
    "*******************************************************************\n";
static const char UAD_RULE_69[] =
    "*********************************************************************\n";
/* The annotation and view dumps' title, and the narrower, open one of the
 * plain annotation dump (one blank less before the words, no closing star). */
static const char UAD_TITLE_WIDE[] =
    "*                 Internal Data Dump for object                     *\n";
static const char UAD_TITLE_OPEN[] =
    "*                Internal Data Dump for object                       \n";
static const char UAD_FAILURE_OPENING[] =
    "+++++++++++++++++++++++++++ UAD failure +++++++++++++++++++++++++++++\n";
static const char UAD_FAILURE_CLOSING[] =
    "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n";

static const char UAD_UNKNOWN[] = "Unknown";

/* ====================================================== names and objects */

/* Releases a host block that may be absent. */
static void uad_free(void* block) {
    if (block) SM_free(block);
}

/* The user name of an object: the host string and, when it is not empty, its
 * locale form. The UString goes with the holder's scope; the locale string
 * is released by the holder (uad_free), also on a host error. */
typedef struct uad_name_s {
    Tarsel::UString name;
    char* locale;
} uad_name_s;

/* Asks the user name of tag into *out and converts it to the locale encoding
 * unless it is empty. */
static void uad_ask_name(tag_t tag, uad_name_s* out) {
    out->name = Tarsel::OM::UserObjectName::Get(tag);
    if (!out->name.isEmpty()) out->locale = out->name.to_locale();
}

/* The name's locale text, or fallback for an empty name. */
static const char* uad_name_text(const uad_name_s* name, const char* fallback) {
    return name->locale ? name->locale : fallback;
}

/*
 * The host object of tag, verified to be a Tarsel::OM::Object; null for tag 0.
 * A deleted tag raises the host's deleted-object error, an object of another
 * base class its wrong-class error; neither returns.
 */
Tarsel::OM::Object* object_of_tag(tag_t tag) {
    if (tag == NULL_TAG) return nullptr;
    if (MACH__checking_level > 0) OM_check_tag_class(tag, Tarsel::OM::Object::ThisClassId);
    Tarsel::OM::Object* object = TAG_ask_pointer_of_tag(tag);
    if (!object) Tarsel::OM::ThrowDeletedTagError(tag, typeid(Tarsel::OM::Object).name());
    if (!Tarsel::OM::IsSubClass(object->askClassId(), Tarsel::OM::Object::ThisClassId)) {
        Tarsel::OM::ThrowBadObjectError(tag, typeid(Tarsel::OM::Object).name());
    }
    return object;
}

/* The annotation object of tag as it is (an occurrence stays an occurrence);
 * null for tag 0 or an object whose class id is not the annotation class's. */
static Tarsel::ANNOT_annotation* uad_annotation_of_tag(tag_t tag) {
    return annotation_of_object(object_of_tag(tag));
}

/* ================================================== the exported functions */

namespace Tarsel {
namespace Drafting {

/* Turns each switch on whose environment variable is defined (an empty value
 * counts); a variable that is not defined leaves its switch as it was. */
void SetEnvSpecifiedUadDebugTokens() {
    if (ENV_translate_variable(UAD_DEBUG)) RDEBUG_set_flag(UAD_DEBUG, 1);
    if (ENV_translate_variable(UAD_DEBUG_DUMP_DATA)) RDEBUG_set_flag(UAD_DEBUG_DUMP_DATA, 1);
}

/* The banner before an update, then the out-of-date warnings and count line. */
void PrintUadDebugOutputHeader(tag_t part) {
    char* name = PART_ask_filename_of_part(part);
    scope_guard release_name([&] { uad_free(name); });
    const char* version = ENV_translate_variable(UAD_VERSION_VARIABLE);
    ERROR_lprintf("\n%s", UAD_RULE_67);
    ERROR_lprintf("* Begin Update All Drawings for %s.\n", name ? name : "");
    ERROR_lprintf("* Running Corvane Version: %s.\n", version ? version : UAD_UNKNOWN);
    ERROR_lprintf("%s", UAD_RULE_67);
    int count = GetNumberOfOutOfDateViews(part);
    if (count != 0) {
        ERROR_lprintf("  UAD Warning: %d view(s) is/are out of date.  Results may be misleading\n",
                      count);
    }
}

/* The banner after an update. */
void PrintUadDebugOutputFooter(tag_t part) {
    char* name = PART_ask_filename_of_part(part);
    scope_guard release_name([&] { uad_free(name); });
    ERROR_lprintf("%s", UAD_RULE_67);
    ERROR_lprintf("* End Update All Drawings for %s\n", name ? name : "");
    ERROR_lprintf("%s", UAD_RULE_67);
}

}  // namespace Drafting
}  // namespace Tarsel

/* The warning for one out-of-date view: the drawing's name is asked first,
 * then the view's; locale texts go before the names, view before sheet. */
static void uad_warn_out_of_date_view(tag_t drawing, tag_t view) {
    uad_name_s sheet = {Tarsel::UString(), nullptr};
    uad_name_s view_name = {Tarsel::UString(), nullptr};
    /* The locale texts go first; the names themselves with this scope, the view's first. */
    scope_guard release_locales([&] {
        uad_free(view_name.locale);
        uad_free(sheet.locale);
    });
    sheet.name = Tarsel::OM::UserObjectName::Get(drawing);
    view_name.name = Tarsel::OM::UserObjectName::Get(view);
    if (!sheet.name.isEmpty()) sheet.locale = sheet.name.to_locale();
    if (!view_name.name.isEmpty()) view_name.locale = view_name.name.to_locale();
    ERROR_lprintf("  UAD Warning: %s in %s is out of date.  Results may be misleading.\n",
                  uad_name_text(&view_name, "Unknown view"),
                  uad_name_text(&sheet, "Unknown sheet"));
}

/* Counts the out-of-date views of one drawing, warning for
 * each under "UAD_debug_dump_data" (asked anew per view). */
static int uad_count_out_of_date_views(tag_t drawing) {
    tag_t* views = nullptr;
    scope_guard release_views([&] { uad_free(views); });
    int count = 0;
    int view_count = DWG_ask_views_of_drawing(drawing, &views);
    for (int i = 0; i < view_count; ++i) {
        if (!DMV_is_view_out_of_date(views[i])) continue;
        ++count;
        if (host_debug_flag_set(UAD_DEBUG_DUMP_DATA)) uad_warn_out_of_date_view(drawing, views[i]);
    }
    return count;
}

namespace Tarsel {
namespace Drafting {

/* The number of out-of-date views over every drawing of the part; under
 * "UAD_debug" a part without drawings is warned about. Raises nothing of its
 * own; a host error passing through leaves no array or name behind. */
int GetNumberOfOutOfDateViews(tag_t part) {
    tag_t* drawings = nullptr;
    scope_guard release_drawings([&] { uad_free(drawings); });
    int count = 0;
    int drawing_count =
        RM_ask_all_entities_by_type(PART_ask_rm_part_of_part(part), HOST_TYPE_DRAWING, &drawings);
    if (drawing_count < 1 && host_debug_flag_set(UAD_DEBUG)) {
        ERROR_lprintf("  UAD Warning: Part does not contain any drawings\n");
    }
    for (int i = 0; i < drawing_count; ++i) count += uad_count_out_of_date_views(drawings[i]);
    return count;
}

}  // namespace Drafting
}  // namespace Tarsel

/* ================================================================ the dumps */

/* "Located on Sheet": asks the name of the drawing the object lies on into
 * *sheet (held by the caller until its dump ends) and prints it. */
static void uad_print_sheet_line(tag_t tag, uad_name_s* sheet) {
    uad_ask_name(DWG_ask_drawing_of_object(tag), sheet);
    ERROR_lprintf("    Located on Sheet: %s\n", uad_name_text(sheet, UAD_UNKNOWN));
}

/* "Class": the host's class name of the object, "Unknown" when it has none. */
static void uad_print_class_line(tag_t tag) {
    const char* class_name = OM_ask_debug_class_name_of_tag(tag);
    ERROR_lprintf("    Class: %s\n", class_name ? class_name : UAD_UNKNOWN);
}

static void uad_print_update_line(bool post_update) {
    ERROR_lprintf("%s",
                  post_update ? "  Post-Update Object Info:\n" : "  Pre-Update Object Info:\n");
}

/* The lines, arcs and text blocks of an annotation record, the part that the
 * two annotation dumps share. */
static void uad_print_annotation_features(const ann_data_s* record) {
    ERROR_lprintf("  number of lines: %d\n", record->num_lines);
    if (record->num_lines >= 1 && record->lines) {
        for (int i = 0; i < record->num_lines; ++i) {
            const ann_line_s* line = &record->lines[i];
            ERROR_lprintf("----line record %d :\n", i + 1);
            ERROR_lprintf("    line type and sequence: %d\n", line->type_and_sequence);
            ERROR_lprintf("    count edlines: %d\n", line->edline_count);
            if (!line->edlines) continue;
            for (int j = 0; j < line->edline_count; ++j) {
                const ann_edline_s* edline = &line->edlines[j];
                ERROR_lprintf("    start (x,y): (%.15g, %.15g)\n", edline->start_x,
                              edline->start_y);
                ERROR_lprintf("    end   (x,y): (%.15g, %.15g)\n", edline->end_x, edline->end_y);
            }
        }
    }

    ERROR_lprintf("  number of arcs: %d\n", record->num_arcs);
    if (record->num_arcs >= 1 && record->arcs) {
        for (int i = 0; i < record->num_arcs; ++i) {
            const ann_arc_s* arc = &record->arcs[i];
            ERROR_lprintf("----arc record %d :\n", i + 1);
            ERROR_lprintf("    center (x,y): (%.15g, %.15g)\n", arc->center_x, arc->center_y);
            ERROR_lprintf("    radius: %.15g\n", arc->radius);
            ERROR_lprintf("    start angle: %.15g    end angle: %.15g\n", arc->start_angle,
                          arc->end_angle);
        }
    }

    ERROR_lprintf("  number of text: %d\n", record->num_texts);
    if (record->num_texts >= 1 && record->texts) {
        for (int i = 0; i < record->num_texts; ++i) {
            const ann_text_s* text = &record->texts[i];
            ERROR_lprintf("----text record %d :\n", i + 1);
            ERROR_lprintf("    font: %d\n", text->font);
            ERROR_lprintf("    density: %d\n", text->density);
            ERROR_lprintf("    justification: %d\n", text->justification);
            ERROR_lprintf("    color: %d\n", text->color);
            ERROR_lprintf("    char size: %.15g\n", text->char_size);
            ERROR_lprintf("    line count: %d\n", text->line_count);
            /* A missing string prints as an empty line rather than a null. */
            for (int j = 0; j < text->line_count; ++j) {
                const char* string = text->lines ? text->lines[j] : nullptr;
                ERROR_lprintf("    %s\n", string ? string : "");
            }
        }
    }
}

/* The additional mode's own values: retained state, origin, terminators and
 * text box. */
static void uad_print_additional_features(const ann_data_additional_s* record) {
    ERROR_lprintf("  retained: %s\n", record->retained ? "True" : "False");
    ERROR_lprintf("  origin: (%.15g, %.15g, %.15g)\n", record->origin.x, record->origin.y,
                  record->origin.z);
    ERROR_lprintf("  number of terminators: %d\n", record->num_terminators);
    if (record->num_terminators >= 1 && record->terminators) {
        for (int i = 0; i < record->num_terminators; ++i) {
            const ann_point_s* point = &record->terminators[i];
            ERROR_lprintf("  terminator: (%.15g, %.15g, %.15g)\n", point->x, point->y, point->z);
        }
    }
    ERROR_lprintf("  tbox: (%.15g, %.15g, %.15g)\n", record->text_box_location.x,
                  record->text_box_location.y, record->text_box_location.z);
    ERROR_lprintf("  tbox length: %.15g\n", record->text_box_length);
    ERROR_lprintf("  tbox height: %.15g\n", record->text_box_height);
}

/*
 * One annotation dump. record holds the fields both modes share; additional
 * is the same record seen as ann_data_additional_s in the additional mode,
 * null in the plain one. The description lines (version, class, sheet and, in
 * the plain mode, origin) are asked from the host now; the internal data dump
 * shows the record's own values. The version name and the sheet's name are
 * held to the end and released also when a host error passes through.
 */
static void uad_print_annotation_dump(const ann_data_s* record,
                                      const ann_data_additional_s* additional, bool post_update) {
    Tarsel::ANNOT_annotation* annotation = uad_annotation_of_tag(record->tag);
    char* version_name =
        annotation ? DRAFT_VERSION_ask_version_name(annotation->askAlgorithmVersion()) : nullptr;
    uad_name_s sheet = {Tarsel::UString(), nullptr};
    scope_guard release_names([&] {
        uad_free(version_name);
        uad_free(sheet.locale);
    });
    uad_print_update_line(post_update);
    ERROR_lprintf("    Tag: %d\n", (int)record->tag);
    ERROR_lprintf("    Annotation algorithm version: %s\n",
                  version_name ? version_name : UAD_UNKNOWN);
    uad_print_class_line(record->tag);
    uad_print_sheet_line(record->tag, &sheet);
    if (additional) {
        ERROR_lprintf("    Origin: (%.15g, %.15g, %.15g)\n", additional->origin.x,
                      additional->origin.y, additional->origin.z);
    } else if (annotation) {
        double origin[3] = {0.0, 0.0, 0.0};
        annotation->askOrigin(origin);
        ERROR_lprintf("    Origin: (%.15g, %.15g, %.15g)\n", origin[0], origin[1], origin[2]);
    }

    if (host_debug_flag_set(UAD_DEBUG_DUMP_DATA)) {
        ERROR_lprintf("%s", UAD_RULE_69);
        ERROR_lprintf("%s", additional ? UAD_TITLE_WIDE : UAD_TITLE_OPEN);
        ERROR_lprintf("%s", UAD_RULE_69);
        ERROR_lprintf("  type   : %d\n", record->type);
        ERROR_lprintf("  subtype: %d\n", record->subtype);
        uad_print_annotation_features(record);
        if (additional) uad_print_additional_features(additional);
        ERROR_lprintf("%s", UAD_RULE_67);
    }
}

/* The plain annotation dump; a null record prints only its warning. */
void PrintDebugObjectData(const ann_data_s* record, bool post_update) {
    if (!record) {
        ERROR_lprintf("PrintDebugObjectData called with NULL pointer\n");
        return;
    }
    uad_print_annotation_dump(record, nullptr, post_update);
}

/* The additional annotation dump; a null record prints only its warning. The
 * shared part reads the record's plain data. */
void PrintDebugObjectData(const ann_data_additional_s* record, bool post_update) {
    if (!record) {
        ERROR_lprintf("  Warning: PrintDebugObjectData called with NULL pointer\n");
        return;
    }
    uad_print_annotation_dump(&record->base, record, post_update);
}

/* The view dump; it ends with the borders line (no closing rule). The class
 * name and the view member object are asked before anything is printed. */
void PrintDebugObjectData(const view_data_s* record, bool post_update) {
    if (!record) {
        ERROR_lprintf("  Warning: PrintDebugObjectData called with NULL pointer\n");
        return;
    }
    const char* class_name = OM_ask_debug_class_name_of_tag(record->tag);
    Tarsel::Drawing::ViewMember* member =
        Tarsel::Drawing::ViewMember::GetViewMemberObject(record->tag);
    int algorithm_version = member ? member->m_viewAlgorithmVersion : 0;
    uad_name_s sheet = {Tarsel::UString(), nullptr};
    scope_guard release_sheet([&] { uad_free(sheet.locale); });
    uad_print_update_line(post_update);
    ERROR_lprintf("    Tag: %d\n", (int)record->tag);
    ERROR_lprintf("    View algorithm version: %d\n", algorithm_version);
    ERROR_lprintf("    Class: %s\n", class_name ? class_name : UAD_UNKNOWN);
    /* The name field is fixed-size; never read past it. */
    ERROR_lprintf("    View Name: %.*s\n", VIEW_NAME_SIZE, record->name);
    uad_print_sheet_line(record->tag, &sheet);
    ERROR_lprintf("    Origin: (%.15g, %.15g, %.15g)\n", record->reference_point[0],
                  record->reference_point[1], record->reference_point[2]);

    if (host_debug_flag_set(UAD_DEBUG_DUMP_DATA)) {
        ERROR_lprintf("%s", UAD_RULE_69);
        ERROR_lprintf("%s", UAD_TITLE_WIDE);
        ERROR_lprintf("%s", UAD_RULE_69);
        ERROR_lprintf("  type   : %d\n", record->type);
        ERROR_lprintf("  subtype: %d\n", record->subtype);
        ERROR_lprintf("%s",
                      record->out_of_date ? "  View is out-of-date.\n" : "  View is up-to-date.\n");
        ERROR_lprintf(
            "  View borders:  { xmin: %.15g    ymin: %.15g    xmax: %.15g    ymax: %.15g }\n",
            record->borders[0], record->borders[1], record->borders[2], record->borders[3]);
    }
}

/* ======================================================= the failure blocks */

/* Opening, the recorded record as before the update, the fresh one as after
 * it, closing. The caller decides whether to print it. */
void uad_print_failure_block(const ann_data_s* recorded, const ann_data_s* current) {
    ERROR_lprintf("%s", UAD_FAILURE_OPENING);
    PrintDebugObjectData(recorded, false);
    PrintDebugObjectData(current, true);
    ERROR_lprintf("%s", UAD_FAILURE_CLOSING);
}

void uad_print_failure_block(const ann_data_additional_s* recorded,
                             const ann_data_additional_s* current) {
    ERROR_lprintf("%s", UAD_FAILURE_OPENING);
    PrintDebugObjectData(recorded, false);
    PrintDebugObjectData(current, true);
    ERROR_lprintf("%s", UAD_FAILURE_CLOSING);
}

void uad_print_failure_block(const view_data_s* recorded, const view_data_s* current) {
    ERROR_lprintf("%s", UAD_FAILURE_OPENING);
    PrintDebugObjectData(recorded, false);
    PrintDebugObjectData(current, true);
    ERROR_lprintf("%s", UAD_FAILURE_CLOSING);
}

/* ================================================================ the hook */

static void uad_annotation_block(const void* recorded, const void* current) {
    uad_print_failure_block((const ann_data_s*)recorded, (const ann_data_s*)current);
}

static void uad_annotation_additional_block(const void* recorded, const void* current) {
    uad_print_failure_block((const ann_data_additional_s*)recorded,
                            (const ann_data_additional_s*)current);
}

static void uad_view_block(const void* recorded, const void* current) {
    uad_print_failure_block((const view_data_s*)recorded, (const view_data_s*)current);
}

/* The diagnostics hook's slot as this unit fills it: it replaces the empty
 * one of kestal_hook.cpp when the library is linked. */
extern const diagnostics_hook_s diagnostics_hook = {
    {uad_annotation_block, uad_annotation_additional_block, uad_view_block}};
