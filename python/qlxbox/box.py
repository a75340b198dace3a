"""The Box instrument object: commands, queries and set-and-confirm over the endpoint."""

from __future__ import annotations

import math
import os
import re
import select
import socket
import stat
import struct
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple, TypeVar

T = TypeVar("T")

MAX_LINE_BYTES = 4096
"""The longest request line QLXBox takes, and the longest answer line it sends, not counting the LF."""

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


class DeviceError(QLXBoxError):
    """The box did not take a setting: no device is open, the frame was not written in
    full, or QLXBox's command pump was stopped. ``reason`` names what went wrong."""

    def __init__(self, message: str, reason: str) -> None:
        super().__init__(message)
        self.reason = reason


class MeterError(QLXBoxError):
    """QLXBox answered ``ERR meter: …``: a meter was not read (no meter configured, a
    refused or closed connection, no answer in time, an answer that is not a number).
    ``reason`` is QLXBox's text, which names the meter's address. Vd is unchanged."""

    def __init__(self, message: str, reason: str) -> None:
        super().__init__(message)
        self.reason = reason


class MalformedAnswerError(QLXBoxError):
    """An answer that is not one QLXBox gives to the request; the message quotes it."""

    def __init__(self, request: str, answer: bytes) -> None:
        super().__init__(f"malformed answer to {request!r}: {_quote(answer)}")
        self.request = request
        self.answer = answer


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


@dataclass(frozen=True)
class DeviceReport:
    """QLXBox's ``Device?`` answer: whether a device is open, the driver and serial
    number, and how the last frame write went."""

    open: bool
    driver: str
    serial: str
    last_status: int
    last_written: Optional[Tuple[int, int]]
    """Bytes taken and bytes of the last frame; None when no frame was written since the
    device was opened (or since Initialize, after which the box holds no frame of ours)."""
    pump_running: bool

    @property
    def failure(self) -> Optional[str]:
        """Why the box may not hold the settings, or None when the last frame reached it."""
        reasons = []
        if not self.pump_running:
            reasons.append("the command pump was aborted")
        if not self.open:
            reasons.append("no device open")
        else:
            if self.last_status != 0:
                reasons.append(f"the last frame write failed with status {self.last_status}")
            if self.last_written is None:
                reasons.append("no frame written since the device was opened")
            elif self.last_written[0] != self.last_written[1]:
                reasons.append(f"the last frame write took {self.last_written[0]} of {self.last_written[1]} bytes")
        return "; ".join(reasons) or None


@dataclass(frozen=True)
class MeterReport:
    """One amplifier's meter in QLXBox's ``Meters?`` answer: its address and its answer to
    ``*IDN?``, both empty without a meter."""

    address: str
    identity: str


@dataclass(frozen=True)
class Reading:
    """QLXBox's ``Measure?`` answer: each amplifier's current in amperes, the range it was
    read on (auto-ranging may have changed it, and the change stays in force) and the
    meter's volts.

    A current is NaN when it is not valid: read over range on the coarsest range
    (``id_over``, ``ig_over``) or, for Ig, when no Ig meter is configured. Over-range
    volts are what the meter said (9.9E37 is the SCPI overload), never a current."""

    id_amperes: float
    ig_amperes: float
    id_range: int
    ig_range: int
    id_volts: float
    ig_volts: float
    id_over: bool
    ig_over: bool

    @property
    def id_valid(self) -> bool:
        return math.isfinite(self.id_amperes)

    @property
    def ig_valid(self) -> bool:
        return math.isfinite(self.ig_amperes)

    @property
    def over(self) -> bool:
        """Whether any amplifier was read over range (the answer's ``Over = 1``)."""
        return self.id_over or self.ig_over


def _quote(answer: bytes) -> str:
    text = answer[:200].decode("utf-8", errors="backslashreplace")
    shown = repr(text)
    return shown + (f" (first 200 of {len(answer)} bytes)" if len(answer) > 200 else "")


