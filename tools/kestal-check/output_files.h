/*
 * The one writer of every file the tool writes (a check's JSON, JUnit, HTML
 * and log; a batch's and a merge's JSON, JUnit and index; a pair's record),
 * the one check of the output paths before anything runs, and what a run has
 * made on disk.
 */
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <system_error>
#include <vector>

#include "options.h"

namespace kestal_check {

// A path as the tool's messages name it: what ("the JSON file", "--json",
// "the part file") and the path itself.
struct NamedPath {
    std::string what;
    std::string path;
};

// Refuses, before anything is read or written, an output that names an input
// (by identity: hard and symbolic links included), a directory, a place whose
// directory does not exist, or another output (by name or identity; a
// terminal, /dev/null or a pipe takes several outputs in turn), and two
// outputs on standard output ("-"). Returns the one line to say ("cannot
// write ...", outside text shown escaped), empty when all is well.
std::string refuse_outputs(const std::vector<NamedPath>& outputs,
                           const std::vector<NamedPath>& inputs);

// refuse_outputs for a single check: its --log, --json, --junit and --html
// against its part files and, once known, the report file it will write, and
// a --format json or github output that already holds standard output.
// Returns the line to say ("kestal-check: cannot write ..."), empty when all
// is well.
std::string check_output_paths(const Options& options, const std::string& report = "");

// A file being written. "-" is the tool's standard output. A regular file
// (or a name not there yet) is written to a temporary file in its own
// directory and renamed over it by commit(), so no reader sees half a file
// and a failed run leaves the old one; a symbolic link is resolved first and
// its target replaced that way, so the link stays. A device or a pipe (and
// the tool's own standard output or error, /dev/stdout) is written through.
class OutputFile {
public:
    // A file made anew gets mode, less the umask.
    explicit OutputFile(std::string path, mode_t mode = 0666);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file to write; false with the reason in error().
    bool open();
    std::FILE* stream() const { return stream_; }
    // Flushes and closes, checking every status, then renames into place.
    bool commit();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string target_;     // the file the temporary one replaces
    std::string temporary_;  // empty when written in place
    std::FILE* stream_ = nullptr;
    bool borrowed_ = false;  // the tool's standard output or error, not closed
    bool committed_ = false;
    mode_t mode_;
    std::string error_;
};

// Writes text to path through an OutputFile (a file made anew gets mode,
// less the umask); false with the reason.
bool write_output(const std::string& path, const std::string& text, std::string* error,
                  mode_t mode = 0666);

// The same, saying a failure on standard error as "kestal-check: cannot
// write PATH: REASON" (the path shown escaped).
bool write_output(const std::string& path, const std::string& text);

// The same for a text too large to build whole first: write puts it on the
// stream it is given, in pieces.
bool write_output_with(const std::string& path, const std::function<void(std::ostream&)>& write,
                       std::string* error);
bool write_output_with(const std::string& path, const std::function<void(std::ostream&)>& write);

// Flushes standard output (the library's lines and the tool's) and checks it
// as any output file: when a write to it failed, says so on standard error
// and gives exit status 3 (or status, when that is worse).
int finish_standard_output(int status);

// What a run has made on disk. A run that ends in an error removes it again,
// so that it leaves no half-written report and no log behind; a run that
// gives a verdict keeps it. Paths that were already there (a directory, a
// link, dangling or not) are never removed.
struct MadeFiles {
    std::vector<std::string> directories;  // made by this run, outermost first
    bool keep = false;

    // Makes the levels of dir that are missing (a link counts as there,
    // dangling or not: it is the user's), noting those it made.
    std::error_code make_directories(const std::string& dir);
    ~MadeFiles();
};

// The absolute form of a path, without resolving links.
std::string absolute_path(const std::string& path);

// What a terminating signal (SIGINT, SIGTERM, SIGHUP) must not leave behind
// of a run: a temporary output file, a directory the run made (removed when
// empty) or a private directory (removed with what is in it). The handlers,
// once installed, remove every path still noted, files first, then end the
// process by the signal as before; a signal ignored when the run started
// stays ignored.
enum class Leftover { file_or_empty_directory, private_directory };
void note_leftover(const std::string& path, Leftover kind = Leftover::file_or_empty_directory);
void forget_leftover(const std::string& path);
void remove_leftovers_on_signals();

// Holds back the signals that remove leftovers while it lives: a path is
// made and noted under it, so that a signal between the two neither leaves
// what was made nor removes what stood there before.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// A file the run may make where nothing is yet (the library's report): noted
// while the run goes on, so a signal removes it too. A path that is already
// there is the user's and is never noted.
class NewFileNote {
public:
    explicit NewFileNote(std::string path);
    ~NewFileNote();
    NewFileNote(const NewFileNote&) = delete;
    NewFileNote& operator=(const NewFileNote&) = delete;

private:
    std::string path_;
};

}  // namespace kestal_check
