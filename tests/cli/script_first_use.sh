#!/usr/bin/env bash
# scripts/kestal-check only runs the tool when it is built and fresh: it sets
# nothing up and builds nothing then. When the tool is missing or a source is
# newer than the last build, it says so on standard error, installs what the
# tool's build needs (scripts/setup --tool) and builds the "tool" preset with
# KESTAL_JOBS jobs. Run on a scratch copy of the script whose tree has no
# build; cmake and setup are stand-ins that record their calls (a real build
# of the tree belongs to the suites).
#   script_first_use.sh SOURCE_DIR SCRATCH
set -euo pipefail
source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tree/scripts" "$scratch/tree/src" "$scratch/tree/host" "$scratch/tree/hostsim" \
         "$scratch/tree/tools" "$scratch/bin"
cp "$source/scripts/kestal-check" "$source/scripts/jobs" "$scratch/tree/scripts/"
printf '#!/bin/sh\necho "setup $*" >>"$CMAKE_CALLS"\n' >"$scratch/tree/scripts/setup"
chmod +x "$scratch/tree/scripts/setup"
touch "$scratch/tree/CMakeLists.txt" "$scratch/tree/CMakePresets.json" "$scratch/tree/src/a.cpp"
cat >"$scratch/bin/cmake" <<'STUB'
#!/bin/sh
# Stand-in: a configure writes the cache, a build writes the tool when it is
# missing (a build with nothing to do leaves the tool's time alone).
echo "cmake $*" >>"$CMAKE_CALLS"
if [ "$1" = "--preset" ]; then mkdir -p build/tool && touch build/tool/CMakeCache.txt; fi
if [ "$1" = "--build" ] && [ ! -e build/tool/tools/kestal-check/kestal-check ]; then
    mkdir -p build/tool/tools/kestal-check
    printf '#!/bin/sh\necho "tool ran: $*"\n' >build/tool/tools/kestal-check/kestal-check
    chmod +x build/tool/tools/kestal-check/kestal-check
fi
STUB
chmod +x "$scratch/bin/cmake"
export PATH="$scratch/bin:$PATH" CMAKE_CALLS="$scratch/calls"
unset KESTAL_JOBS
fail() { echo "script_first_use: $*" >&2; exit 1; }
wrapper="$scratch/tree/scripts/kestal-check"

out=$(KESTAL_JOBS=3 "$wrapper" a.json b.json 2>"$scratch/err")
[ "$(cat "$scratch/err")" = "building kestal-check (first use)..." ] || fail "first use said: $(cat "$scratch/err")"
[ "$out" = "tool ran: a.json b.json" ] || fail "first use ran: $out"
expected="setup --tool
cmake --preset tool
cmake --build --preset tool -j 3"
[ "$(cat "$scratch/calls")" = "$expected" ] || fail "first use called: $(cat "$scratch/calls")"

rm -f "$scratch/calls"
out=$("$wrapper" c.json 2>"$scratch/err")
[ ! -s "$scratch/err" ] || fail "second use said: $(cat "$scratch/err")"
[ ! -e "$scratch/calls" ] || fail "second use called: $(cat "$scratch/calls")"
[ "$out" = "tool ran: c.json" ] || fail "second use ran: $out"

# A changed source builds again; that build changes nothing of the tool, and
# the next run still knows that the tool is fresh.
sleep 1
touch "$scratch/tree/src/a.cpp"
out=$("$wrapper" d.json 2>"$scratch/err")
[ "$(cat "$scratch/err")" = "building kestal-check (sources changed)..." ] || fail "after a change: $(cat "$scratch/err")"
[ "$out" = "tool ran: d.json" ] || fail "after a change ran: $out"
grep -qx -- "cmake --build --preset tool -j $(nproc)" "$scratch/calls" || fail "no build with every core"
rm -f "$scratch/calls"
"$wrapper" e.json >/dev/null 2>"$scratch/err"
[ ! -s "$scratch/err" ] && [ ! -e "$scratch/calls" ] || fail "a fresh tool was built again"

# A KESTAL_JOBS that is no number of jobs is refused before anything is built.
sleep 1
touch "$scratch/tree/src/a.cpp"
rm -f "$scratch/calls"
status=0
KESTAL_JOBS=0 "$wrapper" f.json >/dev/null 2>"$scratch/err" || status=$?
[ "$status" -ne 0 ] || fail "KESTAL_JOBS=0 was taken"
grep -q "KESTAL_JOBS=0: expected a whole number of jobs" "$scratch/err" || fail "KESTAL_JOBS=0 said: $(cat "$scratch/err")"
[ ! -e "$scratch/calls" ] || fail "KESTAL_JOBS=0 called: $(cat "$scratch/calls")"
echo "script_first_use: passed"
