# Shared by the benchmarks: paired timing, CPU load, rows of the results
# table.
#   paired CMD REF [PAIRS] [PREPARE]
#                                   -> "CMD REF RATIO MIN": the median wall
#                                      time of CMD and of REF in seconds, the
#                                      median of the per-pair ratios CMD / REF
#                                      and the smallest of them
#   paired_row NAME RESULT GOAL     -> the row of a paired result
#   load_start / load_stop          -> a busy process per core beside the benchmark
#   row NAME ROD REF RATIO GOAL     -> one row of the table
# Sourcing it also gives $work, a scratch folder removed at exit, the
# programs' data, cache and settings folders inside it (the user's DATs and
# scripts stay out of the figures), and the emulator helpers
# (scripts/lib/emulator.sh), every mount undone and the load stopped at exit.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/emulator.sh"
work=$(mktemp -d /tmp/roduvo-bench.XXXXXX)
LOAD_PIDS=()
trap 'load_stop; emu_cleanup; unmount_leftovers; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

# A mount made inside $(...) (paired's PREPARE) is not in this shell's list:
# whatever is still mounted under $work goes too.
unmount_leftovers() {
    local dir
    for dir in $(awk -v w="$work/" 'index($5, w) == 1 && / - fuse\.roduvo-emu / { print $5 }' \
        /proc/self/mountinfo); do
        emu_unmount "$dir"
    done
}

# Runs a command once under hyperfine (-N: no shell, so a command is a
# program and its arguments; its stdout goes to $PAIRED_OUTPUT when set, else
# nowhere) and sets ELAPSED_US to its wall time in microseconds. A command
# that fails stops the benchmark.
ELAPSED_US=0
timed_run() {
    rm -f "$work/run.csv"
    if ! hyperfine -N --runs 1 --output="${PAIRED_OUTPUT:-null}" --export-csv "$work/run.csv" \
        "$1" >/dev/null 2>"$work/run.err"; then
        echo "hyperfine failed on: $1" >&2
        grep -v '^Warning' "$work/run.err" >&2 || true
        return 1
    fi
    ELAPSED_US=$(awk -F, 'NR == 2 { printf "%.0f", $2 * 1e6 }' "$work/run.csv")
}

# paired CMD REF [PAIRS] [PREPARE]: CMD then REF, PAIRS times (default 5),
# so that whatever else the machine does falls on both alike; PREPARE runs
# untimed before every timed run. One untimed run of each comes first
# (PAIRED_WARMUP=0 leaves it out, for runs that take seconds anyway).
paired() {
    local cmd=$1 ref=$2 pairs=${3:-5} prepare=${4:-} i
    local -a times=()
    if [ "${PAIRED_WARMUP:-1}" != 0 ]; then
        for i in "$cmd" "$ref"; do
            if [ -n "$prepare" ]; then eval "$prepare" >/dev/null || return 1; fi
            timed_run "$i" || return 1
        done
    fi
    for ((i = 0; i < pairs; i++)); do
        if [ -n "$prepare" ]; then eval "$prepare" >/dev/null || return 1; fi
        timed_run "$cmd" || return 1
        times+=("$ELAPSED_US")
        if [ -n "$prepare" ]; then eval "$prepare" >/dev/null || return 1; fi
        timed_run "$ref" || return 1
        times+=("$ELAPSED_US")
    done
    printf '%s\n' "${times[@]}" | awk '
        function median(v, n,    i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
                    t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
                }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        NR % 2 { c[++n] = $1 / 1e6; next }
        {
            r[n] = $1 / 1e6
            q[n] = c[n] / r[n]
            if (n == 1 || q[n] < low) low = q[n]
        }
        END { printf "%.6f %.6f %.6f %.6f\n", median(c, n), median(r, n), median(q, n), low }'
}

# paired_row NAME RESULT GOAL: RESULT is what paired printed.
paired_row() {
    local t_cmd t_ref r_med r_min
    read -r t_cmd t_ref r_med r_min <<<"$2"
    row "$1" "$(secs "$t_cmd")" "$(secs "$t_ref")" \
        "$(awk -v m="$r_med" -v l="$r_min" 'BEGIN { printf "%.3f (%.3f)", m, l }')" "$3"
}

# Busy processes beside the benchmark, at its own priority, until load_stop
# (or the end of the script): one per core, and at least two, so that every
# core is wanted by one of them the whole time (two on the 2-core machines
# the goals were set on). LOAD_PROCESSES says how many.
LOAD_PROCESSES=$(( $(nproc) > 2 ? $(nproc) : 2 ))
load_start() {
    local i
    for ((i = 0; i < LOAD_PROCESSES; i++)); do
        sh -c 'while :; do :; done' >/dev/null 2>&1 &
        LOAD_PIDS+=("$!")
    done
}
load_stop() {
    local pid
    for pid in "${LOAD_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    LOAD_PIDS=()
}

# ratio A B: A / B with three decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# seconds to a readable figure
secs() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.1f ms", s * 1000; else printf "%.2f s", s }'; }

# peak resident memory of a command in KB (the largest of its processes)
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

row() { printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5"; }
