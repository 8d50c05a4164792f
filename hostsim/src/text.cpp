/*
 * Host text: text objects holding UTF-8, locale strings (UTF-8 too), the
 * host's Unicode string class, and the annotation text parser that splits
 * lines into character tokens and ${NAME} attribute references.
 *
 * Character units are UTF-16 code units in the 64-bit generation and code
 * points in the 32-bit one. A lone UTF-16 surrogate is kept in a text in its
 * own three-byte form (WTF-8), so a pair converted one unit at a time joins
 * again when the halves are appended; locale strings never carry such halves.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hs_internal.h"

struct TEXT_s {
    std::string utf8;
};

namespace {

struct PendingToken {
    int kind;
    int length;  // character units of the line the token stands for
    TEXT_char_unit_t unit;
    std::string name;  // attribute tokens: the NAME of ${NAME}
};

}  // namespace

struct TC_PARSE_search_s {
    std::vector<PendingToken> tokens;
    std::size_t next = 0;
};

namespace hostsim {
namespace {

using internal::kind_bit;

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kHighFirst = 0xD800, kLowFirst = 0xDC00, kLowLast = 0xDFFF;

bool is_high(uint32_t unit) { return unit >= kHighFirst && unit < kLowFirst; }
bool is_low(uint32_t unit) { return unit >= kLowFirst && unit <= kLowLast; }
bool is_surrogate(uint32_t unit) { return unit >= kHighFirst && unit <= kLowLast; }

// Surrogate code points are encoded like any other three-byte character.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point at text[i], advancing i. Surrogate halves in three-byte form
// decode to themselves; a malformed sequence is one U+FFFD per byte.
uint32_t take_utf8(const std::string& text, std::size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra;
    uint32_t cp, least;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        extra = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        extra = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + extra >= text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

// The character units of a text in this generation's width.
std::vector<TEXT_char_unit_t> units_of(const std::string& utf8) {
    std::vector<TEXT_char_unit_t> units;
    units.reserve(utf8.size());  // never more units than bytes
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = take_utf8(utf8, i);
#ifndef KESTAL_BUILD32
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<TEXT_char_unit_t>(kHighFirst + (cp >> 10)));
            units.push_back(static_cast<TEXT_char_unit_t>(kLowFirst + (cp & 0x3FF)));
            continue;
        }
#endif
        units.push_back(static_cast<TEXT_char_unit_t>(cp));
    }
    return units;
}

// UTF-8 (WTF-8 for lone halves) of count units. The ASCII units that open
// it (most texts are ASCII throughout) are copied as bytes.
std::string utf8_of(const TEXT_char_unit_t* units, std::size_t count) {
    std::size_t ascii = 0;
    while (ascii < count && units[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(units[i]);
    if (ascii == count) return out;
    out.reserve(ascii + 3 * (count - ascii));
    for (std::size_t i = ascii; i < count; ++i) {
        uint32_t unit = units[i];
#ifndef KESTAL_BUILD32
        if (is_high(unit) && i + 1 < count && is_low(units[i + 1])) {
            put_utf8(out, 0x10000 + ((unit - kHighFirst) << 10) + (units[i + 1] - kLowFirst));
            ++i;
            continue;
        }
#endif
        put_utf8(out, unit);
    }
    return out;
}

// The length of the ASCII bytes that open a text.
std::size_t ascii_prefix(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
    return n;
}

// Proper UTF-8: lone surrogate halves and malformed bytes become U+FFFD.
// ASCII stays as it is, so the ASCII that opens the text is copied as it is.
std::string locale_of(const std::string& utf8) {
    const std::size_t ascii = ascii_prefix(utf8);
    std::string out(utf8, 0, ascii);
    if (ascii == utf8.size()) return out;
    out.reserve(utf8.size() + 8);
    for (std::size_t i = ascii; i < utf8.size();) {
        uint32_t cp = take_utf8(utf8, i);
        put_utf8(out, is_surrogate(cp) ? kReplacement : cp);
    }
    return out;
}

// The surrogate half encoded in three bytes at text[at], or 0.
uint32_t half_at(const std::string& text, std::size_t at) {
    if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xED) return 0;
    std::size_t i = at;
    uint32_t cp = take_utf8(text, i);
    return is_surrogate(cp) ? cp : 0;
}

// Appends b to a in place, where a high half ending a and a low half starting
// b become the one four-byte character they stand for. a grows by doubling,
// so gathering a text piece by piece costs its length, not its square.
void join_utf8(std::string& a, const std::string& b) {
    if (a.size() >= 3 && b.size() >= 3) {
        const uint32_t high = half_at(a, a.size() - 3), low = half_at(b, 0);
        if (is_high(high) && is_low(low)) {
            a.resize(a.size() - 3);
            put_utf8(a, 0x10000 + ((high - kHighFirst) << 10) + (low - kLowFirst));
            a.append(b, 3, std::string::npos);
            return;
        }
    }
    a.append(b);
}

// A new text that takes the string over instead of copying it.
TEXT_s* adopt_text(std::string&& utf8) {
    void* block = internal::alloc_block(sizeof(TEXT_s), BlockKind::text, false);
    return new (block) TEXT_s{std::move(utf8)};
}

const std::string& empty_string() {
    static const std::string* empty = new std::string;
    return *empty;
}

void destroy_text(TEXT_s* text, const char* operation) {
    if (!text) return;
    internal::check_block(text, operation, kind_bit(BlockKind::text));
    text->~TEXT_s();
    internal::free_block_of(text, operation, kind_bit(BlockKind::text));
}

[[noreturn]] void bad_argument(const std::string& message) {
    ERROR_raise("hostsim", 0, bad_argument_code, message.c_str());
}

// The tokens of one line: a character token per unit; with resolve, ${NAME}
// as one attribute token, $${ as the literal characters ${, and a ${ that is
// never closed as literal characters.
void tokenize(const std::string& line, bool resolve, std::vector<PendingToken>& tokens) {
    const std::vector<TEXT_char_unit_t> u = units_of(line);
    const std::size_t n = u.size();
    // At most one token per unit; room grows by doubling, as push_back would.
    if (tokens.capacity() < tokens.size() + n) {
        tokens.reserve(std::max(2 * tokens.capacity(), tokens.size() + n));
    }
    for (std::size_t i = 0; i < n;) {
        if (resolve && u[i] == '$' && i + 2 < n && u[i + 1] == '$' && u[i + 2] == '{') {
            tokens.push_back({TC_PARSE_TOKEN_CHARACTER, 1, '$', std::string()});
            tokens.push_back({TC_PARSE_TOKEN_CHARACTER, 1, '{', std::string()});
            i += 3;
            continue;
        }
        if (resolve && u[i] == '$' && i + 1 < n && u[i + 1] == '{') {
            std::size_t close = i + 2;
            while (close < n && u[close] != '}') ++close;
            if (close < n) {
                tokens.push_back({TC_PARSE_TOKEN_ATTRIBUTE, static_cast<int>(close + 1 - i), 0,
                                  utf8_of(u.data() + i + 2, close - i - 2)});
                i = close + 1;
                continue;
            }
        }
        tokens.push_back({TC_PARSE_TOKEN_CHARACTER, 1, u[i], std::string()});
        ++i;
    }
}

}  // namespace

std::vector<std::string> attribute_references(const std::string& line) {
    std::vector<PendingToken> tokens;
    tokenize(line, true, tokens);
    std::vector<std::string> names;
    for (const PendingToken& token : tokens)
        if (token.kind == TC_PARSE_TOKEN_ATTRIBUTE) names.push_back(token.name);
    return names;
}

std::string resolve_attributes(const std::string& line,
                               const std::map<std::string, std::string>& attributes) {
    std::vector<PendingToken> tokens;
    tokenize(line, true, tokens);
    std::string out;
    std::vector<TEXT_char_unit_t> run;  // character units not yet written
    for (const PendingToken& token : tokens) {
        if (token.kind != TC_PARSE_TOKEN_ATTRIBUTE) {
            run.push_back(token.unit);
            continue;
        }
        out += utf8_of(run.data(), run.size());
        run.clear();
        const auto value = attributes.find(token.name);
        out += value != attributes.end() ? value->second : "${" + token.name + "}";
    }
    return out + utf8_of(run.data(), run.size());
}

namespace internal {

TEXT_s* make_text(const std::string& utf8) {
    void* block = alloc_block(sizeof(TEXT_s), BlockKind::text, false);
    return new (block) TEXT_s{utf8};
}

const std::string& text_utf8(const TEXT_s* text) { return text ? text->utf8 : empty_string(); }

}  // namespace internal
}  // namespace hostsim

using namespace hostsim;

// A null string gives an empty text.
TEXT_s* TEXT_init_string(const char* locale_string) {
    HS_ENTER("TEXT_init_string");
    return internal::make_text(locale_string ? locale_string : "");
}

TEXT_s* TEXT_copy(const TEXT_s* text) {
    HS_ENTER("TEXT_copy");
    if (!text) return nullptr;
    internal::check_block(text, "TEXT_copy", kind_bit(BlockKind::text));
    return internal::make_text(text->utf8);
}

// Always answers a new text and releases a, so a caller that keeps using the
// old a is caught by the allocator. The joined string moves from a into the
// new text rather than being copied. A null a gives a copy of b.
TEXT_s* TEXT_append(TEXT_s* a, const TEXT_s* b) {
    HS_ENTER("TEXT_append");
    internal::check_block(a, "TEXT_append", kind_bit(BlockKind::text));
    internal::check_block(b, "TEXT_append", kind_bit(BlockKind::text));
    if (!a) return adopt_text(std::string(internal::text_utf8(b)));
    // The new block first: if it cannot be had, a stays as it was.
    void* block = internal::alloc_block(sizeof(TEXT_s), BlockKind::text, false);
    join_utf8(a->utf8, internal::text_utf8(b));
    TEXT_s* joined = new (block) TEXT_s{std::move(a->utf8)};
    destroy_text(a, "TEXT_append");
    return joined;
}

void TEXT_free(TEXT_s* text) {
    HS_ENTER("TEXT_free");
    destroy_text(text, "TEXT_free");
}

// A null text gives an empty string (a block of no characters has no text).
void TEXT_to_locale(char** out, const TEXT_s* text) {
    HS_ENTER("TEXT_to_locale");
    internal::check_block(text, "TEXT_to_locale", kind_bit(BlockKind::text));
    const std::string& utf8 = internal::text_utf8(text);
    // An ASCII text is its own locale string: no conversion to build first.
    *out = ascii_prefix(utf8) == utf8.size()
               ? internal::host_string(utf8, BlockKind::locale)
               : internal::host_string(locale_of(utf8), BlockKind::locale);
}

#ifdef KESTAL_BUILD32
void TEXT_free_locale(char* string) {
    HS_ENTER("TEXT_free_locale");
    internal::free_block_of(string, "TEXT_free_locale", kind_bit(BlockKind::locale));
}
#endif

// 64-bit: UTF-16 code units (a pair makes one character, a lone half is kept);
// 32-bit: code points. A null string gives an empty text. Under the composing
// switch, "e" and U+0301 converted together become U+00E9.
void TEXT_cs_unicode_to_utf8(const TEXT_char_unit_t* units, TEXT_s** out) {
    HS_ENTER("TEXT_cs_unicode_to_utf8");
    std::size_t count = 0;
    while (units && units[count] != 0) ++count;
    std::string utf8 = units ? utf8_of(units, count) : std::string();
    if (internal::composing_conversion()) {
        for (std::size_t at; (at = utf8.find("e\xCC\x81")) != std::string::npos;)
            utf8.replace(at, 3, "\xC3\xA9");
    }
    *out = adopt_text(std::move(utf8));
}

// Part attributes only: value is the attribute's text or null when the work
// part has none of that name (result 0); another type answers nonzero.
int ANN_TEXT_ask_attr_value_str(void* /*reserved*/, tag_t part, TC_PARSE_attribute_type_t type,
                                tag_t /*object*/, const TEXT_s* first, const TEXT_s* /*second*/,
                                TEXT_s** value) {
    HS_ENTER_TAG("ANN_TEXT_ask_attr_value_str", part);
    if (!value) return 1;
    *value = nullptr;
    if (type != TC_PARSE_ATTRIBUTE_PART) return 1;
    if (!first) return 0;
    internal::check_block(first, "ANN_TEXT_ask_attr_value_str", kind_bit(BlockKind::text));
    const std::string* found = internal::part_attribute(first->utf8);
    if (found) *value = internal::make_text(*found);
    return 0;
}

