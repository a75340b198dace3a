"""Measuring through the Python client against the real QLXBox on the virtual bench: the
virtual instrument and build/sim/qlxsim-meter reading a device under test."""

from __future__ import annotations

import csv
import math
import os
import re
import signal
import socket
import subprocess
import sys
from pathlib import Path
from typing import Iterator

import pytest

from qlxbox import COLUMNS, Box, MeterError, iv_sweep

from conftest import QLXBoxProcess, VirtualMeters, start_bench, wait_for

PYTHON_DIR = Path(__file__).resolve().parents[1]
OHMS = 10e3


@pytest.fixture
def bench(request, scratch: Path) -> Iterator[tuple]:
    mode, settle_ms = getattr(request, "param", ("nowait", 5))
    box, meters = start_bench(scratch, mode, "resistor:10k", ["id"], settle_ms)
    try:
        yield box, meters
    finally:
        box.kill()
        meters.stop()


def near_ohms_law(volts: float, amperes: float) -> bool:
    expected = volts / OHMS
    return abs(amperes - expected) <= max(0.01 * abs(expected), 1e-9)


def sweep_rows(path: Path) -> list:
    lines = [line for line in path.read_text(encoding="utf-8").splitlines() if not line.startswith("#")]
    table = list(csv.reader(lines))
    assert tuple(table[0]) == COLUMNS
    return [dict(zip(COLUMNS, cells)) for cells in table[1:]]


def last_code(qlxbox: QLXBoxProcess) -> int:
    return qlxbox.dac_words()[-1]["code"]


