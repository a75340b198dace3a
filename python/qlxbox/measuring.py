"""Id–Vd sweeps through QLXBox's meters, and their CSV files."""

from __future__ import annotations

import csv
import datetime
import math
import re
import signal
import statistics
import threading
import time
from dataclasses import dataclass
from typing import Callable, Dict, Iterable, Iterator, List, Mapping, Optional

from qlxbox.box import Box, Reading, UnknownQueryError, _check_volts

COLUMNS = (
    "point",
    "time_s",
    "vd_set_V",
    "vd_wire_V",
    "id_A",
    "id_spread_A",
    "ig_A",
    "ig_spread_A",
    "id_range",
    "ig_range",
    "id_meter_V",
    "ig_meter_V",
    "id_over",
    "ig_over",
)

# Auto-ranging may move a range between the readings of one point; the readings are then
# taken again on the new ranges, a few times at most.
_EXTRA_READINGS = 4


@dataclass(frozen=True)
class SweepRow:
    """One point of a sweep. Currents in amperes, NaN when not valid (over range, or no
    Ig meter); a spread is the standard deviation of the point's readings, NaN with one."""

    point: int
    time_s: float
    """Seconds from the sweep's start to the point's last reading."""
    vd_set: float
    vd_wire: float
    """The drain voltage of the last frame written, as QLXBox reports it (three decimals)."""
    id_amperes: float
    id_spread: float
    ig_amperes: float
    ig_spread: float
    id_range: int
    ig_range: int
    id_volts: float
    ig_volts: float
    id_over: bool
    ig_over: bool


def sweep_points(start: float, stop: float, step: float, there_and_back: bool = False) -> List[float]:
    """The drain voltages of a sweep: from start towards stop by |step| (the sign follows
    the direction), stop included when a whole number of steps away; there and back
    returns to start without repeating the turning point."""
    _check_volts(start)
    _check_volts(stop)
    if not math.isfinite(step) or step == 0:
        raise ValueError(f"the step must be a number other than 0, not {step!r}")
    step = math.copysign(abs(step), stop - start)
    count = int(math.floor((stop - start) / step + 1e-9)) + 1
    points = [round(start + i * step, 9) for i in range(count)]
    return points + points[-2::-1] if there_and_back else points


def iv_sweep(
    box: Box,
    start: float,
    stop: float,
    step: float,
    settle_s: float,
    there_and_back: bool = False,
    average: int = 1,
) -> Iterator[SweepRow]:
    """Sets each drain voltage of sweep_points in turn (confirmed held), waits settle_s,
    reads the meters ``average`` times (``Measure?``) and yields a SweepRow as each point
    comes. When auto-ranging moves a range between a point's readings, the point is read
    again on the new range (four readings more at most; a range that keeps moving leaves
    the point with the readings on its last range).

    Vd goes back to the value it had before the sweep when the sweep ends, fails (the
    error is raised once Vd is back) or is interrupted (KeyboardInterrupt), and when the
    generator is closed early. A Ctrl-C while Vd is being set back waits for it. When Vd
    cannot be set back, that error is raised after a complete sweep, and added as a note
    to the error that cut a sweep short.

    With a slew limit (``VdSlew?``) each set also waits for the ramp that QLXBox makes of
    it (see Box.vd_volts).

    Raises ValueError at once, before any point, for a step that leads nowhere, a voltage
    beyond ±5 V or a range beyond QLXBox's drain-voltage limit (``VdLimit?``)."""
    if isinstance(average, bool) or not isinstance(average, int) or average < 1:
        raise ValueError(f"average must be a whole number of readings, 1 or more, not {average!r}")
    if not math.isfinite(settle_s) or settle_s < 0:
        raise ValueError(f"the settle time must be 0 s or more, not {settle_s!r}")
    points = sweep_points(start, stop, step, there_and_back)
    limit = box.vd_limit
    if max(abs(start), abs(stop)) > limit + 1e-9:
        raise ValueError(
            f"the sweep from {start:g} V to {stop:g} V exceeds QLXBox's drain-voltage limit of "
            f"±{limit:.3f} V (VdLimit?); no point was set"
        )
    return _run(box, points, settle_s, average)


def _run(box: Box, points: List[float], settle_s: float, average: int) -> Iterator[SweepRow]:
    before = box.vd_volts
    began = time.monotonic()
    failure: Optional[BaseException] = None
    try:
        for number, volts in enumerate(points, 1):
            box.vd_volts = volts
            if settle_s > 0:
                time.sleep(settle_s)
            readings = _readings_on_one_range(box, average)
            taken = time.monotonic() - began
            yield _row(number, taken, volts, box.vd_volts, readings)
    except BaseException as error:
        failure = error
        raise
    finally:
        _set_back(box, before, failure)


def _readings_on_one_range(box: Box, average: int) -> List[Reading]:
    group: List[Reading] = []
    for _ in range(average + _EXTRA_READINGS):
        reading = box.measure()
        if group and (reading.id_range, reading.ig_range) != (group[-1].id_range, group[-1].ig_range):
            group = []
        group.append(reading)
        if len(group) == average:
            break
    return group


def _combine(amperes: List[float], volts: List[float], over: List[bool]) -> tuple:
    # Over range in any reading makes the point's current not valid; its volts are then
    # what the meter said on that reading.
    if any(over):
        return math.nan, math.nan, volts[over.index(True)], True
    mean_volts = statistics.fmean(volts) if all(math.isfinite(v) for v in volts) else math.nan
    if not all(math.isfinite(a) for a in amperes):
        return math.nan, math.nan, mean_volts, False
    spread = statistics.stdev(amperes) if len(amperes) > 1 else math.nan
    return statistics.fmean(amperes), spread, mean_volts, False


