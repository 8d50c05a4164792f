// Records with arrays of their own and the edline comparison of two lines,
// over the library's capture and line matching (library_records.h).
#include "library_records.h"

#include <cstring>

namespace {

// A copy of count elements of size bytes in a persistent host block.
template <class T>
T* own_array(const T* values, int count) {
    T* block = static_cast<T*>(SM_alloc_persistent(static_cast<host_size_t>(count) * sizeof(T)));
    std::memcpy(block, values, static_cast<std::size_t>(count) * sizeof(T));
    return block;
}

}  // namespace

void capture_record(tag_t entity, int record_type, int occurrence, entity_record_s* record) {
    double reals[RECORD_MAX_REALS];
    int ints[RECORD_MAX_INTS];
    tag_t tags[RECORD_MAX_TAGS];
    record_room_s room = {reals, ints, tags};
    try {
        capture_record_in(entity, record_type, occurrence, record, &room);
    } catch (...) {
        // Nothing of the storage may be released later.
        record->int_count = record->real_count = record->tag_count = 0;
        record->ints = nullptr;
        record->reals = nullptr;
        record->tags = nullptr;
        throw;
    }
    if (record->int_count > 0) record->ints = own_array(record->ints, record->int_count);
    if (record->real_count > 0) record->reals = own_array(record->reals, record->real_count);
    if (record->tag_count > 0) record->tags = own_array(record->tags, record->tag_count);
}

void free_record(entity_record_s* record) {
    if (record->int_count > 0) SM_free(record->ints);
    if (record->real_count > 0) SM_free(record->reals);
    if (record->tag_count > 0) SM_free(record->tags);
    record->int_count = record->real_count = record->tag_count = 0;
    record->ints = nullptr;
    record->reals = nullptr;
    record->tags = nullptr;
}

bool ann_edlines_equal(const ann_line_s* a, const ann_line_s* b) {
    ann_data_s dimension = {};
    dimension.type = HOST_TYPE_DIMENSION;
    return ann_lines_equal(&dimension, nullptr, false, 1, a, 1, b);
}
