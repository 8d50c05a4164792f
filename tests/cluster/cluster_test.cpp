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

// What only the run's place and time change: the timings, the shard, and the
// pairs' results (whose paths name the directory each task wrote into).
json comparable(json batch) {
    batch.erase("seconds");
    batch.erase("shard");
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

    const ProgramRun local = run({KESTAL_CHECK_PATH, "batch", "--dir", dir_ + "/corpus", "--out",
                                  "local", "--json", "local.json"});
    ASSERT_EQ(local.status, 1) << local.err;
    EXPECT_EQ(comparable(read_json("night/night.json")).dump(1),
              comparable(read_json("local.json")).dump(1));
}

}  // namespace
