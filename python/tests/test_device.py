"""Both clients against the real QLXBox when the frame does not reach the box: no device,
a short write, and a command that the busy gate keeps dropping."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path
from typing import Iterator, List

import pytest

from qlxbox import Box, DeviceError

from conftest import BIN_DIR, QLXBoxProcess
from test_box import hold_busy, release


def send(qlxbox: QLXBoxProcess, arguments: List[str]) -> subprocess.CompletedProcess:
    return subprocess.run(
        [str(BIN_DIR / "qlxbox-send"), "--socket", qlxbox.socket_path, *arguments],
        capture_output=True, text=True, timeout=60,
    )


@pytest.fixture(params=["wait", "nowait"])
def no_device(request, scratch: Path) -> Iterator[QLXBoxProcess]:
    """QLXBox with no device attached ("QLXBox Interface Not Found" on the screen)."""
    box = QLXBoxProcess(scratch, request.param, {"QLXSIM_DEVICES": "none"})
    try:
        box.start(settle=False)
        yield box
    finally:
        box.kill()


def test_with_no_device_the_setters_raise_and_nothing_is_confirmed(no_device: QLXBoxProcess) -> None:
    with Box(no_device.socket_path) as box:
        report = box.device()
        assert not report.open
        assert report.last_written is None
        with pytest.raises(DeviceError) as raised:
            box.vd_volts = 1.1
        # Wait mode says so in the answer, NoWait through Device? afterwards.
        assert raised.value.reason == ("not open" if no_device.mode == "wait" else "no device open")
        # The setting is stored all the same, and the queries answer it.
        assert box.vd_volts == 1.1

    run = send(no_device, ["--confirm", "IgRange = 2"])
    assert run.returncode == 1
    if no_device.mode == "wait":
        assert run.stdout == "ERR device: not open\n"
    else:
        assert run.stdout == "OK\n"
        assert "'IgRange = 2' did not reach the box: no device open" in run.stderr
    # Without --confirm only Wait mode can tell.
    run = send(no_device, ["IdRange = 1"])
    assert run.returncode == (1 if no_device.mode == "wait" else 0)
    assert no_device.stop() == 0


def test_a_short_write_is_a_device_error(qlxbox: QLXBoxProcess) -> None:
    with Box(qlxbox.socket_path) as box:
        box.vd_volts = 0.7
        qlxbox.set_faults("shortwrite=10")
        with pytest.raises(DeviceError, match="10 of 27") as raised:
            box.vd_volts = -2.5
        if qlxbox.mode == "wait":
            assert raised.value.reason == "wrote 10 of 27 bytes"
        assert box.device().last_written == (10, 27)
        run = send(qlxbox, ["--confirm", "VdVolts = -2.5"])
        assert run.returncode == 1
        assert "10 of 27" in run.stdout + run.stderr
        qlxbox.set_faults("")
        box.vd_volts = -2.5
        assert box.device().failure is None
        assert qlxbox.dac_words()[-1]["code"] == 1048


def test_confirm_exits_zero_on_an_applied_command_and_one_on_one_never_applied(qlxbox: QLXBoxProcess) -> None:
    run = send(qlxbox, ["--confirm", "VdVolts = 1.25", "--", "IdRange = 2"])
    assert (run.returncode, run.stdout) == (0, "OK\nOK\n"), run.stderr
    assert qlxbox.request("State?") == "IgRange = 0; IdRange = 2; VdVolts = 1.250; Busy = 0"
    assert qlxbox.dac_words()[-1]["code"] == 2548

    # Another client's command keeps the pump in its send for the whole time-out: every
    # try is dropped, and the value never reaches the box.
    other = hold_busy(qlxbox)
    try:
        run = send(qlxbox, ["--confirm", "--confirm-timeout", "0.5", "VdVolts = -1"])
        assert run.returncode == 1
        assert "not confirmed within 0.5 s: asked for 'VdVolts = -1', the box holds VdVolts = 1.250" in run.stderr
        # The same without --confirm: OK, exit 0, and nothing applied.
        run = send(qlxbox, ["VdVolts = -1"])
        assert (run.returncode, run.stdout) == (0, "OK\n")
    finally:
        release(qlxbox, other)
    assert qlxbox.request("VdVolts?") == "VdVolts = 1.250"

    # Started while the box is busy: it waits for the gate, then the command is taken.
    other = hold_busy(qlxbox)
    try:
        confirm = subprocess.Popen(
            [str(BIN_DIR / "qlxbox-send"), "--socket", qlxbox.socket_path, "--confirm", "--confirm-timeout", "8",
             "VdVolts = -1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        time.sleep(0.3)
    finally:
        release(qlxbox, other)
    out, err = confirm.communicate(timeout=30)
    assert (confirm.returncode, out) == (0, "OK\n"), err
    assert qlxbox.request("VdVolts?") == "VdVolts = -1.000"
