#!/usr/bin/env bash
# The endpoint's rows of the paired table: QLXBox's read, parse and answer path (NoWait,
# communication log off) beside build/bench/line_echo, a minimal C line-echo server, both
# pinned to the same core, in the same run, round by round (build/bench/EndpointPairs).
# Prints the table rows on stdout, the machine, each round and the system calls by name
# on stderr.
#   bench/pairs-endpoint.sh [build-dir] [rounds]      (default: build, 5)
# QLX_SERVER_CPUS and QLX_CLIENT_CPUS choose the cores (default: the last one for the
# servers, the four before it for the clients).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
rounds=${2:-5}

# shellcheck source=../scripts/deps.sh
source "$root/scripts/deps.sh"
QLX_PACKAGES=("${QLX_BENCH_PACKAGES[@]}")
qlx_install_missing

cmake --build "$build" --target EndpointPairs >/dev/null

cpus=$(nproc)
if [ "$cpus" -ge 6 ]; then
  server=${QLX_SERVER_CPUS:-$((cpus - 1))}
  clients=${QLX_CLIENT_CPUS:-$((cpus - 5))-$((cpus - 2))}
else
  server=${QLX_SERVER_CPUS:-0}
  clients=${QLX_CLIENT_CPUS:-0-$((cpus - 1))}
fi
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: $cpus cores, ${model:-unknown CPU}; servers on CPU $server, clients on $clients;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) before" >&2
"$build/bench/EndpointPairs" --rounds "$rounds" --server-cpus "$server" --client-cpus "$clients"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after" >&2
