/*
 * Formatting services: bounded printf, case-insensitive compare, bit fields.
 */
#include <cstdio>
#include <strings.h>

#include "hs_internal.h"

int STR_snprintf(char* buffer, host_size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = STR_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}
int STR_vsnprintf(char* buffer, host_size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}
int STR_compare_i(const char* a, const char* b) { return strcasecmp(a, b); }
void mbtin(int*, const int*, const int*, const int*) {}
