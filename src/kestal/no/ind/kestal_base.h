/*
 * The library's bottom layer: everything the units share, with nothing of the
 * library below it but host/. It holds the build profile (each behaviour that
 * differs between the two builds, named once), the host calls whose signature
 * differs between the two host generations (one name each), the diagnostics
 * hook, the message channel, the report-line writer, the file manager's
 * status as a host error, the first-fit matcher, the read-once customer
 * default, and the scope guard that releases host blocks and texts.
 *
 * Sections: profile, host generations, diagnostics hook, messages, report
 * lines, matching, customer defaults, cleanup.
 */
#ifndef KESTAL_BASE_H
#define KESTAL_BASE_H

#include <exception>

#include "host/host.h"
#include "kestal.h"

/* ================================================================ profile
 *
 * The one switch between the builds. Every behaviour that differs is a named
 * constant below; both sides compile, so the code that uses one reads as an
 * ordinary if and the rules of a build can be read here in one place.
 */

#ifdef KESTAL_BUILD32
/* The earlier (32-bit) host generation. */
#define KESTAL_PROFILE_CURRENT_HOST 0
#else
#define KESTAL_PROFILE_CURRENT_HOST 1
#endif

/* Built for the current host generation (the 64-bit build). */
static constexpr bool PROFILE_CURRENT_HOST = KESTAL_PROFILE_CURRENT_HOST != 0;

/* A report file name gets its suffix only when the name is at most this long. */
static constexpr int PROFILE_REPORT_SUFFIX_MAX_NAME = PROFILE_CURRENT_HOST ? 240 : 120;

/* A sketch dimension that lies in no drawing view takes no part in the
 * comparison; the earlier host compares sketch dimensions wherever they lie
 * (and lacks the queries that tell). */
static constexpr bool PROFILE_SKIPS_MODEL_SKETCH_DIMENSIONS = PROFILE_CURRENT_HOST;

/* A generic object failure is framed by rules and followed by the dimension
 * kind; the earlier host prints the header and the text alone. */
static constexpr bool PROFILE_FRAMED_OBJECT_FAILURES = PROFILE_CURRENT_HOST;

/* Terminators that lie in a drafting member view are compared in that view's
 * drawing coordinates; the earlier host keeps the points as given. */
static constexpr bool PROFILE_TERMINATORS_IN_DRAWING_VIEW = PROFILE_CURRENT_HOST;

/* The annotation exemptions: section crosshatch annotations (25/6) compare
 * only retained state and lines and may leave their first line unmatched;
 * subtype 41 with one line on each side is not compared line by line. */
static constexpr bool PROFILE_ANNOTATION_EXEMPTIONS = PROFILE_CURRENT_HOST;

/* The unmatched-terminator failure also shows the current terminator at the
 * same index. */
static constexpr bool PROFILE_TERMINATOR_AFTER_DATA = PROFILE_CURRENT_HOST;

/* Two reals agree when the tolerance is not below their difference (a NaN
 * tolerance fails), rather than when the difference is not above the
 * tolerance (a NaN tolerance passes). */
static constexpr bool PROFILE_AGREE_WHEN_TOLERANCE_NOT_BELOW = !PROFILE_CURRENT_HOST;

/* ======================================================= host generations
 *
 * Host calls whose signature differs between the generations, behind one
 * name each. They make exactly the host calls the generation's own form
 * makes.
 */

/* Rethrows a host exception (reThrow in the earlier generation). */
[[noreturn]] void host_rethrow(const Tarsel::Error::Exception* error);

/* The entity's user name into name (size bytes; the earlier host always
 * writes a 31-byte field). The end is not guaranteed: the caller ends it. */
void host_ask_entity_name(tag_t tag, char* name, int size);

/* The view's drawing reference point. */
void host_ask_reference_point(tag_t view, double* x, double* y);

/* One text block of an annotation: its host lines and display parameters
 * (the current host takes a sixth, reserved argument). */
bool host_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines, ANN_TEXT_parms_s* parms);

/* Releases a locale string of TEXT_to_locale (the earlier host gives them an
 * allocator of their own); null is ignored. */
void host_free_locale(char* string);

/* ======================================================== diagnostics hook
 *
 * What the comparisons ask of the update diagnostics. Without diagnostics
 * (the earlier host's build) the hook is an inline no-op and asks the host
 * nothing, so its callers need no build switch.
 */

struct ann_data_s;
struct ann_data_additional_s;
struct view_data_s;

