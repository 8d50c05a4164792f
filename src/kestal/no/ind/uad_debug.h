/*
 * Update diagnostics (64-bit build only): the debug switches, the banners
 * around an update, the out-of-date view count, object data dumps and the
 * failure block that a failing comparison prints under "UAD_debug".
 */
#ifndef UAD_DEBUG_H
#define UAD_DEBUG_H

#ifndef KESTAL_BUILD32

#include "host/host.h"
#include "kestal_ann.h"
#include "kestal_view.h"

#define KESTAL_EXPORT_CXX __attribute__((visibility("default")))

namespace Tarsel {
namespace Drafting {
KESTAL_EXPORT_CXX void SetEnvSpecifiedUadDebugTokens();
KESTAL_EXPORT_CXX void PrintUadDebugOutputHeader(tag_t part);
KESTAL_EXPORT_CXX void PrintUadDebugOutputFooter(tag_t part);
KESTAL_EXPORT_CXX int GetNumberOfOutOfDateViews(tag_t part);
}  // namespace Drafting
}  // namespace Tarsel

/* A switch is set when RDEBUG__enabled is not 0 and RDEBUG_ask_flag gives exactly 1. */
bool uad_debug_flag_set(const char* name);

void PrintDebugObjectData(const ann_data_s* record, bool post_update);
void PrintDebugObjectData(const ann_data_additional_s* record, bool post_update);
void PrintDebugObjectData(const view_data_s* record, bool post_update);

/* Opening, both dumps, closing. */
void uad_print_failure_block(const ann_data_s* recorded, const ann_data_s* current);
void uad_print_failure_block(const ann_data_additional_s* recorded,
                             const ann_data_additional_s* current);
void uad_print_failure_block(const view_data_s* recorded, const view_data_s* current);

Tarsel::OM::Object* object_of_tag(tag_t tag);

#endif /* KESTAL_BUILD32 */

#endif
