#!/usr/bin/env bash
# A full ROM dump of each board with roduvo-cli, at USB full-speed pace
# (1000 KB/s) and twice that, paired run for run with its floor: the same
# requests to the same dumper with nothing around them.
#
# The floor comes from an untimed dump of the same cartridge: the emulator
# logs every read of Y-DRIVER.DMP and DUMP.ROM and every write of CMD.CMD as
# they were asked (--log-requests) and records the command blocks
# (--record). One perl process then makes those requests again, in order:
# each read at its offset and of its length, on a file kept open as the job
# runner keeps DUMP.ROM; each command file made, written in one piece,
# synced and closed, as the device takes it. What the floor leaves out is
# the program: its start, the job runner, the script engine, the script and
# its round trips, writing and verifying the image. A bank switch that
# waited for bytes read ahead of it shows here as a read the floor has too
# (it was asked) and as time the dump spends on it.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/normal.md" --size 4M --seed 4
"$BUILD_DIR/roduvo-mkrom" "$work/ssf2-4M.md" --size 4M --seed 6
"$BUILD_DIR/roduvo-mkrom" "$work/ssf2-5M.md" --size 5M --seed 5
"$BUILD_DIR/roduvo-mkrom" "$work/main.md" --size 2M --seed 7
"$BUILD_DIR/roduvo-mkrom" "$work/second.md" --size 256K --seed 8 --title "LOCK-ON PART"
cli=$BUILD_DIR/roduvo-cli
dumper=$work/dumper

# board_row NAME SIZE THROTTLE IMAGE EXPECTED [EMULATOR OPTIONS...]
# EXPECTED is the file the dump must equal.
board_row() {
    local board=$1 size=$2 throttle=$3 expected=$4
    shift 4
    emu_mount "$dumper" --board "$board" --throttle "$throttle" "$@" \
        --log-requests "$work/requests.log" --record "$work/blocks.bin"
    "$cli" -q --drive "$dumper" dump-rom -o "$work/out.md" --mapper "$board" --size "$size" \
        >/dev/null
    emu_unmount "$dumper"
    cmp -s "$work/out.md" "$expected" || { echo "the $board dump differs from the cartridge" >&2; exit 1; }
    emu_mount "$dumper" --board "$board" --throttle "$throttle" "$@"
    dump="$cli -q --drive $dumper dump-rom -o $work/out.md --mapper $board --size $size"
    floor="perl $(cd "$(dirname "$0")" && pwd)/replay.pl $work/requests.log $work/blocks.bin $dumper"
    if [ -n "${LOADED:-}" ]; then
        load_start
        res=$(paired "$dump" "$floor" 5)
        load_stop
    else
        res=$(paired "$dump" "$floor" 5)
    fi
    emu_unmount "$dumper"
    cmp -s "$work/out.md" "$expected" || { echo "the $board dump differs from the cartridge" >&2; exit 1; }
    local reads writes
    reads=$(grep -c '^READ DUMP.ROM' "$work/requests.log")
    writes=$(grep -c '^WRITE' "$work/requests.log")
    writes="$writes command file$([ "$writes" = 1 ] || echo s)"
    paired_row "dump $size $board, $throttle KB/s${LOADED:+, $LOAD_PROCESSES busy processes beside both}, vs the same $reads reads and $writes" \
        "$res" "${GOAL:-<= 1.02}"
}

cat "$work/main.md" "$work/second.md" > "$work/lockon.md"
for throttle in 1000 2000; do
    board_row ssf2 4M $throttle "$work/ssf2-4M.md" --rom "$work/ssf2-4M.md"
    board_row ssf2 5M $throttle "$work/ssf2-5M.md" --rom "$work/ssf2-5M.md"
    board_row normal 4M $throttle "$work/normal.md" --rom "$work/normal.md"
    board_row lockon 2304K $throttle "$work/lockon.md" --rom "$work/main.md" \
        --lockon-rom "$work/second.md"
done
LOADED=1 GOAL="<= 1.05" board_row ssf2 5M 2000 "$work/ssf2-5M.md" --rom "$work/ssf2-5M.md"
