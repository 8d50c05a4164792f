/*
 * Host system services: memory, formatting, text objects, errors and
 * exceptions, hash tables, the file manager, environment and version, debug
 * flags, customer defaults and the object manager.
 *
 * Sections: C services, then the C++ classes (errors, names, objects).
 * Routines with coded names (mbtin, fm*) take every argument by address.
 */
#ifndef HOST_SYSTEM_H
#define HOST_SYSTEM_H

#include <stdarg.h>
#include <stdbool.h>

#include "host/host_base.h"

#ifdef __cplusplus
#include <exception>
#endif

HOST_C_BEGIN

/* ---- Memory. No result is ever null: an exhausted host raises its own error. */
HOST_API void* SM_alloc(host_size_t size);
HOST_API void* SM_alloc_persistent(host_size_t size);
HOST_API void* SM_calloc_persistent(host_size_t count, host_size_t size);
HOST_API void SM_free(void* block);
HOST_API char* SM_string_copy(const char* text);
/* Returns string with more appended; the result replaces string. */
HOST_API char* SM_string_append(char* string, const char* more);

/* ---- Formatting. Output is cut to size - 1 characters and always terminated. */
HOST_API int STR_snprintf(char* buffer, host_size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
HOST_API int STR_vsnprintf(char* buffer, host_size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
/* 0 when equal ignoring case. */
HOST_API int STR_compare_i(const char* a, const char* b);
/* Stores *value into the bit field (*position, *width) of the integer array. */
HOST_API void mbtin(int* array, const int* position, const int* width, const int* value);

/* ---- Text objects. */
typedef struct TEXT_s TEXT_s;
HOST_API TEXT_s* TEXT_init_string(const char* locale_string);
HOST_API TEXT_s* TEXT_copy(const TEXT_s* text);
/* a with b appended; the result replaces a (it may have moved); b stays the caller's. */
HOST_API TEXT_s* TEXT_append(TEXT_s* a, const TEXT_s* b);
HOST_API void TEXT_free(TEXT_s* text);
/* A new string in the locale encoding. */
HOST_API void TEXT_to_locale(char** out, const TEXT_s* text);
#ifdef KESTAL_BUILD32
/* The earlier host's character unit is 32 bits wide. */
typedef uint32_t TEXT_char_unit_t;
/* Locale strings of the earlier host have an allocator of their own. */
HOST_API void TEXT_free_locale(char* string);
#else
typedef uint16_t TEXT_char_unit_t;
#endif
/* A new text holding the zero-terminated string of character units. */
HOST_API void TEXT_cs_unicode_to_utf8(const TEXT_char_unit_t* units, TEXT_s** out);

/* ---- Errors. */
/* Throws a Tarsel::Error::Exception carrying code and message. */
HOST_API void ERROR_raise(const char* source, int line, int code, const char* message)
    __attribute__((noreturn));
/* Appends formatted text to the host log. */
HOST_API void ERROR_lprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---- Hash tables: the head is caller-owned storage. */
typedef struct HASH_HEAD {
    void* table; /* the host's storage; null when not set up */
    int size_hint;
    int flags[2];
} HASH_HEAD;

enum { HASH_INSERT = 0, HASH_FIND = 2, HASH_REWIND = 3, HASH_NEXT = 4 };

HOST_API void init_hash_table(HASH_HEAD* head, int size, int unique, int options);
/* Drops the table's storage; the data stored in it stays the caller's. */
HOST_API void erase_hash_table(HASH_HEAD* head);
/* Insert (0), find (2: data null on a miss), rewind the walk (3), next data (4: null at the end).
 */
HOST_API void hash_server(int operation, HASH_HEAD* head, int* hash_type, uint32_t* key,
                          void** data, int* status);

/* ---- File manager. */
#define FM_SPEC_MAX 4096
#define FM_NAME_MAX 512
#define FM_LINE_MAX 256

typedef struct FSPEC {
    int length;
    char text[FM_SPEC_MAX];
} FSPEC;

typedef struct FNAME {
    int length;
    char text[FM_NAME_MAX];
} FNAME;

/* Text without terminator. */
typedef struct C_LINE {
    int length;
    char text[FM_LINE_MAX];
} C_LINE;

HOST_API void fm1831(const FSPEC* in, const int* conversion, FSPEC* out, int* status);
HOST_API void fm1861(const FSPEC* fspec, const int* option, FSPEC* directory, FNAME* name,
                     int* status);
/* Opens for writing; the handle is a negative status on failure. */
HOST_API void fm1010(const FSPEC* fspec, const int* mode, const int* kind, int* handle);
/* Writes one line; the file manager ends it. */
HOST_API void fm1210(const int* handle, const int* length, const char* text, int* status);
HOST_API void fm1400(const int* handle, const int* option, int* status);
/* The message text of a negative status. */
HOST_API void fm1930(const int* status, C_LINE* line);

/* ---- Environment, version, debug flags, customer defaults. */
/* The variable's value (not to be released), or null when it is not defined. */
HOST_API const char* ENV_translate_variable(const char* name);

typedef struct ENV_version_s {
    const char* product_name;
    const char* version;
    int major;
    int minor;
} ENV_version_s;
HOST_API void ENV_ask_version(ENV_version_s* version);

/* 0: the debug flags are not in use and none is asked. */
HOST_API extern unsigned char RDEBUG__enabled;
/* 1 when the flag is set. */
HOST_API int RDEBUG_ask_flag(const char* name, bool value);
HOST_API void RDEBUG_set_flag(const char* name, int value);

/* Nonzero when the customer default exists and was written to *value. */
HOST_API int cdUIgetDefault(const char* name, int kind, int options, double* value);

/* ---- Object manager, C part. */
/* 0: no checks; higher levels make the object manager verify classes. */
HOST_API extern int MACH__checking_level;
/* Class name of the tag's object, or null. */
HOST_API const char* OM_ask_debug_class_name_of_tag(tag_t tag);
/* A readable name for any address; read only. */
HOST_API const char* OM_ask_debug_object_name(const void* object);

HOST_C_END

#ifdef __cplusplus

namespace Tarsel {

namespace Error {

/*
 * A host error. Slot order of the virtual operations: destructor, what(), the
 * catch-location operation, the handled operation.
 */
class HOST_API Exception : public std::exception {
public:
    Exception(int code, const char* message, const char* source, int line);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() noexcept override;
    const char* what() const noexcept override;
    virtual void setCatchLocation(const char* source, int line, const char* text);
    virtual void setHandled(int how);

    int askCode() const { return m_code; }
    const char* askSource() const { return m_source; }
    int askLine() const { return m_line; }
#ifdef KESTAL_BUILD32
    [[noreturn]] void reThrow() const;
#else
    [[noreturn]] void Rethrow() const;
#endif

private:
    int m_code;
    int m_line;
    char m_source[32];
    char m_message[1024];
};

/* Holder for a conversion of a foreign exception in a catch block. */
class HOST_API Severe {
public:
    Severe();
    ~Severe();
    Severe(const Severe&) = delete;
    Severe& operator=(const Severe&) = delete;
    /* A host exception standing for e, owned by this holder. */
    Exception& Convert(const std::exception& e);

private:
    Exception* m_held;
};

}  // namespace Error

/* A host Unicode string. Its storage is a host block. */
class HOST_API UString {
public:
    UString();
    explicit UString(const char* utf8);
    UString(const UString& other);
    UString& operator=(const UString& other);
    ~UString();
    bool isEmpty() const;
    /* A new locale string, released with SM_free. */
    char* to_locale() const;
    const char* utf8() const;

private:
    char* m_text;
};

/* Copies at most size bytes of the name into buffer, terminator included. */
HOST_API void TemporaryNameString(const UString& name, char* buffer, int size);

namespace OM {

class HOST_API Object {
public:
    virtual ~Object();
    short askClassId() const { return m_classId; }
    static const short ThisClassId;

protected:
    explicit Object(short classId) : m_classId(classId) {}

private:
    short m_classId;
};

HOST_API bool IsSubClass(short classId, short baseClassId);
[[noreturn]] HOST_API void ThrowDeletedTagError(tag_t tag, const char* className);
[[noreturn]] HOST_API void ThrowBadObjectError(tag_t tag, const char* className);

namespace UserObjectName {
HOST_API UString Get(tag_t tag);
}

}  // namespace OM

}  // namespace Tarsel

HOST_C_BEGIN
/* The object of a tag, or null for a deleted tag. */
HOST_API Tarsel::OM::Object* TAG_ask_pointer_of_tag(tag_t tag);
/* Raise a host error unless the tag's object is of the class (or a subclass). */
HOST_API void OM_check_tag_class(tag_t tag, short classId);
HOST_API Tarsel::OM::Object* OM_check_ptr_class(const char* source, int line,
                                                Tarsel::OM::Object* object, short classId);
HOST_C_END

#endif /* __cplusplus */

#endif
