/*
 * Host formatting services: bounded printf, a case-insensitive compare and
 * the bit-field store mbtin.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "hs_internal.h"

namespace {

int format_into(char* buffer, host_size_t size, const char* format, va_list args) {
    if (size == 0) return std::vsnprintf(nullptr, 0, format, args);
    return std::vsnprintf(buffer, size, format, args);
}

int lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

// printf formats; the output is cut to size - 1 characters and terminated.
// The result is the length the whole text would have.
int STR_snprintf(char* buffer, host_size_t size, const char* format, ...) {
    HS_ENTER("STR_snprintf");
    va_list args;
    va_start(args, format);
    const int length = format_into(buffer, size, format, args);
    va_end(args);
    return length;
}

int STR_vsnprintf(char* buffer, host_size_t size, const char* format, va_list args) {
    HS_ENTER("STR_vsnprintf");
    return format_into(buffer, size, format, args);
}

// ASCII letters compare without case, whatever the process locale; a null
// string sorts before every other and equals another null.
int STR_compare_i(const char* a, const char* b) {
    HS_ENTER("STR_compare_i");
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        const int difference = lower_ascii(static_cast<unsigned char>(*a)) -
                               lower_ascii(static_cast<unsigned char>(*b));
        if (difference != 0 || *a == '\0') return difference;
    }
}

// Stores the low *width bits of *value into bits [*position, *position + *width)
// of the array, bit 0 being the least significant bit of array[0] and bit 32
// that of array[1]. Widths above 32 and negative positions are refused.
void mbtin(int* array, const int* position, const int* width, const int* value) {
    HS_ENTER("mbtin");
    if (!array || !position || !width || !value || *position < 0 || *width < 0 || *width > 32) {
        ERROR_raise(
            "hostsim", __LINE__, hostsim::bad_argument_code,
            "mbtin: the bit field must have a position of 0 or more and a width of 0 to 32");
    }
    unsigned* words = reinterpret_cast<unsigned*>(array);
    const unsigned bits = static_cast<unsigned>(*value);
    // Word by word: the field spans at most two words.
    for (int done = 0; done < *width;) {
        const unsigned at = static_cast<unsigned>(*position + done);
        const unsigned offset = at % 32;
        const int count = std::min(*width - done, static_cast<int>(32 - offset));
        const unsigned ones = count == 32 ? ~0u : (1u << count) - 1;
        const unsigned mask = ones << offset;
        const unsigned part = ((bits >> done) & ones) << offset;
        words[at / 32] = (words[at / 32] & ~mask) | part;
        done += count;
    }
}
