"""Measuring through the Python client against the fake endpoint (tests/fakebox.py), whose
meters read a resistor: Box.measure(), iv_sweep setting Vd back, write_csv and
python3 -m qlxbox.sweep with its exit codes, Ctrl-C included."""

from __future__ import annotations

import csv
import math
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator, List

import pytest

from qlxbox import (
    COLUMNS,
    Box,
    ConnectionLostError,
    MalformedAnswerError,
    MeterError,
    NotConfirmedError,
    Reading,
    UnknownQueryError,
    iv_sweep,
    sweep_header,
    sweep_points,
    write_csv,
)

from conftest import wait_for
from fakebox import ID_METER, IG_METER, FakeBox

PYTHON_DIR = Path(__file__).resolve().parents[1]
NAN = math.nan


@pytest.fixture
def fake(scratch: Path) -> Iterator[FakeBox]:
    with FakeBox(str(scratch / "fake.sock")) as box:
        yield box


def same(a: float, b: float) -> bool:
    return (math.isnan(a) and math.isnan(b)) or a == b


READINGS = [
    # A usual reading, the Ig meter missing, each amplifier over range, the SCPI overload.
    (
        "Id = 1.23450E-04; Ig = -3.21000E-09; IdRange = 1; IgRange = 0; IdVolts = 1.23450E+00; IgVolts = -3.21000E-03; Over = 0",
        Reading(1.2345e-4, -3.21e-9, 1, 0, 1.2345, -3.21e-3, False, False),
    ),
    (
        "Id = -5.00000E-05; Ig = NaN; IdRange = 0; IgRange = 2; IdVolts = -5.00000E+00; IgVolts = NaN; Over = 0",
        Reading(-5e-5, NAN, 0, 2, -5.0, NAN, False, False),
    ),
    (
        "Id = NaN; Ig = NaN; IdRange = 2; IgRange = 1; IdVolts = 9.99000E+00; IgVolts = NaN; Over = 1",
        Reading(NAN, NAN, 2, 1, 9.99, NAN, True, False),
    ),
    (
        "Id = 1.00000E-06; Ig = NaN; IdRange = 0; IgRange = 2; IdVolts = 1.00000E-01; IgVolts = -9.90000E+37; Over = 1",
        Reading(1e-6, NAN, 0, 2, 0.1, -9.9e37, False, True),
    ),
    (
        "Id = NaN; Ig = NaN; IdRange = 2; IgRange = 2; IdVolts = 9.90000E+37; IgVolts = 9.85000E+00; Over = 1",
        Reading(NAN, NAN, 2, 2, 9.9e37, 9.85, True, True),
    ),
    # More than six significant digits, and a three-digit exponent.
    (
        "Id = 1.234567890E-04; Ig = 0.00000E+00; IdRange = 1; IgRange = 0; IdVolts = 1.234567890E+00; IgVolts = 1.00000E-100; Over = 0",
        Reading(1.23456789e-4, 0.0, 1, 0, 1.23456789, 1e-100, False, False),
    ),
]


@pytest.mark.parametrize("answer,expected", READINGS)
def test_measure_reads_amperes_ranges_and_flags(fake: FakeBox, answer: str, expected: Reading) -> None:
    fake.answers["Measure?"] = answer.encode() + b"\n"
    with Box(fake.path) as box:
        reading = box.measure()
    for field in ("id_amperes", "ig_amperes", "id_volts", "ig_volts"):
        assert same(getattr(reading, field), getattr(expected, field)), field
    assert (reading.id_range, reading.ig_range, reading.id_over, reading.ig_over) == (
        expected.id_range,
        expected.ig_range,
        expected.id_over,
        expected.ig_over,
    )
    assert reading.id_valid == math.isfinite(expected.id_amperes)
    assert reading.ig_valid == math.isfinite(expected.ig_amperes)
    assert reading.over == ("Over = 1" in answer)


GOOD = "Id = 1.23450E-04; Ig = -3.21000E-09; IdRange = 1; IgRange = 0; IdVolts = 1.23450E+00; IgVolts = -3.21000E-03; Over = 0"


