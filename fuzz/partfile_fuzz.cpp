/*
 * Fuzz target "partfile": arbitrary bytes as a part file. The loader must
 * accept the text or refuse it with one PartFileError line that names the
 * file; whatever it accepts must load and then survive a record, a check
 * (with or without a report named after the part's file name) and a free by
 * the library, with every host block returned and every file closed
 * afterwards. A report that is written lies in the report directory under a
 * name without control characters. What it accepts must be the part that
 * the parser library's document of the text describes.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

#include <kestal/kestal.h>
#include "host/host.h"
#include "hostsim/hostsim.h"
#include "part_model.h"

namespace {

const char* const kFileName = "fuzz.json";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "partfile fuzz: %s\n", what.c_str());
    std::abort();
}

int quiet_print(uint32_t, const char*) { return 0; }

// A directory of this process for the reports, removed again at exit.
const std::string& report_directory() {
    static std::string* dir = [] {
        char pattern[] = "/tmp/kestal-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) std::atexit([] { std::system(("rm -rf '" + report_directory() + "'").c_str()); });
        return new std::string(made ? made : "/tmp");
    }();
    return *dir;
}

// A report, when one was opened, is a bare name without control characters
// in the report directory; it is removed again so that runs leave nothing.
void check_report_name() {
    const std::string path = hostsim::last_opened_path();
    if (path.empty()) return;
    const std::string prefix = report_directory() + "/";
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos)
        fail("report outside the report directory: " + path);
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) fail("report name holds a control character: " + path);
    std::remove(path.c_str());
}

// A refusal is one line that starts with the file's name and shows no
// control characters (the message goes to a terminal).
void check_refusal(const std::string& message) {
    const std::string prefix = std::string(kFileName) + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0)
        fail("refusal does not name the file: " + message);
    if (message.size() == prefix.size()) fail("refusal says nothing: " + message);
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7f) fail("refusal holds a control character: " + message);
}

// Record, check and free on the loaded part in one of the three modes. A
// host error may reach the caller (a part can be strange enough for the host
// to refuse a query); nothing may be left live after the free.
void exercise_library(unsigned mode, bool write_report) {
    KESTAL_register_tvx_printf_fn(&quiet_print);
    hostsim::set_report_directory(report_directory());
    HASH_HEAD* table = nullptr;
    try {
        if (mode == 0) {
            KESTAL_record_draft_objects(&table);
            KESTAL_are_draft_objects_const(table, write_report);
        } else {
            const kestal_flag views = mode == 2;
            KESTAL_record_draft_objects_additional(&table, views);
            KESTAL_are_draft_objects_const_additional(table, views, write_report);
        }
    } catch (const Tarsel::Error::Exception&) {
    }
    if (table) KESTAL_free_draft_objects(table);
    KESTAL_register_tvx_printf_fn(nullptr);
    if (hostsim::live_blocks() != 0)
        fail("host blocks live after the free:\n" + hostsim::describe_live_blocks());
    if (hostsim::open_files() != 0) fail("a report file is left open");
    check_report_name();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostsim::reset();
    const std::string text(reinterpret_cast<const char*>(data), size);
    hostsim::Part part;
    try {
        part = hostsim::parse_part_json(text, kFileName);
    } catch (const hostsim::PartFileError& refusal) {
        check_refusal(refusal.what());
        return 0;
    }
    // The part is what the parser library's document of the text says.
    std::ostringstream accepted, model;
    hostsim::write_part_json(part, accepted);
    hostsim::write_part_json(part_model::part(nlohmann::json::parse(text)), model);
    if (accepted.str() != model.str()) fail("the part is not what the document says");
    try {
        hostsim::load(part);
    } catch (const hostsim::ModelError& error) {
        fail(std::string("load refused a part the loader accepted: ") + error.what());
    }
    exercise_library(unsigned(size % 3), (size / 3) % 2 == 1);
    hostsim::reset();
    return 0;
}