// Only the resolving mode is known; any other raises, naming the mode.
// Line breaks come between lines whatever keep_breaks says; without resolve,
// ${NAME} stays characters.
TC_PARSE_search_p TC_PARSE_init_search(int mode, const TEXT_lines_s* lines, bool /*keep_breaks*/,
                                       bool resolve) {
    HS_ENTER("TC_PARSE_init_search");
    if (mode != TC_PARSE_MODE_RESOLVE) {
        bad_argument("TC_PARSE_init_search: parser mode " + std::to_string(mode) +
                     " is not known (the resolving mode is " +
                     std::to_string(TC_PARSE_MODE_RESOLVE) + ")");
    }
    if (!lines || lines->count < 0 || (lines->count > 0 && !lines->lines)) {
        bad_argument("TC_PARSE_init_search: no lines to parse");
    }
    std::vector<PendingToken> tokens;
    for (int i = 0; i < lines->count; ++i) {
        const TEXT_s* line = lines->lines[i];
        if (!line) bad_argument("TC_PARSE_init_search: line " + std::to_string(i + 1) + " is null");
        internal::check_block(line, "TC_PARSE_init_search", kind_bit(BlockKind::text));
        if (i > 0) tokens.push_back({TC_PARSE_TOKEN_LINE_BREAK, 0, 0, std::string()});
        tokenize(line->utf8, resolve, tokens);
    }
    void* block = internal::alloc_block(sizeof(TC_PARSE_search_s), BlockKind::parser, false);
    TC_PARSE_search_s* search = new (block) TC_PARSE_search_s;
    search->tokens.swap(tokens);
    return search;
}