#ifdef KESTAL_BUILD32
inline bool uad_debug_flag_set(const char*) { return false; }
inline void uad_print_failure_block(const ann_data_s*, const ann_data_s*) {}
inline void uad_print_failure_block(const ann_data_additional_s*, const ann_data_additional_s*) {}
inline void uad_print_failure_block(const view_data_s*, const view_data_s*) {}
#else
/* A switch is set when RDEBUG__enabled is not 0 and RDEBUG_ask_flag gives exactly 1. */
bool uad_debug_flag_set(const char* name);
/* Opening, both dumps, closing. */
void uad_print_failure_block(const ann_data_s* recorded, const ann_data_s* current);
void uad_print_failure_block(const ann_data_additional_s* recorded,
                             const ann_data_additional_s* current);
void uad_print_failure_block(const view_data_s* recorded, const view_data_s* current);
#endif

/* ============================================================== call guard
 *
 * The library runs one call at a time. A recording, a check or a free call
 * marks the library running for as long as it lasts; any export called while
 * it runs (from the print function, or from the host while the library is
 * calling it) is refused: it logs the refusal, marks its host error handled
 * as the exports do for the codes they log, and returns its failure value
 * at once. Nothing unwinds through the caller's code, and the running call
 * completes intact.
 */

/* Host error code of a call refused because another call of the library is
 * running (logged, never passed on). */
#define KESTAL_ERR_CALL_RUNNING 733045
/* Its log line. */
#define KESTAL_CALL_RUNNING_LINE "a call made while kestal is running is refused\n"

/* True when a call of the library is running; the refusal of the call asking
 * has then been logged and handled, and the caller returns at once. */
bool refuse_if_running(void);

/* Marks a call of the library running for its scope. */
struct running_call_s {
    running_call_s();
    ~running_call_s();
    running_call_s(const running_call_s&) = delete;
    running_call_s& operator=(const running_call_s&) = delete;
};

/* ============================================================ annotations */

/* The object as a host annotation when the host's class id says it is one
 * (the annotation class or a subclass of it), else null; null for null. The
 * one test of "is this an annotation" that every unit uses: the class id, not
 * the C++ type, is what the host defines. */
Tarsel::ANNOT_annotation* annotation_of_object(Tarsel::OM::Object* object);

/* ================================================================ messages
 *
 * Every failure text and violation line goes through these: to the print
 * function a client registered, or without one to the host log and standard
 * output. Texts are formatted into 1025 bytes and so cut at 1024 characters.
 */

#define MESSAGE_BUFFER_SIZE 1025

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

/* ================================================================ matching
 *
 * The first-fit matcher of every unordered list (lines, edlines, arcs, text
 * blocks, terminators, record sets) is a unit of its own: kestal_match.h.
 */

#include "kestal_match.h"

/* ====================================================== customer defaults */

/* A customer default read once per process and kept: later changes of the
 * default are not seen. Each user keeps its own. */
typedef struct default_cache_s {
    bool read;
    double value;
} default_cache_s;

/* The cached value; at the first use read from the host, fallback when the
 * host has none. A read that raises is tried again at the next use. */
double read_default_once(default_cache_s* cache, const char* name, double fallback);

/* ================================================================= cleanup
 *
 * Each cleanup is written once, where what it releases is made: a scope guard
 * runs it when the scope is left, on every way out, so that a host error
 * passing through leaves no host block or text behind.
 *
 *     char* name = PART_ask_filename_of_part(part);
 *     scope_guard release_name([&] { SM_free(name); });
 *
 * A cleanup that raises when the scope is left normally passes its host error
 * on, as any host call would. On the way out with a host error a second one
 * cannot replace the first (C++ would end the process), so the first goes on.
 * Cleanups test for what was not made yet (null), and release in the order
 * that the normal path needs.
 */
template <typename Cleanup>
class scope_guard {
public:
    explicit scope_guard(Cleanup cleanup)
        : cleanup_(cleanup), armed_(true), exceptions_(std::uncaught_exceptions()) {}
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;

    ~scope_guard() noexcept(false) {
        if (!armed_) return;
        armed_ = false;
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                cleanup_();
            } catch (...) {
            }
        } else {
            cleanup_();
        }
    }

    /* Cleans up now. A cleanup that raises stays due, so leaving the scope
     * tries it again (what a release that raised still holds). */
    void run() {
        if (!armed_) return;
        cleanup_();
        armed_ = false;
    }

    /* What the guard would release is kept: it has been handed on. */
    void dismiss() { armed_ = false; }

private:
    Cleanup cleanup_;
    bool armed_;
    int exceptions_;
};

#endif
