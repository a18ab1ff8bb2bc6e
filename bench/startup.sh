#!/usr/bin/env bash
# Start-up: `roduvo-cli info` against the emulated dumper, whole process,
# paired run for run with a bare `dd` of the identity it reads.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 2M --key 0x9FD07B6A
emu_mount "$work/dumper" --rom "$work/cart.md"
res=$(paired "$BUILD_DIR/roduvo-cli --drive $work/dumper info" \
    "dd if=$work/dumper/Y-DRIVER.DMP of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none" 30)
paired_row "start-up: roduvo-cli info (find, identify 8 KB) vs one dd of the identity" "$res" "-"
emu_unmount "$work/dumper"

# The same with a cartridge the built-in game list names by its header's
# serial and checksum (a row of our own table), with its board and save.
"$BUILD_DIR/roduvo-mkrom" "$work/listed.md" --size 4M --serial "GM T-081276-00" --checksum 0x7651
emu_mount "$work/dumper" --rom "$work/listed.md"
"$BUILD_DIR/roduvo-cli" --drive "$work/dumper" info | grep -q "^Game: NFL Quarterback Club (World) (built-in list)$" ||
    { echo "the built-in list did not name the cartridge" >&2; exit 1; }
res=$(paired "$BUILD_DIR/roduvo-cli --drive $work/dumper info" \
    "dd if=$work/dumper/Y-DRIVER.DMP of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none" 30)
paired_row "start-up: roduvo-cli info of a cartridge the built-in list names vs one dd of the identity" "$res" "-"
emu_unmount "$work/dumper"
