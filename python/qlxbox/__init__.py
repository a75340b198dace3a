"""A Python client for QLXBox's automation endpoint.

Standard library only; use it with ``PYTHONPATH=python``::

    from qlxbox import Box

    with Box() as box:
        box.vd_volts = 1.25        # sends the command, then waits until the box holds it
                                   # (DeviceError when no frame reaches the box)
        print(box.state())         # State(ig_range=2, id_range=0, vd_volts=1.25, busy=False)
        print(box.measure())       # Reading(id_amperes=0.000102, ig_amperes=nan, id_range=1, ...)
        rows = iv_sweep(box, -1.0, 1.0, 0.05, settle_s=0.1)   # Vd goes back afterwards
        write_csv(rows, "out.csv", sweep_header(box, -1.0, 1.0, 0.05, 0.1))
"""

from qlxbox.box import (
    AccessRefusedError,
    Box,
    ConnectionLostError,
    DeviceError,
    DeviceReport,
    LineTooLongError,
    MalformedAnswerError,
    MeterError,
    MeterReport,
    NotConfirmedError,
    NotRunningError,
    QLXBoxError,
    Reading,
    State,
    UnknownQueryError,
    default_endpoint_path,
)
from qlxbox.measuring import COLUMNS, SweepRow, iv_sweep, sweep_header, sweep_points, write_csv

__all__ = [
    "AccessRefusedError",
    "Box",
    "ConnectionLostError",
    "DeviceError",
    "DeviceReport",
    "LineTooLongError",
    "MalformedAnswerError",
    "MeterError",
    "MeterReport",
    "NotConfirmedError",
    "NotRunningError",
    "QLXBoxError",
    "Reading",
    "State",
    "UnknownQueryError",
    "default_endpoint_path",
    "COLUMNS",
    "SweepRow",
    "iv_sweep",
    "sweep_header",
    "sweep_points",
    "write_csv",
]
