"""A Python client for QLXBox's automation endpoint.

Standard library only; use it with ``PYTHONPATH=python``::

    from qlxbox import Box

    with Box() as box:
        box.vd_volts = 1.25        # sends the command, then waits until the box holds it
                                   # (DeviceError when no frame reaches the box)
        print(box.state())         # State(ig_range=2, id_range=0, vd_volts=1.25, busy=False)
"""

from qlxbox.box import (
    AccessRefusedError,
    Box,
    ConnectionLostError,
    DeviceError,
    DeviceReport,
    LineTooLongError,
    MalformedAnswerError,
    NotConfirmedError,
    NotRunningError,
    QLXBoxError,
    State,
    UnknownQueryError,
    default_endpoint_path,
)

__all__ = [
    "AccessRefusedError",
    "Box",
    "ConnectionLostError",
    "DeviceError",
    "DeviceReport",
    "LineTooLongError",
    "MalformedAnswerError",
    "NotConfirmedError",
    "NotRunningError",
    "QLXBoxError",
    "State",
    "UnknownQueryError",
    "default_endpoint_path",
]
