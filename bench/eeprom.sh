#!/usr/bin/env bash
# Serial EEPROM saves through roduvo-cli, each paired run for run with its
# floor: the same command files and reads sent to the same dumper, the way
# the device takes them, with nothing around them (roduvo-bus-replay: a
# command file created, written in one piece, synced and closed; a read
# opened uncached, read at its offset, closed).
#
#   dump-save of Brian Lara Cricket 96 (its 8 KB 24C65 on the Codemasters
#   wiring), auto: Info, the chip read twice (it holds a save)
#   write-save to Wonder Boy in Monster World (its 128-byte X24C01 on the
#   Sega wiring), auto: Info, the save kept, the write, the read-back
#
# Each floor comes from an untimed run of its command: the emulator's
# --record gives the blocks in the order they came, strace (one file per
# thread: the job's thread alone speaks to the dumper) the size of every
# command file and the file, offset and length of every read, in the
# program's order. What the floor leaves out is the program's own: its
# start, Info's lookups, the dumper's lock, the checks that the drive is
# still the dumper, and the engine's work between two round trips.
# Unthrottled: the emulator answers as fast as FUSE lets it; the rows run
# again with a busy process on every core. EEPROM_PAIRS sets the pairs of
# the 8 KB rows (default 3: one run is over a minute), EEPROM_WRITE_PAIRS
# those of the write (default 15: a run is about a second, and noisy).
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
cli=$BUILD_DIR/roduvo-cli
replay=$BUILD_DIR/tools/roduvo-bus-replay
command -v strace >/dev/null || { echo "bench/eeprom.sh needs strace (make deps)" >&2; exit 1; }
dumper=$work/dumper

"$BUILD_DIR/roduvo-mkrom" "$work/lara.md" --size 2M --serial "GM T-120146-00" --checksum 0x9A5C
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/lara.eep" --size 8192 --seed 21
"$BUILD_DIR/roduvo-mkrom" "$work/wboy.md" --size 1M --serial "GM G-4060  -00" --checksum 0x9D79
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/wboy.eep" --size 128 --seed 22
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/new.eep" --size 128 --seed 23

# floor NAME "EMULATOR OPTIONS" COMMAND...: runs COMMAND once on a dumper
# mounted with the options, recorded and traced, and makes $work/NAME.trace
# (the operations) and $work/NAME.blocks (the blocks) of it.
floor() {
    local name=$1 options=$2
    shift 2
    # shellcheck disable=SC2086
    emu_mount "$dumper" $options --record "$work/$name.blocks"
    rm -f "$work/$name.strace".*
    strace -ff -qq -y -s 0 -e trace=write,pread64 -o "$work/$name.strace" "$@" >/dev/null
    emu_unmount "$dumper"
    local threads
    threads=$(grep -l -F "<$dumper/" "$work/$name.strace".* || true)
    [ "$(echo "$threads" | grep -c .)" = 1 ] ||
        { echo "$name: not one thread speaks to the dumper: $threads" >&2; exit 1; }
    perl -ne '
        BEGIN { $root = shift(@ARGV) . "/" }
        next unless /^(write|pread64)\(\d+<\Q$root\E([^>]*)>, [^,]*, (\d+)(?:, (\d+))?\) = (\d+)/;
        if ($1 eq "write" && $2 eq "CMD.CMD") { print "W ", $3 / 512, "\n" }
        elsif ($1 eq "pread64") { print "R $2 $4 $3\n" }' "$dumper" $threads >"$work/$name.trace"
    local files reads blocks
    files=$(grep -c '^W' "$work/$name.trace")
    reads=$(grep -c '^R' "$work/$name.trace")
    blocks=$(awk '/^W/ { n += $2 } END { print n }' "$work/$name.trace")
    [ "$blocks" = $(($(stat -c %s "$work/$name.blocks") / 512)) ] ||
        { echo "$name: the trace sends $blocks blocks, the record holds others" >&2; exit 1; }
    echo "$name: $files command files ($blocks blocks), $reads reads" >&2
}

lara_dump="$cli -q --drive $dumper dump-save -o $work/lara.srm"
wboy_write="$cli -q --drive $dumper write-save $work/new.eep"
lara_emu="--rom $work/lara.md --eeprom codemasters:24c65 --save $work/lara.eep"
# The chip's write cycle takes no time here: the program polls each page
# until the chip answers, and the floor would replay the polls of its traced
# (slower) run, fewer than a run at full speed needs, and so not wait the
# cycles out. With none, both poll once a page; an X24C01's 32 cycles of up
# to 5 ms add the same to both.
wboy_emu="--rom $work/wboy.md --eeprom sega:x24c01 --save $work/wboy.eep --eeprom-write-us 0"
# shellcheck disable=SC2086
floor lara "$lara_emu" $lara_dump
# shellcheck disable=SC2086
floor wboy "$wboy_emu" $wboy_write

# rows LABEL: both rows, paired with their floors.
rows() {
    local label=$1 res
    # shellcheck disable=SC2086
    emu_mount "$dumper" $lara_emu
    res=$(PAIRED_WARMUP=0 paired "$lara_dump" "$replay $dumper $work/lara.trace $work/lara.blocks" \
        "${EEPROM_PAIRS:-3}")
    emu_unmount "$dumper"
    cmp -s "$work/lara.srm" "$work/lara.eep" || { echo "the dump is not the EEPROM's bytes" >&2; exit 1; }
    paired_row "dump-save 8K 24C65 (codemasters), read twice, unthrottled$label, vs the same command files and reads" \
        "$res" "<= 1.05"
    # shellcheck disable=SC2086
    emu_mount "$dumper" $wboy_emu --save-out "$work/after.eep"
    res=$(paired "$wboy_write" "$replay $dumper $work/wboy.trace $work/wboy.blocks" \
        "${EEPROM_WRITE_PAIRS:-15}")
    emu_unmount "$dumper"
    cmp -s "$work/after.eep" "$work/new.eep" || { echo "the EEPROM does not hold the save written" >&2; exit 1; }
    paired_row "write-save 128 B X24C01 (sega), verified, unthrottled$label, vs the same command files and reads" \
        "$res" "<= 1.05"
}

rows ""
load_start
rows ", under CPU load"
load_stop
