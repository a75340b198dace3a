"""The Python client against the real QLXBox on the virtual instrument."""

from __future__ import annotations

import math
import os
import socket
import threading
from pathlib import Path

import pytest

import qlxbox.box
from qlxbox import (
    AccessRefusedError,
    Box,
    ConnectionLostError,
    LineTooLongError,
    NotConfirmedError,
    NotRunningError,
    State,
    UnknownQueryError,
)

from conftest import QLXBoxProcess, wait_for


def hold_busy(qlxbox: QLXBoxProcess) -> socket.socket:
    """Another client's command that keeps the pump in its send (the queue never drains)."""
    def held_polls() -> int:
        return sum(1 for e in qlxbox.log() if e.get("op") == "getstatus" and e.get("tx", 0) > 0)

    before = held_polls()
    qlxbox.set_faults("txstuck")
    other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    other.connect(qlxbox.socket_path)
    other.sendall(b"IgRange = 1\n")
    assert wait_for(lambda: held_polls() > before)
    assert qlxbox.request("Busy?") == "Busy = 1"
    return other


def release(qlxbox: QLXBoxProcess, other: socket.socket) -> None:
    qlxbox.set_faults("")
    assert wait_for(lambda: qlxbox.request("Busy?") == "Busy = 0")
    other.close()


def test_set_and_read_back_through_the_default_endpoint(qlxbox: QLXBoxProcess, monkeypatch) -> None:
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(qlxbox.runtime))
    with Box() as box:
        assert box.path == qlxbox.socket_path
        box.ig_range = 2
        box.id_range = 1
        box.vd_volts = -1.25
        assert (box.ig_range, box.id_range, box.vd_volts) == (2, 1, -1.25)
        # In both modes the setter returns only once the gate is free: the frame has left the chip.
        assert box.state() == State(ig_range=2, id_range=1, vd_volts=-1.25, busy=False)
        last = qlxbox.dac_words()[-1]
        assert (last["ig"], last["id"], last["code"]) == (2, 1, 1548)

        # The box holds the value unrounded; the read-back has three decimals.
        box.vd_volts = 1.234
        assert box.vd_volts == 1.234
        assert box.query("VdVolts") == "VdVolts = 1.234"
        assert qlxbox.dac_words()[-1]["code"] == 2542


def test_sweep_sets_each_point_before_calling_back(qlxbox: QLXBoxProcess) -> None:
    with Box(qlxbox.socket_path) as box:
        before = len(qlxbox.dac_words())
        seen = box.sweep(-1.0, 1.0, 0.5, 0.01, lambda volts: (volts, box.vd_volts))
        assert seen == [(-1.0, -1.0), (-0.5, -0.5), (0.0, 0.0), (0.5, 0.5), (1.0, 1.0)]
        codes = [w["code"] for w in qlxbox.dac_words()[before:]]
        positions = [codes.index(code) for code in (1648, 1848, 2048, 2248, 2448)]
        assert positions == sorted(positions)

        assert box.sweep(0.3, 0.0, -0.1, 0.0, lambda volts: volts) == [0.3, 0.2, 0.1, 0.0]
        for start, stop, step in ((0.0, 1.0, 0.0), (0.0, 1.0, -0.1), (0.0, 6.0, 1.0), (0.0, 1.0, math.nan)):
            with pytest.raises(ValueError):
                box.sweep(start, stop, step, 0.0, lambda volts: volts)


def test_a_dropped_command_is_sent_again(qlxbox: QLXBoxProcess) -> None:
    with Box(qlxbox.socket_path, confirm_timeout=8.0) as box:
        # A bare command that meets a busy box is answered OK and dropped.
        other = hold_busy(qlxbox)
        assert box.send("VdVolts = 2") == "OK"
        release(qlxbox, other)
        assert box.state() == State(ig_range=1, id_range=0, vd_volts=0.0, busy=False)

        # Another client's command slips in between the setter's look at the gate and its
        # command: the setter sees its command dropped once the box is free, and sends it again.
        sent = []
        holds = []
        original = box.send

        def send_after_another_client(line: str) -> str:
            if "=" in line:
                sent.append(line)
                if len(sent) == 1:
                    holds.append(hold_busy(qlxbox))
                    threading.Timer(0.3, qlxbox.set_faults, args=("",)).start()
            return original(line)

        box.send = send_after_another_client
        box.vd_volts = 2.0
        assert sent == ["VdVolts = 2.0", "VdVolts = 2.0"]
        assert box.vd_volts == 2.0
        assert qlxbox.dac_words()[-1]["code"] == 2848
        for other in holds:
            other.close()


