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
# and each run's processor seconds beside its wall time. The two runs take
# turns for a number of rounds (default 3), and the ratio is also given of
# each side's fastest round, as the other benchmarks take the fastest pass:
# a neighbour's burst lengthens a round, it never shortens one.
#
# Usage: bench/geometry_threads.sh [build folder] [rounds]   (default: build;
# needs the bench_converter_geometry_threads target)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/bench/bench_converter_geometry_threads
[ -x "$exe" ] || { echo "no executable at $exe (configure with -DQZ_BENCH=ON, build bench_converter_geometry_threads)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/geometry_threads.XXXXXX")
trap 'rm -rf "$work"' EXIT

rounds=${2:-3}
"$exe" --write "$work"
wall() { echo "$1" | sed -n 's/.*wall \([0-9.]*\) s.*/\1/p'; }
best_one=
best_six=
echo "load average before: $(cat /proc/loadavg)"
round=1
while [ "$round" -le "$rounds" ]; do
    one=$(taskset -c 0 "$exe" --convert "$work" 0)
    echo "round $round, one core:   $one"
    six=$(taskset -c 0-5 "$exe" --convert "$work" 6)
    echo "round $round, six cores:  $six"
    echo "round $round, one core / six cores: $(echo "$(wall "$one") $(wall "$six")" | awk '{ printf "%.2f", $1 / $2 }')"
    best_one=$(echo "$(wall "$one") ${best_one:-1e9}" | awk '{ print ($1 < $2) ? $1 : $2 }')
    best_six=$(echo "$(wall "$six") ${best_six:-1e9}" | awk '{ print ($1 < $2) ? $1 : $2 }')
    round=$((round + 1))
done
echo "load average after:  $(cat /proc/loadavg)"
echo "fastest rounds: one core $best_one s, six cores $best_six s, one core / six cores: $(echo "$best_one $best_six" | awk '{ printf "%.2f", $1 / $2 }')"
if cmp -s "$work/out_0.qzb" "$work/out_6.qzb"; then echo "geometry files: identical"; else echo "geometry files: DIFFER"; fi
if cmp -s "$work/log_0.txt" "$work/log_6.txt"; then echo "logs: identical"; else echo "logs: DIFFER"; diff "$work/log_0.txt" "$work/log_6.txt" | head -20; fi
