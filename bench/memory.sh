#!/usr/bin/env bash
# Peak memory of a 40 Mbit dump against the program's idle memory (the same
# program answering `info`); the difference should be about the image. The
# job runner, which loads the Squirrel library, is a process of its own:
# /usr/bin/time reports the larger of the two.
# Then the CLI's own peak with a DAT of 250,000 entries (`info --dat`, which
# needs no runner): the first load, which reads the DAT and writes its index
# to the cache, and the load from the cache, each against `info` without a
# DAT. Every figure is the largest of three runs.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 40Mbit --seed 9
emu_mount "$work/dumper" --rom "$work/cart.md" --board ssf2
cli=$BUILD_DIR/roduvo-cli

# peak_of N PREPARE COMMAND...: the largest peak of N runs, PREPARE before each
peak_of() {
    local n=$1 prepare=$2 i kb most=0
    shift 2
    for ((i = 0; i < n; i++)); do
        eval "$prepare"
        kb=$(peak_kb "$@")
        [ "$kb" -le "$most" ] || most=$kb
    done
    echo "$most"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

idle=$(peak_of 3 : "$cli" --drive "$work/dumper" info)
dump=$(peak_of 3 : "$cli" --drive "$work/dumper" dump-rom -o "$work/out.md")
cmp -s "$work/out.md" "$work/cart.md" || { echo "dump differs" >&2; exit 1; }
extra=$((dump - idle))
row "peak memory, 40 Mbit dump vs idle (info)" "$((dump / 1024)) MB" "$((idle / 1024)) MB" \
    "+$((extra / 1024)) MB" "the larger of the CLI (+ the 5 MB image) and the job runner (the Squirrel library, libcodeblocks)"

entries=250000
"$(dirname "$0")/make-dats" "$work/large" $entries
dat=$work/large/logiqx.dat
what="DAT of $entries entries ($(($(stat -c %s "$dat") >> 20)) MB logiqx)"
"$cli" --drive "$work/dumper" info --dat "$dat" > "$work/info.txt"
grep -q "^Size: " "$work/info.txt" || { cat "$work/info.txt" >&2; exit 1; }
first=$(peak_of 3 "rm -rf $XDG_CACHE_HOME" "$cli" --drive "$work/dumper" info --dat "$dat")
cached=$(peak_of 3 : "$cli" --drive "$work/dumper" info --dat "$dat")
row "peak memory of roduvo-cli info, first load of a $what vs no DAT" "$(mib "$first")" \
    "$(mib "$idle")" "+$(mib $((first - idle)))" "<= 60 MiB"
row "peak memory of roduvo-cli info, $what from the cache vs no DAT" "$(mib "$cached")" \
    "$(mib "$idle")" "+$(mib $((cached - idle)))" "<= 60 MiB"