// A new token (the caller frees it), null at the end.
TC_PARSE_token_s* TC_PARSE_find_next_token(TC_PARSE_search_p search) {
    HS_ENTER("TC_PARSE_find_next_token");
    internal::check_block(search, "TC_PARSE_find_next_token", kind_bit(BlockKind::parser));
    if (!search || search->next >= search->tokens.size()) return nullptr;
    const PendingToken& pending = search->tokens[search->next++];
    TC_PARSE_token_s* token = static_cast<TC_PARSE_token_s*>(
        internal::alloc_block(sizeof(TC_PARSE_token_s), BlockKind::parser, true));
    token->kind = pending.kind;
    token->length = pending.length;
    if (pending.kind == TC_PARSE_TOKEN_ATTRIBUTE) {
        token->u.attribute_type = TC_PARSE_ATTRIBUTE_PART;
        token->object = NULL_TAG;
        token->first = internal::make_text(pending.name);
        token->second = nullptr;
    } else {
        token->u.unit = pending.unit;
    }
    return token;
}

// Releases the token with its operands and nulls the caller's reference.
void TC_PARSE_free_token(TC_PARSE_token_s** token) {
    HS_ENTER("TC_PARSE_free_token");
    if (!token || !*token) return;
    internal::check_block(*token, "TC_PARSE_free_token", kind_bit(BlockKind::parser));
    destroy_text((*token)->first, "TC_PARSE_free_token");
    destroy_text((*token)->second, "TC_PARSE_free_token");
    internal::free_block_of(*token, "TC_PARSE_free_token", kind_bit(BlockKind::parser));
    *token = nullptr;
}

