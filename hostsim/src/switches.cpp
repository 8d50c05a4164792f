/*
 * Host switches: environment variables, the debug flags with their master
 * byte, the object manager's checking level, and the composing conversion.
 */
#include <cstdlib>
#include <set>
#include <string>

#include "hs_internal.h"

unsigned char RDEBUG__enabled = 0;
int MACH__checking_level = 0;

namespace hostsim {
namespace {

bool composing = false;

// Never destroyed: flags may be asked from static destructors at exit.
std::set<std::string>& flags() {
    static std::set<std::string>* set = new std::set<std::string>;
    return *set;
}

}  // namespace

namespace internal {

bool composing_conversion() { return composing; }

void reset_switches() {
    flags().clear();
    composing = false;
    RDEBUG__enabled = 0;
    MACH__checking_level = 0;
}

}  // namespace internal

void set_debug_enabled(bool enabled) { RDEBUG__enabled = enabled ? 1 : 0; }

void clear_debug_flags() { flags().clear(); }

void set_composing_conversion(bool on) { composing = on; }

}  // namespace hostsim

// The process environment; a variable set to "" is set.
const char* ENV_translate_variable(const char* name) {
    HS_ENTER("ENV_translate_variable");
    return name ? std::getenv(name) : nullptr;
}

// 1 when the flag is set, else 0. The flag's state does not depend on
// RDEBUG__enabled: callers look at that byte themselves.
int RDEBUG_ask_flag(const char* name, bool /*value*/) {
    HS_ENTER("RDEBUG_ask_flag");
    return name && hostsim::flags().count(name) ? 1 : 0;
}

// A nonzero value sets the flag, 0 clears it.
void RDEBUG_set_flag(const char* name, int value) {
    HS_ENTER("RDEBUG_set_flag");
    if (!name) return;
    if (value) {
        hostsim::flags().insert(name);
    } else {
        hostsim::flags().erase(name);
    }
}
