#!/usr/bin/env bash
# A job that prints 100,000 lines: roduvo-console-load sends them to a shown
# console (offscreen) from another thread, as a worker does, and waits until
# the last one is in. Its time, paired run for run, and its peak memory next
# to the same program with no line.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
lines=100000
load=$BUILD_DIR/tools/roduvo-console-load
"$load" $lines >/dev/null

res=$(paired "$load $lines" "$load 0" 5)
paired_row "console: $lines lines from a worker, offscreen, vs none" "$res" "<= 2 s"

m_lines=$(peak_kb "$load" $lines)
m_none=$(peak_kb "$load" 0)
row "peak memory, console with $lines lines vs none" "$((m_lines / 1024)) MB" \
    "$((m_none / 1024)) MB" "+$(((m_lines - m_none) / 1024)) MB" "<= +50 MB (the console keeps 10,000 lines)"
