#!/usr/bin/env bash
# A header that a precompiled header holds is replaced, as a system update
# replaces it, by a file of other content that keeps an older time: the
# build step of run.sh and test.sh must make the precompiled header again,
# so that the next build neither fails (clang refuses a header changed under
# it) nor compiles the old content (GCC takes it as it is).
#   $1  the source folder, $2  the C++ compiler
set -euo pipefail
source_dir=$1
compiler=$2
command -v ninja >/dev/null || { echo "no ninja"; exit 77; }
. "$source_dir/cmake/scripts_common.sh"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/sys" "$work/src"
write_header() { # value: a file of another size each time, dated in the past
    printf '#pragma once\ninline int fake_value() { return %s; }\n' "$1" > "$work/sys/fake_system.h.new"
    touch -d '2001-01-01 00:00:00' "$work/sys/fake_system.h.new"
    mv "$work/sys/fake_system.h.new" "$work/sys/fake_system.h"
}
write_header 1
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(stale_pch CXX)
set(CMAKE_CXX_STANDARD 20)
include("$source_dir/cmake/modules.cmake")
add_executable(probe src/main.cpp src/value.cpp)
target_include_directories(probe SYSTEM PRIVATE "$work/sys")
qz_precompile(probe <fake_system.h>)
CMAKE
echo 'int value(); int main() { return value(); }' > "$work/src/main.cpp"
echo 'int value() { return fake_value(); }' > "$work/src/value.cpp"
CXX=$compiler cmake -S "$work" -B "$work/build" -G Ninja -DQZ_PCH=ON >/dev/null
qz_build "$work/build" >/dev/null
status=0
"$work/build/probe" || status=$?
[ "$status" -eq 1 ] || { echo "first build returns $status, not 1"; exit 1; }

# The update, then an edit of the project's own source.
sleep 1
write_header 22
touch "$work/src/value.cpp"
qz_build "$work/build" || { echo "the build after the update failed"; exit 1; }
status=0
"$work/build/probe" || status=$?
[ "$status" -eq 22 ] || { echo "the build after the update returns $status, not 22"; exit 1; }
echo "the precompiled header was made again"
