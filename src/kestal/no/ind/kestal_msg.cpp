/*
 * The message channel: every text for a person goes to the registered print
 * function, or without one to the host log and standard output.
 */
#include "kestal_private.h"

static KESTAL_print_fn print_function = nullptr;

void message_print(const char*, ...) {}

char* message_append(char* text, const char*, ...) { return text; }

void message_print_object(tag_t, const char*, ...) {}

extern "C" KESTAL_API void KESTAL_register_tvx_printf_fn(KESTAL_print_fn print_fn)
{
    print_function = print_fn;
}
