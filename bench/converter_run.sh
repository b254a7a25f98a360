#!/bin/sh
# Wall time of whole converter runs on a tree of 8 folders x 8 generated
# 1024 x 1024 RGB images ("ttx_dxt", mipmaps, compressed file), then, as the
# last folder pair in order, a folder of 4 images of 1024 x 1024 to
# "ttx_astc4x4" (the slowest blocks per image, so a run that left them to
# one thread would end on one busy core):
#   1. a first run pinned to one core (taskset -c 0),
#   2. a first run on every core,
#   3. a second run on every core, with nothing left to do.
# Prints the three times, the peak resident memory of runs 1 and 2, the core
# count, the load average, the speed-up of run 2 over run 1 and run 3 as a
# share of run 2. Prints figures only; judges nothing.
#
# Usage: bench/converter_run.sh [build folder]   (default: build)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/converter_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/in" <<'PY'
import os, struct, sys, zlib
root = sys.argv[1]
n = 1024
# One smooth base picture with some detail; every image is a different
# shift of it, so no two images are alike.
rows = []
for y in range(n):
    row = bytearray(3 * n)
    for x in range(n):
        row[3 * x] = (x * 255 // n) ^ (y & 31)
        row[3 * x + 1] = (y * 255 // n) ^ (x & 15)
        row[3 * x + 2] = ((x + y) * 3) & 255
    rows.append(bytes(row))
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
for f in range(8):
    folder = os.path.join(root, "f%d" % f)
    os.makedirs(folder, exist_ok=True)
    for i in range(8):
        k = f * 8 + i
        raw = b"".join(b"\0" + rows[(y + 13 * k) % n][3 * k:] + rows[(y + 13 * k) % n][:3 * k] for y in range(n))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
        with open(os.path.join(folder, "image_%d.png" % i), "wb") as out:
            out.write(png)
        if f == 0 and i < 4:
            astc = os.path.join(os.path.dirname(root), "astc")
            os.makedirs(astc, exist_ok=True)
            with open(os.path.join(astc, "astc_%d.png" % i), "wb") as out:
                out.write(png)
PY

folder_pair() {  # $1: element index, $2: input folder, $3: output folder, $4: texture type
  cat <<PAIR
<[qz_config_folderpair][element][$1]
<[string8][input_folder][$2]>
<[string8][output_folder][$3]>
<[list_string8][file_types][png]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][.*\\.png]>
<[bool][mipmaps][true]>
<[bool][compress_file][true]>
<[string8u][type][$4]>
>
>
>
PAIR
}
{
  printf '%s\n' '<[file][][]' '<[qz_config][][]' '<[string8][base_output_folder][./out/]>' \
    '<[list_qz_config_folderpair][folder_pairs][]'
  folder_pair 0 in/ converted/ ttx_dxt
  folder_pair 1 astc/ converted_astc/ ttx_astc4x4
  printf '>\n>\n>\n'
} > "$work/bench.qzc"

run() {  # $1: label, rest: command prefix; prints seconds and peak kB
  label=$1; shift
  (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/$label.time" "$@" "$exe" bench.qzc > "$work/$label.log" 2>&1)
  tail -n 1 "$work/$label.time"
}
cores=$(nproc)
load_before=$(uptime | sed 's/.*load/load/')
set -- $(run one_core taskset -c 0)
t_one=$1 m_one=$2
rm -rf "$work/out"
set -- $(run all_cores env)
t_all=$1 m_all=$2
set -- $(run second_run env)
t_again=$1
load_after=$(uptime | sed 's/.*load/load/')

textures=$(grep -o '[0-9]* textures copied' "$work/all_cores.log" | head -1)
printf '%s (before), %s (after)\n' "$load_before" "$load_after"
printf 'cores                      %s\n' "$cores"
printf 'first run, one core        %.2f s\n' "$t_one"
printf 'first run, all cores       %.2f s   (%s)\n' "$t_all" "$textures"
printf 'second run, nothing to do  %.2f s\n' "$t_again"
capped=$cores
[ "$capped" -gt 8 ] && capped=8
printf 'speed-up                   %.2f x   (target: 0.85 x min(cores, 8) = %.2f)\n' \
  "$(echo "$t_one / $t_all" | bc -l)" "$(echo "0.85 * $capped" | bc -l)"
printf 'peak memory, one core      %d MB\n' "$((m_one / 1024))"
printf 'peak memory, all cores     %d MB   (%.2f x one core; target at most 1.5)\n' "$((m_all / 1024))" \
  "$(echo "$m_all / $m_one" | bc -l)"
printf 'second run / first run     %.2f %%   (target: at most 2 %%)\n' "$(echo "100 * $t_again / $t_all" | bc -l)"
