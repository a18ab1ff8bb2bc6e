#!/usr/bin/env bash
# A full ROM dump with roduvo-cli against the emulated dumper, paired run for
# run with a raw uncached read of the same bytes from the same mount with dd
# (read once: --reads 1 where nothing confirms the cartridge; bench/reads.sh
# has the dumps that read again):
# unthrottled and at USB full-speed pace, at 2000 KB/s quiet and with every
# core kept busy by another process, and at 1000 KB/s with a DAT of
# 250,000 entries whose index is in the cache already.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/normal.md" --size 4M --seed 4
"$BUILD_DIR/roduvo-mkrom" "$work/ssf2.md" --size 5M --seed 5
cli=$BUILD_DIR/roduvo-cli
same() { cmp -s "$work/out.md" "$work/$1.md" || { echo "dump differs from the cartridge" >&2; exit 1; }; }
# The raw read of a 4 MB dump: the same 128 KB pieces, no program around them.
raw4="dd if=$work/dumper/DUMP.ROM of=/dev/null iflag=direct bs=128K count=32 status=none"

for board in normal ssf2; do
    for throttle in 0 1000; do
        size=$([ $board = normal ] && echo 4M || echo 5M)
        options=(--rom "$work/$board.md" --board $board)
        [ "$throttle" = 0 ] || options+=(--throttle "$throttle")
        emu_mount "$work/dumper" "${options[@]}"
        dump="$cli --drive $work/dumper dump-rom -o $work/out.md --mapper $board --size $size --reads 1"
        if [ $board = normal ]; then
            raw=$raw4
        else
            # 5 MB: the whole 4 MB bus, then 1 MB again.
            printf '#!/bin/sh\ndd if=%s of=/dev/null iflag=direct bs=128K count=32 status=none\ndd if=%s of=/dev/null iflag=direct bs=128K skip=4 count=8 status=none\n' \
                "$work/dumper/DUMP.ROM" "$work/dumper/DUMP.ROM" > "$work/raw.sh"
            chmod +x "$work/raw.sh"
            raw="$work/raw.sh"
        fi
        pairs=$([ "$throttle" = 0 ] && echo 10 || echo 5)
        res=$(paired "$dump" "$raw" $pairs)
        same $board
        pace=$([ "$throttle" = 0 ] && echo "unthrottled" || echo "${throttle} KB/s")
        paired_row "dump $size $board, $pace, vs dd iflag=direct" "$res" \
            "$([ "$throttle" = 0 ] && echo "-" || echo "<= 1.05")"
        if [ $board = normal ] && [ "$throttle" = 0 ]; then
            # What the board script's confinement costs a dump: the same
            # dump with both mechanisms left out (the tests' switch).
            confined="/usr/bin/env RODUVO_SCRIPT_CONFINEMENT=all $dump"
            open="/usr/bin/env RODUVO_SCRIPT_CONFINEMENT=without-landlock+without-seccomp $dump"
            res=$(paired "$confined" "$open" 20)
            same $board
            paired_row "dump 4M normal, unthrottled, the board script confined vs not" "$res" \
                "$(awk -v r="$res" 'BEGIN { split(r, v, " ");
                    printf "%+.1f ms (<= +10 ms)", (v[1] - v[2]) * 1000 }')"
        fi
        emu_unmount "$work/dumper"
    done
done

# The built-in game list costs a dump nothing: Info names the cartridge by
# its header's serial (and takes size and board from the list), and the
# image is looked up in the list at the end.
"$BUILD_DIR/roduvo-mkrom" "$work/listed.md" --size 4M --seed 4 --serial "GM T-81155 -00"
emu_mount "$work/dumper" --rom "$work/listed.md"
dump="$cli --drive $work/dumper dump-rom -o $work/out.md --reads 1"
res=$(paired "$dump" "$raw4" 10)
same listed
grep -q "NFL Quarterback Club" <("$cli" --drive "$work/dumper" info) ||
    { echo "the built-in list did not name the cartridge" >&2; exit 1; }
paired_row "dump 4M, unthrottled, size and board from the built-in list, vs dd iflag=direct" "$res" "-"
emu_unmount "$work/dumper"

# Verification streams with the read: at 2000 KB/s the whole command takes
# the raw read and little more, also when busy processes want every core.
emu_mount "$work/dumper" --rom "$work/normal.md" --throttle 2000
dump="$cli --drive $work/dumper dump-rom -o $work/out.md --mapper normal --size 4M --reads 1"
res=$(paired "$dump" "$raw4" 5)
same normal
paired_row "dump 4M normal, 2000 KB/s, vs dd iflag=direct" "$res" "<= 1.02"
load_start
res=$(paired "$dump" "$raw4" 5)
load_stop
same normal
paired_row "dump 4M normal, 2000 KB/s, $LOAD_PROCESSES busy processes beside both, vs dd iflag=direct" \
    "$res" "<= 1.05"
emu_unmount "$work/dumper"

# A large DAT costs a dump nothing once its index is in the cache: it is
# read on a thread of its own while the cartridge is, and looked up at the
# end. The untimed first run writes the index.
entries=250000
"$(dirname "$0")/make-dats" "$work/large" $entries
dat=$work/large/logiqx.dat
emu_mount "$work/dumper" --rom "$work/normal.md" --throttle 1000
dump="$cli --drive $work/dumper dump-rom -o $work/out.md --mapper normal --size 4M --dat $dat --reads 1"
"$cli" -q --drive "$work/dumper" dump-rom -o "$work/out.md" --mapper normal --size 4M --dat "$dat" --reads 1 >/dev/null
[ -n "$(find "$XDG_CACHE_HOME" -type f)" ] || { echo "no index in the cache after a dump with $dat" >&2; exit 1; }
res=$(PAIRED_WARMUP=0 paired "$dump" "$raw4" 5)
same normal
paired_row "dump 4M normal, 1000 KB/s, DAT of $entries entries ($(($(stat -c %s "$dat") >> 20)) MB logiqx) from the cache, vs dd iflag=direct" \
    "$res" "<= 1.03"
emu_unmount "$work/dumper"
