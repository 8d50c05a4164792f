/*
 * The host calls of the two host generations behind one name each: the
 * earlier (32-bit) host's forms first, then the current host's.
 */
#include "kestal_profile.h"

#ifdef KESTAL_BUILD32

void host_rethrow(const Tarsel::Error::Exception* error) { error->reThrow(); }

/* The earlier host reads entity names straight into a 31-byte field. */
void host_ask_entity_name(tag_t tag, char* name, int size) {
    (void)size;
    int name_length = 0;
    int name_status = 0;
    ES_read_entity_name(tag, name, &name_length, &name_status);
}

void host_ask_reference_point(tag_t view, double* x, double* y) {
    PNT2_s point = {0.0, 0.0};
    DMV_ask_drawing_reference_pt(view, &point);
    *x = point.x;
    *y = point.y;
}

bool host_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                   ANN_TEXT_parms_s* parms) {
    return ANN_TEXT_ask_text(tag, block, line_count, lines, parms);
}

void host_free_locale(char* string) {
    if (string == nullptr) return;
    TEXT_free_locale(string);
}

bool host_debug_flag_set(const char* name) {
    (void)name;
    return false;
}

#else

void host_rethrow(const Tarsel::Error::Exception* error) { error->Rethrow(); }

/* The name is a local, so the host string goes also when the conversion throws. */
void host_ask_entity_name(tag_t tag, char* name, int size) {
    Tarsel::UString user_name = Tarsel::OM::UserObjectName::Get(tag);
    Tarsel::TemporaryNameString(user_name, name, size);
}

void host_ask_reference_point(tag_t view, double* x, double* y) {
    Tarsel::Math::Point2 point = {0.0, 0.0};
    DMV_ask_drawing_reference_pt(view, &point);
    *x = point.x;
    *y = point.y;
}

bool host_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                   ANN_TEXT_parms_s* parms) {
    return ANN_TEXT_ask_text(tag, block, line_count, lines, parms, nullptr);
}

void host_free_locale(char* string) {
    if (string == nullptr) return;
    SM_free(string);
}

/* A switch counts as set only when the host's debug flags are in use and the
 * host answers exactly 1 for its name. */
bool host_debug_flag_set(const char* name) {
    return RDEBUG__enabled != 0 && RDEBUG_ask_flag(name, true) == 1;
}

#endif
