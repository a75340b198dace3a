"""A stand-in for QLXBox's endpoint that both clients can be pointed at: a small model of
the settings, the busy gate and the device, with scripted misbehaviour."""

from __future__ import annotations

import math
import os
import socket
import threading
import time
from typing import Callable, Dict, List, Optional, Union

HEALTHY_DEVICE = (
    "Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; Pump = running"
)

ID_METER = "TCPIP::127.0.0.1::5025::SOCKET"
IG_METER = "TCPIP::127.0.0.1::5026::SOCKET"
# Amperes per volt of the amplifiers' ranges 0, 1 and 2.
ID_PER_VOLT = (10e-6, 100e-6, 1000e-6)
IG_PER_VOLT = (1e-6, 10e-6, 100e-6)

# What the box sends for a request: the bytes to write, or a function that writes to the
# connection itself (for answers that never end).
Answer = Union[bytes, Callable[[socket.socket], None]]


def endless_bytes(limit: int = 8 << 20) -> Callable[[socket.socket], None]:
    """Bytes without a LF, as fast as the client takes them; after limit bytes (more
    than any client should ever hold) the connection is closed."""

    def write(conn: socket.socket) -> None:
        chunk = b"x" * 65536
        sent = 0
        while sent < limit:
            sent += conn.send(chunk)
        conn.shutdown(socket.SHUT_RDWR)

    return write


def dripping_bytes(interval: float = 0.02, seconds: float = 10.0) -> Callable[[socket.socket], None]:
    """One byte without a LF every interval, for seconds, then the connection's end: an
    answer that never completes, although bytes keep coming."""

    def write(conn: socket.socket) -> None:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            conn.send(b"x")
            time.sleep(interval)
        conn.shutdown(socket.SHUT_RDWR)

    return write


