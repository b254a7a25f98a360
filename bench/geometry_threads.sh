#!/bin/sh
# One generated geometry file of 8 geometries of 120,050 triangles each, with
# built collision meshes (max_points 500), converted
#   1. pinned to one core (taskset -c 0), without a pool;
#   2. on six cores (taskset -c 0-5), with a pool of six threads;
# then the two ".qzb" files and the two logs (time stamps removed) are
# compared byte for byte. Prints figures and the comparison; the ratio is
# the one to read (one-core wall / six-core wall).
#
# The machine may be shared: the load average is printed before and after,
# and each run's processor seconds beside its wall time.
#
# Usage: bench/geometry_threads.sh [build folder]   (default: build; needs
# the bench_converter_geometry_threads target)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/bench/bench_converter_geometry_threads
[ -x "$exe" ] || { echo "no executable at $exe (configure with -DQZ_BENCH=ON, build bench_converter_geometry_threads)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/geometry_threads.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$exe" --write "$work"
echo "load average before: $(cat /proc/loadavg)"
one=$(taskset -c 0 "$exe" --convert "$work" 0)
echo "one core:   $one"
six=$(taskset -c 0-5 "$exe" --convert "$work" 6)
echo "six cores:  $six"
echo "load average after:  $(cat /proc/loadavg)"
wall() { echo "$1" | sed -n 's/.*wall \([0-9.]*\) s.*/\1/p'; }
echo "one core / six cores: $(echo "$(wall "$one") $(wall "$six")" | awk '{ printf "%.2f", $1 / $2 }')"
if cmp -s "$work/out_0.qzb" "$work/out_6.qzb"; then echo "geometry files: identical"; else echo "geometry files: DIFFER"; fi
if cmp -s "$work/log_0.txt" "$work/log_6.txt"; then echo "logs: identical"; else echo "logs: DIFFER"; diff "$work/log_0.txt" "$work/log_6.txt" | head -20; fi
