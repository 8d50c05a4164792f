// Annotation text capture: a block's lines joined with nothing between them,
// attribute references replaced by their values wherever they stand, block
// parameters copied, and every host block returned, also when a host call
// fails part-way.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestal_ann.h"
#include "kestal_test.h"

namespace {

class AnnText : public HostTest {};

// Captures the text blocks of tag, hands them to check, releases them.
template <class F>
void with_texts(tag_t tag, F&& check) {
    int count = -1;
    ann_text_s* texts = nullptr;
    ann_ask_texts(tag, &count, &texts);
    check(count, texts);
    ann_free_texts(count, texts);
}

struct ResolveCase {
    const char* name;
    std::vector<std::string> lines;
    const char* expected;
};

// Attributes X = "v", Y = "w"; NOPE is not an attribute of the part.
TEST_F(AnnText, BlockLinesResolveToOneString) {
    const std::vector<ResolveCase> cases = {
        {"one line", {"Hello"}, "Hello"},
        {"three lines, nothing between", {"ab", "cd", "ef"}, "abcdef"},
        {"attribute first", {"${X} tail"}, "v tail"},
        {"attribute in the middle", {"head ${X} tail"}, "head v tail"},
        {"attribute last", {"head ${X}"}, "head v"},
        {"several in a row", {"${X}${Y}${X}"}, "vwv"},
        {"only an attribute", {"${Y}"}, "w"},
        {"attributes on two lines", {"a${X}", "${Y}b"}, "avwb"},
        {"unresolvable adds nothing", {"a ${NOPE} b"}, "a  b"},
        {"non-BMP character survives", {"\xF0\x9D\x84\x9E clef"}, "\xF0\x9D\x84\x9E clef"},
        {"non-BMP beside an attribute", {"${X}\xF0\x9F\x98\x80${Y}"}, "v\xF0\x9F\x98\x80w"},
        {"accented letters", {"Ma\xC3\x9F ", "\xC3\xA9t\xC3\xA9"}, "Ma\xC3\x9F \xC3\xA9t\xC3\xA9"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::Part part;
        part.attributes["X"] = "v";
        part.attributes["Y"] = "w";
        part.note(101).with_text(c.lines);
        hostsim::load(part);
        with_texts(101, [&](int count, ann_text_s* texts) {
            ASSERT_EQ(count, 1);
            ASSERT_EQ(texts[0].line_count, 1);
            ASSERT_NE(texts[0].lines, nullptr);
            EXPECT_STREQ(texts[0].lines[0], c.expected);
        });
    }
}

// The capture converts a run of characters in one call, which gives what
// converting each character token by itself gives only on a host where a run
// converts to the concatenation of its units' conversions. A host that
// composes within one call ("e" and U+0301 into U+00E9) gets another capture.
TEST_F(AnnText, CaptureAssumesARunConvertsAsItsUnits) {
    hostsim::Part part;
    part.note(101).with_text({"Cafe\xCC\x81"});
    hostsim::load(part);
    const struct {
        bool composing;
        const char* captured;
    } cases[] = {{false, "Cafe\xCC\x81"}, {true, "Caf\xC3\xA9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composing);
        hostsim::set_composing_conversion(c.composing);
        with_texts(101, [&](int count, ann_text_s* texts) {
            ASSERT_EQ(count, 1);
            ASSERT_EQ(texts[0].line_count, 1);
            EXPECT_STREQ(texts[0].lines[0], c.captured);
        });
    }
    hostsim::set_composing_conversion(false);
}

TEST_F(AnnText, ResolveTextTakesLocaleLines) {
    hostsim::Part part;
    part.attributes["X"] = "value";
    hostsim::load(part);
    char first[] = "<${X}";
    char second[] = ">";
    char* lines[] = {first, second};
    char* resolved = ann_resolve_text(lines, 2);
    ASSERT_NE(resolved, nullptr);
    EXPECT_STREQ(resolved, "<value>");
    host_free_locale(resolved);
}

TEST_F(AnnText, BlocksKeepTheirParametersAndOrder) {
    hostsim::Part part;
    hostsim::Annotation& note = part.note(101);
    note.with_text({"first"}, 0.125).with_text({"second"}, 0.3);
    note.texts[1].font = 7;
    note.texts[1].density = 3;
    note.texts[1].justification = 5;
    note.texts[1].color = 186;
    hostsim::load(part);
    with_texts(101, [](int count, ann_text_s* texts) {
        ASSERT_EQ(count, 2);
        EXPECT_STREQ(texts[0].lines[0], "first");
        EXPECT_EQ(texts[0].char_size, 0.125);
        EXPECT_STREQ(texts[1].lines[0], "second");
        EXPECT_EQ(texts[1].font, 7);
        EXPECT_EQ(texts[1].density, 3);
        EXPECT_EQ(texts[1].justification, 5);
        EXPECT_EQ(texts[1].color, 186);
        EXPECT_EQ(texts[1].char_size, 0.3);
    });
}

// A block with no lines and one whose text the host cannot give both count,
// with no line; an annotation without blocks has none at all.
TEST_F(AnnText, BlocksWithoutLinesStillCount) {
    hostsim::Part part;
    hostsim::Annotation& note = part.note(101);
    note.with_text({}).with_text({"kept"}).with_text({"hidden"});
    note.texts[2].unavailable = true;
    note.texts[2].color = 4;
    part.note(102);
    hostsim::load(part);
    with_texts(101, [](int count, ann_text_s* texts) {
        ASSERT_EQ(count, 3);
        EXPECT_EQ(texts[0].line_count, 0);
        EXPECT_EQ(texts[0].lines, nullptr);
        EXPECT_EQ(texts[1].line_count, 1);
        EXPECT_EQ(texts[2].line_count, 0);
        EXPECT_EQ(texts[2].lines, nullptr);
        EXPECT_EQ(texts[2].color, 4);
    });
    with_texts(102, [](int count, ann_text_s* texts) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(texts, nullptr);
    });
}

// A block whose tokens give no text at all is stored as an empty string.
TEST_F(AnnText, BlockOfOnlyUnresolvableAttributesIsEmpty) {
    hostsim::Part part;
    part.note(101).with_text({"${NOPE}", "${GONE}"});
    hostsim::load(part);
    with_texts(101, [](int count, ann_text_s* texts) {
        ASSERT_EQ(count, 1);
        ASSERT_EQ(texts[0].line_count, 1);
        EXPECT_STREQ(texts[0].lines[0], "");
    });
}

// The text calls of one block: a run of ordinary characters is converted in
// one call and appended as it is (no copy); each half of a surrogate pair is
// converted by itself, so that the host joins them; an attribute value is
// appended as the host gave it.
TEST_F(AnnText, TextCallsFollowTheRunsOfCharacters) {
    hostsim::Part part;
    part.attributes["X"] = "v";
    // Runs "ab", then the value of X, then "cd" + "e" (one run across the
    // line break), the high half, the low half, "f". The earlier host's units
    // are code points: the clef is an ordinary unit there, in the run.
    part.note(101).with_text({"ab${X}cd",
                              "e\xF0\x9D\x84\x9E"
                              "f"});
    hostsim::load(part);
    const std::map<std::string, unsigned long> before = hostsim::all_calls();
    auto calls = [&](const char* name) {
        auto it = before.find(name);
        return hostsim::calls(name) - (it == before.end() ? 0 : it->second);
    };
    with_texts(101, [](int count, ann_text_s* texts) {
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(texts[0].lines[0],
                     "abvcde\xF0\x9D\x84\x9E"
                     "f");
    });
#ifdef KESTAL_BUILD32
    const unsigned long conversions = 2, tokens = 9;
#else
    const unsigned long conversions = 5, tokens = 10;
#endif
    EXPECT_EQ(calls("TEXT_cs_unicode_to_utf8"), conversions);
    EXPECT_EQ(calls("TEXT_append"), conversions);  // the first run is the text, X appended
    EXPECT_EQ(calls("TEXT_copy"), 0u);
    EXPECT_EQ(calls("ANN_TEXT_ask_attr_value_str"), 1u);
    // Every token (the line break one too) taken and released, then the end;
    // each line to a locale string and back, the gathered text once.
    EXPECT_EQ(calls("TC_PARSE_find_next_token"), tokens + 1);
    EXPECT_EQ(calls("TC_PARSE_free_token"), tokens);
    EXPECT_EQ(calls("TEXT_init_string"), 2u);
    EXPECT_EQ(calls("TEXT_to_locale"), 3u);
}

// A host error at any step of the capture passes on; what was captured up to
// then is released by ann_free_texts and the scratch blocks by the capture.
TEST_F(AnnText, HostErrorPartWayLeavesNothingLive) {
    std::vector<std::pair<const char*, unsigned long>> faults = {
        {"ANN_TEXT_ask_text", 2},
        {"TEXT_to_locale", 2},
        {"TEXT_init_string", 2},
        {"TC_PARSE_init_search", 1},
        {"TC_PARSE_find_next_token", 4},
        {"TEXT_cs_unicode_to_utf8", 3},
        {"TEXT_append", 2},
        {"ANN_TEXT_ask_attr_value_str", 1},
        {"TC_PARSE_free_token", 3},
        {"TC_PARSE_free", 1},
        {"SM_alloc_persistent", 1},
        {"SM_alloc", 1},
        {"SM_alloc", 2},
    };
#ifndef KESTAL_BUILD32
    // The halves of the clef, each converted and appended by itself.
    faults.push_back({"TEXT_cs_unicode_to_utf8", 5});
    faults.push_back({"TEXT_append", 4});
#endif
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.first);
        hostsim::reset();
        hostsim::Part part;
        part.attributes["X"] = "v";
        // The second block has more lines than the capture keeps on the
        // stack: its scratch arrays are host blocks.
        part.note(101)
            .with_text({"ab${X}", "cd"})
            .with_text({"e\xF0\x9D\x84\x9E"
                        "f",
                        "g", "g", "g", "g", "g", "g", "g", "g"});
        hostsim::load(part);
        hostsim::fail_call(fault.first, fault.second, codes::injected);
        int count = 0;
        ann_text_s* texts = nullptr;
        EXPECT_THROW(ann_ask_texts(101, &count, &texts), Tarsel::Error::Exception);
        EXPECT_TRUE(hostsim::fault_fired());
        hostsim::clear_faults();
        ann_free_texts(count, texts);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

}  // namespace
