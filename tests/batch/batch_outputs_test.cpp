/*
 * What a batch says about each failing object, read as its readers read it:
 * the summary's list under "not passing" and its --show bound, the JUnit
 * failure body (xmllint against docs/junit-batch.xsd, junitparser through
 * check_batch.py) and the workflow commands of --format github, parsed as a
 * CI runner parses them and held against the single check's own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::example;
using kestal_tool_test::lines_of;
using kestal_tool_test::parse_workflow_command;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::WorkflowCommand;
using kestal_tool_test::write_text;

// The summary's lines under "not passing:", up to the next heading.
std::vector<std::string> not_passing(const std::string& summary) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : lines_of(summary)) {
        if (in && line.rfind("  ", 0) != 0) break;
        if (in) out.push_back(line);
        in = in || line == "not passing:";
    }
    return out;
}

std::size_t count_lines(const std::string& text, const std::regex& pattern) {
    std::size_t n = 0;
    for (const std::string& line : lines_of(text)) n += std::regex_search(line, pattern) ? 1 : 0;
    return n;
}

class BatchOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/batch-outputs." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    ToolRun run(const std::string& program, const std::vector<std::string>& words) {
        return kestal_tool_test::run_words_in(dir_, program, words);
    }
    ToolRun tool(const std::vector<std::string>& words) { return run(KESTAL_CHECK_PATH, words); }
    int xmllint(const std::string& file) {
        return run("/usr/bin/xmllint",
                   {"--noout", "--schema", KESTAL_SOURCE_DIR "/docs/junit-batch.xsd", file})
            .status;
    }

    // A manifest line of a pair of the examples (AFTER a path when it has a "/").
    static std::string pair_line(const std::string& name, const std::string& after) {
        return json({{"name", name},
                     {"before", example("before")},
                     {"after", after.find('/') == std::string::npos ? example(after) : after}})
                   .dump() +
               "\n";
    }

    // Four violated pairs of the examples, one constant, one bad part file.
    void write_examples() {
        std::string broken = read_text(example("before"));
        broken.replace(broken.find("\"tag\": 2001"), 11, "\"tag\": 0");
        write_text(dir_ + "/broken.json", broken);
        write_text(dir_ + "/m.txt", pair_line("moved dimension", "after-moved-dimension") +
                                        pair_line("replaced note", "after-note-replaced") +
                                        pair_line("edited text", "after-text-edited") +
                                        pair_line("unchanged", "after-unchanged") +
                                        pair_line("broken", dir_ + "/broken.json"));
    }

    std::string dir_;
};

// The summary's lines of the examples' pairs: worst first, then by name;
// under each violated pair its failing objects with status and first field.
const std::string kBrokenLine = "  bad input   broken  kestal-check: ";
const std::string kEdited = "  violated    edited text  (0 deleted, 1 changed, 0 created)";
const std::string kEditedNote =
    "    changed  note 2003  text_wrong  /annotations/2/texts/0/lines/0  \"BREAK ALL SHARP EDGES "
    "0.[-5-]{+3+} X 45\"";
const std::string kMoved = "  violated    moved dimension  (0 deleted, 1 changed, 0 created)";
const std::string kMovedDimension =
    "    changed  dimension 3001  recs_wrong  /annotations/4/lines/0/edlines/0/3  128 -> 113  "
    "(-15)";
const std::string kReplaced = "  violated    replaced note  (1 deleted, 0 changed, 1 created)";
const std::string kDeleted = "    deleted  note 2003";
const std::string kCreated = "    created  note 2005";

// --show N lists at most N failing objects (a pair without one, the bad
// part file, counts as one) and says how many more it left out; batch and
// merge alike.
TEST_F(BatchOutputsTest, SummaryListsFailingObjectsUpToShow) {
    write_examples();
    const std::string broken =
        kBrokenLine + dir_ +
        "/broken.json: /annotations/0/tag: expected a tag: an integer from 1 "
        "to 4294967295";
    const std::vector<std::string> all = {broken,          kEdited,   kEditedNote, kMoved,
                                          kMovedDimension, kReplaced, kDeleted,    kCreated};
    struct Case {
        std::vector<std::string> show;  // the option, or none
        std::vector<std::string> lines;
    } cases[] = {
        {{"--show", "0"},
         {"  ... and 4 more objects in 3 pairs, and 1 more pair (--show all lists them)"}},
        {{"--show", "1"}, {broken, "  ... and 4 more objects in 3 pairs (--show all lists them)"}},
        {{"--show", "4"},
         {broken, kEdited, kEditedNote, kMoved, kMovedDimension, kReplaced, kDeleted,
          "  ... and 1 more object in 1 pair (--show all lists them)"}},
        {{"--show", "5"}, all},
        {{"--show", "6"}, all},
        {{"--show", "all"}, all},
        {{}, all},
    };
    ToolRun whole = tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "batch.json"});
    ASSERT_EQ(whole.status, 2) << whole.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show.empty() ? "default" : c.show[1]);
        std::vector<std::string> words = {"batch", "--manifest", "m.txt",
                                          "--out", "out",        "--resume"};
        words.insert(words.end(), c.show.begin(), c.show.end());
        ToolRun batch = tool(words);
        EXPECT_EQ(batch.status, 2) << batch.err;
        EXPECT_EQ(not_passing(batch.out), c.lines) << batch.out;
        words = {"merge", "batch.json"};
        words.insert(words.end(), c.show.begin(), c.show.end());
        ToolRun merge = tool(words);
        EXPECT_EQ(merge.status, 2) << merge.err;
        EXPECT_EQ(not_passing(merge.out), c.lines) << merge.out;
    }

    // Against a baseline an object's line says since when it fails.
    json doc = json::parse(read_text(dir_ + "/batch.json"));
    for (json& pair : doc["pairs"]) {
        if (pair["name"] != "moved dimension") continue;
        pair["result"]["objects"][0]["since"] = "known";
        pair["result"]["objects"][0]["changed_again"] = true;
    }
    write_text(dir_ + "/since.json", doc.dump(2));
    ToolRun since = tool({"merge", "since.json", "--junit", "since.xml"});
    const std::vector<std::string> listed = not_passing(since.out);
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        "    changed  dimension 3001  recs_wrong  known, changed again  "
                        "/annotations/4/lines/0/edlines/0/3  128 -> 113  (-15)"),
              listed.end())
        << since.out;
    EXPECT_NE(read_text(dir_ + "/since.xml")
                  .find(">changed  dimension 3001  recs_wrong  known, changed again\n"),
              std::string::npos);
}

// A bad --show is a usage error that names the option and the value.
TEST_F(BatchOutputsTest, ShowRefusesBadValues) {
    write_text(dir_ + "/m.txt", pair_line("unchanged", "after-unchanged"));
    const struct {
        const char* value;
        const char* shown;
    } values[] = {{"-1", "-1"},   {"x", "x"},     {"", "empty"},
                  {"1.5", "1.5"}, {" 1", " 1"},   {"2147483648", "2147483648"},
                  {"ALL", "ALL"}, {"1e3", "1e3"}, {"+3", "+3"}};
    for (const auto& v : values) {
        for (const char* command : {"batch", "merge"}) {
            SCOPED_TRACE(std::string(command) + " --show '" + v.value + "'");
            std::vector<std::string> words = {command};
            if (std::string(command) == "batch")
                words.insert(words.end(), {"--manifest", "m.txt", "--out", "out"});
            else
                words.push_back("nothing.json");
            words.insert(words.end(), {"--show", v.value});
            ToolRun r = tool(words);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, std::string("kestal-check ") + command +
                                 ": --show: must be all or a whole number from 0 to 2147483647, "
                                 "not " +
                                 v.shown + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/out"));
}

// The JUnit failure of a violated pair lists every failing object as the
// single check's text does: outcome, kind and tag, status, where it starts
// in its part file and lies, each differing field. The file follows
// docs/junit-batch.xsd, which rejects broken ones, and junitparser reads it.
TEST_F(BatchOutputsTest, JunitFailureListsEveryFailingObject) {
    write_examples();
    ToolRun batch = tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "batch.json",
                          "--junit", "batch.xml"});
    ASSERT_EQ(batch.status, 2) << batch.err;
    write_text(dir_ + "/summary.txt", batch.out);
    ToolRun consumer = run("/usr/bin/python3", {CHECK_BATCH_PY, "--json", "batch.json", "--junit",
                                                "batch.xml", "--summary", "summary.txt"});
    EXPECT_EQ(consumer.status, 0) << consumer.out << consumer.err;
    EXPECT_EQ(xmllint("batch.xml"), 0);

    const std::string junit = read_text(dir_ + "/batch.xml");
    const struct {
        const char* pair;
        std::string body;
    } cases[] = {
        {"replaced note",
         "deleted  note 2003\n    " + example("before") +
             ":46:5: &quot;BREAK ALL SHARP EDGES 0.5 X 45&quot; origin (40, 20, 0), sheet 1000 "
             "&quot;SHEET 1&quot;, no view\n"
             "created  note 2005\n    " +
             example("after-note-replaced") +
             ":46:5: &quot;DEBURR ALL EDGES 0.3 X 45&quot; origin (40, 20, 0), sheet 1000 "
             "&quot;SHEET 1&quot;, no view\n"},
        {"edited text",
         "changed  note 2003  text_wrong\n    " + example("after-text-edited") +
             ":46:5: sheet 1000 &quot;SHEET 1&quot;, no view, at (40, 20)\n"
             "    /annotations/2/texts/0/lines/0  &quot;BREAK ALL SHARP EDGES 0.[-5-]{+3+} X "
             "45&quot;\n"},
        {"moved dimension",
         "changed  dimension 3001  recs_wrong\n    " + example("after-moved-dimension") +
             ":60:5: sheet 1000 &quot;SHEET 1&quot;, view 1002 &quot;TOP@2&quot;, at (110, 116)\n"
             "    /annotations/4/lines/0/edlines/0/3  128 -&gt; 113  (-15)\n"
             "    /annotations/4/lines/0/edlines/1/3  128 -&gt; 113  (-15)\n"
             "    /annotations/4/lines/1/edlines/0/1  131 -&gt; 116  (-15)\n"
             "    /annotations/4/lines/1/edlines/0/3  131 -&gt; 116  (-15)\n"
             "    /annotations/4/lines/1/edlines/1/1  131 -&gt; 116  (-15)\n"
             "    /annotations/4/lines/1/edlines/1/3  131 -&gt; 116  (-15)\n"
             "    /annotations/4/origin/1             131 -&gt; 116  (-15)\n"
             "    /annotations/4/text_box/location/1  129 -&gt; 114  (-15)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        const std::size_t at = junit.find("name=\"" + std::string(c.pair) + "\"");
        ASSERT_NE(at, std::string::npos) << junit;
        const std::size_t body = junit.find("\">", junit.find("<failure", at)) + 2;
        EXPECT_EQ(junit.substr(body, junit.find("</failure>", body) - body), c.body);
    }

    const struct {
        const char* what;
        std::string from, to;
    } breaks[] = {{"a dot in a class name", "kestal-check:batch", "kestal-check.batch"},
                  {"an unknown error type", "type=\"bad-input\"", "type=\"broken\""},
                  {"a failure of another type", "type=\"violated\"", "type=\"changed\""},
                  {"two cases of one pair", "name=\"unchanged\"", "name=\"broken\""}};
    for (const auto& b : breaks) {
        SCOPED_TRACE(b.what);
        std::string broken = junit;
        ASSERT_NE(broken.find(b.from), std::string::npos);
        broken.replace(broken.find(b.from), b.from.size(), b.to);
        write_text(dir_ + "/broken.xml", broken);
        EXPECT_NE(xmllint("broken.xml"), 0);
    }
}

// --format github: for each pair the single check's annotations of its
// failing objects, titles naming the pair; a waived object has none, a
// tolerated one is a notice, a pair that fails without an object (here a
// crash) is one error on its AFTER file. Every line before the summary is a
// workflow command.
TEST_F(BatchOutputsTest, GithubAnnotatesEveryFailingObjectOfEveryPair) {
    write_text(dir_ + "/fault-crash.json", read_text(example("after-unchanged")));
    write_text(dir_ + "/child.sh",
               "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n"
               "  *fault-crash*) kill -SEGV $$ ;;\nesac\nexec " +
                   quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
    ASSERT_EQ(chmod((dir_ + "/child.sh").c_str(), 0755), 0);
    write_text(dir_ + "/m.txt", pair_line("moved dimension", "after-moved-dimension") +
                                    pair_line("replaced note", "after-note-replaced") +
                                    pair_line("remade crosshatch", "after-crosshatch-remade") +
                                    pair_line("crash", dir_ + "/fault-crash.json"));
    write_text(
        dir_ + "/waivers.json",
        json({{"format", "kestal-waivers/1"},
              {"waivers",
               json::array(
                   {{{"pair", "replaced*"}, {"tag", 2005}, {"reason", "the new note is meant"}}})}})
            .dump(2));
    ToolRun batch = tool({"batch", "--manifest", "m.txt", "--out", "out", "--child", "child.sh",
                          "--waivers", "waivers.json", "--format", "github"});
    EXPECT_EQ(batch.status, 4) << batch.err;
    const std::size_t summary = batch.out.find("kestal-check batch: 4 pairs\n");
    ASSERT_NE(summary, std::string::npos) << batch.out;
    std::vector<WorkflowCommand> commands;
    for (const std::string& line : lines_of(batch.out.substr(0, summary))) {
        commands.push_back(parse_workflow_command(line));
        EXPECT_TRUE(commands.back().ok) << line;
    }
    ASSERT_EQ(commands.size(), 5u) << batch.out;

    // The single check's own annotation of each object, the pair named in the title.
    const auto single = [&](const char* after) {
        ToolRun r = tool({"--format", "github", example("before"), example(after)});
        std::vector<WorkflowCommand> out;
        for (const std::string& line : lines_of(r.out))
            if (line.rfind("::", 0) == 0) out.push_back(parse_workflow_command(line));
        return out;
    };
    const auto same = [](const WorkflowCommand& got, WorkflowCommand want, const char* pair) {
        want.properties["title"].insert(std::string("kestal-check: ").size(),
                                        std::string(pair) + ": ");
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.properties, want.properties);
        EXPECT_EQ(got.data, want.data);
    };
    // Pairs in name order: crash, moved dimension, remade crosshatch, replaced note.
    EXPECT_EQ(commands[0].name, "error");
    EXPECT_EQ(commands[0].properties,
              (std::map<std::string, std::string>{{"file", dir_ + "/fault-crash.json"},
                                                  {"title", "kestal-check: crash: crashed"}}));
    EXPECT_EQ(commands[0].data, "killed by SIGSEGV");
    const std::vector<WorkflowCommand> moved = single("after-moved-dimension");
    ASSERT_EQ(moved.size(), 1u);
    same(commands[1], moved[0], "moved dimension");
    EXPECT_EQ(commands[1].properties["line"], "60");
    EXPECT_EQ(commands[1].properties["col"], "5");
    const std::vector<WorkflowCommand> remade = single("after-crosshatch-remade");
    ASSERT_EQ(remade.size(), 2u);
    same(commands[2], remade[0], "remade crosshatch");
    same(commands[3], remade[1], "remade crosshatch");
    EXPECT_EQ(commands[2].name, "notice");
    const std::vector<WorkflowCommand> replaced = single("after-note-replaced");
    ASSERT_EQ(replaced.size(), 2u);
    same(commands[4], replaced[0], "replaced note");  // note 2003 deleted; 2005 is waived
    EXPECT_EQ(commands[4].properties["file"], example("before"));
}

// Each outcome as the summary lists it and as --format github annotates it:
// worst first, a pair that fails without an object one line and one error
// on its AFTER file, a waived or constant pair neither.
TEST_F(BatchOutputsTest, EveryOutcomeInSummaryAndAnnotations) {
    for (const char* fault : {"fault-crash", "fault-hang", "fault-exit-3"})
        write_text(dir_ + "/" + fault + ".json", read_text(example("after-unchanged")));
    write_text(dir_ + "/child.sh",
               "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n"
               "  *fault-crash*) kill -SEGV $$ ;;\n"
               "  *fault-hang*) sleep 600 & wait; exit 0 ;;\n"
               "  *fault-exit-3*) echo 'simulated host error' >&2; exit 3 ;;\n"
               "esac\nexec " +
                   quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
    ASSERT_EQ(chmod((dir_ + "/child.sh").c_str(), 0755), 0);
    std::string broken = read_text(example("before"));
    broken.replace(broken.find("\"tag\": 2001"), 11, "\"tag\": 0");
    write_text(dir_ + "/broken.json", broken);
    const std::string bad_input = "kestal-check: " + dir_ +
                                  "/broken.json: /annotations/0/tag: expected a tag: an integer "
                                  "from 1 to 4294967295";
    struct Row {
        const char* pair;
        std::string after;
        std::vector<std::string> listed;  // its lines under "not passing"
        std::string title, data;          // its one annotation, if any
    } rows[] = {
        {"crash",
         dir_ + "/fault-crash.json",
         {"  crashed     crash  killed by SIGSEGV"},
         "kestal-check: crash: crashed",
         "killed by SIGSEGV"},
        {"hang",
         dir_ + "/fault-hang.json",
         {"  timed out   hang  no verdict within 10 s: its process group was killed"},
         "kestal-check: hang: timed out",
         "no verdict within 10 s: its process group was killed"},
        {"host",
         dir_ + "/fault-exit-3.json",
         {"  host error  host  simulated host error"},
         "kestal-check: host: host error",
         "simulated host error"},
        {"bad",
         dir_ + "/broken.json",
         {"  bad input   bad  " + bad_input},
         "kestal-check: bad: bad input",
         bad_input},
        {"moved",
         example("after-moved-dimension"),
         {"  violated    moved  (0 deleted, 1 changed, 0 created)", kMovedDimension},
         "kestal-check: moved: dimension 3001 changed (recs_wrong)",
         ""},
        {"replaced", example("after-note-replaced"), {}, "", ""},
        {"unchanged", example("after-unchanged"), {}, "", ""},
    };
    std::string manifest;
    std::vector<std::string> listed;
    for (const Row& row : rows) {
        manifest += pair_line(row.pair, row.after);
        listed.insert(listed.end(), row.listed.begin(), row.listed.end());
    }
    write_text(dir_ + "/m.txt", manifest);
    write_text(
        dir_ + "/waivers.json",
        json({{"format", "kestal-waivers/1"},
              {"waivers", json::array({{{"pair", "replaced"}, {"tag", 2003}, {"reason", "x"}},
                                       {{"pair", "replaced"}, {"tag", 2005}, {"reason", "y"}}})}})
            .dump(2));
    ToolRun batch = tool({"batch", "--manifest", "m.txt", "--out", "out", "--child", "child.sh",
                          "--timeout", "10", "--waivers", "waivers.json", "--format", "github"});
    EXPECT_EQ(batch.status, 4) << batch.err;
    EXPECT_EQ(not_passing(batch.out), listed) << batch.out;
    std::map<std::string, WorkflowCommand> annotations;  // by the pair in the title
    for (const std::string& line : lines_of(batch.out)) {
        if (line.rfind("::", 0) != 0) continue;
        const WorkflowCommand c = parse_workflow_command(line);
        ASSERT_TRUE(c.ok) << line;
        const std::string& title = c.properties.at("title");
        const std::size_t end = title.find(": ", 14);
        annotations[title.substr(14, end - 14)] = c;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pair);
        auto it = annotations.find(row.pair);
        ASSERT_EQ(it != annotations.end(), !row.title.empty());
        if (row.title.empty()) continue;
        EXPECT_EQ(it->second.name, "error");
        EXPECT_EQ(it->second.properties.at("file"), row.after);
        EXPECT_EQ(it->second.properties.at("title"), row.title);
        if (!row.data.empty()) {
            EXPECT_EQ(it->second.data, row.data);
        }
    }
    EXPECT_EQ(annotations.size(), 5u);
}

// A pair with many failing objects: every annotation and dimension given
// another tag, so each is deleted and another created at the same line.
// The summary stops at --show and counts the rest; JUnit and the workflow
// commands list every one, at its line.
TEST_F(BatchOutputsTest, PairWithManyFailingObjects) {
    const std::string after = std::regex_replace(
        read_text(example("before")), std::regex("\"tag\": ([23]00[0-9])"), "\"tag\": 9$1");
    write_text(dir_ + "/retagged.json", after);
    write_text(dir_ + "/m.txt", pair_line("retagged", dir_ + "/retagged.json"));
    ToolRun batch = tool({"batch", "--manifest", "m.txt", "--out", "out", "--json", "batch.json",
                          "--junit", "batch.xml", "--format", "github", "--show", "3"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    const json doc = json::parse(read_text(dir_ + "/batch.json"));
    std::vector<std::string> sources;  // "deleted FILE LINE" of each failing object
    for (const json& object : doc["pairs"][0]["result"]["objects"])
        if (object["outcome"] != "tolerated")
            sources.push_back(object["outcome"].get<std::string>() + " " +
                              object["source"]["file"].get<std::string>() + " " +
                              std::to_string(object["source"]["line"].get<int>()));
    ASSERT_EQ(sources.size(), 16u) << doc.dump(2);

    const std::vector<std::string> listed = not_passing(batch.out);
    ASSERT_EQ(listed.size(), 5u) << batch.out;
    EXPECT_EQ(listed[0], "  violated    retagged  (8 deleted, 0 changed, 8 created)");
    EXPECT_EQ(listed[4], "  ... and 13 more objects in 1 pair (--show all lists them)");

    const std::string junit = read_text(dir_ + "/batch.xml");
    const std::size_t body = junit.find("\">", junit.find("<failure")) + 2;
    const std::string failure = junit.substr(body, junit.find("</failure>") - body);
    EXPECT_EQ(count_lines(failure, std::regex("^(deleted|created)  (note|dimension) [0-9]+$")), 16u)
        << failure;
    EXPECT_EQ(count_lines(failure, std::regex("^    /.*\\.json:[0-9]+:5: ")), 16u) << failure;
    EXPECT_EQ(xmllint("batch.xml"), 0);

    std::vector<std::string> annotated;
    for (const std::string& line : lines_of(batch.out)) {
        if (line.rfind("::", 0) != 0) continue;
        const WorkflowCommand c = parse_workflow_command(line);
        ASSERT_TRUE(c.ok) << line;
        EXPECT_EQ(c.name, "error");
        const std::string& title = c.properties.at("title");
        annotated.push_back(title.substr(title.rfind(' ') + 1) + " " + c.properties.at("file") +
                            " " + c.properties.at("line"));
    }
    EXPECT_EQ(annotated, sources);
}

// Outside text in every new line: a note text with ESC, BEL and a C1 control
// (JSON escapes in the part file) and a pair name that is not UTF-8 (a file
// name). The summary shows the controls escaped and the name with U+FFFD;
// the JUnit file stays valid XML; each workflow command stays one command.
TEST_F(BatchOutputsTest, HostileTextsInEveryNewLine) {
    const std::string name = "caf\xff";
    std::string after = read_text(example("after-text-edited"));
    const std::string edited = "BREAK ALL SHARP EDGES 0.3 X 45";
    after.replace(after.find(edited), edited.size(), "EDGES \\u001b[2J\\u0007\\u009b X\\n::x");
    ASSERT_EQ(mkdir((dir_ + "/corpus").c_str(), 0755), 0);
    write_text(dir_ + "/corpus/" + name + ".before.json", read_text(example("before")));
    write_text(dir_ + "/corpus/" + name + ".after.json", after);
    ToolRun batch = tool(
        {"batch", "--dir", "corpus", "--out", "out", "--junit", "batch.xml", "--format", "github"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    for (const char* raw : {"\x1b", "\x07", "\xC2\x9B", "\xff"})
        EXPECT_EQ(batch.out.find(raw), std::string::npos) << batch.out;
    const std::string shown = "caf\xEF\xBF\xBD";
    const std::vector<std::string> listed = not_passing(batch.out);
    ASSERT_EQ(listed.size(), 2u) << batch.out;
    EXPECT_EQ(listed[0], "  violated    " + shown + "  (0 deleted, 1 changed, 0 created)");
    EXPECT_EQ(listed[1],
              "    changed  note 2003  text_wrong  /annotations/2/texts/0/lines/0  \""
              "[-BREAK ALL SHARP EDGES 0.5 X 45-]{+EDGES \\u001b[2J\\u0007\\u009B X\\n::x+}\"");

    EXPECT_EQ(xmllint("batch.xml"), 0);
    const std::string junit = read_text(dir_ + "/batch.xml");
    EXPECT_NE(junit.find("name=\"" + shown + "\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("    corpus/" + shown + ".after.json:46:5: sheet"), std::string::npos)
        << junit;

    const std::vector<std::string> lines = lines_of(batch.out);
    ASSERT_FALSE(lines.empty());
    const WorkflowCommand c = parse_workflow_command(lines[0]);
    ASSERT_TRUE(c.ok) << lines[0];
    EXPECT_EQ(c.properties.at("file"), "corpus/" + shown + ".after.json");
    EXPECT_EQ(c.properties.at("title"),
              "kestal-check: " + shown + ": note 2003 changed (text_wrong)");
    EXPECT_NE(c.data.find("{+EDGES \\u001b[2J\\u0007\\u009B X\\n::x+}"), std::string::npos)
        << c.data;
    EXPECT_EQ(lines[1], "kestal-check batch: 1 pair");
}

}  // namespace
