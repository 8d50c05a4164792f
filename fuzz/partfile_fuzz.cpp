/*
 * Fuzz target "partfile": arbitrary bytes as a part file. The loader must
 * accept the text or refuse it with one PartFileError line that names the
 * file; whatever it accepts must load and then survive a record, a check and
 * a free by the library, with every host block returned afterwards. The
 * streaming reader and the document reader must agree on it.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "../hostsim/src/hs_model.h"
#include "host/host.h"
#include "hostsim/hostsim.h"
#include "kestal.h"

namespace {

const char* const kFileName = "fuzz.json";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "partfile fuzz: %s\n", what.c_str());
    std::abort();
}

int quiet_print(uint32_t, const char*) { return 0; }

// A refusal is one line that starts with the file's name and shows no
// control characters (the message goes to a terminal).
void check_refusal(const std::string& message) {
    const std::string prefix = std::string(kFileName) + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0) fail("refusal does not name the file: " + message);
    if (message.size() == prefix.size()) fail("refusal says nothing: " + message);
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7f) fail("refusal holds a control character: " + message);
}

// Record, check and free on the loaded part in one of the three modes. A
// host error may reach the caller (a part can be strange enough for the host
// to refuse a query); nothing may be left live after the free.
void exercise_library(unsigned mode) {
    KESTAL_register_tvx_printf_fn(&quiet_print);
    HASH_HEAD* table = nullptr;
    try {
        if (mode == 0) {
            KESTAL_record_draft_objects(&table);
            KESTAL_are_draft_objects_const(table, 0);
        } else {
            const kestal_flag views = mode == 2;
            KESTAL_record_draft_objects_additional(&table, views);
            KESTAL_are_draft_objects_const_additional(table, views, 0);
        }
    } catch (const Tarsel::Error::Exception&) {
    }
    if (table) KESTAL_free_draft_objects(table);
    KESTAL_register_tvx_printf_fn(nullptr);
    if (hostsim::live_blocks() != 0)
        fail("host blocks live after the free:\n" + hostsim::describe_live_blocks());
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
    // The streaming reader and the document reader (which words every
    // refusal) accept the same files and build the same part.
    hostsim::Part streamed;
    if (!hostsim::internal::read_part_streaming(text, streamed)) fail("only the document reader accepts it");
    std::ostringstream accepted, document;
    hostsim::write_part_json(part, accepted);
    hostsim::write_part_json(hostsim::internal::read_part_document(text, kFileName), document);
    if (accepted.str() != document.str()) fail("the two readers build different parts");
    try {
        hostsim::load(part);
    } catch (const hostsim::ModelError& error) {
        fail(std::string("load refused a part the loader accepted: ") + error.what());
    }
    exercise_library(unsigned(size % 3));
    hostsim::reset();
    return 0;
}
