#!/usr/bin/env bash
# Runs the shell examples of README.md as a newcomer pastes them, and checks
# the links of README.md and docs/*.md.
#
#   tests/docs/readme_examples.sh BUILD_DIR SOURCE_DIR
#
# Every ```sh (or ```console: its "$ " lines) block of README.md runs, in the
# page's order, in one bash with `set -eo pipefail`: the first command that
# fails ends the run with its line of README.md. Two markers leave things
# out, and nothing else does:
#   <!-- not run: REASON -->   on the line just before a fence: that block
#                              is shown only (it installs, or needs a
#                              display or a real dumper)
#   ... # placeholder: WHAT    at the end of a line: a line the reader
#                              changes before pasting it
# The examples run in a folder of their own, where `build` is the build
# folder, with TMPDIR, HOME and the XDG folders inside it and RODUVO_DRIVES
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

# The examples, one script with the page's line numbers: line N of it is
# line N of README.md when that line runs, else empty.
mkdir -p "$work/run" "$work/tmp" "$work/home" "$work/data" "$work/config" "$work/cache"
ln -s "$BUILD_DIR" "$work/run/build"
if ! perl "$SOURCE_DIR/tests/docs/extract_examples.pl" "$README" >"$work/examples.sh"; then
    echo "readme_examples: README.md's examples could not be taken out"
    exit 1
fi
commands=$(grep -c '[^[:space:]]' "$work/examples.sh" || true)
if [ "$commands" -lt 10 ]; then
    echo "readme_examples: only $commands lines to run in README.md: is the page's code fenced as sh?"
    exit 1
fi
cat >"$work/prelude.sh" <<'PRELUDE'
set -eEo pipefail
trap 'echo "readme_examples: README.md:$LINENO failed (status $?)" >&2' ERR
source "$1"
PRELUDE
echo "readme_examples: running $commands lines of README.md"
(
    cd "$work/run"
    export TMPDIR=$work/tmp HOME=$work/home XDG_DATA_HOME=$work/data \
        XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
        RODUVO_DRIVES=$work/no-dumper
    unset RODUVO_JOB_RUNNER
    exec timeout --kill-after=10 300 bash "$work/prelude.sh" "$work/examples.sh" </dev/null
)
run=$?
if [ $run -ne 0 ]; then
    echo "readme_examples: the examples stopped with status $run"
    status=1
fi
exit $status
