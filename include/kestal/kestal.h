/*
 * libkestal: checks that an operation of the CAD host left every drafting
 * object of the work part as it was.
 *
 * Record a snapshot, let the host run its operation, ask whether the drafting
 * objects are constant (as often as needed), free the snapshot. Calls come on
 * the host thread, one at a time. Flags are one byte: any nonzero value is yes.
 * This header is C and C++.
 */
#ifndef KESTAL_H
#define KESTAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTAL_API __attribute__((visibility("default")))

/* A snapshot table: the caller holds its address and never looks inside. */
typedef struct HASH_HEAD HASH_HEAD;

/* One-byte flag; any nonzero value means yes. */
typedef unsigned char kestal_flag;

/* Receives each failure text that belongs to an object, with the object's
 * tag; the text is valid only during the call. The result is ignored. */
typedef int (*KESTAL_print_fn)(uint32_t tag, const char* text);

/* Snapshot every annotation and dimension of the work part; always 0. */
KESTAL_API int KESTAL_record_draft_objects(HASH_HEAD** table_out);
/* The same with the additional annotation data and, with views, the drawing views. */
KESTAL_API int KESTAL_record_draft_objects_additional(HASH_HEAD** table_out, kestal_flag views);
KESTAL_API void KESTAL_free_draft_objects(HASH_HEAD* table);

/* 1: the drafting objects are constant; 0: constancy is violated. */
KESTAL_API int KESTAL_are_draft_objects_const(HASH_HEAD* table, kestal_flag write_report);
KESTAL_API int KESTAL_are_draft_objects_const_additional(HASH_HEAD* table, kestal_flag views,
                                                         kestal_flag write_report);
/* The same operation as KESTAL_are_draft_objects_const_additional. */
KESTAL_API int KESTAL_record_not_const_draft_objects(HASH_HEAD* table, kestal_flag views,
                                                     kestal_flag write_report);

/* Null unregisters the print function. */
KESTAL_API void KESTAL_register_tvx_printf_fn(KESTAL_print_fn print_fn);
/* Tolerance of real record fields (before the host scale factor); default 0.1. */
KESTAL_API void KESTAL_set_real_tolerance(float tolerance);

#ifdef __cplusplus
}
#endif

#endif
