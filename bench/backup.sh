#!/usr/bin/env bash
# A whole `roduvo-cli backup` (Info, a 4 MB ROM and a 64 KB save through one
# job runner, verification, three files) at USB full-speed pace, next to the
# raw uncached reads of the same bytes with dd, run for run. Each is read once
# (--reads 1): bench/reads.sh has the dumps that read again.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 4M --seed 11 --save-ram \
    --save-ram-type 0xE0 --save-ram-start 0x200000 --save-ram-end 0x20FFFF
"$BUILD_DIR/roduvo-mkrom" --save-image "$work/cart.srm" --size 64K --seed 12
emu_mount "$work/dumper" --rom "$work/cart.md" --save "$work/cart.srm" --throttle 1000
mkdir -p "$work/backup"
backup="$BUILD_DIR/roduvo-cli -q --drive $work/dumper backup $work/backup --reads 1"
# The same bytes: 8 KB for Info, the 4 MB ROM, the 64 KB save.
printf '#!/bin/sh\ndd if=%s of=/dev/null iflag=direct bs=8K count=1 status=none\ndd if=%s of=/dev/null iflag=direct bs=128K count=32 status=none\ndd if=%s of=/dev/null iflag=direct bs=64K skip=32 count=1 status=none\n' \
    "$work/dumper/DUMP.ROM" "$work/dumper/DUMP.ROM" "$work/dumper/DUMP.ROM" > "$work/raw.sh"
chmod +x "$work/raw.sh"
res=$(paired "$backup" "$work/raw.sh" 5)
name=$(ls "$work/backup" | sed -n 's/\.md$//p')
cmp -s "$work/backup/$name.md" "$work/cart.md" || { echo "backup ROM differs" >&2; exit 1; }
cmp -s "$work/backup/$name.srm" "$work/cart.srm" || { echo "backup save differs" >&2; exit 1; }
paired_row "backup 4M ROM + 64K save, read once (--reads 1), 1000 KB/s, vs dd of the same bytes" "$res" "<= 1.03"
