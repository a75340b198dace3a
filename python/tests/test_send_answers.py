"""qlxbox-send against a broken or hostile server (tests/fakebox.py): answers that never
end, garbage, the wrong kind of answer, a box that did not take the frame, --confirm, and
an endpoint it may not use."""

from __future__ import annotations

import os
import pwd
import subprocess
from pathlib import Path
from typing import Iterator, List, NamedTuple, Optional

import pytest

from conftest import BIN_DIR
from fakebox import FakeBox, dripping_bytes, endless_bytes

SEND = str(BIN_DIR / "qlxbox-send")


class Run(NamedTuple):
    code: int
    out: str
    err: str
    max_rss_kib: int  # only from send_measured()


def send(arguments: List[str], env: Optional[dict] = None, user: Optional[str] = None) -> Run:
    process = subprocess.Popen(
        [SEND, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, user=user
    )
    out, err = process.communicate(timeout=60)
    return Run(process.returncode, out.decode("utf-8", "backslashreplace"), err.decode("utf-8", "backslashreplace"), 0)


def send_measured(arguments: List[str]) -> Run:
    """As send(), with the peak resident memory of that one process."""
    process = subprocess.Popen([SEND, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return Run(process.returncode, out.decode(), err.decode(), usage.ru_maxrss)


@pytest.fixture
def fake(scratch: Path) -> Iterator[FakeBox]:
    with FakeBox(str(scratch / "fake.sock")) as box:
        yield box


def test_an_answer_without_end_is_cut_off_at_its_bound(fake: FakeBox) -> None:
    fake.answers["State?"] = endless_bytes(limit=256 << 20)
    run = send_measured(["--socket", fake.path, "-q"])
    assert run.code == 2, run.err
    assert "longer than 4096 bytes" in run.err
    assert run.out == ""
    assert run.max_rss_kib < 64 << 10, f"{run.max_rss_kib} KiB resident for one answer line"


def test_the_timeout_covers_the_whole_answer(fake: FakeBox) -> None:
    fake.answers["State?"] = dripping_bytes(seconds=20.0)
    run = send(["--socket", fake.path, "-q"])
    assert run.code == 2, run.err
    assert "no answer from QLXBox" in run.err and "within 5 seconds" in run.err


@pytest.mark.parametrize(
    "request_line, answer, quoted",
    [
        ("State?", b"OK\n", "'OK'"),
        ("State?", b"\x00\x00\x00\n", r"'\x00\x00\x00'"),
        ("State?", b"\xff\xfe garbage\n", r"'\xff\xfe garbage'"),
        ("State?", b"IgRange = 1; IdRange = 0\n", "'IgRange = 1; IdRange = 0'"),
        ("State?", b"IgRange = 1; IdRange = 0; VdVolts = 9.000; Busy = 0\n", "'IgRange = 1; IdRange = 0; VdVolts = 9.000; Busy = 0'"),
        ("Busy?", b"Busy = 1\x1b[2J\n", r"'Busy = 1\x1b[2J'"),
        ("Device?", b"Device = 1\n", "'Device = 1'"),
        ("VdVolts = 1", b"YES\n", "'YES'"),
        ("VdVolts = 1", b"VdVolts = 1.000\n", "'VdVolts = 1.000'"),
    ],
)
def test_a_malformed_answer_exits_one_quoting_it(fake: FakeBox, request_line: str, answer: bytes, quoted: str) -> None:
    fake.answers[request_line] = answer
    run = send(["--socket", fake.path, request_line, "IgRange?"])
    assert run.code == 1, run.err
    assert f"qlxbox-send: malformed answer to '{request_line}': {quoted}" in run.err
    # Nothing of it reaches standard output, no raw control byte reaches the terminal,
    # and the next line is still sent.
    assert run.out == "IgRange = 0\n"
    assert "\x1b" not in run.err and "\x00" not in run.err


def test_without_confirm_the_exit_codes_stay(fake: FakeBox) -> None:
    fake.drop = 1
    run = send(["--socket", fake.path, "VdVolts = 1.5"])
    assert (run.code, run.out) == (0, "OK\n")
    assert fake.commands() == ["VdVolts = 1.5"]
    fake.command_answer = b"ERR device: not open\n"
    run = send(["--socket", fake.path, "VdVolts = 1.5", "IgRange?"])
    assert (run.code, run.out) == (1, "ERR device: not open\nIgRange = 0\n")


def test_confirm_sends_a_dropped_command_again_and_exits_zero_once_held(fake: FakeBox) -> None:
    fake.drop = 2
    fake.busy_after_command = 2
    run = send(["--socket", fake.path, "--confirm", "VdVolts = 1.25", "IgRange?"])
    assert run.code == 0, run.err
    assert run.out == "OK\nIgRange = 0\n"
    assert fake.commands() == ["VdVolts = 1.25"] * 3
    applied = len(fake.lines) - 1 - fake.lines[::-1].index("VdVolts = 1.25")
    # Held but busy twice, then free; only then the device.
    assert fake.lines[applied + 1 : applied + 5] == ["State?", "State?", "State?", "Device?"]


def test_confirm_exits_one_when_the_box_never_holds_the_value(fake: FakeBox) -> None:
    fake.drop = 10**6
    run = send(["--socket", fake.path, "--confirm", "--confirm-timeout", "0.3", "VdVolts = 2", "IdRange?"])
    assert run.code == 1
    assert "not confirmed within 0.3 s: asked for 'VdVolts = 2', the box holds VdVolts = 0.000" in run.err
    assert run.out == "OK\nIdRange = 0\n"
    assert len(fake.commands()) > 1


@pytest.mark.parametrize(
    "device_line, reason",
    [
        ("Device = 0; Driver = none; Serial = ; LastStatus = 0; LastWritten = none; Pump = running", "no device open"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 4; LastWritten = 0 of 27; Pump = running",
         "failed with status 4"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 10 of 27; Pump = running",
         "took 10 of 27 bytes"),
        ("Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; Pump = aborted",
         "pump was aborted"),
    ],
)
def test_confirm_exits_one_when_the_device_failed(fake: FakeBox, device_line: str, reason: str) -> None:
    fake.device_line = device_line
    run = send(["--socket", fake.path, "--confirm", "IdRange = 2"])
    assert run.code == 1
    assert f"qlxbox-send: 'IdRange = 2' did not reach the box: " in run.err and reason in run.err


def test_confirm_does_not_send_again_a_frame_the_box_did_not_take(fake: FakeBox) -> None:
    fake.drop = 10**6
    fake.device_line = fake.device_line.replace("LastWritten = 27 of 27", "LastWritten = 10 of 27")
    run = send(["--socket", fake.path, "--confirm", "VdVolts = -2.5"])
    assert run.code == 1
    assert "'VdVolts = -2.5' did not reach the box: the last frame write took 10 of 27 bytes" in run.err
    assert fake.commands() == ["VdVolts = -2.5"]


@pytest.mark.parametrize("answer", [b"ERR device: not open\n", b"ERR stopped: command pump aborted\n"])
def test_confirm_stops_at_an_err_device_answer(fake: FakeBox, answer: bytes) -> None:
    fake.command_answer = answer
    run = send(["--socket", fake.path, "--confirm", "IgRange = 1"])
    assert (run.code, run.out) == (1, answer.decode())
    assert fake.commands() == ["IgRange = 1"]


def test_confirm_without_device_query_confirms_nothing(fake: FakeBox) -> None:
    fake.device_line = None
    run = send(["--socket", fake.path, "--confirm", "IgRange = 1"])
    assert run.code == 1
    assert "does not answer Device?" in run.err


@pytest.mark.parametrize("line", ["VdVolts = 1 000", "VdVolts = abc", "Ig Range = 1", "Bogus = 1", "VdVolts ="])
def test_confirm_sends_no_command_it_cannot_confirm(fake: FakeBox, line: str) -> None:
    run = send(["--socket", fake.path, "--confirm", line])
    assert run.code == 1
    assert "--confirm takes only" in run.err
    assert fake.commands() == []


@pytest.mark.parametrize(
    "arguments", [["--confirm-timeout", "1", "-q"], ["--confirm", "--confirm-timeout", "0", "-q"],
                  ["--confirm", "--confirm-timeout", "nan", "-q"], ["--confirm", "--confirm-timeout"]]
)
def test_confirm_timeout_arguments(fake: FakeBox, arguments: List[str]) -> None:
    run = send(["--socket", fake.path, *arguments])
    assert run.code == 1
    assert run.err.startswith("qlxbox-send: ")
    assert fake.connections == 0


def test_the_endpoint_folder_is_checked_before_connecting(scratch: Path) -> None:
    runtime = scratch / "run"
    folder = runtime / "QLXBox"
    folder.mkdir(parents=True, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    with FakeBox(str(folder / "QLXBoxF")) as planted:
        folder.chmod(0o755)
        run = send(["-q"], env=env)
        assert run.code == 2
        assert "qlxbox-send: access refused: " in run.err and "0700" in run.err
        assert "not running" not in run.err
        # The listener never learnt of the client.
        assert planted.connections == 0
        # Named with --socket, the same socket is trusted once its peer is ours.
        run = send(["--socket", planted.path, "-q"], env=env)
        assert run.code == 0, run.err
        folder.chmod(0o700)
        assert send(["-q"], env=env).code == 0


def test_a_socket_it_may_not_use_is_access_refused(scratch: Path) -> None:
    if os.geteuid() != 0:
        pytest.skip("needs root to run qlxbox-send as another user")
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user nobody")
    scratch.chmod(0o755)
    with FakeBox(str(scratch / "root.sock")) as box:
        os.chmod(box.path, 0o600)
        run = send(["--socket", box.path, "-q"], env={"PATH": "/usr/bin:/bin"}, user="nobody")
    assert run.code == 2, run.err
    assert "qlxbox-send: access refused: " in run.err and box.path in run.err
    assert "not running" not in run.err
