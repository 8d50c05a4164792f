#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a host plug-in against
# it twice: with find_package(kestal) and with pkg-config. A plug-in (a shared
# module) is what a host team builds: host symbols come from the host process.
#   install_consumer.sh BUILD_DIR CONSUMER_SOURCE SCRATCH IS_32BIT LIBDIR
set -euo pipefail
build=$1 source=$2 scratch=$3 is32=$4 libdir=$5
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

flags=()
[ "$is32" = "1" ] || [ "$is32" = "ON" ] && flags=(-DCMAKE_C_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32)
test -f "$prefix/include/kestal/kestal.h"
ls "$prefix/$libdir"/libkestal.so* >/dev/null

# find_package
cmake -S "$source" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" "${flags[@]}" >"$scratch/cmake.log"
cmake --build "$scratch/cmake-build" >>"$scratch/cmake.log"
module=$scratch/cmake-build/libkestal_consumer.so
readelf -d "$module" | grep -q 'NEEDED.*libkestal\.so\.1'
nm -D --undefined-only "$module" | grep -q KESTAL_are_draft_objects_const_additional

# pkg-config
cc_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs kestal)
m32=""
[ "$is32" = "1" ] || [ "$is32" = "ON" ] && m32="-m32"
cc $m32 -shared -fPIC -o "$scratch/libpc_consumer.so" "$source/plugin.c" $cc_flags
readelf -d "$scratch/libpc_consumer.so" | grep -q 'NEEDED.*libkestal\.so\.1'
echo "install consumer: ok ($prefix)"
