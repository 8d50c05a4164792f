#!/usr/bin/env bash
# Tests the Debian packages of DIST as a user installs them: lintian reports
# no error and no warning that matters here (and no package carries an
# override), then in a minimal Debian
# root, entered with chroot, apt-get installs them all, the tool runs on an
# example, its man page and bash completion work when the package has them,
# and a host plug-in builds against libkestal-dev with find_package and with
# pkg-config. The root is made once with mmdebstrap and kept as a tarball in
# CACHE (a fresh machine makes it, about two minutes); each run unpacks a
# copy and removes it at the end.
#   check_packages.sh DIST CONSUMER_SOURCE CACHE
set -euo pipefail
dist=$1 consumer=$2 cache=$3
examples=$(cd "$(dirname "$0")/../../examples" && pwd)

fail() {
    echo "package check: $*" >&2
    exit 1
}

debs=("$dist"/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in $dist (run scripts/package)"

# ---- lintian: no error, no warning but that the first upload closes no
# Debian bug (these packages are not made for Debian's archive), nothing
# overridden.
lintian_log=$(mktemp)
lintian --tag-display-limit 0 "${debs[@]}" >"$lintian_log" 2>&1 || true
if grep -q '^E: ' "$lintian_log"; then
    cat "$lintian_log" >&2
    fail "lintian reports errors"
fi
if grep '^W: ' "$lintian_log" | grep -qv ' initial-upload-closes-no-bugs '; then
    cat "$lintian_log" >&2
    fail "lintian reports warnings"
fi
for deb in "${debs[@]}"; do
    if dpkg-deb -c "$deb" | grep -q 'usr/share/lintian/overrides'; then
        fail "$(basename "$deb") carries a lintian override"
    fi
done
echo "lintian: no error, no warning but initial-upload-closes-no-bugs"
rm -f "$lintian_log"

# ---- the root: Debian bookworm with what building a plug-in needs and every
# package ours depend on (read from their control fields), so that nothing is
# downloaded while they install. The tarball's name names what it holds, so a
# new dependency makes a new root.
suite=bookworm
ours=" $(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | tr '\n' ' ') "
depends=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
    sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | sort -u |
    while read -r name; do [ -n "$name" ] && [[ "$ours" != *" $name "* ]] && echo "$name"; done)
packages=$(printf '%s\n' cmake make gcc libc6-dev pkg-config bash-completion binutils $depends |
    sort -u | paste -sd, -)
key=$(printf '%s %s' "$suite" "$packages" | sha256sum | cut -c1-12)
tarball=$cache/root-$suite-$key.tar
if [ ! -s "$tarball" ]; then
    echo "root: making $tarball with mmdebstrap (once)"
    mkdir -p "$cache"
    # The format follows the name's extension: a tarball, renamed once whole.
    # It replaces the roots of other dependency sets.
    rm -f "$cache/root-$suite-"*.tar "$tarball.part.tar"
    mmdebstrap --quiet --variant=apt --include="$packages" "$suite" "$tarball.part.tar"
    mv "$tarball.part.tar" "$tarball"
fi

root=$(mktemp -d /tmp/kestal-package-root.XXXXXX)
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
tar -xf "$tarball" -C "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

# ---- install, as a user would: apt-get with the package files.
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
names=()
for deb in "${debs[@]}"; do names+=("/tmp/debs/$(basename "$deb")"); done
if ! in_root apt-get install -y "${names[@]}" >"$root/tmp/install.log" 2>&1; then
    cat "$root/tmp/install.log" >&2
    fail "apt-get install of the packages failed"
fi
if ! grep -q '^Need to get 0 B' "$root/tmp/install.log"; then
    cat "$root/tmp/install.log" >&2
    fail "installing downloaded packages: the root lacks a dependency of ours"
