"""The Python client against a broken or hostile server (tests/fakebox.py): answers that
never end, garbage, the wrong kind of answer, and a box that did not take the frame."""

from __future__ import annotations

import tracemalloc
from pathlib import Path
from typing import Iterator

import pytest

from qlxbox import (
    Box,
    ConnectionLostError,
    DeviceError,
    DeviceReport,
    MalformedAnswerError,
    NotConfirmedError,
    QLXBoxError,
)

from fakebox import HEALTHY_DEVICE, FakeBox, dripping_bytes, endless_bytes


@pytest.fixture
def fake(scratch: Path) -> Iterator[FakeBox]:
    with FakeBox(str(scratch / "fake.sock")) as box:
        yield box


def test_an_answer_without_end_is_cut_off_at_its_bound(fake: FakeBox) -> None:
    fake.answers["State?"] = endless_bytes()
    tracemalloc.start()
    try:
        with Box(fake.path, timeout=5.0) as box:
            with pytest.raises(ConnectionLostError, match="longer than 4096 bytes"):
                box.state()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, f"{peak} bytes held for one answer line"


def test_the_timeout_covers_the_whole_answer(fake: FakeBox) -> None:
    # Bytes keep coming, each well inside the timeout, but the line never ends.
    fake.answers["State?"] = dripping_bytes()
    with Box(fake.path, timeout=0.5) as box:
        with pytest.raises(ConnectionLostError, match="no answer .* within 0.5 s"):
            box.state()


MALFORMED = [
    ("State?", b"OK\n"),
    ("State?", b"\x00\x00\x00\n"),
    ("State?", b"\xff\xfe\x80 garbage\n"),
    ("State?", b"IgRange = 1; IdRange = 0\n"),
    ("State?", b"IgRange = 7; IdRange = 0; VdVolts = 1.000; Busy = 0\n"),
    ("State?", b"IgRange = 1; IdRange = 0; VdVolts = 9.000; Busy = 0\n"),
    ("State?", b"IgRange = 1; IdRange = 0; VdVolts = 1.000; Busy = 0; \x1b[2J\n"),
    ("VdVolts?", b"VdVolts = abc\n"),
    ("Busy?", b"Busy = yes\n"),
    ("Device?", b"Device = 1\n"),
    ("Device?", b"OK\n"),
]


@pytest.mark.parametrize("request_line, answer", MALFORMED)
def test_a_malformed_answer_raises_quoting_it(fake: FakeBox, request_line: str, answer: bytes) -> None:
    fake.answers[request_line] = answer
    with Box(fake.path) as box:
        with pytest.raises(MalformedAnswerError) as raised:
            {"State?": box.state, "Device?": box.device}.get(request_line, lambda: box.query(request_line[:-1]))()
        assert request_line in str(raised.value)
        assert repr(answer[:-1].decode("utf-8", errors="backslashreplace")) in str(raised.value)
        # The connection is still good for the next request.
        assert box.query("IgRange") == "IgRange = 0"


@pytest.mark.parametrize("volts", [5.117, -5.12])
def test_the_converters_whole_span_is_a_state(fake: FakeBox, volts: float) -> None:
    # An exerciser run with a DacZero offset can leave the box at code 0 or 4095.
    fake.answers["State?"] = f"IgRange = 1; IdRange = 0; VdVolts = {volts:.3f}; Busy = 1\n".encode()
    with Box(fake.path) as box:
        assert box.state().vd_volts == volts


@pytest.mark.parametrize("answer", [b"YES\n", b"IgRange = 1\n", b"\x00OK\n", b"OK \n"])
def test_a_command_answered_with_anything_but_ok_or_err_raises(fake: FakeBox, answer: bytes) -> None:
    fake.command_answer = answer
    with Box(fake.path) as box:
        with pytest.raises(MalformedAnswerError, match="VdVolts = 1.0"):
            box.vd_volts = 1.0
        with pytest.raises(MalformedAnswerError):
            box.send("IgRange = 1")


def test_an_unasked_line_is_never_taken_for_the_next_answer(fake: FakeBox) -> None:
    fake.answers["IdRange = 1"] = b"OK\nIgRange = 2; IdRange = 2; VdVolts = 5.000; Busy = 0\n"
    with Box(fake.path) as box:
        assert box.send("IdRange = 1") == "OK"
        assert box.state().vd_volts == 0.0