@pytest.mark.parametrize(
    "answer",
    [
        GOOD.replace("E-04", "e-04"),
        GOOD.replace("1.23450E-04", "1,23450E-04"),
        GOOD.replace("1.23450E-04", "1.2345E-04"),  # five significant digits
        GOOD.replace("1.23450E-04", "0.000123450"),
        GOOD.replace("1.23450E-04", "inf"),
        GOOD.replace("IdRange = 1", "IdRange = 3"),
        GOOD.replace("; Over = 0", ""),
        GOOD + "; Over = 0",
        GOOD.replace("Over = 0", "Over = 1"),  # over range, yet every current is valid
        GOOD.replace("Id = 1.23450E-04", "Id = NaN"),  # no Id current, yet not over range
        "OK",
        "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0",
    ],
)
def test_a_measure_answer_that_is_not_a_reading_is_malformed(fake: FakeBox, answer: str) -> None:
    fake.answers["Measure?"] = answer.encode() + b"\n"
    with Box(fake.path) as box:
        with pytest.raises(MalformedAnswerError):
            box.measure()


def test_a_meter_error_raises_and_the_connection_stays_usable(fake: FakeBox) -> None:
    fake.meter_fails_after = 0
    with Box(fake.path) as box:
        with pytest.raises(MeterError, match="ERR meter") as raised:
            box.measure()
        assert raised.value.reason == f"{ID_METER}: no answer within 5000 ms"
        assert box.state().vd_volts == 0.0
    assert fake.connections == 1
    assert fake.commands() == []


def test_the_meter_queries_wait_longer_than_the_others(fake: FakeBox) -> None:
    fake.measure_delay = 0.6
    with Box(fake.path, timeout=0.2, measure_timeout=5.0) as box:
        assert box.measure().id_range == 0
        assert box.query("Id").startswith("Id = 0.00000E+00; IdRange = 0;")
        assert box.send(" ig ? ") == "Ig = NaN; IgRange = 0; IgVolts = NaN; Over = 0"
    with Box(fake.path, timeout=5.0, measure_timeout=0.2) as box:
        with pytest.raises(ConnectionLostError, match="within 0.2 s"):
            box.measure()
        # The late answer went with the old connection.
        assert box.state().busy is False


def test_a_request_cut_short_by_ctrl_c_never_takes_its_late_answer_for_the_next(fake: FakeBox) -> None:
    fake.measure_delay = 0.5
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        with Box(fake.path) as box:
            signal.setitimer(signal.ITIMER_REAL, 0.1)
            with pytest.raises(KeyboardInterrupt):
                box.measure()
            fake.measure_delay = 0.0
            assert box.state().vd_volts == 0.0  # not the Measure? answer, coming late
            assert box.measure().id_amperes == 0.0
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize(
    "start,stop,step,there_and_back,expected",
    [
        (-1.0, 1.0, 0.5, False, [-1.0, -0.5, 0.0, 0.5, 1.0]),
        (1.0, -1.0, 0.5, False, [1.0, 0.5, 0.0, -0.5, -1.0]),  # the step's sign follows the direction
        (1.0, -1.0, -0.5, False, [1.0, 0.5, 0.0, -0.5, -1.0]),
        (-1.0, 1.0, -0.5, False, [-1.0, -0.5, 0.0, 0.5, 1.0]),
        (0.0, 1.0, 0.3, False, [0.0, 0.3, 0.6, 0.9]),  # stop only when a whole number of steps away
        (-1.0, 1.0, 0.05, False, [round(-1.0 + i * 0.05, 9) for i in range(41)]),
        (0.0, 1.0, 0.5, True, [0.0, 0.5, 1.0, 0.5, 0.0]),
        (0.5, 0.5, 0.1, True, [0.5]),
        (-5.0, 5.0, 5.0, False, [-5.0, 0.0, 5.0]),
    ],
)
def test_sweep_points(start: float, stop: float, step: float, there_and_back: bool, expected: List[float]) -> None:
    assert sweep_points(start, stop, step, there_and_back) == expected


@pytest.mark.parametrize("start,stop,step", [(0.0, 1.0, 0.0), (0.0, 1.0, NAN), (0.0, 1.0, math.inf), (0.0, 5.5, 0.5), (-6.0, 0.0, 1.0)])
def test_sweep_points_refused(start: float, stop: float, step: float) -> None:
    with pytest.raises(ValueError):
        sweep_points(start, stop, step)


