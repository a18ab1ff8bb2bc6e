#!/usr/bin/env bash
# A full firmware update (version 309 to 310, every page written) against
# its floor: the 5 s restart countdown plus 100 ms for each of the 31 erases.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
floor=8.1
runs=3
total=0
for i in $(seq 1 $runs); do
    emu_mount "$work/dumper" --firmware 309
    start=$(date +%s.%N)
    "$BUILD_DIR/roduvo-cli" --drive "$work/dumper" update-firmware > "$work/out.txt"
    end=$(date +%s.%N)
    grep -q "Update firmware successful." "$work/out.txt" || { cat "$work/out.txt" >&2; exit 1; }
    total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { print t + e - s }')
    emu_unmount "$work/dumper"
done
mean=$(awk -v t="$total" -v n=$runs 'BEGIN { print t / n }')
row "firmware update 309 to 310, vs floor (5 s + 31 x 100 ms)" "$(secs "$mean")" "$(secs $floor)" \
    "$(ratio "$mean" $floor)" "<= 1.05"
