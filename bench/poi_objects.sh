#!/bin/sh
# Wall time and peak memory of converter runs over one "poi" place folder:
# the examples' "lakeside" (three geometry files, three images, a light
# configuration) whose definition names "lakeside_obj" N times, for each N
# given (default 5000 20000), run in a working folder laid out as the
# examples' (the geometry names its textures from there). The rows stand
# side by side with the time of each against the first; a place road that
# touches the disk per folder, not per object, grows no faster than the
# objects (20000 within about 4 times 5000). Prints figures and the load
# average only; judges nothing.
#
# Usage: bench/poi_objects.sh [build folder] [N ...]   (needs the
# content_converter target; /usr/bin/time and bc)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
counts=${*:-5000 20000}
exe=$build/content_converter
lakeside=$here/examples/places/lakeside
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/poi_objects.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The examples' poi pair.
cat > "$work/bench.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./output/]>
<[string8][base_output_folder_file_bundles][./output/bundles/]>
<[string8u][texture_base_type][ttx_dxt]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][places/]>
<[string8][output_folder][places/]>
<[string8][type][poi]>
<[list_string8][file_types][tsc tgi png qzc]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][".*\.png"]>
<[string8u][type][ttx_dxt]>
>
>
>
>
<[uint32][verbose_mode][0]>
>
>
CFG

# lakeside.tsc with its ground and decal, then N objects naming
# lakeside_obj on a grid of 1.1 m steps.
write_place() { # folder objects
  awk -v n="$2" '
    /<\[list_qzsimulator_scenery_object\]\[objects\]/ { print; in_list = 1; next }
    in_list && /<\[qzsimulator_scenery_object\]\[element\]\[2\]/ { skip = 1 }
    in_list && skip { if ($0 ~ /^            >$/) { skip = 0 }; next }
    in_list && /^        >$/ {
      for (i = 0; i < n; i++) {
        printf "            <[qzsimulator_scenery_object][element][%d]\n", i + 2
        print  "                <[string8u][type][object]>"
        print  "                <[string8u][geometry][lakeside_obj]>"
        printf "                <[vector3_float64][position][%.6f %.6f 0]>\n", 8.3012 + 1e-5 * (i % 200), 47.0518 + 1e-5 * int(i / 200)
        print  "            >"
      }
      in_list = 0
    }
    { print }' "$lakeside/lakeside.tsc" > "$1/lakeside.tsc"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
first=
for n in $counts; do
  rm -rf "$work/places" "$work/output"
  mkdir -p "$work/places/lakeside"
  cp "$lakeside"/*.tgi "$lakeside"/*.png "$lakeside"/*.qzc "$work/places/lakeside/"
  write_place "$work/places/lakeside" "$n"
  (cd "$work" && /usr/bin/time -f '%e %M' "$exe" bench.qzc > run.log 2> time.txt) || true
  read -r seconds peak_kb < "$work/time.txt"
  [ -n "$first" ] || first=$seconds
  printf '%6d objects  %8.2f s  (%5.2f x the first)  peak memory %6d MB  %s, %s\n' "$n" "$seconds" \
    "$(echo "$seconds / $first" | bc -l)" "$((peak_kb / 1024))" \
    "$(grep -o '[0-9]* geometries converted' "$work/run.log" | tail -1)" \
    "$(grep -o '[0-9]* errors' "$work/run.log" | tail -1)"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
