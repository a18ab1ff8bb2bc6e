# Shared by the benchmarks: timing with hyperfine, rows of the results table.
#   mean_seconds "command" [runs] [prepare]
#                                   -> mean wall time in seconds; prepare runs
#                                      before each run, untimed
#   row NAME ROD REF RATIO GOAL     -> one row of the table
# Sourcing it also gives $work, a scratch folder removed at exit, and the
# emulator helpers (scripts/lib/emulator.sh), every mount undone at exit.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/emulator.sh"
work=$(mktemp -d /tmp/roduvo-bench.XXXXXX)
trap 'emu_cleanup; rm -rf "$work"' EXIT

mean_seconds() {
    local cmd=$1 runs=${2:-5} prepare=${3:-} csv
    csv=$(mktemp)
    hyperfine -N --warmup 1 --runs "$runs" ${prepare:+--prepare "$prepare"} \
        --export-csv "$csv" "$cmd" >/dev/null 2>&1 || {
        rm -f "$csv"
        echo "hyperfine failed on: $cmd" >&2
        return 1
    }
    awk -F, 'NR == 2 { print $2 }' "$csv"
    rm -f "$csv"
}

# ratio A B: A / B with three decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# seconds to a readable figure
secs() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.1f ms", s * 1000; else printf "%.2f s", s }'; }

row() { printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5"; }
