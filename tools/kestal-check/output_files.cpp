/*
 * The one output-file writer and the one check of output paths. Every file
 * the tool writes goes through OutputFile; every command checks its outputs
 * with refuse_outputs before anything runs.
 */
#include "output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include "hostsim/hostsim.h"
#include "text.h"

namespace fs = std::filesystem;

namespace kestal_check {

namespace {

// The place a path leads to: its chain of symbolic links followed to the
// end, the last one dangling or not; the path itself when it is no link.
// Empty after more links than a system follows (a loop).
fs::path resolve_links(const fs::path& path) {
    fs::path place = path;
    for (int links = 0; links < 40; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(place, error)) || error) return place;
        const fs::path target = fs::read_symlink(place, error);
        if (error) return place;
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
    return fs::path();
}

// One file's name for comparing places that may not exist yet: absolute,
// links (the last one too) and dot components resolved as far as they exist.
std::string identity_path(const std::string& path) {
    std::error_code error;
    const fs::path resolved = resolve_links(path);
    if (resolved.empty()) return absolute_path(path);
    const fs::path canonical = fs::weakly_canonical(fs::absolute(resolved, error), error);
    return error ? absolute_path(resolved.string()) : canonical.string();
}

// Whether two paths name one file: by identity when both exist, else by the
// place they lead to.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error) && !error) return true;
    return identity_path(a) == identity_path(b);
}

// The reason an output path cannot be written, before any other output is
// considered; empty when none.
std::string refused_place(const std::string& path, const std::vector<NamedPath>& inputs) {
    for (const NamedPath& input : inputs) {
        if (same_file(path, input.path))
            return "it would replace " + input.what + " " + one_line(input.path);
    }
    std::error_code error;
    if (fs::is_directory(path, error)) return "it is a directory";
    const fs::path place = resolve_links(path);
    if (place.empty()) return "too many levels of symbolic links";
    fs::path parent = place.parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::exists(fs::status(path, error)) && !fs::is_directory(parent, error))
        return one_line(parent.string()) + " is not a directory";
    return std::string();
}

}  // namespace

std::string absolute_path(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

std::string refuse_outputs(const std::vector<NamedPath>& outputs,
                           const std::vector<NamedPath>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& what = outputs[i].what;
        const std::string& path = outputs[i].path;
        if (path.empty()) return "cannot write " + what + ": the name is empty";
        const std::string start = "cannot write " + what + " " + one_line(path) + ": ";
        if (path == "-") {
            for (std::size_t j = 0; j < i; ++j)
                if (outputs[j].path == "-")
                    return start + "standard output is also " + outputs[j].what;
            continue;
        }
        const std::string refused = refused_place(path, inputs);
        if (!refused.empty()) return start + refused;
        // A terminal, /dev/null or a pipe takes every output written to it in
        // turn; only a file that one output would replace cannot be shared.
        std::error_code error;
        const fs::file_status target = fs::status(path, error);
        if (fs::is_character_file(target) || fs::is_fifo(target)) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[j].path != "-" && same_file(outputs[j].path, path))
                return start + "it is also " + outputs[j].what;
        }
    }
    return std::string();
}

std::string check_output_paths(const Options& options, const std::string& report) {
    std::vector<NamedPath> outputs;
    if (options.format == Format::json) outputs.push_back({"the --format json output", "-"});
    if (options.format == Format::github) outputs.push_back({"the --format github output", "-"});
    if (options.log_file) outputs.push_back({"the log file", *options.log_file});
    if (options.json_file) outputs.push_back({"the JSON file", *options.json_file});
    if (options.junit_file) outputs.push_back({"the JUnit file", *options.junit_file});
    if (options.html_file) outputs.push_back({"the HTML file", *options.html_file});
    std::vector<NamedPath> inputs = {{"the part file", options.before},
                                     {"the part file", options.after}};
    if (!report.empty()) inputs.push_back({"the report", report});
    const std::string refused = refuse_outputs(outputs, inputs);
    return refused.empty() ? refused : "kestal-check: " + refused;
}

OutputFile::OutputFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

OutputFile::~OutputFile() {
    if (stream_ && !borrowed_) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget_leftover(temporary_);
    }
}

