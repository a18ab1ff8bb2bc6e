#!/usr/bin/env bash
# `roduvo-cli write-save` of a 32 KB save (16-bit save RAM at 0x200000,
# both lanes) with its verification, at USB full-speed pace, paired run for
# run with its floor: the same command files sent to the same dumper, and
# the same reads, with nothing around them.
#
# The blocks come from an untimed run with the emulator's --record. The
# program sends every cpu_write as one command file: the init and the save
# RAM switch are one block each, and normal.nut (through its library,
# lib/save_ram.nut) puts ten words of the save in each cpu_write (ten
# blocks, 5 KB a file). The floor sends those files
# as the device takes them, each made, written in one piece, synced and
# closed (perl, one process for a run of them), which is the round trip a
# command costs on the link. Its reads are the job's, with dd: Info's
# identity and first 8 KB, the job runner's look at the identity, and the
# 32 KB of the save twice, kept before the write and read back after it,
# each where the job reads it (between the switch on and off). What the
# floor leaves out is what the program adds: its start, Info, the job
# runner, the script and its round trip to the runner for each of the
# 1,646 commands. The goal is the dumps' 1.05.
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
grep -q "n < 10" "$BUILD_DIR/mapper/lib/save_ram.nut" ||
    { echo "save_ram.nut no longer writes ten words a command: the floor below must follow it" >&2; exit 1; }

emu_mount "$dumper" --rom "$work/cart.md" --save "$work/old.srm" --throttle 1000 \
    --record "$work/blocks.bin"
"$cli" -q --drive "$dumper" write-save "$work/new.srm" >/dev/null
emu_unmount "$dumper"

# The floor, from the blocks: code (bytes 1..2), address (3..6) and value
# (9..10) of each, little-endian. A run of command files is one perl call
# with the offset and length of each file in the record.
od -An -v -tx1 -w512 "$work/blocks.bin" | cut -c1-33 | awk -v rec="$work/blocks.bin" \
    -v cmd="$dumper/CMD.CMD" -v rom="$dumper/DUMP.ROM" -v id="$dumper/Y-DRIVER.DMP" \
    -v window=$((window)) -v base=$((0x200000)) -v control=$((0xA130F1)) '
    function hex(s,    n, i) {
        n = 0
        for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return n
    }
    function send(first, blocks) { files = files " " first * 512 " " blocks * 512 }
    function flush_files() {
        if (files != "") printf "perl -MIO::Handle -e %s %s %s%s\n", "\047" sender "\047", rec, cmd, files
        files = ""
    }
    function flush_words(    i) {
        for (i = 0; i < words; i += 10) send(start + i, words - i < 10 ? words - i : 10)
        words = 0
    }
    function read_save() {
        flush_files()
        printf "dd if=%s of=/dev/null iflag=direct bs=%d skip=%d count=1 status=none\n", rom, window, base / window
    }
    BEGIN {
        sender = "open(my $r, \"<:raw\", shift) or die; my $c = shift; " \
            "while (my ($o, $n) = splice(@ARGV, 0, 2)) { " \
            "sysseek($r, $o, 0); sysread($r, my $b, $n) == $n or die; " \
            "open(my $f, \">:raw\", $c) or die; syswrite($f, $b) == $n or die; " \
            "$f->sync or die; close($f) or die }"
        print "#!/bin/sh"
        print "set -e"
        printf "dd if=%s of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none\n", id
        printf "dd if=%s of=/dev/null iflag=direct bs=8K count=1 status=none\n", rom
        printf "dd if=%s of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none\n", id
    }
    {
        code = $3 $2; address = hex($7 $6 $5 $4); value = hex($11 $10)
        word = code == "0613" && address >= base && address < base + window
        if (word) {
            if (!words) start = NR - 1
            words++
        } else {
            if (words) flush_words()
            # A save dump: the switch on, the save read, the switch off.
            if (code == "0613" && address == control && value == 0 && switched_on == NR - 1)
                read_save()
            send(NR - 1, 1)
            if (code == "0613" && address == control && value == 1) switched_on = NR
        }
    }
    END { flush_words(); flush_files() }' > "$work/floor.sh"
chmod +x "$work/floor.sh"
[ "$(grep -c "of=/dev/null iflag=direct bs=$((window))" "$work/floor.sh")" = 2 ] ||
    { cat "$work/floor.sh" >&2; echo "the floor does not read the save twice" >&2; exit 1; }

emu_mount "$dumper" --rom "$work/cart.md" --save "$work/old.srm" --throttle 1000 \
    --save-out "$work/after.srm"
res=$(PAIRED_WARMUP=0 paired "$cli -q --drive $dumper write-save $work/new.srm" "$work/floor.sh" 5)
emu_unmount "$dumper"
cmp -s "$work/after.srm" "$work/new.srm" || { echo "the save RAM does not hold the save written" >&2; exit 1; }
paired_row "write-save 32K (16-bit), verified, 1000 KB/s, vs the same command files (perl) and reads (dd)" \
    "$res" "<= 1.05"
