#!/usr/bin/env bash
# scripts/kestal-check tells on standard error that it builds before it does,
# and builds only when the tool is missing or a source is newer. Run on a
# scratch copy of the script whose tree has no build; cmake is a stand-in on
# PATH that makes the tool (a real build of the tree belongs to the suites).
#   script_first_use.sh SOURCE_DIR SCRATCH
set -euo pipefail
source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tree/scripts" "$scratch/tree/src" "$scratch/tree/host" "$scratch/tree/hostsim" \
         "$scratch/tree/tools" "$scratch/bin"
cp "$source/scripts/kestal-check" "$scratch/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$scratch/tree/scripts/setup"
chmod +x "$scratch/tree/scripts/setup"
touch "$scratch/tree/CMakeLists.txt" "$scratch/tree/CMakePresets.json" "$scratch/tree/src/a.cpp"
cat >"$scratch/bin/cmake" <<'STUB'
#!/bin/sh
# Stand-in: a configure writes the cache, a build writes the tool.
echo "cmake $*" >>"$CMAKE_CALLS"
if [ "$1" = "--preset" ]; then mkdir -p build/x64 && touch build/x64/CMakeCache.txt; fi
if [ "$1" = "--build" ]; then
    mkdir -p build/x64/tools/kestal-check
    printf '#!/bin/sh\necho "tool ran: $*"\n' >build/x64/tools/kestal-check/kestal-check
    chmod +x build/x64/tools/kestal-check/kestal-check
fi
STUB
chmod +x "$scratch/bin/cmake"
export PATH="$scratch/bin:$PATH" CMAKE_CALLS="$scratch/calls"
fail() { echo "script_first_use: $*" >&2; exit 1; }

out=$("$scratch/tree/scripts/kestal-check" a.json b.json 2>"$scratch/err")
[ "$(cat "$scratch/err")" = "building kestal-check (first use)..." ] || fail "first use said: $(cat "$scratch/err")"
[ "$out" = "tool ran: a.json b.json" ] || fail "first use ran: $out"
grep -q -- "--build --preset x64" "$scratch/calls" || fail "no build"

rm -f "$scratch/calls"
out=$("$scratch/tree/scripts/kestal-check" c.json 2>"$scratch/err")
[ ! -s "$scratch/err" ] || fail "second use said: $(cat "$scratch/err")"
[ ! -e "$scratch/calls" ] || fail "second use built"
[ "$out" = "tool ran: c.json" ] || fail "second use ran: $out"

sleep 1
touch "$scratch/tree/src/a.cpp"
out=$("$scratch/tree/scripts/kestal-check" d.json 2>"$scratch/err")
[ "$(cat "$scratch/err")" = "building kestal-check (sources changed)..." ] || fail "after a change: $(cat "$scratch/err")"
[ "$out" = "tool ran: d.json" ] || fail "after a change ran: $out"
echo "script_first_use: passed"
