/*
 * kestal-check cluster when the scheduler does not take the night: sbatch
 * absent from PATH, sbatch refusing, or sbatch taking the shards' array but
 * not the merge job after it. Small shell programs stand in for the
 * scheduler's client commands (the real scheduler is tests/cluster's); they
 * log what they were given. A failed submission leaves OUT as it was, so
 * that the retry is taken; a half-taken one leaves the record that --rerun
 * completes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../support/tool_run.h"

namespace {

using json = nlohmann::ordered_json;

using kestal_tool_test::exists;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;
using kestal_tool_test::write_text;

class ClusterSubmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/cluster_submit." + info->name();
        // A fatal failure in SetUp keeps the test body from running, so no test starts on a
        // half-made directory.
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_ + "/bin"));
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_ + "/corpus"));
        // The first letter of the half picks the example: "before" gives a.before.json its
        // content, and "after" gives a.after.json that of after-unchanged. The limits test
        // overwrites both files because it needs a pair that ends in another status.
        for (const char* half : {"before", "after"})
            ASSERT_TRUE(write_text(dir_ + "/corpus/a." + half + ".json",
                                   read_text(kestal_tool_test::example(
                                       half[0] == 'b' ? "before" : "after-unchanged"))));
    }

    // The scheduler's sbatch: logs its arguments, one call a line, to
    // sbatch.log; takes the array when ARRAY_STATUS is 0 and the merge when
    // MERGE_STATUS is 0, printing job ids 101, 102, ... as --parsable does.
    // On the call UNRECORDABLE ("array" or "merge") it puts a directory in
    // the submission record's place, so that the record cannot be written.
    void fake_sbatch(int array_status, int merge_status, const std::string& unrecordable = "") {
        // The path goes into the shell program already quoted, and is used there by both rm and
        // mkdir. It names night/ directly, so the trick works only for a submission whose OUT is
        // dir_/night, and mkdir needs that directory to exist by the time sbatch is called.
        const std::string record = quote(dir_ + "/night/submission.json");
        // The call is logged before its status is looked at, so a refused call uses up a job id
        // too: array taken as 101, merge refused as the second line, and the next call gets 103.
        // The directory is also put in place before the status is tested. An empty unrecordable
        // matches neither "array" nor "merge", so by default the record is left alone. The
        // ";cluster" after the id is the second field that --parsable may print, which the tool
        // has to cut off.
        script("sbatch", "log=" + quote(dir_ + "/sbatch.log") +
                             "\n"
                             "echo \"$*\" >>\"$log\"\n"
                             "id=$((100 + $(wc -l <\"$log\")))\n"
                             "case \"$*\" in *--array=*) status=" +
                             std::to_string(array_status) +
                             " call=array;; *) status=" + std::to_string(merge_status) +
                             " call=merge;; esac\n"
                             "[ \"$call\" = '" +
                             unrecordable + "' ] && rm -f " + record + " && mkdir " + record +
                             "\n"
                             "[ $status -eq 0 ] || { echo 'sbatch: error: refused' >&2; exit "
                             "$status; }\n"
                             "echo \"$id;cluster\"\n");
    }
    // The scheduler's squeue: job QUEUED is still pending, every other is not.
    void fake_squeue(const std::string& queued) {
        // The job id is expected as the third argument, so a change in the order of the tool's
        // squeue options makes every job look gone. The explicit exit 0 is needed because a failed
        // [ ] test would otherwise become the program's status, and an unqueued job would look
        // like a failing squeue.
        script("squeue", "[ \"$3\" = " + queued + " ] && echo '" + queued + " PENDING'\nexit 0\n");
    }
    void script(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/bin/" + name;
        ASSERT_TRUE(write_text(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body));
        ASSERT_EQ(std::system(("chmod +x " + quote(path)).c_str()), 0);
    }

    // kestal-check cluster with WORDS, PATH holding only the stand-ins.
    ToolRun cluster(const std::vector<std::string>& words) {
        // The assignment stands before the command, so it holds for the tool and what the tool
        // starts, not for the test's own process. The tool itself is given by its path and needs
        // no lookup. A machine with a real Slurm therefore never has its sbatch called from here.
        std::string command =
            "PATH=" + quote(dir_ + "/bin") + " " + quote(KESTAL_CHECK_PATH) + " cluster";
        // Each word is quoted by itself, so a path with blanks still reaches the tool as one
        // argument.
        for (const std::string& word : words) command += " " + quote(word);
        return kestal_tool_test::run_in(dir_, command);
    }
    // The plain submission most tests start from: two shards, so the array is tasks 1-2 although
    // the corpus holds a single pair, and OUT at the place record() reads.
    ToolRun submit() {
        return cluster({"--dir", dir_ + "/corpus", "--shards", "2", "--out", dir_ + "/night"});
    }
    // One element for each call in the order made, refused ones included, so the newest job id is
    // 100 plus the size: three lines in the log mean the last call was given 103.
    std::vector<std::string> sbatch_calls() {
        std::vector<std::string> calls;
        std::istringstream log(read_text(dir_ + "/sbatch.log"));
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        return calls;
    }
    // The record is read anew at each call, so it shows what the last run left. A missing or
    // broken record makes parse throw, which fails the test. The ordered json type keeps the
    // members in the order written, so an edited copy differs from the original in the edited
    // member alone.
    json record() { return json::parse(read_text(dir_ + "/night/submission.json")); }
    // The night's record replaced by TEXT, with MODE whatever the umask.
    void put_record(const std::string& text, mode_t mode = 0644) {
        // The old file is removed rather than written over so that its owner and mode go with it;
        // a case may have given it to another user or opened it to the group. The chmod comes
        // after the write because the mode of a new file depends on the umask.
        const std::string path = dir_ + "/night/submission.json";
        std::remove(path.c_str());  // a file made anew, the test's own
        ASSERT_TRUE(write_text(path, text));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    std::string dir_;
};

// Nothing taken: the run fails naming why, leaves no night in OUT (not even
// the directory it made), and the same command then submits the night.
TEST_F(ClusterSubmitTest, ANightTheSchedulerDidNotTakeLeavesNothingAndIsRetried) {
    struct Case {
        const char* name;
        int sbatch_status;  // -1: no sbatch on PATH
        const char* error;
    };
    for (const Case& c : {
             Case{"sbatch absent", -1,
                  "kestal-check cluster: cannot run sbatch (Slurm's client commands are not on "
                  "PATH)\n"},
             Case{"sbatch refuses", 1,
                  "sbatch: error: refused\n"
                  "kestal-check cluster: sbatch did not take the shards job (exit status 1)\n"},
         }) {
        SCOPED_TRACE(c.name);
        std::remove((dir_ + "/sbatch.log").c_str());
        // Both statuses are the same, though only the array call is reached: a refused array ends
        // the submission before any merge is asked for.
        if (c.sbatch_status >= 0) fake_sbatch(c.sbatch_status, c.sbatch_status);
        const ToolRun failed = submit();
        // Status 3 is what these tests expect when the scheduler fails the submission, as against
        // 2 when the tool itself refuses the request.
        EXPECT_EQ(failed.status, 3);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, c.error);
        EXPECT_FALSE(exists(dir_ + "/night"));

        // From here sbatch takes everything, while the log keeps the lines of the failed run.
        fake_sbatch(0, 0);
        const ToolRun retried = submit();
        EXPECT_EQ(retried.status, 0) << retried.err;
        EXPECT_EQ(retried.out, "shards: job " + std::to_string(100 + sbatch_calls().size() - 1) +
                                   " (tasks 1-2 of 2)\nmerge:  job " +
                                   std::to_string(100 + sbatch_calls().size()) + " (writes " +
                                   dir_ + "/night/night.json)\n");
        ASSERT_TRUE(exists(dir_ + "/night/submission.json"));
        // The array and its merge make one entry together, and the failed attempt has left none.
        EXPECT_EQ(record()["submissions"].size(), 1u);
        // Puts back the state the loop started from: no sbatch on PATH and no night, since a plain
        // submission into an OUT that holds a record is refused.
        std::remove((dir_ + "/bin/sbatch").c_str());
        ASSERT_EQ(std::system(("rm -rf " + quote(dir_ + "/night")).c_str()), 0);
    }
}

// A night whose every task's batch would refuse before running anything is
// refused before sbatch, in the batch's own words, and leaves OUT as it was.
TEST_F(ClusterSubmitTest, ANightEveryTaskWouldRefuseIsNotSubmitted) {
    // This sbatch would take anything, so a missing sbatch.log further down shows that the tool
    // refused before calling it, not that the call failed.
    fake_sbatch(0, 0);
    const std::string night = dir_ + "/night";
    // The input pair is put where the second shard would write its own pairs directory, so the
    // clash appears only if each shard's output is checked and not just the first.
    const std::string held = night + "/shards/2/pairs/held";
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(night));
    ASSERT_EQ(std::system(("mkdir -p " + quote(held)).c_str()), 0);
    for (const char* half : {"before", "after"})
        ASSERT_TRUE(
            write_text(held + "/x." + half + ".json", read_text(dir_ + "/corpus/a.before.json")));
    // One manifest line of two paths, a valid pair, so that the place of the files is the sole
    // ground for refusal.
    ASSERT_TRUE(
        write_text(dir_ + "/held.txt", held + "/x.before.json " + held + "/x.after.json\n"));
    // Three words where a manifest line takes two.
    ASSERT_TRUE(write_text(dir_ + "/bad.txt", "a b c\n"));
    // Right format string but no "waivers" member, and below it a baseline that is a JSON array
    // where an object is expected: both parse as JSON, so the refusals come from checking their
    // content.
    ASSERT_TRUE(write_text(dir_ + "/waivers.json", "{\"format\": \"kestal-waivers/1\"}\n"));
    ASSERT_TRUE(write_text(dir_ + "/baseline.json", "[]\n"));
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_ + "/empty"));
    const std::string corpus = dir_ + "/corpus";
    // Each message is compared whole, after the command's own prefix, so a reworded batch message
    // shows up here too. In the first case OUT is corpus/night, and the message names its
    // shards/1, the output of the first task, as the directory that lies inside the input tree.
    struct Case {
        std::vector<std::string> words;  // after --shards 2
        std::string message;
    } cases[] = {
        {{"--dir", corpus, "--out", corpus + "/night"},
         "--out " + corpus + "/night/shards/1 lies inside --dir " + corpus +
             ": choose an output directory outside the pairs' tree"},
        {{"--manifest", dir_ + "/held.txt", "--out", night},
         "--out " + night + "/shards/2: its pairs directory holds the input " + held +
             "/x.before.json, which the batch would overwrite; choose another output directory"},
        {{"--manifest", dir_ + "/nowhere.txt", "--out", night},
         dir_ + "/nowhere.txt: cannot read the manifest"},
        {{"--manifest", dir_ + "/bad.txt", "--out", night},
         dir_ + "/bad.txt:1: expected BEFORE AFTER, two paths (a path with blanks needs a JSON "
                "line: {\"before\": ..., \"after\": ...})"},
        {{"--dir", dir_ + "/empty", "--out", night},
         dir_ + "/empty: no pairs (NAME.before.json with NAME.after.json)"},
        {{"--dir", corpus, "--out", night, "--waivers", dir_ + "/waivers.json"},
         dir_ + "/waivers.json: the document: missing required key \"waivers\""},
        {{"--dir", corpus, "--out", night, "--baseline", dir_ + "/baseline.json"},
         dir_ + "/baseline.json: the document: expected a batch result object"},
        {{"--dir", corpus, "--out", night, "--child", dir_ + "/bad.txt"},
         "--child " + dir_ + "/bad.txt: not an executable file"},
    };
    // The cases share one night directory and one log, and nothing is cleaned between them. A
    // refusal that left something behind would therefore fail its own case and the ones after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> words = {"--shards", "2"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ToolRun refused = cluster(words);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "kestal-check cluster: " + c.message + "\n");
        EXPECT_EQ(refused.out, "");
        // Neither a call to sbatch nor a record or log directory may precede the refusal. The last
        // check covers the first case, whose OUT did not exist and must not have been made.
        EXPECT_FALSE(exists(dir_ + "/sbatch.log"));
        EXPECT_FALSE(exists(night + "/submission.json"));
        EXPECT_FALSE(exists(night + "/logs"));
        EXPECT_FALSE(exists(corpus + "/night"));
    }
    // The input that lies inside OUT must outlive the refusals; clearing the shards' directories
    // before checking would have deleted it.
    EXPECT_TRUE(exists(held + "/x.before.json"));
}

// An OUT that was there before keeps what it held when nothing was taken.
TEST_F(ClusterSubmitTest, AnOutThatWasThereIsKept) {
    ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_ + "/night"));
    ASSERT_TRUE(write_text(dir_ + "/night/notes.txt", "mine\n"));
    EXPECT_EQ(submit().status, 3);
    EXPECT_EQ(read_text(dir_ + "/night/notes.txt"), "mine\n");
    EXPECT_FALSE(exists(dir_ + "/night/submission.json"));
    EXPECT_FALSE(exists(dir_ + "/night/shards"));
    EXPECT_FALSE(exists(dir_ + "/night/logs"));
}

// The array taken, its merge not: the run fails naming the array's job and
// the two ways on; the record keeps the array; a second plain submission is
// refused, and --rerun submits the merge after the array while it is
// queued, or the lost shards and the merge once it is gone.
TEST_F(ClusterSubmitTest, AnArrayWithoutItsMergeIsCompletedByRerun) {
    // The array becomes job 101. The refused merge is the second line of the log, so 102 is used
    // up although no job bears it.
    fake_sbatch(0, 1);
    const ToolRun half = submit();
    EXPECT_EQ(half.status, 3);
    // The array's line is still printed on a failed run, because that job exists and the user has
    // to know its id.
    EXPECT_EQ(half.out, "shards: job 101 (tasks 1-2 of 2)\n");
    EXPECT_EQ(half.err,
              "sbatch: error: refused\n"
              "kestal-check cluster: sbatch did not take the merge job (exit status 1); "
              "the shards' job 101 was submitted: run kestal-check cluster --rerun --out " +
                  dir_ + "/night to submit the merge after it, or cancel it (scancel 101)\n");
    // The entry has an array_job and no merge_job. That absence is what marks the submission as
    // half taken for a later --rerun.
    const json submissions = record()["submissions"];
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0]["array_job"], "101");
    EXPECT_FALSE(submissions[0].contains("merge_job"));
    EXPECT_EQ(submit().err, "kestal-check cluster: " + dir_ +
                                "/night holds a night already (submission.json): rerun it with "
                                "--rerun, or give another --out\n");

    // Taken after the refused second submission, so the log's two lines also prove that the
    // refusal did not reach sbatch: one more line would upset the count checked below.
    const std::string saved = read_text(dir_ + "/night/submission.json");
    const std::string saved_log = read_text(dir_ + "/sbatch.log");
    struct Case {
        const char* name;
        const char* queued;  // the job squeue still shows
        std::string out;
        std::vector<std::string> calls;  // the new sbatch calls, by their job options
        std::size_t submissions;         // in the record after the rerun
    };
    const std::string merge_line = " (writes " + dir_ + "/night/night.json)\n";
    // With 101 still queued the rerun sends just a merge, the log's third line and so job 103, and
    // completes the existing entry. With 999 queued, 101 counts as gone and no shard has its JSON,
    // so both shards go out again as 103, the merge follows as 104 waiting for 103, and a second
    // entry is added.
    for (const Case& c : {
             Case{"array queued",
                  "101",
                  "merge:  job 103" + merge_line,
                  {"--job-name=kestal-night-merge --output=logs/merge.txt "
                   "--dependency=afterany:101"},
                  1},
             Case{"array gone",
                  "999",
                  "rerun shard 1/2: no 1.json\nrerun shard 2/2: no 2.json\n"
                  "shards: job 103 (tasks 1-2 of 2)\nmerge:  job 104" +
                      merge_line,
                  {"--array=1-2 --job-name=kestal-night --output=logs/task-%a.txt",
                   "--job-name=kestal-night-merge --output=logs/merge.txt "
                   "--dependency=afterany:103"},
                  2},
         }) {
        SCOPED_TRACE(c.name);
        // The first case changes the record and the log, so each case gets both back as they were
        // right after the half-taken submission.
        put_record(saved);
        ASSERT_TRUE(write_text(dir_ + "/sbatch.log", saved_log));
        fake_sbatch(0, 0);
        fake_squeue(c.queued);
        const ToolRun rerun = cluster({"--rerun", "--out", dir_ + "/night"});
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(rerun.out, c.out);
        const std::vector<std::string> calls = sbatch_calls();
        // The two old calls are the array and the refused merge, so the new ones start at index 2.
        // The size is asserted first because the loop indexes that far.
        ASSERT_EQ(calls.size(), 2 + c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i)
            EXPECT_NE(calls[2 + i].find(c.calls[i]), std::string::npos) << calls[2 + i];
        // The merge is the last call made, so its id is 100 plus the number of calls: 103 when the
        // array was queued, 104 when it was gone.
        const json last = record()["submissions"].back();
        EXPECT_EQ(last["merge_job"], std::to_string(100 + calls.size()));
        EXPECT_EQ(record()["submissions"].size(), c.submissions);
    }
}

// The night's jobs read back the submission record, each shard's JSON and its
// pairs' records; each is read within the limits of its kind, so that one
// edited or broken file is a refusal naming it, never a crash or a hang:
// too deep, too large, or a named pipe in its place.
TEST_F(ClusterSubmitTest, TheNightsFilesAreReadWithinLimits) {
    // Replaces the pair from SetUp with one whose dimension moved, so the task and the merge end
    // in status 1. That keeps a night that was read and judged apart from the status 2 expected of
    // a refusal.
    for (const char* half : {"before", "after-moved-dimension"})
        ASSERT_TRUE(write_text(
            dir_ + "/corpus/a." + std::string(half[0] == 'b' ? "before" : "after") + ".json",
            read_text(kestal_tool_test::example(half))));
    fake_sbatch(0, 0);
    ASSERT_EQ(
        cluster({"--dir", dir_ + "/corpus", "--shards", "1", "--out", dir_ + "/night"}).status, 0);
    const std::string night = dir_ + "/night";
    const ToolRun task =
        kestal_tool_test::run_in(dir_, "SLURM_ARRAY_TASK_ID=1 " + quote(KESTAL_CHECK_PATH) +
                                           " cluster --task --out " + quote(night));
    ASSERT_EQ(task.status, 1) << task.err;
    auto merge_shards = [&] {
        return kestal_tool_test::run_in(
            dir_, "PATH=" + quote(dir_ + "/bin") + " /usr/bin/timeout 60 " +
                      quote(KESTAL_CHECK_PATH) + " cluster --merge-shards --out " + quote(night));
    };
    // Shows that the untouched night merges, so the refusals below come from the edited file.
    ASSERT_EQ(merge_shards().status, 1);

    // The brackets are balanced, so this is valid JSON, 100000 levels deep; a reader that recurses
    // without a limit would run out of stack on it.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    const std::string missing = "kestal-check cluster: shard 1/1 is missing";
    struct Case {
        const char* name;
        std::string file;  // under the night
        std::string text;  // what it holds instead; empty: a named pipe
        std::string message;
    };
    const std::string record = read_text(night + "/submission.json");
    const std::string shard = read_text(night + "/shards/1.json");
    const std::string pair = read_text(night + "/shards/1/pairs/a/outcome.json");
    // Changes just the count and leaves the rest of the record as submitted. The refusal has to
    // come before anything is sized or looped by that number.
    auto with_shards = [&](long long count) {
        json edited = json::parse(record);
        edited["shards"] = count;
        return edited.dump();
    };
    // The padding is 2 << 20 = 2097152 blanks, twice the 1048576 bytes allowed, and trailing
    // blanks are valid JSON, so size is the sole ground. For a shard or a pair, substr(1) drops
    // the opening brace and the deep member is put in front, so the other members are still there.
    // A bad record stops the merge outright, while a bad shard or pair file is reported as a
    // missing shard with the --rerun that replaces it.
    const Case cases[] = {
        {"deep record", "submission.json",
         "{\"format\": \"kestal-cluster/1\", \"x\": " + nested + "}",
         "kestal-check cluster: " + night + "/submission.json: line 1, column "},
        {"large record", "submission.json", record + std::string(2u << 20, ' '),
         "kestal-check cluster: " + night + "/submission.json: not a submission record (" +
             std::to_string(record.size() + (2u << 20)) + " bytes, more than the 1048576"},
        {"record as a pipe", "submission.json", "",
         "kestal-check cluster: " + night +
             "/submission.json: not a submission record (not a regular file)"},
        {"record of 10^9 shards", "submission.json", with_shards(1000000000),
         "kestal-check cluster: " + night + "/submission.json: /format: expected"},
        {"deep shard", "shards/1.json", "{\"zz\": " + nested + "," + shard.substr(1),
         missing + ": run kestal-check cluster --rerun --out " + night +
             "\n  shard 1/1: its JSON is not a batch's: " + night + "/shards/1.json: line 1"},
        {"shard as a pipe", "shards/1.json", "",
         missing + ": run kestal-check cluster --rerun --out " + night +
             "\n  shard 1/1: its JSON is not a batch's: " + night +
             "/shards/1.json: cannot read its JSON: not a regular file"},
        {"deep pair record", "shards/1/pairs/a/outcome.json",
         "{\"zz\": " + nested + "," + pair.substr(1),
         missing + ": run kestal-check cluster --rerun --out " + night +
             "\n  shard 1/1: pair a has no record"},
        {"large pair record", "shards/1/pairs/a/outcome.json", pair + std::string(2u << 20, ' '),
         missing + ": run kestal-check cluster --rerun --out " + night +
             "\n  shard 1/1: pair a has no record"},
        {"pair record as a pipe", "shards/1/pairs/a/outcome.json", "",
         missing + ": run kestal-check cluster --rerun --out " + night +
             "\n  shard 1/1: pair a has no record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = night + "/" + c.file;
        // Kept in memory so the same bytes can be put back after the case. The file is removed
        // first because mkfifo fails on a path that exists.
        const std::string kept = read_text(path);
        std::remove(path.c_str());
        if (c.text.empty())
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        else
            ASSERT_TRUE(write_text(path, c.text));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // whatever the umask
        // Opening a named pipe for reading waits until someone opens it for writing, and nobody
        // does here, so the tool has to look at the file's type before it opens it in the usual
        // way.
        const ToolRun run = merge_shards();
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The pipe must go before the text is written back: opening it for writing would wait for
        // a reader and hang the test.
        std::remove(path.c_str());
        ASSERT_TRUE(write_text(path, kept));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    // The night merges as before, so each case was undone and no refusal had altered the night's
    // other files.
    EXPECT_EQ(merge_shards().status, 1);
}

// Jobs taken whose record cannot be written: nothing but the message knows
// them, so it names each (and how to cancel them) after what failed, on a
// first submission and on the rerun that submits a merge alone.
TEST_F(ClusterSubmitTest, JobsTakenButNotRecordedAreNamed) {
    const std::string night = dir_ + "/night";
    // Ends at the colon because the system's own error text follows, which the test leaves open.
    const std::string not_written = "cannot write " + night + "/submission.json: ";
    struct Case {
        const char* name;
        int merge_status;
        const char* unrecordable;  // the sbatch call after which the record cannot be written
        bool rerun;
        std::string before;  // the refusal up to the record's error
        std::string after;   // and after it
    };
    // The call named as unrecordable decides when the record breaks. In the first case it is the
    // merge, with both jobs taken. In the second it is the array, so the merge is refused while
    // the array is already unrecorded. In the third the earlier submission used 101 and 102, so
    // the merge sent by the rerun is 103.
    for (const Case& c : {
             Case{"both taken", 0, "merge", false, "kestal-check cluster: " + not_written,
                  "; the shards' job 101 and the merge job 102 were submitted but are not "
                  "recorded: cancel them (scancel 101 102), or let them end before a --rerun\n"},
             Case{"the array taken, its merge refused", 1, "array", false,
                  "sbatch: error: refused\n"
                  "kestal-check cluster: sbatch did not take the merge job (exit status 1); " +
                      not_written,
                  "; the shards' job 101 was submitted but is not recorded: cancel it (scancel "
                  "101), or let it end before a --rerun\n"},
             Case{"the merge taken by a rerun", 0, "merge", true,
                  "kestal-check cluster: " + not_written,
                  "; the merge job 103 was submitted but is not recorded: cancel it (scancel "
                  "103), or let it end before a --rerun\n"},
         }) {
        SCOPED_TRACE(c.name);
        // Removes the directory that the last case put in the record's place along with the night,
        // and the log, so the ids start from 101 again.
        ASSERT_EQ(
            std::system(("rm -rf " + quote(night) + " " + quote(dir_ + "/sbatch.log")).c_str()), 0);
        if (c.rerun) {
            // A night whose merge sbatch refused, its array still queued.
            fake_sbatch(0, 1);
            ASSERT_EQ(submit().status, 3);
            fake_squeue("101");
        }
        fake_sbatch(0, c.merge_status, c.unrecordable);
        // Either way the standard output stays empty: jobs were taken, but the message on standard
        // error is where they are named.
        const ToolRun failed = c.rerun ? cluster({"--rerun", "--out", night}) : submit();
        EXPECT_EQ(failed.status, 3);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err.substr(0, c.before.size()), c.before) << failed.err;
        // Checked first because the subtraction on the next line is unsigned: a message shorter
        // than the expected end would wrap round to a huge position and make substr throw.
        ASSERT_GE(failed.err.size(), c.after.size()) << failed.err;
        EXPECT_EQ(failed.err.substr(failed.err.size() - c.after.size()), c.after) << failed.err;
    }
}

// The record names what the night's jobs run. Each of its members edited as
// no submission writes it is refused by the rerun, the tasks and the merge
// alike, naming the member, and nothing is submitted or run; so is a record
// that others may write or that another user owns.
TEST_F(ClusterSubmitTest, ARecordNotAsSubmittedRunsNothing) {
    fake_sbatch(0, 0);
    // No job has this id, so no job counts as pending and the reruns at the end of the test have
    // lost shards to submit.
    fake_squeue("none");
    const std::string night = dir_ + "/night";
    ASSERT_TRUE(write_text(dir_ + "/waivers.json",
                           "{\"format\": \"kestal-waivers/1\", \"waivers\": []}\n"));
    // Gives many options at once so that the record's task, merge and sbatch members all have
    // words to edit. --partition, --time and --cpus-per-task go to sbatch, the last also as the
    // task's --jobs, and --fail-on goes to the merge.
    ASSERT_EQ(cluster({"--dir",           dir_ + "/corpus",
                       "--shards",        "2",
                       "--out",           night,
                       "--partition",     "p",
                       "--time",          "10",
                       "--cpus-per-task", "2",
                       "--timeout",       "60",
                       "--waivers",       dir_ + "/waivers.json",
                       "--child",         "/bin/true",
                       "--fail-on",       "new",
                       "--tolerance",     "0.2"})
                  .status,
              0);
    const json saved = record();
    // The tool's messages show its path with links resolved, so the test resolves the configured
    // path in the same way before building the expected texts.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(KESTAL_CHECK_PATH, resolved), nullptr);
    const std::string self = resolved;
    // The job script is expected beside the tool's resolved binary. A resolved path is absolute,
    // so rfind finds a slash.
    const std::string script = self.substr(0, self.rfind('/')) + "/kestal-exec";
    // Copies: the same bytes, another program.
    ASSERT_EQ(std::system(("cp " + quote(self) + " " + quote(dir_ + "/tool-copy") + " && cp " +
                           quote(script) + " " + quote(dir_ + "/exec-copy"))
                              .c_str()),
              0);

    // The size is compared first because the position is an unsigned difference, which would wrap
    // round for a text shorter than the end.
    auto ends_with = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    using Edit = std::function<void(json&)>;
    // The edits run long after set and append have returned, so their lambdas capture by copy. The
    // key is copied as a pointer, so it has to be a string literal or something else that lives as
    // long as the cases.
    auto set = [](const char* key, json value) { return Edit([=](json& r) { r[key] = value; }); };
    auto append = [](const char* key, std::vector<std::string> words) {
        return Edit([=](json& r) {
            for (const std::string& w : words) r[key].push_back(w);
        });
    };
    // The common end of the messages for a record that differs from what a submission writes. A
    // tool that is another program and a foreign OUT have endings of their own.
    const std::string edited =
        ": the record was changed since kestal-check cluster wrote it; submit the night again "
        "into another --out";
    struct Case {
        const char* name;
        Edit edit;
        std::string message;  // after "kestal-check cluster: NIGHT/submission.json: "
        bool prefix = false;  // the message starts so (the rest is the option parser's)
        mode_t mode = 0644;
        uid_t owner = 0;  // 0: as written
    };
    const std::string not_self = " is not this kestal-check (" + self +
                                 "): a night's jobs run only the kestal-check that submitted it; "
                                 "rerun the night with that one, or submit it again into another "
                                 "--out";
    // The indexes follow the submitted task, 14 words numbered 0 to 13: "batch", "--resume", an
    // option and the corpus path at 3, "--jobs" and "2" at 4 and 5, then the rest from "--timeout"
    // at 6. An appended --out is therefore reported at /task/14, and with --jobs taken out
    // "--timeout" moves up to 4. A json made from plain strings in braces is an array, even with
    // one word, so json{"batch"} is a task that ends after its first word.
    std::vector<Case> cases = {
        {"tool another program", set("tool", "/bin/sh"), "/tool: /bin/sh" + not_self},
        {"tool a copy of this one", set("tool", dir_ + "/tool-copy"),
         "/tool: " + dir_ + "/tool-copy" + not_self},
        {"script another program", set("script", "/bin/sh"),
         "/script: /bin/sh is not the job script installed with this kestal-check (" + script +
             ")" + edited},
        {"script a copy", set("script", dir_ + "/exec-copy"),
         "/script: " + dir_ +
             "/exec-copy is not the job script installed with this kestal-check (" + script + ")" +
             edited},
        {"tool not a path", set("tool", 7), "/tool: not a path"},
        {"out another directory", set("out", dir_),
         "/out: " + dir_ + " is not the night's directory " + night +
             ": a record is used only in the directory it was written to"},
        {"out the directory by a relative path", set("out", "night"),
         "/out: night is not an absolute, normal path, as kestal-check cluster writes it" + edited},
        {"task another command", [](json& r) { r["task"][0] = "merge"; },
         "/task/0: \"merge\" is not what kestal-check cluster writes there" + edited},
        {"task without --resume", set("task", json{"batch"}),
         "/task/1: missing, where kestal-check cluster writes \"--resume\"" + edited},
        {"task a relative path", [](json& r) { r["task"][3] = "corpus"; },
         "/task/3: \"corpus\" is not what kestal-check cluster writes there" + edited},
        {"task a path not normal", [&](json& r) { r["task"][3] = dir_ + "/x/../corpus"; },
         "/task/3: \"" + dir_ + "/x/../corpus\" is not what kestal-check cluster writes there" +
             edited},
        {"task an unknown option", append("task", {"--shell"}),
         "/task: \"--shell\" is not what kestal-check cluster writes there" + edited},
        {"task a batch option submit never gives", append("task", {"--out", "/tmp"}),
         "/task/14: \"--out\" is not what kestal-check cluster writes there" + edited},
        {"task a word not an option", append("task", {"/tmp/evil"}),
         "/task: \"/tmp/evil\" is not what kestal-check cluster writes there" + edited},
        {"task an option twice", append("task", {"--timeout", "5"}),
         "/task: not what kestal-check cluster writes (", true},
        {"task an option in another form",
         [](json& r) {
             // Erases indexes 4 and 5, the words "--jobs" and "2", and puts the single word
             // "--jobs=2" there. The option parser might take both forms alike, but the record
             // must hold the exact form a submission writes.
             r["task"].erase(r["task"].begin() + 4, r["task"].begin() + 6);
             r["task"].insert(r["task"].begin() + 4, "--jobs=2");
         },
         "/task/4: \"--jobs=2\" is not what kestal-check cluster writes there" + edited},
        {"task without the --jobs that --cpus-per-task gives",
         [](json& r) { r["task"].erase(r["task"].begin() + 4, r["task"].begin() + 6); },
         "/task/4: \"--timeout\" is not what kestal-check cluster writes there" + edited},
        {"task a member not a string", [](json& r) { r["task"][2] = 5; }, "/task/2: not a string"},
        {"merge an output", set("merge", json{"--json", "/tmp/night.json"}),
         "/merge: \"--json\" is not what kestal-check cluster writes there" + edited},
        {"merge a baseline the tasks lack",
         set("merge", json{"--baseline", dir_ + "/b.json", "--fail-on", "new"}),
         "/merge/0: \"--baseline\" is not what kestal-check cluster writes there" + edited},
        {"merge --fail-on of another value", set("merge", json{"--fail-on", "all"}),
         "/merge: not what kestal-check cluster writes (", true},
        {"sbatch an option submit never gives", append("sbatch", {"--wrap=id"}),
         "/sbatch: \"--wrap=id\" is not what kestal-check cluster writes there" + edited},
        {"sbatch a directory to run in", set("sbatch", json{"--chdir=/"}),
         "/sbatch: \"--chdir=/\" is not what kestal-check cluster writes there" + edited},
        {"sbatch an option in another form",
         set("sbatch", json{"--partition", "p", "--time=10", "--cpus-per-task=2"}),
         "/sbatch/0: \"--partition\" is not what kestal-check cluster writes there" + edited},
        {"a job id an option", [](json& r) { r["submissions"][0]["array_job"] = "--help"; },
         "/submissions/0/array_job: not a job id"},
        {"a job id a number", [](json& r) { r["submissions"][0]["array_job"] = 102; },
         "/submissions/0/array_job: not a job id"},
        {"tasks without their array job", [](json& r) { r["submissions"][0].erase("array_job"); },
         "/submissions/0/array_job: missing, where tasks were submitted"},
        {"writable by its group", [](json&) {},
         "writable by its group (mode 0664): whoever may change it chooses what the night's jobs "
         "run; if it is as submitted, make it writable by its owner alone (chmod go-w)",
         false, 0664},
        {"writable by others", [](json&) {},
         "writable by others (mode 0646): whoever may change it chooses what the night's jobs "
         "run; if it is as submitted, make it writable by its owner alone (chmod go-w)",
         false, 0646},
    };
    // Another user's record: only root can make one here.
    if (::geteuid() == 0)
        cases.push_back({"owned by another user", [](json&) {},
                         "owned by user 4242, not by user 0 who runs this: a night's record is "
                         "used only by the user who submitted it",
                         false, 0644, 4242});
    // Holds the calls of the one good submission; an unchanged log after each case shows that the
    // rerun sent nothing.
    const std::string log = read_text(dir_ + "/sbatch.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each edit works on a fresh copy, so the cases do not add up and can be put in any order.
        json r = saved;
        c.edit(r);
        put_record(r.dump(2) + "\n", c.mode);
        // Done after put_record, which makes the file as the test's own user and sets its mode, so
        // that the owner is the one thing wrong with it.
        if (c.owner != 0) {
            ASSERT_EQ(::chown((night + "/submission.json").c_str(), c.owner, c.owner), 0);
        }
        // The path is the same for all cases because the refusal names the record by its place in
        // OUT, even when the edited member is "out".
        const std::string expected =
            "kestal-check cluster: " + night + "/submission.json: " + c.message;
        // All three modes read the same record and have to give the same refusal. The task id is
        // needed by --task and is set for the other two as well, which keeps the command the same.
        for (const char* mode : {"--rerun", "--task", "--merge-shards"}) {
            SCOPED_TRACE(mode);
            const ToolRun run = kestal_tool_test::run_in(
                dir_, "SLURM_ARRAY_TASK_ID=1 PATH=" + quote(dir_ + "/bin") + " " +
                          quote(KESTAL_CHECK_PATH) + " cluster " + mode + " --out " + quote(night));
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(run.out, "");
            // Here the option parser's own words stand in the middle of the message, so its start
            // and its end are checked separately. The other cases compare the whole text, which
            // would also catch a second error line.
            if (c.prefix) {
                EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
                EXPECT_TRUE(ends_with(run.err, edited + "\n")) << run.err;
            } else {
                EXPECT_EQ(run.err, expected + "\n");
            }
        }
        // The log speaks for --rerun and the missing shards/1.json for --task: neither a job nor a
        // batch came of the edited record.
        EXPECT_EQ(read_text(dir_ + "/sbatch.log"), log);
        EXPECT_FALSE(exists(night + "/shards/1.json"));
    }

    // The record as written is rerun, through a link to its directory too, or
    // naming the tool by a link to it; the jobs run this binary and its job
    // script whatever path the record gives them by.
    ASSERT_EQ(::symlink(night.c_str(), (dir_ + "/linked").c_str()), 0);
    // A link to the binary is accepted where a copy with the same bytes was refused above, so what
    // counts is the file a path leads to and not its content.
    ASSERT_EQ(::symlink(self.c_str(), (dir_ + "/tool-link").c_str()), 0);
    for (const auto& [name, out, tool] :
         {std::tuple<const char*, std::string, std::string>{"as written", night, self},
          {"through a linked OUT", dir_ + "/linked", self},
          {"the tool by a link", night, dir_ + "/tool-link"}}) {
        SCOPED_TRACE(name);
        json r = saved;
        // Set in all three cases; for the first two it is the path already in the record, so
        // nothing changes.
        r["tool"] = tool;
        put_record(r.dump(2) + "\n");
        const ToolRun rerun = cluster({"--rerun", "--out", out});
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        // The log grows over the three cases, but the last line belongs to the rerun just made,
        // whose merge is submitted after its array. The emptiness check comes first because back()
        // on an empty vector is undefined.
        const std::vector<std::string> calls = sbatch_calls();
        ASSERT_FALSE(calls.empty());
        // The command has to name the night's real directory, the resolved tool and the installed
        // script in all three cases, so neither the linked OUT nor the link in the record gets
        // into the job.
        EXPECT_TRUE(ends_with(calls.back(), "--chdir=" + night + " " + script + " " + self +
                                                " cluster --merge-shards --out " + night))
            << calls.back();
    }
}

// The record is written writable by its owner alone, whatever the umask (a
// shared night's directory is often made under umask 002), and a rerun then
// takes it and writes it so again.
TEST_F(ClusterSubmitTest, TheRecordIsWritableByItsOwnerAlone) {
    fake_sbatch(0, 0);
    fake_squeue("none");
    const std::string night = dir_ + "/night";
    struct stat st;
    // Without a limit a new file has mode 0666 less the umask, which gives 0664 under 002 and 0666
    // under 000, both refused by the tool as writable by others. The expected modes are 0644 less
    // the umask: 0644 for the first three, and 0600 under 077, which also takes the read bits
    // away.
    for (const auto& [umask, mode] : {std::pair<const char*, mode_t>{"022", 0644},
                                      {"002", 0644},
                                      {"000", 0644},
                                      {"077", 0600}}) {
        SCOPED_TRACE(umask);
        // The record has to be made anew under this umask; writing into an existing file would
        // keep the old mode.
        ASSERT_EQ(std::system(("rm -rf " + quote(night)).c_str()), 0);
        // Built here and not by cluster() because the umask must be set in the same shell before
        // the tool starts. It ends with that shell, so the test's own files are not affected.
        const std::string tool = "PATH=" + quote(dir_ + "/bin") + " " + quote(KESTAL_CHECK_PATH);
        const ToolRun submitted = kestal_tool_test::run_in(
            dir_, "umask " + std::string(umask) + " && " + tool + " cluster --dir " +
                      quote(dir_ + "/corpus") + " --shards 2 --out " + quote(night));
        ASSERT_EQ(submitted.status, 0) << submitted.err;
        ASSERT_EQ(::stat((night + "/submission.json").c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits, so one of those left on would fail too.
        EXPECT_EQ(st.st_mode & 07777, mode);
        const ToolRun rerun =
            kestal_tool_test::run_in(dir_, "umask " + std::string(umask) + " && " + tool +
                                               " cluster --rerun --out " + quote(night));
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        ASSERT_EQ(::stat((night + "/submission.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // No job is pending and no shard has run, so the rerun submits all again and adds a second
        // entry. Two entries show that the record was really rewritten, and so that the mode
        // checked just above comes from the rerun's own write.
        EXPECT_EQ(record()["submissions"].size(), 2u);
    }
}

}  // namespace
