/*
 * The host file manager: file specifications (made absolute, split into
 * directory and name) and text report files written for real into the report
 * directory. Opening and the nth write can be made to answer a chosen status,
 * and a report never replaces a part file that was read.
 *
 * Statuses are the negative constants of hostsim::fm_status; fm1930 gives
 * the text of each.
 */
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

struct Files {
    std::string report_directory = ".";
    std::string last_path;
    std::map<int, std::FILE*> open;
    int next_handle = 1;
    std::vector<std::string> protected_paths;  // canonical
    bool open_fault = false;
    int open_fault_status = 0;
    unsigned long writes = 0;                                // fm1210 calls since the reset
    std::vector<std::pair<unsigned long, int>> write_faults;  // (write number, status)
};

// Never destroyed: the library may close its report from a static destructor.
Files& files() {
    static Files* state = new Files;
    return *state;
}

[[noreturn]] void bad_argument(const char* message) {
    ERROR_raise("hostsim", 0, bad_argument_code, message);
}

std::string current_directory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size())) return std::string();
    return buffer.data();
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = current_directory();
    if (path.empty()) return cwd;
    return cwd + "/" + path;
}

// Removes ".", ".." and doubled slashes from an absolute path, by text.
std::string normalized(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The path with symbolic links resolved as far as it exists, so that two
// names of one file compare equal.
std::string canonical(const std::string& path) {
    const std::string full = normalized(absolute(path));
    if (char* real = realpath(full.c_str(), nullptr)) {
        std::string result = real;
        std::free(real);
        return result;
    }
    const std::size_t slash = full.rfind('/');
    const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
    if (char* real = realpath(parent.c_str(), nullptr)) {
        std::string result = real;
        std::free(real);
        return (result == "/" ? "" : result) + full.substr(slash);
    }
    return full;
}

// mkdir -p; true when the directory exists afterwards.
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

bool is_protected(const std::string& path) {
    const std::string target = canonical(path);
    for (const std::string& part_file : files().protected_paths) {
        if (part_file == target) return true;
    }
    return false;
}

int status_of_errno(int error) {
    return error == ENOSPC || error == EDQUOT ? fm_status::disk_full : fm_status::write_failed;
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

}  // namespace

namespace internal {

void protect_path(const std::string& path) { files().protected_paths.push_back(canonical(path)); }

// Closes what is open (real files), back to the default directory. Protected
// part files stay protected: they are still on disk.
void reset_files() {
    Files& state = files();
    for (auto& entry : state.open) std::fclose(entry.second);
    state.open.clear();
    state.report_directory = ".";
    state.last_path.clear();
    state.next_handle = 1;
    state.open_fault = false;
    state.open_fault_status = 0;
    state.writes = 0;
    state.write_faults.clear();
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

void set_report_directory(const std::string& directory) {
    files().report_directory = directory.empty() ? "." : directory;
}

const std::string& last_opened_path() { return files().last_path; }

int open_files() { return static_cast<int>(files().open.size()); }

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
    const std::string result = absolute(text);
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
// must be bare (no '/', no "..") so that it cannot leave the report directory,
// and the file must not be a protected part file.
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
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        *handle = fm_status::bad_name;
        return;
    }
    const std::string file_name = name + kReportExtension;
    if (file_name.size() > NAME_MAX) {
        *handle = fm_status::too_long;
        return;
    }
    if (!make_directories(state.report_directory)) {
        *handle = fm_status::no_directory;
        return;
    }
    const std::string path = canonical(state.report_directory) + "/" + file_name;
    if (is_protected(path)) {
        *handle = fm_status::protected_file;
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        *handle = fm_status::cannot_create;
        return;
    }
    const int opened = state.next_handle++;
    state.open.emplace(opened, file);
    state.last_path = path;
    *handle = opened;
}

// Writes length bytes (no terminator needed) and a newline. An injected
// write failure answers its status and writes nothing.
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
    std::FILE* file = open->second;
    errno = 0;
    if (std::fwrite(text, 1, static_cast<std::size_t>(*length), file) != static_cast<std::size_t>(*length) ||
        std::fputc('\n', file) == EOF) {
        *status = status_of_errno(errno);
        return;
    }
    *status = 0;
}

// Option 0: closes; a failure to write what was buffered shows in the status.
void fm1400(const int* handle, const int* option, int* status) {
    HS_ENTER("fm1400");
    if (!handle || !option || !status) bad_argument("fm1400: an argument is missing");
    Files& state = files();
    auto open = state.open.find(*handle);
    if (open == state.open.end()) {
        *status = fm_status::not_open;
        return;
    }
    std::FILE* file = open->second;
    state.open.erase(open);
    errno = 0;
    *status = std::fclose(file) == 0 ? 0 : status_of_errno(errno);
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
    };
    std::string text = "unknown file manager status " + std::to_string(*status);
    for (const auto& entry : texts) {
        if (entry.status == *status) text = entry.text;
    }
    const std::size_t length = text.size() < FM_LINE_MAX ? text.size() : FM_LINE_MAX;
    std::memcpy(line->text, text.data(), length);
    line->length = static_cast<int>(length);
}