def test_sweep_reads_each_point_after_setting_it_and_sets_vd_back(fake: FakeBox) -> None:
    fake.vd_volts = 0.3
    fake.ig_amperes = -2.5e-9
    with Box(fake.path) as box:
        rows = list(iv_sweep(box, -1.0, 1.0, 0.25, 0.0))
    assert [r.vd_set for r in rows] == [-1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75, 1.0]
    assert [r.point for r in rows] == list(range(1, 10))
    for row in rows:
        assert row.vd_wire == row.vd_set
        assert row.id_amperes == pytest.approx(row.vd_set / 10e3, rel=1e-5, abs=1e-12)
        assert row.ig_amperes == pytest.approx(-2.5e-9, rel=1e-5)
        assert (row.id_over, row.ig_over) == (False, False)
        assert math.isnan(row.id_spread) and math.isnan(row.ig_spread)
    # 100 µA on range 0 is 10 V, over range: range 1 reads it.
    assert [r.id_range for r in rows] == [1, 0, 0, 0, 0, 0, 0, 0, 1]
    assert all(r.time_s >= 0 for r in rows) and [r.time_s for r in rows] == sorted(r.time_s for r in rows)
    # Every point's voltage went out before its reading, and the sweep ends where it began.
    assert fake.vd_volts == 0.3
    measures = [i for i, line in enumerate(fake.lines) if line == "Measure?"]
    for volts, at in zip([r.vd_set for r in rows], measures):
        assert max(i for i, line in enumerate(fake.lines[:at]) if line.startswith("VdVolts =")) == fake.lines.index(
            f"VdVolts = {volts!r}"
        )
    assert fake.commands()[-1] == "VdVolts = 0.3"


def test_over_range_on_the_coarsest_range_is_flagged_not_converted(fake: FakeBox) -> None:
    fake.resistor_ohms = 100.0  # 1 V gives 10 mA: beyond 1000 µA/V × 9.8 V
    with Box(fake.path) as box:
        rows = list(iv_sweep(box, 0.0, 1.0, 0.5, 0.0))
    assert [(r.id_over, r.id_range) for r in rows] == [(False, 0), (False, 2), (True, 2)]
    assert math.isnan(rows[-1].id_amperes) and rows[-1].id_volts == 10.0


def test_averaged_readings_give_their_mean_and_spread(fake: FakeBox) -> None:
    with Box(fake.path) as box:
        rows = list(iv_sweep(box, 0.0, 0.5, 0.5, 0.0, average=3))
    assert fake.measurements == 6
    assert [r.id_spread for r in rows] == [0.0, 0.0]
    assert rows[1].id_amperes == pytest.approx(5e-5)
    assert math.isnan(rows[1].ig_amperes) and math.isnan(rows[1].ig_spread)


class ScriptedBox:
    """Stands in for a Box whose Measure? answers are given in turn."""

    vd_limit = 5.0

    def __init__(self, readings: List[Reading]) -> None:
        self.readings = list(readings)
        self.vd_volts = 0.0

    def send(self, line: str) -> str:
        raise UnknownQueryError(line)

    def measure(self) -> Reading:
        return self.readings.pop(0)


def amps(id_amperes: float, id_range: int, id_over: bool = False) -> Reading:
    return Reading(id_amperes, NAN, id_range, 0, id_amperes / (10e-6 * 10**id_range), NAN, id_over, False)


@pytest.mark.parametrize(
    "readings,expected,left",
    [
        # Auto-ranging moved the range after the first reading: the point is read again on it.
        ([amps(9e-5, 0), amps(1e-4, 1), amps(1.02e-4, 1), amps(5.0, 1)], (1.01e-4, 1, False), 1),
        ([amps(1e-4, 1), amps(NAN, 1, id_over=True)], (NAN, 1, True), 0),
        # A range that keeps moving ends the point after a few readings more.
        ([amps(1e-5, r % 2) for r in range(7)] + [amps(5.0, 0)], (1e-5, 1, False), 2),
    ],
)
def test_a_points_readings_are_taken_on_one_range(readings: List[Reading], expected: tuple, left: int) -> None:
    box = ScriptedBox(readings)
    (row,) = list(iv_sweep(box, 0.0, 0.0, 0.1, 0.0, average=2))  # type: ignore[arg-type]
    assert same(row.id_amperes, expected[0]) or row.id_amperes == pytest.approx(expected[0])
    assert (row.id_range, row.id_over) == expected[1:]
    assert len(box.readings) == left


