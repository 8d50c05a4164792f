/*
 * The message channel with the registered print function, and the report
 * lines with the file manager's status as a host error.
 *
 * Sections: messages, report lines.
 */
#include "kestal_messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kestal_guard.h"

/* ================================================================ messages */

/* Null at load; read afresh at every call, never cleared by the library. */
static KESTAL_print_fn print_function = nullptr;

void message_set_print_function(KESTAL_print_fn print_fn) { print_function = print_fn; }

/* A text that belongs to no object: dropped when a print function is
 * registered, since the client wants only the texts of its objects. */
void message_print(const char* format, ...) {
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    STR_vsnprintf(text, MESSAGE_BUFFER_SIZE, format, args);
    va_end(args);

    if (!print_function) {
        ERROR_lprintf("%s\n", text);
        printf("%s\n", text);
    }
}

/* Appends a formatted piece to text, or starts a heap string when text is
 * null. The result may have moved; the caller continues with it and finally
 * releases it with SM_free. */
char* message_append(char* text, const char* format, ...) {
    char piece[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    STR_vsnprintf(piece, MESSAGE_BUFFER_SIZE, format, args);
    va_end(args);

    if (!text) return SM_string_copy(piece);
    return SM_string_append(text, piece);
}

/* A failure text of two pieces, the way every check builds one: the heading
 * starts a new string, the formatted data are appended. A host error in the
 * second step releases the first, so no failure text is lost on the heap. */
char* message_failure(const char* heading, const char* format, ...) {
    char* text = message_append(nullptr, "%s", heading);
    scope_guard release_text([&] { SM_free(text); });
    char piece[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    {
        scope_guard end_args([&] { va_end(args); });
        STR_vsnprintf(piece, MESSAGE_BUFFER_SIZE, format, args);
    }
    char* failure = SM_string_append(text, piece);
    release_text.dismiss();
    return failure;
}

/* A text that belongs to the object tag: to the print function with the tag
 * (nothing for tag 0), or to the log and standard output with an "Object ="
 * line that names the tag. */
void message_print_object(tag_t tag, const char* format, ...) {
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    STR_vsnprintf(text, MESSAGE_BUFFER_SIZE, format, args);
    va_end(args);

    KESTAL_print_fn print_fn = print_function;
    if (!print_fn) {
        ERROR_lprintf("%s\nObject = %d\n", text, (int)tag);
        printf("%s\nObject = %d\n", text, (int)tag);
    } else if (tag != NULL_TAG) {
        print_fn(tag, text);
    }
}

/* ============================================================ report lines */

void raise_file_status(const char* source, int line, int status) {
    if (status >= 0) return;
    C_LINE message;
    message.length = 0;
    fm1930(&status, &message);
    int length = message.length;
    if (length < 0) length = 0;
    if (length > FM_LINE_MAX) length = FM_LINE_MAX;
    char text[FM_LINE_MAX + 1];
    memcpy(text, message.text, length);
    text[length] = '\0';
    ERROR_raise(source, line, status, text);
}

void write_report_line(const char* source, int line, const int* file, const char* text) {
    const int length = (int)strlen(text);
    int status = 0;
    fm1210(file, &length, text, &status);
    raise_file_status(source, line, status);
}
