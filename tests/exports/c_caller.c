/* A C caller of the public header: flags passed as 2 must mean yes. */
#include <stdio.h>
#include <string.h>

#include <kestal/kestal.h>

/* Host set-up for this program (c_caller_host.cpp). */
int host_load_example(const char* report_directory);
int host_live_blocks(void);
const char* host_last_report(void);

static int printed;

static int print_fn(uint32_t tag, const char* text) {
    (void)tag;
    (void)text;
    ++printed;
    return 0;
}

int main(int argc, char** argv) {
    HASH_HEAD* table = 0;
    int verdict;
    if (argc < 2 || host_load_example(argv[1]) != 0) {
        fprintf(stderr, "usage: c_caller REPORT_DIRECTORY\n");
        return 2;
    }
    KESTAL_register_tvx_printf_fn(print_fn);
    KESTAL_set_real_tolerance(0.1f);
    /* 2 for views: the view is recorded ... */
    if (KESTAL_record_draft_objects_additional(&table, 2) != 0 || table == 0) {
        fprintf(stderr, "recording failed\n");
        return 1;
    }
    /* ... so a check without views misses it as deleted; 2 for the report writes one. */
    verdict = KESTAL_are_draft_objects_const_additional(table, 0, 2);
    if (verdict != 0) {
        fprintf(stderr, "the recorded view was not missed by a check without views\n");
        return 1;
    }
    if (host_last_report()[0] == '\0') {
        fprintf(stderr, "write_report 2 wrote no report\n");
        return 1;
    }
    /* 2 for views in the check: the view is met again and found unchanged. */
    verdict = KESTAL_record_not_const_draft_objects(table, 2, 0);
    if (verdict != 1) {
        fprintf(stderr, "a check with views 2 did not compare the view (%d)\n", verdict);
        return 1;
    }
    KESTAL_free_draft_objects(table);
    KESTAL_register_tvx_printf_fn(0);
    if (host_live_blocks() != 0) {
        fprintf(stderr, "%d host blocks left live\n", host_live_blocks());
        return 1;
    }
    printf("c caller: ok\n");
    return 0;
}
