"""A stand-in for QLXBox's endpoint that both clients can be pointed at: a small model of
the settings, the busy gate and the device, with scripted misbehaviour."""

from __future__ import annotations

import os
import socket
import threading
import time
from typing import Callable, Dict, List, Optional, Union

HEALTHY_DEVICE = (
    "Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; Pump = running"
)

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
    report Busy = 1 after each command is applied."""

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
        else:
            text = "ERR unknown query"
        return text.encode() + b"\n"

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