@pytest.mark.parametrize(
    "answer, reason",
    [(b"ERR device: not open\n", "not open"), (b"ERR device: wrote 10 of 27 bytes\n", "wrote 10 of 27 bytes"),
     (b"ERR stopped: command pump aborted\n", "command pump aborted")],
)
def test_an_err_device_answer_raises_device_error(fake: FakeBox, answer: bytes, reason: str) -> None:
    fake.command_answer = answer
    with Box(fake.path) as box:
        with pytest.raises(DeviceError) as raised:
            box.vd_volts = 1.1
        assert raised.value.reason == reason
        assert reason in str(raised.value)
        assert isinstance(raised.value, QLXBoxError)


@pytest.mark.parametrize(
    "device_line, reason",
    [
        ("Device = 0; Driver = none; Serial = ; LastStatus = 0; LastWritten = none; Pump = running", "no device open"),
        ("Device = 0; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 2; LastWritten = 27 of 27; Pump = running",
         "no device open"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 4; LastWritten = 0 of 27; Pump = running",
         "failed with status 4"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 10 of 27; Pump = running",
         "took 10 of 27 bytes"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = none; Pump = running",
         "no frame written"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; Pump = aborted",
         "pump was aborted"),
    ],
)
def test_a_setter_raises_device_error_when_device_tells_of_a_failure(fake: FakeBox, device_line: str, reason: str) -> None:
    # As in NoWait: the command is answered OK and the queries show the setting stored.
    fake.device_line = device_line
    with Box(fake.path) as box:
        with pytest.raises(DeviceError, match=reason) as raised:
            box.vd_volts = 1.1
        assert "VdVolts = 1.1" in str(raised.value)
        assert box.state().vd_volts == 1.1


def test_a_qlxbox_that_cannot_tell_about_its_device_confirms_nothing(fake: FakeBox) -> None:
    fake.device_line = None
    with Box(fake.path) as box:
        with pytest.raises(DeviceError, match="Device\\?"):
            box.ig_range = 2


def test_device_reads_every_field(fake: FakeBox) -> None:
    with Box(fake.path) as box:
        assert box.device() == DeviceReport(
            open=True, driver="libftdi1 1.5", serial="QLXBox Control", last_status=0, last_written=(27, 27), pump_running=True
        )
        assert box.device().failure is None
        fake.device_line = "Device = 0; Driver = none; Serial = ; LastStatus = 1; LastWritten = none; Pump = aborted"
        report = box.device()
        assert (report.open, report.driver, report.serial, report.last_written, report.pump_running) == (
            False, "none", "", None, False)
        assert report.failure == "the command pump was aborted; no device open"
        # A serial number may hold the separator.
        fake.device_line = HEALTHY_DEVICE.replace("QLXBox Control", "bench; one")
        assert box.device().serial == "bench; one"


def test_a_setter_returns_only_once_the_gate_is_free(fake: FakeBox) -> None:
    fake.busy_after_command = 3
    with Box(fake.path) as box:
        box.id_range = 1
    after = fake.lines[fake.lines.index("IdRange = 1") + 1 :]
    # The three State? answers with Busy = 1, the free one, then the device.
    assert after == ["State?"] * 4 + ["Device?"]


def test_a_dropped_command_is_sent_again_until_the_box_holds_it(fake: FakeBox) -> None:
    fake.drop = 2
    with Box(fake.path) as box:
        box.vd_volts = -1.25
        assert box.vd_volts == -1.25
    assert fake.commands() == ["VdVolts = -1.25"] * 3

    fake.drop = 10**6
    with Box(fake.path, confirm_timeout=0.2) as box:
        with pytest.raises(NotConfirmedError, match="holds VdVolts = -1.250"):
            box.vd_volts = 2.0


def test_a_frame_the_box_did_not_take_is_a_device_error_not_sent_again(fake: FakeBox) -> None:
    # NoWait and a short write: OK, then the queries keep answering the last frame the box
    # took whole, and Device? tells why.
    fake.drop = 10**6
    fake.device_line = HEALTHY_DEVICE.replace("LastWritten = 27 of 27", "LastWritten = 10 of 27")
    with Box(fake.path) as box:
        with pytest.raises(DeviceError, match="took 10 of 27 bytes"):
            box.vd_volts = -2.5
    assert fake.commands() == ["VdVolts = -2.5"]
