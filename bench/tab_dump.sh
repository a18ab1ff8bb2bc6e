#!/usr/bin/env bash
# The desktop program's dump (roduvo-tab-dump: the MD tab shown offscreen,
# Dump pushed, ended with the job) of a 4 MB cartridge, unthrottled, with a
# board script that prints 100,000 lines before it reads, paired run for run
# with the same dump by the plain script. Both scripts are the user's
# normal.nut (the board folder under XDG_DATA_HOME), so the two runs differ
# in the lines alone.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
lines=100000
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 4M --seed 6
emu_mount "$work/dumper" --rom "$work/cart.md"

# The board folder is <data>/<organisation>/<application>/mapper.
folder="roduvo/mapper"
mkdir -p "$work/plain/$folder" "$work/lines/$folder"
cp "$BUILD_DIR/mapper/normal.nut" "$work/plain/$folder/normal.nut"
awk -v lines=$lines '
    { print }
    /^function cpu_dump\(/ {
        printf "    for (local i = 0; i < %d; i++)\n", lines
        print "        print(\"line \" + i + \" of the board script\x27s output\");"
    }' "$BUILD_DIR/mapper/normal.nut" > "$work/lines/$folder/normal.nut"
grep -q "i < $lines" "$work/lines/$folder/normal.nut" || { echo "no cpu_dump in normal.nut" >&2; exit 1; }

dump="$BUILD_DIR/tools/roduvo-tab-dump --drive $work/dumper --board normal --size 4M $work/out.md"
res=$(paired "env XDG_DATA_HOME=$work/lines $dump" "env XDG_DATA_HOME=$work/plain $dump" 5)
cmp -s "$work/out.md" "$work/cart.md" || { echo "dump differs from the cartridge" >&2; exit 1; }
read -r t_lines t_plain r_med r_min <<<"$res"
row "desktop dump 4M normal, unthrottled, script printing $lines lines vs none" \
    "$(secs "$t_lines")" "$(secs "$t_plain")" \
    "$(awk -v m="$r_med" -v l="$r_min" -v d="$(awk -v a="$t_lines" -v b="$t_plain" 'BEGIN { print a - b }')" \
        'BEGIN { printf "%.3f (%.3f), %+.2f s", m, l, d }')" "<= 2 s longer"
