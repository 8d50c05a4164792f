/*
 * The private two-node Slurm cluster of the cluster suite (private_cluster.h):
 * daemons started in the foreground as children of the suite's process, which
 * is made a subreaper so that the step daemons the node daemons fork come back
 * to it and can be stopped by their process ids too.
 */
#include "private_cluster.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kestal_cluster_test {

namespace {

// A file that is missing or cannot be read gives an empty string, not an error. The /proc readers
// below count on it: a process may end between being listed and being read.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& text, mode_t mode) {
    // MODE counts only when the file is created, and the umask narrows it. A mode without write
    // permission, such as the key's 0400, still lets this descriptor write.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the condition so that the descriptor is released after a short write
    // too; an error that only close reports also makes the result false.
    return close(fd) == 0 && ok;
}

// The argument array for exec, ended by a null pointer. It points into WORDS, which must outlive
// it and stay unchanged; callers build it before fork, so the child allocates nothing for it.
std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// A port on 127.0.0.1 that nothing listens on now: bound with port 0, read
// back and closed. Ports already handed out are skipped.
int free_port(const std::set<int>& taken) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        // The probe socket is closed by now, so the kernel may offer the same port again on a
        // later call; TAKEN keeps the cluster's ports distinct, with up to 20 tries for each.
        if (port > 0 && !taken.count(port)) return port;
    }
    return -1;
}

// The children of process PARENT, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries that are not processes, such as "self" or "meminfo", and the
        // next line drops them.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // The parent is the fourth field, after the name in parentheses.
        const std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
        // The last parenthesis is sought because a process name may itself hold blanks and
        // parentheses: in "42 (a) b) S 7 ..." the text after it is " S 7 ...", which gives state S
        // and parent 7.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// PID and everything below it, parents first.
std::vector<pid_t> process_tree(pid_t pid) {
    std::vector<pid_t> out = {pid};
    // Walks by index because the vector grows during the loop. If 10 has children 11 and 12, and
    // 11 has child 13, the result is 10, 11, 12, 13.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (pid_t child : children_of(out[i])) out.push_back(child);
    return out;
}

// The process's arguments as one line: /proc separates them with NUL bytes, which become blanks
// here. Empty when the process is gone.
std::string command_line(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Waits up to SECONDS for PID (a child) to end; true when it did.
bool wait_child(pid_t pid, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        // ECHILD means that the child was already reaped elsewhere, for instance by the sweep at
        // the end of reap_orphans; that counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Stops child PID: SIGTERM, then SIGKILL after a grace period; reaped.
void stop_child(pid_t pid) {
    // Daemons that were stopped or never forked have pid -1, and kill(-1) would signal every
    // process that this one may signal; 0 would signal its own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_child(pid, 10)) {
        kill(pid, SIGKILL);
        wait_child(pid, 5);
    }
}

// Looks in fixed directories rather than on PATH, which often lacks the sbin ones for ordinary
// shells. The full path is needed because spawn_daemon uses execv, which does no search.
std::string find_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

}  // namespace

