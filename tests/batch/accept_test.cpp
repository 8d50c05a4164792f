/*
 * kestal-check accept from the outside: a night's batch JSON turned into
 * waivers, and the next batch with them passing exactly the accepted objects;
 * the waiver file kept byte for byte, hostile pair names, and every refusal.
 * Corpora come from kestal-corpus, small pairs from the bundled example.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::example;
using kestal_tool_test::exists;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::write_text;

class AcceptTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/accept." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    ToolRun run(const std::string& program, const std::vector<std::string>& words) {
        return kestal_tool_test::run_words_in(dir_, program, words);
    }
    ToolRun tool(const std::vector<std::string>& words) { return run(KESTAL_CHECK_PATH, words); }
    json read_json(const std::string& name) { return json::parse(read_text(dir_ + "/" + name)); }

    // Empty when FILE follows docs/SCHEMA (python3-jsonschema), else its errors.
    std::string schema_errors(const std::string& schema, const std::string& file) {
        ToolRun check =
            run("/usr/bin/python3",
                {VALIDATE_SCHEMA_PY, std::string(KESTAL_SOURCE_DIR) + "/docs/" + schema, file});
        return check.status == 0 ? "" : "invalid: " + check.out + check.err;
    }

    // A manifest of named pairs (NAME, BEFORE, AFTER) in the scratch directory.
    void manifest(const std::string& file,
                  const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::string text;
        for (const auto& [name, after] : pairs)
            text += json({{"name", name}, {"before", example("before")}, {"after", after}}).dump() +
                    "\n";
        write_text(dir_ + "/" + file, text);
    }

    // The batch's outcome of each pair, and the tags waived in each.
    std::map<std::string, std::string> outcomes(const std::string& file) {
        std::map<std::string, std::string> out;
        const json batch = read_json(file);
        for (const json& pair : batch["pairs"]) out[pair["name"]] = pair["outcome"];
        return out;
    }
    std::map<std::string, std::set<std::uint32_t>> waived_tags(const std::string& file) {
        std::map<std::string, std::set<std::uint32_t>> out;
        const json batch = read_json(file);
        for (const json& pair : batch["pairs"])
            for (const json& object : pair.value("waived", json::array()))
                out[pair["name"]].insert(object["tag"].get<std::uint32_t>());
        return out;
    }

    std::string dir_;
};

// Fails every object that did not stay constant, per pair, by its since.
std::map<std::string, std::map<std::string, std::set<std::uint32_t>>> failing_by_since(
    const json& batch) {
    std::map<std::string, std::map<std::string, std::set<std::uint32_t>>> out;
    for (const json& pair : batch["pairs"]) {
        if (!pair.contains("result")) continue;
        for (const json& object : pair["result"]["objects"]) {
            const std::string outcome = object["outcome"];
            if (outcome == "tolerated") continue;
            out[pair["name"]][object.value("since", std::string("none"))].insert(
                object["tag"].get<std::uint32_t>());
        }
    }
    return out;
}

// Night 2 of a corpus against night 1: accepting what is new makes the next
// batch with those waivers pass exactly the new objects (each pair's waived
// tags are its new ones; pairs with a known failure still fail), and a
// second accept changes no byte of the file.
TEST_F(AcceptTest, NewFailuresOfTheSecondNightAcceptedAndPassing) {
    const std::vector<std::string> args = {"--pairs",   "30",  "--sizes", "5,20",
                                           "--changed", "0.3", "--seed",  "7"};
    for (const char* night : {"1", "2"}) {
        std::vector<std::string> words = {"night" + std::string(night), "--night", night};
        words.insert(words.end(), args.begin(), args.end());
        ASSERT_EQ(run(KESTAL_CORPUS_PATH, words).status, 0);
    }
    ASSERT_EQ(tool({"batch", "--dir", "night1", "--out", "out1", "--json", "n1.json", "-q"}).status,
              1);
    ASSERT_EQ(tool({"batch", "--dir", "night2", "--out", "out2", "--json", "n2.json", "--baseline",
                    "n1.json", "-q"})
                  .status,
              1);
    const auto failing = failing_by_since(read_json("n2.json"));
    std::size_t fresh = 0;
    for (const auto& [name, by_since] : failing)
        fresh += by_since.count("new") ? by_since.at("new").size() : 0;
    ASSERT_GT(fresh, 0u);

    ToolRun accept = tool({"accept", "n2.json", "--waivers", "w.json", "--reason", "new style",
                           "--expires", "2999-12-31", "--new-only"});
    ASSERT_EQ(accept.status, 0) << accept.err;
    EXPECT_EQ(accept.err, "");
    EXPECT_NE(
        accept.out.find("kestal-check accept: " + std::to_string(fresh) + " objects accepted, "),
        std::string::npos)
        << accept.out;
    EXPECT_EQ(schema_errors("waivers.schema.json", "w.json"), "");
    const json written = read_json("w.json");
    for (const json& entry : written["waivers"]) {
        EXPECT_EQ(entry["reason"], "new style");
        EXPECT_EQ(entry["expires"], "2999-12-31");
    }

    ASSERT_NE(tool({"batch", "--dir", "night2", "--out", "out3", "--json", "n3.json", "--baseline",
                    "n1.json", "--waivers", "w.json", "-q"})
                  .status,
              2);
    const auto waived = waived_tags("n3.json");
    const auto outcome = outcomes("n3.json");
    for (const auto& [name, by_since] : failing) {
        SCOPED_TRACE(name);
        const std::set<std::uint32_t> none;
        EXPECT_EQ(waived.count(name) ? waived.at(name) : none,
                  by_since.count("new") ? by_since.at("new") : none);
        EXPECT_EQ(outcome.at(name), by_since.count("known") ? "violated" : "waived");
    }

    const std::string bytes = read_text(dir_ + "/w.json");
    ToolRun again = tool({"accept", "n2.json", "--waivers", "w.json", "--reason", "new style",
                          "--expires", "2999-12-31", "--new-only"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_text(dir_ + "/w.json"), bytes);
    EXPECT_NE(again.out.find("0 objects accepted, 0 entries added to w.json, " +
                             std::to_string(fresh) + " already waived\n"),
              std::string::npos)
        << again.out;
}

// The entries accept writes for the example's changes: one per differing
// field of a changed object, the outcome as the status of a deleted and a
// created one, nothing for a pair without a result. A following batch passes
// those objects as they are (or moved further in the same fields) and fails
// a change in another field of the object or in another object.
TEST_F(AcceptTest, AcceptedObjectsPassAndOtherChangesStillFail) {
    manifest("night.txt", {{"moved", example("after-moved-dimension")},
                           {"note", example("after-note-replaced")},
                           {"missing", dir_ + "/nowhere.json"}});
    ASSERT_EQ(
        tool({"batch", "--manifest", "night.txt", "--out", "out", "--json", "night.json", "-q"})
            .status,
        2);
    ToolRun accept = tool({"accept", "night.json", "--waivers", "w.json", "--reason", "intended"});
    ASSERT_EQ(accept.status, 0) << accept.err;
    const json entries = read_json("w.json")["waivers"];
    const json night = read_json("night.json");
    std::vector<std::string> moved_fields;
    for (const json& pair : night["pairs"])
        if (pair["name"] == "moved")
            for (const json& field : pair["result"]["objects"][0]["fields"])
                moved_fields.push_back(field["path"]);
    ASSERT_EQ(moved_fields.size(), 8u);  // the README's eight moved coordinates
    json expected = json::array();
    for (const std::string& field : moved_fields)
        expected.push_back(
            {{"pair", "moved"}, {"tag", 3001}, {"field", field}, {"reason", "intended"}});
    for (const json& object : night["pairs"][2]["result"]["objects"])
        if (object["outcome"] != "tolerated")
            expected.push_back({{"pair", "note"},
                                {"tag", object["tag"]},
                                {"status", object["outcome"]},
                                {"reason", "intended"}});
    EXPECT_EQ(entries, expected);
    EXPECT_NE(accept.out.find("not accepted    missing  bad-input: "), std::string::npos)
        << accept.out;
    EXPECT_EQ(schema_errors("waivers.schema.json", "w.json"), "");

    // Variants of the moved dimension's AFTER: annotation 4 is tag 3001.
    const json moved = json::parse(read_text(example("after-moved-dimension")));
    ASSERT_EQ(moved["annotations"][4]["tag"], 3001);
    auto variant = [&](const std::string& name, const std::function<void(json&)>& edit) {
        json part = moved;
        edit(part);
        write_text(dir_ + "/" + name + ".json", part.dump(2));
        return dir_ + "/" + name + ".json";
    };
    struct Case {
        const char* label;
        std::function<void(json&)> edit;
        const char* outcome;
        std::set<std::uint32_t> waived;
    } cases[] = {
        {"as accepted", [](json&) {}, "waived", {3001}},
        {"moved further in the same fields",
         [](json& p) { p["annotations"][4]["origin"][1] = 100; },
         "waived",
         {3001}},
        {"another field of the accepted object",
         [](json& p) { p["annotations"][4]["texts"][0]["lines"][0] = "141"; },
         "violated",
         {}},
        {"another object changed besides",
         [](json& p) {
             json& first = p["annotations"][0];
             first["origin"][0] = first["origin"][0].get<double>() + 5;
         },
         "violated",
         {3001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manifest("next.txt", {{"moved", variant("variant", c.edit)}});
        tool({"batch", "--manifest", "next.txt", "--out", "next", "--waivers", "w.json", "--json",
              "next.json", "-q"});
        EXPECT_EQ(outcomes("next.json").at("moved"), c.outcome);
        const auto waived = waived_tags("next.json");
        EXPECT_EQ(waived.count("moved") ? waived.at("moved") : std::set<std::uint32_t>(), c.waived);
    }
}

// Pair names that hold glob characters are written so that each waives its
// own pair only: the names that the unescaped glob would match fail.
TEST_F(AcceptTest, GlobCharactersInPairNamesAreEscaped) {
    const std::vector<std::string> hostile = {"all*", "one?", "set[ab]", "back\\slash", "[!x]"};
    const std::vector<std::string> alike = {"allot", "ones", "seta", "backslash", "y"};
    // A batch takes each pair of files once: each name has its own copy.
    const std::string moved = read_text(example("after-moved-dimension"));
    std::vector<std::pair<std::string, std::string>> first, second;
    int copies = 0;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        for (const std::string& name : {hostile[i], alike[i]}) {
            const std::string copy = dir_ + "/after-" + std::to_string(++copies) + ".json";
            write_text(copy, moved);
            (name == hostile[i] ? first : second).push_back({name, copy});
        }
    }
    second.insert(second.end(), first.begin(), first.end());
    manifest("first.txt", first);
    manifest("second.txt", second);
    ASSERT_EQ(
        tool({"batch", "--manifest", "first.txt", "--out", "o1", "--json", "first.json", "-q"})
            .status,
        1);
    ToolRun accept = tool({"accept", "first.json", "--waivers", "w.json", "--reason", "r"});
    ASSERT_EQ(accept.status, 0) << accept.err;
    std::set<std::string> globs;
    const json written = read_json("w.json");
    for (const json& entry : written["waivers"]) globs.insert(entry["pair"]);
    EXPECT_EQ(globs, (std::set<std::string>{"all\\*", "one\\?", "set\\[ab\\]", "back\\\\slash",
                                            "\\[!x\\]"}));
    tool({"batch", "--manifest", "second.txt", "--out", "o2", "--waivers", "w.json", "--json",
          "second.json", "-q"});
    const auto outcome = outcomes("second.json");
    for (const std::string& name : hostile) EXPECT_EQ(outcome.at(name), "waived") << name;
    for (const std::string& name : alike) EXPECT_EQ(outcome.at(name), "violated") << name;
}

// An existing waiver file keeps every byte: the new entries are the only
// text added, inserted at the end of its list, and the file still reads.
TEST_F(AcceptTest, ExistingFileKeptByteForByte) {
    manifest("night.txt", {{"note", example("after-note-replaced")}});
    ASSERT_EQ(
        tool({"batch", "--manifest", "night.txt", "--out", "out", "--json", "night.json", "-q"})
            .status,
        1);
    const std::string other =
        "{\"pair\": \"elsewhere\", \"tag\": 7, \"reason\": \"a ]} \\\"waivers\\\": [ in it\"}";
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"an empty list", "{\"format\": \"kestal-waivers/1\", \"waivers\": []}"},
        {"an empty list over lines",
         "{\n\t\"format\":\"kestal-waivers/1\",\n\t\"waivers\":[\n\t]\n}\n"},
        {"entries on one line, list first",
         "{\"waivers\": [" + other + ", " + other.substr(0, other.size() - 1) +
             ", \"expires\": \"2000-01-01\"}], \"format\": \"kestal-waivers/1\"}"},
        {"CRLF lines, tabs and an escaped key",
         "{\r\n\t\"format\" : \"kestal-waivers/1\" ,\r\n\t\"waiv\\u0065rs\" :\r\n\t[\r\n\t\t" +
             other + "\r\n\t]\r\n}"},
        {"a multi-line entry, no final newline",
         "{\n  \"format\": \"kestal-waivers/1\",\n  \"waivers\": [\n    {\n      \"pair\": "
         "\"x\",\n      \"tag\": 1,\n      \"reason\": \"caf\\u00e9 \u00e9\"\n    }\n  ]\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(dir_ + "/w.json", c.text);
        ToolRun accept = tool({"accept", "night.json", "--waivers", "w.json", "--reason", "r"});
        ASSERT_EQ(accept.status, 0) << accept.err;
        const std::string now = read_text(dir_ + "/w.json");
        // Old is new with one run of bytes taken out.
        std::size_t prefix = 0;
        while (prefix < c.text.size() && now[prefix] == c.text[prefix]) ++prefix;
        std::size_t suffix = 0;
        while (suffix < c.text.size() - prefix &&
               now[now.size() - 1 - suffix] == c.text[c.text.size() - 1 - suffix])
            ++suffix;
        EXPECT_EQ(prefix + suffix, c.text.size()) << now;
        EXPECT_EQ(read_json("w.json")["waivers"].back()["status"], "created") << now;
        EXPECT_EQ(schema_errors("waivers.schema.json", "w.json"), "");
        const std::string bytes = now;
        EXPECT_EQ(tool({"accept", "night.json", "--waivers", "w.json", "--reason", "r"}).status, 0);
        EXPECT_EQ(read_text(dir_ + "/w.json"), bytes);
    }
}

// What accept refuses, each in one line naming what is wrong, before it
// writes anything: the waiver file is not made (or not touched).
TEST_F(AcceptTest, RefusalsWriteNothing) {
    manifest("night.txt", {{"moved", example("after-moved-dimension")}});
    ASSERT_EQ(
        tool({"batch", "--manifest", "night.txt", "--out", "out", "--json", "night.json", "-q"})
            .status,
        1);
    ASSERT_EQ(
        tool({example("before"), example("after-moved-dimension"), "--json", "single.json", "-q"})
            .status,
        1);
    write_text(dir_ + "/broken.json", "{\"format\": \"kestal-waivers/1\", \"waivers\": [}");
    // A result made by hand whose pair name no waiver file may hold.
    json hostile = read_json("night.json");
    hostile["pairs"][0]["name"] = "bell\u0007";
    write_text(dir_ + "/hostile.json", hostile.dump(2));
    const std::string today_minus = "2000-01-01";
    const struct {
        std::vector<std::string> words;  // after "accept"
        std::string message;             // the whole of standard error
    } cases[] = {
        {{"night.json", "--waivers", "w.json"},
         "--reason TEXT is missing: say why the changes are accepted"},
        {{"night.json", "--waivers", "w.json", "--reason", ""},
         "--reason: must say why the changes are accepted, not be empty"},
        {{"night.json", "--waivers", "w.json", "--reason", "two\nlines"},
         "--reason: must be one line without control characters"},
        // C1 controls too: NEL, and CSI (a terminal takes it as ESC [).
        {{"night.json", "--waivers", "w.json", "--reason", "next\xC2\x85line"},
         "--reason: must be one line without control characters"},
        {{"night.json", "--waivers", "w.json", "--reason", "wipe \xC2\x9B[2J"},
         "--reason: must be one line without control characters"},
        {{"night.json", "--reason", "r"}, "--waivers FILE is missing: the waiver file to add to"},
        {{"--waivers", "w.json", "--reason", "r"},
         "RESULT is missing: give a batch's or merge's --json file"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--expires", today_minus},
         "--expires: 2000-01-01 is past (today is "},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--expires", "2027-02-29"},
         "--expires: must be a date YYYY-MM-DD, not 2027-02-29"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--tag", "0"},
         "--tag: must be a tag, a whole number from 1 to 4294967295, not 0"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--tag", "4294967296"},
         "--tag: must be a tag, a whole number from 1 to 4294967295, not 4294967296"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--tag", "42"},
         "--tag 42: night.json holds no object of that tag that did not stay constant"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--pair", "mov"},
         "--pair mov: no pair of night.json has a name it matches"},
        {{"night.json", "--waivers", "w.json", "--reason", "r", "--new-only"},
         "--new-only: night.json was made without --baseline, so no object in it is marked new"},
        {{"single.json", "--waivers", "w.json", "--reason", "r"},
         "single.json: /format: expected \"kestal-batch/2\" (a kestal-check batch --json file)"},
        {{"nowhere.json", "--waivers", "w.json", "--reason", "r"},
         "nowhere.json: cannot read the result: "},
        {{"night.json", "--waivers", "night.json", "--reason", "r"},
         "cannot write --waivers night.json: it would replace the result night.json"},
        {{"night.json", "--waivers", "broken.json", "--reason", "r"},
         "broken.json: line 1, column 44: invalid JSON: "},
        {{"night.json", "--waivers", ".", "--reason", "r"}, "cannot write --waivers .: "},
        {{"hostile.json", "--waivers", "w.json", "--reason", "r"},
         "nothing written: the entries would not read back: w.json: /waivers/0/pair: control "
         "characters are not allowed"},
    };
    const std::string broken = read_text(dir_ + "/broken.json");
    for (const auto& c : cases) {
        std::vector<std::string> words = {"accept"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.message);
        ToolRun refused = tool(words);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        const std::string start = "kestal-check accept: " + c.message;
        EXPECT_EQ(refused.err.substr(0, start.size()), start) << refused.err;
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
        EXPECT_FALSE(exists(dir_ + "/w.json"));
        EXPECT_EQ(read_text(dir_ + "/broken.json"), broken);
    }
}

// A waiver file at its reader's limit of entries: accept fills it up to the
// limit, and refuses to go past it, naming the limit and writing nothing, so
// that it never writes a file that no batch can read.
TEST_F(AcceptTest, AWaiverFileIsNotFilledPastItsReadersLimit) {
    manifest("night.txt", {{"moved", example("after-moved-dimension")}});
    ASSERT_EQ(
        tool({"batch", "--manifest", "night.txt", "--out", "out", "--json", "night.json", "-q"})
            .status,
        1);
    // Entries for another pair, one a line as accept writes them; then the
    // night's accepted entries are counted.
    auto filled = [](std::size_t entries) {
        std::string text = "{\n  \"format\": \"kestal-waivers/1\",\n  \"waivers\": [\n";
        for (std::size_t i = 0; i < entries; ++i)
            text += std::string(i ? ",\n" : "") +
                    "    {\"pair\": \"other\", \"tag\": 1, \"reason\": \"r\"}";
        return text + "\n  ]\n}\n";
    };
    write_text(dir_ + "/probe.json", filled(0));
    ASSERT_EQ(
        tool({"accept", "night.json", "--waivers", "probe.json", "--reason", "r", "-q"}).status, 0);
    const std::size_t added = read_json("probe.json")["waivers"].size();
    ASSERT_GE(added, 1u);
    const std::size_t limit = 100000;

    write_text(dir_ + "/w.json", filled(limit - added));
    ToolRun taken = tool({"accept", "night.json", "--waivers", "w.json", "--reason", "r", "-q"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(read_json("w.json")["waivers"].size(), limit);
    ToolRun batch =
        tool({"batch", "--manifest", "night.txt", "--out", "out", "--waivers", "w.json", "-q"});
    EXPECT_EQ(batch.status, 0) << batch.err;

    const std::string full = filled(limit - added + 1);
    write_text(dir_ + "/w.json", full);
    ToolRun refused = tool({"accept", "night.json", "--waivers", "w.json", "--reason", "r"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "kestal-check accept: nothing written: the entries would not read back: w.json: "
              "/waivers: " +
                  std::to_string(limit + 1) + " entries, more than the " + std::to_string(limit) +
                  " a waiver file may hold\n");
    EXPECT_EQ(read_text(dir_ + "/w.json"), full);
}

}  // namespace
