#!/usr/bin/env bash
# Runs the shell examples of README.md and docs/*.md as a newcomer pastes
# them, and checks the links of those pages.
#
#   tests/docs/readme_examples.sh BUILD_DIR SOURCE_DIR
#
# Every ```sh (or ```console: its "$ " lines) block of a page runs, in the
# page's order, in one bash a page with `set -eo pipefail`: the first
# command that fails ends the page's run with its line. README.md must have
# examples; a page of docs/ may have none. Two markers leave things out, and
# nothing else does:
#   <!-- not run: REASON -->   on the line just before a fence: that block
#                              is shown only (it installs, or needs a
#                              display or a real dumper)
#   ... # placeholder: WHAT    at the end of a line: a line the reader
#                              changes before pasting it
# A block just after "<!-- fixture: PATH -->" is a file the page has the
# reader save: it is written to PATH in the run folder before the page runs.
# Each page's examples run in a folder of their own, where `build` is the
# build folder, with TMPDIR, HOME and the XDG folders inside it and RODUVO_DRIVES
# naming no dumper, so an example that forgets its --drive fails instead of
# finding another dumper. Every emulated dumper mounted beneath that folder
# is unmounted at the end, however the run ends.
set -uo pipefail
BUILD_DIR=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
README=$SOURCE_DIR/README.md
for tool in perl fusermount3 timeout jq man; do
    command -v "$tool" >/dev/null || { echo "readme_examples: $tool is missing (make deps)"; exit 1; }
done

work=$(mktemp -d /tmp/roduvo-readme.XXXXXX)
unmount_all() {
    local dir
    # Deepest first; mount points beneath the work folder only.
    awk -v w="$work/" '/ - fuse\.roduvo-emu / && index($5, w) == 1 { print $5 }' \
        /proc/self/mountinfo | sort -r | while read -r dir; do
        fusermount3 -u "$dir" 2>/dev/null || fusermount3 -uz "$dir" 2>/dev/null ||
            umount -l "$dir" 2>/dev/null || true
    done
}
cleanup() {
    unmount_all
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

status=0

# The links: every [text](target) outside code, in README.md and docs/*.md,
# leads to a file that exists, and its #anchor to a heading of that file.
if ! perl "$SOURCE_DIR/tests/docs/check_links.pl" "$SOURCE_DIR" README.md "$SOURCE_DIR"/docs/*.md; then
    status=1
fi

# The examples of a page, one script with the page's line numbers: line N
# of it is line N of the page when that line runs, else empty. Each page
# runs in a folder of its own, with the files it has the reader save.
cat >"$work/prelude.sh" <<'PRELUDE'
set -eEo pipefail
trap 'echo "readme_examples: $PAGE:$LINENO failed (status $?)" >&2' ERR
source "$1"
PRELUDE
run_page() {
    local page=$1 least=$2 name
    name=$(realpath --relative-to="$SOURCE_DIR" "$page")
    local dir=$work/pages/${name//\//_}
    mkdir -p "$dir/run" "$dir/tmp" "$dir/home" "$dir/data" "$dir/config" "$dir/cache"
    ln -s "$BUILD_DIR" "$dir/run/build"
    if ! perl "$SOURCE_DIR/tests/docs/extract_examples.pl" "$page" "$dir/run" >"$dir/examples.sh"; then
        echo "readme_examples: $name's examples could not be taken out"
        return 1
    fi
    local commands
    commands=$(grep -c '[^[:space:]]' "$dir/examples.sh" || true)
    if [ "$commands" -lt "$least" ]; then
        echo "readme_examples: only $commands lines to run in $name: is the page's code fenced as sh?"
        return 1
    fi
    [ "$commands" -gt 0 ] || return 0
    echo "readme_examples: running $commands lines of $name"
    (
        cd "$dir/run"
        export PAGE=$name TMPDIR=$dir/tmp HOME=$dir/home XDG_DATA_HOME=$dir/data \
            XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache \
            RODUVO_DRIVES=$dir/no-dumper
        unset RODUVO_JOB_RUNNER
        exec timeout --kill-after=10 300 bash "$work/prelude.sh" "$dir/examples.sh" </dev/null
    )
    local run=$?
    if [ $run -ne 0 ]; then
        echo "readme_examples: the examples of $name stopped with status $run"
        return 1
    fi
}
run_page "$README" 10 || status=1
for page in "$SOURCE_DIR"/docs/*.md; do
    run_page "$page" 0 || status=1
done
unmount_all
exit $status
