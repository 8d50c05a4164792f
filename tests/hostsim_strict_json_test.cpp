/*
 * The strict JSON reader shared by hostsim and the tool: a good text gives
 * its document with the keys in their order, and each thing it refuses is
 * refused with the input's name, where and what, whether or not the
 * document is built.
 */
#include "hostsim/strict_json.h"

#include <string>
#include <vector>

#include "host_test.h"

using namespace hostsim;

namespace {

// The tests give a text, an input name and a set of limits to read_strict_json, which returns an
// ordered document, and to check_strict_json, which gives only a verdict. Refusals arrive as a
// StrictJsonError whose whole message is compared, so wording and positions are part of the
// contract. The last test covers the helpers that make keys fit to show in such messages.
class StrictJsonTest : public HostTest {};

// Only the size is set here, 1048576 bytes by default. The other limits keep the defaults of
// StrictJsonLimits, and the refusal table relies on them: NUL refused and 64 levels of nesting.
StrictJsonLimits limits(std::size_t max_bytes = 1 << 20) {
    StrictJsonLimits l;
    l.max_bytes = max_bytes;
    return l;
}

TEST_F(StrictJsonTest, AGoodTextKeepsItsKeyOrderAndValues) {
    // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double holds
    // exactly, so its digits survive only as an unsigned integer.
    const std::string text = R"({"z": 1, "a": [-0, 0.1, 18446744073709551615, "\u00e9"], "m": {}})";
    nlohmann::ordered_json document = read_strict_json(text, "in.json", limits());
    EXPECT_EQ(document.dump(), R"({"z":1,"a":[0,0.1,18446744073709551615,"é"],"m":{}})");
    EXPECT_TRUE(document["a"][0].is_number_integer());
    EXPECT_EQ(document["a"][1].get<double>(), 0.1);
    EXPECT_NO_THROW(check_strict_json(text, "in.json", limits()));
}

TEST_F(StrictJsonTest, EachRefusalNamesWhereAndWhat) {
    struct Case {
        std::string text;
        StrictJsonLimits limits;
        std::string message;
    };
    StrictJsonLimits nul_allowed = limits();
    nul_allowed.refuse_nul = false;
    StrictJsonLimits shallow = limits();
    shallow.max_depth = 2;
    // Duplicate keys and NUL characters are reported by JSON pointer, syntax and depth errors by
    // line and column. In the second line " [1, 2,]}" the stray bracket is the eighth character,
    // hence column 8. The raw NUL case passes its length, 8, because a plain C string would end at
    // that byte.
    const std::vector<Case> cases = {
        {R"({"a": 1, "b": {"c": 2, "c": 3}})", limits(), "w.json: /b/c: duplicate key"},
        {R"([{"x~/y": 0, "x~/y": 1}])", limits(), "w.json: /0/x~0~1y: duplicate key"},
        {R"({"a": [1, "x\u0000y"]})", limits(),
         "w.json: /a/1: " + std::string("a string may not hold a NUL character "
                                        "(\\u0000)")},
        {R"({"k\u0000": 1})", limits(),
         "w.json: /k\\u0000: a string may not hold a NUL character (\\u0000)"},
        {"{\"a\":\n [1, 2,]}", limits(),
         "w.json: line 2, column 8: invalid JSON: syntax error while parsing value - "
         "unexpected ']'; expected '[', '{', or a literal"},
        {std::string("{\"a\": \0}", 8), limits(),
         "w.json: line 1, column 7: binary data (a NUL byte) is not JSON"},
        {"[[[1]]]", shallow, "w.json: line 1, column 3: nesting deeper than 2 levels"},
        {std::string(65, '[') + std::string(65, ']'), limits(),
         "w.json: line 1, column 65: nesting deeper than 64 levels"},
        {R"({"a": 1e400})", limits(), "w.json: invalid JSON: number overflow parsing '1e400'"},
        {R"({"a": "12345"})", limits(10),
         "w.json: 14 bytes, more than the 10 bytes this input may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool build : {true, false}) {
            try {
                if (build)
                    read_strict_json(c.text, "w.json", c.limits);
                else
                    check_strict_json(c.text, "w.json", c.limits);
                ADD_FAILURE() << "accepted";
            } catch (const StrictJsonError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // What the caller allows is accepted: NUL in strings, the size exactly.
    EXPECT_EQ(read_strict_json(R"(["x\u0000"])", "w.json", nul_allowed)[0].get<std::string>(),
              std::string("x\0", 2));
    // This text is exactly 13 bytes long, so the limit is inclusive.
    EXPECT_NO_THROW(read_strict_json(R"({"a": "1234"})", "w.json", limits(13)));
}

TEST_F(StrictJsonTest, MessagesShowKeysPrintably) {
    EXPECT_EQ(json_pointer_token("a/b~c"), "a~1b~0c");
    // The bytes c2 85 are the UTF-8 form of the control character U+0085, so they are escaped as
    // one character, while the printable c3 a9 below stays as it is.
    EXPECT_EQ(printable_text("a\x1b[2J\xc2\x85z\x7f"), "a\\u001B[2J\\u0085z\\u007F");
    EXPECT_EQ(printable_text("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
