#!/bin/sh
# Wall time of whole converter runs on 8 folders x 4 generated ".tgi" files
# (a displaced 200 x 200 quad grid in two patches with normals and texture
# coordinates, every second file with a premade collision geometry;
# create_mesh_max_points with max_points 500):
#   1. a first run pinned to one core (taskset -c 0),
#   2. a first run on every core,
#   3. a second run on every core, with nothing left to do;
# then the split of one file's conversion (load, weld, strips, collision,
# save) and its peak memory. Prints figures only; judges nothing.
#
# The machine may be shared: the load average is printed before and after,
# and each run's processor seconds beside its wall time. A run that got
# fewer cores than it had threads for shows it there (processor seconds /
# wall time well below the core count), whatever the converter does.
#
# Usage: bench/geometry_run.sh [build folder]   (default: build; needs the
# content_converter and bench_converter_geometry_split targets)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/content_converter
split=$build/bench/bench_converter_geometry_split
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x "$split" ] || { echo "no executable at $split (configure with -DQZ_BENCH=ON, build bench_converter_geometry_split)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/geometry_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$split" --write-sources "$work/in"

cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][in/]>
<[string8][output_folder][converted/]>
<[list_string8][file_types][tgi]>
<[qz_config_geometry_settings][geometry_settings][]
<[bool][create_mesh_max_points][true]>
<[uint32][max_points][500]>
>
>
>
>
>
CFG

# Runs the converter and prints its wall time as /usr/bin/time measured it
# (so that the sampling below adds nothing to it); meanwhile counts, ten
# times a second, its threads that are running or ready to run, and leaves
# their mean in $work/<label>.ready: the parallelism the run offers, which a
# busy machine may not grant.
run() {  # $1: label, rest: command prefix
  label=$1; shift
  (cd "$work" && "$@" /usr/bin/time -f 'wall %e s, peak memory %M kB, processor %U %S s' "$exe" bench.qzc \
    > "$work/$label.log" 2>&1) &
  waiter=$!
  samples=0 ready=0
  while kill -0 "$waiter" 2>/dev/null; do
    pid=$(pgrep -n -f "^$exe bench.qzc" || true)
    if [ -n "$pid" ]; then
      n=$(cat /proc/"$pid"/task/*/stat 2>/dev/null | awk '$3 == "R"' | wc -l)
      samples=$((samples + 1)) ready=$((ready + n))
    fi
    sleep 0.1
  done
  wait "$waiter"
  [ "$samples" -gt 0 ] && echo "$ready / $samples" | bc -l > "$work/$label.ready" || echo 0 > "$work/$label.ready"
  sed -n 's/^wall \([0-9.]*\) s,.*/\1/p' "$work/$label.log"
}
# Processor seconds (user + system) of a run, from its log.
cpu() { sed -n 's/.*processor \([0-9.]*\) \([0-9.]*\) s$/\1 + \2/p' "$work/$1.log" | bc -l; }
cores=$(nproc)
echo "load before: $(uptime | sed 's/.*load average: //')"
t_one=$(run one_core taskset -c 0)
rm -rf "$work/out"
t_all=$(run all_cores env)
t_again=$(run second_run env)

copied=$(grep -o '[0-9]* files copied' "$work/all_cores.log" | head -1)
errors=$(grep -o '[0-9]* errors' "$work/all_cores.log" | head -1)
echo "load after:  $(uptime | sed 's/.*load average: //')"
printf 'cores                      %s\n' "$cores"
printf 'first run, one core        %.2f s   (processor %.2f s, %s)\n' "$t_one" "$(cpu one_core)" \
  "$(grep -o 'peak memory [0-9]* kB' "$work/one_core.log")"
printf 'first run, all cores       %.2f s   (processor %.2f s = %.2f cores busy; %s, %s, %s)\n' "$t_all" \
  "$(cpu all_cores)" "$(echo "$(cpu all_cores) / $t_all" | bc -l)" "$copied" "$errors" \
  "$(grep -o 'peak memory [0-9]* kB' "$work/all_cores.log")"
printf '  threads ready to run      %.2f on average (what the machine could have kept busy)\n' \
  "$(cat "$work/all_cores.ready")"
printf 'second run, nothing to do  %.2f s\n' "$t_again"
capped=$cores
[ "$capped" -gt 8 ] && capped=8
printf 'speed-up                   %.2f x   (target: 0.75 x min(cores, 8) = %.2f)\n' \
  "$(echo "$t_one / $t_all" | bc -l)" "$(echo "0.75 * $capped" | bc -l)"
printf 'second run / first run     %.2f %%   (target: at most 2 %%)\n' "$(echo "100 * $t_again / $t_all" | bc -l)"
"$split"