// Tokens already handed out stay the caller's.
void TC_PARSE_free(TC_PARSE_search_p search) {
    HS_ENTER("TC_PARSE_free");
    if (!search) return;
    internal::check_block(search, "TC_PARSE_free", kind_bit(BlockKind::parser));
    search->~TC_PARSE_search_s();
    internal::free_block_of(search, "TC_PARSE_free", kind_bit(BlockKind::parser));
}

namespace Tarsel {

namespace {

// The earlier host's locale allocator serves TEXT_to_locale only; this
// string comes from the ordinary heap there, so SM_free takes it as the
// class promises in both generations.
#ifdef KESTAL_BUILD32
constexpr BlockKind kUStringLocale = BlockKind::string;
#else
constexpr BlockKind kUStringLocale = BlockKind::locale;
#endif

char* ustring_copy(const char* text) {
    return text ? internal::host_string(text, BlockKind::ustring) : nullptr;
}

void ustring_release(char* text) {
    internal::free_block_of(text, "UString", kind_bit(BlockKind::ustring));
}

}  // namespace

UString::UString() : m_text(nullptr) {}

UString::UString(const char* utf8) : m_text(ustring_copy(utf8 ? utf8 : "")) {}

UString::UString(const UString& other) : m_text(ustring_copy(other.m_text)) {}

UString& UString::operator=(const UString& other) {
    if (this != &other) {
        char* copy = ustring_copy(other.m_text);
        ustring_release(m_text);
        m_text = copy;
    }
    return *this;
}

UString::~UString() { ustring_release(m_text); }

bool UString::isEmpty() const { return !m_text || !m_text[0]; }

char* UString::to_locale() const {
    HS_ENTER("UString::to_locale");
    return internal::host_string(locale_of(utf8()), kUStringLocale);
}

const char* UString::utf8() const { return m_text ? m_text : ""; }

// Never cuts a character in two: a name longer than size - 1 bytes ends at
// the last whole UTF-8 character that fits.
void TemporaryNameString(const UString& name, char* buffer, int size) {
    HS_ENTER("TemporaryNameString");
    if (!buffer || size <= 0) return;
    const char* text = name.utf8();
    std::size_t length = std::strlen(text);
    std::size_t cut =
        length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
    if (cut < length) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::memcpy(buffer, text, cut);
    buffer[cut] = '\0';
}

}  // namespace Tarsel
