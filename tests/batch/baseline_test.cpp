/*
 * kestal-check batch and merge against a baseline, from the outside: an
 * earlier night's batch JSON and tonight's pairs, both made from the bundled
 * sheet example edited field by field (or two nights of kestal-corpus); the
 * outputs read back as JSON, and by a real consumer (check_nights.py).
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::example;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::write_text;

class BaselineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/baseline." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    ToolRun run(const std::string& program, const std::vector<std::string>& words,
                const std::string& env = "") {
        std::string command = env.empty() ? quote(program) : env + " " + quote(program);
        for (const std::string& word : words) command += " " + quote(word);
        return kestal_tool_test::run_in(dir_, command, /*keep_files=*/true);
    }
    ToolRun tool(const std::vector<std::string>& words, const std::string& env = "") {
        return run(KESTAL_CHECK_PATH, words, env);
    }
    json read_json(const std::string& name) { return json::parse(read_text(dir_ + "/" + name)); }
    void write_json(const std::string& name, const json& doc) {
        write_text(dir_ + "/" + name, doc.dump(2));
    }

    // The example's part file with values set at JSON Pointers, written as name.
    std::string part(const std::string& name, const std::string& from,
                     const std::vector<std::pair<std::string, json>>& edits = {}) {
        json doc = json::parse(read_text(example(from)));
        for (const auto& [pointer, value] : edits) doc[json::json_pointer(pointer)] = value;
        write_json(name, doc);
        return dir_ + "/" + name;
    }

    // A copy of the file at path, as name: the same pair may not be listed twice.
    std::string copy_of(const std::string& name, const std::string& path) {
        write_text(dir_ + "/" + name, read_text(path));
        return dir_ + "/" + name;
    }

    // A manifest of named pairs.
    void manifest(const std::string& name,
                  const std::vector<std::tuple<std::string, std::string, std::string>>& pairs) {
        std::string text;
        for (const auto& [pair, before, after] : pairs)
            text += json({{"name", pair}, {"before", before}, {"after", after}}).dump() + "\n";
        write_text(dir_ + "/" + name, text);
    }

    // A child for --child: the real check, but a pair whose AFTER names
    // fault-crash dies of SIGSEGV.
    std::string crashing_child() {
        const std::string path = dir_ + "/child.sh";
        write_text(path,
                   "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n"
                   "  *fault-crash*) kill -SEGV $$ ;;\nesac\nexec " +
                       quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string dir_;
};

const json* pair_named(const json& batch, const std::string& name) {
    for (const json& pair : batch["pairs"])
        if (pair["name"] == name) return &pair;
    return nullptr;
}

// tag -> "since" or "since+again" of each object of a pair's result.
std::map<int, std::string> object_marks(const json& pair) {
    std::map<int, std::string> marks;
    if (!pair.contains("result")) return marks;
    for (const json& object : pair["result"]["objects"])
        marks[object["tag"].get<int>()] = object.value("since", std::string("-")) +
                                          (object.value("changed_again", false) ? "+again" : "");
    return marks;
}

// One baseline night and tonight's batch over a pair per case; each case's
// pair and objects end with the since the rules give, and the fixed and gone
// lists hold exactly the pairs and objects that were fixed or went.
TEST_F(BaselineTest, EachObjectIsNewOrKnownAsTheBaselineHasIt) {
    const std::string before = example("before");
    const std::string moved = example("after-moved-dimension");
    const std::string text_edited = example("after-text-edited");
    const std::string crash = dir_ + "/fault-crash.json";
    // The moved dimension with a text edited too (night 1 of "fixed-object").
    const std::string moved_and_edited =
        part("moved-and-edited.json", "after-moved-dimension",
             {{"/annotations/2/texts/0/lines/0", "BREAK ALL SHARP EDGES 1 X 45"}});
    // Another note inserted first in both files: the dimension is /annotations/5 now.
    json extra = json::parse(read_text(before))["annotations"][0];
    extra["tag"] = 2099;
    auto inserted = [&](const std::string& name, const std::string& from) {
        json doc = json::parse(read_text(example(from)));
        doc["annotations"].insert(doc["annotations"].begin(), extra);
        write_json(name, doc);
        return dir_ + "/" + name;
    };
    manifest("night1.txt", {{"moved", before, moved},
                            {"other-fields", before, example("after-terminator-moved")},
                            {"other-status", before, copy_of("1-other-status.json", moved)},
                            {"inserted", before, copy_of("1-inserted.json", moved)},
                            {"waived", before, copy_of("1-waived.json", moved)},
                            {"fixed", before, copy_of("1-fixed.json", moved)},
                            {"fixed-object", before, moved_and_edited},
                            {"known", before, text_edited},
                            {"crash", before, crash},
                            {"gone", before, copy_of("1-gone.json", text_edited)}});
    const std::string child = crashing_child();
    ToolRun first = tool({"batch", "--manifest", "night1.txt", "--out", "out1", "--json",
                          "night1.json", "--child", child});
    ASSERT_EQ(first.status, 4) << first.err;
    // A baseline whose dimension had another status (as an earlier build reported it).
    json night1 = read_json("night1.json");
    for (json& pair : night1["pairs"])
        if (pair["name"] == "other-status") pair["result"]["objects"][0]["status"] = "text_wrong";
    write_json("night1.json", night1);

    // Tonight: the dimension moved twice as far from BEFORE.
    std::vector<std::pair<std::string, json>> further;
    for (const json& field : (*pair_named(night1, "moved"))["result"]["objects"][0]["fields"])
        further.push_back(
            {field["path"], field["after"].get<double>() * 2 - field["before"].get<double>()});
    const std::string moved_further = part("moved-further.json", "before", further);
    manifest("night2.txt",
             {{"moved", before, moved_further},
              {"other-fields", before,
               part("terminator-x.json", "before", {{"/annotations/3/terminators/0/point/0", 50}})},
              {"other-status", before, moved},
              {"inserted", inserted("inserted-before.json", "before"),
               inserted("inserted-after.json", "after-moved-dimension")},
              {"waived", before, copy_of("2-waived.json", moved)},
              {"fixed", before, example("after-unchanged")},
              {"fixed-object", before, copy_of("2-fixed-object.json", moved)},
              {"known", before, text_edited},
              {"crash", before, crash},
              {"new-pair", before, copy_of("2-new-pair.json", text_edited)}});
    write_json(
        "waivers.json",
        {{"format", "kestal-waivers/1"},
         {"waivers", json::array({{{"pair", "waived"}, {"tag", 3001}, {"reason", "accepted"}}})}});
    ToolRun second =
        tool({"batch", "--manifest", "night2.txt", "--out", "out2", "--json", "night2.json",
              "--child", child, "--waivers", "waivers.json", "--baseline", "night1.json"});
    ASSERT_EQ(second.status, 4) << second.err;
    const json night2 = read_json("night2.json");

    struct Case {
        const char* pair;
        const char* outcome;
        const char* since;  // the pair's; "" for none
        std::map<int, std::string> objects;
    } cases[] = {
        {"moved", "violated", "known", {{3001, "known+again"}}},
        {"other-fields", "violated", "new", {{2004, "new"}}},
        {"other-status", "violated", "new", {{3001, "new"}}},
        {"inserted", "violated", "known", {{3001, "known"}}},
        {"waived", "waived", "", {{3001, "known"}}},
        {"fixed", "constant", "", {}},
        {"fixed-object", "violated", "known", {{3001, "known"}}},
        {"known", "violated", "known", {{2003, "known"}}},
        {"crash", "crashed", "known", {}},
        {"new-pair", "violated", "new", {{2003, "new"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        const json* pair = pair_named(night2, c.pair);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ((*pair)["outcome"], c.outcome);
        EXPECT_EQ(pair->value("since", std::string()), c.since);
        EXPECT_EQ(object_marks(*pair), c.objects);
    }
    // The dimension that moved further shows the baseline's values beside tonight's.
    const json& dimension = (*pair_named(night2, "moved"))["result"]["objects"][0];
    bool origin = false;
    for (const json& field : dimension["fields"]) {
        EXPECT_TRUE(field.contains("baseline")) << field.dump();
        if (field["path"] != "/annotations/4/origin/1") continue;
        origin = true;
        EXPECT_EQ(field["after"], 101);
        EXPECT_EQ(field["baseline"], json({{"before", 131}, {"after", 116}}));
    }
    EXPECT_TRUE(origin);

    const json& base = night2["baseline"];
    EXPECT_EQ(base["file"], "night1.json");
    // Tonight's list has a pair more and one less.
    EXPECT_EQ(base["differences"], json::array({"another pair list"}));
    EXPECT_EQ(base["fixed"], json::parse(R"([
        {"pair": "fixed", "outcome": "violated"},
        {"pair": "fixed-object", "tag": 2003, "kind": "note", "outcome": "changed"}])"));
    EXPECT_EQ(base["gone"], json::parse(R"([{"pair": "gone", "outcome": "violated"}])"));
    // The waived dimension is neither counted nor fixed.
    EXPECT_EQ(base["counts"], json::parse(R"({"new": 3, "known": 4, "changed_again": 1,
                                              "fixed": 2, "gone": 1})"));
    EXPECT_EQ(night2["fail_on"], "any");

    // The summary opens with what is new, and lists what was fixed and is gone.
    const std::string& summary = second.out;
    EXPECT_EQ(summary.substr(0, summary.find("outcomes:\n")),
              "kestal-check batch: 10 pairs\n"
              "against night1.json: 3 new, 4 known (1 changed again), 2 fixed, 1 gone\n"
              "  the baseline has another pair list; it is used all the same\n"
              "new:\n"
              "  new-pair  changed note 2003  text_wrong\n"
              "  other-fields  changed note 2004  terminator_wrong\n"
              "  other-status  changed dimension 3001  recs_wrong\n");
    EXPECT_NE(summary.find("fixed:\n"
                           "  fixed (violated in the baseline)\n"
                           "  fixed-object  note 2003 (changed in the baseline)\n"
                           "gone:\n"
                           "  gone (violated in the baseline)\n"),
              std::string::npos)
        << summary;
    // The summary gives the baseline's values beside tonight's too.
    EXPECT_NE(summary.find("known, changed again  /annotations/4/lines/0/edlines/0/3  128 -> 98  "
                           "(-30)  (baseline: 128 -> 113)\n"),
              std::string::npos)
        << summary;
    // --show bounds what is new as it bounds what does not pass.
    ToolRun bounded =
        tool({"batch", "--manifest", "night2.txt", "--out", "out2", "--resume", "--child", child,
              "--waivers", "waivers.json", "--baseline", "night1.json", "--show", "1"});
    EXPECT_NE(bounded.out.find("new:\n"
                               "  new-pair  changed note 2003  text_wrong\n"
                               "  ... and 2 more (see the batch JSON)\n"
                               "outcomes:\n"),
              std::string::npos)
        << bounded.out;
}

// merge compares afresh a pair at a time, each result held as text and its
// objects marked one at a time: a pair of many objects, some known (one
// moved further), some new and some fixed, ends marked in every object and
// field as the batch marks it, with the same counts and lists.
TEST_F(BaselineTest, MergeMarksEveryObjectAsTheBatchDoes) {
    // The notes of the given tags retagged (deleted and created), and the
    // dimension's origin at y.
    auto after = [&](const std::string& name, const std::string& tags, double y) {
        json doc = json::parse(read_text(example("after-moved-dimension")));
        doc["/annotations/4/origin/1"_json_pointer] = y;
        write_text(
            dir_ + "/" + name,
            std::regex_replace(doc.dump(2), std::regex("\"tag\": (" + tags + ")"), "\"tag\": 9$1"));
        return dir_ + "/" + name;
    };
    const std::string before = example("before");
    manifest("night1.txt", {{"many", before, after("1.json", "200[1-3]", 116)}});
    manifest("night2.txt", {{"many", before, after("2.json", "200[2-4]|3002", 90)}});
    ASSERT_EQ(
        tool({"batch", "--manifest", "night1.txt", "--out", "o1", "--json", "night1.json"}).status,
        1);
    ASSERT_EQ(tool({"batch", "--manifest", "night2.txt", "--out", "o2", "--json", "night2.json",
                    "--baseline", "night1.json"})
                  .status,
              1);
    const json night2 = read_json("night2.json");
    const json& pair = night2["pairs"][0];
    std::set<std::string> marks;
    for (const auto& [tag, mark] : object_marks(pair)) marks.insert(mark);
    ASSERT_EQ(marks, (std::set<std::string>{"known", "known+again", "new"})) << pair.dump(2);
    ASSERT_GT(night2["baseline"]["counts"]["fixed"], 0) << night2["baseline"].dump();

    ToolRun merge =
        tool({"merge", "night2.json", "--baseline", "night1.json", "--json", "merged.json", "-q"});
    ASSERT_EQ(merge.status, 1) << merge.err;
    const json merged = read_json("merged.json");
    EXPECT_EQ(merged["baseline"], night2["baseline"]);
    EXPECT_EQ(merged["pairs"][0]["since"], pair["since"]);
    EXPECT_EQ(merged["pairs"][0]["result"], pair["result"]);
}

// --fail-on new forgives violated pairs whose failing objects are all known,
// never a new one, and never a crash, known or not.
TEST_F(BaselineTest, FailOnNewForgivesOnlyKnownViolations) {
    const std::string before = example("before");
    const std::string crash = dir_ + "/fault-crash.json";
    manifest("night1.txt",
             {{"known", before, example("after-moved-dimension")}, {"crash", before, crash}});
    const std::string child = crashing_child();
    ASSERT_EQ(tool({"batch", "--manifest", "night1.txt", "--out", "out1", "--json", "night1.json",
                    "--child", child})
                  .status,
              4);
    struct Case {
        const char* label;
        std::vector<std::tuple<std::string, std::string, std::string>> pairs;
        int any, fail_on_new;
    } cases[] = {
        {"known only", {{"known", before, example("after-moved-dimension")}}, 1, 0},
        {"a new object",
         {{"known", before, example("after-moved-dimension")},
          {"new", before, example("after-text-edited")}},
         1,
         1},
        {"a known crash", {{"crash", before, crash}}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manifest("night2.txt", c.pairs);
        for (auto [fail_on, status] :
             {std::pair<const char*, int>{"any", c.any}, {"new", c.fail_on_new}}) {
            ToolRun night =
                tool({"batch", "--manifest", "night2.txt", "--out", "out2", "--json", "night2.json",
                      "--child", child, "--baseline", "night1.json", "--fail-on", fail_on});
            EXPECT_EQ(night.status, status) << fail_on << night.err;
            const json doc = read_json("night2.json");
            EXPECT_EQ(doc["exit"], status);
            EXPECT_EQ(doc["fail_on"], fail_on);
            // The summary says which violated pairs do not fail the run.
            const bool forgiven =
                fail_on == std::string("new") && std::get<0>(c.pairs[0]) == "known";
            EXPECT_EQ(night.out.find("  --fail-on new: 1 pair violated as the baseline knew it, "
                                     "not failing the run\n") != std::string::npos,
                      forgiven)
                << night.out;
            // A pair's own outcome and exit status stay what its check said.
            for (const json& pair : doc["pairs"])
                EXPECT_EQ(pair["exit"], pair["outcome"] == "crashed" ? 4 : 1);
        }
    }
    ToolRun bad = tool({"batch", "--manifest", "night2.txt", "--out", "out2", "--fail-on", "old"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--fail-on: must be any or new, not old"), std::string::npos) << bad.err;
}

// Shards given the night's merged baseline list only their own pairs fixed
// and gone; merging them (with --baseline or without) gives what one
// unsharded run gives; shards compared with different baselines are refused.
TEST_F(BaselineTest, ShardsAndMergeAgreeWithOneRun) {
    const std::string before = example("before");
    std::vector<std::tuple<std::string, std::string, std::string>> night1, night2;
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "p" + std::to_string(i);
        night1.push_back(
            {name, before, copy_of("1-" + name + ".json", example("after-moved-dimension"))});
        if (i <= 6)
            night2.push_back(
                {name, before,
                 copy_of("2-" + name + ".json",
                         example(i % 2 ? "after-unchanged" : "after-moved-dimension"))});
    }
    manifest("night1.txt", night1);
    manifest("night2.txt", night2);
    ASSERT_EQ(
        tool({"batch", "--manifest", "night1.txt", "--out", "o1", "--json", "night1.json"}).status,
        1);
    ASSERT_EQ(tool({"batch", "--manifest", "night2.txt", "--out", "whole", "--json", "whole.json",
                    "--baseline", "night1.json"})
                  .status,
              1);
    std::set<std::string> seen_fixed, seen_gone;
    for (const char* k : {"1", "2"}) {
        SCOPED_TRACE(k);
        const std::string shard = std::string(k) + "/2";
        ASSERT_EQ(
            tool({"batch", "--manifest", "night2.txt", "--out", std::string("s") + k, "--shard",
                  shard, "--json", std::string("s") + k + ".json", "--baseline", "night1.json"})
                    .status < 2,
            true);
        const json doc = read_json(std::string("s") + k + ".json");
        std::set<std::string> mine;
        for (const json& pair : doc["pairs"]) mine.insert(pair["name"]);
        for (const json& fixed : doc["baseline"]["fixed"]) {
            EXPECT_TRUE(mine.count(fixed["pair"])) << fixed.dump();
            seen_fixed.insert(fixed["pair"]);
        }
        for (const json& gone : doc["baseline"]["gone"]) seen_gone.insert(gone["pair"]);
    }
    EXPECT_EQ(seen_fixed, (std::set<std::string>{"p1", "p3", "p5"}));
    EXPECT_EQ(seen_gone, (std::set<std::string>{"p7", "p8"}));

    // Merged either way, the night is the unsharded run's but for timings and paths.
    auto comparable = [](json doc) {
        doc.erase("seconds");
        doc.erase("out");  // the batch's own OUT; a merge has none
        for (json& pair : doc["pairs"]) {
            pair.erase("seconds");
            pair.erase("result");
        }
        return doc;
    };
    const json whole = comparable(read_json("whole.json"));
    for (std::vector<std::string> extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--baseline", "night1.json"}}) {
        std::vector<std::string> words = {"merge", "s1.json", "s2.json", "--json", "merged.json"};
        words.insert(words.end(), extra.begin(), extra.end());
        ToolRun merge = tool(words);
        EXPECT_EQ(merge.status, 1) << merge.err;
        EXPECT_EQ(comparable(read_json("merged.json")), whole);
    }

    // A shard of another baseline, or of none, is refused with both named.
    write_text(dir_ + "/other.json", read_text(dir_ + "/whole.json"));
    ASSERT_EQ(tool({"batch", "--manifest", "night2.txt", "--out", "s2b", "--shard", "2/2", "--json",
                    "s2b.json", "--baseline", "other.json"})
                      .status < 2,
              true);
    ASSERT_EQ(tool({"batch", "--manifest", "night2.txt", "--out", "s2c", "--shard", "2/2", "--json",
                    "s2c.json"})
                      .status < 2,
              true);
    for (const char* second : {"s2b.json", "s2c.json"}) {
        SCOPED_TRACE(second);
        ToolRun refused = tool({"merge", "s1.json", second});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("shards with different baselines"), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("night1.json (sha256:"), std::string::npos) << refused.err;
    }
    ToolRun other = tool({"merge", "s1.json", "s2.json", "--baseline", "other.json"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("not with --baseline other.json"), std::string::npos) << other.err;
}

// A baseline of another pair list, other options and the first formats is
// used all the same, and the summary and JSON say so once. A baseline that is
// no batch JSON, or is an output of the run, is refused before anything runs.
TEST_F(BaselineTest, OtherBaselinesAreUsedAndSaidSoOrRefused) {
    const std::string before = example("before");
    manifest("night1.txt", {{"moved", before, example("after-moved-dimension")},
                            {"extra", before, example("after-text-edited")}});
    manifest("night2.txt", {{"moved", before, example("after-moved-dimension")}});
    ASSERT_EQ(tool({"batch", "--manifest", "night1.txt", "--out", "o1", "--json", "night1.json",
                    "--tolerance", "0.2"})
                  .status,
              1);
    auto value_at = [](const std::string& file, const std::string& pointer) {
        return json::parse(read_text(file)).at(json::json_pointer(pointer));
    };
    // The first formats: a /1 batch whose results list each array whole.
    json old = read_json("night1.json");
    old["format"] = "kestal-batch/1";
    for (json& pair : old["pairs"]) {
        pair["result"]["format"] = "kestal-result/1";
        for (json& object : pair["result"]["objects"]) {
            json fields = json::array();
            for (const json& field : object["fields"]) {
                std::string path = field["path"];
                path = path.substr(0, path.rfind('/'));
                if (path.find("/texts/0/lines") != std::string::npos) path = field["path"];
                bool listed = false;
                for (const json& f : fields) listed = listed || f["path"] == path;
                if (!listed)
                    fields.push_back({{"path", path},
                                      {"before", value_at(before, path)},
                                      {"after", value_at(example("after-moved-dimension"), path)}});
            }
            object["fields"] = fields;
        }
    }
    write_json("old.json", old);
    // A shard of night 1, given to an unsharded run.
    json shard = read_json("night1.json");
    shard["shard"] = {{"index", 2}, {"count", 3}};
    write_json("shard.json", shard);
    for (auto [file, differences] :
         {std::pair<const char*, json>{"night1.json", {"another pair list", "other options"}},
          {"old.json", {"another pair list", "other options", "an older field granularity"}},
          {"shard.json", {"another pair list", "other options", "only shard 2/3"}}}) {
        SCOPED_TRACE(file);
        ToolRun night = tool({"batch", "--manifest", "night2.txt", "--out", "o2", "--json",
                              "night2.json", "--baseline", file});
        EXPECT_EQ(night.status, 1) << night.err;
        const json doc = read_json("night2.json");
        EXPECT_EQ(doc["baseline"]["differences"], differences);
        EXPECT_EQ(object_marks(*pair_named(doc, "moved")),
                  (std::map<int, std::string>{{3001, "known"}}));
        std::string list;
        for (const json& d : differences) list += (list.empty() ? "" : ", ") + d.get<std::string>();
        const std::string said = "  the baseline has " + list + "; it is used all the same\n";
        EXPECT_NE(night.out.find(said), std::string::npos) << night.out;
        EXPECT_EQ(night.out.find(said), night.out.rfind(said));
    }

    write_text(dir_ + "/broken.json", "{\"format\": \"kestal-batch/2\", \"shard\": 1}");
    mkdir((dir_ + "/a-dir").c_str(), 0755);
    struct Case {
        const char* label;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {"missing", {"--baseline", "nowhere.json"}, "nowhere.json: cannot read the baseline"},
        {"a directory",
         {"--baseline", "a-dir"},
         "a-dir: cannot read the baseline: not a regular file"},
        {"not a batch", {"--baseline", "night1.txt"}, "night1.txt: line 2, column 1: invalid JSON"},
        {"incomplete", {"--baseline", "broken.json"}, "broken.json: not a complete batch result"},
        {"the run's own output",
         {"--baseline", "night2.json", "--json", "night2.json"},
         "cannot write --json night2.json: it would replace the input night2.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string kept = read_text(dir_ + "/night2.json");
        std::vector<std::string> words = {"batch", "--manifest", "night2.txt", "--out", "o3"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        ToolRun refused = tool(words);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("kestal-check batch: " + c.message, 0), 0u) << refused.err;
        EXPECT_EQ(read_text(dir_ + "/night2.json"), kept);
        EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/o3"));
    }
}

// Two nights of a kestal-corpus corpus: the second night's summary, JSON and
// JUnit, read by a consumer, agree with its corpus.json; the JSON follows the
// schema (and a broken one does not); the outputs but for timings are the
// same bytes on a second run.
TEST_F(BaselineTest, TwoCorpusNightsAgreeWithTheCorpusRecord) {
    const std::vector<std::string> args = {"--pairs",   "40",  "--sizes", "5,20",
                                           "--changed", "0.3", "--seed",  "11"};
    for (const char* night : {"1", "2"}) {
        std::vector<std::string> words = {std::string("night") + night, "--night", night};
        words.insert(words.end(), args.begin(), args.end());
        ASSERT_EQ(run(KESTAL_CORPUS_PATH, words).status, 0);
    }
    ASSERT_EQ(tool({"batch", "--dir", "night1", "--out", "o1", "--json", "night1.json"}).status, 1);
    std::string first_summary, first_json, first_junit;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ToolRun night = tool({"batch", "--dir", "night2", "--out", "o2", "--json", "night2.json",
                              "--junit", "night2.xml", "--baseline", "night1.json", "-j", "2"},
                             "SOURCE_DATE_EPOCH=1700000000");
        ASSERT_EQ(night.status, 1) << night.err;
        write_text(dir_ + "/summary.txt", night.out);
        ToolRun check = run("/usr/bin/python3",
                            {CHECK_NIGHTS_PY, "--json", "night2.json", "--junit", "night2.xml",
                             "--summary", "summary.txt", "--corpus", "night2/corpus.json"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "ok: 40 pairs agree with the night before\n");
        json doc = read_json("night2.json");
        doc.erase("seconds");
        for (json& pair : doc["pairs"]) pair.erase("seconds");
        const std::string summary = night.out.substr(0, night.out.find("\ntime: "));
        const std::string junit = std::regex_replace(read_text(dir_ + "/night2.xml"),
                                                     std::regex(" time=\"[0-9.]+\""), "");
        if (round == 0) {
            first_summary = summary;
            first_json = doc.dump();
            first_junit = junit;
        } else {
            EXPECT_EQ(summary, first_summary);
            EXPECT_EQ(doc.dump(), first_json);
            EXPECT_EQ(junit, first_junit);
        }
    }

    // The consumer can fail: a known pair marked new.
    json doc = read_json("night2.json");
    for (json& pair : doc["pairs"])
        if (pair.value("since", "") == "known") {
            pair["since"] = "new";
            break;
        }
    write_json("wrong.json", doc);
    EXPECT_EQ(
        run("/usr/bin/python3", {CHECK_NIGHTS_PY, "--json", "wrong.json", "--junit", "night2.xml",
                                 "--summary", "summary.txt", "--corpus", "night2/corpus.json"})
            .status,
        1);

    const std::string schema = std::string(KESTAL_SOURCE_DIR) + "/docs/batch.schema.json";
    struct Case {
        const char* label;
        std::function<void(json&)> breaks;  // empty: the file as written
    } cases[] = {
        {"as written", {}},
        {"a since of no name", [](json& d) { d["pairs"][0]["since"] = "old"; }},
        {"counts without gone", [](json& d) { d["baseline"]["counts"].erase("gone"); }},
        {"a fixed object without its kind",
         [](json& d) {
             d["baseline"]["fixed"].push_back({{"pair", "x"}, {"tag", 5}, {"outcome", "changed"}});
         }},
        {"an object's since of no name",
         [](json& d) {
             for (json& pair : d["pairs"])
                 if (pair.contains("result") && !pair["result"]["objects"].empty())
                     pair["result"]["objects"][0]["since"] = "maybe";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        json file = read_json("night2.json");
        if (c.breaks) c.breaks(file);
        write_json("checked.json", file);
        ToolRun check = run("/usr/bin/python3", {VALIDATE_SCHEMA_PY, schema, "checked.json"});
        EXPECT_EQ(check.status, c.breaks ? 1 : 0) << check.out << check.err;
    }
}

}  // namespace
