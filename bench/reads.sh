#!/usr/bin/env bash
# Dumps that read as often as nothing confirms them, with roduvo-cli:
#   - a 4 MB cartridge a DAT confirms (read once), and one
#     that nothing confirms (read twice, the second time backwards), at twice
#     USB full-speed pace (2000 KB/s), quiet and with every core busy, each
#     paired run for run with its floor: the requests of an untimed run of
#     the same dump made again with nothing around them (bench/replay.pl,
#     as bench/boards.sh makes them). The floor of the confirmed dump is
#     one read of the cartridge, that of the other two reads;
#   - a flaky data line: the reads its dump takes, in whole images, and its
#     time against the clean dump's, unthrottled;
#   - READS_RUNS (default 200) dumps of small cartridges with random faults
#     (flaky data lines at random rates, an address line stuck, an open bus,
#     random seeds), which counts the images called good that are not the
#     cartridge: there must be none.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
replay=$(cd "$(dirname "$0")" && pwd)/replay.pl
cli=$BUILD_DIR/roduvo-cli
dumper=$work/dumper
"$BUILD_DIR/roduvo-mkrom" "$work/listed.md" --size 4M --seed 4
# A DAT that holds the first one's image.
printf '<?xml version="1.0"?>\n<datafile>\n  <game name="Listed (World)">\n    <rom name="Listed (World).md" size="%s" crc="0" sha1="%s"/>\n  </game>\n</datafile>\n' \
    "$(stat -c %s "$work/listed.md")" "$(sha1sum "$work/listed.md" | cut -d' ' -f1)" > "$work/listed.dat"
"$BUILD_DIR/roduvo-mkrom" "$work/plain.md" --size 4M --seed 14
same() { cmp -s "$work/out.md" "$1" || { echo "the dump differs from the cartridge $1" >&2; exit 1; }; }

# reads_row NAME CARTRIDGE PASSES [DUMP OPTIONS...]: the dump of CARTRIDGE
# (its size and board from Info) against the floor of its own requests,
# which must read it PASSES times.
reads_row() {
    local name=$1 cart=$2 passes=$3 bytes served
    shift 3
    bytes=$(stat -c %s "$cart")
    emu_mount "$dumper" --rom "$cart" --throttle 2000 \
        --log-requests "$work/requests.log" --record "$work/blocks.bin"
    "$cli" -q --drive "$dumper" dump-rom -o "$work/out.md" "$@" >/dev/null
    emu_unmount "$dumper"
    same "$cart"
    served=$(awk '$1 == "READ" && $2 == "DUMP.ROM" { n += $4 } END { print n + 0 }' "$work/requests.log")
    # Info's few kilobytes aside, the floor reads the cartridge PASSES times.
    if [ $((served / bytes)) != "$passes" ]; then
        echo "the untimed dump of $cart read $served bytes, not $passes times $bytes" >&2
        exit 1
    fi
    local dump="$cli -q --drive $dumper dump-rom -o $work/out.md $*"
    local floor="perl $replay $work/requests.log $work/blocks.bin $dumper"
    local reads writes res
    reads=$(grep -c '^READ DUMP.ROM' "$work/requests.log")
    writes=$(grep -c '^WRITE' "$work/requests.log")
    emu_mount "$dumper" --rom "$cart" --throttle 2000
    res=$(paired "$dump" "$floor" 5)
    same "$cart"
    paired_row "$name, 2000 KB/s, vs its floor: $reads reads ($((served >> 10)) KB) and $writes command files" \
        "$res" "<= 1.02"
    load_start
    res=$(paired "$dump" "$floor" 5)
    load_stop
    same "$cart"
    paired_row "$name, 2000 KB/s, $LOAD_PROCESSES busy processes beside both, vs the same floor" \
        "$res" "<= 1.05"
    emu_unmount "$dumper"
}

reads_row "dump 4M, confirmed by a DAT, read once" "$work/listed.md" 1 --dat "$work/listed.dat"
reads_row "dump 4M, confirmed by nothing, read twice" "$work/plain.md" 2