def test_a_range_beyond_the_drain_voltage_limit_is_refused_before_any_point(fake: FakeBox) -> None:
    fake.vd_limit = 0.5
    with Box(fake.path) as box:
        with pytest.raises(ValueError, match=r"limit of ±0\.500 V"):
            iv_sweep(box, -1.0, 0.5, 0.1, 0.0)
        assert fake.commands() == []
        assert len(list(iv_sweep(box, 0.5, -0.5, 0.25, 0.0))) == 5


def test_a_slew_limited_box_is_given_the_time_of_its_ramps(fake: FakeBox) -> None:
    # Each change keeps the box busy for about 0.3 s, longer than confirm_timeout: as a
    # ramp of 1 mV frames would, 10 ms each, for a change of 30 mV and more.
    fake.vd_volts = 1.0
    fake.vd_slew = 0.001
    fake.busy_after_command = 30
    with Box(fake.path, confirm_timeout=0.2) as box:
        rows = list(iv_sweep(box, 0.0, 0.5, 0.25, 0.0))
        assert [r.vd_wire for r in rows] == [0.0, 0.25, 0.5]
        assert fake.vd_volts == 1.0
        assert box.confirm_timeout == 0.2
        fake.vd_slew = 0.0  # off: the box's own confirm_timeout holds
        with pytest.raises(NotConfirmedError):
            list(iv_sweep(box, 0.0, 0.5, 0.25, 0.0))


@pytest.mark.parametrize("stop_after", ["meter error", "closed early"])
def test_a_sweep_cut_short_sets_vd_back(fake: FakeBox, stop_after: str) -> None:
    fake.vd_volts = -0.2
    with Box(fake.path) as box:
        rows = iv_sweep(box, 0.0, 1.0, 0.1, 0.0)
        if stop_after == "meter error":
            fake.meter_fails_after = 3
            with pytest.raises(MeterError):
                for _ in rows:
                    pass
        else:
            next(rows)
            next(rows)
            rows.close()
    assert fake.vd_volts == -0.2
    assert fake.commands()[-1] == "VdVolts = -0.2"


def test_a_vd_that_cannot_be_set_back_is_not_kept_quiet(fake: FakeBox) -> None:
    fake.vd_volts = 0.4
    fake.meter_fails_after = 2
    with Box(fake.path, confirm_timeout=0.2) as box:
        rows = iv_sweep(box, 0.0, 1.0, 0.1, 0.0)
        fake.answers["VdVolts = 0.4"] = b"ERR device: I/O error\n"
        with pytest.raises(MeterError) as raised:
            list(rows)
    assert any("Vd could not be set back to 0.400 V" in note for note in raised.value.__notes__)


def test_a_second_ctrl_c_waits_for_vd_to_be_set_back(fake: FakeBox) -> None:
    fake.vd_volts = 0.25
    fake.measure_delay = 0.05
    fake.delays["VdVolts = 0.25"] = 0.5
    restore = "VdVolts = 0.25"

    def press_ctrl_c_twice() -> None:
        wait_for(lambda: fake.measurements >= 2)
        os.kill(os.getpid(), signal.SIGINT)
        wait_for(lambda: restore in fake.lines)
        os.kill(os.getpid(), signal.SIGINT)  # while the box has not yet answered it

    presser = threading.Thread(target=press_ctrl_c_twice)
    with Box(fake.path) as box:
        presser.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                for _ in iv_sweep(box, 0.0, 1.0, 0.05, 0.0):
                    pass
        finally:
            presser.join()
    # The set back went on to its confirmation instead of stopping at the second Ctrl-C.
    after = fake.lines[fake.lines.index(restore) + 1 :]
    assert "State?" in after and "Device?" in after
    assert fake.vd_volts == 0.25


