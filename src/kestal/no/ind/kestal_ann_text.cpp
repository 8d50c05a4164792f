/*
 * Annotation text capture: each text block of an annotation reduced to its
 * display parameters and one locale string, the block's lines run through
 * the host's text parser with attribute references replaced by their values.
 */
#include "kestal_ann.h"

#include <string.h>

#include "kestal_guard.h"

/* Scratch arrays for up to this many lines or blocks live on the stack. */
#define ANN_STACK_LINES 8

/* Units of ordinary characters converted in one call at most. */
#define ANN_RUN_UNITS 128

/*
 * The text being gathered and the run of ordinary character units not yet
 * converted. A run is converted in one call; a surrogate half or a zero unit
 * is converted by itself, so that the host still joins the two halves of a
 * pair when they are appended in turn. Nothing is copied on the way.
 */
typedef struct ann_gathering_s {
    TEXT_s* text;
    int run_length;
    TEXT_char_unit_t run[ANN_RUN_UNITS + 1];
} ann_gathering_s;

/* Appends piece to the gathered text and releases it; piece becomes the
 * gathered text when there is none yet. Either way piece is no longer the
 * caller's. */
static void ann_gather_take(ann_gathering_s* g, TEXT_s* piece) {
    if (g->text == nullptr) {
        g->text = piece;
        return;
    }
    scope_guard release_piece([&] { TEXT_free(piece); });
    g->text = TEXT_append(g->text, piece);
}

static void ann_gather_units(ann_gathering_s* g, const TEXT_char_unit_t* units) {
    TEXT_s* converted = nullptr;
    TEXT_cs_unicode_to_utf8(units, &converted);
    ann_gather_take(g, converted);
}

/* Converts and gathers the pending run, if any. */
static void ann_gather_run(ann_gathering_s* g) {
    if (g->run_length == 0) return;
    g->run[g->run_length] = 0;
    g->run_length = 0;
    ann_gather_units(g, g->run);
}

static bool ann_ordinary_unit(TEXT_char_unit_t unit) {
    return unit != 0 && !(unit >= 0xD800 && unit <= 0xDFFF);
}

static void ann_gather_unit(ann_gathering_s* g, TEXT_char_unit_t unit) {
    if (ann_ordinary_unit(unit)) {
        g->run[g->run_length++] = unit;
        if (g->run_length == ANN_RUN_UNITS) ann_gather_run(g);
        return;
    }
    ann_gather_run(g);
    const TEXT_char_unit_t units[2] = {unit, 0};
    ann_gather_units(g, units);
}

/* Gathers the value of an attribute reference after the pending run; a value
 * the host cannot give adds nothing. */
static void ann_gather_attribute(ann_gathering_s* g, const TC_PARSE_token_s* token) {
    ann_gather_run(g);
    TEXT_s* value = nullptr;
    ANN_TEXT_ask_attr_value_str(nullptr, CONTEXT_ask_work_part(), token->u.attribute_type,
                                token->object, token->first, token->second, &value);
    if (value != nullptr) ann_gather_take(g, value);
}

/*
 * The resolved text of n locale lines as a new locale string (release it
 * with host_free_locale). Character tokens and attribute values are joined in
 * parser order with nothing between the lines; other tokens add nothing.
 * Runs of ordinary characters are converted a run at a time and nothing is
 * copied on the way: the text comes out as if each character had been
 * converted, copied and appended by itself.
 */
char* ann_resolve_text(char** strings, int n) {
    if (n < 0) n = 0;
    TEXT_s* stack_texts[ANN_STACK_LINES];
    TEXT_s** texts = stack_texts;
    if (n > ANN_STACK_LINES) texts = (TEXT_s**)SM_alloc((host_size_t)n * sizeof(TEXT_s*));
    for (int i = 0; i < n; ++i) texts[i] = nullptr;

    ann_gathering_s gathering;
    gathering.text = nullptr;
    gathering.run_length = 0;
    scope_guard release_texts([&] {
        if (gathering.text != nullptr) TEXT_free(gathering.text);
        for (int i = 0; i < n; ++i) {
            if (texts[i] != nullptr) TEXT_free(texts[i]);
        }
        if (texts != stack_texts) SM_free(texts);
    });
    for (int i = 0; i < n; ++i) texts[i] = TEXT_init_string(strings[i]);
    TEXT_lines_s input = {n, texts};

    /* The parser and each token go back as soon as they are done with; a
     * release that raises has released nothing, and leaving tries it again. */
    TC_PARSE_search_p parser = TC_PARSE_init_search(TC_PARSE_MODE_RESOLVE, &input, false, true);
    scope_guard release_parser([&] { TC_PARSE_free(parser); });
    TC_PARSE_token_s* token = nullptr;
    while ((token = TC_PARSE_find_next_token(parser)) != nullptr) {
        scope_guard release_token([&] { TC_PARSE_free_token(&token); });
        if (token->kind == TC_PARSE_TOKEN_CHARACTER) {
            ann_gather_unit(&gathering, token->u.unit);
        } else if (token->kind == TC_PARSE_TOKEN_ATTRIBUTE) {
            ann_gather_attribute(&gathering, token);
        }
        release_token.run();
    }
    ann_gather_run(&gathering);
    release_parser.run();

    char* result = nullptr;
    TEXT_to_locale(&result, gathering.text);
    return result;
}