bool OutputFile::open() {
    if (path_ == "-") {
        stream_ = stdout;
        borrowed_ = true;
        return true;
    }
    struct stat target;
    if (::stat(path_.c_str(), &target) == 0) {
        // The tool's own standard output or error (/dev/stdout, /dev/fd/2):
        // written through its stream, so that the two stay in order.
        for (std::FILE* own : {stdout, stderr}) {
            struct stat standard;
            if (::fstat(::fileno(own), &standard) == 0 && target.st_dev == standard.st_dev &&
                target.st_ino == standard.st_ino) {
                stream_ = own;
                borrowed_ = true;
                return true;
            }
        }
        // A device or a pipe: written through, never replaced.
        if (!S_ISREG(target.st_mode)) {
            stream_ = std::fopen(path_.c_str(), "w");
            if (!stream_) error_ = std::strerror(errno);
            return stream_ != nullptr;
        }
    }
    const fs::path place = resolve_links(path_);
    if (place.empty()) {
        error_ = std::strerror(ELOOP);
        return false;
    }
    target_ = place.string();
    std::string directory = place.parent_path().string();
    if (directory.empty()) directory = ".";
    std::string pattern = directory + "/." + place.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd, error = 0;
    {
        const SignalsHeld held;
        fd = ::mkstemp(name.data());
        if (fd >= 0)
            note_leftover(name.data());
        else
            error = errno;
    }
    if (fd < 0) {
        error_ = std::strerror(error);
        return false;
    }
    temporary_ = name.data();
    // mkstemp makes the file private; give it the mode a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, mode_ & ~mask);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

namespace {

// The noted leftovers, in slots a signal handler can read: a path is copied
// into a free slot before the slot says what it holds.
constexpr int kLeftoverSlots = 16;
struct LeftoverSlot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 a file or directory, 3 private
    char path[PATH_MAX];
};
LeftoverSlot leftover_slots[kLeftoverSlots];

// Removes what a directory holds (it is the run's own), with calls that are
// safe in a signal handler.
void empty_directory(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char entries[4096];
    for (ssize_t n; (n = ::getdents64(fd, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                ::unlinkat(fd, name, 0);
            at += entry->d_reclen;
        }
    }
    ::close(fd);
}

extern "C" void remove_leftovers_and_end(int signal_number) {
    for (LeftoverSlot& slot : leftover_slots) {
        const int state = slot.state.load();
        if (state == 2) ::unlink(slot.path);
        if (state == 3) empty_directory(slot.path);
    }
    // Directories inside others were noted after them, mostly in later
    // slots: the last first, and again for a slot reused out of order.
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = kLeftoverSlots - 1; i >= 0; --i) {
            if (leftover_slots[i].state.load() >= 2) ::rmdir(leftover_slots[i].path);
        }
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void note_leftover(const std::string& path, Leftover kind) {
    if (path.empty() || path.size() >= PATH_MAX) return;
    for (LeftoverSlot& slot : leftover_slots) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(kind == Leftover::private_directory ? 3 : 2);
        return;
    }
}

void forget_leftover(const std::string& path) {
    for (LeftoverSlot& slot : leftover_slots) {
        if (slot.state.load() >= 2 && path == slot.path) {
            slot.state.store(0);
            return;
        }
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

NewFileNote::NewFileNote(std::string path) {
    struct stat there {};
    if (path.empty() || ::lstat(path.c_str(), &there) == 0 || errno != ENOENT) return;
    path_ = std::move(path);
    note_leftover(path_);
}

NewFileNote::~NewFileNote() {
    if (!path_.empty()) forget_leftover(path_);
}

void remove_leftovers_on_signals() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (::sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_leftovers_and_end;
        sigemptyset(&action.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        ::sigaction(signal_number, &action, nullptr);
    }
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
        // The caller says this failure; standard output is not said twice.
        if (borrowed_) std::clearerr(stream);
        return false;
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (!temporary_.empty()) forget_leftover(temporary_);
    committed_ = true;
    return true;
}

bool write_output(const std::string& path, const std::string& text, std::string* error,
                  mode_t mode) {
    OutputFile file(path, mode);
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

bool write_output(const std::string& path, const std::string& text) {
    std::string error;
    if (write_output(path, text, &error)) return true;
    std::cerr << "kestal-check: cannot write " << one_line(path) << ": " << error << "\n";
    return false;
}

namespace {

// A std::ostream's buffer over an output file's stream (itself buffered),
// keeping the error of the first write that failed.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* stream) : stream_(stream) {}
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        if (error_ != 0) return 0;
        if (std::fwrite(text, 1, std::size_t(n), stream_) != std::size_t(n)) {
            error_ = errno != 0 ? errno : EIO;
            return 0;
        }
        return n;
    }

private:
    std::FILE* stream_;
    int error_ = 0;
};

}  // namespace

bool write_output_with(const std::string& path, const std::function<void(std::ostream&)>& write,
                       std::string* error) {
    OutputFile file(path);
    if (!file.open()) {
        *error = file.error();
        return false;
    }
    FileBuffer buffer(file.stream());
    std::ostream out(&buffer);
    write(out);
    if (buffer.error() != 0 || !out) {
        *error = std::strerror(buffer.error() != 0 ? buffer.error() : EIO);
        return false;
    }
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

bool write_output_with(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::string error;
    if (write_output_with(path, write, &error)) return true;
    std::cerr << "kestal-check: cannot write " << one_line(path) << ": " << error << "\n";
    return false;
}

int finish_standard_output(int status) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout) && !std::cout.fail()) return status;
    std::cerr << "kestal-check: cannot write standard output: "
              << (error != 0 ? std::strerror(error) : "a write failed") << "\n";
    return std::max(status, static_cast<int>(kHostError));
}

std::error_code MadeFiles::make_directories(const std::string& dir) {
    std::vector<fs::path> levels;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        levels.insert(levels.begin(), p);
        if (p == p.parent_path()) break;
    }
    for (const fs::path& level : levels) {
        // Noted as it is made, the signals held back between the two. Only
        // a level this run's mkdir made is ever removed: one that was
        // there, or that a ".." after a new level leads back to, stays.
        const SignalsHeld held;
        if (::mkdir(level.c_str(), 0777) == 0) {
            note_leftover(level.string());
            directories.push_back(level.string());
            continue;
        }
        if (errno != EEXIST) return std::error_code(errno, std::generic_category());
    }
    std::error_code error;
    if (levels.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (!fs::is_directory(dir, error)) return std::make_error_code(std::errc::not_a_directory);
    return std::error_code();
}

MadeFiles::~MadeFiles() {
    for (const std::string& made : directories) forget_leftover(made);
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
