/*
 * Host errors and the host log: ERROR_raise, ERROR_lprintf, the exception
 * classes and the record of where exceptions were caught.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hs_internal.h"

namespace hostsim {
namespace {
std::string& the_log() {
    static std::string* log = new std::string;
    return *log;
}
std::vector<CatchRecord>& the_caught() {
    static std::vector<CatchRecord>* records = new std::vector<CatchRecord>;
    return *records;
}
std::FILE* echo = nullptr;
}  // namespace

namespace internal {
void log_append(const std::string& text) {
    the_log() += text;
    if (echo) std::fputs(text.c_str(), echo);
}
void reset_log() {
    the_log().clear();
    echo = nullptr;
}
void reset_errors() { the_caught().clear(); }
}  // namespace internal

const std::string& log_text() { return the_log(); }
void clear_log() { the_log().clear(); }
void set_log_echo(std::FILE* stream) { echo = stream; }
const std::vector<CatchRecord>& caught() { return the_caught(); }

}  // namespace hostsim

void ERROR_raise(const char* source, int line, int code, const char* message) {
    throw Tarsel::Error::Exception(code, message, source, line);
}

void ERROR_lprintf(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    hostsim::internal::log_append(buffer);
}

namespace Tarsel {
namespace Error {

Exception::Exception(int code, const char* message, const char* source, int line)
    : m_code(code), m_line(line) {
    std::snprintf(m_source, sizeof m_source, "%s", source ? source : "");
    std::snprintf(m_message, sizeof m_message, "%s", message ? message : "");
}
Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() noexcept {}
const char* Exception::what() const noexcept { return m_message; }
void Exception::setCatchLocation(const char*, int, const char*) {}
void Exception::setHandled(int) {}
#ifdef KESTAL_BUILD32
void Exception::reThrow() const { throw Exception(*this); }
#else
void Exception::Rethrow() const { throw Exception(*this); }
#endif

Severe::Severe() : m_held(nullptr) {}
Severe::~Severe() { delete m_held; }
Exception& Severe::Convert(const std::exception& e) {
    delete m_held;
    m_held = new Exception(1, e.what(), "hostsim", 0);
    return *m_held;
}

}  // namespace Error
}  // namespace Tarsel