/*
 * Reads one block from the host: its parameters into text and, when it has
 * lines, one string of all of them resolved into *resolved (the caller
 * releases it with host_free_locale; null for a block without lines). Every
 * working string and host line goes back before the function returns or a
 * host error passes through.
 */
static void ann_ask_text_block(tag_t tag, int block, ann_text_s* text, char** resolved) {
    int line_count = 0;
    TEXT_s** host_lines = nullptr;
    ANN_TEXT_parms_s parms;
    memset(&parms, 0, sizeof parms);
    host_ask_text(tag, block, &line_count, &host_lines, &parms);
    text->font = parms.font;
    text->density = parms.density;
    text->justification = parms.justification;
    text->color = parms.color;
    text->char_size = parms.char_size;
    if (host_lines == nullptr) line_count = 0;

    /* Every working string and host line goes back, in the order the blocks'
     * lines were made. */
    char* stack_lines[ANN_STACK_LINES];
    char** locale_lines = nullptr;
    scope_guard release_lines([&] {
        for (int i = 0; i < line_count; ++i) {
            if (locale_lines != nullptr) host_free_locale(locale_lines[i]);
            TEXT_free(host_lines[i]);
        }
        if (locale_lines != nullptr && locale_lines != stack_lines) SM_free(locale_lines);
        if (host_lines != nullptr) SM_free(host_lines);
    });
    if (line_count > 0) {
        locale_lines = line_count > ANN_STACK_LINES
                           ? (char**)SM_alloc((host_size_t)line_count * sizeof(char*))
                           : stack_lines;
        for (int i = 0; i < line_count; ++i) locale_lines[i] = nullptr;
        for (int i = 0; i < line_count; ++i) TEXT_to_locale(&locale_lines[i], host_lines[i]);
        *resolved = ann_resolve_text(locale_lines, line_count);
        text->line_count = 1;
    }
}

/* Scratch of the block capture: each block's parameters and resolved text. */
typedef struct ann_text_scratch_s {
    ann_text_s text;
    char* resolved;
} ann_text_scratch_s;

/*
 * The annotation's text blocks in block order (null when it has none). The
 * blocks are read first; then the array, each block's one-entry line array
 * and its string are made as one block and stored: a host error part-way
 * leaves nothing to release.
 */
void ann_ask_texts(tag_t tag, int* count, ann_text_s** texts) {
    *count = 0;
    *texts = nullptr;
    int n = ANN_TEXT_ask_text_block_count(tag);
    if (n <= 0) return;

    ann_text_scratch_s stack_scratch[ANN_STACK_LINES];
    ann_text_scratch_s* scratch = stack_scratch;
    if (n > ANN_STACK_LINES) {
        scratch = (ann_text_scratch_s*)SM_alloc((host_size_t)n * sizeof(ann_text_scratch_s));
    }
    memset(scratch, 0, (size_t)n * sizeof(ann_text_scratch_s));
    scope_guard release_scratch([&] {
        for (int b = 0; b < n; ++b) host_free_locale(scratch[b].resolved);
        if (scratch != stack_scratch) SM_free(scratch);
    });

    /* The blocks, then the line arrays of the blocks with a text, then
     * their strings, each right after the one before. */
    int with_text = 0;
    size_t string_bytes = 0;
    for (int b = 0; b < n; ++b) {
        ann_ask_text_block(tag, b + 1, &scratch[b].text, &scratch[b].resolved);
        if (scratch[b].resolved == nullptr) continue;
        ++with_text;
        string_bytes += strlen(scratch[b].resolved) + 1;
    }
    const size_t bytes =
        (size_t)n * sizeof(ann_text_s) + (size_t)with_text * sizeof(char*) + string_bytes;
    ann_text_s* array = (ann_text_s*)SM_alloc_persistent((host_size_t)bytes);
    char** next_lines = (char**)(array + n);
    char* next_string = (char*)(next_lines + with_text);
    for (int b = 0; b < n; ++b) {
        array[b] = scratch[b].text;
        array[b].lines = nullptr;
        if (scratch[b].resolved == nullptr) continue;
        const size_t length = strlen(scratch[b].resolved) + 1;
        memcpy(next_string, scratch[b].resolved, length);
        next_lines[0] = next_string;
        array[b].lines = next_lines;
        ++next_lines;
        next_string += length;
    }
    *texts = array;
    *count = n;
}

/* Releases the blocks; their line arrays and strings are in the same block. */
void ann_free_texts(int count, ann_text_s* texts) {
    (void)count;
    if (texts == nullptr) return;
    SM_free(texts);
}
