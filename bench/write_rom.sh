#!/usr/bin/env bash
# `roduvo-cli write-rom` of a 1 MB ROM onto an emulated S29GL064N at USB
# full-speed pace (1000 KB/s), paired run for run with its floor, quiet and
# with every core busy; then a rewrite of that image with one 64 KB sector
# changed, paired with the first write.
#
# The floor is the job's own traffic with nothing around it: the command
# files and the reads of an untimed run, taken from that run's system calls
# (strace: each CMD.CMD written, each read of DUMP.ROM and Y-DRIVER.DMP, in
# order) and the blocks the emulator received (--record), sent again the way
# the device takes them: each command file made, written in one piece, synced
# and closed, each read a file opened, read at its offset and closed (one perl
# process for all of it). The chip's erase and program times are scaled to
# nothing (--flash-time-scale 0) on both sides, so that the floor, which
# does not wait, sends nothing to a busy chip and leaves the flash as the
# program does; the engine still waits half of the chip's own typical erase
# time before its first poll, which the ratio includes. What the floor leaves
# out is the program: its start, the identification's logic, the plan, the
# polls' decisions, the agreement of the old contents' two reads and the
# compare of the read-back.
#
# A write moves about 336 MB of command blocks (688,000 bus writes of 512
# bytes), about six minutes at this pace, and so does its floor: the rows run
# FLASH_PAIRS pairs each (default 2), without a warm-up.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
pairs=${FLASH_PAIRS:-2}
# FLASH_SIZE and FLASH_KBPS try the script out smaller and faster.
size=${FLASH_SIZE:-1M}
kbps=${FLASH_KBPS:-1000}
command -v strace >/dev/null || { echo "bench/write_rom.sh needs strace (make deps)" >&2; exit 1; }
cli=$BUILD_DIR/roduvo-cli
dumper=$work/dumper
"$BUILD_DIR/roduvo-mkrom" "$work/old.md" --size 4M --seed 21 --title "OLD IMAGE"
"$BUILD_DIR/roduvo-mkrom" "$work/new.md" --size "$size" --seed 22 --title "NEW IMAGE"
bytes=$(stat -c %s "$work/new.md")
# The same image with its sector at 0x40000 of other bytes.
cp "$work/new.md" "$work/changed.md"
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/sector.bin" --size 64K --seed 23
dd if="$work/sector.bin" of="$work/changed.md" bs=64K seek=4 conv=notrunc status=none
flash=(--flash s29gl064n --throttle "$kbps" --flash-time-scale 0)

