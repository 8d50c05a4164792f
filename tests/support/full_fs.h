/*
 * A real full file system for tests of what a full disk does: a small tmpfs
 * mounted in a private mount namespace of a child process and filled to the
 * last byte. Needs root and unshare(2); a test that cannot have it skips,
 * except under CI=true as root, where it must run.
 */
#ifndef KESTAL_TESTS_FULL_FS_H
#define KESTAL_TESTS_FULL_FS_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace full_fs {

// Exit status of a child that could not make the file system.
constexpr int kUnavailable = 77;

// In a child process: a private mount namespace, a tmpfs of a few pages on
// dir (made when missing) with the directories listed made in it, then
// filled until a write fails for lack of space. False when any step fails.
inline bool enter(const std::string& dir, const std::string& subdirectory = std::string()) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    mkdir(dir.c_str(), 0777);
    if (mount("kestal-full", dir.c_str(), "tmpfs", 0, "size=16k,mode=0777") != 0) return false;
    if (!subdirectory.empty() && mkdir((dir + "/" + subdirectory).c_str(), 0777) != 0) return false;
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    char block[512];
    std::memset(block, 'x', sizeof block);
    for (;;) {
        const ssize_t n = write(fd, block, sizeof block);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // A last byte or two may still fit a partial block.
    while (write(fd, block, 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

// Whether a test that could not make the file system must fail, not skip.
inline bool required() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true" && geteuid() == 0;
}

// Runs body() in a child inside a full tmpfs on dir; the child's exit
// status (kUnavailable when the file system could not be made), -1 when the
// child did not exit.
template <class Body>
int run_in_child(const std::string& dir, const std::string& subdirectory, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!enter(dir, subdirectory)) _exit(kUnavailable);
        _exit(body());
    }
    int raw = 0;
    if (child < 0 || waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

}  // namespace full_fs

#endif
