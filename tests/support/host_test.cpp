// The fixture every suite uses: a fresh simulated host per test and the
// live-block check at its end (host_test.h).
#include "host_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// The list is a function-local static, shared by the whole process and outliving each test, so
// SetUp and use_print_fn empty it.
std::vector<std::pair<tag_t, std::string>>& HostTest::printed() {
    static std::vector<std::pair<tag_t, std::string>> texts;
    return texts;
}

// Copies the text into a std::string, so an entry stays valid after the caller's buffer is gone.
static int record_print_fn(uint32_t tag, const char* text) {
    HostTest::printed().emplace_back(tag, text);
    return 0;
}

void HostTest::SetUp() {
    hostsim::reset();
    hostsim::set_trace(false);
    printed().clear();
    KESTAL_register_tvx_printf_fn(nullptr);
    KESTAL_set_real_tolerance(0.1f);
}

void HostTest::TearDown() {
    KESTAL_register_tvx_printf_fn(nullptr);
    // A non-fatal check, so a leak still reaches the HasFailure test below and gets the host log
    // printed.
    EXPECT_EQ(hostsim::live_blocks(), 0u) << "live host blocks:\n"
                                          << hostsim::describe_live_blocks();
    if (HasFailure()) {
        std::cerr << "---- host log ----\n" << hostsim::log_text() << "---- end of host log ----\n";
    }
}

void HostTest::use_print_fn() {
    printed().clear();
    KESTAL_register_tvx_printf_fn(&record_print_fn);
}

// Calling this twice in one test wipes what the first call's directory held, since the path
// depends only on the root and the test's name.
std::string HostTest::scratch_dir() {
    const char* base = std::getenv("KESTAL_TEST_TMP");
    std::string root = base ? base : "/tmp/kestal-tests";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = root + "/" + info->test_suite_name() + "." + info->name();
    for (char& c : dir) {
        if (c == '/' && &c != &dir[0]) continue;
        if (c == '<' || c == '>' || c == ' ' || c == ',') c = '_';
    }
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

// A failed read is non-fatal: the caller goes on with an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank lines are kept, so indexes match line positions, but a final newline adds no entry:
// "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
