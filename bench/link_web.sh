#!/bin/sh
# A converter run over a web of folder links: folders d0 .. dN beside the
# input folder, each holding two links "x" and "y" to the next one, dN
# holding one 200-byte file, and the input folder holding one link "start"
# to d0. There are 2^N ways to dN, and one real folder per level. Prints the
# run's wall time, its peak resident size, the files it copied (at most one
# per real folder) and the output folders it made, with the summary's
# error line. Prints figures only; judges nothing.
#
# Usage: bench/link_web.sh [build folder] [N] (default: build 22)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
levels=${2:-22}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/link_web.XXXXXX")
trap '[ -n "${LINK_WEB_KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/content" "$work/web"
i=0
while [ "$i" -le "$levels" ]; do
  mkdir -p "$work/web/d$i"
  if [ "$i" -lt "$levels" ]; then
    ln -s "../d$((i + 1))" "$work/web/d$i/x"
    ln -s "../d$((i + 1))" "$work/web/d$i/y"
  fi
  i=$((i + 1))
done
head -c 200 /dev/zero | tr '\0' 'a' > "$work/web/d$levels/file.txt"
ln -s ../web/d0 "$work/content/start"

cat > "$work/web.qzc" <<'CFG'
<[file][][]
<[qz_config][][]
<[string8][base_output_folder][./out/]>
<[list_qz_config_folderpair][folder_pairs][]
<[qz_config_folderpair][element][0]
<[string8][input_folder][content/]>
<[string8][output_folder][web/]>
<[list_string8][file_types][txt]>
>
>
>
>
CFG

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
(cd "$work" && /usr/bin/time -f 'peak %M kB, wall %e s' "$exe" web.qzc > run.log 2> run.time) || status=$?
peak=$(sed -n 's/^peak \([0-9]*\) kB.*/\1/p' "$work/run.time")
wall=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$work/run.time")
copies=$(find "$work/out" -type f -name file.txt 2> /dev/null | wc -l)
folders=$(find "$work/out" -type d 2> /dev/null | wc -l)
printf 'N = %d: wall %s s, peak RSS %d MB, %d copies (at most %d), %d output folders, exit %d\n' \
  "$levels" "${wall:-?}" "$((${peak:-0} / 1024))" "$copies" "$((2 * (levels + 1)))" "$folders" "$status"
if grep -qE ':  +[0-9]+ errors$' "$work/run.log"; then
  printf 'summary: %s\n' "$(grep -E ':  +[0-9]+ errors$' "$work/run.log" | tail -1 | sed 's/^.*:  *//')"
else
  printf 'ENDED without a summary (%s)\n' "$(tail -c 200 "$work/run.time" | tr '\n' ' ')"
fi
printf 'lines for second ways: %d\n' "$(grep -c 'is another way to folder' "$work/run.log" || true)"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
