#!/usr/bin/env bash
# A full firmware update (version 309 to 310, every page written) against
# its floor: the 5 s restart countdown, 100 ms for each of the 31 erases, and
# the final restart the update waits out to say what the dumper runs now
# (the emulator's restart takes 1.5 s).
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
floor=9.6
runs=3
total=0
for i in $(seq 1 $runs); do
    emu_mount "$work/dumper" --firmware 309
    start=$(date +%s.%N)
    "$BUILD_DIR/roduvo-cli" --drive "$work/dumper" update-firmware > "$work/out.txt"
    end=$(date +%s.%N)
    grep -q "Firmware now: GEN_PCB02_FW310" "$work/out.txt" || { cat "$work/out.txt" >&2; exit 1; }
    total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { print t + e - s }')
    emu_unmount "$work/dumper"
done
mean=$(awk -v t="$total" -v n=$runs 'BEGIN { print t / n }')
row "firmware update 309 to 310, vs floor (5 s + 31 x 100 ms + 1.5 s restart)" "$(secs "$mean")" "$(secs $floor)" \
    "$(ratio "$mean" $floor)" "<= 1.05"
