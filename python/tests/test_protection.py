"""The client against QLXBox's protection limits: a value beyond the drain-voltage limit is
refused before anything is sent, and a ramp of the slew limit is waited for, not taken
for a failure."""

from __future__ import annotations

import time
from pathlib import Path
from typing import Iterator

import pytest

from conftest import QLXBoxProcess
from test_send_answers import send
from fakebox import FakeBox
from qlxbox import Box, ConnectionLostError


def _start(scratch: Path, mode: str, settings: str) -> Iterator[QLXBoxProcess]:
    box = QLXBoxProcess(scratch, mode, settings=settings)
    try:
        box.start()
        yield box
    finally:
        box.kill()


@pytest.fixture(params=["wait", "nowait"])
def limited(request, scratch: Path) -> Iterator[QLXBoxProcess]:
    yield from _start(scratch, request.param, "VdLimit = 1\r\n")


@pytest.fixture(params=["wait", "nowait"])
def slow_ramp(request, scratch: Path) -> Iterator[QLXBoxProcess]:
    # 10 mV a frame: a change of 3 V takes 300 frames, three seconds.
    yield from _start(scratch, request.param, "VdSlew = 0.01\r\n")


def test_a_value_beyond_the_limit_is_refused_before_it_is_sent(limited: QLXBoxProcess) -> None:
    with Box(limited.socket_path) as box:
        assert box.vd_limit == 1.0
        assert box.vd_slew == 0.0
        words = len(limited.dac_words())
        for value in (1.5, -4.0, 5.0):
            with pytest.raises(ValueError, match=r"limit of ±1\.000 V"):
                box.vd_volts = value
        with pytest.raises(ValueError, match=r"limit of ±1\.000 V"):
            box.sweep(-2.0, 2.0, 0.5, 0, lambda volts: volts)
        assert len(limited.dac_words()) == words, "nothing reached the box"
        box.vd_volts = -1.0
        assert box.vd_volts == -1.0
        assert box.sweep(0.5, 1.0, 0.5, 0, lambda volts: box.vd_volts) == [0.5, 1.0]


def test_a_slow_ramp_is_waited_for(slow_ramp: QLXBoxProcess) -> None:
    # Both waits are shorter than the ramp: only the ramp's own length lets it through.
    with Box(slow_ramp.socket_path, timeout=1.0, confirm_timeout=0.5) as box:
        assert box.vd_slew == 0.01
        box.vd_volts = 3.0
        assert box.vd_volts == 3.0
        assert box.state().busy is False
    codes = [word["code"] for word in slow_ramp.dac_words()]
    assert codes[-1] == 2048 + 1200
    assert max(abs(b - a) for a, b in zip(codes, codes[1:])) <= 4, "no step above 10 mV"


def test_a_qlxbox_without_the_limits_is_taken_for_one_without_limits(scratch: Path) -> None:
    with FakeBox(str(scratch / "box.sock")) as fake:
        with Box(fake.path) as box:
            assert box.vd_limit == 5.0
            assert box.vd_slew == 0.0
            box.vd_volts = 4.5
        assert fake.vd_volts == 4.5


def test_the_answer_bound_holds_without_a_ramp(scratch: Path) -> None:
    with FakeBox(str(scratch / "box.sock")) as fake:
        fake.answers["VdVolts = 1.0"] = lambda conn: time.sleep(1.5)  # answered too late
        with Box(fake.path, timeout=0.3) as box:
            with pytest.raises(ConnectionLostError, match="within 0.3 s"):
                box.vd_volts = 1.0


def test_send_confirms_against_the_clamped_value(limited: QLXBoxProcess) -> None:
    run = send(["--socket", limited.socket_path, "--confirm", "--confirm-timeout", "1", "VdVolts = 4", "VdVolts?"])
    assert run.code == 0, run.err
    assert run.out == "OK\nVdVolts = 1.000\n"


def test_send_waits_for_a_slow_ramp(slow_ramp: QLXBoxProcess) -> None:
    # The ramp of 3 V takes three seconds; the confirm bound alone is half a second.
    run = send(["--socket", slow_ramp.socket_path, "--confirm", "--confirm-timeout", "0.5", "VdVolts = -3", "-q"])
    assert run.code == 0, run.err
    assert run.out.endswith("VdVolts = -3.000; Busy = 0\n")