def run_sweep(qlxbox: QLXBoxProcess, *arguments: str) -> subprocess.Popen:
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    return subprocess.Popen(
        [sys.executable, "-m", "qlxbox.sweep", "--socket", qlxbox.socket_path, *arguments],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def test_measure_reads_the_resistor_in_amperes(bench: tuple) -> None:
    qlxbox, _ = bench
    with Box(qlxbox.socket_path) as box:
        for volts in (1.0, -0.5, 0.02):
            box.vd_volts = volts
            reading = box.measure()
            assert near_ohms_law(volts, reading.id_amperes), (volts, reading)
            assert reading.id_valid and not reading.over
            # No Ig meter: not a current, and not over range either.
            assert not reading.ig_valid and not reading.ig_over and math.isnan(reading.ig_volts)
        assert box.vd_volts == 0.02


@pytest.mark.parametrize("bench", [("nowait", 5), ("wait", 5)], indirect=True, ids=["nowait", "wait"])
def test_the_sweep_command_writes_ohms_law_and_sets_vd_back(bench: tuple, scratch: Path) -> None:
    qlxbox, meters = bench
    with Box(qlxbox.socket_path) as box:
        box.vd_volts = 0.35
    code_before = last_code(qlxbox)
    path = scratch / "iv.csv"
    process = run_sweep(qlxbox, "--from", "-1", "--to", "1", "--step", "0.25", "--csv", str(path))
    _, err = process.communicate(timeout=120)
    assert process.returncode == 0, err
    rows = sweep_rows(path)
    assert [float(r["vd_set_V"]) for r in rows] == [-1.0 + 0.25 * i for i in range(9)]
    for row in rows:
        assert float(row["vd_wire_V"]) == float(row["vd_set_V"])
        assert near_ohms_law(float(row["vd_set_V"]), float(row["id_A"])), row
        assert (row["id_over"], row["ig_over"], row["ig_A"]) == ("0", "0", "")
    text = path.read_text()
    assert "# box serial: QLXBox Control" in text
    # The program's version as the build gave it, and the meter as it answered *IDN?.
    version = re.search(r"^project\(QLXBox VERSION (\S+) ", (PYTHON_DIR.parent / "CMakeLists.txt").read_text(), re.M)
    assert version is not None
    assert f"# QLXBox version: {version.group(1)}\n" in text
    assert f"# Id meter: {meters.addresses['id']}, *IDN? QLXSim,qlxsim-meter id,0,1.0\n" in text
    assert "# Ig meter: none\n" in text
    assert qlxbox.request("VdVolts?") == "VdVolts = 0.350"
    assert last_code(qlxbox) == code_before


@pytest.mark.parametrize("bench", [("nowait", 150), ("wait", 150), ("wait", 0)], indirect=True, ids=["nowait", "wait", "wait-no-settle"])
def test_ctrl_c_mid_sweep_sets_vd_back_on_the_box(bench: tuple, scratch: Path) -> None:
    qlxbox, _ = bench
    with Box(qlxbox.socket_path) as box:
        box.vd_volts = -0.4
    code_before = last_code(qlxbox)
    path = scratch / "iv.csv"
    process = run_sweep(qlxbox, "--from", "0", "--to", "2", "--step", "0.05", "--csv", str(path))
    try:
        assert wait_for(lambda: path.exists() and len(sweep_rows(path)) >= 3, 60)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 130, err
    assert "Vd set back to -0.400 V" in err
    assert qlxbox.request("VdVolts?") == "VdVolts = -0.400"
    assert wait_for(lambda: last_code(qlxbox) == code_before)
    assert qlxbox.request("Busy?") == "Busy = 0"


@pytest.mark.parametrize("fault", ["noanswer", "close", "garbage"])
def test_a_meter_fault_mid_sweep_exits_one_and_sets_vd_back(bench: tuple, scratch: Path, fault: str) -> None:
    qlxbox, meters = bench
    with Box(qlxbox.socket_path) as box:
        box.vd_volts = 0.6
        rows = iv_sweep(box, -1.0, 1.0, 0.1, 0.0)
        assert near_ohms_law(-1.0, next(rows).id_amperes)
        meters.set_faults(fault)
        with pytest.raises(MeterError, match="TCPIP::127.0.0.1::"):
            list(rows)
        assert box.vd_volts == 0.6
    meters.set_faults("")
    # The command as a user runs it: the meter fails at once, exit 1, Vd unchanged.
    meters.set_faults(fault)
    code_before = last_code(qlxbox)
    process = run_sweep(qlxbox, "--from", "0", "--to", "1", "--step", "0.5", "--csv", str(scratch / "iv.csv"))
    _, err = process.communicate(timeout=60)
    assert process.returncode == 1, err
    assert "cut short by a meter error after 0 of 3 points" in err
    if fault == "garbage":
        # The meter connects (its identity is the garbage) and its first reading fails.
        assert "Vd set back to 0.600 V" in err
    else:
        # The header's Meters? connects the meter and fails before any point is set.
        assert "*IDN?" in err and "Vd was not changed" in err
        assert last_code(qlxbox) == code_before
    assert qlxbox.request("VdVolts?") == "VdVolts = 0.600"


def set_gate_volts(address: str, volts: float) -> str:
    """Sets the virtual gate supply over its SCPI socket and returns its VOLT? answer."""
    _, host, port, _ = address.split("::")
    with socket.create_connection((host, int(port)), timeout=5) as supply:
        supply.sendall(f"VOLT {volts}\nVOLT?\n".encode())
        return supply.makefile("rb").readline().decode().strip()


def square_law(vd: float, vgs: float = 2.0, vth: float = 1.0, k: float = 2e-4, lam: float = 0.02) -> float:
    overdrive = vgs - vth
    if vd < overdrive:
        return k * (overdrive * vd - vd * vd / 2) * (1 + lam * vd)
    return k / 2 * overdrive * overdrive * (1 + lam * vd)


def test_a_transistors_id_vd_curve_into_a_csv_file(scratch: Path) -> None:
    qlxbox, meters = start_bench(scratch, "nowait", "nmos:vth=1.0,k=2e-4,lambda=0.02,rg=1e9", ["id", "ig", "gate"])
    try:
        assert float(set_gate_volts(meters.addresses["gate"], 2.0)) == 2.0
        path = scratch / "nmos.csv"
        process = run_sweep(qlxbox, "--from", "0", "--to", "2", "--step", "0.125", "--csv", str(path), "--average", "2")
        _, err = process.communicate(timeout=120)
        assert process.returncode == 0, err
        rows = sweep_rows(path)
        assert len(rows) == 17
        for row in rows:
            vd, amperes = float(row["vd_set_V"]), float(row["id_A"])
            expected = square_law(vd)
            assert abs(amperes - expected) <= max(0.01 * expected, 1e-9), (vd, amperes, expected)
            # The gate leaks 2 V / 1 GΩ, read on the Ig meter's finest range.
            assert float(row["ig_A"]) == pytest.approx(2e-9, rel=0.01) and row["ig_range"] == "0"
            assert float(row["id_spread_A"]) == 0.0 and row["id_over"] == "0"
        # Auto-ranging took the saturation current (about 104 µA) onto the 100 µA/V range.
        assert [r["id_range"] for r in rows][0] == "0" and rows[-1]["id_range"] == "1"
        text = path.read_text()
        for role in ("id", "ig"):
            assert f"# {role.capitalize()} meter: {meters.addresses[role]}, *IDN? QLXSim,qlxsim-meter {role},0,1.0\n" in text
    finally:
        qlxbox.kill()
        meters.stop()


def test_a_sweep_beyond_qlxboxs_drain_voltage_limit_is_refused(scratch: Path) -> None:
    meters = VirtualMeters(scratch, "resistor:10k", ["id"])
    environment = {"QLXSIM_STATE": str(meters.state_path)}
    qlxbox = QLXBoxProcess(scratch, "nowait", environment, settings="VdLimit = 1.000\r\n", extra_config=meters.config())
    try:
        qlxbox.start()
        assert qlxbox.request("VdLimit?") == "VdLimit = 1.000"
        words = len(qlxbox.dac_words())
        path = scratch / "iv.csv"
        process = run_sweep(qlxbox, "--from", "-2", "--to", "1", "--step", "0.5", "--csv", str(path))
        _, err = process.communicate(timeout=60)
        assert process.returncode == 1, err
        assert "exceeds QLXBox's drain-voltage limit of ±1.000 V (VdLimit?); no point was set" in err
        assert len(qlxbox.dac_words()) == words and not path.exists()
        # Up to the limit itself the sweep runs.
        process = run_sweep(qlxbox, "--from", "-1", "--to", "1", "--step", "0.5", "--csv", str(path))
        _, err = process.communicate(timeout=60)
        assert process.returncode == 0, err
        assert [float(r["vd_wire_V"]) for r in sweep_rows(path)] == [-1.0, -0.5, 0.0, 0.5, 1.0]
    finally:
        qlxbox.kill()
        meters.stop()


def test_a_sweep_on_a_slew_limited_box_waits_for_each_ramp(scratch: Path) -> None:
    meters = VirtualMeters(scratch, "resistor:10k", ["id"])
    environment = {"QLXSIM_STATE": str(meters.state_path)}
    # 20 mV a frame: the way back from +1.5 V to -1 V is 125 frames, 1.25 s.
    qlxbox = QLXBoxProcess(scratch, "wait", environment, settings="VdSlew = 0.02\r\n", extra_config=meters.config())
    try:
        qlxbox.start()
        with Box(qlxbox.socket_path, timeout=0.5, confirm_timeout=0.3) as box:
            box.vd_volts = -1.0
            rows = list(iv_sweep(box, 0.0, 1.5, 0.5, 0.0))
            assert [r.vd_wire for r in rows] == [0.0, 0.5, 1.0, 1.5]
            assert all(near_ohms_law(r.vd_set, r.id_amperes) for r in rows)
            assert box.vd_volts == -1.0 and box.state().busy is False
        codes = [word["code"] for word in qlxbox.dac_words()]
        assert codes[-1] == 2048 - 400
        assert max(abs(b - a) for a, b in zip(codes, codes[1:])) <= 8, "no step above 20 mV"
    finally:
        qlxbox.kill()
        meters.stop()
