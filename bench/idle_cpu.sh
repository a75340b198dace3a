#!/usr/bin/env bash
# Process-level harness: CPU time that QLXBox uses while idle, and while a Wait-mode
# command waits for a send that the virtual instrument holds up.
#   bench/idle_cpu.sh [build-dir]        (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/lab/QLXBoxCfg" "$work/run"
chmod 700 "$work/run"
cp "$build/bin/QLXBox" "$work/lab/"
: > "$work/sim.ctl"
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$build/sim" XDG_RUNTIME_DIR="$work/run" \
  QLXSIM_CONTROL="$work/sim.ctl" "$work/lab/QLXBox" 2>/dev/null &
pid=$!
socket="$work/run/QLXBox/QLXBoxF"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
sleep 2  # start-up over

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)

before=$(ticks); sleep 10; after=$(ticks)
echo "idle: $(( (after - before) * 1000 / hz )) ms CPU in 10 s ($(( 10000 / 125 )) timer ticks)"

echo txstuck > "$work/sim.ctl"
before=$(ticks)
printf 'VdVolts = 1.25\n' | socat -t 10 - "UNIX-CONNECT:$socket" > /dev/null
after=$(ticks)
echo "Wait-mode command held about 2 s by the send: $(( (after - before) * 1000 / hz )) ms CPU"
