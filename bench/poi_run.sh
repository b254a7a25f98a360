#!/bin/sh
# Wall time of whole converter runs on a "poi" folder pair of 16 generated
# place folders (each: a definition, three ".tgi" parts of 20,000 triangles
# with a plant and a light marker, four 512 x 512 PNGs, a light
# configuration, a sound; bundles on):
#   1. a first run pinned to one core (taskset -c 0),
#   2. a first run on every core,
#   3. a second run on every core (the places are exported again, geometry
#      included; the images are up to date);
# then the bundle step's peak memory on one place's output folder, and apart
# the compressor's own peak on the same bytes. Prints figures only; judges
# nothing.
#
# Usage: bench/poi_run.sh [build folder]   (default: build; needs the
# content_converter and bench_converter_poi_sources targets)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/content_converter
sources=$build/bench/bench_converter_poi_sources
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x "$sources" ] || { echo "no executable at $sources (configure with -DQZ_BENCH=ON, build bench_converter_poi_sources)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/poi_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$sources" --write-sources "$work/in"

cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[string8][base_output_folder_file_bundles][./bundles/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][in/]>
<[string8][output_folder][places/]>
<[string8][type][poi]>
<[list_string8][file_types][tsc png tgi wav qzc]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][.*]>
>
>
>
>
>
>
CFG

now() { date +%s.%N; }
run() {  # $1: label, rest: command prefix
  label=$1; shift
  start=$(now)
  (cd "$work" && "$@" /usr/bin/time -f 'peak memory %M kB' "$exe" bench.qzc > "$work/$label.log" 2>&1)
  end=$(now)
  echo "$end - $start" | bc -l
}
cores=$(nproc)
load_before=$(uptime | sed 's/.*load average: //')
t_one=$(run one_core taskset -c 0)
rm -rf "$work/out" "$work/bundles"
t_all=$(run all_cores env)
t_again=$(run second_run env)

summary() {  # $1: label
  printf '%s, %s, %s, %s' \
    "$(grep -o '[0-9]* textures copied' "$work/$1.log" | head -1)" \
    "$(grep -o '[0-9]* geometries converted' "$work/$1.log" | head -1)" \
    "$(grep -o '[0-9]* errors' "$work/$1.log" | tail -1)" \
    "$(grep -o 'peak memory [0-9]* kB' "$work/$1.log")"
}
echo "load average before the runs: $load_before"
printf 'cores                      %s\n' "$cores"
printf 'first run, one core        %.2f s   (%s)\n' "$t_one" "$(summary one_core)"
printf 'first run, all cores       %.2f s   (%s)\n' "$t_all" "$(summary all_cores)"
printf 'second run, all cores      %.2f s   (%s)\n' "$t_again" "$(summary second_run)"
capped=$cores
[ "$capped" -gt 8 ] && capped=8
printf 'speed-up                   %.2f x   (target: 0.75 x min(cores, 8) = %.2f)\n' \
  "$(echo "$t_one / $t_all" | bc -l)" "$(echo "0.75 * $capped" | bc -l)"
printf 'bundles written            %s\n' "$(ls "$work/bundles" | wc -l)"

place=$(ls -d "$work"/out/places/*/ | head -1)
"$sources" --bundle "$place"
echo "load average after the runs:  $(uptime | sed 's/.*load average: //')"