// Runs ARGV in DIR and collects its output until both pipes are closed, then its exit status. The
// status keeps its initial value when a pipe or fork fails or a signal ended the program; 126
// means DIR could not be entered, 127 that exec failed.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir,
                       const std::vector<std::string>& extra_env) {
    ProgramRun result;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec matters because tests call this from two threads at once: a program started by
    // the other thread would otherwise inherit the write end and hold back the end of file here.
    // dup2 clears the flag on the child's copies.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    std::vector<std::string> words = argv;
    std::vector<char*> args = c_strings(words);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // putenv keeps the pointer it is given, hence the copy. It must precede execvp, which
        // searches the PATH set here.
        for (const std::string& entry : extra_env) putenv(strdup(entry.c_str()));
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its own write ends, or the reads below would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Both pipes are watched together: reading one to its end first could block for good once the
    // program fills the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so a closed pipe is no longer reported while
                // the other is still read.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int raw = 0;
    // The check of pid keeps a failed fork from turning into waitpid(-1), which would reap some
    // other child, such as a daemon.
    if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

// Writes slurm.conf and returns its path, or an empty string on failure. PORTS needs four entries:
// the controller's, the general slurmd port, then one for each node.
std::string PrivateCluster::write_conf(const std::vector<int>& ports) {
    std::ostringstream conf;
    const std::string& s = scratch_;
    // Short timeouts so that a lost node is declared down within seconds;
    // no requeue, so a lost task stays lost until it is resubmitted.
    conf << "ClusterName=kestaltest\n"
         << "SlurmctldHost=localhost(127.0.0.1)\n"
         << "SlurmctldPort=" << ports[0] << "\n"
         << "SlurmdPort=" << ports[1] << "\n"
         << "SlurmUser=root\nSlurmdUser=root\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << s << "/munge.socket\n"
         << "StateSaveLocation=" << s << "/state\n"
         << "SlurmdSpoolDir=" << s << "/spool/%n\n"
         << "SlurmctldPidFile=" << s << "/slurmctld.pid\n"
         << "SlurmdPidFile=" << s << "/slurmd-%n.pid\n"
         << "SlurmctldLogFile=" << s << "/slurmctld.log\n"
         << "SlurmdLogFile=" << s << "/slurmd-%n.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "MpiDefault=none\nSwitchType=switch/none\n"
         << "JobAcctGatherType=jobacct_gather/none\n"
         << "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
         << "SchedulerType=sched/backfill\n"
         // A job whose dependency a lost node ended is started by the next
         // pass of either loop: each second, not after Slurm's 30 s and 60 s.
         << "SchedulerParameters=bf_interval=1,sched_interval=1\n"
         // Least loaded nodes first: the tasks of an array spread over both nodes.
         << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU,CR_LLN\n"
         << "SlurmdTimeout=6\nSlurmctldTimeout=10\nReturnToService=2\n"
         << "JobRequeue=0\nMinJobAge=600\nKillWait=5\n";
    // Both nodes are this one machine, so each needs its own port; the %n in the paths above keeps
    // their spool directories, pid files and logs apart.
    for (int i = 0; i < 2; ++i)
        conf << "NodeName=" << kNodes[i]
             << " NodeHostname=localhost NodeAddr=127.0.0.1 Port=" << ports[2 + i]
             << " CPUs=2 State=UNKNOWN\n";
    conf << "PartitionName=night Nodes=" << kNodes[0] << "," << kNodes[1]
         << " Default=YES MaxTime=INFINITE State=UP\n";
    const std::string path = s + "/slurm.conf";
    return write_file(path, conf.str(), 0644) ? path : "";
}

// Returns the daemon's pid, or -1 when fork failed. A failed exec shows only later, as an exit
// with 127. Linux ties the death signal to the forking thread, so call this from one that lives as
// long as the daemon should.
pid_t PrivateCluster::spawn_daemon(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<std::string> words = argv;
    std::vector<char*> args = c_strings(words);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A daemon dies with the suite's process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent ended between fork and prctl, the death signal would never come; the
        // changed parent pid reveals that.
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_RDONLY);
        // Opened for appending because the node daemons share one file, and a restarted one must
        // not wipe what was logged before.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool PrivateCluster::wait_nodes_idle(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Prints one line per node, such as "kn1 idle". Only the exact word counts: "idle*", a
        // node that does not respond, does not, nor does a node with a job on it.
        const ProgramRun nodes = run_program({"sinfo", "-h", "-N", "-o", "%N %t"}, scratch_);
        int idle = 0;
        std::istringstream lines(nodes.out);
        std::string name, state;
        while (lines >> name >> state)
            if (state == "idle") ++idle;
        if (nodes.status == 0 && idle == 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

// Returns an empty string once both nodes are idle, else the reason why not. The order is fixed:
// key and configuration first, then munged, which the Slurm daemons authenticate through, then the
// controller and the nodes.
std::string PrivateCluster::start() {
    if (geteuid() != 0) return "the node daemons must run as root to start jobs";
    const std::string munged = find_program("munged"), ctld = find_program("slurmctld"),
                      slurmd = find_program("slurmd");
    if (munged.empty() || ctld.empty() || slurmd.empty() || find_program("sbatch").empty())
        return "munged, slurmctld, slurmd or sbatch is not installed (scripts/setup --test)";
    // Short, so the daemons' socket paths stay far below their length limit.
    char pattern[] = "/tmp/kestal-slurm.XXXXXX";
    if (!mkdtemp(pattern)) return "cannot make a scratch directory in /tmp";
    scratch_ = pattern;
    chmod(scratch_.c_str(), 0700);
    for (const char* sub : {"/state", "/spool", "/spool/kn1", "/spool/kn2"})
        mkdir((scratch_ + sub).c_str(), 0700);

    std::string key(1024, '\0');
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(key.data(), static_cast<std::streamsize>(key.size()));
    if (!random || !write_file(scratch_ + "/munge.key", key, 0400)) return "cannot write a key";

    std::set<int> taken;
    std::vector<int> ports;
    for (int i = 0; i < 4; ++i) {
        const int port = free_port(taken);
        if (port < 0) return "no free port on 127.0.0.1";
        taken.insert(port);
        ports.push_back(port);
    }
    conf_ = write_conf(ports);
    if (conf_.empty()) return "cannot write slurm.conf";
    // Set before any daemon starts: the daemons and every Slurm command run later inherit it, and
    // so find this cluster rather than one installed on the machine.
    setenv("SLURM_CONF", conf_.c_str(), 1);
    // Orphaned step daemons come back to this process, to be stopped by it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // --force: the scratch directory is 0700, which munged would otherwise
    // refuse for its socket (only root, the jobs' user, talks to it here).
    munged_ = spawn_daemon(
        {munged, "--foreground", "--force", "--key-file=" + scratch_ + "/munge.key",
         "--socket=" + scratch_ + "/munge.socket", "--pid-file=" + scratch_ + "/munged.pid",
         "--log-file=" + scratch_ + "/munged.log", "--seed-file=" + scratch_ + "/munged.seed"},
        scratch_ + "/munged.out");
    // Up to 100 waits of 100 ms, about 10 s, for the socket that the Slurm daemons need.
    for (int i = 0; i < 100 && access((scratch_ + "/munge.socket").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (access((scratch_ + "/munge.socket").c_str(), F_OK) != 0) {
        stop();
        return "munged did not start: " + read_file(scratch_ + "/munged.out");
    }
    // -D keeps the daemon in the foreground, so the pid from fork remains the daemon's own and
    // stop can signal it.
    slurmctld_ = spawn_daemon({ctld, "-D", "-i"}, scratch_ + "/slurmctld.out");
    for (const char* node : kNodes)
        slurmd_[node] = spawn_daemon({slurmd, "-D", "-N", node}, scratch_ + "/slurmd.out");
    if (!wait_nodes_idle(60)) {
        // The logs are taken before stop, so that their tails show the failed start and not the
        // shutdown.
        const std::string why = "the nodes did not become idle within 60 s:\n" + logs();
        stop();
        return why;
    }
    return "";
}

// The step daemons of JOB, found by process title among this process's children, where the
// subreaper setting brings them.
std::vector<pid_t> PrivateCluster::step_daemons(const std::string& job) const {
    std::vector<pid_t> out;
    // The dot ends the job number, so that job 12 does not match "slurmstepd: [123.0]".
    const std::string wanted = "slurmstepd: [" + job + ".";
    for (pid_t pid : children_of(getpid()))
        if (command_line(pid).rfind(wanted, 0) == 0) out.push_back(pid);
    return out;
}

void PrivateCluster::kill_node(const std::string& node) {
    const auto daemon = slurmd_.find(node);
    if (daemon == slurmd_.end() || daemon->second <= 0) return;
    // SIGKILL leaves the daemon no chance to sign off; the controller has to notice the silence
    // through SlurmdTimeout.
    kill(daemon->second, SIGKILL);
    wait_child(daemon->second, 5);
    // Marks the node as stopped, so that stop does not signal a pid that may since belong to
    // another process.
    daemon->second = -1;
    // The node's step daemons are those whose job's script lies in its spool
    // directory; they and what they run go with it, as on a dead machine.
    for (pid_t pid : children_of(getpid())) {
        const std::string line = command_line(pid);
        if (line.rfind("slurmstepd: [", 0) != 0) continue;
        // The prefix is 13 characters long, so "slurmstepd: [57.batch]" gives "57", and the
        // directory name below becomes "/job00057".
        const std::string job = line.substr(13, line.find('.') - 13);
        char dir[32];
        std::snprintf(dir, sizeof dir, "/job%05d", std::atoi(job.c_str()));
        if (access((scratch_ + "/spool/" + node + dir).c_str(), F_OK) != 0) continue;
        // The whole tree is listed before the first kill; once a parent dies its children move
        // elsewhere and could not be found below it.
        for (pid_t p : process_tree(pid)) kill(p, SIGKILL);
        wait_child(pid, 5);
    }
}

// Call it after kill_node: the stored pid is overwritten, and a daemon still running would be lost
// to stop. True needs both nodes idle within 60 s, so a job left on the other node delays it.
bool PrivateCluster::restart_node(const std::string& node) {
    slurmd_[node] =
        spawn_daemon({find_program("slurmd"), "-D", "-N", node}, scratch_ + "/slurmd.out");
    return wait_nodes_idle(60);
}

// Signals every child that is not one of the daemons, with all its descendants. Only SIGKILL is
// followed by a wait; after SIGTERM the caller grants the time.
void PrivateCluster::reap_orphans(int signal) {
    std::set<pid_t> daemons = {munged_, slurmctld_};
    for (const auto& [name, pid] : slurmd_) daemons.insert(pid);
    for (pid_t pid : children_of(getpid())) {
        if (daemons.count(pid)) continue;
        for (pid_t p : process_tree(pid)) kill(p, signal);
        if (signal == SIGKILL) wait_child(pid, 5);
    }
    // Reaps whatever has ended, whichever child it is, so no other thread may be in run_program
    // now: its program's exit status could be taken here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Jobs are cancelled while the controller can still act on it, then nodes, leftover steps,
// controller and munged go in turn. A second call, as after a failed start, finds the pids at -1
// and stops nothing twice.
void PrivateCluster::stop() {
    if (slurmctld_ > 0) {
        // Nothing of the suite's keeps running once it is done.
        run_program({"scancel", "--full", "--quiet", "--user=root"}, scratch_);
        // Up to 40 polls 250 ms apart, about 10 s, for the queue to empty; a failing squeue ends
        // the wait, as there is no controller left to ask.
        for (int i = 0; i < 40; ++i) {
            const ProgramRun queue = run_program({"squeue", "-h", "-o", "%i"}, scratch_);
            if (queue.status != 0 || queue.out.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    for (auto& [name, pid] : slurmd_) {
        stop_child(pid);
        pid = -1;
    }
    reap_orphans(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reap_orphans(SIGKILL);
    stop_child(slurmctld_);
    slurmctld_ = -1;
    stop_child(munged_);
    munged_ = -1;
    // Last sweep, for processes that came back to this one while the controller and munged were
    // stopping.
    reap_orphans(SIGKILL);
}

// Call after stop, as the daemons keep their sockets, state and logs there. The cleared name makes
// a second call do nothing.
void PrivateCluster::remove_scratch() {
    if (scratch_.empty()) return;
    run_program({"rm", "-rf", "--", scratch_}, "/");
    scratch_.clear();
}

std::string PrivateCluster::logs() const {
    std::string out;
    for (const std::string name : {"munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log",
                                   "slurmd-kn1.log", "slurmd-kn2.log"}) {
        std::string text = read_file(scratch_ + "/" + name);
        // Keeps the end, where a failure shows: of 5000 bytes, "..." and the last 3000 remain.
        if (text.size() > 3000) text = "..." + text.substr(text.size() - 3000);
        out += "--- " + name + "\n" + text;
    }
    return out;
}

}  // namespace kestal_cluster_test
