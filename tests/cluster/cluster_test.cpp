/*
 * kestal-check on a real scheduler: a private Slurm cluster of two nodes on
 * this machine (private_cluster.h), started once for the suite, runs the job
 * scripts and commands that docs/batch.md gives, taken from the document
 * itself, on generated corpora; what the nodes wrote is compared with one
 * local run of the same corpus.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/tool_run.h"
#include "private_cluster.h"

namespace {

using json = nlohmann::ordered_json;
using kestal_cluster_test::PrivateCluster;
using kestal_cluster_test::ProgramRun;
using kestal_cluster_test::run_program;
using kestal_tool_test::read_text;
using kestal_tool_test::write_text;

PrivateCluster* g_cluster = nullptr;
std::string g_not_up;  // why the cluster is not up; empty when it is

// Starts the cluster before the first test and stops it after the last,
// however the tests ended; its scratch directory is kept when one failed.
class ClusterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_cluster = new PrivateCluster;
        g_not_up = g_cluster->start();
    }
    void TearDown() override {
        g_cluster->stop();
        if (::testing::UnitTest::GetInstance()->Passed())
            g_cluster->remove_scratch();
        else if (!g_cluster->scratch().empty())
            std::cerr << "the private cluster's files are kept in " << g_cluster->scratch() << "\n";
        delete g_cluster;
        g_cluster = nullptr;
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// The fenced block of docs/batch.md that holds the line "# NAME..." (a job
// script or the commands that submit them); empty when there is none.
std::string doc_block(const std::string& name) {
    const std::string doc = read_text(std::string(KESTAL_SOURCE_DIR) + "/docs/batch.md");
    const std::size_t mark = doc.find("\n# " + name);
    if (mark == std::string::npos) return "";
    const std::size_t open = doc.rfind("```sh\n", mark);
    const std::size_t close = doc.find("\n```", mark);
    if (open == std::string::npos || close == std::string::npos) return "";
    return doc.substr(open + 6, close - open - 5);
}

// The one command of the block "# NAME" of docs/batch.md as an argument
// vector: its words split at blanks (lines joined at a backslash), each
// "$VAR" or "\"$VAR\"" replaced by VARS' value; the document's commands need
// no more of a shell than that.
std::vector<std::string> doc_command(const std::string& name,
                                     const std::map<std::string, std::string>& vars) {
    std::string text;
    std::istringstream lines(doc_block(name));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        text += (!line.empty() && line.back() == '\\') ? line.substr(0, line.size() - 1) : line;
    }
    std::vector<std::string> words;
    std::istringstream split(text);
    for (std::string word; split >> word;) {
        if (word.size() > 2 && word.front() == '"' && word.back() == '"')
            word = word.substr(1, word.size() - 2);
        if (word[0] == '$' && vars.count(word.substr(1))) word = vars.at(word.substr(1));
        words.push_back(word);
    }
    return words;
}

// A job (or a task of an array) as the scheduler shows it: its fields, as
// `scontrol -o show job` gives them ("JobState", "NodeList", "ArrayTaskId", ...).
using Job = std::map<std::string, std::string>;

// The jobs the controller knows of, or only JOB (every task of an array).
std::vector<Job> jobs(const std::string& job = "") {
    std::vector<std::string> argv = {"scontrol", "-o", "show", "job"};
    if (!job.empty()) argv.push_back(job);
    const ProgramRun shown = run_program(argv, "/");
    std::vector<Job> out;
    std::istringstream lines(shown.out);
    std::string line;
    const std::regex field(R"((\w+)=(\S*))");
    while (std::getline(lines, line)) {
        Job fields;
        for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
            fields.emplace((*it)[1], (*it)[2]);
        if (fields.count("JobState")) out.push_back(fields);
    }
    return out;
}

bool finished(const Job& job) {
    static const std::set<std::string> running = {"PENDING",    "RUNNING",   "CONFIGURING",
                                                  "COMPLETING", "SUSPENDED", "REQUEUED"};
    return !running.count(job.at("JobState"));
}

// Polls CONDITION until it holds, for at most kPatience: a bound that only a
// night that never gets there reaches, however loaded the machine.
constexpr std::chrono::seconds kPatience{240};
template <typename Condition>
bool wait_until(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits up to SECONDS until every task of JOB has ended; the tasks then.
std::vector<Job> wait_job(const std::string& job, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<Job> tasks;
    while (std::chrono::steady_clock::now() < end) {
        tasks = jobs(job);
        bool done = !tasks.empty();
        for (const Job& t : tasks) done = done && finished(t);
        if (done) return tasks;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return tasks;
}

// What only the run's place and time change: the timings, the shard, its
// OUT, and the pairs' results (whose paths name the directory each task
// wrote into).
json comparable(json batch) {
    batch.erase("seconds");
    batch.erase("shard");
    batch.erase("out");
    for (json& pair : batch["pairs"]) {
        pair.erase("seconds");
        pair.erase("result");
        pair.erase("node");
    }
    return batch;
}

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_not_up.empty()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "the private cluster did not start: " << g_not_up;
            GTEST_SKIP() << "the private cluster did not start, skipped: " << g_not_up;
        }
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/cluster." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
        const char* path = std::getenv("PATH");
        // The jobs find the tool that is tested first on their PATH.
        const std::string tool = KESTAL_CHECK_PATH;
        env_ = {"PATH=" + tool.substr(0, tool.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin")};
    }
    void TearDown() override {
        if (HasFailure() && g_cluster) std::cerr << g_cluster->logs();
    }

    ProgramRun run(const std::vector<std::string>& argv,
                   const std::vector<std::string>& more_env = {}) {
        std::vector<std::string> env = env_;
        env.insert(env.end(), more_env.begin(), more_env.end());
        return run_program(argv, dir_, env);
    }

    // A generated corpus of PAIRS pairs in DIR (relative to the scratch dir).
    void make_corpus(const std::string& dir, int pairs) {
        const ProgramRun made = run({KESTAL_CORPUS_PATH, dir, "--pairs", std::to_string(pairs),
                                     "--sizes", "4,9", "--changed", "0.25", "--seed", "5"});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    json read_json(const std::string& name) { return json::parse(read_text(dir_ + "/" + name)); }

    // The documented variables: the corpus and the night's directory.
    std::map<std::string, std::string> night_vars() {
        return {{"CORPUS", dir_ + "/corpus"}, {"NIGHT", dir_ + "/night"}};
    }

    // A child for --child that takes its time (so that a task can be stopped
    // halfway) and notes each pair it was started for in checked.txt.
    std::string slow_child() {
        const std::string path = dir_ + "/slow-child.sh";
        write_text(path, "#!/bin/sh\nfor last; do :; done\necho \"$last\" >>" +
                             kestal_tool_test::quote(dir_ + "/checked.txt") +
                             "\nsleep 0.03\nexec " + kestal_tool_test::quote(KESTAL_CHECK_PATH) +
                             " \"$@\"\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    // The pairs (their AFTER paths) that children were started for.
    std::multiset<std::string> checked() {
        std::multiset<std::string> out;
        std::istringstream lines(read_text(dir_ + "/checked.txt"));
        for (std::string line; std::getline(lines, line);) out.insert(line);
        return out;
    }

    // The AFTER paths of the pairs of shard K of the night that have a record
    // of a verdict. A child that the cancel's termination signal reached
    // before its batch was stopped leaves a record too, of a pair that was
    // not judged and that --rerun checks again: it is not counted.
    std::set<std::string> recorded(int k) {
        std::set<std::string> out;
        std::error_code error;
        const std::string pairs = dir_ + "/night/shards/" + std::to_string(k) + "/pairs";
        for (const auto& entry : std::filesystem::directory_iterator(pairs, error)) {
            const std::string text = read_text(entry.path().string() + "/outcome.json");
            if (text.empty()) continue;
            const json record = json::parse(text);
            static const std::set<std::string> stopped = {"SIGTERM", "SIGINT", "SIGHUP"};
            if (record["outcome"] == "crashed" && stopped.count(record.value("signal", "")))
                continue;
            out.insert(record["after"].get<std::string>());
        }
        return out;
    }

    // The night's array job once its record names one, else empty.
    std::string array_job() {
        const std::string text = read_text(dir_ + "/night/submission.json");
        if (text.empty()) return "";
        const json record = json::parse(text);
        return record["submissions"].empty() ? "" : record["submissions"][0]["array_job"];
    }

    // Waits until the night's record names its array job and shard K has
    // COUNT pair records; the array job's id, empty when that never happens.
    std::string wait_records(int k, std::size_t count) {
        std::string array;
        const bool seen = wait_until([&] {
            array = array_job();
            return !array.empty() && recorded(k).size() >= count;
        });
        return seen ? array : "";
    }

    // One local unsharded batch of the corpus with the night's options (as its
    // submission record gives each task, less --resume and -j, and the
    // merge's that the tasks do not have; a night by hand has none): what
    // every night must equal.
    void expect_night_equals_local() {
        std::vector<std::string> argv = {KESTAL_CHECK_PATH};
        const bool recorded = kestal_tool_test::exists(dir_ + "/night/submission.json");
        const json task = recorded ? read_json("night/submission.json")["task"]
                                   : json{"batch", "--dir", dir_ + "/corpus"};
        for (std::size_t i = 0; i < task.size(); ++i) {
            if (task[i] == "--resume") continue;
            if (task[i] == "--jobs" || task[i] == "-j") {
                ++i;
                continue;
            }
            argv.push_back(task[i]);
        }
        const json merge = recorded ? read_json("night/submission.json")["merge"] : json::array();
        for (std::size_t i = 0; i + 1 < merge.size(); i += 2)
            if (std::find(argv.begin(), argv.end(), merge[i].get<std::string>()) == argv.end())
                argv.insert(argv.end(),
                            {merge[i].get<std::string>(), merge[i + 1].get<std::string>()});
        argv.insert(argv.end(), {"--out", "local", "--json", "local.json"});
        const ProgramRun local = run(argv);
        ASSERT_LE(local.status, 1) << local.err;
        const bool same =
            comparable(read_json("night/night.json")) == comparable(read_json("local.json"));
        EXPECT_TRUE(same) << "night/night.json and local.json differ in " << dir_;
    }

    std::string dir_;
    std::vector<std::string> env_;
};

// The job array of docs/batch.md, by hand: its two job scripts and the
// commands that submit them, as the document gives them, check a corpus on
// both nodes; the merge equals one local unsharded batch of the corpus.
TEST_F(ClusterTest, DocumentedJobArrayRunsOnBothNodes) {
    make_corpus("corpus", 48);
    const std::string shard_script = doc_block("nightly-shard.sh"),
                      merge_script = doc_block("nightly-merge.sh"),
                      submit = doc_block("submit-night");
    ASSERT_NE(shard_script, "");
    ASSERT_NE(merge_script, "");
    ASSERT_NE(submit, "");
    write_text(dir_ + "/nightly-shard.sh", shard_script);
    write_text(dir_ + "/nightly-merge.sh", merge_script);
    write_text(dir_ + "/submit-night", submit);
    ASSERT_EQ(mkdir((dir_ + "/night").c_str(), 0755), 0);

    const ProgramRun submitted = run({"/bin/sh", "-e", "submit-night"},
                                     {"CORPUS=" + dir_ + "/corpus", "NIGHT=" + dir_ + "/night"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::string merge_job = submitted.out.substr(0, submitted.out.find('\n'));
    ASSERT_TRUE(std::regex_match(merge_job, std::regex("[0-9]+"))) << submitted.out;
    const std::vector<Job> merge = wait_job(merge_job, 240);
    ASSERT_EQ(merge.size(), 1u);
    // Some pairs were changed: the merge's status is that of a violated pair.
    EXPECT_EQ(merge[0].at("JobState"), "FAILED")
        << read_text(dir_ + "/slurm-" + merge_job + ".out");
    EXPECT_EQ(merge[0].at("ExitCode"), "1:0");

    // Every shard was checked, on both nodes.
    std::set<std::string> nodes;
    int tasks = 0;
    for (const Job& t : jobs()) {
        if (t.at("JobName") != "nightly-shard.sh" || t.at("WorkDir") != dir_) continue;
        ++tasks;
        nodes.insert(t.at("NodeList"));
        // 0 or, for a shard with a violated pair, 1: never lost.
        EXPECT_TRUE(t.at("ExitCode") == "0:0" || t.at("ExitCode") == "1:0")
            << "task " << t.at("ArrayTaskId") << ": " << t.at("JobState") << " "
            << t.at("ExitCode");
    }
    EXPECT_EQ(tasks, 16);
    EXPECT_EQ(nodes, (std::set<std::string>{"kn1", "kn2"}));

    expect_night_equals_local();
}

// The documented one command: 400 pairs in 4 shards on both nodes, merged
// into the night's JSON, JUnit and index, equal to one local batch.
TEST_F(ClusterTest, NightOnTheClusterEqualsOneLocalBatch) {
    make_corpus("corpus", 400);
    const std::vector<std::string> words = doc_command("night-on-the-cluster", night_vars());
    ASSERT_GT(words.size(), 3u);
    const ProgramRun night = run(words);
    EXPECT_EQ(night.status, 1) << night.out << night.err;
    std::smatch ids;
    ASSERT_TRUE(std::regex_search(
        night.out, ids,
        std::regex("^shards: job ([0-9]+) \\(tasks 1-4 of 4\\)\nmerge:  job ([0-9]+) \\(writes " +
                   dir_ + "/night/night.json\\)\n")))
        << night.out;
    // The merge's summary follows, as one batch of the corpus prints it.
    EXPECT_NE(night.out.find("kestal-check batch: 400 pairs\n"), std::string::npos) << night.out;

    // Each shard's pairs name the node that the scheduler ran its task on.
    std::set<std::string> nodes;
    for (const Job& task : jobs(ids[1])) {
        nodes.insert(task.at("NodeList"));
        const std::string pairs = dir_ + "/night/shards/" + task.at("ArrayTaskId") + "/pairs";
        std::set<std::string> named;
        for (const auto& entry : std::filesystem::directory_iterator(pairs))
            named.insert(json::parse(read_text(entry.path().string() + "/outcome.json"))["node"]);
        EXPECT_EQ(named, std::set<std::string>{task.at("NodeList")}) << pairs;
        EXPECT_TRUE(task.at("ExitCode") == "0:0" || task.at("ExitCode") == "1:0")
            << task.at("ArrayTaskId") << " " << task.at("JobState");
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"kn1", "kn2"}));
    EXPECT_TRUE(kestal_tool_test::exists(dir_ + "/night/night.xml"));
    EXPECT_TRUE(kestal_tool_test::exists(dir_ + "/night/index.html"));
    expect_night_equals_local();
}

// A task cancelled while it runs: the merge refuses the night naming its
// shard, and --rerun resubmits that task alone, whose children start only
// for the pairs that had not finished; the night then equals one that never
// failed. The night is compared with a baseline of the same corpus, which
// every task and the merge are given, and --fail-on new passes it.
TEST_F(ClusterTest, CancelledTaskIsNamedAndRerun) {
    make_corpus("corpus", 400);
    const std::string baseline = dir_ + "/baseline.json";
    ASSERT_EQ(run({KESTAL_CHECK_PATH, "batch", "--dir", dir_ + "/corpus", "--out", "baseline",
                   "--json", baseline})
                  .status,
              1);
    std::vector<std::string> words = doc_command("night-on-the-cluster", night_vars());
    words.insert(words.end(),
                 {"--child", slow_child(), "-j", "1", "--baseline", baseline, "--fail-on", "new"});
    ProgramRun night;
    std::thread submitter([&] { night = run(words); });
    // Cancelled with a few pairs done: one to change, others to keep.
    const std::string array = wait_records(2, 3);
    EXPECT_NE(array, "");
    const ProgramRun cancel = run({"scancel", array + "_2"});
    submitter.join();
    ASSERT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_EQ(night.status, 2) << night.out << night.err;
    EXPECT_NE(
        night.out.find("kestal-check cluster: shard 2/4 is missing: run kestal-check "
                       "cluster --rerun --out " +
                       dir_ + "/night\n  shard 2/4: no 2.json; task " + array + "_2 CANCELLED\n"),
        std::string::npos)
        << night.out;
    EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/night/night.json"));

    const std::set<std::string> done = recorded(2);
    ASSERT_FALSE(done.empty());
    // A part file of a finished pair changes before the rerun: its AFTER
    // becomes its BEFORE, so that the pair is constant now.
    const std::string changed = *done.begin();
    const std::string before = changed.substr(0, changed.size() - 11) + ".before.json";
    ASSERT_EQ(changed.substr(changed.size() - 11), ".after.json");
    write_text(changed, read_text(before));
    write_text(dir_ + "/checked.txt", "");
    const ProgramRun again = run(doc_command("rerun-the-night", night_vars()));
    // Every violated pair is known: the night passes under --fail-on new.
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(
        again.out.rfind(
            "rerun shard 2/4: no 2.json; task " + array + "_2 CANCELLED\n" + "shards: job ", 0),
        0u)
        << again.out;
    EXPECT_NE(again.out.find(" (tasks 2 of 4)\n"), std::string::npos) << again.out;
    // Children only for the pairs of shard 2 that had not finished, and for
    // the one whose part file changed.
    std::set<std::string> rest = {changed};
    const json shard = read_json("night/shards/2.json");
    for (const json& pair : shard["pairs"])
        if (!done.count(pair["after"].get<std::string>()))
            rest.insert(pair["after"].get<std::string>());
    const std::multiset<std::string> rechecked = checked();
    EXPECT_EQ(rechecked, std::multiset<std::string>(rest.begin(), rest.end()));
    EXPECT_GT(rest.size(), 1u);
    EXPECT_LT(rest.size(), shard["pairs"].size());
    const json merged = read_json("night/night.json");
    for (const json& pair : merged["pairs"]) {
        if (pair["after"] == changed) {
            EXPECT_EQ(pair["outcome"], "constant") << changed;
        }
    }
    const json record = read_json("night/submission.json");
    EXPECT_EQ(record["merge"], json({"--baseline", baseline, "--fail-on", "new"}));
    const json& task = record["task"];
    EXPECT_NE(std::find(task.begin(), task.end(), json(baseline)), task.end()) << task.dump();
    EXPECT_EQ(merged["baseline"]["counts"]["new"], 0);
    // The pair made constant is the night's one fixed pair, if it failed before.
    const json baseline_night = read_json("baseline.json");
    for (const json& pair : baseline_night["pairs"]) {
        if (pair["after"] == changed) {
            EXPECT_EQ(merged["baseline"]["fixed"].size(), pair["outcome"] == "violated" ? 1u : 0u);
        }
    }
    expect_night_equals_local();
}

// One node lost with its tasks (its slurmd and step daemons killed): the
// scheduler declares the node down, the merge refuses the night naming the
// node's shards, and --rerun completes them.
TEST_F(ClusterTest, LostNodeIsNamedAndRerun) {
    make_corpus("corpus", 400);
    std::vector<std::string> words = doc_command("night-on-the-cluster", night_vars());
    words.insert(words.end(), {"--child", slow_child(), "-j", "1"});
    ProgramRun night;
    std::thread submitter([&] { night = run(words); });
    std::string array;
    std::set<int> lost;
    // Waits until every task runs and one of kn2's has a pair record.
    wait_until([&] {
        array = array_job();
        if (array.empty()) return false;
        std::set<int> on_kn2;
        int running = 0;
        for (const Job& task : jobs(array)) {
            if (task.at("JobState") != "RUNNING") continue;
            ++running;
            if (task.at("NodeList") == "kn2") on_kn2.insert(std::stoi(task.at("ArrayTaskId")));
        }
        if (running == 4)
            for (int k : on_kn2)
                if (!recorded(k).empty()) lost = on_kn2;
        return !lost.empty();
    });
    ASSERT_FALSE(lost.empty());
    g_cluster->kill_node("kn2");
    submitter.join();
    EXPECT_EQ(night.status, 2) << night.out << night.err;
    std::string named;
    for (int k : lost) {
        named += (named.empty() ? "" : ", ") + std::to_string(k) + "/4";
        EXPECT_NE(night.out.find("  shard " + std::to_string(k) + "/4: no " + std::to_string(k) +
                                 ".json; task " + array + "_" + std::to_string(k) + " NODE_FAIL\n"),
                  std::string::npos)
            << night.out;
    }
    EXPECT_NE(
        night.out.find("kestal-check cluster: shard" + std::string(lost.size() > 1 ? "s " : " ") +
                       named + (lost.size() > 1 ? " are" : " is") + " missing: "),
        std::string::npos)
        << night.out;

    ASSERT_TRUE(g_cluster->restart_node("kn2")) << g_cluster->logs();
    const ProgramRun again = run(doc_command("rerun-the-night", night_vars()));
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    expect_night_equals_local();
}

// The command's refusals, before anything is submitted (no cluster needed):
// each one line naming what is wrong, with status 2, and nothing written.
TEST(ClusterCommandTest, RefusalsBeforeAnySubmission) {
    const std::string dir = kestal_tool_test::test_area() + "/cluster.refusals";
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir));
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir + "/held"));
    write_text(dir + "/held/submission.json", "{}\n");
    chmod((dir + "/held/submission.json").c_str(), 0644);  // a record's mode, whatever the umask
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir + "/corpus"));
    // A pair (never read: nothing is submitted).
    write_text(dir + "/corpus/a.before.json", "{}\n");
    write_text(dir + "/corpus/a.after.json", "{}\n");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--dir", "corpus", "--shards", "4"}, "--out is required"},
        {{"--dir", "corpus", "--shards", "4", "--out", ""}, "--out: the name is empty"},
        {{"--shards", "4", "--out", "night"}, "--manifest or --dir is required"},
        {{"--dir", "corpus", "--out", "night"}, "--shards is required"},
        {{"--dir", "corpus", "--shards", "4", "--out", "held"},
         dir + "/held holds a night already (submission.json): rerun it with --rerun, or give "
               "another --out"},
        {{"--rerun", "--out", "night"},
         dir + "/night/submission.json: no submission record (was the night submitted with "
               "kestal-check cluster --out there?)"},
        {{"--rerun", "--out", "held"},
         dir + "/held/submission.json: /format: expected \"kestal-cluster/1\""},
        {{"--rerun", "--out", "held", "--shards", "3"},
         "--rerun runs the night as OUT's submission record has it: give only --out and --wait"},
        {{"--dir", "corpus", "--shards", "4", "--out", "night", "--baseline", "nowhere.json"},
         dir + "/nowhere.json: cannot read the baseline: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KESTAL_CHECK_PATH, "cluster"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const ProgramRun refused = run_program(argv, dir);
        EXPECT_EQ(refused.status, 2) << c.message;
        EXPECT_EQ(refused.err, "kestal-check cluster: " + c.message + "\n");
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_FALSE(kestal_tool_test::exists(dir + "/night"));
}

// A pair whose child was ended by SIGTERM (as a cancelled job's processes
// are) was stopped, not judged: --resume checks it again, and keeps the
// pairs that ended on their own.
TEST(ClusterCommandTest, ResumeChecksAgainAPairStoppedByATerminationSignal) {
    const std::string dir = kestal_tool_test::test_area() + "/cluster.stopped-pair";
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir));
    ASSERT_EQ(
        run_program({KESTAL_CORPUS_PATH, "corpus", "--pairs", "3", "--sizes", "4", "--seed", "3"},
                    dir)
            .status,
        0);
    // The first start of pair-00002's child ends it with SIGTERM.
    const std::string child = dir + "/child.sh";
    write_text(child,
               "#!/bin/sh\nfor last; do :; done\necho \"$last\" >>started.txt\n"
               "case \"$last\" in *pair-00002*) [ -e stopped ] || { : >stopped; kill -TERM "
               "$$; } ;; esac\nexec " +
                   kestal_tool_test::quote(KESTAL_CHECK_PATH) + " \"$@\"\n");
    chmod(child.c_str(), 0755);
    const std::vector<std::string> batch = {KESTAL_CHECK_PATH, "batch",   "--dir", "corpus",
                                            "--resume",        "--child", child,   "--json",
                                            "batch.json"};
    const ProgramRun first = run_program(batch, dir);
    EXPECT_EQ(first.status, 4) << first.out << first.err;
    EXPECT_NE(first.out.find("  crashed     pair-00002  killed by SIGTERM\n"), std::string::npos)
        << first.out;
    write_text(dir + "/started.txt", "");
    const ProgramRun again = run_program(batch, dir);
    EXPECT_LE(again.status, 1) << again.out << again.err;
    EXPECT_EQ(read_text(dir + "/started.txt"), "corpus/pair-00002.after.json\n");
    EXPECT_EQ(again.out.find("crashed     pair-00002"), std::string::npos) << again.out;
}

}  // namespace
