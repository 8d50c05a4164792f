/*
 * The diagnostics hook's empty slot, which the diagnostics unit's definition
 * replaces at link time, and the call through it.
 */
#include "kestal_hook.h"

__attribute__((weak)) extern const diagnostics_hook_s diagnostics_hook = {
    {nullptr, nullptr, nullptr}};

void hook_print_failure_block(int kind, const void* recorded, const void* current) {
    if (kind < 0 || kind >= HOOK_BLOCK_KINDS) return;
    const hook_failure_block_fn print = diagnostics_hook.failure_blocks[kind];
    if (print) print(recorded, current);
}