# The dumper remounted before every timed run, holding what the run is to
# find: the old image, or (second row, every other run) the first file.
cat > "$work/mount.sh" <<EOF
#!/bin/sh
# mount.sh IMAGE: the emulated dumper at $dumper, holding IMAGE.
mounted() {
    awk -v d="$dumper" '\$5 == d && / - fuse\.roduvo-emu / { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}
if mounted; then
    fusermount3 -u "$dumper" 2>/dev/null || fusermount3 -uz "$dumper"
fi
while mounted; do sleep 0.05; done
[ -e "$work/emu.pid" ] && while kill -0 "\$(cat "$work/emu.pid")" 2>/dev/null; do sleep 0.05; done
mkdir -p "$dumper"
setsid "$BUILD_DIR/roduvo-emu" "$dumper" --foreground ${flash[*]} --rom "\$1" \\
    --rom-out "$work/out.md" \${MOUNT_EXTRA:-} </dev/null >/dev/null 2>&1 &
echo \$! > "$work/emu.pid"
i=0
until mounted; do
    i=\$((i + 1)); [ \$i -lt 500 ] || { echo "no dumper at $dumper" >&2; exit 1; }
    sleep 0.02
done
EOF
chmod +x "$work/mount.sh"
# Alternates: the first file for the rewrite, the old image for the first
# write it is paired with.
cat > "$work/mount-alternating.sh" <<EOF
#!/bin/sh
if [ -e "$work/next-is-old" ]; then rm "$work/next-is-old"; exec "$work/mount.sh" "$work/old.md"; fi
touch "$work/next-is-old"
exec "$work/mount.sh" "$work/new.md"
EOF
chmod +x "$work/mount-alternating.sh"
# Unmounted, and the emulator gone (it writes --rom-out as it ends).
unmount() {
    fusermount3 -u "$dumper" 2>/dev/null || true
    while emu_is_mounted "$dumper"; do sleep 0.05; done
    while kill -0 "$(cat "$work/emu.pid")" 2>/dev/null; do sleep 0.05; done
}

# The untimed run the floor is made from.
MOUNT_EXTRA="--record $work/blocks.bin" "$work/mount.sh" "$work/old.md"
strace -ff -ttt -y -qq -e trace=write,pread64 -o "$work/trace" \
    "$cli" -q --drive "$dumper" write-rom "$work/new.md" >/dev/null
unmount
cmp -s <(head -c "$bytes" "$work/out.md") "$work/new.md" ||
    { echo "the untimed write did not leave the file on the flash" >&2; exit 1; }
# W BYTES (a command file), R OFFSET LENGTH (DUMP.ROM), I OFFSET LENGTH
# (Y-DRIVER.DMP), in time order over the program's threads.
cat "$work"/trace.* | perl -ne '
    if (/^(\S+) write\(\d+<[^>]*\/CMD\.CMD>, .*\) = (\d+)$/) { print "$1 W $2\n" }
    elsif (/^(\S+) pread64\(\d+<[^>]*\/DUMP\.ROM>, .*, (\d+), (\d+)\) = (\d+)$/) { print "$1 R $3 $4\n" }
    elsif (/^(\S+) pread64\(\d+<[^>]*\/Y-DRIVER\.DMP>, .*, (\d+), (\d+)\) = (\d+)$/) { print "$1 I $3 $4\n" }' |
    sort -n -k1,1 | cut -d' ' -f2- > "$work/floor.plan"
written=$(awk '$1 == "W" { n += $2 } END { print n + 0 }' "$work/floor.plan")
[ "$written" = "$(stat -c %s "$work/blocks.bin")" ] ||
    { echo "the traced command files ($written bytes) are not the blocks received" >&2; exit 1; }
cat > "$work/floor.sh" <<EOF
#!/bin/sh
exec perl -MIO::Handle -e '
    my (\$plan, \$record, \$dir) = @ARGV;
    open(my \$p, "<", \$plan) or die; open(my \$r, "<:raw", \$record) or die;
    while (<\$p>) {
        my (\$op, \$a, \$b) = split;
        if (\$op eq "W") {
            sysread(\$r, my \$blocks, \$a) == \$a or die;
            open(my \$f, ">:raw", "\$dir/CMD.CMD") or die; syswrite(\$f, \$blocks) == \$a or die;
            \$f->sync or die; close(\$f) or die;
        } else {
            open(my \$f, "<:raw", \$dir . (\$op eq "R" ? "/DUMP.ROM" : "/Y-DRIVER.DMP")) or die;
            sysseek(\$f, \$a, 0); sysread(\$f, my \$bytes, \$b) == \$b or die; close(\$f);
        }
    }' "$work/floor.plan" "$work/blocks.bin" "$dumper"
EOF
chmod +x "$work/floor.sh"
# The floor leaves the flash as the program does.
"$work/mount.sh" "$work/old.md"
"$work/floor.sh"
unmount
cmp -s <(head -c "$bytes" "$work/out.md") "$work/new.md" ||
    { echo "the floor did not leave the file on the flash: it is not the job's traffic" >&2; exit 1; }

write="$cli -q --drive $dumper write-rom $work/new.md"
rewrite="$cli -q --drive $dumper write-rom $work/changed.md"
files=$(awk '$1 == "W"' "$work/floor.plan" | wc -l)
reads=$(awk '$1 != "W"' "$work/floor.plan" | wc -l)
mb=$(awk -v n="$written" 'BEGIN { printf "%.0f", n / 1048576 }')
res=$(PAIRED_WARMUP=0 paired "$write" "$work/floor.sh" "$pairs" "$work/mount.sh $work/old.md")
paired_row "write-rom $size to an s29gl064n, $kbps KB/s, vs the same $files command files ($mb MB) and $reads reads (perl), $pairs pairs" \
    "$res" "<= 1.05"
load_start
res=$(PAIRED_WARMUP=0 paired "$write" "$work/floor.sh" "$pairs" "$work/mount.sh $work/old.md")
load_stop
paired_row "write-rom $size to an s29gl064n, $kbps KB/s, $LOAD_PROCESSES busy processes beside both, vs the same command files and reads, $pairs pairs" \
    "$res" "<= 1.05"
rm -f "$work/next-is-old"
res=$(PAIRED_WARMUP=0 paired "$rewrite" "$write" "$pairs" "$work/mount-alternating.sh")
paired_row "write-rom of that image with one 64 KB sector changed vs the first write, $kbps KB/s, $pairs pairs" \
    "$res" "<= 0.1"
rm -f "$work/next-is-old"
load_start
res=$(PAIRED_WARMUP=0 paired "$rewrite" "$write" "$pairs" "$work/mount-alternating.sh")
load_stop
paired_row "write-rom, one 64 KB sector changed vs the first write, $kbps KB/s, $LOAD_PROCESSES busy processes beside both, $pairs pairs" \
    "$res" "<= 0.1"
unmount