def read_csv(path: Path) -> tuple:
    lines = path.read_text(encoding="utf-8").splitlines()
    comments = [line for line in lines if line.startswith("#")]
    table = list(csv.reader(line for line in lines if not line.startswith("#")))
    return comments, table


def test_the_csv_file(fake: FakeBox, scratch: Path) -> None:
    fake.ig_amperes = 1e-9
    path = scratch / "out.csv"
    with Box(fake.path) as box:
        header = sweep_header(box, -0.5, 0.5, 0.5, 0.01, there_and_back=True)
        header["note"] = 'device "A,1"\nline two'
        count = write_csv(iv_sweep(box, -0.5, 0.5, 0.5, 0.01, there_and_back=True), str(path), header)
    assert count == 5
    comments, table = read_csv(path)
    assert comments[0].startswith("# date: 20")
    assert "# box serial: QLXBox Control" in comments
    assert "# box driver: libftdi1 1.5" in comments
    assert "# box state: IgRange = 0; IdRange = 0; VdVolts = 0.000; Busy = 0" in comments
    assert "# QLXBox version: 1.0.0" in comments
    assert f"# Id meter: {ID_METER}, *IDN? QLXSim,qlxsim-meter id,0,1.0" in comments
    assert f"# Ig meter: {IG_METER}, *IDN? QLXSim,qlxsim-meter ig,0,1.0" in comments
    assert "# sweep: from -0.5 V to 0.5 V, step 0.5 V, settle 0.01 s, there and back yes, 1 reading(s) per point, 5 points" in comments
    assert "# note: device 'A,1' line two" in comments  # no quote to open a field, no line break
    assert comments[-1] == "# end: complete, 5 points"
    assert tuple(table[0]) == COLUMNS
    rows = [dict(zip(COLUMNS, cells)) for cells in table[1:]]
    assert [float(r["vd_set_V"]) for r in rows] == [-0.5, 0.0, 0.5, 0.0, -0.5]
    assert [float(r["id_A"]) for r in rows] == pytest.approx([-5e-5, 0.0, 5e-5, 0.0, -5e-5], abs=1e-12)
    assert all(r["id_spread_A"] == "" and r["ig_spread_A"] == "" for r in rows)
    assert {r["ig_A"] for r in rows} == {"1e-09"}
    assert {(r["id_range"], r["ig_range"], r["id_over"], r["ig_over"]) for r in rows} == {("0", "0", "0", "0")}
    assert float(rows[0]["id_meter_V"]) == -5.0 and float(rows[0]["ig_meter_V"]) == 1e-3


def test_the_header_of_a_qlxbox_without_the_version_and_meters_queries(fake: FakeBox) -> None:
    fake.version = None
    fake.meters_query = False
    with Box(fake.path) as box:
        header = sweep_header(box, 0.0, 1.0, 0.5, 0.0)
    assert header["QLXBox version"] == "unknown (QLXBox answers no Version? query)"
    assert header["meters"].startswith("addresses and *IDN? unknown (QLXBox answers no Meters? query;")
    assert "Id meter" not in header and "Ig meter" not in header


def test_meters_reports_each_amplifier_and_refuses_a_malformed_answer(fake: FakeBox) -> None:
    with Box(fake.path) as box:
        id_meter, ig_meter = box.meters()
        assert (id_meter.address, id_meter.identity) == (ID_METER, "QLXSim,qlxsim-meter id,0,1.0")
        assert (ig_meter.address, ig_meter.identity) == ("", "")
        assert sweep_header(box, 0.0, 1.0, 0.5, 0.0)["Ig meter"] == "none"
        assert box.version() == "1.0.0"
        # A field with a ";" in it, or a field missing, is no Meters? answer.
        for answer in (
            f"IdMeter = {ID_METER}; IdIdn = A;B; IgMeter = ; IgIdn = ",
            f"IdMeter = {ID_METER}; IdIdn = A; IgMeter = ",
            "Version = 1.0.0",
        ):
            fake.answers["Meters?"] = answer.encode() + b"\n"
            with pytest.raises(MalformedAnswerError):
                box.meters()
        fake.answers["Version?"] = b"Version = \n"
        with pytest.raises(MalformedAnswerError):
            box.version()
        # A meter that cannot be connected fails the header, as it would fail the sweep.
        del fake.answers["Version?"]
        fake.answers["Meters?"] = f"ERR meter: {IG_METER}: connection refused".encode() + b"\n"
        with pytest.raises(MeterError):
            sweep_header(box, 0.0, 1.0, 0.5, 0.0)


