"""The Box instrument object: commands, queries and set-and-confirm over the endpoint."""

from __future__ import annotations

import math
import os
import select
import socket
import stat
import struct
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, TypeVar

T = TypeVar("T")

MAX_LINE_BYTES = 4096
"""The longest request line QLXBox takes, not counting the LF."""

_SERVICE = "QLXBox"
_TOPIC = "QLXBoxF"


class QLXBoxError(Exception):
    """Anything that went wrong talking to QLXBox."""


class NotRunningError(QLXBoxError):
    """Nothing answers at the endpoint: QLXBox is not running (or not for this user)."""

    def __init__(self, path: str) -> None:
        super().__init__(f"QLXBox is not running: nothing answers at {path}")
        self.path = path


class AccessRefusedError(QLXBoxError):
    """The endpoint's folder or the process behind the socket is not this user's."""


class LineTooLongError(QLXBoxError):
    """A request line longer than QLXBox takes (4096 bytes); it was not sent."""


class UnknownQueryError(QLXBoxError):
    """QLXBox answered ``ERR unknown query``."""


class ConnectionLostError(QLXBoxError):
    """QLXBox closed the connection, or gave no answer in time."""


class NotConfirmedError(QLXBoxError):
    """A setting did not reach the instrument in time."""

    def __init__(self, setting: str, wanted: str, held: str, seconds: float) -> None:
        super().__init__(
            f"{setting} was not confirmed within {seconds:g} s: asked for {setting} = {wanted}, "
            f"the instrument holds {held}. Another client's commands may have kept QLXBox busy, "
            f"or the instrument is not connected."
        )
        self.setting = setting


@dataclass(frozen=True)
class State:
    """The settings as last sent to the instrument, and whether a command is pending."""

    ig_range: int
    id_range: int
    vd_volts: float
    busy: bool


def _runtime_folder_is_ours_alone(runtime: str) -> bool:
    # Another user who may write in it could swap QLXBox's folder for one of theirs.
    if not runtime.startswith("/"):
        return False
    try:
        info = os.stat(runtime)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid() and not info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def default_endpoint_path() -> str:
    """Where QLXBox serves, found as QLXBox finds it: ``$XDG_RUNTIME_DIR/QLXBox/QLXBoxF``
    when that folder is this user's and nobody else may write in it, otherwise
    ``/tmp/QLXBox-<uid>/QLXBoxF``."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if _runtime_folder_is_ours_alone(runtime):
        folder = os.path.join(runtime, _SERVICE)
    else:
        folder = f"/tmp/{_SERVICE}-{os.getuid()}"
    return os.path.join(folder, _TOPIC)


def _check_folder(folder: str) -> None:
    """The default endpoint's folder must be a real directory of ours that nobody else may enter."""
    try:
        info = os.lstat(folder)
    except FileNotFoundError:
        return  # nothing serves there; connecting says so
    if not stat.S_ISDIR(info.st_mode):
        raise AccessRefusedError(f"access refused: {folder} is not a directory")
    if info.st_uid != os.geteuid():
        raise AccessRefusedError(f"access refused: {folder} belongs to uid {info.st_uid}, not to you (uid {os.geteuid()})")
    if stat.S_IMODE(info.st_mode) != 0o700:
        raise AccessRefusedError(
            f"access refused: {folder} has mode {stat.S_IMODE(info.st_mode):04o}, not 0700; others may have put the socket there"
        )


def _peer_uid(sock: socket.socket) -> int:
    credentials = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", credentials)
    return uid


def _parse_fields(answer: str) -> dict:
    fields = {}
    for part in answer.split(";"):
        name, _, value = part.partition("=")
        fields[name.strip()] = value.strip()
    return fields