class FakeBox:
    """Listens at path. Commands in the canonical forms change the model; queries answer
    from it. ``answers`` overrides the answer to a request line; ``command_answer``
    answers every command; ``drop`` commands are answered OK and change nothing (as
    QLXBox drops a command that meets it busy); ``busy_after_command`` State? answers
    report Busy = 1 after each command is applied.

    ``Measure?``, ``Id?`` and ``Ig?`` read a device under test across the drain: a resistor
    of ``resistor_ohms`` (None: no Id meter) and a gate current ``ig_amperes`` (None: no
    Ig meter). Each amplifier is read on the finest range it is not over range on (98% of
    ``full_scale``), which then stays in force, as QLXBox's auto-ranging leaves it; beyond
    the coarsest the amplifier saturates. After ``meter_fails_after`` measurements every
    one answers ``ERR meter: …``; each answer waits ``measure_delay`` seconds. ``delays``
    holds the seconds that the answer to a given line waits. ``vd_limit`` and ``vd_slew``
    answer ``VdLimit?`` and ``VdSlew?``, ``version`` ``Version?`` (None: ``ERR unknown
    query``); ``Meters?`` names ID_METER and IG_METER for the meters there are, and is
    unknown when ``meters_query`` is False."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.ig_range = 0
        self.id_range = 0
        self.vd_volts = 0.0
        self.device_line: Optional[str] = HEALTHY_DEVICE
        self.answers: Dict[str, Answer] = {}
        self.command_answer: bytes = b"OK\n"
        self.drop = 0
        self.busy_after_command = 0
        self.resistor_ohms: Optional[float] = 10e3
        self.ig_amperes: Optional[float] = None
        self.full_scale = 10.0
        self.autorange = True
        self.meter_fails_after: Optional[int] = None
        self.measure_delay = 0.0
        self.delays: Dict[str, float] = {}
        self.measurements = 0
        self.vd_limit: Optional[float] = None
        self.vd_slew: Optional[float] = None
        self.version: Optional[str] = "1.0.0"
        self.meters_query = True
        self.lines: List[str] = []
        self.connections = 0
        self._busy_left = 0
        self._lock = threading.Lock()
        self._connections: List[socket.socket] = []
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(16)
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def __enter__(self) -> "FakeBox":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def stop(self) -> None:
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            for conn in self._connections:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._thread.join(5)
        if os.path.exists(self.path):
            os.unlink(self.path)

    def commands(self) -> List[str]:
        return [line for line in self.lines if "=" in line]

    def _accept(self) -> None:
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket) -> None:
        pending = b""
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    raw, pending = pending.split(b"\n", 1)
                    line = raw.decode("utf-8", errors="replace")
                    with self._lock:
                        self.lines.append(line)
                        answer = self._answer(line)
                    if callable(answer):
                        answer(conn)
                        return
                    measuring = "=" not in line and line.strip().rstrip("?").strip().upper() in ("MEASURE", "ID", "IG")
                    if self.measure_delay and measuring:
                        time.sleep(self.measure_delay)
                    time.sleep(self.delays.get(line, 0.0))
                    conn.sendall(answer)
        except OSError:
            return
        finally:
            conn.close()

    def _answer(self, line: str) -> Answer:
        if line in self.answers:
            return self.answers[line]
        if "=" in line:
            return self._command(line)
        name = line.strip().rstrip("?").strip().upper()
        busy = self._busy_left > 0
        if name == "STATE":
            self._busy_left = max(0, self._busy_left - 1)
            text = f"IgRange = {self.ig_range}; IdRange = {self.id_range}; VdVolts = {self.vd_volts:.3f}; Busy = {int(busy)}"
        elif name == "BUSY":
            text = f"Busy = {int(busy)}"
        elif name == "VDVOLTS":
            text = f"VdVolts = {self.vd_volts:.3f}"
        elif name == "IGRANGE":
            text = f"IgRange = {self.ig_range}"
        elif name == "IDRANGE":
            text = f"IdRange = {self.id_range}"
        elif name == "DEVICE" and self.device_line is not None:
            text = self.device_line
        elif name == "VDLIMIT" and self.vd_limit is not None:
            text = f"VdLimit = {self.vd_limit:.3f}"
        elif name == "VDSLEW" and self.vd_slew is not None:
            text = f"VdSlew = {self.vd_slew:.3f}"
        elif name == "VERSION" and self.version is not None:
            text = f"Version = {self.version}"
        elif name == "METERS" and self.meters_query:
            id_meter = (ID_METER, "QLXSim,qlxsim-meter id,0,1.0") if self.resistor_ohms is not None else ("", "")
            ig_meter = (IG_METER, "QLXSim,qlxsim-meter ig,0,1.0") if self.ig_amperes is not None else ("", "")
            text = f"IdMeter = {id_meter[0]}; IdIdn = {id_meter[1]}; IgMeter = {ig_meter[0]}; IgIdn = {ig_meter[1]}"
        elif name in ("MEASURE", "ID", "IG"):
            text = self._measure(name)
        else:
            text = "ERR unknown query"
        return text.encode() + b"\n"

    def _read(self, amperes: Optional[float], per_volt: tuple, range_now: int) -> tuple:
        """(range, volts, amperes or NaN, over) of one amplifier; None amperes: no meter."""
        if amperes is None:
            return range_now, math.nan, math.nan, False
        ranges = range(3) if self.autorange else (range_now,)
        for option in ranges:
            volts = amperes / per_volt[option]
            if abs(volts) < 0.98 * self.full_scale:
                return option, volts, volts * per_volt[option], False
        option = 2 if self.autorange else range_now
        return option, math.copysign(self.full_scale, amperes), math.nan, True

    def _measure(self, name: str) -> str:
        self.measurements += 1
        if self.meter_fails_after is not None and self.measurements > self.meter_fails_after:
            return f"ERR meter: {ID_METER}: no answer within 5000 ms"
        if self.resistor_ohms is None:
            return "ERR meter: no Id meter is configured"
        id_range, id_volts, id_amperes, id_over = self._read(self.vd_volts / self.resistor_ohms, ID_PER_VOLT, self.id_range)
        ig_range, ig_volts, ig_amperes, ig_over = self._read(self.ig_amperes, IG_PER_VOLT, self.ig_range)
        self.id_range, self.ig_range = id_range, ig_range
        id_text = f"Id = {_scientific(id_amperes)}; IdRange = {id_range}; IdVolts = {_scientific(id_volts)}"
        ig_text = f"Ig = {_scientific(ig_amperes)}; IgRange = {ig_range}; IgVolts = {_scientific(ig_volts)}"
        if name == "ID":
            return f"{id_text}; Over = {int(id_over)}"
        if name == "IG":
            return f"{ig_text}; Over = {int(ig_over)}"
        return (
            f"Id = {_scientific(id_amperes)}; Ig = {_scientific(ig_amperes)}; IdRange = {id_range}; "
            f"IgRange = {ig_range}; IdVolts = {_scientific(id_volts)}; IgVolts = {_scientific(ig_volts)}; "
            f"Over = {int(id_over or ig_over)}"
        )

    def _command(self, line: str) -> bytes:
        keyword, _, value = line.partition("=")
        if self.drop > 0:
            self.drop -= 1
            return b"OK\n"
        if self.command_answer == b"OK\n" or self.command_answer.startswith(b"ERR device"):
            # A failed write keeps the setting stored, as QLXBox does.
            number = float(value)
            keyword = keyword.strip().upper()
            if keyword == "IGRANGE":
                self.ig_range = 0 if number <= 0 else 1 if number <= 1 else 2
            elif keyword == "IDRANGE":
                self.id_range = 0 if number <= 0 else 1 if number <= 1 else 2
            elif keyword == "VDVOLTS":
                self.vd_volts = max(-5.0, min(5.0, number))
            self._busy_left = self.busy_after_command
        return self.command_answer


def _scientific(value: float) -> str:
    """A number as QLXBox's answers write it: 1.23450E-04, NaN when not finite."""
    return f"{value:.5E}" if math.isfinite(value) else "NaN"