def test_a_csv_cut_short_says_so_at_its_end(fake: FakeBox, scratch: Path) -> None:
    fake.meter_fails_after = 2
    fake.resistor_ohms = 100.0
    path = scratch / "out.csv"
    with Box(fake.path) as box:
        with pytest.raises(MeterError):
            write_csv(iv_sweep(box, 0.0, 1.0, 0.5, 0.0), str(path), {})
    comments, table = read_csv(path)
    assert comments == [f"# end: cut short after 2 points: MeterError: QLXBox answered 'ERR meter: {ID_METER}: no answer within 5000 ms' to 'Measure?'"]
    assert [row[COLUMNS.index("id_A")] for row in table[1:]] == ["0.0", "0.005"]
    assert fake.vd_volts == 0.0


def test_a_decimal_comma_locale_still_writes_points(scratch: Path) -> None:
    locales = scratch / "locales"
    locales.mkdir()
    built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(locales / "de_DE.UTF-8")], capture_output=True)
    if built.returncode != 0:
        pytest.skip(f"localedef could not build de_DE.UTF-8: {built.stderr.decode(errors='replace')}")
    script = f"""
import locale, math
from qlxbox import SweepRow, write_csv
locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
assert locale.format_string("%.2f", 1.5) == "1,50"
row = SweepRow(1, 0.25, -0.05, -0.05, -1.5e-06, 2.5e-08, math.nan, math.nan, 0, 0, -0.15, math.nan, False, False)
write_csv([row], {str(scratch / "de.csv")!r}, {{"sweep": 0.5}})
"""
    env = dict(os.environ, LOCPATH=str(locales), PYTHONPATH=str(PYTHON_DIR))
    subprocess.run([sys.executable, "-c", script], env=env, check=True)
    comments, table = read_csv(scratch / "de.csv")
    assert comments[0] == "# sweep: 0.5"
    assert table[1] == ["1", "0.250000", "-0.05", "-0.05", "-1.5e-06", "2.5e-08", "", "", "0", "0", "-0.15", "", "0", "0"]


def run_sweep(*arguments: str, **popen) -> subprocess.Popen:
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    return subprocess.Popen(
        [sys.executable, "-m", "qlxbox.sweep", *arguments],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        **popen,
    )


def test_the_command_writes_the_sweep_and_exits_zero(fake: FakeBox, scratch: Path) -> None:
    fake.vd_volts = 0.1
    path = scratch / "out.csv"
    process = run_sweep("--from", "-1", "--to", "1", "--step", "0.05", "--csv", str(path), "--socket", fake.path)
    _, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    assert "point 41 of 41: Vd = 1.000 V, Id = 1.0000e-04 A, Ig = --" in err
    assert "41 points written" in err and "Vd set back to 0.100 V" in err
    comments, table = read_csv(path)
    assert len(table) == 42 and comments[-1] == "# end: complete, 41 points"
    assert fake.vd_volts == 0.1


def test_the_command_cut_short_by_a_meter_error_exits_one(fake: FakeBox, scratch: Path) -> None:
    fake.vd_volts = -0.7
    fake.meter_fails_after = 5
    path = scratch / "out.csv"
    process = run_sweep("--from", "0", "--to", "1", "--step", "0.1", "--csv", str(path), "--socket", fake.path, "--there-and-back")
    _, err = process.communicate(timeout=60)
    assert process.returncode == 1, err
    assert f"cut short by a meter error after 5 of 21 points: {ID_METER}: no answer within 5000 ms; Vd set back to -0.700 V" in err
    assert fake.vd_volts == -0.7
    assert read_csv(path)[0][-1].startswith("# end: cut short after 5 points: MeterError")


