/*
 * For the suites that run the built programs from the outside (cli,
 * cli_bad_input, batch, equivalence): running a command in a scratch
 * directory, and reading and writing whole files. Header-only and free of
 * gtest and of the library, so that any of them can include it as
 * "../support/tool_run.h".
 */
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestal_tool_test {

// What one run of a program left: its exit status (-1 when it did not exit
// normally) and its standard output and standard error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The whole file; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes TEXT as the whole file; false when that failed.
inline bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// TEXT's lines, without their line feeds; a last line without one counts.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

inline bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// WORD as one word for /bin/sh.
inline std::string quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Where the suites make their scratch directories: KESTAL_TEST_TMP (set by
// CTest to a place in the build tree), else /tmp/kestal-tests.
inline std::string test_area() {
    const char* base = std::getenv("KESTAL_TEST_TMP");
    return base ? base : "/tmp/kestal-tests";
}

// DIR made anew and empty (parents made as needed); false when that failed.
inline bool make_fresh_dir(const std::string& dir) {
    return std::system(("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir)).c_str()) == 0;
}

// Runs COMMAND (a shell command line, its words already quoted) in DIR with
// its standard output and error sent to stdout.txt and stderr.txt there;
// with KEEP_FILES false they are removed after they were read.
inline ToolRun run_in(const std::string& dir, const std::string& command, bool keep_files = false) {
    const std::string line = "cd " + quote(dir) + " && " + command + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(line.c_str());
    ToolRun result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_text(dir + "/stdout.txt");
    result.err = read_text(dir + "/stderr.txt");
    if (!keep_files) {
        std::remove((dir + "/stdout.txt").c_str());
        std::remove((dir + "/stderr.txt").c_str());
    }
    return result;
}

// Runs PROGRAM with WORDS, each quoted, in DIR, keeping stdout.txt and
// stderr.txt there.
inline ToolRun run_words_in(const std::string& dir, const std::string& program,
                            const std::vector<std::string>& words) {
    std::string command = quote(program);
    for (const std::string& word : words) command += " " + quote(word);
    return run_in(dir, command, /*keep_files=*/true);
}

#ifdef KESTAL_EXAMPLES_DIR
// A part file of the bundled sheet example: "before", "after-moved-dimension", ...
inline std::string example(const std::string& name) {
    return std::string(KESTAL_EXAMPLES_DIR) + "/sheet/" + name + ".json";
}
#endif

// One workflow command as a CI runner reads a line of standard output:
// "::NAME KEY=VALUE,KEY=VALUE::DATA", the escapes (%25, %0D, %0A, and in
// properties %3A, %2C) undone. ok is false for a line that is no command or
// whose properties do not parse.
struct WorkflowCommand {
    bool ok = false;
    std::string name;
    std::map<std::string, std::string> properties;
    std::string data;
};

inline std::string workflow_unescape(const std::string& text, bool property) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string code = text.substr(i, 3);
        const char* plain = code == "%25"               ? "%"
                            : code == "%0D"             ? "\r"
                            : code == "%0A"             ? "\n"
                            : property && code == "%3A" ? ":"
                            : property && code == "%2C" ? ","
                                                        : nullptr;
        if (plain) {
            out += plain;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline WorkflowCommand parse_workflow_command(const std::string& line) {
    WorkflowCommand command;
    if (line.rfind("::", 0) != 0) return command;
    const std::size_t end = line.find("::", 2);
    if (end == std::string::npos) return command;
    const std::string head = line.substr(2, end - 2);
    command.data = workflow_unescape(line.substr(end + 2), false);
    const std::size_t blank = head.find(' ');
    command.name = head.substr(0, blank);
    if (command.name.empty()) return command;
    if (blank != std::string::npos) {
        std::size_t at = blank + 1;
        while (at <= head.size()) {
            std::size_t comma = head.find(',', at);
            if (comma == std::string::npos) comma = head.size();
            const std::string pair = head.substr(at, comma - at);
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) return command;
            if (!command.properties
                     .emplace(pair.substr(0, equals),
                              workflow_unescape(pair.substr(equals + 1), true))
                     .second)
                return command;  // a property given twice
            at = comma + 1;
        }
    }
    command.ok = true;
    return command;
}

}  // namespace kestal_tool_test
