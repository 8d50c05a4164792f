/*
 * Host text objects (UTF-8 inside), locale strings, the host's Unicode string
 * class and the annotation text parser with attribute references.
 */
#include <cstring>
#include <new>
#include <string>

#include "hs_internal.h"

struct TEXT_s {
    std::string utf8;
};

struct TC_PARSE_search_s {
    int unused;
};

namespace hostsim {
namespace internal {
TEXT_s* make_text(const std::string& utf8) {
    void* block = alloc_block(sizeof(TEXT_s), BlockKind::text, false);
    return new (block) TEXT_s{utf8};
}
const std::string& text_utf8(const TEXT_s* text) { return text->utf8; }
}  // namespace internal
}  // namespace hostsim

using namespace hostsim;

TEXT_s* TEXT_init_string(const char* locale_string) {
    return internal::make_text(locale_string ? locale_string : "");
}
TEXT_s* TEXT_copy(const TEXT_s* text) { return text ? internal::make_text(text->utf8) : nullptr; }
TEXT_s* TEXT_append(TEXT_s* a, const TEXT_s* b) {
    if (b) a->utf8 += b->utf8;
    return a;
}
void TEXT_free(TEXT_s* text) {
    if (!text) return;
    text->~TEXT_s();
    internal::free_block(text, "TEXT_free");
}
void TEXT_to_locale(char** out, const TEXT_s* text) {
    *out = internal::host_string(text ? text->utf8 : std::string(), BlockKind::locale);
}
#ifdef KESTAL_BUILD32
void TEXT_free_locale(char* string) { internal::free_block(string, "TEXT_free_locale"); }
#endif
void TEXT_cs_unicode_to_utf8(const TEXT_char_unit_t*, TEXT_s** out) { *out = internal::make_text(""); }

int ANN_TEXT_ask_attr_value_str(void*, tag_t, TC_PARSE_attribute_type_t, tag_t, const TEXT_s*,
                                const TEXT_s*, TEXT_s** value) {
    *value = nullptr;
    return 0;
}
TC_PARSE_search_p TC_PARSE_init_search(int, const TEXT_lines_s*, bool, bool) {
    return static_cast<TC_PARSE_search_p>(
        internal::alloc_block(sizeof(TC_PARSE_search_s), BlockKind::parser, true));
}
TC_PARSE_token_s* TC_PARSE_find_next_token(TC_PARSE_search_p) { return nullptr; }
void TC_PARSE_free_token(TC_PARSE_token_s** token) {
    if (*token) internal::free_block(*token, "TC_PARSE_free_token");
    *token = nullptr;
}
void TC_PARSE_free(TC_PARSE_search_p search) {
    if (search) internal::free_block(search, "TC_PARSE_free");
}

namespace Tarsel {

UString::UString() : m_text(nullptr) {}
UString::UString(const char* utf8)
    : m_text(internal::host_string(utf8 ? utf8 : "", BlockKind::ustring)) {}
UString::UString(const UString& other)
    : m_text(other.m_text ? internal::host_string(other.m_text, BlockKind::ustring) : nullptr) {}
UString& UString::operator=(const UString& other) {
    if (this != &other) {
        char* copy = other.m_text ? internal::host_string(other.m_text, BlockKind::ustring) : nullptr;
        if (m_text) internal::free_block(m_text, "UString");
        m_text = copy;
    }
    return *this;
}
UString::~UString() {
    if (m_text) internal::free_block(m_text, "UString");
}
bool UString::isEmpty() const { return !m_text || !m_text[0]; }
char* UString::to_locale() const { return internal::host_string(utf8(), BlockKind::locale); }
const char* UString::utf8() const { return m_text ? m_text : ""; }

void TemporaryNameString(const UString& name, char* buffer, int size) {
    if (size <= 0) return;
    std::strncpy(buffer, name.utf8(), size - 1);
    buffer[size - 1] = 0;
}

}  // namespace Tarsel