def _row(number: int, taken: float, vd_set: float, vd_wire: float, readings: List[Reading]) -> SweepRow:
    id_amperes, id_spread, id_volts, id_over = _combine(
        [r.id_amperes for r in readings], [r.id_volts for r in readings], [r.id_over for r in readings]
    )
    ig_amperes, ig_spread, ig_volts, ig_over = _combine(
        [r.ig_amperes for r in readings], [r.ig_volts for r in readings], [r.ig_over for r in readings]
    )
    return SweepRow(
        point=number,
        time_s=taken,
        vd_set=vd_set,
        vd_wire=vd_wire,
        id_amperes=id_amperes,
        id_spread=id_spread,
        ig_amperes=ig_amperes,
        ig_spread=ig_spread,
        id_range=readings[-1].id_range,
        ig_range=readings[-1].ig_range,
        id_volts=id_volts,
        ig_volts=ig_volts,
        id_over=id_over,
        ig_over=ig_over,
    )


def _set_back(box: Box, volts: float, failure: Optional[BaseException]) -> None:
    interrupted: List[int] = []
    in_main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, lambda *_: interrupted.append(1)) if in_main else None
    try:
        box.vd_volts = volts
    except Exception as error:
        if failure is None or isinstance(failure, GeneratorExit):
            error.add_note(f"Vd could not be set back to {volts:.3f} V after the sweep")
            raise
        failure.add_note(f"Vd could not be set back to {volts:.3f} V: {error}")
    finally:
        if in_main:
            signal.signal(signal.SIGINT, previous)
    if interrupted and failure is None:
        raise KeyboardInterrupt


def _header_text(text: object) -> str:
    # A header value stays on its line, and a quote could open a field that a csv
    # reader would carry over the following lines.
    return re.sub(r"[\x00-\x1f\x7f]", " ", str(text)).replace('"', "'")


def sweep_header(
    box: Box,
    start: float,
    stop: float,
    step: float,
    settle_s: float,
    there_and_back: bool = False,
    average: int = 1,
) -> Dict[str, str]:
    """The header comment of a sweep's CSV file: the date, QLXBox and the box, the meters
    and the sweep's settings."""
    header = {"date": datetime.datetime.now().astimezone().isoformat(timespec="seconds")}
    try:
        header["QLXBox version"] = box.version()
    except UnknownQueryError:
        header["QLXBox version"] = "unknown (QLXBox answers no Version? query)"
    try:
        device = box.device()
        header["box serial"] = device.serial
        header["box driver"] = device.driver
        header["box"] = device.failure or "the last frame reached it"
    except UnknownQueryError:
        header["box"] = "unknown (QLXBox answers no Device? query)"
    header["box state"] = box.query("State")
    try:
        for name, meter in zip(("Id meter", "Ig meter"), box.meters()):
            header[name] = f"{meter.address}, *IDN? {meter.identity}" if meter.address else "none"
    except UnknownQueryError:
        header["meters"] = (
            "addresses and *IDN? unknown (QLXBox answers no Meters? query; they are set in "
            "its Configuration > Meters... dialog)"
        )
    header["sweep"] = (
        f"from {start:g} V to {stop:g} V, step {abs(step):g} V, settle {settle_s:g} s, "
        f"there and back {'yes' if there_and_back else 'no'}, {average} reading(s) per point, "
        f"{len(sweep_points(start, stop, step, there_and_back))} points"
    )
    return header


def _number(value: float) -> str:
    # repr never uses the locale: a point always, and every digit the float holds.
    return repr(float(value)) if math.isfinite(value) else ""


def _cells(row: SweepRow) -> List[str]:
    return [
        str(row.point),
        f"{row.time_s:.6f}",
        _number(row.vd_set),
        _number(row.vd_wire),
        _number(row.id_amperes),
        _number(row.id_spread),
        _number(row.ig_amperes),
        _number(row.ig_spread),
        str(row.id_range),
        str(row.ig_range),
        _number(row.id_volts),
        _number(row.ig_volts),
        str(int(row.id_over)),
        str(int(row.ig_over)),
    ]


def write_csv(
    rows: Iterable[SweepRow],
    path: str,
    header: Mapping[str, object],
    on_row: Optional[Callable[[SweepRow], None]] = None,
) -> int:
    """Writes the rows to path as they come, each line flushed, and returns their number.

    The file begins with ``# name: value`` lines from header, then the column names
    (COLUMNS), and ends with ``# end: complete, N points`` or, when the rows stopped
    with an error, ``# end: cut short after N points: <error>`` (the error is then raised
    again, and rows closed, which sets a sweep's Vd back). Numbers have a point whatever
    the locale; a current or spread that is not valid is an empty cell."""
    count = 0
    with open(path, "w", newline="", encoding="utf-8") as file:
        for name, value in header.items():
            file.write(f"# {_header_text(name)}: {_header_text(value)}\n")
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(COLUMNS)
        file.flush()
        try:
            for row in rows:
                writer.writerow(_cells(row))
                file.flush()
                count += 1
                if on_row is not None:
                    on_row(row)
        except BaseException as error:
            what = "; ".join([f"{type(error).__name__}: {error}", *getattr(error, "__notes__", [])])
            file.write(f"# end: cut short after {count} points: {_header_text(what)}\n")
            close = getattr(rows, "close", None)
            if close is not None:
                close()
            raise
        file.write(f"# end: complete, {count} points\n")
    return count
