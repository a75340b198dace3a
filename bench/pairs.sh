#!/usr/bin/env bash
# The paired figures: each of QLXBox's own costs beside its anchor, measured in the same
# run, printed as rows of a Markdown table, with the machine and its load before and after.
#   bench/pairs.sh [build-dir]            (default: build; after a build with benchmarks)
#   QLX_PAIR_REPETITIONS=N                 repetitions of each benchmark (default 5)
# Each group of rows is one function below that prints its rows; a new group is a new
# function added to ROW_GROUPS.
set -euo pipefail
build=$(realpath "${1:-build}")
repetitions=${QLX_PAIR_REPETITIONS:-5}
python=$(command -v /usr/bin/python3 || command -v python3)

work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

machine() {
    echo "$(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Runs a benchmark program with repetitions and JSON output into $work/$name.json.
run_benchmark() {
    local name=$1
    shift
    "$build/bench/$name" --benchmark_repetitions="$repetitions" --benchmark_format=json "$@" \
        > "$work/$name.json" 2> "$work/$name.err" || { cat "$work/$name.err" >&2; return 1; }
}

# The pump's own path per frame through each face, beside the 27 us the frame takes on
# the link (27 bytes at 1 MB/s): fastest and median of the repetitions, host CPU.
write_path_rows() {
    run_benchmark WritePathBench
    "$python" - "$work/WritePathBench.json" <<'EOF'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
faces = {"0": "D2XX face (libftd2xx.so)", "1": "libftdi1 face (libftdi1.so.2, through the backend)"}
for face, title in faces.items():
    cells, shares = [], []
    for env in ("44", "104"):
        ns = [b["cpu_time"] for b in runs if b["name"].startswith(f"BM_PumpFrame/libftdi:{face}/env:{env}")]
        if not ns:
            continue
        fast, median = min(ns), statistics.median(ns)
        cells.append(f"{env} variables: {fast:.0f}–{median:.0f} ns")
        shares.append(f"{100 * fast / 27000:.2f}–{100 * median / 27000:.2f}%")
    print(f"| encode + write + two status polls per frame, virtual instrument, {title} | "
          f"{'; '.join(cells)} | the link's 27 µs per frame | {' / '.join(shares)} | ≤ 1%, in any environment |")
EOF
}

# Exec to the first device call beside a Qt hello-world's exec to its window, on a
# private Xvfb (unless DISPLAY is set) and offscreen.
start_up_rows() {
    local display=${DISPLAY:-}
    if [ -z "$display" ] && command -v Xvfb > /dev/null; then
        exec 3> "$work/display"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
        xvfb=$!
        for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
        display=":$(cat "$work/display")"
    fi
    local platforms=(offscreen)
    [ -n "$display" ] && platforms=(xcb offscreen)
    for platform in "${platforms[@]}"; do
        if [ "$platform" = xcb ]; then
            DISPLAY=$display QT_QPA_PLATFORM=xcb run_benchmark StartupPairBench
        else
            (unset DISPLAY WAYLAND_DISPLAY; QT_QPA_PLATFORM=offscreen run_benchmark StartupPairBench)
        fi
        "$python" - "$work/StartupPairBench.json" "$platform" <<'EOF'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
def span(key, digits=0):
    values = sorted(b[key] for b in runs)
    return f"{values[0]:.{digits}f}–{values[-1]:.{digits}f}"
print(f"| exec to the first device call ({sys.argv[2]}; medians of {len(runs)} runs of "
      f"{runs[0]['iterations']}) | {span('qlxbox_median_ms')} ms | a Qt hello-world to its window: "
      f"{span('hello_median_ms')} ms | {span('ratio', 2)} | ≤ 1.3 |")
EOF
    done
}

# The endpoint's read, parse and answer path beside a minimal C line-echo server on the
# same core (bench/pairs-endpoint.sh; its rounds and system-call names go to stderr).
endpoint_rows() {
    "$(dirname "$0")/pairs-endpoint.sh" "$build" "$repetitions" 2> "$work/endpoint.err" ||
        { cat "$work/endpoint.err" >&2; return 1; }
}

ROW_GROUPS=(write_path_rows endpoint_rows start_up_rows)

echo "Machine: $(machine)"
echo
echo "| Figure | QLXBox | Anchor in the same run | Ratio | Goal |"
echo "|---|---|---|---|---|"
for group in "${ROW_GROUPS[@]}"; do "$group"; done
echo
echo "After the runs: $(machine)"
