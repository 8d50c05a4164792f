/*
 * The diagnostics hook: the slot through which a failing comparison prints
 * the failure block of the update diagnostics, which sit above every
 * comparison. The diagnostics unit fills the slot; where it is not built
 * (the earlier host's build) the slot stays empty and nothing is printed.
 */
#ifndef KESTAL_HOOK_H
#define KESTAL_HOOK_H

/* The kinds of data a failure block shows. */
enum {
    HOOK_BLOCK_ANNOTATION = 0,            /* the plain mode's annotation data */
    HOOK_BLOCK_ANNOTATION_ADDITIONAL = 1, /* the additional mode's annotation data */
    HOOK_BLOCK_VIEW = 2,                  /* a view's data */
    HOOK_BLOCK_KINDS = 3
};

/* Prints the failure block of a recorded and a current data of one kind. */
typedef void (*hook_failure_block_fn)(const void* recorded, const void* current);

/* What the diagnostics unit puts into the slot: a failure block per kind. */
typedef struct diagnostics_hook_s {
    hook_failure_block_fn failure_blocks[HOOK_BLOCK_KINDS];
} diagnostics_hook_s;

/*
 * The slot. It is filled when the library is linked, not while it runs: this
 * unit defines it empty and weak, the diagnostics unit defines it again with
 * its functions, and the linker keeps that definition where the diagnostics
 * are built. So the slot is constant, and no call of the library sets it.
 */
extern const diagnostics_hook_s diagnostics_hook;

/* Prints the failure block of kind (a HOOK_BLOCK_ value) through the slot;
 * nothing when the slot holds none. */
void hook_print_failure_block(int kind, const void* recorded, const void* current);

#endif