def test_a_setting_the_box_never_takes_raises_naming_it(qlxbox_nowait: QLXBoxProcess) -> None:
    other = hold_busy(qlxbox_nowait)
    with Box(qlxbox_nowait.socket_path, confirm_timeout=0.3) as box:
        with pytest.raises(NotConfirmedError, match="VdVolts") as raised:
            box.vd_volts = 3.0
        assert raised.value.setting == "VdVolts"
        with pytest.raises(NotConfirmedError, match="IdRange = 2"):
            box.id_range = 2
    release(qlxbox_nowait, other)


def test_errors_a_person_can_act_on(qlxbox_nowait: QLXBoxProcess) -> None:
    with Box(qlxbox_nowait.socket_path) as box:
        with pytest.raises(LineTooLongError, match="4096"):
            box.send("VdVolts = " + "1" * 4090)
        with pytest.raises(UnknownQueryError, match="Bogus"):
            box.query("Bogus")
        # The connection is still good after both.
        assert box.query("IdRange") == "IdRange = 0"
        for setting, value in (("vd_volts", 7.0), ("vd_volts", math.nan), ("ig_range", 3), ("id_range", 1.0), ("ig_range", True)):
            with pytest.raises(ValueError):
                setattr(box, setting, value)
        with pytest.raises(ValueError):
            box.send("VdVolts = 1\nIgRange = 2")
        assert box.state().vd_volts == 0.0

        # QLXBox ends between two requests: the next one says it is not running, and once
        # it runs again the same Box goes on.
        assert qlxbox_nowait.stop() == 0
        with pytest.raises(NotRunningError, match=qlxbox_nowait.socket_path):
            box.state()
        qlxbox_nowait.start()
        assert box.query("IdRange") == "IdRange = 0"


def test_qlxbox_not_running(scratch: Path, monkeypatch) -> None:
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(scratch))
    with pytest.raises(NotRunningError, match=str(scratch / "QLXBox" / "QLXBoxF")):
        Box().connect()
    # Without XDG_RUNTIME_DIR, or with one that is relative or that others may write in,
    # QLXBox serves in /tmp, and so the client looks there.
    fallback = f"/tmp/QLXBox-{os.getuid()}/QLXBoxF"
    shared = scratch / "shared"
    shared.mkdir()
    shared.chmod(0o775)
    for runtime in (None, "run", str(shared)):
        if runtime is None:
            monkeypatch.delenv("XDG_RUNTIME_DIR")
        else:
            monkeypatch.setenv("XDG_RUNTIME_DIR", runtime)
        assert qlxbox.default_endpoint_path() == fallback, runtime

    # A socket file left behind with nothing listening.
    stale = str(scratch / "stale.sock")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(stale)
    for path in (stale, str(scratch / "missing.sock")):
        with pytest.raises(NotRunningError, match=path):
            with Box(path):
                pass


def test_access_refused(scratch: Path, monkeypatch) -> None:
    runtime = scratch / "run"
    folder = runtime / "QLXBox"
    folder.mkdir(parents=True)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(folder / "QLXBoxF"))
    listener.listen(8)
    try:
        folder.chmod(0o750)
        with pytest.raises(AccessRefusedError, match="access refused: .* mode 0750, not 0700"):
            Box().connect()
        folder.chmod(0o700)
        with Box():
            pass  # our folder, our peer

        elsewhere = scratch / "elsewhere"
        elsewhere.mkdir(mode=0o700)
        folder.rename(elsewhere / "QLXBox")
        folder.symlink_to(elsewhere / "QLXBox")
        with pytest.raises(AccessRefusedError, match="not a directory"):
            Box().connect()
        folder.unlink()
        (elsewhere / "QLXBox").rename(folder)

        # As seen by a user whose uid is not the folder's nor the listening process's.
        other_uid = os.geteuid() + 1
        monkeypatch.setattr(qlxbox.box.os, "geteuid", lambda: other_uid)
        monkeypatch.setattr(qlxbox.box, "_runtime_folder_is_ours_alone", lambda runtime: True)
        with pytest.raises(AccessRefusedError, match=f"belongs to uid {os.getuid()}"):
            Box().connect()
        with pytest.raises(AccessRefusedError, match=f"runs as uid {os.getuid()}, not as you"):
            Box(str(folder / "QLXBoxF")).connect()
    finally:
        listener.close()


def test_no_answer_and_a_hang_up_are_connection_lost(scratch: Path) -> None:
    path = str(scratch / "silent.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    try:
        with Box(path, timeout=0.2) as box:
            with pytest.raises(ConnectionLostError, match="no answer .* within 0.2 s"):
                box.query("State")

        def hang_up() -> None:
            peer, _ = listener.accept()
            peer.recv(100)
            peer.close()

        with Box(path) as box:
            listener.accept()[0].close()  # the silent box's connection, still queued
            closer = threading.Thread(target=hang_up)
            closer.start()
            with pytest.raises(ConnectionLostError, match="closed the connection before answering"):
                box.query("State")
            closer.join(5)
    finally:
        listener.close()
