#!/usr/bin/env bash
# Peak memory of a 40 Mbit dump against the program's idle memory (the same
# program answering `info`); the difference should be about the image. The
# job runner, which loads the Squirrel library, is a process of its own:
# /usr/bin/time reports the larger of the two.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
"$BUILD_DIR/roduvo-mkrom" "$work/cart.md" --size 40Mbit --seed 9
emu_mount "$work/dumper" --rom "$work/cart.md" --board ssf2

idle=$(peak_kb "$BUILD_DIR/roduvo-cli" --drive "$work/dumper" info)
dump=$(peak_kb "$BUILD_DIR/roduvo-cli" --drive "$work/dumper" dump-rom -o "$work/out.md")
cmp -s "$work/out.md" "$work/cart.md" || { echo "dump differs" >&2; exit 1; }
extra=$((dump - idle))
row "peak memory, 40 Mbit dump vs idle (info)" "$((dump / 1024)) MB" "$((idle / 1024)) MB" \
    "+$((extra / 1024)) MB" "the larger of the CLI (+ the 5 MB image) and the job runner (the Squirrel library, libcodeblocks)"
