/*
 * The batch's JSON read back as an outsider may hand it over: a night's
 * result edited so that its records contradict themselves, given as the
 * baseline of the next night, as accept's RESULT and as a merge's shard.
 * Each is refused with exit status 2, naming the file, the pair and what
 * contradicts, before anything is written; none passes for a known failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::exists;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::write_text;

class BatchHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/hostile." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    ToolRun run(const std::string& program, const std::vector<std::string>& words) {
        std::string command = quote(program);
        for (const std::string& word : words) command += " " + quote(word);
        return kestal_tool_test::run_in(dir_, command);
    }
    ToolRun tool(const std::vector<std::string>& words) { return run(KESTAL_CHECK_PATH, words); }
    json read_json(const std::string& name) { return json::parse(read_text(dir_ + "/" + name)); }
    void write_json(const std::string& name, const json& doc) {
        write_text(dir_ + "/" + name, doc.dump(2));
    }

    // Two nights of a small corpus, night 2 checked against night 1:
    // n1.json and n2.json.
    void two_nights() {
        for (const char* night : {"1", "2"})
            ASSERT_EQ(run(KESTAL_CORPUS_PATH,
                          {std::string("night") + night, "--night", night, "--pairs", "12",
                           "--sizes", "5,20", "--changed", "0.3", "--seed", "5"})
                          .status,
                      0);
        ASSERT_EQ(
            tool({"batch", "--dir", "night1", "--out", "out1", "--json", "n1.json", "-q"}).status,
            1);
        ASSERT_EQ(tool({"batch", "--dir", "night2", "--out", "out2", "--json", "n2.json",
                        "--baseline", "n1.json", "-q"})
                      .status,
                  1);
    }

    std::string dir_;
};

json& pair_with(json& batch, const std::function<bool(const json&)>& match) {
    for (json& pair : batch["pairs"])
        if (match(pair)) return pair;
    throw std::runtime_error("no such pair");
}

bool violated(const json& pair) { return pair["outcome"] == "violated"; }
bool is_new(const json& pair) { return pair.value("since", "") == "new"; }

// Every edit that makes a record contradict itself, against every reader of
// a batch's JSON: the error names the file and the pair; no output appears.
TEST_F(BatchHostileTest, ContradictingRecordsAreRefusedByEveryReader) {
    two_nights();
    struct Case {
        const char* what;
        const char* file;                        // n1.json or n2.json edited
        std::function<std::string(json&)> edit;  // returns the pair's name
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"a violated pair recorded constant", "n1.json",
         [](json& b) {
             json& p = pair_with(b, violated);
             p["outcome"] = "constant";
             return p["name"].get<std::string>();
         },
         "is recorded constant, but its result's verdict is violated and nothing is waived"},
        {"a constant result recorded violated", "n1.json",
         [](json& b) {
             json& p = pair_with(b, violated);
             p["result"]["verdict"] = "constant";
             return p["name"].get<std::string>();
         },
         "is recorded violated, but its result's verdict is constant and nothing is waived"},
        {"a pair listed twice", "n1.json",
         [](json& b) {
             b["pairs"][1]["name"] = b["pairs"][0]["name"];
             return b["pairs"][0]["name"].get<std::string>();
         },
         "is listed twice"},
        {"a new pair recorded known beside its new object", "n2.json",
         [](json& b) {
             json& p = pair_with(b, is_new);
             p["since"] = "known";
             return p["name"].get<std::string>();
         },
         "is recorded known, but its object "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json doc = read_json(c.file);
        const std::string name = c.edit(doc);
        write_json("edited.json", doc);
        const std::string said = "edited.json: the pair " + name + " ";
        struct Reader {
            const char* what;
            std::vector<std::string> words;
            const char* output;
        };
        const std::vector<Reader> readers = {
            {"baseline",
             {"batch", "--dir", "night2", "--out", "out3", "--json", "n3.json", "--baseline",
              "edited.json", "--fail-on", "new", "-q"},
             "n3.json"},
            {"accept", {"accept", "edited.json", "--waivers", "w.json", "--reason", "r"}, "w.json"},
            {"merge",
             {"merge", "edited.json", "--json", "m.json", "--fail-on", "new", "-q"},
             "m.json"},
        };
        for (const Reader& r : readers) {
            SCOPED_TRACE(r.what);
            std::remove((dir_ + "/" + r.output).c_str());
            ToolRun refused = tool(r.words);
            EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
            EXPECT_NE(refused.err.find(said + c.problem), std::string::npos) << refused.err;
            EXPECT_FALSE(exists(dir_ + "/" + r.output));
        }
    }
    // A result without a baseline knows nothing, whatever its records say:
    // --fail-on new fails its violated pairs as any does.
    json doc = read_json("n2.json");
    doc.erase("baseline");
    for (json& p : doc["pairs"]) {
        if (p.contains("since")) p["since"] = "known";
        for (json& o : p["result"]["objects"])
            if (o.contains("since")) o["since"] = "known";
    }
    write_json("unknown.json", doc);
    EXPECT_EQ(tool({"merge", "unknown.json", "--fail-on", "new", "-q"}).status, 1);
    // The unedited nights read as ever.
    EXPECT_EQ(tool({"accept", "n2.json", "--waivers", "w.json", "--reason", "r", "-q"}).status, 0);
    EXPECT_EQ(tool({"merge", "n2.json", "--json", "m.json", "-q"}).status, 1);
}

// Members of the wrong type that the readers took as empty, zero or one (a
// null list of pairs read as a batch of none, true as 1, -1 as a huge
// count), against every reader of a batch's JSON: refused naming the file
// and the member's pointer, before anything is written.
TEST_F(BatchHostileTest, MembersOfTheWrongTypeAreRefusedByEveryReader) {
    two_nights();
    auto first = [](json& b, const std::function<bool(const json&)>& match) -> std::size_t {
        for (std::size_t i = 0; i < b["pairs"].size(); ++i)
            if (match(b["pairs"][i])) return i;
        throw std::runtime_error("no such pair");
    };
    struct Case {
        const char* file;                        // n1.json or n2.json (made against n1.json) edited
        std::function<std::string(json&)> edit;  // returns the member's pointer
    };
    const std::vector<Case> cases = {
        {"n1.json",
         [](json& b) {
             b["pairs"] = nullptr;
             return std::string("/pairs");
         }},
        {"n1.json",
         [](json& b) {
             b["pairs"] = json::object();
             return std::string("/pairs");
         }},
        {"n1.json",
         [](json& b) {
             b["shard"]["index"] = true;
             return std::string("/shard/index");
         }},
        {"n1.json",
         [](json& b) {
             b["total_pairs"] = b["pairs"].size() + 0.5;
             return std::string("/total_pairs");
         }},
        {"n1.json",
         [&](json& b) {
             const std::size_t i = first(b, violated);
             b["pairs"][i]["result"]["objects"] = nullptr;
             return "/pairs/" + std::to_string(i) + "/result/objects";
         }},
        {"n1.json",
         [&](json& b) {
             const std::size_t i = first(b, violated);
             b["pairs"][i]["waived"] = nullptr;
             return "/pairs/" + std::to_string(i) + "/waived";
         }},
        {"n1.json",
         [](json& b) {
             b["pairs"][0]["inputs"] = 5;
             return std::string("/pairs/0/inputs");
         }},
        {"n1.json",
         [&](json& b) {
             const std::size_t i = first(b, violated);
             b["pairs"][i]["waived"] = {
                 {{"tag", 1.5}, {"outcome", "changed"}, {"reason", "r"}, {"waivers", {0}}}};
             return "/pairs/" + std::to_string(i) + "/waived/0/tag";
         }},
        {"n2.json",
         [](json& b) {
             b["baseline"]["fixed"] = nullptr;
             return std::string("/baseline/fixed");
         }},
        {"n2.json",
         [](json& b) {
             b["baseline"]["counts"]["new"] = -1;
             return std::string("/baseline/counts/new");
         }},
        {"n2.json",
         [](json& b) {
             b["baseline"]["fixed"][0]["tag"] = 1.5;
             return std::string("/baseline/fixed/0/tag");
         }},
    };
    for (const Case& c : cases) {
        json doc = read_json(c.file);
        const std::string pointer = c.edit(doc);
        SCOPED_TRACE(std::string(c.file) + " " + pointer);
        write_json("edited.json", doc);
        struct Reader {
            const char* what;
            std::vector<std::string> words;
            const char* output;
        };
        const std::vector<Reader> readers = {
            {"baseline",
             {"batch", "--dir", "night2", "--out", "out3", "--json", "n3.json", "--baseline",
              "edited.json", "-q"},
             "n3.json"},
            {"accept", {"accept", "edited.json", "--waivers", "w.json", "--reason", "r"}, "w.json"},
            {"merge", {"merge", "edited.json", "--json", "m.json", "-q"}, "m.json"},
        };
        for (const Reader& r : readers) {
            SCOPED_TRACE(r.what);
            std::remove((dir_ + "/" + r.output).c_str());
            ToolRun refused = tool(r.words);
            EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
            EXPECT_NE(refused.err.find("edited.json: " + pointer + ": expected "),
                      std::string::npos)
                << refused.err;
            EXPECT_FALSE(exists(dir_ + "/" + r.output));
        }
    }
}

// Numbers out of their range (a time below 0, a timeout of 0 or below, an
// index below 0, true for a time) that the readers took as they stood: every
// reader refuses them naming the member's pointer. Every value the tool
// writes reads, and a time of 300 digits is printed whole.
TEST_F(BatchHostileTest, NumbersOutOfTheirRangeAreRefusedByEveryReader) {
    two_nights();
    // Night 1 again with its failures waived, under a timeout.
    ASSERT_EQ(tool({"accept", "n1.json", "--waivers", "w1.json", "--reason", "r", "-q"}).status, 0);
    ASSERT_EQ(tool({"batch", "--dir", "night1", "--out", "out4", "--json", "nw.json", "--waivers",
                    "w1.json", "--timeout", "100", "-q"})
                  .status,
              0);
    const json night = read_json("nw.json");
    std::size_t waived = 0;  // a pair with a waived object (its first waiver's index)
    while (waived < night["pairs"].size() && !night["pairs"][waived].contains("waived")) ++waived;
    ASSERT_LT(waived, night["pairs"].size());
    const std::string w = "/pairs/" + std::to_string(waived) + "/waived/0/waivers/0";
    const struct {
        std::string pointer;
        json value;
        const char* expected;  // empty: read
    } cases[] = {
        {"/seconds", -1, "expected a finite number of seconds from 0"},
        {"/seconds", true, "expected a finite number of seconds from 0"},
        {"/pairs/0/seconds", -0.5, "expected a finite number of seconds from 0"},
        {"/timeout", 0, "expected a finite number of seconds above 0"},
        {"/timeout", -3, "expected a finite number of seconds above 0"},
        {"/waivers/list/0/index", -1, "expected an integer from 0 to 2147483647"},
        {"/waivers/list/0/used", -2, "expected an integer from 0 to 2147483647"},
        {w, -1, "expected an integer from 0 to 2147483647"},
        {"/seconds", 0, ""},
        {"/timeout", nullptr, ""},
        {"/timeout", 0.001, ""},
        {"/pairs/0/seconds", 1e308, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer + " " + c.value.dump());
        json doc = night;
        doc[json::json_pointer(c.pointer)] = c.value;
        write_json("edited.json", doc);
        const std::vector<std::vector<std::string>> readers = {
            {"batch", "--dir", "night2", "--out", "out3", "--baseline", "edited.json", "-q"},
            {"accept", "edited.json", "--waivers", "w.json", "--reason", "r", "-q"},
            {"merge", "edited.json"},
        };
        for (const std::vector<std::string>& words : readers) {
            SCOPED_TRACE(words[0]);
            std::remove((dir_ + "/w.json").c_str());
            ToolRun run = tool(words);
            if (*c.expected) {
                EXPECT_EQ(run.status, 2) << run.out << run.err;
                EXPECT_NE(run.err.find("edited.json: " + c.pointer + ": " + c.expected + "\n"),
                          std::string::npos)
                    << run.err;
            } else {
                EXPECT_NE(run.status, 2) << run.err;
                EXPECT_EQ(run.err, "");
            }
        }
        if (c.value == 1e308) {
            const ToolRun merged = tool({"merge", "edited.json"});
            EXPECT_NE(merged.out.find("\nslowest pairs:\n  1000000000000000010979"),
                      std::string::npos)
                << merged.out;
        }
    }
    // Two shards' values in range whose sum is not: merge refuses rather
    // than write a time of inf (null) or a count past its range.
    for (const char* k : {"1", "2"})
        ASSERT_LE(tool({"batch", "--dir", "night1", "--out", std::string("out-") + k, "--shard",
                        std::string(k) + "/2", "--json", std::string("s") + k + ".json",
                        "--waivers", "w1.json", "-q"})
                      .status,
                  1);
    const struct {
        std::string pointer;
        json value;
        std::string message;
    } sums[] = {
        {"/seconds", 1e308, "the shards' seconds add up to more than a number can hold"},
        {"/waivers/list/0/used", 2147483647,
         "the shards' uses of waiver 0 add up to more than 2147483647"},
    };
    for (const auto& c : sums) {
        SCOPED_TRACE(c.pointer);
        for (const char* k : {"1", "2"}) {
            json shard = read_json(std::string("s") + k + ".json");
            shard[json::json_pointer(c.pointer)] = c.value;
            write_json(std::string("e") + k + ".json", shard);
        }
        std::remove((dir_ + "/m.json").c_str());
        const ToolRun merged = tool({"merge", "e1.json", "e2.json", "--json", "m.json"});
        EXPECT_EQ(merged.status, 2);
        EXPECT_EQ(merged.err, "kestal-check merge: " + c.message + "\n");
        EXPECT_FALSE(exists(dir_ + "/m.json"));
    }
}

// A night's JSON holding values of every kind in its results (numbers the
// tool never writes, escapes, empty and nested lists, an element of
// "objects" that is no object), written in other layouts than the tool's:
// merge, which keeps each result as text, writes every pair exactly as a
// dump of the document read from it would.
TEST_F(BatchHostileTest, MergeWritesEveryValueOfAResultAsItsDocumentDumps) {
    two_nights();
    // Written as the tool never writes them, in place of "@odd@".
    const std::string odd_text = R"({"floats": [1.0, -0.0, 1e300, 5E-324, 0.10, 25e-6, 1.5E+10],
        "integers": [18446744073709551615, -9223372036854775808, -0, 0, -7],
        "text": "\u00e9\u2028\"\\\/\b\f\n\r\t\u0001 \ud83d\ude00 \u007f",
        "empty": [ [ ], { }, [[{"x": [[]]}]]], "null": null, "true": true, "false": false})";
    json night = read_json("n1.json");
    for (json& pair : night["pairs"]) {
        if (!pair.contains("result")) continue;
        pair["result"]["odd"] = "@odd@";
        json& objects = pair["result"]["objects"];
        if (!objects.empty()) objects[0]["odd"] = "@odd@";
        objects.push_back(7);
        objects.push_back({{"tag", "odd"}, {"fields", "@odd@"}});
    }
    auto with_odd = [&](std::string text) {
        for (std::size_t at; (at = text.find("\"@odd@\"")) != std::string::npos;)
            text.replace(at, 7, odd_text);
        return text;
    };
    // The merged JSON: the night as read, as a merge writes it (no out).
    json expected = json::parse(with_odd(night.dump()));
    expected["out"] = nullptr;
    const std::string want = expected.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    struct Layout {
        const char* what;
        std::string text;
    };
    const std::vector<Layout> layouts = {
        {"compact", with_odd(night.dump())},
        {"indented by 3, ASCII only", with_odd(night.dump(3, ' ', true))},
        {"a byte order mark, tabs", "\xEF\xBB\xBF" + with_odd(night.dump(1, '\t'))},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        write_text(dir_ + "/odd.json", layout.text);
        std::remove((dir_ + "/m.json").c_str());
        ToolRun merged = tool({"merge", "odd.json", "--json", "m.json", "-q"});
        EXPECT_EQ(merged.status, 1) << merged.err;
        EXPECT_EQ(read_text(dir_ + "/m.json"), want);
    }
}

// A number's change edited into a value of another type (a shard handed
// over by an outsider): merge, against a baseline too, shows it as any
// value is shown, where it once died on the summary's line.
TEST_F(BatchHostileTest, MergeShowsAChangedNumberEditedIntoAnyValue) {
    two_nights();
    const json night = read_json("n1.json");
    // The first failing object's first field: the one the summary shows.
    std::size_t pair = 0, object = 0;
    for (; pair < night["pairs"].size(); ++pair) {
        const json& objects = night["pairs"][pair]["result"]["objects"];
        for (object = 0; object < objects.size(); ++object)
            if (objects[object]["outcome"] != "unchanged") break;
        if (object < objects.size()) break;
    }
    ASSERT_LT(pair, night["pairs"].size());
    const json& field = night["pairs"][pair]["result"]["objects"][object]["fields"][0];
    ASSERT_TRUE(field.contains("delta")) << field.dump();
    const std::string delta = field["delta"];
    const std::string path = field["path"];
    const std::vector<std::pair<json, std::string>> values = {{nullptr, "(absent)"},
                                                              {"128", "\"128\""},
                                                              {true, "true"},
                                                              {json::array({1}), "[1]"},
                                                              {json{{"a", 1}}, "{\"a\": 1}"}};
    for (const char* member : {"before", "after"}) {
        for (const auto& [value, shown] : values) {
            SCOPED_TRACE(std::string(member) + " " + value.dump());
            json edited = night;
            json& f = edited["pairs"][pair]["result"]["objects"][object]["fields"][0];
            f[member] = value;
            write_json("edited.json", edited);
            const std::string before = member[0] == 'b' ? shown : f["before"].dump();
            const std::string after = member[0] == 'a' ? shown : f["after"].dump();
            const std::string line = path + "  " + before + " -> " + after + "  (" +
                                     (delta[0] == '-' ? "" : "+") + delta + ")";
            for (const std::vector<std::string>& words :
                 {std::vector<std::string>{"merge", "edited.json"},
                  {"merge", "edited.json", "--baseline", "n1.json"}}) {
                SCOPED_TRACE(words.size());
                const ToolRun merged = tool(words);
                EXPECT_EQ(merged.status, 1) << merged.err;
                EXPECT_EQ(merged.err, "");
                EXPECT_NE(merged.out.find(line), std::string::npos) << line << "\n" << merged.out;
            }
        }
    }
}

// One pair's name in two shards of a night: the merged counts would hold it
// twice. merge refuses the set, naming the pair and both shards.
TEST_F(BatchHostileTest, MergeRefusesAPairNamedInTwoShards) {
    ASSERT_EQ(run(KESTAL_CORPUS_PATH,
                  {"night", "--pairs", "12", "--sizes", "5,20", "--changed", "0.3", "--seed", "5"})
                  .status,
              0);
    std::vector<std::string> shards;
    for (int k = 1; k <= 3; ++k) {
        shards.push_back("s" + std::to_string(k) + ".json");
        ASSERT_LE(tool({"batch", "--dir", "night", "--out", "out" + std::to_string(k), "--shard",
                        std::to_string(k) + "/3", "--json", shards.back(), "-q"})
                      .status,
                  1);
    }
    struct Case {
        const char* what;
        std::size_t from, into;  // a name of shards[from] given to a pair of shards[into]
        bool last;               // the from shard's last name, else its first
    };
    const std::vector<Case> cases = {
        {"the first shard's first name in the second", 0, 1, false},
        {"the last shard's last name in the first", 2, 0, true},
        {"the second shard's first name in the third", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json from = read_json(shards[c.from]);
        json into = read_json(shards[c.into]);
        ASSERT_FALSE(from["pairs"].empty());
        ASSERT_FALSE(into["pairs"].empty());
        const std::string name = from["pairs"][c.last ? from["pairs"].size() - 1 : 0]["name"];
        // Its own directory stays, so that the pair is in the shard it
        // belongs to; the pairs stay in name order.
        into["pairs"][0]["name"] = name;
        std::sort(into["pairs"].begin(), into["pairs"].end(),
                  [](const json& a, const json& b) { return a["name"] < b["name"]; });
        write_json("edited.json", into);
        std::vector<std::string> words = {"merge"};
        for (std::size_t k = 0; k < shards.size(); ++k)
            words.push_back(k == c.into ? "edited.json" : shards[k]);
        for (const std::string w : {"--json", "m.json", "-q"}) words.push_back(w);
        std::remove((dir_ + "/m.json").c_str());
        ToolRun refused = tool(words);
        EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
        const std::string a = c.from < c.into ? shards[c.from] : "edited.json",
                          b = c.from < c.into ? "edited.json" : shards[c.from];
        EXPECT_NE(refused.err.find("kestal-check merge: the pair " + name +
                                   " is in two shards: " + a + " and " + b),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(exists(dir_ + "/m.json"));
    }
    // The shards as they were merge.
    EXPECT_EQ(tool({"merge", shards[0], shards[1], shards[2], "-q"}).status, 1);
}

// Pair names that are not UTF-8 (a Latin-1 letter, a sequence cut short, a
// lone continuation byte) are shown with U+FFFD in the JSON: accept's
// waivers written from it waive those pairs, and the next night against it
// knows them, neither new nor gone.
TEST_F(BatchHostileTest, NamesThatAreNotUtf8AreTheSamePairsNextNight) {
    const std::vector<std::string> names = {"lat\xe9in", "cut\xe2\x82", "lone\x80", "plain"};
    ASSERT_EQ(system(("mkdir -p " + quote(dir_ + "/night")).c_str()), 0);
    for (const std::string& name : names) {
        write_text(dir_ + "/night/" + name + ".before.json",
                   read_text(kestal_tool_test::example("before")));
        write_text(dir_ + "/night/" + name + ".after.json",
                   read_text(kestal_tool_test::example("after-moved-dimension")));
    }
    ASSERT_EQ(tool({"batch", "--dir", "night", "--out", "out1", "--json", "n1.json", "-q"}).status,
              1);
    ToolRun accept = tool({"accept", "n1.json", "--waivers", "w.json", "--reason", "moved"});
    ASSERT_EQ(accept.status, 0) << accept.err;

    ToolRun waived = tool({"batch", "--dir", "night", "--out", "out2", "--json", "n2.json",
                           "--waivers", "w.json", "-q"});
    EXPECT_EQ(waived.status, 0) << waived.err;
    const json second = read_json("n2.json");
    for (const json& pair : second["pairs"]) EXPECT_EQ(pair["outcome"], "waived") << pair["name"];

    ToolRun again = tool({"batch", "--dir", "night", "--out", "out3", "--json", "n3.json",
                          "--baseline", "n1.json", "--fail-on", "new", "-q"});
    EXPECT_EQ(again.status, 0) << again.err;
    const json counts = read_json("n3.json")["baseline"]["counts"];
    EXPECT_EQ(counts["new"], 0);
    EXPECT_EQ(counts["known"], names.size());
    EXPECT_EQ(counts["gone"], 0);
}

// An existing waiver file in any form the batch reads it (a byte order mark,
// keys in another order or escaped, CRLF line ends, no last line feed):
// accept adds its entries to it, every byte that was there kept, and the
// batch then waives the night.
TEST_F(BatchHostileTest, AcceptAddsToAWaiverFileInEveryFormTheBatchReads) {
    two_nights();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a byte order mark", "\xEF\xBB\xBF{\"format\": \"kestal-waivers/1\", \"waivers\": []}\n"},
        {"another key order", "{\"waivers\": [], \"format\": \"kestal-waivers/1\"}\n"},
        {"an escaped key", "{\"format\": \"kestal-waivers/1\", \"waiv\\u0065rs\": []}"},
        {"CRLF line ends",
         "{\r\n  \"format\": \"kestal-waivers/1\",\r\n  \"waivers\": [\r\n"
         "    {\"pair\": \"x\", \"tag\": 1, \"reason\": \"]}\"}\r\n  ]\r\n}\r\n"},
    };
    for (const auto& [what, text] : files) {
        SCOPED_TRACE(what);
        write_text(dir_ + "/w.json", text);
        ToolRun accept = tool({"accept", "n2.json", "--waivers", "w.json", "--reason", "r", "-q"});
        EXPECT_EQ(accept.status, 0) << accept.err;
        const std::string now = read_text(dir_ + "/w.json");
        // The old text is the new one's start and end: only an insertion.
        std::size_t head = 0, tail = 0;
        while (head < text.size() && head < now.size() && text[head] == now[head]) ++head;
        while (tail < text.size() - head && tail < now.size() - head &&
               text[text.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        EXPECT_GT(now.size(), text.size());
        EXPECT_EQ(head + tail, text.size()) << now;
        EXPECT_EQ(tool({"batch", "--dir", "night2", "--out", "out3", "--json", "n3.json",
                        "--waivers", "w.json", "-q"})
                      .status,
                  0);
    }
}

// Accepts run at once on one waiver file (new or existing, or reached
// through a link) add to it one after the other: no run's entries are lost.
TEST_F(BatchHostileTest, ConcurrentAcceptsLoseNoEntry) {
    two_nights();
    const json night = read_json("n2.json");
    std::vector<std::string> failing;
    for (const json& pair : night["pairs"])
        if (pair["outcome"] == "violated") failing.push_back(pair["name"]);
    ASSERT_GE(failing.size(), 3u);
    ASSERT_EQ(system(("mkdir -p " + quote(dir_ + "/sub")).c_str()), 0);
    for (const std::string file : {"new.json", "link.json"}) {
        SCOPED_TRACE(file);
        std::remove((dir_ + "/new.json").c_str());
        std::remove((dir_ + "/sub/target.json").c_str());
        if (file == "link.json") {
            ASSERT_EQ(system(("ln -sfn sub/target.json " + quote(dir_ + "/link.json")).c_str()), 0);
        }
        std::string command;
        for (int round = 0; round < 3; ++round)
            for (const std::string& name : failing)
                command += quote(KESTAL_CHECK_PATH) + " accept n2.json --waivers " + file +
                           " --reason r -q --pair " + quote(name) + " & ";
        ToolRun all = kestal_tool_test::run_in(dir_, "sh -c " + quote(command + "wait"));
        ASSERT_EQ(all.status, 0) << all.err;
        const json written = read_json(file);
        std::set<std::string> pairs;
        for (const json& entry : written["waivers"]) pairs.insert(entry["pair"]);
        EXPECT_EQ(pairs, std::set<std::string>(failing.begin(), failing.end()));
    }
}

// kestal-corpus as an outsider runs it: a fraction that is no number is
// refused before anything is written (a range alone passes nan, which its
// record would hold as null), and so is a seed it would change; a line or a
// help lost on a full standard output (a device like the full one, made in
// the scratch directory) is no success.
TEST_F(BatchHostileTest, TheCorpusWriterRefusesWhatItCannotRecord) {
    for (const char* fraction : {"nan", "-nan", "NaN", "inf", "-inf", "1e400"}) {
        SCOPED_TRACE(fraction);
        ToolRun refused = run(KESTAL_CORPUS_PATH, {"c", "--pairs", "1", "--changed", fraction});
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_EQ(refused.err.rfind("kestal-corpus: --changed: Value ", 0), 0u) << refused.err;
        EXPECT_FALSE(exists(dir_ + "/c"));
    }
    // Nor is a seed another than the one given (-1 wrapped, 2^64 cut).
    for (const char* seed : {"-1", "-0", "18446744073709551616"}) {
        SCOPED_TRACE(seed);
        ToolRun refused = run(KESTAL_CORPUS_PATH, {"c", "--pairs", "1", "--seed", seed});
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_EQ(refused.err.rfind("kestal-corpus: --seed: Value ", 0), 0u) << refused.err;
        EXPECT_FALSE(exists(dir_ + "/c"));
    }
    ASSERT_EQ(
        run(KESTAL_CORPUS_PATH, {"c", "--pairs", "1", "--seed", "18446744073709551615"}).status, 0);
    EXPECT_EQ(json::parse(read_text(dir_ + "/c/corpus.json"))["seed"], 18446744073709551615u);
    // ESC, BEL and a C1 control from its arguments reach the terminal shown
    // escaped, as kestal-check shows them: in a refused value, in a
    // directory it cannot make and in its closing line.
    ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/file", ""));
    for (const std::string control : {"\x1b[2J", "\x07", "\xC2\x9B"}) {
        const struct {
            std::vector<std::string> words;
            int status;
        } lines[] = {
            {{"c", "--pairs", control}, 2},
            {{"file/" + control}, 2},
            {{"made" + control, "--pairs", "1"}, 0},
        };
        for (const auto& [words, status] : lines) {
            SCOPED_TRACE(words[0]);
            const ToolRun r = run(KESTAL_CORPUS_PATH, words);
            EXPECT_EQ(r.status, status);
            for (const std::string& text : {r.out, r.err}) {
                EXPECT_EQ(text.find(control), std::string::npos) << text;
                EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
                EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
            }
            EXPECT_NE((r.out + r.err).find("\\u00"), std::string::npos) << r.out << r.err;
        }
    }
    const std::string node = dir_ + "/full";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    for (const std::string words : {"made --pairs 2", "--help"}) {
        SCOPED_TRACE(words);
        kestal_tool_test::run_in(dir_, "{ " + quote(KESTAL_CORPUS_PATH) + " " + words +
                                           " >full 2>err.txt; echo $? >status; }");
        EXPECT_EQ(read_text(dir_ + "/status"), "3\n");
        EXPECT_EQ(read_text(dir_ + "/err.txt"), "kestal-corpus: cannot write standard output\n");
    }
}

}  // namespace
