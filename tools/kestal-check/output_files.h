/*
 * The files a run writes (JSON, JUnit, HTML, the log), and what a run has made
 * on disk. Every file goes to a temporary name beside its place and is renamed
 * into place once complete, so no reader sees half a file and a failed run
 * leaves the old one; a path that is a link, a device or a pipe (/dev/stdout,
 * /dev/null) is written through, since replacing it would cut it. A path that names one of the part
 * files, by file identity, is refused before anything runs.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace kestal_check {

// Refuses, before anything is read or written, an output path that names a
// part file (by identity: hard links and symbolic links included), a
// directory, a place whose directory does not exist, or the same file as
// another output. Returns the one line to say, empty when all is well.
std::string check_output_paths(const Options& options);

// A file being written: a temporary file beside path, renamed into place by
// commit(); removed by the destructor unless committed.
class OutputFile {
public:
    explicit OutputFile(std::string path);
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
    std::string temporary_;  // empty when written in place
    std::FILE* stream_ = nullptr;
    bool borrowed_ = false;  // the tool's standard output or error, not closed
    bool committed_ = false;
    std::string error_;
};

// Writes text to path through a temporary file; false with the reason.
bool write_output(const std::string& path, const std::string& text, std::string* error);

// What a run has made on disk. A run that ends in an error removes it again,
// so that it leaves no half-written report and no log behind; a run that
// gives a verdict keeps it. Paths that were already there (a directory, a
// link, dangling or not) are never removed.
struct MadeFiles {
    std::vector<std::string> directories;  // made by this run, outermost first
    bool keep = false;

    // Notes the levels of dir that do not exist yet, as links or otherwise.
    void note_directories(const std::string& dir);
    ~MadeFiles();
};

// The absolute form of a path, without resolving links.
std::string absolute_path(const std::string& path);

}  // namespace kestal_check
