/*
 * Update diagnostics (compiled in the 64-bit build only): the object data
 * dumps, the failure blocks that a failing comparison prints under
 * "UAD_debug" (through the diagnostics hook, kestal_hook.h) and the checked
 * object of a tag. The exports are declared in <kestal/kestal_diagnostics.h>.
 */
#ifndef UAD_DEBUG_H
#define UAD_DEBUG_H

#include "host/host.h"
#include "kestal_ann.h"
#include "kestal_view.h"

/* The dump of one annotation or view data, before (post_update false) or
 * after the update; a null record prints only a warning. */
void PrintDebugObjectData(const ann_data_s* record, bool post_update);
void PrintDebugObjectData(const ann_data_additional_s* record, bool post_update);
void PrintDebugObjectData(const view_data_s* record, bool post_update);

/* The failure block: opening, both dumps, closing. */
void uad_print_failure_block(const ann_data_s* recorded, const ann_data_s* current);
void uad_print_failure_block(const ann_data_additional_s* recorded,
                             const ann_data_additional_s* current);
void uad_print_failure_block(const view_data_s* recorded, const view_data_s* current);

/* The host object of tag, verified to be a Tarsel::OM::Object; null for tag 0. */
Tarsel::OM::Object* object_of_tag(tag_t tag);

#endif