def test_ctrl_c_mid_sweep_sets_vd_back(fake: FakeBox, scratch: Path) -> None:
    fake.vd_volts = 0.25
    fake.measure_delay = 0.1
    path = scratch / "out.csv"
    process = run_sweep("--from", "-1", "--to", "1", "--step", "0.05", "--csv", str(path), "--socket", fake.path)
    try:
        assert wait_for(lambda: fake.measurements >= 3, 30)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 130, err
    assert "interrupted after" in err and "Vd set back to 0.250 V" in err
    assert fake.vd_volts == 0.25
    assert fake.commands()[-1] == "VdVolts = 0.25"
    comments, table = read_csv(path)
    assert comments[-1].startswith("# end: cut short after ") and "KeyboardInterrupt" in comments[-1]
    assert 2 <= len(table) - 1 < 41


def test_the_command_exits_two_when_nothing_listens(scratch: Path) -> None:
    path = scratch / "out.csv"
    process = run_sweep("--from", "0", "--to", "1", "--step", "0.5", "--csv", str(path), "--socket", str(scratch / "none.sock"))
    _, err = process.communicate(timeout=30)
    assert process.returncode == 2
    assert f"QLXBox cannot be reached: QLXBox is not running: nothing answers at {scratch / 'none.sock'}" in err
    assert not path.exists()


@pytest.mark.parametrize(
    "arguments,message",
    [
        (["--from", "0", "--to", "1", "--step", "0"], "the step must be a number other than 0"),
        (["--from", "0", "--to", "6", "--step", "1"], "VdVolts must be between -5 and +5 V"),
        (["--from", "0", "--step", "1"], "the following arguments are required: --to"),
        (["--from", "-1", "--to", "1", "--step", "0.5"], "exceeds QLXBox's drain-voltage limit of ±0.500 V"),
    ],
)
def test_the_command_refuses_a_sweep_with_exit_one_and_sets_nothing(fake: FakeBox, scratch: Path, arguments: List[str], message: str) -> None:
    fake.vd_limit = 0.5
    path = scratch / "out.csv"
    process = run_sweep(*arguments, "--csv", str(path), "--socket", fake.path)
    _, err = process.communicate(timeout=30)
    assert process.returncode == 1
    assert message in err
    assert fake.commands() == [] and not path.exists()


def test_a_csv_file_that_cannot_be_written_changes_nothing(fake: FakeBox, scratch: Path) -> None:
    path = scratch / "no such folder" / "out.csv"
    process = run_sweep("--from", "0", "--to", "1", "--step", "0.5", "--csv", str(path), "--socket", fake.path)
    _, err = process.communicate(timeout=30)
    assert process.returncode == 1
    assert f"cannot write {path} after 0 of 3 points" in err and err.rstrip().endswith("; Vd was not changed")
    assert fake.commands() == []


def test_the_command_says_its_exit_status() -> None:
    process = run_sweep("--help")
    out, _ = process.communicate(timeout=30)
    assert process.returncode == 0
    assert "0 for a complete sweep, 1 for one cut" in out and "2 when QLXBox cannot be reached" in out


def test_qlxbox_gone_mid_sweep_exits_two_and_says_vd_was_not_set_back(fake: FakeBox, scratch: Path) -> None:
    fake.vd_volts = 0.5
    fake.measure_delay = 0.1
    path = scratch / "out.csv"
    process = run_sweep("--from", "-1", "--to", "1", "--step", "0.05", "--csv", str(path), "--socket", fake.path)
    try:
        assert wait_for(lambda: fake.measurements >= 3, 30)
        fake.stop()
        _, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 2, err
    assert "QLXBox cannot be reached" in err
    assert "Vd could not be set back to 0.500 V" in err and "Vd set back" not in err
    assert "Vd could not be set back to 0.500 V" in read_csv(path)[0][-1]


def test_the_sweep_windows_file_has_the_same_columns_and_the_outer_value() -> None:
    # A window sweep and a script sweep give files that one reader takes alike.
    source = (Path(__file__).resolve().parents[2] / "qlxbox" / "measure" / "SweepCsv.cpp").read_text()
    start = source.index("SweepCsvColumns =")
    text = "".join(part for part in source[start : source.index(";", start)].split('"')[1::2])
    assert text.split(",") == list(COLUMNS) + ["outer"]
