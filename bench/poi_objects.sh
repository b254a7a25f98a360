#!/bin/sh
# Wall time and peak memory of converter runs over one "poi" place folder
# whose definition lists N objects all naming the same small geometry
# (bench_converter_poi_objects writes it), for each N given (default 5000
# 20000 75000). With a linear place road the seconds per 1000 objects stay
# about the same from row to row. Prints figures and the load average
# only; judges nothing.
#
# Usage: bench/poi_objects.sh [build folder] [N ...]   (needs the
# content_converter and bench_converter_poi_objects targets)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
counts=${*:-5000 20000 75000}
exe=$build/content_converter
sources=$build/bench/bench_converter_poi_objects
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x "$sources" ] || { echo "no executable at $sources (configure with -DQZ_BENCH=ON, build bench_converter_poi_objects)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/poi_objects.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][in/]>
<[string8][output_folder][places/]>
<[string8][type][poi]>
<[list_string8][file_types][tsc tgi bmp]>
>
>
>
>
CFG

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $counts; do
  rm -rf "$work/in" "$work/out"
  "$sources" "$work/in/trees" "$n"
  (cd "$work" && /usr/bin/time -f '%e %M' "$exe" bench.qzc > run.log 2> time.txt) || true
  read -r seconds peak_kb < "$work/time.txt"
  printf '%6d objects  %8.2f s  (%.3f s per 1000 objects)  peak memory %6d MB  %s, %s\n' "$n" "$seconds" \
    "$(echo "1000 * $seconds / $n" | bc -l)" "$((peak_kb / 1024))" \
    "$(grep -o '[0-9]* geometries converted' "$work/run.log" | tail -1)" \
    "$(grep -o '[0-9]* errors' "$work/run.log" | tail -1)"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
