#!/usr/bin/env bash
# Start-up: `roduvo-cli info` against the emulated dumper, whole process,
# next to a bare `dd` of the identity it reads.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 2M --key 0x9FD07B6A
emu_mount "$work/dumper" --rom "$work/cart.md"
t_info=$(mean_seconds "$BUILD_DIR/roduvo-cli --drive $work/dumper info" 30)
t_dd=$(mean_seconds "dd if=$work/dumper/Y-DRIVER.DMP of=/dev/null iflag=direct bs=1024 skip=32 count=1 status=none" 30)
row "start-up: roduvo-cli info (find, identify 8 KB) vs one dd of the identity" \
    "$(secs "$t_info")" "$(secs "$t_dd")" "$(ratio "$t_info" "$t_dd")" "-"
