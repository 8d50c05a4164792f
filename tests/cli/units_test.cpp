/*
 * kestal-check's own pieces that a run of the tool shows only in part: the
 * UTF-8 repair and the escaping for each target, pointer tokens, the field
 * differences and the attribute references, the JUnit text, dates and
 * SHA-256 digests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <map>
#include <string>
#include <vector>

#include "dates.h"
#include "fields.h"
#include "outputs.h"
#include "provenance.h"
#include "text.h"

namespace {

using kestal_check::FieldDiff;

// Drives kestal_check and hostsim functions directly, mostly through tables of an input and its
// exact expected output, so a changed byte in a message or an escape fails here. The tests on
// field differences and on reading a result back build the input structures themselves and pass
// them through several functions in turn. The tests share no mutable state and need no order among
// themselves. This constant, the three UTF-8 bytes of U+FFFD, is what they expect wherever a byte
// or character was replaced.
const std::string kReplacement = "\xEF\xBF\xBD";

// Dates as waivers and --expires write them: real days only, leap years by
// the civil calendar's rules, nothing but YYYY-MM-DD.
TEST(ToolUnits, DatesAreDaysThatExist) {
    using namespace std::chrono;
    const struct {
        const char* text;
        // An empty optional marks text that must be refused. Year 0 is a real result, since the
        // civil calendar in std::chrono has it, so it must not be taken for a failure.
        std::optional<year_month_day> date;
    } cases[] = {
        {"2027-01-04", year(2027) / January / 4},
        {"2024-02-29", year(2024) / February / 29},  // divisible by 4
        {"2000-02-29", year(2000) / February / 29},  // by 400
        {"1900-02-29", std::nullopt},                // by 100, not 400
        {"2027-02-29", std::nullopt},
        {"2027-04-31", std::nullopt},
        {"2027-12-31", year(2027) / December / 31},
        {"2027-13-01", std::nullopt},
        {"2027-00-10", std::nullopt},
        {"2027-01-00", std::nullopt},
        {"0000-01-01", year(0) / January / 1},
        {"2027-1-04", std::nullopt},
        {"2027-01-04 ", std::nullopt},
        {"+027-01-04", std::nullopt},
        {"2027/01/04", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kestal_check::parse_date(c.text), c.date) << c.text;
    const std::string today = kestal_check::utc_today();
    // ASSERT, not EXPECT: the next line dereferences the optional, which is undefined when the
    // parse gave nothing.
    ASSERT_TRUE(kestal_check::parse_date(today)) << today;
    EXPECT_EQ(*kestal_check::parse_date(today), kestal_check::utc_today_date());
}

// The digests records, pair lists and waiver files carry: SHA-256 as the
// FIPS 180-2 examples and NIST's test vectors give it.
TEST(ToolUnits, Sha256DigestsAreTheStandardOnes) {
    // The padding adds one marker byte and an 8-byte length, then fills up to a 64-byte block. 55
    // bytes just fit one block (55 + 1 + 8 = 64), 56 spill into a second, and 64 fill a block so
    // that the padding stands alone in the next.
    const struct {
        // A std::string, because the row with a NUL inside needs its length given: as a plain C
        // string "a\0b" would end after the "a".
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding's boundary (55, 56 and 64 bytes) and a NUL
        // inside, as Python's hashlib gives them.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    // The digest carries its algorithm as a prefix, so the table's bare hex gets "sha256:" in
    // front. The failure message is cut to 60 bytes because one row holds a million.
    for (const auto& c : cases)
        EXPECT_EQ(kestal_check::sha256_digest(c.bytes), std::string("sha256:") + c.hex)
            << c.bytes.substr(0, 60);
}

TEST(ToolUnits, InvalidUtf8BecomesReplacementCharacters) {
    // The repair gives one U+FFFD per bad byte, not one per broken character: the cut F0 9F 98
    // becomes three. C0 AF would decode to 2F, a slash written too long, ED A0 80 to D800, and F4
    // 90 80 80 to 110000, one past the last code point, so their bytes are replaced one by one
    // too.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "Object = 7\n", "Object = 7\n"},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a cut two-byte character", "ab\xC3", "ab" + kReplacement},
        {"a cut four-byte character", "x\xF0\x9F\x98",
         "x" + kReplacement + kReplacement + kReplacement},
        {"a lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
        {"an overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"a surrogate half", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"bytes that never occur", "\xFE\xFF", kReplacement + kReplacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Valid input must come back byte for byte, which the JUnit test below relies on to check
        // a whole document.
        EXPECT_EQ(kestal_check::valid_utf8(c.in), c.out);
    }
}

// Each target's escaping over the characters that can hurt it: markup, the
// control characters, the noncharacters XML refuses, bytes that are not UTF-8.
TEST(ToolUnits, EachTargetEscapesWhatItCannotHold) {
    // Some literals are split after \x9B because a hex escape takes every hex digit that follows:
    // unsplit, the "31" of "31m" would be read into it.
    struct Case {
        const char* name;
        std::string in, xml, html, terminal;
    } cases[] = {
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;", "a&lt;b&gt;&amp;&quot;c&#39;",
         "a<b>&\"c'"},
        {"tab, line feed, carriage return", "a\tb\nc\rd", "a\tb\nc\rd",
         "a\tb\nc" + kReplacement + "d", "a\tb\nc\\u000Dd"},
        {"ESC and BEL", "\x1b]0;x\x07", kReplacement + "]0;x" + kReplacement,
         kReplacement + "]0;x" + kReplacement, "\\u001B]0;x\\u0007"},
        {"DEL", "a\x7f", "a\x7f", "a" + kReplacement, "a\\u007F"},
        {"a C1 control (CSI)",
         "a\xC2\x9B"
         "31m",
         "a\xC2\x9B"
         "31m",
         "a\xC2\x9B"
         "31m",
         "a\\u009B31m"},
        {"a lone byte a C1 control in Latin-1",
         "a\x9B"
         "31m",
         "a" + kReplacement + "31m", "a" + kReplacement + "31m", "a" + kReplacement + "31m"},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE \xEF\xBF\xBF", kReplacement + " " + kReplacement,
         "\xEF\xBF\xBE \xEF\xBF\xBF", "\xEF\xBF\xBE \xEF\xBF\xBF"},
        {"U+FFFD and a four-byte character", "\xEF\xBF\xBD \xF0\x9F\x98\x80",
         "\xEF\xBF\xBD \xF0\x9F\x98\x80", "\xEF\xBF\xBD \xF0\x9F\x98\x80",
         "\xEF\xBF\xBD \xF0\x9F\x98\x80"},
        {"a cut character", "\xC3", kReplacement, kReplacement, kReplacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kestal_check::xml_escape(c.in), c.xml);
        EXPECT_EQ(kestal_check::html_escape(c.in), c.html);
        // With true, tabs and line feeds stay as they are, for text that may span lines; the
        // carriage return is still escaped.
        EXPECT_EQ(kestal_check::terminal_text(c.in, true), c.terminal);
    }
    // With false the same two characters are escaped as well, so the result stays on one line.
    EXPECT_EQ(kestal_check::terminal_text("a\tb\nc", false), "a\\u0009b\\u000Ac");
    EXPECT_EQ(kestal_check::one_line("x\ny"), "x\\u000Ay");
}

TEST(ToolUnits, ControlCharactersAndPointerTokens) {
    // The bytes C3 A9 are above 7F but form a letter, so they must not count as a control
    // character.
    EXPECT_FALSE(kestal_check::has_control("plain \xC3\xA9 text"));
    // Tab and line feed count as control characters here, although terminal_text can let them
    // through.
    for (const char* text : {"a\tb", "\x1b", "a\x7f", "\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(kestal_check::has_control(text));
    }
    // The tilde has to be escaped before the slash, or in a single pass. Slash first would give
    // "a~1b~c", and the tilde step would then spoil it to "a~01b~0c".
    EXPECT_EQ(kestal_check::pointer_token("a/b~c"), "a~1b~0c");
    // "/" is valid because it names the key that is the empty string. The empty pointer, which
    // JSON Pointer uses for the whole document, is refused here. A tilde must be followed by 0 or
    // 1, so "/a~" and "/a~2" fail.
    struct Case {
        const char* pointer;
        bool valid;
    } cases[] = {{"/annotations/0/texts", true}, {"/a~0b/c~1d", true}, {"/", true},    {"", false},
                 {"annotations", false},         {"/a~", false},       {"/a~2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        EXPECT_EQ(kestal_check::valid_pointer(c.pointer), c.valid);
    }
}

// Workflow commands end at a newline and split properties at ':' and ','.
TEST(ToolUnits, WorkflowEscapesLeaveNoWayToEndTheCommand) {
    // The "::" may stay in the data: with the line break before it encoded, it no longer starts a
    // line and cannot open a second command.
    EXPECT_EQ(kestal_check::escape_workflow_data("100% done\r\n::warning::x"),
              "100%25 done%0D%0A::warning::x");
    // A property also needs ',' and ':' encoded, as %2C and %3A, because these separate it from
    // the next property and from the message.
    EXPECT_EQ(kestal_check::escape_workflow_property("a,b:c%\nd"), "a%2Cb%3Ac%25%0Ad");
    // The percent sign is encoded too; otherwise text that already reads "%0A" would be decoded
    // into a real newline.
    EXPECT_EQ(kestal_check::escape_workflow_data("%0A"), "%250A");
    EXPECT_EQ(kestal_check::escape_workflow_data("cut \xC3"), "cut " + kReplacement);
    EXPECT_EQ(kestal_check::escape_workflow_data("\x1b]0;x\x07 \xC2\x9B\t"),
              "\\u001B]0;x\\u0007 \\u009B\t");
}

TEST(ToolUnits, FieldDifferencesByPointer) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        // An empty list means no difference: 110 and 110.0 are equal as numbers. The deltas are
        // exact decimals, where a subtraction of doubles would give 0.19999999999999998 for 0.3 -
        // 0.1 and lose the 1.5 next to 1e20. Inside a text, [-x-] marks what was removed and {+x+}
        // what was inserted.
        std::vector<std::string> lines;  // path: how it changed
    } cases[] = {
        {"a point moved: its element, the delta of the two numbers",
         R"({"origin": [110, 131, 0]})",
         R"({"origin": [110, 116, 0]})",
         {"/a/origin/1: 131 -> 116  (-15)"}},
        {"same numbers written differently",
         R"({"origin": [110, 131, 0]})",
         R"({"origin": [110.0, 131, 0.0]})",
         {}},
        {"reals in their shortest exact form, the delta in decimal",
         R"({"p": [588.6461246259737, 572.1734145438029, 0.1, 1e20, -0.5]})",
         R"({"p": [588.6461246259737, 572.6734145438029, 0.3, 1.5, 2]})",
         {"/a/p/1: 572.1734145438029 -> 572.6734145438029  (+0.5)", "/a/p/2: 0.1 -> 0.3  (+0.2)",
          "/a/p/3: 1e+20 -> 1.5  (-99999999999999999998.5)", "/a/p/4: -0.5 -> 2  (+2.5)"}},
        {"edlines element by element",
         R"({"lines": [{"edlines": [[0, 0, 1, 1], [2, 2, 3, 3]]}]})",
         R"({"lines": [{"edlines": [[0, 0, 1, 1], [2, 2, 3, 4]]}]})",
         {"/a/lines/0/edlines/1/3: 3 -> 4  (+1)"}},
        {"an element more",
         R"({"terminators": [{"view": 1}]})",
         R"({"terminators": [{"view": 1}, {"view": 2}]})",
         {"/a/terminators/1: (absent) -> {\"view\": 2}"}},
        {"a key gone and one new",
         R"({"retained": true, "name": "N"})",
         R"({"name": "N", "sheet": 5})",
         {"/a/retained: true -> (absent)", "/a/sheet: (absent) -> 5"}},
        {"a text line: the changed span marked",
         R"({"texts": [{"lines": ["A", "BREAK ALL SHARP EDGES 0.5 X 45"]}]})",
         R"({"texts": [{"lines": ["A", "BREAK ALL SHARP EDGES 0.3 X 45"]}]})",
         {"/a/texts/0/lines/1: \"BREAK ALL SHARP EDGES 0.[-5-]{+3+} X 45\""}},
        {"a text: only removed, only inserted, escapes kept",
         R"({"name": "TOP@1", "class_name": "a\"b"})",
         R"({"name": "TOP", "class_name": "a\"\nb"})",
         {"/a/class_name: \"a\\\"{+\\n+}b\"", "/a/name: \"TOP[-@1-]\""}},
        {"keys that need escaping",
         R"({"a/b~c": 1})",
         R"({"a/b~c": 2})",
         {"/a/a~1b~0c: 1 -> 2  (+1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FieldDiff> fields;
        // "/a" is the pointer of the compared value itself, put before each path found below it.
        // nlohmann::json keeps object keys sorted, which is why class_name comes before name in
        // the expected lines whatever the order in the text.
        kestal_check::diff_values(nlohmann::json::parse(c.before), nlohmann::json::parse(c.after),
                                  "/a", &fields);
        std::vector<std::string> lines;
        for (const FieldDiff& f : fields)
            lines.push_back(f.path + ": " + kestal_check::field_change(f));
        // Compares the whole list, so an extra line, a missing one or another order fails as well.
        EXPECT_EQ(lines, c.lines);
    }
}

// The field differences come from each changed object's own bytes in the
// part files, found by the byte ranges the first read kept: the rest of a
// file is never parsed again (bytes spoilt after the read, outside those
// ranges, change nothing), and a range that no longer holds its object
// gives no fields for it rather than another object's.
TEST(ToolUnits, FieldDifferencesFromTheObjectsOwnBytes) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const std::string dir = ::testing::TempDir() + "kestal-fields-" + std::to_string(::getpid());
    // mkdir also fails when the directory exists, so the test starts from an empty one or stops
    // here.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string head = R"({"format": "kestal-part/1", "file": "t.prt", "views": [)";
    // Both states come from one template and differ just in the view's borders and the origin of
    // note 10. Note 11 is the same in both and follows note 10, so the changed objects are not the
    // last in the file.
    const auto part = [&](const char* view_borders, const char* origin) {
        return head + R"({"tag": 5, "name": "TOP", "borders": )" + view_borders +
               R"(}], "annotations": [{"tag": 10, "origin": )" + origin +
               R"(}, {"tag": 11, "origin": [1, 2, 3]}]})";
    };
    const std::string before = part("[0, 0, 10, 10]", "[110, 131, 0]");
    const std::string after = part("[0, 0, 12, 10]", "[110, 116, 0]");
    // Note 10 comes before view 5, the order in which the objects are put into the result below,
    // not their order in the file.
    const std::vector<std::string> both = {"10 /annotations/0/origin/1: 131 -> 116  (-15)",
                                           "5 /views/0/borders/2: 10 -> 12  (+2)"};
    struct Case {
        const char* name;
        // What happens to AFTER's file once it is read: its bytes from at on
        // replaced with these (npos: none).
        std::size_t at;
        // Written over as many bytes as it holds, so that objects outside the spoilt stretch keep
        // their offsets. In the row near the end only two bytes are left to replace, and the file
        // just grows past its last object.
        std::string bytes;
        // In the last row the opening brace of note 10 becomes a bracket, so its range no longer
        // parses as an object. Its line drops out, and the view's line, both[1], must still be
        // there.
        std::vector<std::string> lines;  // tag path: how it changed
    } cases[] = {
        {"the files as read", std::string::npos, "", both},
        {"AFTER no JSON after its last object", after.size() - 2, "]] ,,{", both},
        {"AFTER's header spoilt", 0, "[[[[", both},
        {"note 10 no longer where it was read",
         after.find(R"({"tag": 10)"),
         R"([ "tag": 10)",
         {both[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before_path = dir + "/before.json", after_path = dir + "/after.json";
        // Both files are written anew for each case, since the one before may have spoilt AFTER.
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of its
        // statement, so the file is complete before it is read.
        for (const auto& [path, text] : {std::pair{before_path, before}, {after_path, after}}) {
            std::ofstream(path, std::ios::binary) << text;
        }
        // Both parts are read while the files are still good; this read records the byte ranges.
        // Spoiling AFTER any earlier would test the reader instead.
        const hostsim::Part before_part = hostsim::read_part_file(before_path);
        const hostsim::Part after_part = hostsim::read_part_file(after_path);
        if (c.at != std::string::npos) {
            std::string spoilt = after;
            spoilt.replace(c.at, c.bytes.size(), c.bytes);
            std::ofstream(after_path, std::ios::binary) << spoilt;
        }
        kestal_check::CheckResult result;
        // The objects carry nothing but a tag, so the objects' bytes must be found through the
        // parts by tag.
        for (std::uint32_t tag : {10u, 5u}) {
            kestal_check::ObjectResult object;
            object.tag = tag;
            result.objects.push_back(object);
        }
        // Fills in the fields of each object in the result, opening the files again by then, with
        // AFTER possibly spoilt.
        kestal_check::add_field_differences(result, before_part, after_part);
        std::vector<std::string> lines;
        for (const kestal_check::ObjectResult& object : result.objects)
            for (const FieldDiff& f : object.fields)
                lines.push_back(std::to_string(object.tag) + " " + f.path + ": " +
                                kestal_check::field_change(f));
        EXPECT_EQ(lines, c.lines);
        // The files have to go before the rmdir at the end, which removes only an empty directory.
        std::remove(before_path.c_str());
        std::remove(after_path.c_str());
    }
    ::rmdir(dir.c_str());
}

// The changed span of two texts in code points: a character of several
// bytes counts once, and a repeated character is not counted twice.
TEST(ToolUnits, TextChangeInCodePoints) {
    struct Case {
        const char* before;
        const char* after;
        // Counts code points: in the first row the two-byte é before the change counts as 1. For
        // "aaa" to "aa" the prefix takes both characters of the shorter text, so the suffix must
        // be 0; matching two more from the end would use the same characters twice.
        std::size_t prefix;
        const char* removed;
        const char* inserted;
        std::size_t suffix;
    } cases[] = {
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", 1, "t", "T", 1},
        {"aaa", "aa", 2, "a", "", 0},
        {"", "new", 0, "", "new", 0},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 50", 3, "", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // The prefix, removed part and suffix together make up BEFORE, and the prefix, inserted
        // part and suffix make up AFTER, so the four values describe both texts.
        const kestal_check::TextChange t = kestal_check::text_change(c.before, c.after);
        EXPECT_EQ(t.prefix, c.prefix);
        EXPECT_EQ(t.removed, c.removed);
        EXPECT_EQ(t.inserted, c.inserted);
        EXPECT_EQ(t.suffix, c.suffix);
    }
}

// The host's one rule for attribute references, as the tool uses it.
TEST(ToolUnits, AttributeReferencesOfATextLine) {
    using V = std::vector<std::string>;
    // PART_NAME and PART_NO are left out on purpose: a reference without a value must stay in the
    // text as written.
    const std::map<std::string, std::string> attributes = {{"REV", "C"}, {"A", "1"}};
    struct Case {
        const char* line;
        // The names in the order they appear, with or without a value. "$${PRICE}" is an escaped
        // dollar sign and so not a reference: it gives no name here and comes out as "${PRICE}".
        V names;
        const char* resolved;
    } cases[] = {
        {"${PART_NAME}  ${PART_NO} REV ${REV}",
         {"PART_NAME", "PART_NO", "REV"},
         "${PART_NAME}  ${PART_NO} REV C"},
        {"costs $${PRICE} not ${A}", {"A"}, "costs ${PRICE} not 1"},
        {"${UNCLOSED", {}, "${UNCLOSED"},
        {"plain $ { text }", {}, "plain $ { text }"},
        {"\xC3\xA9${A}\xE2\x82\xAC",
         {"A"},
         "\xC3\xA9"
         "1\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hostsim::attribute_references(c.line), c.names);
        // The value "1" is put between two characters of several bytes in the last row, which
        // shows that the replacement cuts at the right bytes.
        EXPECT_EQ(hostsim::resolve_attributes(c.line, attributes), c.resolved);
    }
}

// The JUnit text holds no character that XML 1.0 refuses, and escapes markup.
TEST(ToolUnits, JunitTextIsWellFormedWhateverTheTexts) {
    kestal_check::CheckResult result;
    // Markup in the file names checks attribute values, where a quote would end the value; the
    // object's text further down checks element content.
    result.before = "b<&>.json";
    result.after = "a\".json";
    result.part = "p.prt";
    result.mode = "plain";
    result.counts = {1, 0, 1, 0};
    kestal_check::ObjectResult object;
    object.tag = 7;
    object.kind = "note";
    // One text with a cut character, a control character, "]]>", a tag, an ampersand and U+FFFE,
    // which is valid UTF-8 yet not allowed in XML 1.0.
    object.texts = {std::string("cut \xC3 bell \x07 ]]> <tag/> & end \xEF\xBF\xBE")};
    result.objects.push_back(object);
    const std::string xml = kestal_check::junit_xml(result);
    // The repair changes nothing in valid UTF-8, so a document equal to its own repaired form is
    // valid.
    EXPECT_EQ(kestal_check::valid_utf8(xml), xml);
    EXPECT_EQ(xml.find('\x07'), std::string::npos);
    // The '>' of "]]>" must be escaped as well, since XML does not allow that sequence in
    // character data.
    EXPECT_NE(xml.find("cut " + kReplacement + " bell " + kReplacement +
                       " ]]&gt; &lt;tag/&gt; &amp; end " + kReplacement),
              std::string::npos)
        << xml;
    // The '>' of the arrow between the two names is escaped along with the names.
    EXPECT_NE(xml.find("name=\"b&lt;&amp;&gt;.json -&gt; a&quot;.json\""), std::string::npos)
        << xml;
    // No outcome was set on the object above; left at its default, it is reported as changed.
    EXPECT_NE(xml.find("<failure type=\"changed\" message=\"note 7 changed\">"), std::string::npos)
        << xml;
}

}  // namespace

namespace {

// A result read back from its JSON (as a batch keeps each pair's) lists and
// annotates its objects as the result itself does: text spans in code points
// back in bytes, places, contents; and an odd document gives an empty result.
TEST(ToolUnits, ResultReadBackFromItsJson) {
    kestal_check::CheckResult result;
    result.before = "b.json";
    result.after = "a.json";
    result.counts = {5, 1, 1, 1};
    // The first pair has a prefix of 1 code point (2 bytes) and a suffix of 3 (é, space and €, 6
    // bytes), so mixing up the two units would cut inside a character. The second removes one
    // character of four bytes, and the third holds a byte that is not UTF-8.
    for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
             {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9T\xC3\xA9 \xE2\x82\xAC"},
             {"\xF0\x9F\x98\x80"
              "ab",
              "ab"},
             {"x \xFF y", "x \xFF z"}}) {
        kestal_check::ObjectResult object;
        // The size is taken before the push, so the tags run 2001, 2002, 2003.
        object.tag = 2001 + result.objects.size();
        object.kind = "note";
        object.status = "text_wrong";
        FieldDiff field{"/annotations/0/texts/0/lines/0", before, after, std::string()};
        field.has_text = true;
        // The span is computed from the original bytes, with the lone FF still in them, while the
        // JSON will hold the repaired text; its counts must fit both.
        field.text = kestal_check::text_change(before, after);
        object.fields.push_back(field);
        object.place.found = true;
        object.place.sheet = {1000, "SHEET 1"};
        object.place.position = {40.5, 20};
        object.place.file = "a.json";
        object.place.line = 46;
        object.place.column = 5;
        result.objects.push_back(object);
    }
    // A deleted object takes the other path: it has content of its own instead of field
    // differences, and it lands at index 3, after the three notes.
    kestal_check::ObjectResult deleted;
    deleted.tag = 3001;
    deleted.kind = "dimension";
    deleted.outcome = deleted.change = kestal_check::Outcome::deleted;
    deleted.has_content = deleted.place.found = true;
    deleted.content.texts = {"25"};
    deleted.content.origin = {1, 2, 0};
    result.objects.push_back(deleted);
    // (the JSON holds valid UTF-8: the byte that is not becomes U+FFFD)
    std::string list = kestal_check::object_list(result, false);
    const kestal_check::CheckResult back =
        kestal_check::result_from_json(kestal_check::to_json(result));
    EXPECT_EQ(kestal_check::object_list(back, false), list);
    // The annotations are compared as well as the list, against those made from the result that
    // never went through JSON.
    EXPECT_EQ(kestal_check::github_annotations(back), kestal_check::github_annotations(result));
    EXPECT_EQ(back.counts.deleted, 1);
    // at() throws if an object was lost on the way, where operator[] would read past the end.
    EXPECT_EQ(back.objects.at(3).outcome, kestal_check::Outcome::deleted);

    // Wrong types at each level: the root, the object list, an entry and a tag. The last document
    // has a prefix of 99 code points with no text to take them from.
    for (const char* odd : {"[]", "{\"objects\": 3}", "{\"objects\": [1, {\"tag\": \"x\"}]}",
                            "{\"objects\": [{\"fields\": [{\"text\": {\"prefix\": 99}}]}]}"}) {
        SCOPED_TRACE(odd);
        const kestal_check::CheckResult r =
            kestal_check::result_from_json(nlohmann::ordered_json::parse(odd));
        // The bare 1 in the third document is no object and must not become one, so at most one
        // entry is left.
        EXPECT_LE(r.objects.size(), 1u);
        // Listing is where a prefix of 99 would be used to cut the text, so reading the odd
        // document without an exception is not enough.
        EXPECT_NO_THROW(kestal_check::object_list(r, false));
    }
}

}  // namespace
