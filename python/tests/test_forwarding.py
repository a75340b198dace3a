"""Both clients through a forwarded socket, as ``ssh -L local.sock:remote.sock`` gives one.

socat stands in for the ssh client here: like it, a separate process of the same user
listens on a socket outside QLXBox's folder and relays each connection to the endpoint.
"""

from __future__ import annotations

import socket
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

from qlxbox import Box, NotRunningError, State

from conftest import BIN_DIR, QLXBoxProcess, wait_for


def _accepts(path: str) -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
        except OSError:
            return False
    return True


@pytest.fixture
def forward(qlxbox: QLXBoxProcess, scratch: Path) -> Iterator[str]:
    local = str(scratch / "bench1.sock")
    relay = subprocess.Popen(
        ["socat", f"UNIX-LISTEN:{local},fork,mode=600", f"UNIX-CONNECT:{qlxbox.socket_path}"],
        stderr=subprocess.DEVNULL,
    )
    try:
        # socat binds the path before it listens: a connect in between is refused.
        assert wait_for(lambda: _accepts(local)), "socat never listened"
        yield local
    finally:
        relay.terminate()
        relay.wait(5)


def send(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(BIN_DIR / "qlxbox-send"), *arguments], capture_output=True, text=True, timeout=30)


def test_clients_work_through_a_forwarded_socket(qlxbox: QLXBoxProcess, forward: str) -> None:
    with Box(forward) as box:
        box.ig_range = 2
        box.vd_volts = 1.5
        assert box.sweep(0.25, 0.75, 0.25, 0.0, lambda volts: box.vd_volts) == [0.25, 0.5, 0.75]
    assert qlxbox.dac_words()[-1]["code"] == 2348

    # A bare command is taken only by a box that is not busy (NoWait: the last send drains).
    assert wait_for(lambda: qlxbox.request("Busy?") == "Busy = 0")
    run = send("--socket", forward, "IdRange = 1")
    assert (run.returncode, run.stdout) == (0, "OK\n"), run.stderr
    with Box(forward) as box:
        assert wait_for(lambda: box.state() == State(ig_range=2, id_range=1, vd_volts=0.75, busy=False))
    run = send("--socket", forward, "-q", "Nope?")
    assert (run.returncode, run.stdout) == (1, "IgRange = 2; IdRange = 1; VdVolts = 0.750; Busy = 0\nERR unknown query\n")


def test_a_forward_that_is_gone_reads_as_not_running(qlxbox: QLXBoxProcess, scratch: Path) -> None:
    gone = str(scratch / "bench2.sock")
    with pytest.raises(NotRunningError, match=gone):
        Box(gone).connect()
    run = send("--socket", gone, "-q")
    assert run.returncode == 2
    assert gone in run.stderr
