/*
 * Update diagnostics (compiled in the 64-bit build only): the debug switches,
 * the banners around an update, the out-of-date view count, object data dumps
 * and the failure block that a failing comparison prints under "UAD_debug".
 * The exports are declared in kestal_diagnostics.h, the switch test and the
 * failure blocks (the comparisons' hook) in kestal_base.h.
 */
#ifndef UAD_DEBUG_H
#define UAD_DEBUG_H

#include "kestal_ann.h"
#include "kestal_base.h"
#include "kestal_diagnostics.h"
#include "kestal_view.h"

void PrintDebugObjectData(const ann_data_s* record, bool post_update);
void PrintDebugObjectData(const ann_data_additional_s* record, bool post_update);
void PrintDebugObjectData(const view_data_s* record, bool post_update);

Tarsel::OM::Object* object_of_tag(tag_t tag);

#endif
