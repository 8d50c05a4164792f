/*
 * The library's bottom layer: the host calls of the two host generations
 * behind one name each, the message channel and the registered print
 * function, the report-line writer and the file manager's status as a host
 * error, the first-fit matcher, the read-once customer default and the guard
 * that refuses a call made while another runs.
 *
 * Sections: host generations, messages, call guard, report lines, matching,
 * customer defaults.
 */
#include "kestal_base.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>

/* ======================================================= host generations */

#ifdef KESTAL_BUILD32

void host_rethrow(const Tarsel::Error::Exception* error) { error->reThrow(); }

/* The earlier host reads entity names straight into a 31-byte field. */
void host_ask_entity_name(tag_t tag, char* name, int size) {
    (void)size;
    int name_length = 0;
    int name_status = 0;
    ES_read_entity_name(tag, name, &name_length, &name_status);
}

void host_ask_reference_point(tag_t view, double* x, double* y) {
    PNT2_s point = {0.0, 0.0};
    DMV_ask_drawing_reference_pt(view, &point);
    *x = point.x;
    *y = point.y;
}

bool host_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                   ANN_TEXT_parms_s* parms) {
    return ANN_TEXT_ask_text(tag, block, line_count, lines, parms);
}

void host_free_locale(char* string) {
    if (string == nullptr) return;
    TEXT_free_locale(string);
}

#else

void host_rethrow(const Tarsel::Error::Exception* error) { error->Rethrow(); }

/* The name is a local, so the host string goes also when the conversion throws. */
void host_ask_entity_name(tag_t tag, char* name, int size) {
    Tarsel::UString user_name = Tarsel::OM::UserObjectName::Get(tag);
    Tarsel::TemporaryNameString(user_name, name, size);
}

void host_ask_reference_point(tag_t view, double* x, double* y) {
    Tarsel::Math::Point2 point = {0.0, 0.0};
    DMV_ask_drawing_reference_pt(view, &point);
    *x = point.x;
    *y = point.y;
}

bool host_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                   ANN_TEXT_parms_s* parms) {
    return ANN_TEXT_ask_text(tag, block, line_count, lines, parms, nullptr);
}

void host_free_locale(char* string) {
    if (string == nullptr) return;
    SM_free(string);
}

#endif

/* ================================================================ messages */

/* Null at load; read afresh at every call, never cleared by the library. */
static KESTAL_print_fn print_function = nullptr;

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

/* Replaces any earlier print function; null unregisters it. */
extern "C" KESTAL_API void KESTAL_register_tvx_printf_fn(KESTAL_print_fn print_fn) {
    if (refuse_if_running()) return;
    print_function = print_fn;
}

/* ============================================================ annotations */

Tarsel::ANNOT_annotation* annotation_of_object(Tarsel::OM::Object* object) {
    if (!object || !Tarsel::OM::IsSubClass(object->askClassId(), Tarsel::ANNOT_annotationClassId)) {
        return nullptr;
    }
    return static_cast<Tarsel::ANNOT_annotation*>(object);
}

/* ============================================================== call guard */

static bool call_running = false;

running_call_s::running_call_s() { call_running = true; }

running_call_s::~running_call_s() { call_running = false; }

/* The refusal is a host error of its own, raised and caught right here, so
 * that the host sees it caught, logged and handled like 733041 and 733042. */
bool refuse_if_running(void) {
    if (!call_running) return false;
    try {
        ERROR_raise("kestal", __LINE__, KESTAL_ERR_CALL_RUNNING,
                    "a call made while kestal is running is refused");
    } catch (std::exception& caught) {
        Tarsel::Error::Severe holder;
        Tarsel::Error::Exception* error = dynamic_cast<Tarsel::Error::Exception*>(&caught);
        if (!error) error = &holder.Convert(caught);
        error->setCatchLocation("kestal", __LINE__, nullptr);
        ERROR_lprintf(KESTAL_CALL_RUNNING_LINE);
        error->setHandled(0);
    }
    return true;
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

/* ====================================================== customer defaults */

double read_default_once(default_cache_s* cache, const char* name, double fallback) {
    if (!cache->read) {
        if (cdUIgetDefault(name, 1, 0, &cache->value) == 0) cache->value = fallback;
        cache->read = true;
    }
    return cache->value;
}
