/*
 * Annotation text capture: each text block of an annotation reduced to its
 * display parameters and one locale string, the block's lines run through
 * the host's text parser with attribute references replaced by their values.
 */
#include "kestal_ann.h"

#include <string.h>

/*
 * Appends a copy of piece to *gathered; the copy becomes the gathered text
 * when there is none yet. piece stays the caller's.
 */
static void ann_gather(TEXT_s** gathered, const TEXT_s* piece) {
    TEXT_s* copy = TEXT_copy(piece);
    if (*gathered == nullptr) {
        *gathered = copy;
        return;
    }
    scope_guard release_copy([&] { TEXT_free(copy); });
    *gathered = TEXT_append(*gathered, copy);
}

/* Gathers one character unit, converted by itself: the host joins the two
 * halves of a surrogate pair when they are appended in turn. */
static void ann_gather_unit(TEXT_s** gathered, TEXT_char_unit_t unit) {
    const TEXT_char_unit_t units[2] = {unit, 0};
    TEXT_s* converted = nullptr;
    TEXT_cs_unicode_to_utf8(units, &converted);
    scope_guard release_converted([&] { TEXT_free(converted); });
    ann_gather(gathered, converted);
}

/* Gathers the value of an attribute reference; a value the host cannot give
 * adds nothing. */
static void ann_gather_attribute(TEXT_s** gathered, const TC_PARSE_token_s* token) {
    TEXT_s* value = nullptr;
    ANN_TEXT_ask_attr_value_str(nullptr, CONTEXT_ask_work_part(), token->u.attribute_type,
                                token->object, token->first, token->second, &value);
    if (value == nullptr) return;
    scope_guard release_value([&] { TEXT_free(value); });
    ann_gather(gathered, value);
}

/*
 * The resolved text of n locale lines as a new locale string (release it
 * with host_free_locale). Character tokens and attribute values are joined in
 * parser order with nothing between the lines; other tokens add nothing.
 */
char* ann_resolve_text(char** strings, int n) {
    if (n < 0) n = 0;
    TEXT_s** texts = (TEXT_s**)SM_alloc((host_size_t)n * sizeof(TEXT_s*));
    for (int i = 0; i < n; ++i) texts[i] = nullptr;

    TEXT_s* gathered = nullptr;
    scope_guard release_texts([&] {
        if (gathered != nullptr) TEXT_free(gathered);
        for (int i = 0; i < n; ++i) {
            if (texts[i] != nullptr) TEXT_free(texts[i]);
        }
        SM_free(texts);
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
            ann_gather_unit(&gathered, token->u.unit);
        } else if (token->kind == TC_PARSE_TOKEN_ATTRIBUTE) {
            ann_gather_attribute(&gathered, token);
        }
        release_token.run();
    }
    release_parser.run();

    char* result = nullptr;
    TEXT_to_locale(&result, gathered);
    return result;
}

/*
 * Fills one block from the host: its parameters and, when it has lines, one
 * string of all of them resolved. Every working string and host line goes
 * back before the function returns or a host error passes through.
 */
static void ann_ask_text_block(tag_t tag, int block, ann_text_s* text) {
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
    char** locale_lines = nullptr;
    char* resolved = nullptr;
    scope_guard release_lines([&] {
        host_free_locale(resolved);
        for (int i = 0; i < line_count; ++i) {
            if (locale_lines != nullptr) host_free_locale(locale_lines[i]);
            TEXT_free(host_lines[i]);
        }
        if (locale_lines != nullptr) SM_free(locale_lines);
        if (host_lines != nullptr) SM_free(host_lines);
    });
    if (line_count > 0) {
        char** lines = (char**)SM_alloc_persistent(sizeof(char*));
        lines[0] = nullptr;
        text->lines = lines;
        text->line_count = 1;

        locale_lines = (char**)SM_alloc((host_size_t)line_count * sizeof(char*));
        for (int i = 0; i < line_count; ++i) locale_lines[i] = nullptr;
        for (int i = 0; i < line_count; ++i) TEXT_to_locale(&locale_lines[i], host_lines[i]);

        resolved = ann_resolve_text(locale_lines, line_count);
        lines[0] = SM_string_copy(resolved);
    }
}

/*
 * The annotation's text blocks in block order (null when it has none). The
 * array is zero-filled and stored before the blocks are read, so a host error
 * part-way leaves only what ann_free_texts can release.
 */
void ann_ask_texts(tag_t tag, int* count, ann_text_s** texts) {
    *count = 0;
    *texts = nullptr;
    int n = ANN_TEXT_ask_text_block_count(tag);
    if (n <= 0) return;

    ann_text_s* array = (ann_text_s*)SM_alloc_persistent((host_size_t)n * sizeof(ann_text_s));
    memset(array, 0, (size_t)n * sizeof(ann_text_s));
    *texts = array;
    *count = n;
    for (int b = 0; b < n; ++b) ann_ask_text_block(tag, b + 1, &array[b]);
}

/* Releases every block's string and line array, then the array. */
void ann_free_texts(int count, ann_text_s* texts) {
    if (texts == nullptr) return;
    for (int b = 0; b < count; ++b) {
        char** lines = texts[b].lines;
        if (lines == nullptr) continue;
        for (int k = 0; k < texts[b].line_count; ++k) {
            if (lines[k] != nullptr) SM_free(lines[k]);
        }
        SM_free(lines);
    }
    SM_free(texts);
}
