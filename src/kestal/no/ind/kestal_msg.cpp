/*
 * The message channel: every text a comparison produces for a person goes to
 * the print function a client registered, or without one to the host log and
 * standard output. Texts are formatted into 1025 bytes and so cut at 1024.
 */
#include <stdio.h>

#include "kestal_private.h"

/* Null at load; read afresh at every call, never cleared by the library. */
static KESTAL_print_fn print_function = nullptr;

/* A text that belongs to no object: dropped when a print function is
 * registered, since the client wants only the texts of its objects. */
void message_print(const char* format, ...)
{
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
char* message_append(char* text, const char* format, ...)
{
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
char* message_failure(const char* heading, const char* format, ...)
{
    char* text = message_append(nullptr, "%s", heading);
    char piece[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    try {
        STR_vsnprintf(piece, MESSAGE_BUFFER_SIZE, format, args);
        va_end(args);
        return SM_string_append(text, piece);
    } catch (...) {
        va_end(args);
        SM_free(text);
        throw;
    }
}

/* A text that belongs to the object tag: to the print function with the tag
 * (nothing for tag 0), or to the log and standard output with an "Object ="
 * line that names the tag. */
void message_print_object(tag_t tag, const char* format, ...)
{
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

/* Replaces any earlier print function; null unregisters it. */
extern "C" KESTAL_API void KESTAL_register_tvx_printf_fn(KESTAL_print_fn print_fn)
{
    print_function = print_fn;
}
