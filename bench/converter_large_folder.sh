#!/bin/sh
# Wall time of converter runs over one folder of many small files (5,000,
# 20,000 and 40,000 by default), each copied into an empty output folder:
#   1. a first run, which writes every file,
#   2. a second run, with nothing left to do.
# Prints both times, the first run's time per file and that per-file time as
# a multiple of the smallest folder's (target: at most 1.5 at 40,000), and
# the load average. Prints figures only; judges nothing.
#
# Usage: bench/converter_large_folder.sh [build folder] [file counts...]
#        (default: build 5000 20000 40000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ $# -gt 0 ] && shift
counts=${*:-5000 20000 40000}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/converter_large_folder.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][in/]>
<[string8][output_folder][copied/]>
<[list_string8][file_types][txt]>
>
>
>
>
CFG

now() { date +%s.%N; }
run() {  # $1: label
  start=$(now)
  (cd "$work" && "$exe" bench.qzc > "$work/$1.log" 2>&1)
  end=$(now)
  echo "$end - $start" | bc -l
}

printf '%8s %12s %12s %14s %10s\n' files "first run" "rerun" "first per file" "vs first"
base_per_file=""
for n in $counts; do
  rm -rf "$work/in" "$work/out"
  mkdir -p "$work/in"
  (cd "$work/in" && seq -f 'File_%06g.txt' 1 "$n" | xargs -n 2000 touch)
  # Sources a second in the past, so their copies' equal times read as up to date.
  find "$work/in" -type f -exec touch -d '-1 minute' {} +
  first=$(run "first_$n")
  again=$(run "again_$n")
  per_file=$(echo "1000000 * $first / $n" | bc -l)
  [ -z "$base_per_file" ] && base_per_file=$per_file
  printf '%8d %10.2f s %10.2f s %11.1f us %9.2f x\n' "$n" "$first" "$again" "$per_file" \
    "$(echo "$per_file / $base_per_file" | bc -l)"
  copied=$(grep -o '[0-9]* files copied' "$work/first_$n.log" | head -1)
  [ "$copied" = "$n files copied" ] || echo "  (first run: $copied)"
done
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
