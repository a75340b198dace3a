#!/usr/bin/env python3
"""The Python client's vd_volts set-and-confirm against build/bin/QLXBox on the virtual
instrument, in DDE modes NoWait and Wait: wall time of each assignment, from sending the
command to the query that shows the instrument holds it.

    bench/python_set_confirm.py [BUILD_DIR] [COUNT]
"""

from __future__ import annotations

import os
import statistics
import sys
import tempfile
import shutil
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 100
os.environ["QLX_BIN_DIR"] = str(BUILD / "bin")
os.environ["QLX_SIM_DIR"] = str(BUILD / "sim")
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

from qlxbox import Box  # noqa: E402
from conftest import QLXBoxProcess  # noqa: E402


def percentile(samples: list, p: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, max(0, int(p * len(ordered) + 0.999999) - 1))]


def measure(mode: str) -> None:
    root = Path(tempfile.mkdtemp(prefix="qlxb"))
    qlxbox = QLXBoxProcess(root, mode)
    try:
        qlxbox.start()
        samples = []
        sends = 0
        with Box(qlxbox.socket_path, confirm_timeout=5.0) as box:
            original = box.send

            def counting_send(line: str) -> str:
                nonlocal sends
                if "=" in line:
                    sends += 1
                return original(line)

            box.send = counting_send  # type: ignore[method-assign]
            for i in range(COUNT):
                volts = 1.25 if i % 2 else -1.25
                start = time.perf_counter()
                box.vd_volts = volts
                samples.append((time.perf_counter() - start) * 1e3)
        print(
            f"vd_volts set-and-confirm, {mode:6}: median {statistics.median(samples):6.1f} ms, "
            f"p99 {percentile(samples, 0.99):6.1f} ms, {sends / COUNT:.2f} commands sent per set ({COUNT} sets)"
        )
    finally:
        qlxbox.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    for mode in ("nowait", "wait"):
        measure(mode)