# E notation with at least six significant digits, or NaN; always a point.
_NUMBER = r"(NaN|[-+]?\d\.\d{5,}E[-+]\d{2,3})"
_MEASURE = re.compile(
    rf"Id = {_NUMBER}; Ig = {_NUMBER}; IdRange = ([012]); IgRange = ([012]); "
    rf"IdVolts = {_NUMBER}; IgVolts = {_NUMBER}; Over = ([01])"
)
_STATE = re.compile(r"IgRange = ([012]); IdRange = ([012]); VdVolts = (-?\d\.\d{3}); Busy = ([01])")
_DEVICE = re.compile(
    r"Device = ([01]); Driver = (.*?); Serial = (.*); LastStatus = (0|-?[1-9]\d{0,9}); "
    r"LastWritten = (?:none|(0|[1-9]\d{0,9}) of (0|[1-9]\d{0,9})); Pump = (running|aborted)"
)
# A field of Meters? holds no ";" (QLXBox turns one in an identity into ",").
_METERS = re.compile(r"IdMeter = ([^;]*); IdIdn = ([^;]*); IgMeter = ([^;]*); IgIdn = ([^;]*)")
# The answers of the single-value queries, by the name in upper case.
_VALUE_ANSWERS = {
    "IGRANGE": re.compile(r"IgRange = [012]"),
    "IDRANGE": re.compile(r"IdRange = [012]"),
    "VDVOLTS": re.compile(r"VdVolts = -?\d\.\d{3}"),
    "BUSY": re.compile(r"Busy = [01]"),
    "STATE": _STATE,
    "DEVICE": _DEVICE,
    "VDLIMIT": re.compile(r"VdLimit = \d\.\d{3}"),
    "VDSLEW": re.compile(r"VdSlew = \d\.\d{3}"),
    "VERSION": re.compile(r"Version = [!-~]+"),
    "METERS": _METERS,
    "MEASURE": _MEASURE,
    "ID": re.compile(rf"Id = {_NUMBER}; IdRange = [012]; IdVolts = {_NUMBER}; Over = [01]"),
    "IG": re.compile(rf"Ig = {_NUMBER}; IgRange = [012]; IgVolts = {_NUMBER}; Over = [01]"),
}
# The queries that read meters, or connect them: QLXBox answers once the meters did.
_MEASURING_QUERIES = {"MEASURE", "ID", "IG", "METERS"}

RAMP_STEP_SECONDS = 0.010
"""With a slew limit, QLXBox sends a large change of the drain voltage as a ramp: one
frame every 10 ms, each moving it by at most the limit."""

RAMP_ALLOWANCE = 2.0
"""The waits allow a ramp this many times its length: on a loaded machine QLXBox's 10 ms
timer runs late, and a late frame only makes the ramp slower, never the steps larger."""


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


def _is_query(line: str) -> bool:
    return "=" not in line and line.strip(" ").endswith("?")


