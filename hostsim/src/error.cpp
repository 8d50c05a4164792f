/*
 * Host errors and the host log: ERROR_raise, ERROR_lprintf, the exception
 * classes, and the record of where each exception was caught and whether it
 * was handled. None of these operations is counted or can be made to fail:
 * they are what failures travel through.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "hs_internal.h"

namespace hostsim {

namespace {

struct ErrorState {
    std::string log;
    std::vector<std::size_t> entry_starts;  // where each ERROR_lprintf call's text begins
    // Each call's format, as an index into formats: a log holds few distinct
    // formats and many entries. by_address remembers where a format was last
    // seen, so that a call with a known literal is not hashed.
    std::vector<std::uint32_t> entry_formats;
    std::vector<std::string> formats;
    std::unordered_map<std::string, std::uint32_t> by_text;
    std::unordered_map<const char*, std::uint32_t> by_address;
    std::FILE* echo = nullptr;
    std::vector<CatchRecord> caught;
    // The catch record of each live exception object told its catch location.
    std::unordered_map<const void*, std::size_t> record_of;
};

// Never destroyed: exceptions may die in static destructors at exit.
ErrorState& errors() {
    static ErrorState* state = new ErrorState;
    return *state;
}

// Copies text into a fixed field, cut to fit and always terminated.
void copy_field(char* field, std::size_t size, const char* text) {
    std::snprintf(field, size, "%s", text ? text : "");
}

// The index of a format's text in the state's formats, added when new. An
// address seen before is checked against its text, since a caller may format
// from a buffer of its own that holds another format by now.
std::uint32_t format_index(ErrorState& state, const char* format) {
    const auto seen = state.by_address.find(format);
    if (seen != state.by_address.end() && state.formats[seen->second] == format)
        return seen->second;
    const auto known =
        state.by_text.emplace(format, static_cast<std::uint32_t>(state.formats.size()));
    if (known.second) state.formats.emplace_back(format);
    state.by_address[format] = known.first->second;
    return known.first->second;
}

void forget_entries(ErrorState& state) {
    state.log.clear();
    state.entry_starts.clear();
    state.entry_formats.clear();
    state.formats.clear();
    state.by_text.clear();
    state.by_address.clear();
}

}  // namespace

namespace internal {

void log_append(const char* format, const std::string& text) {
    ErrorState& state = errors();
    state.entry_formats.push_back(format_index(state, format));
    state.entry_starts.push_back(state.log.size());
    state.log += text;
    if (state.echo) {
        std::fwrite(text.data(), 1, text.size(), state.echo);
        std::fflush(state.echo);
    }
}

void reset_log() {
    forget_entries(errors());
    errors().echo = nullptr;
}

void reset_errors() {
    errors().caught.clear();
    errors().record_of.clear();
}

}  // namespace internal

const std::string& log_text() { return errors().log; }

void clear_log() { forget_entries(errors()); }

std::size_t log_entry_count() { return errors().entry_starts.size(); }

std::string log_entry(std::size_t index) {
    const ErrorState& state = errors();
    if (index >= state.entry_starts.size()) return std::string();
    const std::size_t start = state.entry_starts[index];
    const std::size_t end =
        index + 1 < state.entry_starts.size() ? state.entry_starts[index + 1] : state.log.size();
    return state.log.substr(start, end - start);
}

std::string log_entry_format(std::size_t index) {
    const ErrorState& state = errors();
    if (index >= state.entry_formats.size()) return std::string();
    return state.formats[state.entry_formats[index]];
}

void set_log_echo(std::FILE* stream) { errors().echo = stream; }

const std::vector<CatchRecord>& caught() { return errors().caught; }

}  // namespace hostsim

void ERROR_raise(const char* source, int line, int code, const char* message) {
    throw Tarsel::Error::Exception(code, message, source, line);
}

// Formats without a length limit: the log keeps whatever it is given.
void ERROR_lprintf(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        hostsim::internal::log_append(format, std::string(small, length));
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(length));
    hostsim::internal::log_append(format, text);
}

namespace Tarsel {
namespace Error {

// Source and message are cut to their fields (31 and 1023 characters).
Exception::Exception(int code, const char* message, const char* source, int line)
    : m_code(code), m_line(line) {
    hostsim::copy_field(m_source, sizeof m_source, source);
    hostsim::copy_field(m_message, sizeof m_message, message);
}

// A copy is a new exception object: it has no catch record until told.
Exception::Exception(const Exception& other)
    : std::exception(other), m_code(other.m_code), m_line(other.m_line) {
    std::memcpy(m_source, other.m_source, sizeof m_source);
    std::memcpy(m_message, other.m_message, sizeof m_message);
}

Exception& Exception::operator=(const Exception& other) {
    m_code = other.m_code;
    m_line = other.m_line;
    std::memcpy(m_source, other.m_source, sizeof m_source);
    std::memcpy(m_message, other.m_message, sizeof m_message);
    return *this;
}

Exception::~Exception() noexcept { hostsim::errors().record_of.erase(this); }

const char* Exception::what() const noexcept { return m_message; }

// Appends a catch record (code, message, where caught); the text is not kept.
void Exception::setCatchLocation(const char* source, int line, const char* /*text*/) {
    hostsim::ErrorState& state = hostsim::errors();
    hostsim::CatchRecord record;
    record.code = m_code;
    record.message = m_message;
    record.source = source ? source : "";
    record.line = line;
    state.caught.push_back(record);
    state.record_of[this] = state.caught.size() - 1;
}

// Marks this exception's catch record handled; without one there is nothing to mark.
void Exception::setHandled(int /*how*/) {
    hostsim::ErrorState& state = hostsim::errors();
    auto it = state.record_of.find(this);
    if (it != state.record_of.end() && it->second < state.caught.size()) {
        state.caught[it->second].handled = true;
    }
}

#ifdef KESTAL_BUILD32
void Exception::reThrow() const { throw Exception(*this); }
#else
void Exception::Rethrow() const { throw Exception(*this); }
#endif

Severe::Severe() : m_held(nullptr) {}

Severe::~Severe() { delete m_held; }

// A host exception stands for a foreign one with hostsim::foreign_exception_code
// (std::bad_alloc and every other non-host exception alike) and e.what() as its
// message; a host exception keeps its own code, message and source.
Exception& Severe::Convert(const std::exception& e) {
    Exception* converted;
    if (const Exception* host = dynamic_cast<const Exception*>(&e)) {
        converted = new Exception(*host);
    } else {
        converted = new Exception(hostsim::foreign_exception_code, e.what(), "hostsim", 0);
    }
    delete m_held;
    m_held = converted;
    return *m_held;
}

}  // namespace Error
}  // namespace Tarsel
