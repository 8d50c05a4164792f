#!/usr/bin/env bash
# scripts/ctest-summary on the JUnit file of a real ctest run over a small
# project whose tests pass, fail, skip, cannot run and are disabled: its line
# says what CTest's own closing line says, and a file that is no CTest JUnit
# file is refused.
#   ctest_summary_test.sh SCRIPT SCRATCH
set -uo pipefail
script=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/project" || exit 1
cat >"$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(summary NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME passes_too COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips_by_output COMMAND echo "nothing to do here")
set_tests_properties(skips_by_output PROPERTIES SKIP_REGULAR_EXPRESSION "nothing to do")
add_test(NAME has_no_program COMMAND /nonexistent/program)
add_test(NAME lacks_a_file COMMAND true)
set_tests_properties(lacks_a_file PROPERTIES REQUIRED_FILES /nonexistent/file)
add_test(NAME is_disabled COMMAND false)
set_tests_properties(is_disabled PROPERTIES DISABLED TRUE)
CMAKE
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake -S "$scratch/project" -B "$scratch/build" >/dev/null || exit 1
(cd "$scratch/build" && ctest --output-junit "$scratch/junit.xml" >"$scratch/ctest.log" 2>&1)
# CTest counts 7 (not the disabled one), 3 failed: the skipped ones pass.
grep -q "tests passed, 3 tests failed out of 7" "$scratch/ctest.log" ||
    fail "ctest's own line is not as this test expects: $(grep 'tests passed' "$scratch/ctest.log")"
got=$("$script" mixed "$scratch/junit.xml")
rc=$?
[ "$got" = "mixed: 4 passed, 3 failed" ] || fail "mixed run: got '$got'"
[ $rc -eq 1 ] || fail "mixed run: exit status $rc, not 1"

# Only passing tests: exit 0.
(cd "$scratch/build" && ctest -R '^passes' --output-junit "$scratch/passing.xml" >/dev/null 2>&1)
got=$("$script" x64 "$scratch/passing.xml")
rc=$?
[ "$got" = "x64: 2 passed, 0 failed" ] && [ $rc -eq 0 ] || fail "passing run: got '$got' ($rc)"

# No test at all: a failure.
(cd "$scratch/build" && ctest -R '^none$' --output-junit "$scratch/none.xml" >/dev/null 2>&1)
got=$("$script" x86 "$scratch/none.xml")
rc=$?
[ "$got" = "x86: 0 passed, 0 failed" ] && [ $rc -eq 1 ] || fail "empty run: got '$got' ($rc)"

# Files that are no CTest JUnit file: refused with exit status 2 and a reason.
printf '<testsuite tests="1"><testcase name="a"' >"$scratch/cut.xml"
printf '<testsuites><testsuite/></testsuites>' >"$scratch/other.xml"
printf '<testsuite><testcase name="a" status="passed"/></testsuite>' >"$scratch/status.xml"
for broken in cut.xml other.xml status.xml missing.xml; do
    err=$("$script" x64 "$scratch/$broken" 2>&1 >/dev/null)
    rc=$?
    [ $rc -eq 2 ] || fail "$broken: exit status $rc, not 2"
    [[ $err == "ctest-summary: $scratch/$broken: "* ]] || fail "$broken: said '$err'"
done

[ $failures -eq 0 ] && echo "ctest-summary: every case as CTest counts"
exit $((failures > 0))