# A flaky data line: what the dump reads (each 4 KB block that differs is
# read again until it agrees), and what that costs against the clean dump.
for rate in 1e-5 1e-4; do
    emu_mount "$dumper" --rom "$work/plain.md" --flaky-data-line 5:$rate --fault-seed 1 \
        --log-requests "$work/requests.log"
    status=0
    out=$("$cli" --drive "$dumper" dump-rom -o "$work/flaky.md" --mapper normal --size 4M) || status=$?
    emu_unmount "$dumper"
    served=$(awk '$1 == "READ" && $2 == "DUMP.ROM" { n += $4 } END { print n + 0 }' "$work/requests.log")
    reads=$(grep -E '^(Reads|Unstable): ' <<<"$out" | tr '\n' ' ' | sed 's/ $//')
    verdict=$(grep '^Verdict: ' <<<"$out")
    # Good means the cartridge's bytes.
    if [ "$status" = 0 ] && ! cmp -s "$work/flaky.md" "$work/plain.md"; then
        echo "a flaky dump was called good but differs from the cartridge" >&2
        exit 1
    fi
    rm -f "$work/flaky"*.md
    total=$(awk -v s="$served" -v b="$(stat -c %s "$work/plain.md")" 'BEGIN { printf "%.3f", s / b }')
    if [ "$status" = 0 ]; then
        emu_mount "$dumper" --rom "$work/plain.md" --flaky-data-line 5:$rate --fault-seed 1
        clean_mount=$work/clean
        emu_mount "$clean_mount" --rom "$work/plain.md"
        res=$(paired "$cli -q --drive $dumper dump-rom -o $work/out.md --mapper normal --size 4M" \
            "$cli -q --drive $clean_mount dump-rom -o $work/clean.md --mapper normal --size 4M" 5)
        emu_unmount "$clean_mount"
        emu_unmount "$dumper"
        same "$work/plain.md"
        paired_row "dump 4M, D5 flaky at $rate (seed 1), unthrottled, vs the clean dump: $verdict. $reads In all $total images read" \
            "$res" "-"
    else
        row "dump 4M, D5 flaky at $rate (seed 1), unthrottled: $verdict (exit $status). $reads In all $total images read" \
            "-" "-" "-" "-"
    fi
done

# Dumps with random faults: none is called good unless it is the cartridge.
runs=${READS_RUNS:-200}
RANDOM=37
"$BUILD_DIR/roduvo-mkrom" "$work/small.md" --size 256K --seed 31
"$BUILD_DIR/roduvo-mkrom" "$work/ssf2.md" --size 1M --seed 32
rates=(1e-5 3e-5 1e-4 3e-4 1e-3 3e-3 1e-2)
good=0 suspect=0 failed=0 wrong=0 named=0
start=$(date +%s)
for ((i = 0; i < runs; i++)); do
    case $((RANDOM % 3)) in
    0) board=normal cart=$work/small.md size=256K top=17 ;;
    1) board=homebrew cart=$work/small.md size=256K top=17 ;;
    *) board=ssf2 cart=$work/ssf2.md size=1M top=19 ;;
    esac
    faults=(--fault-seed $((RANDOM * 32768 + RANDOM)))
    for ((n = 0; n <= RANDOM % 2; n++)); do
        faults+=(--flaky-data-line "$((RANDOM % 16)):${rates[RANDOM % ${#rates[@]}]}")
    done
    case $((RANDOM % 6)) in
    0) faults+=(--stuck-address-line "$((RANDOM % top + 1)):$((RANDOM % 2))") ;;
    1) faults+=(--open-bus-from $(((RANDOM % 4 + 1) << 16))) ;;
    esac
    emu_mount "$dumper" --rom "$cart" --board $board "${faults[@]}"
    status=0
    out=$("$cli" --drive "$dumper" dump-rom -o "$work/random.md" --mapper $board --size $size \
        2>/dev/null) || status=$?
    emu_unmount "$dumper"
    case $status in
    0)
        good=$((good + 1))
        if ! cmp -s "$work/random.md" "$cart"; then
            wrong=$((wrong + 1))
            echo "called good but not the cartridge: --board $board ${faults[*]}" >&2
        fi
        ;;
    3) suspect=$((suspect + 1)) ;;
    *) failed=$((failed + 1)) ;;
    esac
    grep -qE '^(data line D[0-9]+ reads|address line A[0-9]+ may|nothing answers from)' <<<"$out" &&
        named=$((named + 1))
    rm -f "$work/random"*.md
done
row "$runs dumps of 256K and 1M cartridges (normal, homebrew, ssf2) with random faults (1 or 2 flaky data lines at 1e-5..1e-2, an address line stuck or an open bus in one of three, random seeds), unthrottled, $(($(date +%s) - start)) s: $good good, $suspect suspect ($named with the contact named), $failed failed" \
    "$wrong good but not the cartridge" "-" "-" "0 good but not the cartridge"
[ "$wrong" = 0 ] || exit 1
