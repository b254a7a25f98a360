#!/bin/sh
# Peak memory of converter runs over small geometry files whose declared
# sizes claim gigabytes: a 4.3 MB compressed ".tgi" declaring 0xFFFFFFF0
# bytes for a tiny zlib stream padded with 4.2 MB of zeros, one declaring
# 2^31 - 16 bytes, a 1.2 KB ".tgb" whose "compressed_file" node declares
# 2^31 bytes, and a 368-byte ".tgc" whose header declares 2 * (2^30 - 4) + 8
# bytes. Each file is converted alone in its own run, then all four in four
# folders in one run, and (under a limit) beside a ".tgb" whose 1.5 GB of
# real content the limit does not hold; for each run it prints the peak resident size, the
# resident size of a run over an empty folder (the program's start-up) and
# the run's summary and error lines. With a second argument, the runs are
# made under that address-space limit in MB (ulimit -v), where an
# allocation made for a claimed size fails. HOSTILE_SINGLE=1 leaves out the
# run of all four (which a build that makes memory for the claims takes
# gigabytes for). Prints figures only; judges nothing.
#
# Then the table of files that need more memory than a run may have, each
# in a run of two pairs, the file's folder and a valid ".tgi" in the other:
# 9 MB and 64 MB of empty geometries in a compressed ".tgi" (18.7 KB and
# 130 KB) and 9 MB as a plain text ".tgi", 4.9 million list values in a
# ".tgi" (float64) and a ".tsb" (uint8), and a ".tgi" and a ".tgb" whose
# packed payload is 2 GB of zeros. For each it prints the wall time, the
# peak resident size, the exit code, the summary's error count, whether the
# valid file was converted and the file's error lines. HOSTILE_TABLE=1 runs
# the table alone; HOSTILE_TABLE="tgi_zeros tgb_zeros" (labels of the table)
# runs those rows alone.
#
# Usage: bench/hostile_sizes.sh [build folder] [address-space limit MB]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
limit_mb=${2:-}
exe=$(cd "$build" && pwd)/content_converter
[ -x "$exe" ] || { echo "no executable at $exe (build the content_converter target first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/hostile_sizes.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/bench/hostile_sizes.py" "$work/in" key-one key-two key-three

config() {  # $1: config file, rest: input folders
  out=$1; shift
  {
    echo '<[file][][]'
    echo '<[qz_config][][]'
    echo "<[string8][base_output_folder][$work/out/]>"
    echo '<[list_string8u][document_keys][key-one key-two key-three]>'
    echo '<[list_qz_config_folderpair][folder_pairs][]'
    n=0
    for folder in "$@"; do
      echo "<[qz_config_folderpair][element][$n]"
      echo "<[string8][input_folder][$work/in/$folder/]>"
      echo "<[string8][output_folder][$folder/]>"
      echo '<[list_string8][file_types][tgi tgb tgc tsb]>'
      echo '>'
      n=$((n + 1))
    done
    echo '>'
    echo '>'
    echo '>'
  } > "$out"
}

run() {  # $1: label, rest: input folders
  label=$1; shift
  config "$work/$label.qzc" "$@"
  rm -rf "$work/out"
  (
    cd "$work"
    [ -n "$limit_mb" ] && ulimit -v $((limit_mb * 1024))
    /usr/bin/time -f 'peak %M kB, wall %e s' "$exe" "$label.qzc" > "$label.log" 2> "$label.time" || true
  )
  peak=$(sed -n 's/^peak \([0-9]*\) kB.*/\1/p' "$work/$label.time")
  printf '%-22s peak RSS %6d MB' "$label" "$((${peak:-0} / 1024))"
  if grep -q "out of memory:" "$work/$label.time" "$work/$label.log"; then
    printf '   ENDED: %s\n' "$(grep -h "out of memory:" "$work/$label.time" "$work/$label.log" | head -1)"
  elif ! grep -q "errors" "$work/$label.log"; then
    printf '   ENDED without a summary (%s)\n' "$(tail -c 200 "$work/$label.time" | tr '\n' ' ')"
  else
    printf '   %s\n' "$(grep -hE "errors$|^ *[0-9]+ errors" "$work/$label.log" | tail -1 | sed 's/^ *//')"
  fi
  grep -hE "out of memory converting|loading '.*' failed|invalid geometry data" "$work/$label.log" |
    sed "s|$work/||; s/^/    /" | head -4
}

# $1: label, $2: the hostile file's folder; the valid file's pair second.
run_beside_valid() {
  label=$1
  config "$work/$label.qzc" "$2" valid
  rm -rf "$work/out"
  (
    cd "$work"
    [ -n "$limit_mb" ] && ulimit -v $((limit_mb * 1024))
    /usr/bin/time -f 'peak %M kB, wall %e s, exit %x' "$exe" "$label.qzc" > "$label.log" 2> "$label.time" || true
  )
  peak=$(sed -n 's/^peak \([0-9]*\) kB.*/\1/p' "$work/$label.time")
  wall=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$work/$label.time")
  code=$(sed -n 's/.*exit \([0-9]*\)$/\1/p' "$work/$label.time")
  signal=$(sed -n 's/^Command terminated by signal \([0-9]*\)/\1/p' "$work/$label.time")
  [ -n "$signal" ] && code="signal $signal"
  errors=$(sed -n 's/^.*:  *\([0-9][0-9]*\) errors$/\1/p' "$work/$label.log" | tail -1)
  valid=no
  [ -f "$work/out/valid/valid.qzb" ] && valid=yes
  printf '%-14s %7s s  peak RSS %5d MB  exit %-8s  summary errors %-4s  valid file converted: %s\n' "$label" \
    "${wall:-?}" "$((${peak:-0} / 1024))" "${code:-?}" "${errors:-none}" "$valid"
  grep -h "out of memory" "$work/$label.time" | head -1 | sed 's/^/    stderr: /'
  grep -h "ERROR:" "$work/$label.log" | sed "s|$work/||; s/^ *[0-9.]*-*[a-z0-9_]*: */    /" | head -4
}

table() {
  echo "files beyond the run's memory, each beside a valid file:"
  rows="packed_9m packed_64m text_9m floats_4900k bytes_4900k tgi_zeros tgb_zeros"
  case "${HOSTILE_TABLE:-1}" in 1) ;; *) rows=$HOSTILE_TABLE ;; esac
  for row in $rows; do
    run_beside_valid "$row" "$row"
  done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "$limit_mb" ] && echo "address-space limit: $limit_mb MB"
if [ -n "${HOSTILE_TABLE:-}" ]; then
  table
  echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
run empty empty
run tgi_fffffff0 tgi_fffffff0
run tgi_2g tgi_2g
run tgb_2g tgb_2g
run tgc_2g tgc_2g
[ "${HOSTILE_SINGLE:-0}" = 1 ] || run all_four tgi_fffffff0 tgb_2g tgc_2g tgi_2g
# Real content of 1.5 GB: under a lower limit, that file's out-of-memory line.
[ -z "$limit_mb" ] || run real_1536m_and_four real_1536m tgi_fffffff0 tgb_2g tgc_2g tgi_2g
table
ls -l "$work/in"/*/* | awk '{print "  " $5 " bytes  " $NF}' | sed "s|$work/||"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