fi
echo "install: ${#debs[@]} packages installed with apt-get"
# The runtime package's trigger, not a maintainer script, runs ldconfig.
in_root ldconfig -p | grep -q '^[[:space:]]*libkestal\.so\.1 (libc6,x86-64)' ||
    fail "libkestal.so.1 is not in the loader's cache after the install"
echo "ldconfig: libkestal.so.1 in the loader's cache"

# ---- the tool runs there, on an example, from the installed paths only.
mkdir -p "$root/tmp/example"
cp "$examples/sheet/before.json" "$examples/sheet/after-moved-dimension.json" "$root/tmp/example/"
status=0
in_root sh -c 'cd /tmp/example && kestal-check --report out before.json after-moved-dimension.json' \
    >"$root/tmp/tool.out" 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -q '^changed  dimension 3001  recs_wrong$' "$root/tmp/tool.out" ||
        [ ! -f "$root/tmp/example/out/bracket_sheet_drf.txt" ]; then
    cat "$root/tmp/tool.out" >&2
    fail "the installed kestal-check gave status $status"
fi
echo "tool: kestal-check runs from the package (status 1, the moved dimension found)"

# ---- its man page and completion, where the package holds them.
listing=$(in_root dpkg -L kestal-check)

# ---- every schema of its outputs (JSON Schemas and JUnit XSDs) in /usr/share.
for schema in "$examples"/../docs/*.schema.json "$examples"/../docs/*.xsd; do
    name=/usr/share/kestal-check/$(basename "$schema")
    grep -qx "$name" <<<"$listing" || fail "the package does not hold $name"
done
echo "schemas: installed"
if grep -q '^/usr/share/man/man1/kestal-check\.1\.gz$' <<<"$listing"; then
    in_root sh -c 'zcat /usr/share/man/man1/kestal-check.1.gz' | grep -q '^\.TH ' ||
        fail "the man page has no .TH header"
    echo "man page: installed"
fi
completion=/usr/share/bash-completion/completions/kestal-check
if grep -q "^$completion\$" <<<"$listing"; then
    offered=$(in_root bash -c ". /usr/share/bash-completion/bash_completion; . $completion
        fn=\$(complete -p kestal-check | sed -E 's/.*-F ([^ ]+).*/\1/')
        COMP_WORDS=(kestal-check ''); COMP_CWORD=1; COMP_LINE='kestal-check '; COMP_POINT=13
        \$fn kestal-check '' kestal-check; printf '%s\n' \"\${COMPREPLY[@]}\"")
    grep -qx 'batch' <<<"$offered" || fail "the completion does not offer batch: $offered"
    echo "completion: offers the subcommands"
fi

# ---- a host plug-in against libkestal-dev: find_package, then pkg-config.
cp -r "$consumer" "$root/tmp/consumer"
if ! in_root sh -c 'cmake -S /tmp/consumer -B /tmp/consumer-build && cmake --build /tmp/consumer-build' \
        >"$root/tmp/consumer.log" 2>&1; then
    cat "$root/tmp/consumer.log" >&2
    fail "the plug-in does not build with find_package(kestal)"
fi
in_root readelf -d /tmp/consumer-build/libkestal_consumer.so | grep -q 'NEEDED.*libkestal\.so\.1' ||
    fail "the find_package plug-in does not need libkestal.so.1"
if ! in_root sh -c 'cc -shared -fPIC -o /tmp/libpc_consumer.so /tmp/consumer/plugin.c \
        $(pkg-config --cflags --libs kestal)' >"$root/tmp/pc.log" 2>&1; then
    cat "$root/tmp/pc.log" >&2
    fail "the plug-in does not build with pkg-config"
fi
in_root readelf -d /tmp/libpc_consumer.so | grep -q 'NEEDED.*libkestal\.so\.1' ||
    fail "the pkg-config plug-in does not need libkestal.so.1"
echo "plug-in: builds against libkestal-dev with find_package and with pkg-config"
echo "package check: ok"
