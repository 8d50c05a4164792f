/*
 * Basic types shared by every host interface header.
 *
 * The host comes in two interface generations: the current 64-bit host and the
 * earlier 32-bit host. KESTAL_BUILD32 (set by the build profile) selects the
 * earlier one; every difference between the two is an #if on that macro in the
 * header that declares the operation.
 */
#ifndef HOST_BASE_H
#define HOST_BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(KESTAL_BUILD32) && !defined(__i386__)
#error "KESTAL_BUILD32 selects the 32-bit host generation: compile with -m32"
#endif

/* Every host symbol is bound by name from the host's own libraries. */
#define HOST_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define HOST_C_BEGIN extern "C" {
#define HOST_C_END }
#else
#define HOST_C_BEGIN
#define HOST_C_END
#endif

/* Identifier of a persistent host object; 0 means none. */
typedef uint32_t tag_t;
#define NULL_TAG ((tag_t)0)

/* Sizes passed to the host: 32-bit in the earlier generation. */
#ifdef KESTAL_BUILD32
typedef uint32_t host_size_t;
#else
typedef size_t host_size_t;
#endif

#endif
