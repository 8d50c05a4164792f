/* A checking tool's plug-in: brackets the host's operation with a snapshot. */
#include <kestal/kestal.h>

int checked_update(void (*operation)(void)) {
    HASH_HEAD* table = 0;
    int constant;
    KESTAL_record_draft_objects_additional(&table, 1);
    operation();
    constant = KESTAL_are_draft_objects_const_additional(table, 1, 1);
    KESTAL_free_draft_objects(table);
    return constant;
}
