/*
 * A private Slurm cluster of two nodes on this machine for the cluster suite:
 * its own munge daemon and key, a controller and two node daemons on free
 * loopback ports, configured by a generated slurm.conf that SLURM_CONF points
 * the suite's scheduler commands at. Nothing is written outside its scratch
 * directory; every daemon it starts is stopped by its process id.
 */
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kestal_cluster_test {

// What one run of a program left: its exit status (-1 when it did not exit
// normally) and what it printed.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs ARGV (argv[0] looked up in PATH) in DIR with standard input from
// /dev/null and EXTRA_ENV ("NAME=value") added to the environment; never
// through a shell.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir,
                       const std::vector<std::string>& extra_env = {});

class PrivateCluster {
public:
    static constexpr const char* kNodes[2] = {"kn1", "kn2"};

    // Starts munged, slurmctld and the two slurmd and waits until both nodes
    // are idle. Returns an empty string when the cluster is up, else why not
    // (what was started is stopped again).
    std::string start();
    // Cancels what is still queued, stops every daemon it started (and the
    // step daemons the node daemons left) by process id and waits for them.
    void stop();
    // Removes the scratch directory (kept after a failure, for its logs).
    void remove_scratch();

    // The slurmd of NODE and the step daemons it started, killed with SIGKILL.
    void kill_node(const std::string& node);
    // Starts NODE's slurmd again and waits until the node is idle; false after a
    // timeout.
    bool restart_node(const std::string& node);
    // The process ids of the step daemons of job JOB (its "JOB.batch" step).
    std::vector<pid_t> step_daemons(const std::string& job) const;

    const std::string& scratch() const { return scratch_; }
    const std::string& conf() const { return conf_; }
    std::string logs() const;  // the daemons' logs, for a failure message

private:
    std::string write_conf(const std::vector<int>& ports);
    pid_t spawn_daemon(const std::vector<std::string>& argv, const std::string& log);
    bool wait_nodes_idle(int seconds);
    void reap_orphans(int signal);

    std::string scratch_;
    std::string conf_;
    pid_t munged_ = -1;
    pid_t slurmctld_ = -1;
    std::map<std::string, pid_t> slurmd_;
};

}  // namespace kestal_cluster_test
