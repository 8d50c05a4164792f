/*
 * A child for kestal-check batch --child that stands in for the check: it
 * writes a small valid single-check result (constant) to the --json file it
 * is given and ends at once, so that a batch over it costs only the batch's
 * own work per pair (scripts/bench --batch-scale).
 */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* json = NULL;
    const char* before = "";
    const char* after = "";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0 && i + 1 < argc) json = argv[++i];
        if (strcmp(argv[i], "--") == 0 && i + 2 < argc) {
            before = argv[i + 1];
            after = argv[i + 2];
            break;
        }
    }
    if (!json) {
        fputs("stand-in child: no --json FILE\n", stderr);
        return 2;
    }
    FILE* out = fopen(json, "w");
    if (!out) {
        perror(json);
        return 3;
    }
    /* The file names are the batch's own: plain paths, written unescaped. */
    fprintf(out,
            "{\n  \"format\": \"kestal-result/2\",\n  \"tool\": \"stand-in child\",\n"
            "  \"before\": \"%s\",\n  \"after\": \"%s\",\n  \"verdict\": \"constant\",\n"
            "  \"counts\": {\"tested\": 1, \"deleted\": 0, \"changed\": 0, \"created\": 0},\n"
            "  \"objects\": []\n}\n",
            before, after);
    return fclose(out) == 0 ? 0 : 3;
}
