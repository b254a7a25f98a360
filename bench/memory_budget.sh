#!/bin/sh
# Peak memory of one converter run over a folder of eight 16384 x 16384
# RGBA PNGs ("ttx_dxt", mipmaps) under an image-job memory budget of 6 GB
# (CONTENT_CONVERTER_MEMORY_MB): prints the peak resident size, the budget
# plus 1 GB it should stay under, the wall time and the run's texture and
# error counts. Prints figures only; judges nothing.
#
# Usage: bench/memory_budget.sh [build folder] [side] [count] [budget MB]
#        (defaults: build 16384 8 6144; a smaller side gives a quick look)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
side=${2:-16384}
count=${3:-8}
budget_mb=${4:-6144}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/memory_budget.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Small files of huge pictures: a repeated row compresses to almost nothing,
# as flat authoring images do.
python3 - "$work/in" "$side" "$count" <<'PY'
import os, struct, sys, zlib
root, side, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root, exist_ok=True)
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
for i in range(count):
    row = b'\0' + bytes(((x * 7 + i * 31) & 0xff) for x in range(4 * side))
    packer = zlib.compressobj(9)
    idat = b''.join(packer.compress(row) for _ in range(side)) + packer.flush()
    with open(os.path.join(root, 'big_%d.png' % i), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)))
        f.write(chunk(b'IDAT', idat))
        f.write(chunk(b'IEND', b''))
PY

cat > "$work/config.qzc" <<CFG
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][$work/out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][$work/in/]>
<[string8][output_folder][converted/]>
<[list_string8][file_types][png]>
<[list_qz_config_texture_settings][texture_settings][]
<[qz_config_texture_settings][element][0]
<[list_string8][regex][.*\.png]>
<[string8u][type][ttx_dxt]>
>
>
>
>
>
>
CFG

cd "$work"
CONTENT_CONVERTER_MEMORY_MB=$budget_mb /usr/bin/time -v "$exe" config.qzc > run.log 2> time.log || true
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.log)
echo "images:        $count x ${side}x${side} RGBA PNG ($(du -sh in | cut -f1) on disk)"
echo "budget:        $budget_mb MB"
echo "peak RSS:      $((peak_kb / 1024)) MB"
echo "budget + 1 GB: $((budget_mb + 1024)) MB"
echo "wall time:     $wall"
grep -E "textures copied|errors$" run.log | sed 's/^[^:]*: *//'
echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
