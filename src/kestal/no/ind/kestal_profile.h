/*
 * The build profile and the host calls of the two host generations: the
 * bottom unit of the library, with nothing of it below but host/. Each
 * behaviour that differs between the builds is a named constant here, each
 * host call whose form differs has one name here, and this is the one place
 * in the library that tests KESTAL_BUILD32.
 *
 * Sections: profile, tolerances, host generations.
 */
#ifndef KESTAL_PROFILE_H
#define KESTAL_PROFILE_H

#include "host/host.h"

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

/* ============================================================= tolerances
 *
 * The current host's build rounds a stored tolerance times the scale factor
 * to single precision; the earlier host's build keeps the double product.
 */
#ifdef KESTAL_BUILD32
typedef double tolerance_t;
#else
typedef float tolerance_t;
#endif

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

/* Whether the host debug switch name is set: RDEBUG__enabled is not 0 and
 * RDEBUG_ask_flag gives exactly 1. The earlier host's build has no switches:
 * false, and the host is not asked. */
bool host_debug_flag_set(const char* name);

#endif
