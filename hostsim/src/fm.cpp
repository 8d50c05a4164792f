/*
 * The host file manager: file specifications (made absolute, split into
 * directory and name) and text report files written for real into the report
 * directory. Opening and the nth write or a close can be made to answer a
 * chosen status, and a report never replaces a part file that was read.
 *
 * A report is made as a fresh file under a temporary name and moved to its
 * own name at once, so whatever someone placed at that name (a symbolic or a
 * hard link) is replaced, never written through. Each line goes to the file
 * at its write, so a full disk answers at the write that fails. An observer
 * may ask to keep the lines of the last report as they were given, call by call.
 *
 * Statuses are the negative constants of hostsim::fm_status; fm1930 gives
 * the text of each.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hs_internal.h"

namespace hostsim {
namespace {

// The only mode and kind the file manager serves: create or replace a file
// for writing, as a text report.
constexpr int kModeCreateWrite = 4;
constexpr int kKindTextReport = 47;
constexpr int kConversionAbsolute = 2;
constexpr int kOptionSplitName = 0;
constexpr const char* kReportExtension = ".txt";

// A file by identity: two names of one file (links, other spellings) agree.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode;
    }
};

struct ProtectedFile {
    std::string path;   // as it was read (absolute when the current directory was known)
    Identity identity;  // of the file that was read
};

struct Files {
    std::string report_directory = ".";
    std::string last_path;
    std::map<int, int> open;  // handle -> file descriptor
    int next_handle = 1;
    std::vector<ProtectedFile> protected_files;
    bool open_fault = false;
    int open_fault_status = 0;
    bool close_fault = false;
    int close_fault_status = 0;
    unsigned long writes = 0;                                 // fm1210 calls since the reset
    std::vector<std::pair<unsigned long, int>> write_faults;  // (write number, status)
    unsigned long temporaries = 0;                            // names tried for new reports
    std::string line;                                         // the line being written
    bool record_lines = false;                                // keep report_lines
    int recorded_handle = 0;                                  // the report whose lines are kept
    std::vector<std::string> report_lines;                    // its lines, one per write call
};

// Never destroyed: the library may close its report from a static destructor.
Files& files() {
    static Files* state = new Files;
    return *state;
}

[[noreturn]] void bad_argument(const char* message) {
    ERROR_raise("hostsim", 0, bad_argument_code, message);
}

// The current directory; false when it cannot be read (deleted, or longer
// than PATH_MAX). Nothing is ever guessed in its place.
bool current_directory(std::string* out) {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size()) || buffer[0] != '/') return false;
    *out = buffer.data();
    return true;
}

// path made absolute against the current directory; false when it is
// relative and the current directory cannot be read.
bool absolute(const std::string& path, std::string* out) {
    if (!path.empty() && path[0] == '/') {
        *out = path;
        return true;
    }
    std::string cwd;
    if (!current_directory(&cwd)) return false;
    *out = path.empty() ? cwd : cwd + "/" + path;
    return true;
}

bool has_control_character(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// mkdir -p of an absolute directory; true when it exists afterwards.
bool make_directories(const std::string& directory) {
    struct stat info;
    if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a file already at path is one of the part files that were read:
// the file itself or, for a link, the file it leads to, compared by device
// and inode with each part file as it was read and as it is now.
bool is_protected(const std::string& path) {
    std::vector<Identity> targets;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) targets.push_back({info.st_dev, info.st_ino});
    if (stat(path.c_str(), &info) == 0) targets.push_back({info.st_dev, info.st_ino});
    for (const ProtectedFile& part_file : files().protected_files) {
        std::vector<Identity> known = {part_file.identity};
        if (stat(part_file.path.c_str(), &info) == 0) known.push_back({info.st_dev, info.st_ino});
        for (const Identity& target : targets) {
            for (const Identity& part : known) {
                if (target == part) return true;
            }
        }
    }
    return false;
}

int status_of_errno(int error) {
    return error == ENOSPC || error == EDQUOT ? fm_status::disk_full : fm_status::write_failed;
}

// Writes all of text to the descriptor; 0 or the status of the failure.
int write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return status_of_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a fresh file in directory under a name no one else holds (O_EXCL,
// never through a link); its descriptor, or -1 with errno set.
int create_fresh(const std::string& directory, std::string* temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = directory + "/.kestal-report." + std::to_string(getpid()) + "." +
                     std::to_string(++files().temporaries) + ".tmp";
        const int fd =
            ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The text of a file specification; false when its length is out of range.
bool fspec_text(const FSPEC* fspec, std::string* text) {
    if (fspec->length < 0 || fspec->length > FM_SPEC_MAX) return false;
    text->assign(fspec->text, static_cast<std::size_t>(fspec->length));
    return true;
}

// Fills a length-and-text field, terminated when there is room; false when
// the text does not fit (a terminator must fit too, callers rely on it).
template <std::size_t N>
bool put_field(int* length, char (&field)[N], const std::string& text) {
    if (text.size() >= N) return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    *length = static_cast<int>(text.size());
    return true;
}

// The report file named name in the report directory real (absolute, its
// links resolved).
std::string report_file_in(const std::string& real, const std::string& name) {
    return (real == "/" ? "" : real) + "/" + name + kReportExtension;
}

}  // namespace

namespace internal {

// Remembers the file at path as it is now; a file that cannot be looked at
// cannot be replaced by a report of ours either way.
void protect_path(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;
    std::string full;
    if (!absolute(path, &full)) full = path;
    files().protected_files.push_back({full, {info.st_dev, info.st_ino}});
}

// Closes what is open (real files), back to the default directory. Protected
// part files stay protected: they are still on disk.
void reset_files() {
    Files& state = files();
    for (auto& entry : state.open) ::close(entry.second);
    state.open.clear();
    state.report_directory = ".";
    state.last_path.clear();
    state.next_handle = 1;
    state.open_fault = false;
    state.open_fault_status = 0;
    state.close_fault = false;
    state.close_fault_status = 0;
    state.writes = 0;
    state.write_faults.clear();
    state.record_lines = false;
    state.recorded_handle = 0;
    state.report_lines.clear();
}

}  // namespace internal

void fm_fail_open(int status) {
    if (status >= 0) throw std::invalid_argument("hostsim::fm_fail_open: a status is negative");
    files().open_fault = true;
    files().open_fault_status = status;
}

void fm_fail_write(unsigned long nth, int status) {
    if (nth == 0) throw std::invalid_argument("hostsim::fm_fail_write: nth counts from 1");
    if (status >= 0) throw std::invalid_argument("hostsim::fm_fail_write: a status is negative");
    files().write_faults.emplace_back(files().writes + nth, status);
}

void fm_fail_close(int status) {
    if (status >= 0) throw std::invalid_argument("hostsim::fm_fail_close: a status is negative");
    files().close_fault = true;
    files().close_fault_status = status;
}

void set_report_directory(const std::string& directory) {
    files().report_directory = directory.empty() ? "." : directory;
}

const std::string& last_opened_path() { return files().last_path; }

std::string report_file_path(const std::string& name) {
    std::string directory;
    if (!absolute(files().report_directory, &directory)) return std::string();
    char* real = realpath(directory.c_str(), nullptr);
    if (!real) return std::string();
    directory = real;
    std::free(real);
    return report_file_in(directory, name);
}

int open_files() { return static_cast<int>(files().open.size()); }

void record_report_lines(bool on) {
    files().record_lines = on;
    if (!on) files().report_lines.clear();
}

const std::vector<std::string>& report_lines() { return files().report_lines; }

}  // namespace hostsim

using namespace hostsim;

// Conversion 2: the file specification made absolute against the current
// directory. in and out may be the same object.
void fm1831(const FSPEC* in, const int* conversion, FSPEC* out, int* status) {
    HS_ENTER("fm1831");
    if (!in || !conversion || !out || !status) bad_argument("fm1831: an argument is missing");
    if (*conversion != kConversionAbsolute) {
        *status = fm_status::bad_option;
        return;
    }
    std::string text;
    if (!fspec_text(in, &text)) {
        *status = fm_status::too_long;
        return;
    }
    if (has_control_character(text)) {
        *status = fm_status::control_character;
        return;
    }
    std::string result;
    if (!absolute(text, &result)) {
        *status = fm_status::no_current_directory;
        return;
    }
    *status = put_field(&out->length, out->text, result) ? 0 : fm_status::too_long;
}

// Option 0: directory = everything before the last '/', name = the rest
// without its extension (the last '.' that does not begin the name).
void fm1861(const FSPEC* fspec, const int* option, FSPEC* directory, FNAME* name, int* status) {
    HS_ENTER("fm1861");
    if (!fspec || !option || !name || !status) bad_argument("fm1861: an argument is missing");
    if (*option != kOptionSplitName) {
        *status = fm_status::bad_option;
        return;
    }
    std::string text;
    if (!fspec_text(fspec, &text)) {
        *status = fm_status::too_long;
        return;
    }
    const std::size_t slash = text.rfind('/');
    std::string dir, base = text;
    if (slash != std::string::npos) {
        dir = slash == 0 ? "/" : text.substr(0, slash);
        base = text.substr(slash + 1);
    }
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    if ((directory && !put_field(&directory->length, directory->text, dir)) ||
        !put_field(&name->length, name->text, base)) {
        *status = fm_status::too_long;
        return;
    }
    *status = 0;
}

// Mode 4, kind 47: creates or replaces <report directory>/<name>.txt. The name
// must be bare (no '/', not "." or "..", no control character) so that it
// cannot leave the report directory or split a line that names it, and the
// file there must not be a protected part file. The new file is made under a
// fresh name and then moved into place.
void fm1010(const FSPEC* fspec, const int* mode, const int* kind, int* handle) {
    HS_ENTER("fm1010");
    if (!fspec || !mode || !kind || !handle) bad_argument("fm1010: an argument is missing");
    Files& state = files();
    if (state.open_fault) {
        state.open_fault = false;
        *handle = state.open_fault_status;
        return;
    }
    if (*mode != kModeCreateWrite || *kind != kKindTextReport) {
        *handle = fm_status::bad_option;
        return;
    }
    std::string name;
    if (!fspec_text(fspec, &name)) {
        *handle = fm_status::too_long;
        return;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        *handle = fm_status::bad_name;
        return;
    }
    if (has_control_character(name)) {
        *handle = fm_status::control_character;
        return;
    }
    const std::string file_name = name + kReportExtension;
    if (file_name.size() > NAME_MAX) {
        *handle = fm_status::too_long;
        return;
    }
    std::string directory;
    if (!absolute(state.report_directory, &directory)) {
        *handle = fm_status::no_current_directory;
        return;
    }
    if (!make_directories(directory)) {
        *handle = fm_status::no_directory;
        return;
    }
    if (char* real = realpath(directory.c_str(), nullptr)) {
        directory = real;
        std::free(real);
    } else {
        *handle = fm_status::no_directory;
        return;
    }
    const std::string path = report_file_in(directory, name);
    if (is_protected(path)) {
        *handle = fm_status::protected_file;
        return;
    }
    std::string temporary;
    const int fd = create_fresh(directory == "/" ? "" : directory, &temporary);
    if (fd < 0) {
        *handle = fm_status::cannot_create;
        return;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        *handle = fm_status::cannot_create;
        return;
    }
    const int opened = state.next_handle++;
    state.open.emplace(opened, fd);
    state.last_path = path;
    if (state.record_lines) {
        state.recorded_handle = opened;
        state.report_lines.clear();
    }
    *handle = opened;
}

// Writes length bytes (no terminator needed) and a newline, straight to the
// file, so that a failure shows at this call. An injected write failure
// answers its status and writes nothing.
void fm1210(const int* handle, const int* length, const char* text, int* status) {
    HS_ENTER("fm1210");
    if (!handle || !length || !status) bad_argument("fm1210: an argument is missing");
    Files& state = files();
    const unsigned long write = ++state.writes;
    for (auto it = state.write_faults.begin(); it != state.write_faults.end(); ++it) {
        if (it->first == write) {
            *status = it->second;
            state.write_faults.erase(it);
            return;
        }
    }
    auto open = state.open.find(*handle);
    if (open == state.open.end()) {
        *status = fm_status::not_open;
        return;
    }
    if (*length < 0 || (*length > 0 && !text)) {
        *status = fm_status::bad_length;
        return;
    }
    state.line.assign(text ? text : "", static_cast<std::size_t>(*length));
    state.line += '\n';
    *status = write_all(open->second, state.line);
    if (*status == 0 && state.record_lines && *handle == state.recorded_handle)
        state.report_lines.emplace_back(state.line, 0, state.line.size() - 1);
}

// Option 0: closes; a failure of the close shows in the status. The handle is
// closed whatever the status.
void fm1400(const int* handle, const int* option, int* status) {
    HS_ENTER("fm1400");
    if (!handle || !option || !status) bad_argument("fm1400: an argument is missing");
    Files& state = files();
    auto open = state.open.find(*handle);
    if (open == state.open.end()) {
        *status = fm_status::not_open;
        return;
    }
    const int fd = open->second;
    state.open.erase(open);
    const int closed = ::close(fd) == 0 ? 0 : status_of_errno(errno);
    if (state.close_fault) {
        state.close_fault = false;
        *status = state.close_fault_status;
        return;
    }
    *status = closed;
}

// The text of a status; not terminated, cut to the line's room.
void fm1930(const int* status, C_LINE* line) {
    HS_ENTER("fm1930");
    if (!status || !line) bad_argument("fm1930: an argument is missing");
    static const struct {
        int status;
        const char* text;
    } texts[] = {
        {fm_status::cannot_create, "cannot create the file"},
        {fm_status::disk_full, "write failed: disk full"},
        {fm_status::protected_file, "the file would replace a part file"},
        {fm_status::not_open, "file is not open"},
        {fm_status::bad_name, "the report name must be a bare file name"},
        {fm_status::no_directory, "cannot create the report directory"},
        {fm_status::too_long, "the file specification is too long"},
        {fm_status::bad_option, "unknown file manager option"},
        {fm_status::write_failed, "write failed"},
        {fm_status::bad_length, "the line length is negative"},
        {fm_status::no_current_directory, "the current directory cannot be read"},
        {fm_status::control_character, "the file name contains a control character"},
    };
    std::string text = "unknown file manager status " + std::to_string(*status);
    for (const auto& entry : texts) {
        if (entry.status == *status) text = entry.text;
    }
    const std::size_t length = text.size() < FM_LINE_MAX ? text.size() : FM_LINE_MAX;
    std::memcpy(line->text, text.data(), length);
    line->length = static_cast<int>(length);
}
