#!/usr/bin/env bash
# `roduvo-cli write-save` of a 32 KB save (16-bit save RAM at 0x200000,
# both lanes) with its verification, at USB full-speed pace, paired run for
# run with its floor: the same command blocks written to the same dumper in
# the same writes, and the same reads, with dd and nothing around them.
#
# The blocks come from an untimed run with the emulator's --record. The
# program sends every cpu_write as one command file, in one write: the
# init and the save RAM switch are one block each, and normal.nut puts ten
# words of the save in each cpu_write (ten blocks, 5 KB a write). The floor
# replays them in those writes with dd oflag=direct (the lone blocks of a
# row through one dd, bs=512; the words bs=5120 and the remainder). Its
# reads are the job's: Info's identity and first 8 KB, the job runner's
# look at the identity, and the 32 KB of the save twice, kept before the
# write and read back after it, each where the job reads it (between the
# switch on and off). What the floor leaves out is what the program adds: its
# start, Info, the job runner, the script, and opening, syncing and closing
# a command file for each of the 1,646 commands, as the device wants. The
# goal is the dumps' 1.05: unthrottled the whole job takes under 0.5 s
# here, and a file of its own per command costs no more at this pace than
# dd's plain write (5.25 against 5.28 ms a command file, 5 ms of it the
# link's), so a job that keeps the link busy gets there.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
window=0x8000
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 4M --seed 11 --save-ram-type 0xE0 \
    --save-ram-start 0x200000 --save-ram-end $((0x200000 + window - 1))
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/old.srm" --size $((window)) --seed 12
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/new.srm" --size $((window)) --seed 13
cli=$BUILD_DIR/roduvo-cli
dumper=$work/dumper
grep -q "n < 10" "$BUILD_DIR/mapper/normal.nut" ||
    { echo "normal.nut no longer writes ten words a command: the floor below must follow it" >&2; exit 1; }

emu_mount "$dumper" --rom "$work/cart.md" --save "$work/old.srm" --throttle 1000 \
    --record "$work/blocks.bin"
"$cli" -q --drive "$dumper" write-save "$work/new.srm" >/dev/null
emu_unmount "$dumper"

# The floor, from the blocks: code (bytes 1..2), address (3..6) and value
# (9..10) of each, little-endian.
od -An -v -tx1 -w512 "$work/blocks.bin" | cut -c1-33 | awk -v rec="$work/blocks.bin" \
    -v cmd="$dumper/CMD.CMD" -v rom="$dumper/DUMP.ROM" -v id="$dumper/Y-DRIVER.DMP" \
    -v window=$((window)) -v base=$((0x200000)) -v control=$((0xA130F1)) '
    function hex(s,    n, i) {
        n = 0
        for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return n
    }
    function flush_lone() {
        if (lone) printf "dd if=%s of=%s oflag=direct bs=512 skip=%d count=%d status=none\n", rec, cmd, start, lone
        lone = 0
    }
    function flush_words(    whole, rest) {
        whole = int(words / 10); rest = words % 10
        if (whole) printf "dd if=%s of=%s oflag=direct iflag=skip_bytes bs=5120 skip=%d count=%d status=none\n", rec, cmd, start * 512, whole
        if (rest) printf "dd if=%s of=%s oflag=direct iflag=skip_bytes bs=%d skip=%d count=1 status=none\n", rec, cmd, rest * 512, (start + whole * 10) * 512
        words = 0
    }
    function read_save() {
        printf "dd if=%s of=/dev/null iflag=direct bs=%d skip=%d count=1 status=none\n", rom, window, base / window
    }
    BEGIN {
        print "#!/bin/sh"
        printf "dd if=%s of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none\n", id
        printf "dd if=%s of=/dev/null iflag=direct bs=8K count=1 status=none\n", rom
        printf "dd if=%s of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none\n", id
    }
    {
        code = $3 $2; address = hex($7 $6 $5 $4); value = hex($11 $10)
        word = code == "0613" && address >= base && address < base + window
        if (word) {
            if (lone) flush_lone()
            if (!words) start = NR - 1
            words++
        } else {
            if (words) flush_words()
            # A save dump: the switch on, the save read, the switch off.
            if (code == "0613" && address == control && value == 0 && switched_on == NR - 1) {
                flush_lone()
                read_save()
            }
            if (!lone) start = NR - 1
            lone++
            if (code == "0613" && address == control && value == 1) switched_on = NR
        }
    }
    END { flush_words(); flush_lone() }' > "$work/floor.sh"
chmod +x "$work/floor.sh"
[ "$(grep -c "of=/dev/null iflag=direct bs=$((window))" "$work/floor.sh")" = 2 ] ||
    { cat "$work/floor.sh" >&2; echo "the floor does not read the save twice" >&2; exit 1; }

emu_mount "$dumper" --rom "$work/cart.md" --save "$work/old.srm" --throttle 1000 \
    --save-out "$work/after.srm"
res=$(PAIRED_WARMUP=0 paired "$cli -q --drive $dumper write-save $work/new.srm" "$work/floor.sh" 5)
emu_unmount "$dumper"
cmp -s "$work/after.srm" "$work/new.srm" || { echo "the save RAM does not hold the save written" >&2; exit 1; }
paired_row "write-save 32K (16-bit), verified, 1000 KB/s, vs the same command blocks and reads with dd" \
    "$res" "<= 1.05"
