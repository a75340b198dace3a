"""An Id–Vd sweep into a CSV file: python3 -m qlxbox.sweep --from -1 --to 1 --step 0.05 --csv out.csv

Exit status: 0 for a complete sweep, 1 for one cut short (a meter error, a setting the
box did not take, a malformed answer) or refused, 2 when QLXBox cannot be reached, 130
after Ctrl-C. Vd is set back to its value from before the sweep at the end and when the
sweep stops; when that fails (QLXBox gone), the message says so."""

from __future__ import annotations

import argparse
import inspect
import math
import sys
from typing import List, NoReturn, Optional

from qlxbox.box import AccessRefusedError, Box, ConnectionLostError, MeterError, NotRunningError, QLXBoxError
from qlxbox.measuring import SweepRow, iv_sweep, sweep_header, sweep_points, write_csv

COMPLETE = 0
CUT_SHORT = 1
UNREACHABLE = 2
INTERRUPTED = 130


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # Exit status 2 says QLXBox cannot be reached; wrong arguments are 1.
        self.print_usage(sys.stderr)
        self.exit(CUT_SHORT, f"{self.prog}: error: {message}\n")


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = _Parser(
        prog="python3 -m qlxbox.sweep", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    add = parser.add_argument
    add("--from", dest="start", type=float, required=True, metavar="VOLTS", help="first drain voltage")
    add("--to", dest="stop", type=float, required=True, metavar="VOLTS", help="last drain voltage")
    add("--step", type=float, required=True, metavar="VOLTS", help="step; its sign follows the direction")
    add("--csv", required=True, metavar="FILE", help="the CSV file to write")
    add(
        "--settle",
        type=float,
        default=0.0,
        metavar="SECONDS",
        help="wait after each voltage is held (default 0; QLXBox adds its own Settle_ms)",
    )
    add("--there-and-back", action="store_true", help="sweep back to the first voltage afterwards")
    add(
        "--average",
        type=int,
        default=1,
        metavar="N",
        help="Measure? readings per point, their mean and spread in the file (default 1)",
    )
    add("--socket", metavar="PATH", help="QLXBox's endpoint (default: the one it serves for this user)")
    return parser.parse_args(argv)


def _amperes(value: float) -> str:
    return f"{value:.4e} A" if math.isfinite(value) else "--"


class _Progress:
    def __init__(self, total: int) -> None:
        self.total = total
        self.done = 0
        self.overwrite = sys.stderr.isatty()

    def show(self, row: SweepRow) -> None:
        self.done = row.point
        over = " over range" if row.id_over or row.ig_over else ""
        text = (
            f"point {row.point} of {self.total}: Vd = {row.vd_wire:.3f} V, "
            f"Id = {_amperes(row.id_amperes)}, Ig = {_amperes(row.ig_amperes)}{over}"
        )
        sys.stderr.write(f"\r{text}\x1b[K" if self.overwrite else text + "\n")
        sys.stderr.flush()

    def end(self) -> None:
        if self.overwrite and self.done:
            sys.stderr.write("\n")


def _say(message: str, error: Optional[BaseException] = None) -> None:
    notes = getattr(error, "__notes__", None) or []
    sys.stderr.write("qlxbox.sweep: " + "; ".join([message, *notes]) + "\n")


def main(argv: Optional[List[str]] = None) -> int:
    args = _arguments(argv)
    try:
        total = len(sweep_points(args.start, args.stop, args.step, args.there_and_back))
    except ValueError as error:
        _say(str(error))
        return CUT_SHORT
    progress = _Progress(total)
    box = Box(args.socket)
    before: Optional[float] = None
    rows = None

    def fail(message: str, error: BaseException, status: int) -> int:
        progress.end()
        if rows is None or inspect.getgeneratorstate(rows) == inspect.GEN_CREATED:
            vd = "; Vd was not changed" if before is not None else ""
        elif getattr(error, "__notes__", None):
            vd = ""  # the note says that Vd could not be set back
        else:
            vd = f"; Vd set back to {before:.3f} V"
        _say(message + vd, error)
        return status

    try:
        before = box.vd_volts
        header = sweep_header(box, args.start, args.stop, args.step, args.settle, args.there_and_back, args.average)
        rows = iv_sweep(box, args.start, args.stop, args.step, args.settle, args.there_and_back, args.average)
        written = write_csv(rows, args.csv, header, on_row=progress.show)
    except KeyboardInterrupt as error:
        return fail(f"interrupted after {progress.done} of {total} points", error, INTERRUPTED)
    except (NotRunningError, AccessRefusedError, ConnectionLostError) as error:
        return fail(f"QLXBox cannot be reached: {error}", error, UNREACHABLE)
    except MeterError as error:
        message = f"cut short by a meter error after {progress.done} of {total} points: {error.reason}"
        return fail(message, error, CUT_SHORT)
    except ValueError as error:
        progress.end()
        _say(str(error), error)  # refused before the first point: Vd was not changed
        return CUT_SHORT
    except OSError as error:
        return fail(f"cannot write {args.csv} after {progress.done} of {total} points: {error}", error, CUT_SHORT)
    except QLXBoxError as error:
        return fail(f"failed after {progress.done} of {total} points: {error}", error, CUT_SHORT)
    finally:
        box.close()
    progress.end()
    sys.stderr.write(f"qlxbox.sweep: {written} points written to {args.csv}; Vd set back to {before:.3f} V\n")
    return COMPLETE


if __name__ == "__main__":
    sys.exit(main())
