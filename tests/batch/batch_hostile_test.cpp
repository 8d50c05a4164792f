/*
 * The batch's JSON read back as an outsider may hand it over: a night's
 * result edited so that its records contradict themselves, given as the
 * baseline of the next night, as accept's RESULT and as a merge's shard.
 * Each is refused with exit status 2, naming the file, the pair and what
 * contradicts, before anything is written; none passes for a known failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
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

}  // namespace
