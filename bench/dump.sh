#!/usr/bin/env bash
# A full ROM dump with roduvo-cli against the emulated dumper, next to a raw
# uncached read of the same number of bytes from the same mount with dd.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/normal.md" --size 4M --seed 4
"$BUILD_DIR/roduvo-mkrom" "$work/ssf2.md" --size 5M --seed 5

for board in normal ssf2; do
    for throttle in 0 1000; do
        size=$([ $board = normal ] && echo 4M || echo 5M)
        options=(--rom "$work/$board.md" --board $board)
        [ "$throttle" = 0 ] || options+=(--throttle "$throttle")
        emu_mount "$work/dumper" "${options[@]}"
        dump="$BUILD_DIR/roduvo-cli --drive $work/dumper dump-rom -o $work/out.md --mapper $board --size $size"
        # The raw read: the same bytes in the same 128 KB pieces, with no
        # program around it (for 5 MB: the whole 4 MB bus, then 1 MB again).
        if [ $board = normal ]; then
            raw="dd if=$work/dumper/DUMP.ROM of=/dev/null iflag=direct bs=128K count=32 status=none"
        else
            printf '#!/bin/sh\ndd if=%s of=/dev/null iflag=direct bs=128K count=32 status=none\ndd if=%s of=/dev/null iflag=direct bs=128K skip=4 count=8 status=none\n' \
                "$work/dumper/DUMP.ROM" "$work/dumper/DUMP.ROM" > "$work/raw.sh"
            chmod +x "$work/raw.sh"
            raw="$work/raw.sh"
        fi
        runs=$([ "$throttle" = 0 ] && echo 10 || echo 3)
        t_dump=$(mean_seconds "$dump" $runs)
        t_raw=$(mean_seconds "$raw" $runs)
        cmp -s "$work/out.md" "$work/$board.md" || { echo "dump differs from the cartridge" >&2; exit 1; }
        pace=$([ "$throttle" = 0 ] && echo "unthrottled" || echo "${throttle} KB/s")
        row "dump $size $board, $pace, vs dd iflag=direct" "$(secs "$t_dump")" "$(secs "$t_raw")" \
            "$(ratio "$t_dump" "$t_raw")" "$([ "$throttle" = 0 ] && echo "-" || echo "<= 1.05")"
        emu_unmount "$work/dumper"
    done
done

# Verification streams with the read: at 2000 KB/s the whole command should
# take no more than the raw read plus a little (dd / Roduvo >= 0.97).
emu_mount "$work/dumper" --rom "$work/normal.md" --throttle 2000
dump="$BUILD_DIR/roduvo-cli --drive $work/dumper dump-rom -o $work/out.md --mapper normal --size 4M"
raw="dd if=$work/dumper/DUMP.ROM of=/dev/null iflag=direct bs=128K count=32 status=none"
t_dump=$(mean_seconds "$dump" 5)
t_raw=$(mean_seconds "$raw" 5)
cmp -s "$work/out.md" "$work/normal.md" || { echo "dump differs from the cartridge" >&2; exit 1; }
row "dump 4M normal, 2000 KB/s, vs dd iflag=direct" "$(secs "$t_dump")" "$(secs "$t_raw")" \
    "$(ratio "$t_dump" "$t_raw")" "dd / Roduvo = $(ratio "$t_raw" "$t_dump") (>= 0.97)"
emu_unmount "$work/dumper"
