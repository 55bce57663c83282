"""Signals that end a program through its with blocks: a signal raises
Interrupted in the main thread, so the ExitStacks it unwinds stop what the
program started, and a block can hold that back while it starts a process.
The signal handler's state is process-wide by nature; it lives in _state."""

import contextlib
import dataclasses
import signal
import types
from collections.abc import Iterable, Iterator, Mapping


class Interrupted(BaseException):
    """Raised in the main thread by a signal interrupt_on_signals set up;
    status is the exit status that signal calls for (130 for SIGINT)."""

    def __init__(self, status: int) -> None:
        super().__init__(status)
        self.status = status


@dataclasses.dataclass
class _SignalState:
    # signal -> exit status, set by interrupt_on_signals
    statuses: dict[int, int] = dataclasses.field(default_factory=dict)
    # how many signals_deferred blocks are open
    deferring: int = 0
    # a signal that came while one was open, raised when the last one ends
    pending: int | None = None


_state = _SignalState()


def _interrupt(signum: int, _frame: types.FrameType | None) -> None:
    if _state.deferring:
        _state.pending = signum
        return
    raise Interrupted(_state.statuses[signum])


def interrupt_on_signals(statuses: Mapping[signal.Signals, int]) -> None:
    """From now on each signal of statuses ({signal.SIGINT: 130, ...}) raises
    Interrupted with its status in the main thread, at once, also while it
    waits for a child; the with blocks and ExitStacks it unwinds stop what
    was started."""
    _state.statuses.update({int(signum): status for signum, status in statuses.items()})
    for signum in statuses:
        signal.signal(signum, _interrupt)


def ignore_signals(signals: Iterable[signal.Signals]) -> None:
    """Ignores the signals from now on: a second Ctrl-C does not cut a
    clean-up short."""
    for signum in signals:
        signal.signal(signum, signal.SIG_IGN)


@contextlib.contextmanager
def signals_deferred() -> Iterator[None]:
    """Holds back Interrupted until the block has ended, so that a process
    started in it is tracked before the interrupt unwinds the stack."""
    _state.deferring += 1
    try:
        yield
    finally:
        _state.deferring -= 1
        if not _state.deferring and _state.pending is not None:
            signum, _state.pending = _state.pending, None
            raise Interrupted(_state.statuses[signum])
