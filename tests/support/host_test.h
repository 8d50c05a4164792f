/*
 * The fixture every suite uses: a fresh simulated host per test, the library's
 * process-wide settings back at their defaults, and at the end the check that
 * the library left no host block live. A failing test shows the host log.
 */
#ifndef KESTAL_TESTS_HOST_TEST_H
#define KESTAL_TESTS_HOST_TEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestal/kestal.h>
#include "hostsim/hostsim.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a print function that records (tag, text) pairs in printed().
    void use_print_fn();

public:
    // Public: the recording print function, a free function, fills it.
    static std::vector<std::pair<tag_t, std::string>>& printed();

protected:
    // A fresh directory for this test's files.
    std::string scratch_dir();

    // Standard output captured around a call.
    template <class F>
    std::string capture_stdout(F&& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
};

// Sets an environment variable for a scope and puts back what was there
// before (the value, or its absence), so that later tests see the process's
// own environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Reads a whole file; fails the test when it cannot be read.
std::string read_file(const std::string& path);
// Splits text into lines (without their newlines).
std::vector<std::string> split_lines(const std::string& text);

#endif
