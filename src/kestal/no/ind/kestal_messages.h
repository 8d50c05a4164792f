/*
 * The message channel and the report lines. Every failure text and violation
 * line goes through the message functions: to the print function a client
 * registered, or without one to the host log and standard output. Report
 * lines go to the report file through the file manager, whose negative
 * status becomes a host error.
 *
 * Sections: messages, report lines.
 */
#ifndef KESTAL_MESSAGES_H
#define KESTAL_MESSAGES_H

#include "host/host.h"
#include "kestal/kestal.h"

/* ================================================================ messages
 *
 * Texts are formatted into 1025 bytes and so cut at 1024 characters.
 */

#define MESSAGE_BUFFER_SIZE 1025

/* Replaces any earlier print function; null unregisters it. */
void message_set_print_function(KESTAL_print_fn print_fn);

/* A text that belongs to no object: host log and standard output, unless a
 * print function is registered (then it is dropped). */
void message_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Appends a formatted piece to text (null: a new string); returns the string. */
char* message_append(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* heading, then the formatted data appended: a new heap string (SM_free). */
char* message_failure(const char* heading, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/* A text that belongs to the object tag. */
void message_print_object(tag_t tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* ============================================================ report lines */

/* Raises the file manager's text for a negative status as a host error with
 * the status as its code, from source and line; returns otherwise. */
void raise_file_status(const char* source, int line, int status);

/* Writes one line into the report file; a negative status becomes a host
 * error from source and line. */
void write_report_line(const char* source, int line, const int* file, const char* text);

#endif
