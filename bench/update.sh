#!/usr/bin/env bash
# A full firmware update (version 309 to 310, every page written), paired
# run for run with its floor: `sleep` for the 5 s restart countdown, 100 ms
# for each of the 31 erases, and the final restart the update waits out to
# say what the dumper runs now (the emulator's restart takes 1.5 s), 9.6 s in
# all. Before each update a dumper on 309 is plugged in; before each sleep it
# is unplugged, once the update is seen to have ended on 310. Five pairs of
# about 10 s each: enough for a median, under two minutes.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
floor=9.6

# Plugs in a dumper on 309 before an update; unplugs it before the sleep
# that follows, and checks the update's last line.
next_run() {
    if emu_is_mounted "$work/dumper"; then
        emu_unmount "$work/dumper"
        grep -q "Firmware now: GEN_PCB02_FW310" "$work/out.txt" || { cat "$work/out.txt" >&2; return 1; }
    else
        emu_mount "$work/dumper" --firmware 309
    fi
}
export PAIRED_OUTPUT=$work/out.txt
res=$(PAIRED_WARMUP=0 paired "$BUILD_DIR/roduvo-cli --drive $work/dumper update-firmware" \
    "sleep $floor" 5 next_run)
paired_row "firmware update 309 to 310, vs floor (sleep 9.6 s: 5 s + 31 x 100 ms + 1.5 s restart)" \
    "$res" "<= 1.015"
