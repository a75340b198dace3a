#!/usr/bin/env bash
# Process-level harness: resident memory with the monitor open over long exerciser runs
# against the virtual instrument (default 10 minutes, a sample every 10 s).
#   bench/monitor_rss.sh [build-dir] [minutes] [seconds between samples]
set -euo pipefail
build=$(realpath "${1:-build}")
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$build/sim" exec "$build/bench/MonitorRss" "${2:-10}" "${3:-10}"
