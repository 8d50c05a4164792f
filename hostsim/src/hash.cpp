/*
 * Host hash tables keyed by 32-bit integers, walked in insertion order.
 */
#include "hs_internal.h"

void init_hash_table(HASH_HEAD* head, int size, int, int) {
    head->table = nullptr;
    head->size_hint = size;
}
void erase_hash_table(HASH_HEAD* head) { head->table = nullptr; }
void hash_server(int, HASH_HEAD*, int*, uint32_t*, void** data, int* status) {
    *data = nullptr;
    *status = 1;
}
