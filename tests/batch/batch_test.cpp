/*
 * kestal-check batch and merge from the outside: corpora written by
 * kestal-corpus, the bundled examples and small hand-made files are checked
 * by the built tool in a scratch directory; its summary, JSON and JUnit are
 * read by a real consumer (check_batch.py, junitparser) and against the
 * generator's record of what it changed. Where a pair must crash or hang, a
 * small child script stands in for the check through --child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::example;
using kestal_tool_test::exists;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::write_text;

// Drops what only timing changes: the "seconds" keys everywhere.
void drop_seconds(json& value) {
    if (value.is_object()) {
        value.erase("seconds");
        for (auto& item : value.items()) drop_seconds(item.value());
    } else if (value.is_array()) {
        for (auto& item : value) drop_seconds(item);
    }
}

// The summary without its timing lines (the "time:" line and the slowest pairs).
std::string summary_without_timings(const std::string& text) {
    std::string out = text.substr(0, text.find("\ntime: "));
    return out;
}

std::string junit_without_times(const std::string& text) {
    return std::regex_replace(text, std::regex(" time=\"[0-9.]+\""), "");
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/batch." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    // Runs a command (words quoted here) in the scratch directory.
    ToolRun run(const std::string& program, const std::vector<std::string>& words) {
        return kestal_tool_test::run_words_in(dir_, program, words);
    }
    ToolRun tool(const std::vector<std::string>& words) { return run(KESTAL_CHECK_PATH, words); }
    // The tool with exactly these of the scheduler's variables set (NAME=VALUE).
    ToolRun run_in_env(const std::vector<std::string>& env, const std::vector<std::string>& words) {
        std::vector<std::string> all = {"-u", "SLURM_ARRAY_TASK_ID", "-u", "SLURMD_NODENAME"};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back(KESTAL_CHECK_PATH);
        all.insert(all.end(), words.begin(), words.end());
        return run("/usr/bin/env", all);
    }
    ToolRun corpus(const std::vector<std::string>& words) { return run(KESTAL_CORPUS_PATH, words); }
    // The consumer's check of a batch's outputs; its own report on failure.
    ToolRun consumer(const std::vector<std::string>& words) {
        std::vector<std::string> all = {CHECK_BATCH_PY};
        all.insert(all.end(), words.begin(), words.end());
        return run("/usr/bin/python3", all);
    }

    json read_json(const std::string& name) { return json::parse(read_text(dir_ + "/" + name)); }

    // A child for --child: the real check, except for pairs whose AFTER names
    // a fault: "fault-crash" dies of SIGSEGV, "fault-hang" sleeps (its sleep's
    // pid kept in hang.pid), "fault-exit-N" ends with status N after a line on
    // standard error.
    std::string fault_child() {
        const std::string path = dir_ + "/child.sh";
        write_text(path,
                   "#!/bin/sh\n"
                   "for last; do :; done\n"
                   "case \"$last\" in\n"
                   "  *fault-crash*) kill -SEGV $$ ;;\n"
                   "  *fault-hang*) sleep 600 & echo $! > " +
                       quote(dir_ + "/hang.pid") +
                       "; wait; exit 0 ;;\n"
                       "  *fault-exit-3*) echo 'simulated host error' >&2; exit 3 ;;\n"
                       "  *fault-exit-7*) echo 'strange end' >&2; exit 7 ;;\n"
                       "esac\n"
                       "exec " +
                       quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string dir_;
};

std::map<std::string, std::string> outcomes(const json& batch) {
    std::map<std::string, std::string> out;
    for (const json& pair : batch["pairs"]) out[pair["name"]] = pair["outcome"];
    return out;
}

// A thousand small generated pairs: every outcome and every changed object is
// what the generator recorded, and summary, JSON and JUnit agree.
TEST_F(BatchTest, ThousandGeneratedPairsAllCorrect) {
    ToolRun made = corpus({"corpus", "--pairs", "1000", "--sizes", "4,9,16", "--changed", "0.2",
                           "--stride", "5", "--seed", "7"});
    ASSERT_EQ(made.status, 0) << made.err;
    ToolRun batch = tool({"batch", "--dir", "corpus", "--out", "out", "--json", "batch.json",
                          "--junit", "batch.xml", "--html", "index.html"});
    EXPECT_EQ(batch.status, 1) << batch.err;  // some pairs were changed, none broke
    EXPECT_EQ(batch.err, "");
    write_text(dir_ + "/summary.txt", batch.out);
    ToolRun check = consumer({"--json", "batch.json", "--junit", "batch.xml", "--summary",
                              "summary.txt", "--corpus", "corpus/corpus.json"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok: 1000 pairs agree\n");

    // The consumer can fail: one pair's outcome changed in the JSON.
    json doc = read_json("batch.json");
    doc["pairs"][0]["outcome"] = doc["pairs"][0]["outcome"] == "constant" ? "violated" : "constant";
    write_text(dir_ + "/broken.json", doc.dump(2));
    ToolRun broken = consumer({"--json", "broken.json", "--junit", "batch.xml", "--summary",
                               "summary.txt", "--corpus", "corpus/corpus.json"});
    EXPECT_EQ(broken.status, 1) << broken.out;

    // Each pair has its own directory with its result, report and log.
    EXPECT_TRUE(exists(dir_ + "/out/pairs/pair-00001/result.json"));
    EXPECT_TRUE(exists(dir_ + "/out/pairs/pair-00001/host.log"));
    EXPECT_TRUE(exists(dir_ + "/out/pairs/pair-00001/assembly_4_drf.txt"));
    EXPECT_NE(read_text(dir_ + "/index.html").find("href=\"out/pairs/pair-00001"),
              std::string::npos);
}

// The second night of a corpus made with the same arguments: the same before
// states; pairs newly changed, fixed, moved further (the after state differs
// from night 1's) and known (night 1's after state again), each as its
// corpus.json says, and every outcome of the batch as it expects. Night 1 is
// the corpus without --night.
TEST_F(BatchTest, SecondNightOfACorpusMovesOn) {
    const std::vector<std::string> args = {"--pairs",   "60",  "--sizes", "5,20,50",
                                           "--changed", "0.3", "--seed",  "7"};
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.end(), args.begin(), args.end());
        return words;
    };
    ASSERT_EQ(corpus(with({"night1"})).status, 0);
    ASSERT_EQ(corpus(with({"first", "--night", "1"})).status, 0);
    ASSERT_EQ(corpus(with({"night2", "--night", "2"})).status, 0);
    EXPECT_EQ(read_text(dir_ + "/first/corpus.json"), read_text(dir_ + "/night1/corpus.json"));
    const json one = read_json("night1/corpus.json"), two = read_json("night2/corpus.json");
    EXPECT_EQ(two["night"], 2);
    ASSERT_EQ(two["pairs"].size(), one["pairs"].size());
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < two["pairs"].size(); ++i) {
        const json& last = one["pairs"][i];
        const json& now = two["pairs"][i];
        const std::string name = now["name"], since = now["since_last_night"];
        SCOPED_TRACE(name + " " + since);
        ++seen[since];
        EXPECT_EQ(now["last_night_changed_tags"], last["changed_tags"]);
        EXPECT_EQ(read_text(dir_ + "/night2/" + name + ".before.json"),
                  read_text(dir_ + "/night1/" + name + ".before.json"));
        const bool same_after = read_text(dir_ + "/night2/" + name + ".after.json") ==
                                read_text(dir_ + "/night1/" + name + ".after.json");
        const bool was = last["expected"] == "violated", is = now["expected"] == "violated";
        // What each kind says of last night and tonight.
        const std::map<std::string, bool> holds = {
            {"new", !was && is},
            {"fixed", was && !is},
            {"constant", !was && !is && same_after},
            {"known", was && is && same_after},
            {"moved", was && is && !same_after && now["changed_tags"] == last["changed_tags"]}};
        ASSERT_EQ(holds.count(since), 1u);
        EXPECT_TRUE(holds.at(since));
    }
    for (const char* kind : {"new", "fixed", "moved", "known", "constant"})
        EXPECT_GT(seen[kind], 0) << kind;
    ToolRun batch = tool({"batch", "--dir", "night2", "--out", "out", "--json", "batch.json"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    const std::map<std::string, std::string> got = outcomes(read_json("batch.json"));
    for (const json& pair : two["pairs"]) EXPECT_EQ(got.at(pair["name"]), pair["expected"]);
}

// A crash, a hang and a bad part file are those pairs' outcomes; the other
// pairs are checked as ever, and the batch ends with status 4.
TEST_F(BatchTest, CrashHangAndBadPartAreTheirPairsOutcomes) {
    ASSERT_EQ(
        corpus({"parts", "--pairs", "3", "--sizes", "8", "--changed", "0.5", "--seed", "3"}).status,
        0);
    json record = read_json("parts/corpus.json");
    for (const char* name : {"fault-crash", "fault-hang"}) {
        for (const char* half : {".before.json", ".after.json"})
            write_text(dir_ + "/parts/" + name + half,
                       read_text(dir_ + "/parts/pair-00001" + std::string(half)));
    }
    write_text(dir_ + "/parts/bad.before.json", read_text(dir_ + "/parts/pair-00001.before.json"));
    write_text(dir_ + "/parts/bad.after.json", "{\"format\": \"kestal-part/1\", \"file\": 5}\n");
    // The limit is far above what a pair takes even on a loaded machine
    // (tens of milliseconds; a stalled disk can cost seconds): only the
    // hung pair reaches it.
    ToolRun batch = tool({"batch", "--dir", "parts", "--out", "out", "--timeout", "10", "--child",
                          fault_child(), "--json", "batch.json", "--junit", "batch.xml"});
    EXPECT_EQ(batch.status, 4) << batch.out << batch.err;
    write_text(dir_ + "/summary.txt", batch.out);
    std::vector<std::string> expect = {"--expect", "fault-crash=crashed",
                                       "--expect", "fault-hang=timed-out",
                                       "--expect", "bad=bad-input"};
    for (const json& pair : record["pairs"])
        expect.insert(expect.end(), {"--expect", pair["name"].get<std::string>() + "=" +
                                                     pair["expected"].get<std::string>()});
    std::vector<std::string> words = {"--json",    "batch.json", "--junit",
                                      "batch.xml", "--summary",  "summary.txt"};
    words.insert(words.end(), expect.begin(), expect.end());
    ToolRun check = consumer(words);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    json doc = read_json("batch.json");
    std::map<std::string, json> pairs;
    for (const json& pair : doc["pairs"]) pairs[pair["name"]] = pair;
    EXPECT_EQ(pairs["fault-crash"]["signal"], "SIGSEGV");
    EXPECT_EQ(pairs["fault-crash"]["error"], "killed by SIGSEGV");
    EXPECT_EQ(pairs["fault-crash"]["exit"], 4);
    EXPECT_FALSE(pairs["fault-crash"].contains("result"));
    EXPECT_EQ(pairs["fault-hang"]["error"], "no verdict within 10 s: its process group was killed");
    EXPECT_EQ(pairs["bad"]["error"],
              "kestal-check: parts/bad.after.json: /file: expected a string");
    EXPECT_EQ(pairs["bad"]["exit"], 2);
    EXPECT_NE(batch.out.find("  crashed     fault-crash  killed by SIGSEGV\n"), std::string::npos)
        << batch.out;

    // The hung child's own child went with its process group.
    const std::string pid = read_text(dir_ + "/hang.pid");
    ASSERT_FALSE(pid.empty());
    std::string state = read_text("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << state;
}

// The batch's exit status is that of its worst pair: 0 to 3 as for one pair,
// 4 for a crash or a timeout.
// A child that ends with status 0 beside a result.json whose format is of
// another type than text: that pair crashed without a result, as beside no
// result at all; the batch goes on and writes its outputs (it once died of
// the JSON library's exception, writing nothing).
TEST_F(BatchTest, AResultOfAnOddFormatIsThatPairsCrash) {
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_ + "/parts"));
    for (const char* half : {"before", "after"})
        write_text(
            dir_ + "/parts/a." + half + ".json",
            read_text(kestal_tool_test::example(half[0] == 'b' ? "before" : "after-unchanged")));
    for (const char* result : {"{\"format\": 5}", "{\"format\": null}", "{\"format\": true}",
                               "{\"format\": [\"kestal-result/2\"]}", "{\"format\": {}}",
                               "[\"kestal-result/2\"]", "\"kestal-result/2\""}) {
        SCOPED_TRACE(result);
        const std::string child = dir_ + "/child.sh";
        write_text(child,
                   "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n"
                   "  [ \"$1\" = --json ] && printf '%s' " +
                       quote(result) + " > \"$2\"\n  shift\ndone\nexit 0\n");
        chmod(child.c_str(), 0755);
        std::remove((dir_ + "/batch.json").c_str());
        ToolRun batch = tool({"batch", "--dir", "parts", "--out", "out", "--child", child, "--json",
                              "batch.json", "-q"});
        EXPECT_EQ(batch.status, 4) << batch.err;
        ASSERT_TRUE(exists(dir_ + "/batch.json"));
        const json pair = read_json("batch.json")["pairs"][0];
        EXPECT_EQ(pair["outcome"], "crashed");
        EXPECT_EQ(pair["error"], "exit status 0 without a result (result.json)");
    }
}

TEST_F(BatchTest, ExitStatusIsTheWorstPairs) {
    const std::string child = fault_child();
    const std::string before = example("before");
    const std::map<std::string, std::string> afters = {
        {"constant", example("after-unchanged")}, {"violated", example("after-moved-dimension")},
        {"bad-input", dir_ + "/missing.json"},    {"host-error", dir_ + "/fault-exit-3.json"},
        {"crashed", dir_ + "/fault-crash.json"},  {"odd-exit", dir_ + "/fault-exit-7.json"}};
    struct Case {
        std::vector<std::string> pairs;
        int status;
    } cases[] = {
        {{"constant"}, 0},
        {{"constant", "violated"}, 1},
        {{"violated", "bad-input", "constant"}, 2},
        {{"bad-input", "host-error", "violated"}, 3},
        {{"host-error", "crashed", "constant"}, 4},
        {{"odd-exit"}, 4},  // an exit status the check never gives is a crash
    };
    for (const Case& c : cases) {
        std::string manifest;
        for (const std::string& name : c.pairs)
            manifest +=
                json({{"name", name}, {"before", before}, {"after", afters.at(name)}}).dump() +
                "\n";
        write_text(dir_ + "/manifest.txt", manifest);
        ToolRun batch = tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--child",
                              child, "--json", "batch.json"});
        SCOPED_TRACE(manifest);
        EXPECT_EQ(batch.status, c.status) << batch.out << batch.err;
        json doc = read_json("batch.json");
        EXPECT_EQ(doc["exit"], c.status);
        for (const json& pair : doc["pairs"]) {
            std::string want =
                pair["name"] == "odd-exit" ? "crashed" : pair["name"].get<std::string>();
            EXPECT_EQ(pair["outcome"], want);
        }
    }
    json doc = read_json("batch.json");
    EXPECT_EQ(doc["pairs"][0]["error"], "exit status 7: strange end");
}

// Waivers: an accepted change makes its pair pass and is listed as waived; an
// expired one does not; expired and unused waivers are listed in the summary.
TEST_F(BatchTest, WaiversAcceptKnownChangesUntilTheyExpire) {
    const std::string before = example("before");
    write_text(dir_ + "/manifest.txt", json({{"name", "moved dimension"},
                                             {"before", before},
                                             {"after", example("after-moved-dimension")}})
                                               .dump() +
                                           "\n" +
                                           json({{"name", "replaced note"},
                                                 {"before", before},
                                                 {"after", example("after-note-replaced")}})
                                               .dump() +
                                           "\n");
    struct Case {
        const char* what;
        json waivers;
        std::map<std::string, std::string> outcomes;
        std::vector<std::uint32_t> waived;  // tags waived, over all pairs
        std::vector<std::string> summary;   // lines the summary must hold
    } cases[] = {
        {"a whole object",
         json::array(
             {{{"pair", "*moved*"}, {"tag", 3001}, {"reason", "dimension moved on purpose"}}}),
         {{"moved dimension", "waived"}, {"replaced note", "violated"}},
         {3001},
         {"  waived               1", "  waived objects       1 (in 1 pair)"}},
        {"a field path covering every field that differs",
         json::array(
             {{{"pair", "*"}, {"tag", 3001}, {"field", "/annotations/4"}, {"reason", "moved"}}}),
         {{"moved dimension", "waived"}, {"replaced note", "violated"}},
         {3001},
         {}},
        {"a field path that leaves other fields",
         json::array(
             {{{"pair", "*"}, {"tag", 3001}, {"field", "/annotations/4/origin"}, {"reason", "x"}}}),
         {{"moved dimension", "violated"}, {"replaced note", "violated"}},
         {},
         {}},
        {"a status",
         json::array(
             {{{"pair", "*"}, {"tag", 3001}, {"status", "recs_wrong"}, {"reason", "records"}},
              {{"pair", "replaced*"}, {"tag", 2003}, {"status", "deleted"}, {"reason", "gone"}},
              {{"pair", "replaced*"}, {"tag", 2005}, {"status", "created"}, {"reason", "new"}}}),
         {{"moved dimension", "waived"}, {"replaced note", "waived"}},
         {3001, 2003, 2005},
         {"  constant             0", "  waived               2"}},
        {"an expired waiver and an unused one",
         json::array(
             {{{"pair", "*"}, {"tag", 3001}, {"reason", "old"}, {"expires", "2000-01-31"}},
              {{"pair", "*"}, {"tag", 9999}, {"reason", "nothing"}, {"expires", "2999-12-31"}}}),
         {{"moved dimension", "violated"}, {"replaced note", "violated"}},
         {},
         {"waivers:",
          "  expired  waivers.json /waivers/0: pair \"*\", tag 3001, expired 2000-01-31 (old)",
          "  unused   waivers.json /waivers/1: pair \"*\", tag 9999, expires 2999-12-31 "
          "(nothing)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir_ + "/waivers.json",
                   json({{"format", "kestal-waivers/1"}, {"waivers", c.waivers}}).dump(2));
        ToolRun batch = tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers",
                              "waivers.json", "--json", "batch.json", "--junit", "batch.xml"});
        json doc = read_json("batch.json");
        EXPECT_EQ(outcomes(doc), c.outcomes);
        std::vector<std::uint32_t> waived;
        for (const json& pair : doc["pairs"])
            for (const json& w : pair.value("waived", json::array())) waived.push_back(w["tag"]);
        std::sort(waived.begin(), waived.end());
        std::vector<std::uint32_t> want = c.waived;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(waived, want);
        EXPECT_EQ(doc["counts"]["waived_objects"], want.size());
        bool violated = false;
        for (const auto& [name, outcome] : c.outcomes) violated = violated || outcome == "violated";
        EXPECT_EQ(batch.status, violated ? 1 : 0) << batch.err;
        for (const std::string& line : c.summary)
            EXPECT_NE(batch.out.find(line + "\n"), std::string::npos) << line << "\n" << batch.out;
        const std::string junit = read_text(dir_ + "/batch.xml");
        for (std::uint32_t tag : c.waived)
            EXPECT_NE(junit.find("waived: object " + std::to_string(tag) + " "), std::string::npos)
                << junit;
    }
}

// An object's fields list what its compared data depends on besides its own
// element: the projection of the view a terminator is mapped through, the
// attributes its texts refer to, the release a view's points are read under.
// Field waivers pass an object only when they cover every one of them; a
// status waiver still passes it whatever its fields.
TEST_F(BatchTest, FieldWaiversCoverWhatTheComparedDataDependsOn) {
    const json before = {
        {"format", "kestal-part/1"},
        {"file", "/parts/deps.prt"},
        {"release", 41},
        {"attributes", {{"REV", "C"}}},
        {"drawings", json::array({{{"tag", 10}, {"name", "S"}, {"views", {11, 12}}}})},
        {"views", json::array({{{"tag", 11},
                                {"name", "FRONT"},
                                {"reference_point", {100, 100}},
                                {"borders", {0, 0, 200, 200}},
                                {"projection", {{"scale", 1}, {"origin", {100, 100}}}}},
                               {{"tag", 12},
                                {"name", "SIDE"},
                                {"projection", {{"scale", 1}, {"origin", {300, 100}}}}}})},
        {"annotations",
         json::array({{{"tag", 21},
                       {"texts", json::array({{{"char_size", 3.5}, {"lines", {"HOLE A"}}}})},
                       {"origin", {120, 130, 0}},
                       {"terminators", json::array({{{"view", 11}, {"point", {10, 20, 0}}}})},
                       {"sheet", 10}},
                      {{"tag", 22},
                       {"texts", json::array({{{"char_size", 3.5}, {"lines", {"REV ${REV}"}}}})},
                       {"origin", {120, 20, 0}},
                       {"sheet", 10}}})}};
    const auto reworded = [](json& part) {
        part["annotations"][0]["texts"][0]["lines"][0] = "HOLE B";
    };
    const auto projection_moved = [](json& part) {
        part["views"][0]["projection"]["origin"][0] = 140;  // the terminator moves by 40
    };
    const json text = {{"field", "/annotations/0/texts"}};
    const json view = {{"field", "/views/0/projection"}};
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::uint32_t tag;                // the object whose fields are shown
        std::vector<json> waivers;        // pair and reason added; tag as above
        bool waived;                      // the object
        std::string outcome;              // the pair
        std::vector<std::string> fields;  // of the object, in order ("PATH, AFTER PATH" when moved)
    } cases[] = {
        {"reworded-projection-text",
         [&](json& p) {
             reworded(p);
             projection_moved(p);
         },
         21,
         {text},
         false,
         "violated",
         {"/annotations/0/texts/0/lines/0", "/views/0/projection/origin/0"}},
        {"reworded-projection-text-view",
         [&](json& p) {
             reworded(p);
             projection_moved(p);
         },
         21,
         {text, view},
         true,
         "waived",
         {"/annotations/0/texts/0/lines/0", "/views/0/projection/origin/0"}},
        {"reworded-projection-status",
         [&](json& p) {
             reworded(p);
             projection_moved(p);
         },
         21,
         {{{"status", "text_wrong"}}},
         true,
         "waived",
         {"/annotations/0/texts/0/lines/0", "/views/0/projection/origin/0"}},
        {"reworded-other-view-moved",
         [&](json& p) {
             reworded(p);
             p["views"][1]["projection"]["scale"] = 2;
         },
         21,
         {text},
         true,
         "waived",
         {"/annotations/0/texts/0/lines/0"}},
        {"attribute-text",
         [](json& p) { p["attributes"]["REV"] = "D"; },
         22,
         {{{"field", "/annotations/1/texts"}}},
         false,
         "violated",
         {"/attributes/REV"}},
        {"attribute-text-attribute",
         [](json& p) { p["attributes"]["REV"] = "D"; },
         22,
         {{{"field", "/annotations/1/texts"}}, {{"field", "/attributes/REV"}}},
         true,
         "waived",
         {"/attributes/REV"}},
        {"release-view",
         [](json& p) { p["release"] = 40; },  // no reference points or borders read
         11,
         {{{"field", "/views/0"}}},
         false,
         "violated",
         {"/release"}},
        {"release-release",
         [](json& p) { p["release"] = 40; },
         11,
         {{{"field", "/release"}}},
         true,
         "waived",
         {"/release"}},
        {"views-reordered",
         [&](json& p) {
             reworded(p);
             projection_moved(p);
             std::swap(p["views"][0], p["views"][1]);
             p["drawings"][0]["views"] = {12, 11};
         },
         21,
         {text, view},
         true,
         "waived",
         {"/annotations/0/texts/0/lines/0",
          "/views/0/projection/origin/0, AFTER /views/1/projection/origin/0"}},
        {"reworded-member-dropped",  // a view no longer a member view is not compared
         [&](json& p) {
             reworded(p);
             p["views"][0]["member"] = false;
         },
         21,
         {text, {{"field", "/views/0/member"}}},
         true,
         "violated",
         {"/annotations/0/texts/0/lines/0", "/views/0/member"}},
    };
    std::string manifest;
    json waivers = json::array();
    write_text(dir_ + "/before.json", before.dump(1));
    for (const Case& c : cases) {
        json after = before;
        c.change(after);
        write_text(dir_ + "/" + c.name + ".json", after.dump(1));
        manifest += json({{"name", c.name},
                          {"before", "before.json"},
                          {"after", std::string(c.name) + ".json"}})
                        .dump() +
                    "\n";
        for (json w : c.waivers) {
            w["pair"] = c.name;
            w["tag"] = c.tag;
            w["reason"] = "accepted";
            waivers.push_back(w);
        }
    }
    write_text(dir_ + "/manifest.txt", manifest);
    write_text(dir_ + "/waivers.json",
               json({{"format", "kestal-waivers/1"}, {"waivers", waivers}}).dump(2));
    ToolRun batch = tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers",
                          "waivers.json", "--json", "batch.json"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    const json doc = read_json("batch.json");
    std::map<std::string, json> pairs;
    for (const json& pair : doc["pairs"]) pairs[pair["name"]] = pair;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json& pair = pairs[c.name];
        EXPECT_EQ(pair["outcome"], c.outcome) << pair.dump(1);
        bool waived = false;
        for (const json& w : pair.value("waived", json::array()))
            waived = waived || w["tag"] == c.tag;
        EXPECT_EQ(waived, c.waived);
        std::vector<std::string> fields;
        for (const json& object : pair["result"]["objects"])
            if (object["tag"] == c.tag)
                for (const json& field : object["fields"])
                    fields.push_back(field["path"].get<std::string>() +
                                     (field.contains("after_path")
                                          ? ", AFTER " + field["after_path"].get<std::string>()
                                          : ""));
        EXPECT_EQ(fields, c.fields);
    }
    // The single check lists the view's field under the note, as any other.
    ToolRun check = tool({"before.json", "reworded-projection-text.json"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.out.find("changed  note 21  text_wrong\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("\"S\", view 11 \"FRONT\", at (120, 130)\n"
                             "    /annotations/0/texts/0/lines/0  \"HOLE [-A-]{+B+}\"\n"
                             "    /views/0/projection/origin/0    100 -> 140  (+40)\n"
                             "kestal-check: constancy violated"),
              std::string::npos)
        << check.out;
}

// A waiver file that is not exactly right is refused before anything runs,
// with the file, the place and the problem.
TEST_F(BatchTest, WaiverFileIsCheckedStrictly) {
    write_text(dir_ + "/manifest.txt",
               example("before") + " " + example("after-moved-dimension") + "\n");
    const std::string ok = R"("pair": "*", "tag": 3001, "reason": "r")";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[]",
         "w.json: the document: expected an object {\"format\": \"kestal-waivers/1\", \"waivers\": "
         "[...]}"},
        {"{\"format\": \"kestal-waivers/2\", \"waivers\": []}",
         "w.json: /format: expected \"kestal-waivers/1\""},
        {"{\"format\": \"kestal-waivers/1\"}",
         "w.json: the document: missing required key \"waivers\""},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok + ", \"tga\": 1}]}",
         "w.json: /waivers/0/tga: unknown key (known: pair, tag, field, status, reason, expires)"},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{\"pair\": \"*\", \"reason\": \"r\"}]}",
         "w.json: /waivers/0: missing required key \"tag\""},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok +
             "}, {\"pair\": \"*\", \"tag\": 0, \"reason\": \"r\"}]}",
         "w.json: /waivers/1/tag: expected a tag: an integer from 1 to 4294967295"},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{\"pair\": \"*\", \"tag\": 1, "
         "\"reason\": \"\"}]}",
         "w.json: /waivers/0/reason: must not be empty"},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok +
             ", \"expires\": \"2026-02-30\"}]}",
         "w.json: /waivers/0/expires: expected a date YYYY-MM-DD"},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok + ", \"field\": \"origin\"}]}",
         "w.json: /waivers/0/field: expected a JSON Pointer into the part file, e.g. "
         "\"/annotations/4/origin\""},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok +
             ", \"field\": \"/a\", \"status\": \"x\"}]}",
         "w.json: /waivers/0: give \"field\" or \"status\", not both"},
        {"{\"format\": \"kestal-waivers/1\", \"waivers\": [{" + ok + ", \"tag\": 2}]}",
         "w.json: /waivers/0/tag: duplicate key"},
        {"{\"format\": \"kestal-waivers/1\",\n \"waivers\": [}",
         "w.json: line 2, column 14: invalid JSON: syntax error while parsing value - unexpected "
         "'}'; "
         "expected '[', '{', or a literal"},
    };
    // A directory (or anything else that is not a regular file) is no waiver
    // file; it must not read as an empty document.
    ASSERT_EQ(mkdir((dir_ + "/wdir").c_str(), 0755), 0);
    for (const std::string& path : {std::string("wdir"), std::string("/dev/null")}) {
        ToolRun batch =
            tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers", path});
        EXPECT_EQ(batch.status, 2);
        EXPECT_EQ(batch.err, "kestal-check batch: " + path +
                                 ": cannot read the waiver file: not a regular file\n");
        EXPECT_EQ(batch.out, "");
        EXPECT_FALSE(exists(dir_ + "/out"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(dir_ + "/w.json", c.text);
        ToolRun batch =
            tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers", "w.json"});
        EXPECT_EQ(batch.status, 2);
        EXPECT_EQ(batch.err, "kestal-check batch: " + c.message + "\n");
        EXPECT_EQ(batch.out, "");
        EXPECT_FALSE(exists(dir_ + "/out"));
    }
}

// A manifest that opens with a byte order mark reads as it does without
// one, as the JSON inputs do; bytes that only begin a mark are the path's.
TEST_F(BatchTest, AManifestsByteOrderMarkIsSkipped) {
    const std::string pair = example("before") + " " + example("after-unchanged") + "\n";
    const std::string line =
        json({{"name", "n"}, {"before", example("before")}, {"after", example("after-unchanged")}})
            .dump() +
        "\n";
    const std::string mark = "\xEF\xBB\xBF";
    auto names = [&](const std::string& text, int status) {
        write_text(dir_ + "/m.txt", text);
        ToolRun batch =
            tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "b.json", "-q"});
        EXPECT_EQ(batch.status, status) << batch.err;
        std::vector<std::string> out;
        const json written = read_json("b.json");
        for (const json& p : written["pairs"])
            out.push_back(p["name"].get<std::string>() + " " + p["outcome"].get<std::string>());
        return out;
    };
    const std::string name = example("before").substr(0, example("before").size() - 5);
    EXPECT_EQ(names(mark + pair, 0), names(pair, 0));
    EXPECT_EQ(names(mark + pair, 0), std::vector<std::string>{name + " constant"});
    EXPECT_EQ(names(mark + line, 0), std::vector<std::string>{"n constant"});
    EXPECT_EQ(names(mark + "# a comment\n" + line, 0), std::vector<std::string>{"n constant"});
    // The JSON writes U+FFFD for what is not UTF-8.
    EXPECT_EQ(names("\xEF\xBB" + pair, 2),
              std::vector<std::string>{"\xEF\xBF\xBD" + name + " bad-input"});
}

// A waiver file is read within limits fit for what accept writes: 16 MB and
// 100000 entries, and 2 MB besides its entries. At each limit it is read; a
// byte or an entry past it is refused, naming the limit.
TEST_F(BatchTest, WaiverFileLimits) {
    write_text(dir_ + "/manifest.txt",
               example("before") + " " + example("after-moved-dimension") + "\n");
    const std::size_t max_bytes = std::size_t(16) << 20, max_entries = 100000;
    const std::string entry = R"({"pair": "other", "tag": 1, "reason": "r"})";
    auto file = [&](std::size_t entries, std::size_t bytes, const std::string& more = "") {
        std::string text = "{\"format\": \"kestal-waivers/1\"" + more + ", \"waivers\": [";
        for (std::size_t i = 0; i < entries; ++i) text += (i ? ",\n" : "\n") + entry;
        text += "]}\n";
        if (text.size() < bytes) text.insert(text.size() - 3, bytes - text.size(), ' ');
        return text;
    };
    const std::string head = ", \"x\": \"" + std::string(std::size_t(2) << 20, 'a') + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: read
    } cases[] = {
        {"entries at the limit", file(max_entries, 0), ""},
        {"an entry more", file(max_entries + 1, 0),
         "w.json: /waivers: 100001 entries, more than the 100000 a waiver file may hold"},
        {"bytes at the limit", file(1, max_bytes), ""},
        {"a byte more", file(1, max_bytes + 1),
         "w.json: cannot read the waiver file: 16777217 bytes, more than the 16777216 bytes "
         "this input may have"},
        {"besides the entries over 2 MB", file(1, 0, head),
         "w.json: the document: more than 2097152 bytes besides the entries of \"waivers\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir_ + "/w.json", c.text);
        ToolRun batch = tool(
            {"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers", "w.json", "-q"});
        if (c.message.empty()) {
            EXPECT_EQ(batch.status, 1) << batch.err;  // the pair's change is not waived
            EXPECT_EQ(batch.err, "");
        } else {
            EXPECT_EQ(batch.status, 2);
            EXPECT_EQ(batch.err, "kestal-check batch: " + c.message + "\n");
        }
    }
}

// Shards 1/3, 2/3 and 3/3 hold every pair once, the same pairs however the
// manifest is ordered; merge gives what one unsharded run gives, but for
// timings, and refuses a set of shards that is not one whole.
TEST_F(BatchTest, ShardsCoverEveryPairOnceAndMergeEqualsOneRun) {
    ASSERT_EQ(
        corpus({"corpus", "--pairs", "40", "--sizes", "5,11", "--changed", "0.3", "--seed", "11"})
            .status,
        0);
    ToolRun whole = tool({"batch", "--dir", "corpus", "--out", "out", "--json", "whole.json",
                          "--junit", "whole.xml"});
    ASSERT_EQ(whole.status, 1) << whole.err;
    std::multiset<std::string> seen;
    for (int k = 1; k <= 3; ++k) {
        const std::string shard = std::to_string(k) + "/3",
                          file = "shard" + std::to_string(k) + ".json";
        ToolRun run = tool({"batch", "--dir", "corpus", "--out", "out" + std::to_string(k),
                            "--shard", shard, "--json", file});
        ASSERT_LE(run.status, 1) << run.err;
        json doc = read_json(file);
        EXPECT_EQ(doc["shard"], json({{"index", k}, {"count", 3}}));
        EXPECT_EQ(doc["total_pairs"], 40);
        EXPECT_EQ(run.out.rfind("kestal-check batch: shard " + shard + ", " +
                                    std::to_string(doc["pairs"].size()) + " of 40 pairs\n",
                                0),
                  0u)
            << run.out;
        for (const json& pair : doc["pairs"]) seen.insert(pair["name"].get<std::string>());
    }
    std::multiset<std::string> all;
    const json whole_doc = read_json("whole.json");
    for (const json& pair : whole_doc["pairs"]) all.insert(pair["name"].get<std::string>());
    EXPECT_EQ(seen, all);
    EXPECT_EQ(all.size(), 40u);

    // The same slice from a manifest listing the pairs backwards.
    std::string manifest;
    for (int i = 40; i >= 1; --i) {
        char name[32];
        std::snprintf(name, sizeof name, "pair-%05d", i);
        manifest += std::string(name) + ".before.json " + name + ".after.json\n";
    }
    write_text(dir_ + "/corpus/manifest.txt", manifest);
    ToolRun backwards = tool({"batch", "--manifest", "corpus/manifest.txt", "--out", "outb",
                              "--shard", "2/3", "--json", "backwards.json"});
    ASSERT_LE(backwards.status, 1) << backwards.err;
    json b = read_json("backwards.json"), s2 = read_json("shard2.json");
    EXPECT_EQ(b["pairs_digest"], s2["pairs_digest"]);
    EXPECT_EQ(outcomes(b), outcomes(s2));

    ToolRun merged = tool({"merge", "shard3.json", "shard1.json", "shard2.json", "--json",
                           "merged.json", "--junit", "merged.xml"});
    EXPECT_EQ(merged.status, whole.status) << merged.err;
    EXPECT_EQ(summary_without_timings(merged.out), summary_without_timings(whole.out));
    EXPECT_NE(merged.out.find("\ntime: "), std::string::npos);
    json m = read_json("merged.json"), w = read_json("whole.json");
    // The pairs' own directories differ (out1, out2, out3 against out): the
    // batch's OUT (a merge has none) and the paths inside the pairs' results
    // are the only other differences.
    EXPECT_TRUE(m["out"].is_null());
    EXPECT_EQ(w["out"], dir_ + "/out");
    for (json* doc : {&m, &w}) {
        drop_seconds(*doc);
        doc->erase("out");
        for (json& pair : (*doc)["pairs"]) pair.erase("result");
    }
    EXPECT_EQ(m.dump(1), w.dump(1));
    EXPECT_EQ(junit_without_times(read_text(dir_ + "/merged.xml")),
              junit_without_times(read_text(dir_ + "/whole.xml")));

    // A set of shards that is not one whole.
    ASSERT_EQ(corpus({"other", "--pairs", "6", "--sizes", "5", "--seed", "12"}).status, 0);
    ASSERT_LE(tool({"batch", "--dir", "other", "--out", "outo", "--shard", "2/3", "--json",
                    "foreign.json"})
                  .status,
              1);
    ASSERT_LE(tool({"batch", "--dir", "corpus", "--out", "outt", "--shard", "2/3", "--tolerance",
                    "0.5", "--json", "tolerance.json"})
                  .status,
              1);
    ASSERT_LE(
        tool({"batch", "--dir", "corpus", "--out", "outf", "--shard", "1/4", "--json", "four.json"})
            .status,
        1);
    json first_format = s2;
    first_format["format"] = "kestal-batch/1";
    write_text(dir_ + "/first-format.json", first_format.dump(2));
    struct Refusal {
        std::vector<std::string> files;
        std::string message;
    } refusals[] = {
        {{"shard1.json", "shard3.json"}, "shard 2/3 is missing"},
        {{"shard1.json"}, "shards 2/3, 3/3 are missing"},
        {{"shard1.json", "shard2.json", "shard2.json", "shard3.json"},
         "shard 2/3 is given twice: shard2.json and shard2.json"},
        {{"shard1.json", "foreign.json", "shard3.json"},
         "foreign.json is a shard of another pair list than shard1.json (pair list " +
             read_json("foreign.json")["pairs_digest"].get<std::string>() + ", not " +
             s2["pairs_digest"].get<std::string>() + ")"},
        {{"shard1.json", "tolerance.json", "shard3.json"},
         "tolerance.json ran with other options than shard1.json"},
        {{"shard1.json", "four.json"},
         "four.json is shard 1/4 but shard1.json is shard 1/3: shards of different splits"},
        {{"shard1.json", "corpus/corpus.json"},
         "corpus/corpus.json: /format: expected \"kestal-batch/2\" (a kestal-check batch --json "
         "file)"},
        {{"shard1.json", "first-format.json", "shard3.json"},
         "first-format.json is kestal-batch/1 but shard1.json is kestal-batch/2: shards written by "
         "different versions of the tool; run the older shards again"},
        // Where a shard's pages lie: SHARD.json=DIR, SHARD one of the shards
        // (by identity), DIR a directory, once a shard.
        {{"shard1.json", "shard2.json", "shard3.json", "--pairs-root", "shard2.json"},
         "--pairs-root shard2.json: expected SHARD.json=DIR"},
        {{"shard1.json", "shard2.json", "shard3.json", "--pairs-root", "=out2"},
         "--pairs-root =out2: expected SHARD.json=DIR"},
        {{"shard1.json", "shard2.json", "shard3.json", "--pairs-root", "four.json=out2"},
         "--pairs-root four.json=out2: four.json is not one of the shards given"},
        {{"shard1.json", "shard2.json", "shard3.json", "--pairs-root", "shard2.json=none"},
         "--pairs-root shard2.json=none: none is not a directory"},
        {{"shard1.json", "shard2.json", "shard3.json", "--pairs-root", "shard2.json=out2",
          "--pairs-root", "./shard2.json=out2"},
         "--pairs-root ./shard2.json=out2: the shard shard2.json has a --pairs-root already"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> words = {"merge"};
        words.insert(words.end(), r.files.begin(), r.files.end());
        words.insert(words.end(), {"--json", "refused.json"});
        ToolRun refused = tool(words);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "kestal-check merge: " + r.message + "\n");
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(exists(dir_ + "/refused.json"));
    }
}

// The merge reads a shard a pair at a time, finding the pairs in its text:
// however the JSON is laid out (no spaces, tabs and CRLF after a byte order
// mark, "pairs" first, its key written with an escape, pairs out of name
// order, strings and nested members that look like the pairs' array), the
// merge gives the same summary, JSON and JUnit as of the shard as written.
TEST_F(BatchTest, MergeReadsShardsHoweverTheirJsonIsLaidOut) {
    ASSERT_EQ(
        corpus({"corpus", "--pairs", "24", "--sizes", "5,9", "--changed", "0.4", "--seed", "5"})
            .status,
        0);
    for (int k = 1; k <= 3; ++k)
        ASSERT_LE(tool({"batch", "--dir", "corpus", "--out", "out" + std::to_string(k), "--shard",
                        std::to_string(k) + "/3", "--json", "shard" + std::to_string(k) + ".json"})
                      .status,
                  1);
    auto merge = [&](const std::string& second) {
        ToolRun run = tool({"merge", "shard1.json", second, "shard3.json", "--json", "m.json",
                            "--junit", "m.xml"});
        return run.out + run.err + "status " + std::to_string(run.status) + "\n" +
               read_text(dir_ + "/m.json") + read_text(dir_ + "/m.xml");
    };
    const std::string expected = merge("shard2.json");
    ASSERT_NE(expected.find("\"pairs\": [\n    {"), std::string::npos) << expected;

    const std::string text = read_text(dir_ + "/shard2.json");
    const json doc = json::parse(text);
    ASSERT_GE(doc["pairs"].size(), 2u);
    auto crlf = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    json pairs_first = json::object();
    pairs_first["pairs"] = doc["pairs"];
    for (const auto& [key, value] : doc.items())
        if (key != "pairs") pairs_first[key] = value;
    json reversed = doc;
    std::reverse(reversed["pairs"].begin(), reversed["pairs"].end());
    json decoys = json::object();
    decoys["note"] = "\"pairs\": [{\"name\": \"x\"}], ]}";
    decoys["nested"] = {{"pairs", json::array({1, 2, 3})}, {"deeper", {{"pairs", "[{"}}}};
    for (const auto& [key, value] : doc.items()) decoys[key] = value;
    for (json& pair : decoys["pairs"]) pair["remark"] = "]}, {\"pairs\": [\"\\";
    std::string escaped = doc.dump();
    escaped.replace(escaped.find("\"pairs\":"), 8, "\"p\\u0061irs\":");

    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"no spaces", doc.dump()},
        {"BOM, tabs and CRLF", "\xEF\xBB\xBF" + crlf(doc.dump(1, '\t')) + "\r\n"},
        {"pairs first", pairs_first.dump(2)},
        {"pairs out of order", reversed.dump(2)},
        {"key with an escape", escaped},
        {"decoy strings and members", decoys.dump(2)},
    };
    for (const auto& [what, layout] : layouts) {
        SCOPED_TRACE(what);
        write_text(dir_ + "/laid-out.json", layout);
        EXPECT_EQ(merge("laid-out.json"), expected);
    }
}

// Manifests: plain lines and JSON lines (for paths with blanks), comments and
// blank lines; two parts with the same file name get directories of their
// own; a line that is not a pair is refused with its place.
TEST_F(BatchTest, ManifestLinesAndTheirErrors) {
    ASSERT_EQ(std::system(("mkdir -p " + quote(dir_ + "/a") + " " + quote(dir_ + "/b b")).c_str()),
              0);
    for (const char* d : {"a", "b b"}) {
        write_text(dir_ + "/" + d + "/part.json", read_text(example("before")));
        write_text(dir_ + "/" + d + "/new.json", read_text(example("after-moved-dimension")));
    }
    // A comment however long is skipped.
    write_text(
        dir_ + "/list.txt",
        "# nightly corpus" + std::string(100000, '=') +
            "\n\n"
            "a/part.json a/new.json\n"
            "{\"before\": \"b b/part.json\", \"after\": \"b b/new.json\"}\n"
            "  {\"name\": \"named\", \"before\": \"a/part.json\", \"after\": \"b b/new.json\"}\n"
            "{\"before\": \"a/part.json\", \"after\": \"b b/part.json\"}\n");
    ToolRun batch = tool(
        {"batch", "--manifest", "list.txt", "--out", "out", "--json", "batch.json", "-j", "2"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    json doc = read_json("batch.json");
    ASSERT_EQ(doc["pairs"].size(), 4u);
    std::set<std::string> dirs;
    for (const json& pair : doc["pairs"]) {
        // The last line compares a part with itself.
        EXPECT_EQ(pair["outcome"], pair["after"] == "b b/part.json" ? "constant" : "violated")
            << pair.dump();
        dirs.insert(pair["dir"].get<std::string>());
        EXPECT_TRUE(
            exists(dir_ + "/out/" + pair["dir"].get<std::string>() + "/bracket_sheet_drf.txt"))
            << pair["dir"];
    }
    EXPECT_EQ(dirs.size(), 4u);
    // Two names derived from the same BEFORE: each gets a hash of its paths.
    const std::regex hashed("a/part~[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(doc["pairs"][0]["name"].get<std::string>(), hashed))
        << doc["pairs"][0]["name"];
    EXPECT_TRUE(std::regex_match(doc["pairs"][1]["name"].get<std::string>(), hashed))
        << doc["pairs"][1]["name"];
    EXPECT_NE(doc["pairs"][0]["name"], doc["pairs"][1]["name"]);
    EXPECT_EQ(doc["pairs"][0]["dir"],
              "pairs/" + std::regex_replace(doc["pairs"][0]["name"].get<std::string>(),
                                            std::regex("[/~]"), "_"));
    EXPECT_EQ(doc["pairs"][2]["name"], "b b/part");
    EXPECT_EQ(doc["pairs"][2]["dir"], "pairs/b_b_part");
    EXPECT_EQ(doc["pairs"][2]["before"], "b b/part.json");
    EXPECT_EQ(doc["pairs"][3]["name"], "named");

    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a/part.json\n",
         "m.txt:1: expected BEFORE AFTER, two paths (a path with blanks needs a JSON line: "
         "{\"before\": ..., \"after\": ...})"},
        {"# x\nb b/part.json b b/new.json\n",
         "m.txt:2: expected BEFORE AFTER, two paths (a path with blanks "
         "needs a JSON line: {\"before\": ..., \"after\": ...})"},
        {"{\"before\": \"a\", \"after\": 1}\n", "m.txt:1: \"after\" must be a non-empty string"},
        {"{\"before\": \"a\", \"after\": \"b\", \"tag\": \"c\"}\n",
         "m.txt:1: unknown key \"tag\" (known: before, after, name)"},
        {"{\"before\": \"a\"}\n", "m.txt:1: a JSON line needs \"before\" and \"after\""},
        {"{\"before\": \"a\", \"after\": \"b\", \"after\": \"c\"}\n",
         "m.txt:1: /after: duplicate key"},
        {"{\"before\": \"a\",\n", "m.txt:1: invalid JSON line"},
        {"a b\nx y\na b\n", "m.txt:3: the same pair as m.txt:1"},
        {"{\"name\": \"n\", \"before\": \"a\", \"after\": \"b\"}\n{\"name\": \"n\", \"before\": "
         "\"c\", \"after\": \"d\"}\n",
         "m.txt:2: the name \"n\" is already used at m.txt:1"},
        {"# nothing\n", "m.txt: no pairs"},
        {"{\"name\": \"a/part~0123abcd\", \"before\": \"a\", \"after\": \"b\"}\n",
         "m.txt:1: the name \"a/part~0123abcd\" has the form the batch gives to a repeated name "
         "(NAME~ and 8 hex digits); choose another"},
        // A line of two paths is as bounded as a JSON line: refused as it is
        // read, never held whole.
        {"a b\na/part.json " + std::string(100000, 'x') + "\n",
         "m.txt:2: 100012 bytes, more than the 65536 bytes this input may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        write_text(dir_ + "/m.txt", c.text);
        ToolRun refused = tool({"batch", "--manifest", "m.txt", "--out", "refused"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "kestal-check batch: " + c.message + "\n");
        EXPECT_FALSE(exists(dir_ + "/refused"));
    }
    // An endless line (a device like the zero device, made in the scratch
    // directory) ends too, with the same refusal.
    const std::string zero = dir_ + "/zero";
    if (::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    ToolRun endless = tool({"batch", "--manifest", "zero", "--out", "refused"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.err,
              "kestal-check batch: zero:1: more than 67108864 bytes, more than the 65536 bytes "
              "this input may have\n");
    EXPECT_FALSE(exists(dir_ + "/refused"));
}

// --resume checks only the pairs that have no result yet, and the batch's
// results are the same as from one uninterrupted run.
TEST_F(BatchTest, ResumeChecksOnlyPairsWithoutResults) {
    ASSERT_EQ(corpus({"corpus", "--pairs", "6", "--sizes", "7", "--changed", "0.5", "--seed", "5"})
                  .status,
              0);
    const std::string child = dir_ + "/counting.sh";
    write_text(child, "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> " +
                          quote(dir_ + "/ran.txt") + "\nexec " + quote(KESTAL_CHECK_PATH) +
                          " \"$@\"\n");
    chmod(child.c_str(), 0755);
    ToolRun first = tool(
        {"batch", "--dir", "corpus", "--out", "out", "--child", child, "--json", "first.json"});
    ASSERT_LE(first.status, 1) << first.err;
    // An interrupted run: two pairs never finished, so never reached their places.
    for (const char* name : {"pair-00002", "pair-00005"})
        std::filesystem::remove_all(dir_ + "/out/pairs/" + name);
    std::remove((dir_ + "/ran.txt").c_str());
    ToolRun again = tool({"batch", "--dir", "corpus", "--out", "out", "--child", child, "--resume",
                          "--json", "again.json"});
    EXPECT_EQ(again.status, first.status) << again.err;
    // Parallel children append in the order they finish: compared as a set.
    const std::string resumed = read_text(dir_ + "/ran.txt");
    std::istringstream lines(resumed);
    std::multiset<std::string> ran_again;
    for (std::string line; std::getline(lines, line);) ran_again.insert(line);
    EXPECT_EQ(ran_again, (std::multiset<std::string>{"corpus/pair-00002.after.json",
                                                     "corpus/pair-00005.after.json"}))
        << resumed;
    json a = read_json("first.json"), b = read_json("again.json");
    drop_seconds(a);
    drop_seconds(b);
    EXPECT_EQ(a.dump(1), b.dump(1));
    // Other options make the earlier results stale: every pair runs again.
    std::remove((dir_ + "/ran.txt").c_str());
    ASSERT_LE(
        tool({"batch", "--dir", "corpus", "--out", "out", "--child", child, "--resume", "--plain"})
            .status,
        1);
    const std::string ran = read_text(dir_ + "/ran.txt");
    EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 6) << ran;
}

// The HTML index as a browser shows it: a row per pair, each linking the
// pair's output, names shown as text (never as markup).
TEST_F(BatchTest, HtmlIndexInABrowser) {
    const std::string before = example("before");
    write_text(dir_ + "/m.txt", json({{"name", "<b>moved</b>"},
                                      {"before", before},
                                      {"after", example("after-moved-dimension")}})
                                        .dump() +
                                    "\n" + before + " " + example("after-unchanged") + "\n");
    ASSERT_EQ(std::system(("mkdir -p " + quote(dir_ + "/site")).c_str()), 0);
    ToolRun batch =
        tool({"batch", "--manifest", "m.txt", "--out", "out", "--html", "site/index.html"});
    ASSERT_EQ(batch.status, 1) << batch.err;
    ToolRun shown = run("/usr/bin/chromium", {"--headless", "--no-sandbox", "--disable-gpu",
                                              "--dump-dom", "file://" + dir_ + "/site/index.html"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string& dom = shown.out;
    EXPECT_NE(dom.find("<h1>kestal-check batch: 2 pairs</h1>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<b>moved</b>"), std::string::npos);
    EXPECT_NE(dom.find("&lt;b&gt;moved&lt;/b&gt;</a>"), std::string::npos) << dom;
    std::smatch link;
    std::regex href(
        "<tr class=\"pair (constant|violated)\"[^>]*><td class=\"name\"><a "
        "href=\"([^\"]+)\">");
    std::size_t rows = 0;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), href); it != std::sregex_iterator();
         ++it) {
        ++rows;
        EXPECT_TRUE(exists(dir_ + "/site/" + (*it)[2].str())) << (*it)[2].str();
        EXPECT_EQ((*it)[2].str().rfind("../out/pairs/", 0), 0u) << (*it)[2].str();
    }
    EXPECT_EQ(rows, 2u) << dom;
}

// The progress line: on a terminal, pairs done of all, the rate and the time
// left, cleared at the end; elsewhere nothing (every other test's standard
// error is empty).
TEST_F(BatchTest, ProgressLineOnlyOnATerminal) {
    ASSERT_EQ(corpus({"corpus", "--pairs", "30", "--sizes", "5", "--changed", "0"}).status, 0);
    const std::string command =
        quote(KESTAL_CHECK_PATH) + " batch --dir corpus --out out -j 1 >/dev/null";
    ToolRun terminal = run("/usr/bin/script", {"-qefc", command, "/dev/null"});
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_TRUE(
        std::regex_search(terminal.out, std::regex("\r\x1b\[K[0-9]+/30 pairs, [0-9.]+ pairs/s, "
                                                   "([0-9]+:[0-9]{2}|-) left")))
        << terminal.out;
    EXPECT_EQ(terminal.out.substr(terminal.out.size() - 4), "\r\x1b[K") << terminal.out;
    ToolRun plain = tool({"batch", "--dir", "corpus", "--out", "out", "-j", "1"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}

// Usage errors end the batch at once with one line and status 2.
TEST_F(BatchTest, UsageErrors) {
    write_text(dir_ + "/m.txt", example("before") + " " + example("after-unchanged") + "\n");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"batch"}, "kestal-check batch: give the pairs with --manifest FILE or --dir DIR"},
        {{"batch", "--manifest", "m.txt", "--shard", "4/3"},
         "kestal-check batch: --shard 4/3: expected K/N with 1 <= K <= N (e.g. 2/3)"},
        {{"batch", "--manifest", "m.txt", "--shard", "0/3"},
         "kestal-check batch: --shard 0/3: expected K/N with 1 <= K <= N (e.g. 2/3)"},
        {{"batch", "--dir", "nowhere"}, "kestal-check batch: nowhere: not a directory"},
        {{"batch", "--manifest", "none.txt"},
         "kestal-check batch: none.txt: cannot read the manifest"},
        // A manifest that opens but cannot be read names itself and why.
        {{"batch", "--manifest", "."},
         "kestal-check batch: .: cannot read the manifest: Is a directory"},
        {{"batch", "--manifest", "m.txt", "--json", "m.txt"},
         "kestal-check batch: cannot write --json m.txt: it would replace the input m.txt"},
        {{"batch", "--manifest", "m.txt", "--junit", example("before")},
         "kestal-check batch: cannot write --junit " + example("before") +
             ": it would replace the input " + example("before")},
        {{"batch", "--manifest", "m.txt", "--child", "/nonexistent"},
         "kestal-check batch: --child /nonexistent: not an executable file"},
        // An unset variable: not the current directory.
        {{"batch", "--manifest", "m.txt", "--out", ""},
         "kestal-check batch: --out: the name is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = tool(c.words);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Numbers out of range or not finite: nan passes any range check, and a
    // nan timeout would mark every pair timed out. One line naming the option.
    const std::pair<const char*, const char*> numbers[] = {
        {"-j", "0"},
        {"--timeout", "-1"},
        {"--timeout", "nan"},
        {"--timeout", "-nan"},
        {"--timeout", "inf"},
        {"--timeout", "-inf"},
        {"--timeout", "1e400"},
        {"--timeout", "5x"},
        {"--timeout", ""},
        {"--tolerance", "nan"},
        {"--tolerance", "inf"},
        {"--tolerance", "1e400"},
        {"--tolerance", "1e39"},
    };
    for (const auto& [option, value] : numbers) {
        SCOPED_TRACE(std::string(option) + " " + value);
        ToolRun run = tool({"batch", "--manifest", "m.txt", "--out", "out", option, value});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << run.err;
        EXPECT_NE(run.err.find(option), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(exists(dir_ + "/out"));
    }
    // A finite timeout still works.
    ToolRun timed = tool({"batch", "--manifest", "m.txt", "--out", "out", "--timeout", "60"});
    EXPECT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(timed.out.rfind("kestal-check batch: 1 pair\n", 0), 0u) << timed.out;
}

// Names and paths that a message echoes come from the user or the file
// system; a control character in one is shown escaped, so that a file name
// cannot forge a line of the summary or drive the terminal.
TEST_F(BatchTest, ControlCharactersInNamesAreEscapedInMessages) {
    ASSERT_EQ(mkdir((dir_ + "/corpus").c_str(), 0755), 0);
    write_text(dir_ + "/corpus/good.before.json", read_text(example("before")));
    write_text(dir_ + "/corpus/good.after.json", read_text(example("after-unchanged")));
    write_text(dir_ + "/corpus/evil\n  crashed  x.before.json", read_text(example("before")));
    write_text(dir_ + "/corpus/evil\n  crashed  x.after.json", read_text(example("before")));
    ToolRun newline = tool({"batch", "--dir", "corpus", "--out", "out"});
    EXPECT_EQ(newline.status, 2);
    EXPECT_EQ(newline.err,
              "kestal-check batch: corpus/evil\\u000A  crashed  x.before.json: control characters "
              "in a name are not allowed\n");
    EXPECT_EQ(newline.out, "");

    write_text(dir_ + "/m.txt", example("before") + " " + example("after-unchanged") + "\n");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"batch", "--dir", "no\x1b[2Jwhere"},
         "kestal-check batch: no\\u001B[2Jwhere: not a directory"},
        {{"batch", "--manifest", "no\nne.txt"},
         "kestal-check batch: no\\u000Ane.txt: cannot read the manifest"},
        {{"batch", "--manifest", "m.txt", "--shard", "1/\n3"},
         "kestal-check batch: --shard 1/\\u000A3: expected K/N with 1 <= K <= N (e.g. 2/3)"},
        {{"batch", "--manifest", "m.txt", "--child", "/no\rne"},
         "kestal-check batch: --child /no\\u000Dne: not an executable file"},
        {{"batch", "--manifest", "m.txt", "--waivers", "w\n.json"},
         "kestal-check batch: w\\u000A.json: cannot read the waiver file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = tool(c.words);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // An output whose directory is missing, refused before anything runs.
    ToolRun nowhere =
        tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "no\nwhere/j.json"});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.err,
              "kestal-check batch: cannot write --json no\\u000Awhere/j.json: no\\u000Awhere is "
              "not a directory\n");
    // An output that cannot be written, after the pairs ran: a link to a
    // device that takes no byte.
    ASSERT_EQ(symlink("/dev/full", (dir_ + "/fu\nll").c_str()), 0);
    ToolRun unwritten = tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "fu\nll"});
    EXPECT_EQ(unwritten.status, 3);
    EXPECT_EQ(unwritten.err, "kestal-check: cannot write fu\\u000All: No space left on device\n");
}

}  // namespace

namespace {

// Every file under dir (relative name -> a hash of its bytes), links as
// "-> TARGET"; but the tool's own standard output and error at the top.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().lexically_relative(dir).string();
        if (name == "stdout.txt" || name == "stderr.txt") continue;
        if (it->is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[name] = std::to_string(std::hash<std::string>()(read_text(it->path().string())));
    }
    return files;
}

}  // namespace

// An output directory that would write over what the batch reads, or over a
// directory it did not make, is refused before anything runs, and every file
// stays as it was: parts under OUT/pairs (by path or through a link), OUT the
// --dir tree itself, inside it, or inside it through a link, a foreign
// directory where a pair's results would go, and an output of the batch
// under OUT/pairs (by path, through a linked directory or as a link).
TEST_F(BatchTest, OutputDirectoryNeverReplacesWhatItDidNotMake) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        std::vector<std::string> words;  // after "batch"
        const char* message;             // what standard error must hold
    };
    const std::vector<Case> cases = {
        {"manifest parts under OUT/pairs",
         {"--manifest", "M/m.txt", "--out", "M"},
         "kestal-check batch: --out M: its pairs directory holds the input M/pairs/p/a.json"},
        {"manifest part through a link into OUT/pairs",
         {"--manifest", "linked.txt", "--out", "M"},
         "kestal-check batch: --out M: its pairs directory holds the input "},
        {"--out is the --dir tree", {"--dir", "D", "--out", "D"}, "--out D lies inside --dir D"},
        {"--out inside the --dir tree",
         {"--dir", "D", "--out", "D/sub/deeper"},
         "--out D/sub/deeper lies inside --dir D"},
        {"--out inside the --dir tree through a link",
         {"--dir", "D", "--out", "L/out"},
         "--out L/out lies inside --dir D"},
        {"a foreign directory in a pair's place",
         {"--dir", "E", "--out", "F"},
         "kestal-check batch: F/pairs/x is there and was not made by the batch"},
        // G is the batch's own: an output under G/pairs would replace a
        // pair's result or record, or stand where a pair's directory goes.
        {"--json over a pair's result",
         {"--dir", "E", "--out", "G", "--resume", "--json", "G/pairs/x/result.json"},
         "kestal-check batch: --json G/pairs/x/result.json lies in the pairs directory of --out G"},
        {"--junit in the pairs directory",
         {"--dir", "E", "--out", "G", "--resume", "--junit", "G/pairs/x.xml"},
         "kestal-check batch: --junit G/pairs/x.xml lies in the pairs directory of --out G"},
        {"--html in a pair's directory through a linked directory",
         {"--dir", "E", "--out", "G", "--resume", "--html", "via-g/index.html"},
         "kestal-check batch: --html via-g/index.html lies in the pairs directory of --out G"},
        {"--json as a link to a pair's record",
         {"--dir", "E", "--out", "G", "--resume", "--json", "record-link"},
         "kestal-check batch: --json record-link lies in the pairs directory of --out G"},
    };
    fs::create_directories(dir_ + "/M/pairs/p");
    fs::create_directories(dir_ + "/D/pairs/a");
    fs::create_directories(dir_ + "/E");
    fs::create_directories(dir_ + "/F/pairs/x");
    for (const std::string place : {"/M/pairs/p/", "/D/", "/D/pairs/a/", "/E/"}) {
        const bool in_d = place.rfind("/D", 0) == 0 || place == "/E/";
        write_text(dir_ + place + (in_d ? "x.before.json" : "a.json"),
                   read_text(example("before")));
        write_text(dir_ + place + (in_d ? "x.after.json" : "b.json"),
                   read_text(example("after-moved-dimension")));
    }
    write_text(dir_ + "/M/m.txt",
               R"({"name": "p", "before": "pairs/p/a.json", "after": "pairs/p/b.json"})"
               "\n");
    fs::create_directory_symlink("M/pairs/p", dir_ + "/via");
    write_text(dir_ + "/linked.txt", "via/a.json via/b.json\n");
    fs::create_directory_symlink("D", dir_ + "/L");
    write_text(dir_ + "/F/pairs/x/notes.txt", "mine\n");
    ASSERT_EQ(tool({"batch", "--dir", "E", "--out", "G"}).status, 1);
    fs::create_directory_symlink("G/pairs/x", dir_ + "/via-g");
    fs::create_symlink("G/pairs/x/outcome.json", dir_ + "/record-link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = tree_of(dir_);
        std::vector<std::string> words = {"batch"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        ToolRun run = tool(words);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(tree_of(dir_), before);
    }
}

// A single check ended by SIGTERM or SIGHUP while it runs (as a batch or a
// scheduler ends one) leaves nothing it made behind: no private report
// directory under TMPDIR, no temporary output file beside --log, no report
// directory it created, no report it wrote. Each run is signalled once the
// check is under way, when what it made is there to see; a named pipe of the
// user's as --json holds the last runs after the library wrote its report.
// What the user had stays, an empty directory that a ".." after a new
// directory leads back to included; so it does when the run fails.
TEST_F(BatchTest, ATerminatedCheckLeavesNothingItMade) {
    ASSERT_EQ(
        corpus({"big", "--pairs", "1", "--sizes", "10000", "--changed", "1", "--seed", "1"}).status,
        0);
    const std::string parts = "big/pair-00001.before.json big/pair-00001.after.json";
    struct Case {
        const char* name;
        std::string options;
        const char* made;   // what shows the check under way: DIR/START, a name in DIR
        std::string setup;  // what of the user's own is in out, made before the run
        std::string left;   // what of it is there after (ls -A out)
    } cases[] = {
        {"private report directory", "", "tmp/kestal-check-report.", "", ""},
        {"temporary log and report directory", "--report out/rep --json out/r.json --log out/l.log",
         "out/.l.log.", "", ""},
        {"written report", "--report out/rep --json out/j", "out/rep/assembly_10000_drf.txt",
         "mkfifo out/j", "j\n"},
        {"the user's directory through a new one", "--report out/new/../keep --json out/j",
         "out/keep/assembly_10000_drf.txt", "mkdir out/keep && mkfifo out/j", "j\nkeep\n"},
    };
    for (const Case& c : cases) {
        for (const char* signal : {"TERM", "HUP"}) {
            SCOPED_TRACE(std::string(c.name) + ", SIG" + signal);
            const std::string made = c.made;
            const std::string where = made.substr(0, made.rfind('/'));
            const std::string start = made.substr(made.rfind('/') + 1);
            const ToolRun run = kestal_tool_test::run_in(
                dir_, "rm -rf tmp out && mkdir tmp out && " +
                          (c.setup.empty() ? std::string() : c.setup + " && ") +
                          "{ TMPDIR=\"$PWD/tmp\" '" KESTAL_CHECK_PATH "' -q " + c.options + " " +
                          parts + " & p=$!; until ls -A " + where + " 2>/dev/null | grep -q '^" +
                          start + "' || ! kill -0 $p 2>/dev/null; do sleep 0.01; done; kill -" +
                          signal + " $p; wait $p; echo $?; ls -A tmp out; }");
            const int number = std::string(signal) == "TERM" ? 15 : 1;
            EXPECT_EQ(run.out, std::to_string(128 + number) + "\nout:\n" + c.left + "\ntmp:\n")
                << run.err;
        }
    }
    // A run that fails after making the report directory (its log cannot be
    // opened: the name is too long) removes only what it made.
    const ToolRun failed = kestal_tool_test::run_in(
        dir_, "rm -rf out && mkdir -p out/keep && { '" KESTAL_CHECK_PATH
              "' -q --report out/new/../keep --log out/" +
                  std::string(300, 'n') + " " + parts + "; echo $?; ls -A out; }");
    EXPECT_EQ(failed.out, "3\nkeep\n") << failed.err;
}

// An interrupted batch leaves the pairs it finished whole and nothing of the
// pair it was checking (no half-written directory); --resume then checks
// only that pair, and replaces the earlier results it made.
TEST_F(BatchTest, InterruptedBatchLeavesNothingHalfWritten) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/parts");
    for (const char* name : {"a-done", "fault-hang"}) {
        write_text(dir_ + "/parts/" + name + ".before.json", read_text(example("before")));
        write_text(dir_ + "/parts/" + name + ".after.json",
                   read_text(example("after-moved-dimension")));
    }
    const std::string script = quote(KESTAL_CHECK_PATH) +
                               " batch --dir parts --out out -j 1 --child " + quote(fault_child()) +
                               " & batch=$!; while [ ! -s hang.pid ]; do sleep 0.05; done; "
                               "kill -INT $batch; wait $batch; echo $? > status.txt";
    ToolRun interrupted = run("/bin/sh", {"-c", script});
    EXPECT_EQ(read_text(dir_ + "/status.txt"), "130\n") << interrupted.err;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ + "/out/pairs"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"a-done"});
    EXPECT_TRUE(exists(dir_ + "/out/pairs/a-done/outcome.json"));
    // The rerun checks the unfinished pair; a plain run replaces both.
    std::remove((dir_ + "/parts/fault-hang.after.json").c_str());
    ToolRun resumed = tool({"batch", "--dir", "parts", "--out", "out", "--resume"});
    EXPECT_EQ(resumed.status, 2) << resumed.err;
    ToolRun again = tool({"batch", "--dir", "parts", "--out", "out", "--json", "again.json"});
    EXPECT_EQ(again.status, 2) << again.err;
    left.clear();
    for (const auto& entry : fs::directory_iterator(dir_ + "/out/pairs"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a-done", "fault-hang"}));
    json result = json::parse(read_text(dir_ + "/out/pairs/a-done/result.json"));
    EXPECT_EQ(result["report"].get<std::string>().rfind(dir_ + "/out/pairs/a-done/", 0), 0u)
        << result["report"];
}

// Under --dir, a half that is no part file (a dangling link, a named pipe)
// makes its pair bad input with the reason, never opened; a linked
// subdirectory is one bad-input entry naming it. None vanishes.
TEST_F(BatchTest, DirectoryEntriesThatAreNoPartsAreBadInput) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/parts/real");
    for (const std::string name : {"good", "dangling", "pipe", "real/inner"}) {
        write_text(dir_ + "/parts/" + name + ".before.json", read_text(example("before")));
        write_text(dir_ + "/parts/" + name + ".after.json", read_text(example("after-unchanged")));
    }
    fs::remove(dir_ + "/parts/dangling.after.json");
    fs::create_symlink("nowhere.json", dir_ + "/parts/dangling.after.json");
    fs::remove(dir_ + "/parts/pipe.before.json");
    ASSERT_EQ(mkfifo((dir_ + "/parts/pipe.before.json").c_str(), 0644), 0);
    fs::create_directory_symlink("real", dir_ + "/parts/linked");
    ToolRun batch = tool(
        {"batch", "--dir", "parts", "--out", "out", "--json", "batch.json", "--timeout", "20"});
    EXPECT_EQ(batch.status, 2) << batch.err;
    std::map<std::string, std::pair<std::string, std::string>> got;  // name -> outcome, error
    const json doc = read_json("batch.json");
    for (const json& pair : doc["pairs"])
        got[pair["name"]] = {pair["outcome"], pair.value("error", "")};
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"dangling", {"bad-input", "dangling.after.json: a dangling link, not a part file"}},
        {"good", {"constant", ""}},
        {"linked", {"bad-input", "linked: a linked directory, whose pairs are not followed"}},
        {"pipe", {"bad-input", "pipe.before.json: a named pipe, not a part file"}},
        {"real/inner", {"constant", ""}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_NE(batch.out.find("kestal-check batch: 5 pairs"), std::string::npos) << batch.out;
}

// A record that contradicts its own result (constant beside a violated
// verdict with nothing waived, or the reverse) is no pass: --resume checks
// the pair again and merge refuses the shard naming the pair.
TEST_F(BatchTest, RecordsThatContradictTheirResultsAreNotTrusted) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/parts");
    for (auto [name, after] :
         {std::pair<const char*, const char*>{"moved", "after-moved-dimension"},
          {"same", "after-unchanged"}}) {
        write_text(dir_ + "/parts/" + name + ".before.json", read_text(example("before")));
        write_text(dir_ + "/parts/" + name + ".after.json", read_text(example(after)));
    }
    ASSERT_EQ(tool({"batch", "--dir", "parts", "--out", "out", "--json", "batch.json"}).status, 1);
    struct Case {
        const char* pair;
        const char* claimed;
        const char* message;
    } cases[] = {
        {"moved", "constant",
         "the pair moved is recorded constant, but its result's verdict is violated and nothing "
         "is waived"},
        {"same", "violated",
         "the pair same is recorded violated, but its result's verdict is constant and nothing "
         "is waived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        const std::string record_file = dir_ + "/out/pairs/" + c.pair + "/outcome.json";
        json record = json::parse(read_text(record_file));
        record["outcome"] = c.claimed;
        write_text(record_file, record.dump(2));
        ToolRun resumed =
            tool({"batch", "--dir", "parts", "--out", "out", "--resume", "--json", "again.json"});
        EXPECT_EQ(resumed.status, 1) << resumed.err;
        EXPECT_EQ(
            outcomes(read_json("again.json")),
            (std::map<std::string, std::string>{{"moved", "violated"}, {"same", "constant"}}));
        EXPECT_NE(read_text(record_file)
                      .find(c.claimed == std::string("constant") ? "\"violated\"" : "\"constant\""),
                  std::string::npos);

        json shard = read_json("batch.json");
        for (json& pair : shard["pairs"])
            if (pair["name"] == c.pair) pair["outcome"] = c.claimed;
        write_text(dir_ + "/forged.json", shard.dump(2));
        ToolRun merged = tool({"merge", "forged.json", "--json", "merged.json"});
        EXPECT_EQ(merged.status, 2);
        EXPECT_EQ(merged.err, "kestal-check merge: forged.json: " + std::string(c.message) + "\n");
        EXPECT_FALSE(exists(dir_ + "/merged.json"));
    }
}

// A record whose time no run takes (below 0, not a number, missing) was
// edited: --resume checks its pair again, and the JSON gets the new time.
TEST_F(BatchTest, ResumeChecksAgainARecordWithAnImpossibleTime) {
    std::filesystem::create_directories(dir_ + "/parts");
    write_text(dir_ + "/parts/same.before.json", read_text(example("before")));
    write_text(dir_ + "/parts/same.after.json", read_text(example("after-unchanged")));
    ASSERT_EQ(tool({"batch", "--dir", "parts", "--out", "out", "-q"}).status, 0);
    const std::string record_file = dir_ + "/out/pairs/same/outcome.json";
    for (const json& seconds : {json(-1), json(true), json("1"), json()}) {
        SCOPED_TRACE(seconds.dump());
        json record = json::parse(read_text(record_file));
        if (seconds.is_null())
            record.erase("seconds");
        else
            record["seconds"] = seconds;
        write_text(record_file, record.dump(2));
        ToolRun resumed =
            tool({"batch", "--dir", "parts", "--out", "out", "--resume", "--json", "again.json"});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        const json again = read_json("again.json")["pairs"][0]["seconds"];
        EXPECT_TRUE(again.is_number() && again.get<double>() >= 0) << again;
        EXPECT_EQ(json::parse(read_text(record_file))["seconds"], again);
    }
}

// A record keeps the pair's time limit: --resume keeps a timed-out pair
// under the same limit, and checks it again under a longer one or none.
TEST_F(BatchTest, ResumeChecksATimedOutPairAgainUnderALongerLimit) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/parts");
    write_text(dir_ + "/parts/slow.before.json", read_text(example("before")));
    write_text(dir_ + "/parts/slow.after.json", read_text(example("after-unchanged")));
    const std::string child = dir_ + "/slow.sh";
    write_text(child, "#!/bin/sh\necho ran >> " + quote(dir_ + "/ran.txt") + "\nsleep 1.5\nexec " +
                          quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
    chmod(child.c_str(), 0755);
    struct Step {
        std::vector<std::string> limit;
        bool runs;
        const char* outcome;
    } steps[] = {
        {{"--timeout", "0.5"}, true, "timed-out"},
        {{"--timeout", "0.5"}, false, "timed-out"},
        {{"--timeout", "0.3"}, false, "timed-out"},
        {{"--timeout", "30"}, true, "constant"},
        {{}, false, "constant"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.limit.empty() ? "no limit" : step.limit[1]);
        std::remove((dir_ + "/ran.txt").c_str());
        std::vector<std::string> words = {"batch",    "--dir",   "parts", "--out",  "out",
                                          "--resume", "--child", child,   "--json", "b.json"};
        words.insert(words.end(), step.limit.begin(), step.limit.end());
        ToolRun run = tool(words);
        EXPECT_EQ(exists(dir_ + "/ran.txt"), step.runs) << run.err;
        EXPECT_EQ(read_json("b.json")["pairs"][0]["outcome"], step.outcome);
    }
    json record = json::parse(read_text(dir_ + "/out/pairs/slow/outcome.json"));
    EXPECT_EQ(record["timeout"], 30);
}

namespace {

// The GNU build id of an ELF file, as readelf shows it.
std::string readelf_build_id(const std::string& file) {
    const std::string notes =
        kestal_tool_test::run_in(kestal_tool_test::test_area(), "readelf -n " + quote(file)).out;
    std::smatch found;
    if (!std::regex_search(notes, found, std::regex("Build ID: ([0-9a-f]+)"))) return "";
    return found[1];
}

}  // namespace

// A pair record names the bytes it checked, the build that checked them and
// the node: --resume reuses it only when the part files' bytes and the build
// of the tool and both libraries are the same, and a record of the old
// format, or one whose bytes changed during the check, is checked again; so
// is a pair whose result would take more than 4 times its size + 50 MB to
// read back (a large result cheap to read is reused).
TEST_F(BatchTest, ResumeNeverTrustsAStaleRecord) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/parts");
    for (const char* name : {"a", "b"}) {
        write_text(dir_ + "/parts/" + name + ".before.json", read_text(example("before")));
        write_text(dir_ + "/parts/" + name + ".after.json", read_text(example("after-unchanged")));
    }
    const std::string child = dir_ + "/counting.sh";
    write_text(child, "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> " +
                          quote(dir_ + "/ran.txt") + "\nexec " + quote(KESTAL_CHECK_PATH) +
                          " \"$@\"\n");
    chmod(child.c_str(), 0755);
    auto resume = [&]() {
        std::remove((dir_ + "/ran.txt").c_str());
        ToolRun run = run_in_env(
            {"SLURMD_NODENAME=node-7"},
            {"batch", "--dir", "parts", "--out", "out", "--resume", "-j", "1", "--child", child});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_text(dir_ + "/ran.txt");
    };
    EXPECT_EQ(resume(), "parts/a.after.json\nparts/b.after.json\n");
    const std::string record_file = dir_ + "/out/pairs/a/outcome.json";
    json record = json::parse(read_text(record_file));
    EXPECT_EQ(record["format"], "kestal-batch-pair/2");
    EXPECT_EQ(record["node"], "node-7");
    EXPECT_EQ(record["build"], (json{{"kestal-check", readelf_build_id(KESTAL_CHECK_PATH)},
                                     {"libkestal", readelf_build_id(KESTAL_LIBRARY_PATH)},
                                     {"libhostsim", readelf_build_id(HOSTSIM_LIBRARY_PATH)}}));
    EXPECT_EQ(record["inputs"]["after"].get<std::string>().size(), 7u + 64u) << record;

    const std::string result_file = dir_ + "/out/pairs/a/result.json";
    auto pad_result = [&](const json& pad) {
        json r = json::parse(read_text(result_file));
        r["pad"] = pad;
        write_text(result_file, r.dump());
    };
    struct Case {
        const char* label;
        std::function<void()> change;  // what makes pair a's record stale
        bool again = true;
    } cases[] = {
        {"nothing changed", [] {}, false},
        {"a 6 MB result cheap to read", [&] { pad_result(std::string(6u << 20, 'x')); }, false},
        {"a 6 MB result of empty strings",
         [&] { pad_result(json(std::vector<std::string>(2000000))); }},
        {"a part file's bytes changed",
         [&] {
             write_text(dir_ + "/parts/a.after.json",
                        read_text(dir_ + "/parts/a.after.json") + "\n");
         }},
        {"another build of the library",
         [&] {
             json r = json::parse(read_text(record_file));
             r["build"]["libkestal"] = "0123456789abcdef0123456789abcdef01234567";
             write_text(record_file, r.dump(2));
         }},
        {"the bytes changed while it ran",
         [&] {
             json r = json::parse(read_text(record_file));
             r["inputs"]["before"] = nullptr;
             write_text(record_file, r.dump(2));
         }},
        {"a record of the first format",
         [&] {
             json r = json::parse(read_text(record_file));
             r["format"] = "kestal-batch-pair/1";
             r.erase("inputs");
             r.erase("build");
             r.erase("node");
             write_text(record_file, r.dump(2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        EXPECT_EQ(resume(), c.again ? "parts/a.after.json\n" : "");
    }
}

// --shard env/N takes K from the job array's task index: the same shard as
// K/N, and a clear error when the index is missing or out of range.
TEST_F(BatchTest, ShardFromTheJobArraysTaskIndex) {
    ASSERT_EQ(corpus({"corpus", "--pairs", "12", "--sizes", "4", "--seed", "9"}).status, 0);
    ToolRun given =
        tool({"batch", "--dir", "corpus", "--out", "k", "--shard", "2/3", "--json", "k.json"});
    ToolRun from_env = run_in_env(
        {"SLURM_ARRAY_TASK_ID=2"},
        {"batch", "--dir", "corpus", "--out", "e", "--shard", "env/3", "--json", "e.json"});
    EXPECT_EQ(from_env.status, given.status) << from_env.err;
    json k = read_json("k.json"), e = read_json("e.json");
    drop_seconds(k);
    drop_seconds(e);
    EXPECT_EQ(e["shard"], k["shard"]);
    EXPECT_EQ(outcomes(e), outcomes(k));
    struct Case {
        const char* env;
        const char* message;
    } cases[] = {
        {"",
         "kestal-check batch: --shard env/3: SLURM_ARRAY_TASK_ID is not set (env/N takes the "
         "shard from a job array's task index)"},
        {"SLURM_ARRAY_TASK_ID=0",
         "kestal-check batch: --shard env/3: SLURM_ARRAY_TASK_ID is \"0\", not a shard index "
         "from 1 to N"},
        {"SLURM_ARRAY_TASK_ID=4",
         "kestal-check batch: --shard env/3: SLURM_ARRAY_TASK_ID is \"4\", not a shard index "
         "from 1 to N"},
        {"SLURM_ARRAY_TASK_ID=1x",
         "kestal-check batch: --shard env/3: SLURM_ARRAY_TASK_ID is \"1x\", not a shard index "
         "from 1 to N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        std::vector<std::string> env;
        if (*c.env) env.push_back(c.env);
        ToolRun run =
            run_in_env(env, {"batch", "--dir", "corpus", "--out", "x", "--shard", "env/3"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string(c.message) + "\n");
        EXPECT_FALSE(exists(dir_ + "/x"));
    }
}

// The batch JSON, a merge of it, a pair's record and a waiver file follow
// their JSON Schemas (docs/*.schema.json) as python3-jsonschema reads them,
// and each schema rejects a file broken on purpose.
TEST_F(BatchTest, JsonFilesFollowTheirSchemas) {
    const std::string before = example("before");
    std::string manifest;
    for (auto [name, after] :
         {std::pair<const char*, std::string>{"moved", example("after-moved-dimension")},
          {"note", example("after-note-replaced")},
          {"missing", dir_ + "/nowhere.json"}})
        manifest += json({{"name", name}, {"before", before}, {"after", after}}).dump() + "\n";
    write_text(dir_ + "/manifest.txt", manifest);
    write_text(dir_ + "/waivers.json",
               json({{"format", "kestal-waivers/1"},
                     {"waivers", json::array({{{"pair", "moved"},
                                               {"tag", 3001},
                                               {"field", "/annotations/4"},
                                               {"reason", "moved on purpose"},
                                               {"expires", "2999-12-31"}}})}})
                   .dump(2));
    ToolRun batch = tool({"batch", "--manifest", "manifest.txt", "--out", "out", "--waivers",
                          "waivers.json", "--timeout", "60", "--json", "batch.json"});
    ASSERT_EQ(batch.status, 2) << batch.err;
    EXPECT_EQ(outcomes(read_json("batch.json")),
              (std::map<std::string, std::string>{
                  {"missing", "bad-input"}, {"moved", "waived"}, {"note", "violated"}}));
    ASSERT_EQ(tool({"merge", "batch.json", "--json", "merged.json"}).status, 2);
    const std::string docs = std::string(KESTAL_SOURCE_DIR) + "/docs/";
    auto validate = [&](const std::string& schema, const std::string& file,
                        const std::string& def) {
        std::vector<std::string> words = {VALIDATE_SCHEMA_PY, docs + schema, file};
        if (!def.empty()) words.push_back(def);
        return run("/usr/bin/python3", words);
    };
    struct Case {
        const char* label;
        std::string schema, file, def;
        std::function<void(json&)> breaks;  // empty: the file as written must be valid
    } cases[] = {
        {"the batch JSON", "batch.schema.json", "batch.json", "", {}},
        {"the merged JSON", "batch.schema.json", "merged.json", "", {}},
        {"a pair's record", "batch.schema.json", "out/pairs/moved/outcome.json", "record", {}},
        {"the waiver file", "waivers.schema.json", "waivers.json", "", {}},
        {"an outcome of no name", "batch.schema.json", "batch.json", "",
         [](json& d) { d["pairs"][0]["outcome"] = "passed"; }},
        {"counts without the waived objects", "batch.schema.json", "batch.json", "",
         [](json& d) { d["counts"].erase("waived_objects"); }},
        {"a waived pair with nothing waived", "batch.schema.json", "merged.json", "",
         [](json& d) { d["pairs"][1].erase("waived"); }},
        {"a record of the first format", "batch.schema.json", "out/pairs/moved/outcome.json",
         "record", [](json& d) { d["format"] = "kestal-batch-pair/1"; }},
        {"a waiver without its reason", "waivers.schema.json", "waivers.json", "",
         [](json& d) { d["waivers"][0].erase("reason"); }},
        {"a waiver with a field and a status", "waivers.schema.json", "waivers.json", "",
         [](json& d) { d["waivers"][0]["status"] = "recs_wrong"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = dir_ + "/" + c.file;
        if (c.breaks) {
            json doc = json::parse(read_text(file));
            c.breaks(doc);
            file = dir_ + "/broken.json";
            write_text(file, doc.dump(2));
        }
        ToolRun check = validate(c.schema, file, c.def);
        EXPECT_EQ(check.status, c.breaks ? 1 : 0) << check.out << check.err;
    }
}

// Every JSON the tool reads (a waiver file, a manifest line, a pair's record
// and result, a shard) is refused past the part files' depth or past a size
// fit for its kind, with a clear message; a record or result refused so is
// no record: --resume checks the pair again. Nothing crashes.
TEST_F(BatchTest, DeepOrLargeJsonInputsAreRefused) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    write_text(dir_ + "/pair.txt", example("before") + " " + example("after-unchanged") + "\n");
    ASSERT_EQ(
        tool({"batch", "--manifest", "pair.txt", "--out", "out", "--json", "shard.json"}).status,
        0);
    const std::string pair_dir =
        dir_ + "/out/pairs/" + read_json("shard.json")["pairs"][0]["dir"].get<std::string>();
    const std::string record = read_text(pair_dir + "/outcome.json");
    const std::string result = read_text(pair_dir + "/result.json");
    // The 1-based line of text where what first appears (a batch JSON's
    // layout grows with its format).
    auto line_of = [](const std::string& text, const std::string& what) {
        const std::size_t at = text.find(what);
        return std::to_string(1 + std::count(text.begin(), text.begin() + long(at), '\n'));
    };
    // A whole shard, result or record, but for one list nested 200,000 deep.
    auto nest = [&](std::string text, const std::string& key) {
        const std::size_t at = text.find("\"" + key + "\": []");
        return at == std::string::npos ? text : text.replace(at + key.size() + 4, 2, deep);
    };
    struct Case {
        const char* label;
        const char* file;  // written with text before the run
        std::string text;
        std::vector<std::string> words;
        int status;
        std::string message;  // what standard error holds; empty: nothing
    } cases[] = {
        {"a deep waiver file",
         "w.json",
         "{\"format\": \"kestal-waivers/1\", \"waivers\": " + deep + "}",
         {"batch", "--manifest", "pair.txt", "--out", "out", "--waivers", "w.json"},
         2,
         "w.json: line 1, column 106: nesting deeper than 64 levels"},
        {"a large waiver file",
         "w.json",
         "{\"format\": \"kestal-waivers/1\", \"waivers\": [], \"x\": \"" +
             std::string(16u << 20, 'x') + "\"}",
         {"batch", "--manifest", "pair.txt", "--out", "out", "--waivers", "w.json"},
         2,
         "w.json: cannot read the waiver file: 16777270 bytes, more than the 16777216 bytes "
         "this input may have"},
        {"a deep manifest line",
         "m.txt",
         "{\"before\": " + std::string(20000, '[') + std::string(20000, ']') + "}\n",
         {"batch", "--manifest", "m.txt", "--out", "out"},
         2,
         "m.txt:1: line 1, column 75: nesting deeper than 64 levels"},
        {"a large manifest line",
         "m.txt",
         "{\"before\": \"" + std::string(100000, 'a') + "\", \"after\": \"b\"}\n",
         {"batch", "--manifest", "m.txt", "--out", "out"},
         2,
         "m.txt:1: 100028 bytes, more than the 65536 bytes this input may have"},
        {"a deep shard",
         "deep.json",
         nest(read_text(dir_ + "/shard.json"), "objects"),
         {"merge", "deep.json"},
         2,
         "deep.json: line " + line_of(read_text(dir_ + "/shard.json"), "\"objects\": []") +
             ", column 80: nesting deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(dir_ + "/" + c.file, c.text);
        ToolRun run = tool(c.words);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string prefix =
            c.words[0] == "merge" ? "kestal-check merge: " : "kestal-check batch: ";
        EXPECT_EQ(run.err, prefix + c.message + "\n");
    }
    // A record or a result nested 200,000 deep is no record: the pair is checked again.
    for (const char* file : {"outcome.json", "result.json"}) {
        SCOPED_TRACE(file);
        write_text(pair_dir + "/outcome.json", record);
        write_text(pair_dir + "/result.json", result);
        write_text(pair_dir + "/" + file,
                   nest(read_text(pair_dir + "/" + file),
                        file == std::string("result.json") ? "objects" : "options"));
        ToolRun resumed = tool({"batch", "--manifest", "pair.txt", "--out", "out", "--resume",
                                "--json", "resumed.json"});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(read_text(pair_dir + "/result.json").find("[[["), std::string::npos);
        EXPECT_EQ(outcomes(read_json("resumed.json")), outcomes(read_json("shard.json")));
    }
}

// A pair whose every failing object is waived is waived, not constant, and
// --resume applies today's waivers to an earlier record without checking the
// pair again: waived with the waiver, violated without it.
TEST_F(BatchTest, ResumeAppliesTodaysWaiversToEarlierRecords) {
    write_text(dir_ + "/pair.txt",
               example("before") + " " + example("after-moved-dimension") + "\n");
    write_text(dir_ + "/waivers.json",
               json({{"format", "kestal-waivers/1"},
                     {"waivers", json::array({{{"pair", "*"}, {"tag", 3001}, {"reason", "r"}}})}})
                   .dump(2));
    const std::string child = dir_ + "/counting.sh";
    write_text(child, "#!/bin/sh\necho ran >> " + quote(dir_ + "/ran.txt") + "\nexec " +
                          quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
    chmod(child.c_str(), 0755);
    struct Step {
        bool waivers;
        bool runs;
        int status;
        const char* outcome;
    } steps[] = {
        {true, true, 0, "waived"},
        {false, false, 1, "violated"},
        {true, false, 0, "waived"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.outcome);
        std::remove((dir_ + "/ran.txt").c_str());
        std::vector<std::string> words = {"batch",    "--manifest", "pair.txt", "--out",  "out",
                                          "--resume", "--child",    child,      "--json", "b.json"};
        if (step.waivers) words.insert(words.end(), {"--waivers", "waivers.json"});
        ToolRun run = tool(words);
        EXPECT_EQ(run.status, step.status) << run.err;
        EXPECT_EQ(exists(dir_ + "/ran.txt"), step.runs);
        json doc = read_json("b.json");
        EXPECT_EQ(doc["pairs"][0]["outcome"], step.outcome);
        EXPECT_EQ(doc["counts"]["waived"], step.waivers ? 1 : 0);
        EXPECT_EQ(doc["counts"]["constant"], 0);
    }
}
