# Mounting the emulated dumper from shell scripts, with a guaranteed unmount.
#
#   source scripts/lib/emulator.sh
#   trap emu_cleanup EXIT
#   emu_mount DIR --rom game.md --board ssf2     # returns once DIR is mounted
#   ...
#   emu_unmount DIR
#
# BUILD_DIR must name the build folder.

EMU_PIDS=()
EMU_DIRS=()

emu_is_mounted() {
    awk -v d="$1" '$5 == d && / - fuse\.roduvo-emu / { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}

emu_mount() {
    local dir=$1
    shift
    mkdir -p "$dir"
    "$BUILD_DIR/roduvo-emu" "$dir" --foreground "$@" &
    local pid=$!
    EMU_PIDS+=("$pid")
    EMU_DIRS+=("$dir")
    local i
    for i in $(seq 1 500); do
        emu_is_mounted "$dir" && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "roduvo-emu did not start on $dir" >&2
            return 1
        fi
        sleep 0.02
    done
    echo "roduvo-emu did not mount $dir within 10 s" >&2
    return 1
}

emu_unmount() {
    local dir=$1 i
    for i in "${!EMU_DIRS[@]}"; do
        [ "${EMU_DIRS[$i]}" = "$dir" ] || continue
        local pid=${EMU_PIDS[$i]}
        kill -TERM "$pid" 2>/dev/null || true
        local n
        for n in $(seq 1 250); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.02
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        unset 'EMU_DIRS[$i]' 'EMU_PIDS[$i]'
    done
    if emu_is_mounted "$dir"; then
        fusermount3 -uz "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true
    fi
}

emu_cleanup() {
    local dir
    for dir in "${EMU_DIRS[@]}"; do
        emu_unmount "$dir"
    done
}
