#!/usr/bin/env bash
# The scripted run under Xvfb with a window manager that takes the README's screenshots
# (scripts/screenshot), into a folder of its own: every shot is taken, and each is a picture
# of the size a window (or a window with its dialog) has. Skipped (77) without xvfb-run or
# openbox.
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xvfb-run openbox identify; do
    command -v "$tool" >/dev/null || { echo "window_screenshots: no $tool, skipped"; exit 77; }
done
out=$(mktemp -d /tmp/roduvo-shots.XXXXXX)
trap 'rm -rf "$out"' EXIT
"$SOURCE_DIR/scripts/screenshot" "$BUILD_DIR" "$out"
status=0
for name in info dump-question progress md backup write-question restore dats update-question \
    update small-dark; do
    file=$out/screenshot-$name.png
    if [ ! -s "$file" ]; then
        echo "window_screenshots: $name was not taken"
        status=1
        continue
    fi
    read -r width height < <(identify -format '%w %h\n' "$file")
    if [ "$width" -lt 400 ] || [ "$height" -lt 300 ]; then
        echo "window_screenshots: $name is ${width}x$height, too small for the window"
        status=1
    fi
done
exit $status