def _check_range(setting: str, value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value not in (0, 1, 2):
        raise ValueError(f"{setting} must be 0, 1 or 2, not {value!r}")
    return value


def _check_volts(value: float) -> float:
    volts = float(value)
    if not math.isfinite(volts) or not -5.0 <= volts <= 5.0:
        raise ValueError(f"VdVolts must be between -5 and +5 V, not {value!r}")
    return volts


class Box:
    """One connection to a running QLXBox.

    Reading ``ig_range``, ``id_range`` or ``vd_volts`` queries QLXBox for the value in
    the last frame written to the instrument. Setting one sends the command and then
    queries until the instrument holds the new value, sending the command again when
    QLXBox dropped it because it was busy; after ``confirm_timeout`` seconds without
    success it raises NotConfirmedError naming the setting.

    ``path`` is the endpoint's socket, for example one forwarded with ``ssh -L``; by
    default the one QLXBox serves for this user (see default_endpoint_path). The
    default path's folder must be this user's with mode 0700, and the process behind
    any socket must run as this user, or AccessRefusedError is raised.
    """

    def __init__(
        self,
        path: Optional[str] = None,
        timeout: float = 5.0,
        confirm_timeout: float = 2.0,
        poll_interval: float = 0.01,
    ) -> None:
        self.path = path if path is not None else default_endpoint_path()
        self._check_default_folder = path is None
        self.timeout = timeout
        self.confirm_timeout = confirm_timeout
        self.poll_interval = poll_interval
        self._sock: Optional[socket.socket] = None
        self._answers = None

    def __enter__(self) -> "Box":
        self.connect()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def connect(self) -> None:
        """Opens the connection (done by the first request otherwise)."""
        if self._sock is not None:
            return
        if self._check_default_folder:
            _check_folder(os.path.dirname(self.path))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(self.timeout)
        try:
            sock.connect(self.path)
        except (FileNotFoundError, ConnectionRefusedError) as error:
            sock.close()
            raise NotRunningError(self.path) from error
        except PermissionError as error:
            sock.close()
            raise AccessRefusedError(f"access refused: cannot connect to {self.path}: {error.strerror}") from error
        except OSError:
            sock.close()
            raise
        uid = _peer_uid(sock)
        if uid != os.geteuid():
            sock.close()
            raise AccessRefusedError(
                f"access refused: the process serving {self.path} runs as uid {uid}, not as you (uid {os.geteuid()})"
            )
        self._sock = sock
        self._answers = sock.makefile("rb")

    def close(self) -> None:
        """Closes the connection; a later request opens a new one."""
        if self._answers is not None:
            self._answers.close()
        if self._sock is not None:
            self._sock.close()
        self._sock = None
        self._answers = None

    def send(self, line: str) -> str:
        """Sends one request line and returns QLXBox's answer without its LF.

        ``OK`` for a command (which does not mean it was applied: see the setters),
        the value for a query. ``ERR`` answers raise. A connection that QLXBox closed
        while it was idle (it ended or restarted) is opened anew first.
        """
        if "\n" in line or "\r" in line:
            raise ValueError("a request line may not hold a line break")
        data = line.encode("utf-8")
        if len(data) > MAX_LINE_BYTES:
            raise LineTooLongError(f"line too long: {len(data)} bytes, QLXBox takes at most {MAX_LINE_BYTES}; not sent")
        if self._closed_by_qlxbox():
            self.close()  # QLXBox ended or dropped the idle connection; nothing was lost
        self.connect()
        assert self._sock is not None and self._answers is not None
        try:
            self._sock.sendall(data + b"\n")
            raw = self._answers.readline()
        except socket.timeout as error:
            self.close()
            raise ConnectionLostError(f"no answer from QLXBox at {self.path} within {self.timeout:g} s") from error
        except OSError as error:
            self.close()
            raise ConnectionLostError(f"connection to QLXBox at {self.path} lost: {error}") from error
        if not raw.endswith(b"\n"):
            self.close()
            raise ConnectionLostError(f"QLXBox at {self.path} closed the connection before answering")
        answer = raw[:-1].decode("utf-8", errors="replace")
        if answer == "ERR unknown query":
            raise UnknownQueryError(f"QLXBox does not know the query {line.strip()!r}")
        if answer == "ERR line too long":
            self.close()  # QLXBox closes the connection after this answer
            raise LineTooLongError(f"QLXBox refused the line as too long ({len(data)} bytes)")
        if answer.startswith("ERR"):
            raise QLXBoxError(f"QLXBox answered {answer!r} to {line!r}")
        return answer

    def _closed_by_qlxbox(self) -> bool:
        # Every answer has been read, so a readable socket here can only mean its end.
        if self._sock is None:
            return False
        ready, _, _ = select.select([self._sock], [], [], 0)
        if not ready:
            return False
        try:
            return self._sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    def query(self, name: str) -> str:
        """Asks for one value (``IgRange``, ``IdRange``, ``VdVolts``, ``Busy`` or
        ``State``) and returns the answer, such as ``VdVolts = 1.250``."""
        return self.send(f"{name}?")

    def state(self) -> State:
        """The four values of ``State?``, answered from the last frame written."""
        fields = _parse_fields(self.query("State"))
        return State(
            ig_range=int(fields["IgRange"]),
            id_range=int(fields["IdRange"]),
            vd_volts=float(fields["VdVolts"]),
            busy=fields["Busy"] == "1",
        )

    @property
    def ig_range(self) -> int:
        """The gate-current range option, 0 (lowest), 1 or 2."""
        return self.state().ig_range

    @ig_range.setter
    def ig_range(self, value: int) -> None:
        index = _check_range("IgRange", value)
        self._set_and_confirm("IgRange", str(index), lambda s: s.ig_range == index)

    @property
    def id_range(self) -> int:
        """The drain-current range option, 0 (lowest), 1 or 2."""
        return self.state().id_range

    @id_range.setter
    def id_range(self, value: int) -> None:
        index = _check_range("IdRange", value)
        self._set_and_confirm("IdRange", str(index), lambda s: s.id_range == index)

    @property
    def vd_volts(self) -> float:
        """The drain voltage, −5..+5 V; read back with three decimals."""
        return self.state().vd_volts

    @vd_volts.setter
    def vd_volts(self, value: float) -> None:
        volts = _check_volts(value)
        # The read-back has three decimals, so a value is held when it rounds the same.
        self._set_and_confirm("VdVolts", repr(volts), lambda s: abs(s.vd_volts - volts) <= 0.0005 + 1e-9)

    def sweep(
        self, start: float, stop: float, step: float, dwell_s: float, on_point: Callable[[float], T]
    ) -> List[T]:
        """Sets each drain voltage from start to stop (included when a whole number of
        steps away) in turn, waits dwell_s seconds once the box holds it, and calls
        on_point(volts), where the caller reads a meter. Returns what on_point returned."""
        if step == 0 or not math.isfinite(step) or (stop - start) * step < 0:
            raise ValueError(f"step {step!r} does not lead from {start!r} to {stop!r}")
        _check_volts(start)
        _check_volts(stop)
        count = int(math.floor((stop - start) / step + 1e-9)) + 1
        results = []
        for i in range(count):
            volts = round(start + i * step, 9)
            self.vd_volts = volts
            time.sleep(dwell_s)
            results.append(on_point(volts))
        return results

    def _set_and_confirm(self, setting: str, value_text: str, held: Callable[[State], bool]) -> None:
        command = f"{setting} = {value_text}"
        deadline = time.monotonic() + self.confirm_timeout
        # A command that meets a busy box is dropped; the last one's send may still drain.
        state = self.state()
        while state.busy and time.monotonic() < deadline:
            time.sleep(self.poll_interval)
            state = self.state()
        self.send(command)
        while True:
            state = self.state()
            if held(state):
                return
            if time.monotonic() >= deadline:
                shown = {"IgRange": state.ig_range, "IdRange": state.id_range, "VdVolts": f"{state.vd_volts:.3f}"}
                raise NotConfirmedError(setting, value_text, f"{setting} = {shown[setting]}", self.confirm_timeout)
            if not state.busy and not held(state):
                # QLXBox was busy with another command and dropped ours: send it again.
                self.send(command)
                continue
            time.sleep(self.poll_interval)
