/*
 * Host switches: environment variables, debug flags and the checking level.
 */
#include <cstdlib>

#include "hs_internal.h"

unsigned char RDEBUG__enabled = 0;
int MACH__checking_level = 0;

const char* ENV_translate_variable(const char* name) { return std::getenv(name); }
int RDEBUG_ask_flag(const char*, bool) { return 0; }
void RDEBUG_set_flag(const char*, int) {}

namespace hostsim {
namespace internal {
void reset_switches() {
    RDEBUG__enabled = 0;
    MACH__checking_level = 0;
}
}  // namespace internal

void set_debug_enabled(bool enabled) { RDEBUG__enabled = enabled ? 1 : 0; }
void clear_debug_flags() {}

}  // namespace hostsim
