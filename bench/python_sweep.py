#!/usr/bin/env python3
"""The Python sweep's time per point, qlxbox.iv_sweep against build/bin/QLXBox on the
virtual instrument with build/sim/qlxsim-meter reading a 10 kΩ resistor, settle 0 on
both sides (Settle_ms = 0, settle_s = 0), in DDE modes NoWait and Wait. Its floor is the
pump period: each point's voltage goes out with the next pump tick. The commands per set
count the sweep's sets and the set back after each sweep.

    bench/python_sweep.py [BUILD_DIR] [SWEEPS]
"""

from __future__ import annotations

import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
SWEEPS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
PUMP_PERIOD_MS = 125.0
os.environ["QLX_BIN_DIR"] = str(BUILD / "bin")
os.environ["QLX_SIM_DIR"] = str(BUILD / "sim")
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

from qlxbox import Box, iv_sweep  # noqa: E402
from conftest import start_bench  # noqa: E402


def percentile(samples: list, p: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, max(0, int(p * len(ordered) + 0.999999) - 1))]


def measure(mode: str) -> None:
    root = Path(tempfile.mkdtemp(prefix="qlxb"))
    qlxbox, meters = start_bench(root, mode, "resistor:10k", ["id"], settle_ms=0)
    try:
        per_point = []
        measure_ms = []
        with Box(qlxbox.socket_path, confirm_timeout=5.0) as box:
            original = box.measure

            def timed_measure():
                start = time.perf_counter()
                reading = original()
                measure_ms.append((time.perf_counter() - start) * 1e3)
                return reading

            box.measure = timed_measure  # type: ignore[method-assign]
            sends = 0
            original_send = box.send

            def counting_send(line: str) -> str:
                nonlocal sends
                if "=" in line:
                    sends += 1
                return original_send(line)

            box.send = counting_send  # type: ignore[method-assign]
            for _ in range(SWEEPS):
                last = time.perf_counter()
                for _row in iv_sweep(box, -1.0, 1.0, 0.05, 0.0):
                    now = time.perf_counter()
                    per_point.append((now - last) * 1e3)
                    last = now
        median = statistics.median(per_point)
        print(
            f"iv_sweep, {mode:6}: per point median {median:6.1f} ms ({median / PUMP_PERIOD_MS:.2f} pump periods), "
            f"p99 {percentile(per_point, 0.99):6.1f} ms; of it Measure? median {statistics.median(measure_ms):.2f} ms, "
            f"{sum(1 for m in measure_ms if m > PUMP_PERIOD_MS / 2)} over half a pump period (a range change) "
            f"({len(per_point)} points, {sends / (len(per_point) + SWEEPS):.2f} commands per set)"
        )
    finally:
        qlxbox.kill()
        meters.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    for mode in ("nowait", "wait"):
        measure(mode)
