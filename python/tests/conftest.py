"""Starts a private copy of the real QLXBox on the virtual instrument for each test."""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

BIN_DIR = Path(os.environ.get("QLX_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
SIM_DIR = Path(os.environ.get("QLX_SIM_DIR", BIN_DIR.parent / "sim"))


def wait_for(condition, seconds: float = 10.0, interval: float = 0.02) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


class QLXBoxProcess:
    """QLXBox with its own configuration, runtime folder and instrument log."""

    def __init__(
        self, root: Path, mode: str, extra_env: Optional[dict] = None, settings: str = "", extra_config: str = ""
    ) -> None:
        self.root = root
        self.mode = mode
        self.settings = settings  # lines of [QLXBOX], CR LF ended
        self.extra_env = extra_env or {}
        self.extra_config = extra_config  # further sections, LF ended
        self.program_dir = root / "lab"
        (self.program_dir / "QLXBoxCfg").mkdir(parents=True)
        shutil.copy2(BIN_DIR / "QLXBox", self.program_dir / "QLXBox")
        self.runtime = root / "run"
        self.runtime.mkdir(mode=0o700)
        self.socket_path = str(self.runtime / "QLXBox" / "QLXBoxF")
        self.log_path = root / "sim.log"
        self.control_path = root / "sim.ctl"
        self.control_path.write_text("")
        self.process: subprocess.Popen | None = None

    def env(self) -> dict:
        env = dict(os.environ)
        env.update(
            QT_QPA_PLATFORM="offscreen",
            LD_LIBRARY_PATH=str(SIM_DIR),
            QLXSIM_LOG=str(self.log_path),
            QLXSIM_CONTROL=str(self.control_path),
            XDG_RUNTIME_DIR=str(self.runtime),
        )
        env.update(self.extra_env)
        return env

    def start(self, settle: bool = True) -> None:
        dde_mode = "1" if self.mode == "nowait" else "0"
        config = f"[QLXBOX]\r\n{self.settings}[ADVISOR]\r\nDDE_Mode = {dde_mode}\r\n" + self.extra_config.replace("\n", "\r\n")
        (self.program_dir / "QLXBoxCfg" / "QLXBox.cfg").write_bytes(config.encode())
        self.process = subprocess.Popen([str(self.program_dir / "QLXBox")], env=self.env())
        assert wait_for(self._answers, 20), "the endpoint never appeared"
        if not settle:
            return
        # Start-up sends its frames and the window's change events add commands; it is
        # over once three frames are out and the gate stays free past a pump period.
        assert wait_for(lambda: len(self.dac_words()) >= 3 and self._idle_twice(), 20), "start-up never settled"

    def _answers(self) -> bool:
        try:
            return self.request("Busy?").startswith("Busy = ")
        except OSError:
            return False

    def _idle_twice(self) -> bool:
        if self.request("Busy?") != "Busy = 0":
            return False
        time.sleep(0.3)
        return self.request("Busy?") == "Busy = 0"

    def request(self, line: str) -> str:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.socket_path)
            s.sendall(line.encode() + b"\n")
            return s.makefile("rb").readline().decode().rstrip("\n")

    def set_faults(self, text: str) -> None:
        self.control_path.write_text(text)

    def log(self) -> List[dict]:
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines() if line.strip()]

    def dac_words(self) -> List[dict]:
        return [entry for entry in self.log() if entry.get("op") == "dac"]

    def stop(self) -> int:
        assert self.process is not None
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(15)

    def kill(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


class VirtualMeters:
    """build/sim/qlxsim-meter with a device under test, reading the box's state from the
    state file that QLXBox's virtual instrument writes (QLXSIM_STATE)."""

    def __init__(self, root: Path, device: str, roles: List[str]) -> None:
        self.state_path = root / "box.state"
        self.control_path = root / "meter.ctl"
        arguments = [str(SIM_DIR / "qlxsim-meter"), "--device", device, "--state", str(self.state_path)]
        arguments += ["--control", str(self.control_path)]
        for role in roles:
            arguments += ["--listen", role]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        self.addresses = {}
        for _ in roles:
            role, address = self.process.stdout.readline().split()
            self.addresses[role] = address

    def config(self, settle_ms: int = 5) -> str:
        """The [METERS] section that points QLXBox at these meters."""
        return (
            f"[METERS]\nId_Meter = {self.addresses.get('id', '')}\nIg_Meter = {self.addresses.get('ig', '')}\n"
            f"Settle_ms = {settle_ms}\nTimeout_ms = 1000\n"
        )

    def set_faults(self, text: str) -> None:
        self.control_path.write_text(text)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


def start_bench(root: Path, mode: str, device: str, roles: List[str], settle_ms: int = 5) -> tuple:
    """QLXBox on the virtual instrument with virtual meters on its amplifiers."""
    meters = VirtualMeters(root, device, roles)
    box = QLXBoxProcess(root, mode, {"QLXSIM_STATE": str(meters.state_path)}, extra_config=meters.config(settle_ms))
    try:
        box.start()
    except BaseException:
        box.kill()
        meters.stop()
        raise
    return box, meters


@pytest.fixture
def scratch() -> Iterator[Path]:
    # Short, so socket paths stay well inside the 108 bytes a Unix socket address holds.
    root = Path(tempfile.mkdtemp(prefix="qlx"))
    try:
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _start(scratch: Path, mode: str) -> Iterator[QLXBoxProcess]:
    box = QLXBoxProcess(scratch, mode)
    try:
        box.start()
        yield box
    finally:
        box.kill()


@pytest.fixture(params=["wait", "nowait"])
def qlxbox(request, scratch: Path) -> Iterator[QLXBoxProcess]:
    """A running QLXBox, once in each DDE mode."""
    yield from _start(scratch, request.param)


@pytest.fixture
def qlxbox_nowait(scratch: Path) -> Iterator[QLXBoxProcess]:
    yield from _start(scratch, "nowait")
