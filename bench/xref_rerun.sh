#!/bin/sh
# Wall time of converter runs over one "xref" folder of many copies of the
# examples' hangar.tgi with its two images, the folder lying three levels
# below a folder that holds many other files (a home or download folder):
#   author/<other files>   author/projects/scenery/objects/<the content>
# The texture check of xref geometry looks for shared texture folders three
# and four levels above the content (author/ and the folder above it), so
# the size of author/ must not weigh on the runs. For each count of other
# files (0, 3,000 and 14,000 by default) it times
#   1. a first run into an empty output folder,
#   2. a second run, with nothing left to do,
# and prints both side by side with the count and the rerun as a share of
# the first run, then the load average. Prints figures only; judges nothing.
#
# Usage: bench/xref_rerun.sh [build folder] [copies] [other file counts...]
#        (default: build 2000 0 3000 14000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ $# -gt 0 ] && shift
copies=${1:-2000}
[ $# -gt 0 ] && shift
counts=${*:-0 3000 14000}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/converter_xref_rerun.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][author/projects/scenery/objects/]>
<[string8][output_folder][objects/]>
<[string8][type][xref]>
<[list_string8][file_types][tgi png]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][".*\.png"]>
<[string8u][type][ttx_dxt]>
<[bool][mipmaps][false]>
>
>
>
>
>
>
CFG

content=$work/author/projects/scenery/objects
mkdir -p "$content"
cp "$here/examples/objects/hangar_door.png" "$here/examples/objects/metal_wall.png" "$content/"
seq -f "$content/hangar_%05g.tgi" 1 "$copies" | xargs -n 500 sh -c 'for f; do cp "$0" "$f"; done' \
  "$here/examples/objects/hangar.tgi"
# Sources a minute in the past, so that their outputs are newer.
find "$content" -type f -exec touch -d '-1 minute' {} +

now() { date +%s.%N; }
run() {  # $1: label
  start=$(now)
  (cd "$work" && "$exe" bench.qzc > "$work/$1.log" 2>&1) || true
  end=$(now)
  echo "$end - $start" | bc -l
}

echo "$copies copies of hangar.tgi (two images) in author/projects/scenery/objects/"
printf '%12s %12s %12s %10s\n' "in author/" "first run" "rerun" "rerun/first"
made=0
for m in $counts; do
  # The other files of author/ grow to m (a count smaller than the last
  # starts over).
  if [ "$m" -lt "$made" ]; then
    find "$work/author" -maxdepth 1 -type f -name 'other_*' -delete
    made=0
  fi
  if [ "$m" -gt "$made" ]; then
    (cd "$work/author" && seq -f 'other_%06g.dat' $((made + 1)) "$m" | xargs -n 2000 touch)
  fi
  made=$m
  rm -rf "$work/out"
  first=$(run "first_$m")
  again=$(run "again_$m")
  printf '%12d %10.2f s %10.2f s %9.1f %%\n' "$m" "$first" "$again" "$(echo "100 * $again / $first" | bc -l)"
  converted=$(grep -o '[0-9]* geometries converted' "$work/first_$m.log" | head -1)
  [ "$converted" = "$copies geometries converted" ] || echo "  (first run: $converted)"
  errors=$(grep -o '  [0-9]* errors' "$work/again_$m.log" | head -1)
  [ "$errors" = "  0 errors" ] || echo "  (rerun:$errors)"
done
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
