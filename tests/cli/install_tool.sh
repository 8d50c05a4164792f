#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed kestal-check
# from there, with no build tree on any library path: it must find libkestal
# and the simulated host in the prefix.
#   install_tool.sh BUILD_DIR EXAMPLES_DIR SCRATCH LIBDIR
set -euo pipefail
build=$1 examples=$2 scratch=$3 libdir=$4
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
tool=$prefix/bin/kestal-check
test -x "$tool"
ls "$prefix/$libdir"/kestal-check/libhostsim.so >/dev/null
ls "$prefix/$libdir"/libkestal.so.1 >/dev/null
# The manual page and the completion, where man and bash-completion look.
test -s "$prefix/share/man/man1/kestal-check.1.gz"
grep -q '^complete -F _kestal_check kestal-check$' \
    "$prefix/share/bash-completion/completions/kestal-check"

# Both libraries resolve inside the prefix: libkestal in the library
# directory, the simulated host in the tool's own directory beneath it.
for lib in libkestal.so.1:$libdir libhostsim.so:$libdir/kestal-check; do
    dir=${lib#*:} lib=${lib%%:*}
    resolved=$(env -u LD_LIBRARY_PATH ldd "$tool" | awk -v l="$lib" '$1 == l {print $3}')
    [ -n "$resolved" ] && resolved=$(realpath "$resolved")
    if [ -z "$resolved" ] || [ "$(dirname "$resolved")" != "$prefix/$dir" ]; then
        echo "install_tool: $lib resolves to '$resolved', not into $prefix/$dir" >&2
        exit 1
    fi
done

# The installed tool runs from anywhere and gives the example's verdict.
cd "$scratch"
status=0
env -u LD_LIBRARY_PATH "$tool" --report out "$examples/sheet/before.json" \
    "$examples/sheet/after-moved-dimension.json" >out.txt 2>err.txt || status=$?
if [ "$status" -ne 1 ] || ! grep -q '^changed  dimension 3001  recs_wrong$' out.txt ||
        [ ! -f out/bracket_sheet_drf.txt ]; then
    echo "install_tool: the installed tool gave status $status" >&2
    cat out.txt err.txt >&2
    exit 1
fi
echo "install_tool: $tool runs from the prefix"
