#!/bin/sh
# One 4096 x 4096 photo-like PNG through the converter:
#   1. "ttx_dxt", mipmaps, compressed file: pinned to one core, then on
#      every core; with a second build (an older one) given, that build
#      pinned to one core too, in the same run so that the load is alike;
#   2. "ttx_dxt", mipmaps, no compressed file, one core, beside ImageMagick's
#      DDS writer (DXT1, 12 mip levels) on one core, with the PSNR of
#      ImageMagick's level 0 (ImageMagick is installed if missing).
# Prints times, ratios and the load average; judges nothing.
#
# Usage: bench/texture_one_photo.sh [build folder] [older build folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
exe=$(cd "$build" && pwd)/content_converter
old_exe=
[ $# -ge 2 ] && old_exe=$(cd "$2" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  apt-get install -y --no-install-recommends imagemagick > /dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/one_photo_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

python3 - "$work/in/photo.png" <<'PY'
import random, struct, sys, zlib
n = 4096
random.seed(3)
# Smooth light, a few soft edges and grain: what a photo gives a block
# encoder, without shipping one.
noise = bytes(random.getrandbits(8) & 15 for _ in range(1 << 16))
rows = []
for y in range(n):
    row = bytearray(3 * n)
    for x in range(n):
        g = noise[(x * 7 + y * 131) & 0xFFFF]
        edge = 40 if (x // 509 + y // 383) % 2 else 0
        row[3 * x] = (x * 200 // n + edge + g) & 255
        row[3 * x + 1] = (y * 180 // n + g // 2 + 30) & 255
        row[3 * x + 2] = ((x + y) * 90 // n + edge // 2 + g) & 255
    rows.append(b"\0" + bytes(row))
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

config() {  # $1: compress_file true/false
  cat <<CFG
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][in/]>
<[string8][output_folder][converted/]>
<[list_string8][file_types][png]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][.*\.png]>
<[bool][mipmaps][true]>
<[bool][compress_file][$1]>
<[string8u][type][ttx_dxt]>
>
>
>
>
>
>
CFG
}
config true > "$work/packed.qzc"
config false > "$work/plain.qzc"

now() { date +%s.%N; }
run() {  # $1: label, $2: executable, $3: config, rest: command prefix
  label=$1 program=$2 cfg=$3; shift 3
  rm -rf "$work/out"
  start=$(now)
  (cd "$work" && "$@" "$program" "$cfg" > "$work/$label.log" 2>&1)
  end=$(now)
  echo "$end - $start" | bc -l
}
echo "load before: $(uptime | sed 's/.*load/load/')"
t_one=$(run one_core "$exe" packed.qzc taskset -c 0)
t_all=$(run all_cores "$exe" packed.qzc env)
t_old=
[ -n "$old_exe" ] && t_old=$(run older_one_core "$old_exe" packed.qzc taskset -c 0)
t_plain=$(run plain_one_core "$exe" plain.qzc taskset -c 0)
start=$(now)
(cd "$work" && taskset -c 0 convert in/photo.png -define dds:compression=dxt1 -define dds:mipmaps=12 magick.dds)
t_magick=$(echo "$(now) - $start" | bc -l)
psnr=$(cd "$work" && compare -metric PSNR in/photo.png "magick.dds[0]" null: 2>&1 || true)
echo "load after:  $(uptime | sed 's/.*load/load/')"

printf 'cores                                   %s\n' "$(nproc)"
printf 'ttx_dxt + compress_file, one core       %.2f s\n' "$t_one"
printf 'ttx_dxt + compress_file, all cores      %.2f s   speed-up %.2f x (target at least 4)\n' "$t_all" \
  "$(echo "$t_one / $t_all" | bc -l)"
if [ -n "$t_old" ]; then
  printf 'older build, one core                   %.2f s   this build %.2f x faster (target at least 1.4)\n' \
    "$t_old" "$(echo "$t_old / $t_one" | bc -l)"
fi
printf 'ttx_dxt, no compress_file, one core     %.2f s\n' "$t_plain"
printf 'ImageMagick DDS (DXT1, 12 mips), 1 core %.2f s   ours / theirs %.2f (target at most 0.35)\n' "$t_magick" \
  "$(echo "$t_plain / $t_magick" | bc -l)"
printf 'ImageMagick level 0 PSNR                %s dB\n' "$psnr"