def _check_range(setting: str, value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value not in (0, 1, 2):
        raise ValueError(f"{setting} must be 0, 1 or 2, not {value!r}")
    return value


_BOX_LOWEST_VOLTS = -5.12  # code 0
_BOX_HIGHEST_VOLTS = 5.1175  # code 4095


def _check_volts(value: float) -> float:
    volts = float(value)
    if not math.isfinite(volts) or not -5.0 <= volts <= 5.0:
        raise ValueError(f"VdVolts must be between -5 and +5 V, not {value!r}")
    return volts


class Box:
    """One connection to a running QLXBox.

    Reading ``ig_range``, ``id_range`` or ``vd_volts`` queries QLXBox for the value in
    the last frame written to the instrument. Setting one sends the command and then
    queries until the instrument holds the new value and no command is pending, sending
    the command again when QLXBox dropped it because it was busy; after
    ``confirm_timeout`` seconds without success it raises NotConfirmedError naming the
    setting. It raises DeviceError when the frame did not reach the box (``Device?``
    shows no device open or a failed write, or QLXBox answers ``ERR device: …`` or
    ``ERR stopped: …``).

    ``path`` is the endpoint's socket, for example one forwarded with ``ssh -L``; by
    default the one QLXBox serves for this user (see default_endpoint_path). The
    default path's folder must be this user's with mode 0700, and the process behind
    any socket must run as this user, or AccessRefusedError is raised.

    ``timeout`` bounds the connect and each whole answer; ``measure_timeout`` bounds the
    answer to ``Measure?``, ``Id?`` and ``Ig?``, which QLXBox gives after the settle time,
    the readings and any range changes, and after the measurements queued before it. An
    answer line longer than MAX_LINE_BYTES, or none in time, is ConnectionLostError; one
    that is not what the request asks for is MalformedAnswerError. A request cut short
    (Ctrl-C while it waits) closes the connection, so that its late answer is never taken
    for the next request's.
    """

    def __init__(
        self,
        path: Optional[str] = None,
        timeout: float = 5.0,
        confirm_timeout: float = 2.0,
        poll_interval: float = 0.01,
        measure_timeout: float = 60.0,
    ) -> None:
        self.path = path if path is not None else default_endpoint_path()
        self._check_default_folder = path is None
        self.timeout = timeout
        self.confirm_timeout = confirm_timeout
        self.poll_interval = poll_interval
        self.measure_timeout = measure_timeout
        self._sock: Optional[socket.socket] = None
        self._received = bytearray()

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
        self._received = bytearray()

    def close(self) -> None:
        """Closes the connection; a later request opens a new one."""
        if self._sock is not None:
            self._sock.close()
        self._sock = None
        self._received = bytearray()

    def send(self, line: str) -> str:
        """Sends one request line and returns QLXBox's answer without its LF.

        ``OK`` for a command (which does not mean it was applied: see the setters),
        the value for a query. ``ERR`` answers raise: ``ERR device: …`` and
        ``ERR stopped: …`` as DeviceError, ``ERR meter: …`` as MeterError. A connection
        that QLXBox closed while it was idle (it ended or restarted) is opened anew first.
        """
        return self._exchange(line, self.timeout)

    def _exchange(self, line: str, seconds: float) -> str:
        # seconds bounds the answer: longer than timeout for a command that ramps.
        if "\n" in line or "\r" in line:
            raise ValueError("a request line may not hold a line break")
        data = line.encode("utf-8")
        if len(data) > MAX_LINE_BYTES:
            raise LineTooLongError(f"line too long: {len(data)} bytes, QLXBox takes at most {MAX_LINE_BYTES}; not sent")
        if self._closed_or_unsolicited():
            self.close()  # QLXBox ended or dropped the idle connection; nothing was lost
        self.connect()
        assert self._sock is not None
        if _is_query(line) and line.strip(" ")[:-1].strip(" ").upper() in _MEASURING_QUERIES:
            seconds = self.measure_timeout
        try:
            self._sock.settimeout(self.timeout)
            self._sock.sendall(data + b"\n")
            raw = self._read_answer(time.monotonic() + seconds)
        except socket.timeout as error:
            self.close()
            raise ConnectionLostError(f"no answer from QLXBox at {self.path} within {seconds:g} s") from error
        except OSError as error:
            self.close()
            raise ConnectionLostError(f"connection to QLXBox at {self.path} lost: {error}") from error
        except BaseException:
            self.close()  # the answer may still come, and must not pass for the next one's
            raise
        answer = self._decode(line, raw)
        if answer == "ERR unknown query":
            raise UnknownQueryError(f"QLXBox does not know the query {line.strip()!r}")
        if answer == "ERR line too long":
            self.close()  # QLXBox closes the connection after this answer
            raise LineTooLongError(f"QLXBox refused the line as too long ({len(data)} bytes)")
        for prefix in ("ERR device: ", "ERR stopped: "):
            if answer.startswith(prefix):
                reason = answer[len(prefix) :]
                raise DeviceError(f"QLXBox answered {answer!r} to {line!r}: the box did not take it", reason)
        if answer.startswith("ERR meter: "):
            raise MeterError(f"QLXBox answered {answer!r} to {line!r}", answer[len("ERR meter: ") :])
        if answer.startswith("ERR "):
            raise QLXBoxError(f"QLXBox answered {answer!r} to {line!r}")
        if _is_query(line) == (answer == "OK"):
            raise MalformedAnswerError(line, raw)
        return answer

    def _read_answer(self, deadline: float) -> bytes:
        # The deadline holds for the whole answer, however slowly its bytes come, and no
        # more than one line's bytes are ever held.
        assert self._sock is not None
        while True:
            end = self._received.find(b"\n")
            if end > MAX_LINE_BYTES or (end < 0 and len(self._received) > MAX_LINE_BYTES):
                self.close()
                raise ConnectionLostError(
                    f"QLXBox at {self.path} sent an answer line longer than {MAX_LINE_BYTES} bytes; connection closed"
                )
            if end >= 0:
                raw = bytes(self._received[:end])
                del self._received[: end + 1]
                return raw
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise socket.timeout()
            self._sock.settimeout(remaining)
            chunk = self._sock.recv(MAX_LINE_BYTES + 2 - len(self._received))
            if not chunk:
                self.close()
                raise ConnectionLostError(f"QLXBox at {self.path} closed the connection before answering")
            self._received += chunk

    @staticmethod
    def _decode(line: str, raw: bytes) -> str:
        try:
            answer = raw.decode("utf-8")
        except UnicodeDecodeError:
            raise MalformedAnswerError(line, raw) from None
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in answer):
            raise MalformedAnswerError(line, raw)
        return answer

    def _closed_or_unsolicited(self) -> bool:
        # Every answer has been read, so anything readable here is no answer to us: the
        # connection's end, or bytes that a broken server sent unasked, which must not
        # be taken for the next answer.
        if self._sock is None:
            return False
        if self._received:
            return True
        ready, _, _ = select.select([self._sock], [], [], 0)
        if not ready:
            return False
        try:
            self._sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        except BlockingIOError:
            return False
        except OSError:
            pass
        return True

    def query(self, name: str) -> str:
        """Asks for one value (``IgRange``, ``IdRange``, ``VdVolts``, ``Busy``, ``State``,
        ``Device``, ``VdLimit``, ``VdSlew``, ``Version``, ``Measure``, ``Id``, ``Ig`` or
        ``Meters``) and returns the
        answer, such as
        ``VdVolts = 1.250``."""
        request = f"{name}?"
        answer = self.send(request)
        expected = _VALUE_ANSWERS.get(name.strip(" ").upper())
        if expected is not None and not expected.fullmatch(answer):
            raise MalformedAnswerError(request, answer.encode("utf-8"))
        return answer

    def state(self) -> State:
        """The four values of ``State?``, answered from the last frame written."""
        answer = self.query("State")
        match = _STATE.fullmatch(answer)
        assert match is not None
        volts = float(match.group(3))
        # The converter's whole span: a run with a DacZero offset may pass ±5 V a little.
        if not _BOX_LOWEST_VOLTS <= volts <= _BOX_HIGHEST_VOLTS:
            raise MalformedAnswerError("State?", answer.encode("utf-8"))
        return State(
            ig_range=int(match.group(1)),
            id_range=int(match.group(2)),
            vd_volts=volts,
            busy=match.group(4) == "1",
        )

    def measure(self) -> Reading:
        """Reads the meters through QLXBox (``Measure?``): currents in amperes with the
        ranges they were read on. Raises MeterError when QLXBox answers ``ERR meter: …``;
        Vd is never changed."""
        answer = self.query("Measure")
        match = _MEASURE.fullmatch(answer)
        assert match is not None
        id_amperes, ig_amperes, id_volts, ig_volts = (float(match.group(i)) for i in (1, 2, 5, 6))
        over = match.group(7) == "1"
        # The Id meter is always read (QLXBox answers ERR meter: without one), so a
        # current that is not valid is over range, and so is Ig's when Id is valid or
        # the Ig meter said something; a missing Ig meter leaves its volts NaN.
        id_over = math.isnan(id_amperes)
        ig_over = over and math.isnan(ig_amperes) and (not id_over or not math.isnan(ig_volts))
        if over != (id_over or ig_over):
            raise MalformedAnswerError("Measure?", answer.encode("utf-8"))
        return Reading(
            id_amperes=id_amperes,
            ig_amperes=ig_amperes,
            id_range=int(match.group(3)),
            ig_range=int(match.group(4)),
            id_volts=id_volts,
            ig_volts=ig_volts,
            id_over=id_over,
            ig_over=ig_over,
        )

    def device(self) -> DeviceReport:
        """QLXBox's ``Device?`` answer: the device, the driver, the serial number and how
        the last frame write went (see DeviceReport.failure)."""
        match = _DEVICE.fullmatch(self.query("Device"))
        assert match is not None
        written, frame = match.group(5), match.group(6)
        return DeviceReport(
            open=match.group(1) == "1",
            driver=match.group(2),
            serial=match.group(3),
            last_status=int(match.group(4)),
            last_written=None if written is None else (int(written), int(frame)),
            pump_running=match.group(7) == "running",
        )

    def version(self) -> str:
        """QLXBox's version (``Version?``), such as ``1.0.0``."""
        return self.query("Version").split(" = ", 1)[1]

    def meters(self) -> Tuple[MeterReport, MeterReport]:
        """The Id and the Ig meter (``Meters?``); QLXBox connects a meter that is not yet
        connected first. Raises MeterError when one cannot be connected."""
        match = _METERS.fullmatch(self.query("Meters"))
        assert match is not None
        return MeterReport(match.group(1), match.group(2)), MeterReport(match.group(3), match.group(4))

    def _protection_value(self, name: str, off: float) -> float:
        # A QLXBox without the protection limits does not know the query: none is in force.
        try:
            return float(self.query(name).split(" = ")[1])
        except UnknownQueryError:
            return off

    @property
    def vd_limit(self) -> float:
        """The drain-voltage limit set in QLXBox (Configuration > Protection): no value
        beyond ±vd_limit reaches the box. 5.0 is no limit. No command sets it."""
        return self._protection_value("VdLimit", 5.0)

    @property
    def vd_slew(self) -> float:
        """The largest step of the drain voltage per frame set in QLXBox; 0.0 is off."""
        return self._protection_value("VdSlew", 0.0)

    def _check_within_limit(self, what: str, *volts: float) -> None:
        limit = self.vd_limit
        beyond = [v for v in volts if abs(v) > limit + 1e-9]
        if beyond:
            raise ValueError(
                f"{what} {beyond[0]!r} V is beyond the drain-voltage limit of ±{limit:.3f} V set in QLXBox "
                f"(Configuration > Protection); nothing was sent"
            )

    def _ramp_seconds(self, volts: float) -> float:
        # How long to allow QLXBox to bring the drain voltage there.
        slew = self.vd_slew
        if slew <= 0:
            return 0.0
        frames = math.ceil(abs(volts - self.state().vd_volts) / slew - 1e-9)
        return frames * RAMP_STEP_SECONDS * RAMP_ALLOWANCE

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
        self._check_within_limit("VdVolts", volts)
        # The read-back has three decimals, so a value is held when it rounds the same.
        self._set_and_confirm(
            "VdVolts",
            repr(volts),
            lambda s: abs(s.vd_volts - volts) <= 0.0005 + 1e-9,
            self._ramp_seconds(volts),
        )

    def sweep(
        self, start: float, stop: float, step: float, dwell_s: float, on_point: Callable[[float], T]
    ) -> List[T]:
        """Sets each drain voltage from start to stop (included when a whole number of
        steps away) in turn, waits dwell_s seconds once the box holds it, and calls
        on_point(volts), where the caller reads a meter. Returns what on_point returned.
        A range beyond QLXBox's drain-voltage limit raises ValueError before the first point."""
        if step == 0 or not math.isfinite(step) or (stop - start) * step < 0:
            raise ValueError(f"step {step!r} does not lead from {start!r} to {stop!r}")
        _check_volts(start)
        _check_volts(stop)
        self._check_within_limit("the sweep's end", start, stop)
        count = int(math.floor((stop - start) / step + 1e-9)) + 1
        results = []
        for i in range(count):
            volts = round(start + i * step, 9)
            self.vd_volts = volts
            time.sleep(dwell_s)
            results.append(on_point(volts))
        return results

    def _set_and_confirm(
        self, setting: str, value_text: str, held: Callable[[State], bool], ramp_seconds: float = 0.0
    ) -> None:
        # A ramp lengthens both the Wait-mode answer and the time until the box holds it.
        command = f"{setting} = {value_text}"
        deadline = time.monotonic() + self.confirm_timeout + ramp_seconds
        # A command that meets a busy box is dropped; the last one's send may still drain.
        state = self.state()
        while state.busy and time.monotonic() < deadline:
            time.sleep(self.poll_interval)
            state = self.state()
        self._send_command(command, ramp_seconds)
        while True:
            state = self.state()
            if held(state) and not state.busy:
                self._check_device(command)
                return
            if time.monotonic() >= deadline:
                shown = {"IgRange": state.ig_range, "IdRange": state.id_range, "VdVolts": f"{state.vd_volts:.3f}"}
                raise NotConfirmedError(
                    setting, value_text, f"{setting} = {shown[setting]}", self.confirm_timeout + ramp_seconds
                )
            if not state.busy:
                # Either the frame did not reach the box (the queries answer the last frame
                # it took), or QLXBox was busy with another command and dropped ours: then
                # it is sent again.
                self._check_device(command)
                self._send_command(command, ramp_seconds)
                continue
            time.sleep(self.poll_interval)

    def _send_command(self, command: str, ramp_seconds: float) -> None:
        # In Wait mode QLXBox answers after the ramp's last frame.
        if ramp_seconds > 0:
            self._exchange(command, self.timeout + ramp_seconds)
        else:
            self.send(command)

    def _check_device(self, command: str) -> None:
        # The queries answer the settings held even when no frame reached the box.
        try:
            report = self.device()
        except UnknownQueryError:
            reason = "QLXBox does not answer Device?, so nothing tells that the box took it"
            raise DeviceError(f"{command} is not confirmed: {reason}", reason) from None
        if report.failure is not None:
            raise DeviceError(f"{command} did not reach the box: {report.failure}", report.failure)
