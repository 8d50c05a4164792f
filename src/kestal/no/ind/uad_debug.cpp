/*
 * Update diagnostics (64-bit build only): the debug switches, the banners a
 * caller prints around an update, the out-of-date view count, and the object
 * data dumps and failure blocks that failing comparisons print.
 */
#include "uad_debug.h"

/* A switch counts as set only when the host's debug flags are in use and the
 * host answers exactly 1 for its name. */
bool uad_debug_flag_set(const char* name) {
    return RDEBUG__enabled != 0 && RDEBUG_ask_flag(name, true) == 1;
}

namespace Tarsel {
namespace Drafting {

void SetEnvSpecifiedUadDebugTokens() {}

void PrintUadDebugOutputHeader(tag_t part) { (void)part; }

void PrintUadDebugOutputFooter(tag_t part) { (void)part; }

int GetNumberOfOutOfDateViews(tag_t part) {
    (void)part;
    return 0;
}

}  // namespace Drafting
}  // namespace Tarsel

void PrintDebugObjectData(const ann_data_s* record, bool post_update) {
    (void)record;
    (void)post_update;
}

void PrintDebugObjectData(const ann_data_additional_s* record, bool post_update) {
    (void)record;
    (void)post_update;
}

void PrintDebugObjectData(const view_data_s* record, bool post_update) {
    (void)record;
    (void)post_update;
}

void uad_print_failure_block(const ann_data_s* recorded, const ann_data_s* current) {
    (void)recorded;
    (void)current;
}

void uad_print_failure_block(const ann_data_additional_s* recorded,
                             const ann_data_additional_s* current) {
    (void)recorded;
    (void)current;
}

void uad_print_failure_block(const view_data_s* recorded, const view_data_s* current) {
    (void)recorded;
    (void)current;
}

Tarsel::OM::Object* object_of_tag(tag_t tag) {
    (void)tag;
    return nullptr;
}
