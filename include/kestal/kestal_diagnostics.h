/*
 * libkestal's update diagnostics (64-bit build only): the C++ functions a
 * caller runs around the host's "Update All Drawings". They write to the host
 * log only; what they print is set by the host debug switches "UAD_debug" and
 * "UAD_debug_dump_data". The 32-bit build has none of them.
 * This header is C++.
 */
#ifndef KESTAL_DIAGNOSTICS_H
#define KESTAL_DIAGNOSTICS_H

#include <stdint.h>

#include <kestal/kestal.h>

namespace Tarsel {
namespace Drafting {
/* Turns on each debug switch whose environment variable is defined. */
KESTAL_API void SetEnvSpecifiedUadDebugTokens();
/* The banner before an update, with the out-of-date view warnings. */
KESTAL_API void PrintUadDebugOutputHeader(uint32_t part);
/* The banner after an update. */
KESTAL_API void PrintUadDebugOutputFooter(uint32_t part);
/* The number of out-of-date views over every drawing of the part. */
KESTAL_API int GetNumberOfOutOfDateViews(uint32_t part);
}  // namespace Drafting
}  // namespace Tarsel

#endif
