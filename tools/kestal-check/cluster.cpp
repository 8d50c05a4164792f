/*
 * kestal-check cluster: a night's corpus on a Slurm cluster. One job array
 * checks the shards (each task a `kestal-check batch --resume` into a
 * directory of its own), one merge job that depends on it joins them into
 * OUT/night.json, night.xml and index.html. A submission record in OUT keeps
 * what each task runs, so that `--rerun` resubmits only the lost shards.
 *
 * The scheduler gets an argument vector (never a shell string): sbatch runs
 * the fixed job script kestal-exec, which only execs its arguments, this very
 * binary with `cluster --task` or `cluster --merge-shards`.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "batch.h"
#include "batch_report.h"
#include "commands.h"
#include "hostsim/strict_json.h"
#include "options.h"
#include "output_files.h"
#include "provenance.h"
#include "text.h"

extern char** environ;

namespace kestal_check {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kRecordFormat = "kestal-cluster/1";
constexpr const char* kPrefix = "kestal-check cluster: ";

// What the command line asked for.
struct ClusterOptions {
    std::optional<std::string> manifest, dir, out, waivers, baseline, child;
    std::optional<std::string> partition, time_limit, timeout;
    std::optional<int> shards, cpus_per_task, jobs;
    bool wait = false, rerun = false, task = false, merge_shards = false, quiet = false;
    FailOn fail_on = FailOn::any;
    bool fail_on_given = false;
    std::vector<std::string> check_args;  // the single check's options, as written
};

// A failure to report: the one line to say and the exit status.
struct Refusal {
    std::string message;
    int status;
};

// The options of cluster alone; the others are the batch's.
const CLI::Validator kShardCount = CLI::Range(1, 100000).description("");
const CLI::Validator kCores = CLI::Range(1, 100000).description("");
const OptionDef kOut{"--out", "DIR", "the night's directory, on storage that every node shares"};
const OptionDef kShards{"--shards", "N", "tasks of the job array, one shard each", nullptr,
                        &kShardCount};
const OptionDef kPartition{"--partition", "NAME", "the scheduler's partition to run in"};
const OptionDef kTime{"--time", "LIMIT", "the time limit of each job, as sbatch takes it"};
const OptionDef kCpus{"--cpus-per-task", "N", "cores of each task (and its -j unless given)",
                      nullptr, &kCores};
const OptionDef kWait{"--wait", nullptr, "wait for the merge and exit with its status"};
const OptionDef kRerun{"--rerun", nullptr,
                       "resubmit the shards of --out's night that are missing, and the merge"};
const OptionDef kTask{"--task", nullptr, "run as a task of the night's array (the job script's)"};
const OptionDef kMergeShards{"--merge-shards", nullptr,
                             "run as the night's merge job (the job script's)"};

// Declares the command's options on app, writing into o; returns --fail-on's
// option (whether it was given is the merge's to know). The command line and
// a submission record's argument lists are read by this one declaration.
CLI::Option* declare_options(CLI::App& app, ClusterOptions& o) {
    auto* manifest = bind(app, opt::manifest, o.manifest);
    bind(app, opt::dir, o.dir)->excludes(manifest);
    bind(app, kShards, o.shards);
    bind(app, kOut, o.out);
    bind(app, kPartition, o.partition);
    bind(app, kTime, o.time_limit);
    bind(app, kCpus, o.cpus_per_task);
    bind(app, opt::jobs, o.jobs);
    bind(app, opt::timeout, o.timeout);
    bind(app, opt::waivers, o.waivers);
    bind(app, opt::baseline, o.baseline);
    CLI::Option* fail_on = bind(app, opt::fail_on, o.fail_on);
    bind(app, kWait, o.wait);
    bind(app, kRerun, o.rerun);
    bind(app, opt::quiet, o.quiet);
    bind(app, opt::child, o.child);
    // What the job script runs: kept out of the help.
    bind(app, kTask, o.task)->group("");
    bind(app, kMergeShards, o.merge_shards)->group("");
    add_pair_options(app);
    return fail_on;
}

// What the parse leaves for after it: the single check's options as written
// and whether --fail-on was given.
void finish_options(const CLI::App& app, const CLI::Option* fail_on, ClusterOptions& o) {
    o.check_args = pair_arguments(app);
    o.fail_on_given = fail_on->count() > 0;
}

// Runs PROGRAM with ARGS (an argument vector, no shell), standard input from
// /dev/null; returns its exit status (-1 when it did not exit, -2 when it
// could not be started) and what it
// printed on standard output; its standard error goes to ours.
int run_program(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, std::size_t(n));
    close(fds[0]);
    if (spawned != 0) return -2;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The path made absolute (the tasks run elsewhere), normalised.
std::string absolute(const std::string& path) {
    return fs::absolute(path).lexically_normal().string();
}

// This binary and the job script installed with it: beside it (the build
// tree) or in ../libexec/kestal-check (an installed prefix); a refusal when
// there is none.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

std::string installed_job_script() {
    const fs::path bin = fs::path(self_path()).parent_path();
    for (const fs::path& candidate :
         {bin / "kestal-exec", bin / ".." / "libexec" / "kestal-check" / "kestal-exec"}) {
        if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
    }
    throw Refusal{"the job script kestal-exec is not installed beside " + one_line(self_path()),
                  kHostError};
}

// The arguments every task's batch gets but its shard and places.
std::vector<std::string> task_arguments(const ClusterOptions& o) {
    std::vector<std::string> args = {"batch", "--resume"};
    if (o.manifest) args.insert(args.end(), {"--manifest", absolute(*o.manifest)});
    if (o.dir) args.insert(args.end(), {"--dir", absolute(*o.dir)});
    if (o.jobs) args.insert(args.end(), {"--jobs", std::to_string(*o.jobs)});
    if (!o.jobs && o.cpus_per_task)
        args.insert(args.end(), {"--jobs", std::to_string(*o.cpus_per_task)});
    if (o.timeout) args.insert(args.end(), {"--timeout", *o.timeout});
    if (o.waivers) args.insert(args.end(), {"--waivers", absolute(*o.waivers)});
    if (o.baseline) args.insert(args.end(), {"--baseline", absolute(*o.baseline)});
    if (o.child) args.insert(args.end(), {"--child", absolute(*o.child)});
    args.insert(args.end(), o.check_args.begin(), o.check_args.end());
    return args;
}

// The merge job's options but its shards and outputs.
std::vector<std::string> merge_arguments(const ClusterOptions& o) {
    std::vector<std::string> args;
    if (o.baseline) args.insert(args.end(), {"--baseline", absolute(*o.baseline)});
    // What fails the night is the merge's to say: the tasks' statuses count
    // only as lost or not.
    if (o.fail_on_given) args.insert(args.end(), {"--fail-on", fail_on_name(o.fail_on)});
    return args;
}

// What sbatch gets for every job of the night.
std::vector<std::string> sbatch_arguments(const ClusterOptions& o) {
    std::vector<std::string> args;
    if (o.partition) args.push_back("--partition=" + *o.partition);
    if (o.time_limit) args.push_back("--time=" + *o.time_limit);
    if (o.cpus_per_task) args.push_back("--cpus-per-task=" + std::to_string(*o.cpus_per_task));
    return args;
}

std::string record_path(const std::string& out) { return out + "/submission.json"; }
std::string shard_json(const std::string& out, int k) {
    return out + "/shards/" + std::to_string(k) + ".json";
}
std::string shard_dir(const std::string& out, int k) {
    return out + "/shards/" + std::to_string(k);
}

// The submission record is read through the strict reader within a limit
// fit for its kind; a shard's JSON is read as merge reads it, a pair's record
// as the batch reads it.
const hostsim::StrictJsonLimits kSubmissionLimits{1u << 20};

// A refusal of the record at PATH for what its member at POINTER holds.
Refusal refused_member(const std::string& path, const std::string& pointer,
                       const std::string& why) {
    return Refusal{one_line(path + ": " + pointer + ": " + why), kBadInput};
}

// What the record says when it was edited since it was written.
constexpr const char* kEdited =
    ": the record was changed since kestal-check cluster wrote it; submit the night again into "
    "another --out";

// The record's list at KEY, each member a string.
std::vector<std::string> string_list(const json& record, const std::string& path,
                                     const std::string& key) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < record[key].size(); ++i) {
        if (!record[key][i].is_string())
            throw refused_member(path, "/" + key + "/" + std::to_string(i), "not a string");
        list.push_back(record[key][i].get<std::string>());
    }
    return list;
}

// The cluster options that the record's list at KEY gives, read as the
// command line is.
ClusterOptions options_of(const std::vector<std::string>& list, const std::string& path,
                          const std::string& key) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();  // named below, the first of them
    ClusterOptions o;
    CLI::Option* fail_on = declare_options(app, o);
    try {
        app.parse(std::vector<std::string>(list.rbegin(), list.rend()));
    } catch (const CLI::Error& e) {
        throw refused_member(
            path, "/" + key,
            "not what kestal-check cluster writes (" + std::string(e.what()) + ")" + kEdited);
    }
    if (!app.remaining().empty())
        throw refused_member(path, "/" + key,
                             "\"" + app.remaining().front() +
                                 "\" is not what kestal-check cluster writes there" + kEdited);
    finish_options(app, fail_on, o);
    return o;
}

// Refuses the record's list at KEY unless it is WRITTEN, naming the first
// member that differs.
void expect_list(const std::vector<std::string>& list, const std::vector<std::string>& written,
                 const std::string& path, const std::string& key) {
    const auto [at, expected] =
        std::mismatch(list.begin(), list.end(), written.begin(), written.end());
    if (at == list.end() && expected == written.end()) return;
    const std::string pointer = "/" + key + "/" + std::to_string(at - list.begin());
    if (at == list.end())
        throw refused_member(
            path, pointer,
            "missing, where kestal-check cluster writes \"" + *expected + "\"" + kEdited);
    throw refused_member(path, pointer,
                         "\"" + *at + "\" is not what kestal-check cluster writes there" + kEdited);
}

// The record's argument lists must be what submit writes: they are parsed
// back into the options they came from, written again by the functions that
// wrote them, and compared; so whatever is in them is no more than a night's
// options on the command line could say.
void check_lists(const json& record, const std::string& path) {
    const std::vector<std::string> task = string_list(record, path, "task");
    const std::vector<std::string> merge = string_list(record, path, "merge");
    const std::vector<std::string> sbatch = string_list(record, path, "sbatch");
    const std::vector<std::string> head = {"batch", "--resume"};
    const std::size_t n = std::min(task.size(), head.size());
    expect_list(std::vector<std::string>(task.begin(), task.begin() + long(n)),
                std::vector<std::string>(head.begin(), head.begin() + long(n)), path, "task");
    ClusterOptions o =
        options_of(std::vector<std::string>(task.begin() + long(n), task.end()), path, "task");
    const ClusterOptions m = options_of(merge, path, "merge");
    const ClusterOptions s = options_of(sbatch, path, "sbatch");
    o.fail_on = m.fail_on;
    o.fail_on_given = m.fail_on_given;
    o.partition = s.partition;
    o.time_limit = s.time_limit;
    o.cpus_per_task = s.cpus_per_task;
    expect_list(task, task_arguments(o), path, "task");
    expect_list(merge, merge_arguments(o), path, "merge");
    expect_list(sbatch, sbatch_arguments(o), path, "sbatch");
    if (!o.manifest && !o.dir)
        throw refused_member(path, "/task", std::string("names no --manifest or --dir") + kEdited);
}

// The record's submissions as submit writes them: job ids as sbatch gave
// them (they go to the scheduler's commands), tasks among the night's shards.
void check_submissions(const json& record, const std::string& path) {
    const json& subs = record["submissions"];
    if (!subs.is_array()) throw refused_member(path, "/submissions", "not a list");
    for (std::size_t i = 0; i < subs.size(); ++i) {
        const std::string at = "/submissions/" + std::to_string(i);
        if (!subs[i].is_object()) throw refused_member(path, at, "not an object");
        if (!subs[i].contains("tasks") || !subs[i]["tasks"].is_array())
            throw refused_member(path, at + "/tasks", "not a list of shards");
        for (const json& k : subs[i]["tasks"])
            if (!k.is_number_integer() || k < 1 || k > record["shards"])
                throw refused_member(path, at + "/tasks", "not a list of shards");
        // Tasks were submitted as an array job, which the rerun asks about.
        if (!subs[i]["tasks"].empty() && !subs[i].contains("array_job"))
            throw refused_member(path, at + "/array_job", "missing, where tasks were submitted");
        for (const char* key : {"array_job", "merge_job"}) {
            if (!subs[i].contains(key)) continue;
            const json& id = subs[i][key];
            if (!id.is_string() || id.get<std::string>().empty() ||
                id.get<std::string>().find_first_not_of("0123456789") != std::string::npos)
                throw refused_member(path, at + "/" + key, "not a job id");
        }
    }
}

// Only a record its own user (or root) owns and no one else may write is
// read: it names the programs and files the night's jobs use, so whoever may
// change it could choose them. OUT itself may be shared: a file renamed over
// the record by another is that other's, and refused.
void check_owner(const struct stat& st, const std::string& path) {
    if (st.st_uid != geteuid() && st.st_uid != 0)
        throw Refusal{one_line(path) + ": owned by user " + std::to_string(st.st_uid) +
                          ", not by user " + std::to_string(geteuid()) +
                          " who runs this: a night's record is used only by the user who "
                          "submitted it",
                      kBadInput};
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw Refusal{one_line(path) + ": writable by " +
                          ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
                          mode +
                          "): whoever may change it chooses what the night's jobs run; if it "
                          "is as submitted, make it writable by its owner alone (chmod go-w)",
                      kBadInput};
    }
}

// Refuses a record whose programs or directory are not this night's: the
// tool must be this very binary, the job script the one installed with it,
// "out" the directory OUT (each by identity, not by the path's text).
void check_places(const json& record, const std::string& path, const std::string& out) {
    for (const char* key : {"tool", "script", "out"})
        if (!record[key].is_string())
            throw refused_member(path, std::string("/") + key, "not a path");
    std::error_code error;
    const std::string tool = record["tool"];
    if (!fs::equivalent(tool, "/proc/self/exe", error) || error)
        throw refused_member(path, "/tool",
                             tool + " is not this kestal-check (" + self_path() +
                                 "): a night's jobs run only the kestal-check that submitted "
                                 "it; rerun the night with that one, or submit it again into "
                                 "another --out");
    const std::string script = record["script"];
    const std::string installed = installed_job_script();
    if (!fs::equivalent(script, installed, error) || error)
        throw refused_member(path, "/script",
                             script + " is not the job script installed with this kestal-check (" +
                                 installed + ")" + kEdited);
    // The jobs run in it on other nodes: an absolute path, as submit writes it.
    const std::string named = record["out"];
    if (named != absolute(named))
        throw refused_member(path, "/out",
                             named +
                                 " is not an absolute, normal path, as kestal-check cluster "
                                 "writes it" +
                                 kEdited);
    if (!fs::equivalent(named, out, error) || error)
        throw refused_member(path, "/out",
                             named + " is not the night's directory " + out +
                                 ": a record is used only in the directory it was written to");
}

// Reads OUT's submission record and refuses one that is not as submit wrote
// it for this binary and OUT: every mode of the command (the tasks, the merge,
// the rerun) runs only what it checked.
json read_record(const std::string& out) {
    const std::string path = record_path(out);
    std::string text;
    struct stat opened {};
    const std::string problem = read_limited(path, kSubmissionLimits.max_bytes, &text, &opened);
    if (text.empty() && (problem.empty() || !fs::exists(fs::symlink_status(path))))
        throw Refusal{one_line(path) +
                          ": no submission record (was the night submitted "
                          "with kestal-check cluster --out there?)",
                      kBadInput};
    if (!problem.empty())
        throw Refusal{one_line(path) + ": not a submission record (" + problem + ")", kBadInput};
    check_owner(opened, path);
    json record;
    try {
        record = hostsim::read_strict_json(text, path, kSubmissionLimits);
    } catch (const hostsim::StrictJsonError& e) {
        throw Refusal{one_line(e.what()), kBadInput};
    }
    if (!record.is_object() || record.value("format", "") != kRecordFormat ||
        !record["shards"].is_number_integer() || record["shards"] < 1 ||
        record["shards"] > 100000 || !record["task"].is_array() || !record["merge"].is_array() ||
        !record["sbatch"].is_array())
        throw Refusal{one_line(path) + ": /format: expected \"" + kRecordFormat + "\"", kBadInput};
    check_places(record, path, out);
    check_lists(record, path);
    check_submissions(record, path);
    return record;
}

// Writes the record through a temporary name; a refusal when it cannot.
void write_record(const std::string& out, const json& record) {
    std::string error;
    // Writable by its owner alone whatever the umask: see check_owner.
    if (!write_output(record_path(out), record.dump(2) + "\n", &error, 0644))
        throw Refusal{"cannot write " + one_line(record_path(out)) + ": " + error, kHostError};
}

// The state the scheduler gives job ID ("123_2" for a task of an array):
// "COMPLETED", "CANCELLED", ...; empty when it does not know the job (any
// more: without accounting it forgets jobs some minutes after they end).
std::string job_state(const std::string& id, std::string* exit_code = nullptr) {
    std::string out;
    if (run_program({"scontrol", "-o", "show", "job", id}, &out) != 0) return "";
    auto field = [&](const std::string& key) {
        const std::size_t at = out.find(" " + key + "=");
        if (at == std::string::npos) return std::string();
        const std::size_t start = at + key.size() + 2;
        return out.substr(start, out.find_first_of(" \n", start) - start);
    };
    if (exit_code) *exit_code = field("ExitCode");
    return field("JobState");
}

// Why shard K of the record's night is not there, or empty when it is: its
// JSON is absent or unreadable, or does not agree with its pairs' records
// (a pair without a record, or with another outcome or time than the JSON
// says, was checked again or not at all since the JSON was written).
std::string shard_problem(const std::string& out, int k, int count) {
    const std::string file = shard_json(out, k);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status) || (fs::is_regular_file(status) && fs::file_size(file, error) == 0))
        return "no " + fs::path(file).filename().string();
    BatchResult shard;
    try {
        // A pair at a time, keeping only what is compared with its record.
        shard = read_batch_file(file, "its JSON", nullptr,
                                [](PairResult& pair) { pair.result = nullptr; });
    } catch (const std::exception& e) {
        return std::string("its JSON is not a batch's: ") + e.what();
    }
    if (shard.shard_index != k || shard.shard_count != count)
        return "its JSON is shard " + std::to_string(shard.shard_index) + "/" +
               std::to_string(shard.shard_count);
    for (const PairResult& pair : shard.pairs) {
        const json record = read_pair_record(shard_dir(out, k) + "/" + pair.dir);
        if (!record.is_object()) return "pair " + one_line(pair.name) + " has no record";
        if (record.value("name", "") != pair.name ||
            record.value("outcome", "") != outcome_name(pair.outcome) ||
            record.value("seconds", -1.0) != pair.seconds)
            return "pair " + one_line(pair.name) + "'s record does not agree with the JSON";
    }
    return "";
}

// The shards that are missing, each with why and, where the scheduler still
// knows its task, the task's state.
std::vector<std::pair<int, std::string>> missing_shards(const std::string& out,
                                                        const json& record) {
    const int count = record["shards"];
    std::vector<std::pair<int, std::string>> missing;
    for (int k = 1; k <= count; ++k) {
        std::string problem = shard_problem(out, k, count);
        if (problem.empty()) continue;
        const json& subs = record["submissions"];
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            const json& tasks = (*it)["tasks"];
            if (std::find(tasks.begin(), tasks.end(), k) == tasks.end()) continue;
            const std::string id = (*it)["array_job"].get<std::string>() + "_" + std::to_string(k);
            const std::string state = job_state(id);
            if (!state.empty()) problem += "; task " + id + " " + state;
            break;
        }
        missing.emplace_back(k, problem);
    }
    return missing;
}

std::string shard_list(const std::vector<std::pair<int, std::string>>& missing, int count) {
    std::string list;
    for (const auto& [k, why] : missing)
        list += (list.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(count);
    return list;
}

// "1-4" or "2,4": the array's tasks as sbatch takes them.
std::string array_indexes(const std::vector<int>& tasks) {
    if (tasks.size() > 1 && tasks.back() - tasks.front() + 1 == int(tasks.size()))
        return std::to_string(tasks.front()) + "-" + std::to_string(tasks.back());
    std::string list;
    for (int k : tasks) list += (list.empty() ? "" : ",") + std::to_string(k);
    return list;
}

// Submits one job through sbatch; its id, or a refusal with sbatch's status.
std::string sbatch(const json& record, const std::vector<std::string>& options,
                   const std::string& mode) {
    // Logs are appended to: a rerun keeps what the lost task printed.
    std::vector<std::string> args = {"sbatch", "--parsable", "--open-mode=append"};
    for (const json& o : record["sbatch"]) args.push_back(o.get<std::string>());
    args.insert(args.end(), options.begin(), options.end());
    // The programs are this binary and its job script, as submit names them
    // (a record naming others was refused).
    args.insert(args.end(),
                {"--chdir=" + record["out"].get<std::string>(), installed_job_script(), self_path(),
                 "cluster", mode, "--out", record["out"].get<std::string>()});
    std::string printed;
    const int status = run_program(args, &printed);
    if (status == -2)
        throw Refusal{"cannot run sbatch (Slurm's client commands are not on PATH)", kHostError};
    const std::string id = trimmed(printed.substr(0, printed.find(';')));
    if (status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw Refusal{"sbatch did not take the " +
                          std::string(mode == "--task" ? "shards" : "merge") + " job" +
                          (status > 0 ? " (exit status " + std::to_string(status) + ")" : ""),
                      kHostError};
    return id;
}

// Submits the merge job, after the array job ARRAY when there is one.
std::string submit_merge(const json& record, const std::string& array) {
    std::vector<std::string> options = {"--job-name=kestal-night-merge", "--output=logs/merge.txt"};
    if (!array.empty()) options.push_back("--dependency=afterany:" + array);
    return sbatch(record, options, "--merge-shards");
}

void print_merge(const std::string& out, const std::string& merge) {
    std::cout << "merge:  job " << merge << " (writes " << one_line(out) << "/night.json)\n";
}

// Writes the record once the scheduler has taken JOBS (what each is, its
// id). When it cannot be written, no record knows those jobs and --rerun
// cannot see them: the refusal names them and how to cancel them, after
// CAUSE (what failed first), when there is one.
void record_jobs(const std::string& out, const json& record,
                 const std::vector<std::pair<std::string, std::string>>& jobs,
                 const std::string& cause = "") {
    try {
        write_record(out, record);
    } catch (const Refusal& r) {
        std::string named, ids;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            named += (i == 0                 ? ""
                      : i + 1 == jobs.size() ? " and "
                                             : ", ") +
                     jobs[i].first + " job " + jobs[i].second;
            ids += " " + jobs[i].second;
        }
        const bool one = jobs.size() == 1;
        throw Refusal{(cause.empty() ? "" : cause + "; ") + r.message + "; " + named +
                          (one ? " was" : " were") + " submitted but " + (one ? "is" : "are") +
                          " not recorded: cancel " + (one ? "it" : "them") + " (scancel" + ids +
                          "), or let " + (one ? "it" : "them") + " end before a --rerun",
                      kHostError};
    }
}

// Submits the array of TASKS and the merge after it; records and prints both.
// When the array was taken but the merge was not, the record keeps the array
// (a submission without a merge job) so that --rerun submits the merge after
// it: the refusal names the array's job.
void submit(const std::string& out, json& record, const std::vector<int>& tasks, bool quiet) {
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    json submission = {{"date", date}, {"tasks", tasks}};
    std::string array;
    if (!tasks.empty()) {
        array = sbatch(record,
                       {"--array=" + array_indexes(tasks), "--job-name=kestal-night",
                        "--output=logs/task-%a.txt"},
                       "--task");
        submission["array_job"] = array;
    }
    auto print_array = [&] {
        if (!quiet && !array.empty())
            std::cout << "shards: job " << array << " (tasks " << array_indexes(tasks) << " of "
                      << record["shards"].get<int>() << ")\n";
    };
    std::string merge;
    try {
        merge = submit_merge(record, array);
    } catch (const Refusal& r) {
        if (array.empty()) throw;
        record["submissions"].push_back(submission);
        record_jobs(out, record, {{"the shards'", array}}, r.message);
        print_array();
        throw Refusal{r.message + "; the shards' job " + array +
                          " was submitted: run kestal-check cluster --rerun --out " +
                          one_line(out) + " to submit the merge after it, or cancel it (scancel " +
                          array + ")",
                      kHostError};
    }
    submission["merge_job"] = merge;
    record["submissions"].push_back(submission);
    if (array.empty())
        record_jobs(out, record, {{"the merge", merge}});
    else
        record_jobs(out, record, {{"the shards'", array}, {"the merge", merge}});
    print_array();
    if (!quiet) print_merge(out, merge);
}

// Waits for job ID to end; returns its exit status (4 when a signal or the
// scheduler ended it without one, 3 when the scheduler forgot it).
int wait_for(const std::string& id) {
    for (;;) {
        std::string code;
        const std::string state = job_state(id, &code);
        if (state.empty()) {
            std::cerr << kPrefix << "the scheduler does not know job " << id << "\n";
            return kHostError;
        }
        if (state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
            state != "COMPLETING" && state != "SUSPENDED" && state != "REQUEUED") {
            const std::size_t colon = code.find(':');
            if (colon == std::string::npos || code.substr(colon + 1) != "0") return 4;
            return std::atoi(code.c_str());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// With --wait: waits for the last submission's merge job, prints what it
// printed this time (its log is appended to) and returns its status; else 0.
int finish(const std::string& out, const json& record, const ClusterOptions& o,
           std::size_t log_start) {
    if (!o.wait) return kConstant;
    const int status = wait_for(record["submissions"].back()["merge_job"]);
    const std::string log = read_text(out + "/logs/merge.txt");
    if (!o.quiet && log.size() > log_start) std::cout << log.substr(log_start);
    return status;
}

// Runs this very binary (never a program named in the record) with ARGS,
// ARGS[0] its path; returns only with a refusal.
[[noreturn]] void exec_self(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    throw Refusal{"cannot run " + one_line(args[0]) + ": " + std::strerror(errno), kHostError};
}

// kestal-check cluster --task: the task of the array that the scheduler
// started: its shard from SLURM_ARRAY_TASK_ID, through the batch itself.
int run_task(const std::string& out) {
    const json record = read_record(out);
    const char* index = std::getenv("SLURM_ARRAY_TASK_ID");
    const int count = record["shards"];
    if (!index || std::atoi(index) < 1 || std::atoi(index) > count)
        throw Refusal{"--task runs as a task of the night's job array (SLURM_ARRAY_TASK_ID 1 to " +
                          std::to_string(count) + ")",
                      kBadInput};
    const int k = std::atoi(index);
    std::vector<std::string> args = {self_path()};
    for (const json& a : record["task"]) args.push_back(a.get<std::string>());
    args.insert(args.end(), {"--shard", "env/" + std::to_string(count), "--out", shard_dir(out, k),
                             "--json", shard_json(out, k)});
    exec_self(args);
}

// kestal-check cluster --merge-shards: the merge job. Refuses a night with a
// shard missing, naming each; else merges them into OUT/night.*.
int run_merge(const std::string& out) {
    const json record = read_record(out);
    const int count = record["shards"];
    const auto missing = missing_shards(out, record);
    if (!missing.empty()) {
        std::cerr << kPrefix << "shard" << (missing.size() > 1 ? "s " : " ")
                  << shard_list(missing, count) << (missing.size() > 1 ? " are" : " is")
                  << " missing: run kestal-check cluster --rerun --out " << one_line(out) << "\n";
        for (const auto& [k, why] : missing)
            std::cerr << "  shard " << k << "/" << count << ": " << why << "\n";
        return kBadInput;
    }
    std::vector<std::string> args = {self_path(), "merge"};
    for (int k = 1; k <= count; ++k) args.push_back(shard_json(out, k));
    for (const json& a : record["merge"]) args.push_back(a.get<std::string>());
    args.insert(args.end(), {"--json", out + "/night.json", "--junit", out + "/night.xml", "--html",
                             out + "/index.html"});
    exec_self(args);
}

// Whether the scheduler still runs or holds job ID.
bool queued(const std::string& id) {
    std::string out;
    run_program({"squeue", "-h", "-j", id, "-o", "%i %T"}, &out);
    return !trimmed(out).empty();
}

// The tasks of the record's submissions that the scheduler still runs or
// holds: a rerun would check their pairs twice.
std::string still_running(const json& record) {
    for (const json& s : record["submissions"]) {
        for (const char* key : {"array_job", "merge_job"}) {
            if (s.contains(key) && queued(s[key])) return s[key].get<std::string>();
        }
    }
    return "";
}

// kestal-check cluster --rerun: the missing shards and the merge again.
int rerun(const ClusterOptions& o) {
    const std::string out = absolute(*o.out);
    json record = read_record(out);
    // A submission whose merge sbatch did not take, its array still queued
    // or running: the merge is submitted after that array, nothing else.
    json& subs = record["submissions"];
    if (!subs.empty() && subs.back().contains("array_job") && !subs.back().contains("merge_job") &&
        queued(subs.back()["array_job"])) {
        const std::size_t log_start = read_text(out + "/logs/merge.txt").size();
        const std::string merge = submit_merge(record, subs.back()["array_job"]);
        subs.back()["merge_job"] = merge;
        record_jobs(out, record, {{"the merge", merge}});
        if (!o.quiet) print_merge(out, merge);
        return finish(out, record, o, log_start);
    }
    const std::string busy = still_running(record);
    if (!busy.empty())
        throw Refusal{"job " + busy +
                          " of this night is still queued or running: wait for it "
                          "or cancel it (scancel " +
                          busy + ") before a rerun",
                      kBadInput};
    std::vector<int> tasks;
    for (const auto& [k, why] : missing_shards(out, record)) {
        tasks.push_back(k);
        if (!o.quiet)
            std::cout << "rerun shard " << k << "/" << record["shards"].get<int>() << ": " << why
                      << "\n";
    }
    const std::size_t log_start = read_text(out + "/logs/merge.txt").size();
    submit(out, record, tasks, o.quiet);
    return finish(out, record, o, log_start);
}

// kestal-check cluster: writes the record and submits the night.
int submit_night(const ClusterOptions& o) {
    if (!o.manifest && !o.dir) throw Refusal{"--manifest or --dir is required", kBadInput};
    if (!o.shards) throw Refusal{"--shards is required", kBadInput};
    const std::string out = absolute(*o.out);
    if (fs::exists(record_path(out)))
        throw Refusal{one_line(out) +
                          " holds a night already (submission.json): rerun it with --rerun, "
                          "or give another --out",
                      kBadInput};
    const std::string script = installed_job_script();
    // What this run makes, it removes again when the scheduler took nothing:
    // a retry with the same --out finds OUT as it was.
    std::vector<std::string> made;
    for (const std::string& d : {out, out + "/shards", out + "/logs"})
        if (!fs::exists(d)) made.push_back(d);
    auto unmake = [&] {
        std::error_code ignored;
        fs::remove(record_path(out), ignored);
        for (auto d = made.rbegin(); d != made.rend(); ++d) fs::remove(*d, ignored);
    };
    std::error_code error;
    for (const char* sub : {"/shards", "/logs"}) fs::create_directories(out + sub, error);
    if (error) {
        unmake();
        throw Refusal{"cannot make " + one_line(out) + ": " + error.message(), kHostError};
    }
    // What the batch of every task would refuse before it runs (a bad
    // manifest, waivers or baseline, an OUT inside --dir, ...) is refused
    // before anything is submitted, in the batch's own words.
    const std::vector<std::string> task = task_arguments(o);
    const std::string refused =
        night_refusal({task.begin() + 1, task.end()}, *o.shards, [&](int k) {
            return ShardPlaces{shard_dir(out, k), shard_json(out, k)};
        });
    if (!refused.empty()) {
        unmake();
        throw Refusal{refused, kBadInput};
    }
    json record = {{"format", kRecordFormat},     {"out", out},
                   {"tool", self_path()},         {"script", script},
                   {"shards", *o.shards},         {"task", task},
                   {"merge", merge_arguments(o)}, {"sbatch", sbatch_arguments(o)},
                   {"submissions", json::array()}};
    std::vector<int> tasks;
    for (int k = 1; k <= *o.shards; ++k) tasks.push_back(k);
    const std::size_t log_start = read_text(out + "/logs/merge.txt").size();
    // The tasks read the record: it is in place before the first starts.
    try {
        write_record(out, record);
        submit(out, record, tasks, o.quiet);
    } catch (...) {
        if (record["submissions"].empty()) unmake();
        throw;
    }
    return finish(out, record, o, log_start);
}

int run_cluster(const ClusterOptions& o) {
    try {
        if (!o.out) throw Refusal{"--out is required", kBadInput};
        if (o.out->empty()) throw Refusal{"--out: the name is empty", kBadInput};
        if (o.task) return run_task(absolute(*o.out));
        if (o.merge_shards) return run_merge(absolute(*o.out));
        if (o.rerun && (o.manifest || o.dir || o.shards || o.partition || o.time_limit ||
                        o.cpus_per_task || o.jobs || o.timeout || o.waivers || o.baseline ||
                        o.fail_on_given || o.child || !o.check_args.empty()))
            throw Refusal{
                "--rerun runs the night as OUT's submission record has it: give only "
                "--out and --wait",
                kBadInput};
        if (o.rerun) return rerun(o);
        return submit_night(o);
    } catch (const Refusal& r) {
        std::cerr << kPrefix << r.message << "\n";
        return r.status;
    } catch (const std::exception& e) {
        std::cerr << kPrefix << e.what() << "\n";
        return kHostError;
    }
}

}  // namespace

CommandRun cmd_cluster(CLI::App& app) {
    auto o = std::make_shared<ClusterOptions>();
    CLI::Option* fail_on = declare_options(app, *o);
    return [o, &app, fail_on]() {
        finish_options(app, fail_on, *o);
        return run_cluster(*o);
    };
}

}  // namespace kestal_check
