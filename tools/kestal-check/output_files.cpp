// The files a run writes, each through a temporary name renamed into place,
// and what a run has made on disk (output_files.h).
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "hostsim/hostsim.h"

namespace fs = std::filesystem;

namespace kestal_check {

namespace {

// Whether path is written where it stands rather than replaced: a link (to
// whatever it leads, /dev/stdout included: replacing it would cut the link)
// or anything there that is not a regular file or a directory (a device, a pipe).
bool written_in_place(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return false;
    if (fs::is_symlink(status)) return true;
    return !fs::is_regular_file(status) && !fs::is_directory(status);
}

}  // namespace

std::string absolute_path(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

std::string check_output_paths(const Options& options) {
    std::vector<std::pair<std::string, std::string>> outputs;  // what, path
    if (options.log_file) outputs.emplace_back("log file", *options.log_file);
    if (options.json_file) outputs.emplace_back("JSON file", *options.json_file);
    if (options.junit_file) outputs.emplace_back("JUnit file", *options.junit_file);
    if (options.html_file) outputs.emplace_back("HTML file", *options.html_file);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& what = outputs[i].first;
        const std::string& path = outputs[i].second;
        const std::string start = "kestal-check: cannot write the " + what + " " + path + ": ";
        if (path.empty()) return "kestal-check: cannot write the " + what + ": the name is empty";
        for (const std::string* part : {&options.before, &options.after}) {
            std::error_code error;
            if (fs::equivalent(path, *part, error) && !error)
                return start + "it would replace the part file " + *part;
        }
        std::error_code error;
        if (fs::is_directory(path, error)) return start + "is a directory";
        if (!written_in_place(path)) {
            fs::path parent = fs::path(path).parent_path();
            if (parent.empty()) parent = ".";
            if (!fs::is_directory(parent, error))
                return start + parent.string() + " is not a directory";
        }
        // A terminal, /dev/null or a pipe takes every output written to it in
        // turn; only a file that one output would replace cannot be shared.
        const fs::file_status target = fs::status(path, error);
        if (fs::is_character_file(target) || fs::is_fifo(target)) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const std::string& other = outputs[j].second;
            std::error_code e;
            if (absolute_path(other) == absolute_path(path) ||
                (fs::equivalent(other, path, e) && !e))
                return start + "it is also the " + outputs[j].first;
        }
    }
    return std::string();
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
    if (stream_ && !borrowed_) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::open() {
    if (written_in_place(path_)) {
        // The tool's own standard output or error (/dev/stdout, /dev/fd/2):
        // written through its stream, so that the two stay in order.
        struct stat target, standard;
        for (std::FILE* own : {stdout, stderr}) {
            if (::stat(path_.c_str(), &target) == 0 && ::fstat(::fileno(own), &standard) == 0 &&
                target.st_dev == standard.st_dev && target.st_ino == standard.st_ino) {
                stream_ = own;
                borrowed_ = true;
                return true;
            }
        }
        // A link, a device or a pipe: written through, never replaced.
        stream_ = std::fopen(path_.c_str(), "w");
        if (!stream_) error_ = std::strerror(errno);
        return stream_ != nullptr;
    }
    const fs::path place(path_);
    std::string directory = place.parent_path().string();
    if (directory.empty()) directory = ".";
    std::string pattern = directory + "/." + place.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    temporary_ = name.data();
    // mkstemp makes the file private; give it the mode a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!stream_) {
        if (error_.empty()) error_ = "not open";
        return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    errno = 0;
    // An earlier write that failed leaves the stream's error set.
    const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    int saved = errno;
    const bool closed = borrowed_ || std::fclose(stream) == 0;
    if (saved == 0) saved = errno;
    if (!written || !closed) {
        error_ = saved != 0 ? std::strerror(saved) : "a write failed";
        return false;
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

bool write_output(const std::string& path, const std::string& text, std::string* error) {
    OutputFile file(path);
    if (!file.open()) {
        *error = file.error();
        return false;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
        *error = std::strerror(errno);
        return false;
    }
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

void MadeFiles::note_directories(const std::string& dir) {
    std::vector<std::string> missing;
    std::error_code error;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        // A link counts as there, dangling or not: it is the user's.
        if (fs::exists(fs::symlink_status(p, error))) break;
        missing.insert(missing.begin(), p.string());
        if (p == p.parent_path()) break;
    }
    directories.insert(directories.end(), missing.begin(), missing.end());
}

MadeFiles::~MadeFiles() {
    if (keep) return;
    std::error_code error;
    const std::string& report = hostsim::last_opened_path();
    if (!report.empty() && fs::is_regular_file(fs::symlink_status(report, error)))
        fs::remove(report, error);
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        if (fs::is_directory(fs::symlink_status(*it, error)))
            fs::remove(*it, error);  // only while empty
    }
}

}  // namespace kestal_check
