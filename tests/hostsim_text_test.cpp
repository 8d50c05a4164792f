// The simulated host's text services: text objects and their Unicode
// conversions, the host string class, and the annotation text parser.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.h"
#include "hostsim/hostsim.h"

namespace {

using hostsim::BlockKind;

// A text's content as a locale string, released the generation's way.
std::string locale_text(const TEXT_s* text) {
    // The host fills this pointer with a string the caller must release. The two builds release it
    // through different calls, while the text itself is left to the caller.
    char* locale = nullptr;
    TEXT_to_locale(&locale, text);
    // The bytes are copied before the release below ends the host string's life. std::string
    // cannot be built from null, so this relies on the conversion setting a string even for a null
    // text.
    std::string result = locale;
#ifdef KESTAL_BUILD32
    TEXT_free_locale(locale);
#else
    SM_free(locale);
#endif
    return result;
}

// The conversion is given no length, so the units need a closing 0. They are taken by value so
// that it can be appended here, and an empty list becomes just the terminator.
std::string converted(std::vector<TEXT_char_unit_t> units) {
    units.push_back(0);
    TEXT_s* text = nullptr;
    TEXT_cs_unicode_to_utf8(units.data(), &text);
    std::string result = locale_text(text);
    TEXT_free(text);
    return result;
}

class HostsimTextTest : public HostTest {};

TEST_F(HostsimTextTest, UnitsConvertToUtf8) {
    // The three units cover UTF-8 lengths of one, two and three bytes: 41, C3 A9 and E2 82 AC.
    EXPECT_EQ(converted({'A', 0xE9, 0x20AC}), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(converted({}), "");
#ifdef KESTAL_BUILD32
    EXPECT_EQ(converted({0x1F600}), "\xF0\x9F\x98\x80") << "a unit is a code point";
#else
    // The halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same character the other
    // build takes as one unit.
    EXPECT_EQ(converted({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80")
        << "a surrogate pair is one character";
#endif
}

// The composing switch breaks what a run's conversion normally is, the
// concatenation of its units' conversions: "e" and U+0301 converted in one
// call become U+00E9, converted one by one they stay two characters; reset()
// turns it off.
TEST_F(HostsimTextTest, ComposingConversionJoinsOnlyWhatOneCallConverts) {
    // CC 81 is U+0301 in UTF-8, so this is a plain "e" followed by a separate accent.
    const std::string apart = "Cafe\xCC\x81";
    EXPECT_EQ(converted({'C', 'a', 'f', 'e', 0x301}), apart) << "off by default";
    hostsim::set_composing_conversion(true);
    EXPECT_EQ(converted({'C', 'a', 'f', 'e', 0x301}), "Caf\xC3\xA9");
    // Each "e" and accent pair in the call is joined, not just the first: four units give two
    // characters.
    EXPECT_EQ(converted({'e', 0x301, 'e', 0x301}), "\xC3\xA9\xC3\xA9");
    // The accent is alone in its call and has no letter to join, so the sum stays decomposed even
    // with the switch on.
    EXPECT_EQ(converted({'C', 'a', 'f', 'e'}) + converted({0x301}), apart);
    hostsim::reset();
    EXPECT_EQ(converted({'C', 'a', 'f', 'e', 0x301}), apart);
}

#ifndef KESTAL_BUILD32
// The library converts one code unit at a time and appends the pieces: the
// two halves of a pair must join again into the one character.
TEST_F(HostsimTextTest, ACharacterBeyondTheBmpSurvivesUnitByUnitConversion) {
    const TEXT_char_unit_t units[] = {'a', 0xD83D, 0xDE00, 'b'};
    TEXT_s* gathered = nullptr;
    for (TEXT_char_unit_t unit : units) {
        const TEXT_char_unit_t one[] = {unit, 0};
        TEXT_s* piece = nullptr;
        TEXT_cs_unicode_to_utf8(one, &piece);
        // The piece is freed straight after the copy, so whatever is gathered must not depend on
        // the converted text.
        TEXT_s* copy = TEXT_copy(piece);
        TEXT_free(piece);
        // The first copy becomes the gathered text and is freed at the end under that name. Later
        // copies are only read by the append and must be freed here.
        if (!gathered) {
            gathered = copy;
        } else {
            // The append replaces its first text, so the result has to be stored back; the old
            // pointer must not be used again.
            gathered = TEXT_append(gathered, copy);
            TEXT_free(copy);
        }
    }
    // The literal is split because "\x80b" would be read as one longer hex escape, "b" being a hex
    // digit.
    EXPECT_EQ(locale_text(gathered),
              "a\xF0\x9F\x98\x80"
              "b");
    TEXT_free(gathered);
}

TEST_F(HostsimTextTest, ALoneSurrogateBecomesTheReplacementCharacterInLocaleStrings) {
    EXPECT_EQ(converted({'x', 0xD83D}), "x\xEF\xBF\xBD");
    EXPECT_EQ(converted({0xDE00, 'y'}), "\xEF\xBF\xBDy");
    EXPECT_EQ(converted({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD")
        << "halves in the wrong order";
}
#endif

TEST_F(HostsimTextTest, AppendLeavesTheSecondTextToTheCaller) {
    TEXT_s* a = TEXT_init_string("left ");
    TEXT_s* b = TEXT_init_string("right");
    a = TEXT_append(a, b);
    EXPECT_EQ(locale_text(a), "left right");
    EXPECT_EQ(locale_text(b), "right");
    // One block is the joined text and the other is b; a first text that outlived the append would
    // make it three.
    EXPECT_EQ(hostsim::live_blocks(BlockKind::text), 2u) << "the first text is replaced, not kept";
    TEXT_free(a);
    TEXT_free(b);
}

TEST_F(HostsimTextTest, NoTextGivesAnEmptyLocaleString) {
    EXPECT_EQ(locale_text(nullptr), "");
    TEXT_free(nullptr);
}

TEST_F(HostsimTextTest, UStringIsEmptyOnlyWithoutText) {
    Tarsel::UString none;
    Tarsel::UString blank("");
    Tarsel::UString name("FRONT");
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_FALSE(name.isEmpty());
    Tarsel::UString copy = name;
    none = copy;
    EXPECT_STREQ(none.utf8(), "FRONT");
    // The four are none, blank, name and copy: a string without text counts too, and the
    // assignment leaves no extra block behind.
    EXPECT_EQ(hostsim::live_blocks(BlockKind::ustring), 4u);
}

TEST_F(HostsimTextTest, TemporaryNameStringCopiesAtMostSizeBytesWithTheTerminator) {
    // The size includes the terminator: "FRONT" needs 6, and with 5 only "FRON" fits. A character
    // is copied whole or not at all, so V plus a two-byte character needs 1 + 2 + 1 = 4, and 3
    // leaves just "V".
    struct Case {
        const char* name;
        int size;
        const char* expected;
    } cases[] = {
        {"FRONT", 32, "FRONT"},
        {"FRONT", 6, "FRONT"},
        {"FRONT", 5, "FRON"},
        {"FRONT", 1, ""},
        {"V\xC3\xBC"
         "E",
         3, "V"},  // the two-byte character does not fit whole
        {"V\xC3\xBC"
         "E",
         4, "V\xC3\xBC"},
        {"\xE2\x82\xAC", 3, ""},  // three bytes need a size of 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.size));
        char buffer[40];
        // The fill holds no zero byte, so a terminator found inside it was written by the call.
        // The largest size, 32, keeps buffer[c.size] within the 40 bytes.
        std::memset(buffer, '#', sizeof buffer);
        Tarsel::TemporaryNameString(Tarsel::UString(c.name), buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "nothing written beyond size bytes";
    }
}

// ---------------------------------------------------------------- parser

// The parser's tokens over lines, written as text: a character token as its
// character, an attribute reference as [NAME], a line break as |, any other
// kind as <kind>. Checks each attribute token's fields on the way.
std::string parse(const std::vector<std::string>& lines) {
    std::vector<TEXT_s*> texts;
    for (const std::string& line : lines) texts.push_back(TEXT_init_string(line.c_str()));
    // The input only points into texts, so the vector must not change while the parser is in use,
    // and its texts are freed after the parser.
    TEXT_lines_s input{static_cast<int>(texts.size()), texts.data()};
    TC_PARSE_search_p search = TC_PARSE_init_search(TC_PARSE_MODE_RESOLVE, &input, false, true);
    std::string out;
    while (TC_PARSE_token_s* token = TC_PARSE_find_next_token(search)) {
        if (token->kind == TC_PARSE_TOKEN_CHARACTER) {
            // Each unit is converted by itself, so where units are surrogate halves, a character
            // beyond the BMP would come out as two replacement characters. The lines parsed here
            // are plain ASCII.
            const TEXT_char_unit_t one[] = {token->u.unit, 0};
            TEXT_s* text = nullptr;
            TEXT_cs_unicode_to_utf8(one, &text);
            out += locale_text(text);
            TEXT_free(text);
        } else if (token->kind == TC_PARSE_TOKEN_ATTRIBUTE) {
            EXPECT_EQ(token->u.attribute_type, TC_PARSE_ATTRIBUTE_PART);
            EXPECT_EQ(token->object, 0u);
            EXPECT_EQ(token->second, nullptr);
            out += "[" + locale_text(token->first) + "]";
        } else if (token->kind == TC_PARSE_TOKEN_LINE_BREAK) {
            out += "|";
        } else {
            out += "<" + std::to_string(token->kind) + ">";
        }
        // The call takes the pointer's address and sets it to null, which the next check confirms;
        // each token is freed before the next one is asked for.
        TC_PARSE_free_token(&token);
        EXPECT_EQ(token, nullptr);
    }
    TC_PARSE_free(search);
    for (TEXT_s* text : texts) TEXT_free(text);
    return out;
}

TEST_F(HostsimTextTest, ParserYieldsCharactersAttributeReferencesAndLineBreaks) {
    // In "x$${A}y" the escape yields "${" and the rest follows as plain characters, while an
    // unclosed "${A" comes through unchanged. An empty line adds only its break, so three lines
    // with an empty middle give "one||[X]". No input holds "[" or "|", which keeps the written
    // form unambiguous.
    struct Case {
        std::vector<std::string> lines;
        const char* tokens;
    } cases[] = {
        {{"AB 1"}, "AB 1"},
        {{"${TITLE} end"}, "[TITLE] end"},
        {{"Part ${NO} rev"}, "Part [NO] rev"},
        {{"Made by ${AUTHOR}"}, "Made by [AUTHOR]"},
        {{"${A}${B}${C}"}, "[A][B][C]"},
        {{"x$${A}y"}, "x${A}y"},  // $${ is a literal ${
        {{"open ${A"}, "open ${A"},
        {{"$", "{A}", "${"}, "$|{A}|${"},  // a reference does not span lines
        {{"one", "", "${X}"}, "one||[X]"},
        {{"last"}, "last"},  // no break after the last line
        {{}, ""},
        {{"$$ {$}"}, "$$ {$}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        EXPECT_EQ(parse(c.lines), c.tokens);
    }
}

TEST_F(HostsimTextTest, ACharacterTokenCarriesOneUnitOfTheGeneration) {
    TEXT_s* line = TEXT_init_string("\xC3\xA9\xF0\x9F\x98\x80");  // U+00E9 U+1F600
    TEXT_lines_s input{1, &line};
    TC_PARSE_search_p search = TC_PARSE_init_search(TC_PARSE_MODE_RESOLVE, &input, false, true);
#ifdef KESTAL_BUILD32
    const std::vector<uint32_t> expected = {0xE9, 0x1F600};
#else
    const std::vector<uint32_t> expected = {0xE9, 0xD83D, 0xDE00};
#endif
    // The element type is wide enough for the units of both builds, so one comparison serves
    // either.
    std::vector<uint32_t> units;
    while (TC_PARSE_token_s* token = TC_PARSE_find_next_token(search)) {
        EXPECT_EQ(token->kind, TC_PARSE_TOKEN_CHARACTER);
        units.push_back(token->u.unit);
        // Counted while the token is still held; a block left over from an earlier token would
        // raise the number on the next round.
        EXPECT_EQ(hostsim::live_blocks(BlockKind::parser), 2u) << "the parser and the token";
        TC_PARSE_free_token(&token);
    }
    EXPECT_EQ(units, expected);
    TC_PARSE_free(search);
    TEXT_free(line);
}

TEST_F(HostsimTextTest, AnotherParserModeIsAHostErrorNamingIt) {
#ifdef KESTAL_BUILD32
    const int wrong = 62;
#else
    const int wrong = 21;
#endif
    TEXT_s* line = TEXT_init_string("x");
    TEXT_lines_s input{1, &line};
    try {
        TC_PARSE_init_search(wrong, &input, false, true);
        // Reached only when the call returns instead of throwing, which would otherwise let the
        // test pass unnoticed.
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::bad_argument_code);
        EXPECT_NE(std::string(e.what()).find("mode " + std::to_string(wrong)), std::string::npos)
            << e.what();
    }
    // Freed after the catch, so the text is released whether or not the expected error came.
    TEXT_free(line);
}

TEST_F(HostsimTextTest, AttributeValuesComeFromTheWorkPart) {
    hostsim::Part part;
    part.attributes["TITLE"] = "Bracket \xC3\xA9";
    part.attributes["EMPTY"] = "";
    hostsim::load(part);
    const tag_t work = CONTEXT_ask_work_part();
    // A missing attribute is not an error: the call still returns 0 and leaves value null. An
    // attribute with an empty value gives a text of no characters instead, and names match by
    // case, so "title" is not found.
    struct Case {
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"TITLE", true, "Bracket \xC3\xA9"},
        {"EMPTY", true, ""},
        {"NONE", false, ""},
        {"title", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEXT_s* name = TEXT_init_string(c.name);
        TEXT_s* value = nullptr;
        EXPECT_EQ(ANN_TEXT_ask_attr_value_str(nullptr, work, TC_PARSE_ATTRIBUTE_PART, 0, name,
                                              nullptr, &value),
                  0);
        EXPECT_EQ(value != nullptr, c.found);
        if (value) {
            EXPECT_EQ(locale_text(value), c.value);
        }
        TEXT_free(value);
        TEXT_free(name);
    }
    TEXT_s* name = TEXT_init_string("TITLE");
    TEXT_s* value = TEXT_init_string("stale");
    // The failing call below sets value to null without freeing what it pointed to, so this second
    // pointer is the only way left to release the old text.
    TEXT_s* stale = value;
    EXPECT_NE(ANN_TEXT_ask_attr_value_str(nullptr, work, 99, 0, name, nullptr, &value), 0);
    EXPECT_EQ(value, nullptr);
    TEXT_free(stale);
    TEXT_free(name);
    hostsim::unload();
}

}  // namespace
