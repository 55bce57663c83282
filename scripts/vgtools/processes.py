"""Processes in sessions of their own, tracked and stopped by id from one
place (ProcessSet), a program run to its end with a deadline (run_quiet),
and what /proc says of a process (proc_stat_fields)."""

import contextlib
import ctypes
import functools
import os
import pathlib
import signal
import subprocess
import tempfile
import time
from collections.abc import Callable, Sequence
from typing import Any

from vgtools.signals import signals_deferred

# What a process is started with: a program and its arguments.
Command = Sequence[str | os.PathLike[str]]

_PR_SET_PDEATHSIG = 1


def proc_stat_fields(path: str | os.PathLike[str]) -> list[str]:
    """The fields of a /proc stat file (a process's, or one of its threads')
    after the command name, which may itself hold spaces and parentheses:
    [0] the state, [1] the parent's pid, [11] and [12] user and system time
    in clock ticks, [19] the start time. Raises OSError when it cannot be
    read (the process or thread has ended)."""
    return pathlib.Path(path).read_text().rsplit(")", 1)[1].split()


def stop(process: "subprocess.Popen[bytes] | None", timeout: float = 10) -> None:
    """Kills process (None or already ended is fine) and waits for it."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait(timeout=timeout)


def terminate(process: "subprocess.Popen[bytes] | None", grace: float = 10) -> None:
    """SIGTERM, then SIGKILL after grace seconds; waits for it."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_alone(args: Command, **popen_args: Any) -> "subprocess.Popen[bytes]":
    """Starts args in a session of its own, its stdin nowhere unless given."""
    popen_args.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen(args, start_new_session=True, **popen_args)


@functools.cache
def _libc() -> ctypes.CDLL:
    # Loaded in the parent, not in the child after the fork.
    return ctypes.CDLL(None, use_errno=True)


def _signal_at_parent_death(sig: signal.Signals) -> Callable[[], None]:
    """A preexec_fn asking the kernel to send sig to the child when its
    parent ends; a parent that ended before that gets the signal at once."""
    libc, parent = _libc(), os.getpid()

    def arm() -> None:
        # The child runs the parent's handlers until it execs: one that only
        # notes the signal for the interpreter would swallow a parent-death
        # signal that came before the exec, and the program would run on
        # with no parent. With the default action it ends the child there.
        if signal.getsignal(sig) is not signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
        libc.prctl(_PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
        if os.getppid() != parent:
            os.kill(os.getpid(), sig)
    return arm


class ProcessSet:
    """Every process a program starts, each in a session of its own (so a
    Ctrl-C on the terminal reaches only the program, which stops them), and
    stopped by its id from here: stop_all() on leaving the with block, also
    on an exception. A process started with group=True is stopped as its
    whole process group (a build with its compilers); any other alone, since
    Wine's shared helper processes may join a Wine program's group.

    With die_with_parent, each process also gets its stop signal when the
    thread that started it ends, even by SIGKILL, so a killed program leaves
    no server running; start them from the main thread then."""

    def __init__(self, die_with_parent: bool = False) -> None:
        self.started: list[tuple[subprocess.Popen[bytes], bool]] = []  # (process, group)
        # process -> the signal that asks it to end
        self.stop_signals: dict[subprocess.Popen[bytes], signal.Signals] = {}
        self.die_with_parent = die_with_parent

    def __enter__(self) -> "ProcessSet":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop_all()

    def start(self, args: Command, group: bool = False,
              stop_signal: signal.Signals = signal.SIGTERM, outlive_parent: bool = False,
              **popen_args: Any) -> "subprocess.Popen[bytes]":
        """Starts args; stop_signal is what asks it to end when it is stopped
        (SIGKILL follows after the grace time). With outlive_parent it gets
        no signal when its parent dies: for a short program that ends by
        itself and must not be stopped half-way."""
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        if self.die_with_parent and not outlive_parent:
            popen_args["preexec_fn"] = _signal_at_parent_death(stop_signal)
        with signals_deferred():
            process = subprocess.Popen(args, start_new_session=True, **popen_args)
            self.started.append((process, group))
            self.stop_signals[process] = stop_signal
        return process

    def forget(self, process: "subprocess.Popen[bytes]") -> None:
        """Stops tracking process, which has ended and been waited for."""
        self.started = [(p, g) for p, g in self.started if p is not process]
        self.stop_signals.pop(process, None)

    def stop(self, process: "subprocess.Popen[bytes]", grace: float = 2.0) -> None:
        """Stops one tracked process: its stop signal (SIGTERM unless it was
        started with another), SIGKILL after grace seconds."""
        group = any(g for p, g in self.started if p is process)
        self._stop([(process, group)], grace)
        self.forget(process)

    def stop_all(self, grace: float = 2.0) -> None:
        """Each one's stop signal to everything still tracked, up to grace
        seconds for it to end, then SIGKILL; waits for all of them."""
        started, self.started = self.started, []
        self._stop(started, grace)

    def run(self, args: Command, seconds: float | None = None, group: bool = False,
            **popen_args: Any) -> int:
        """Runs args to its end and returns its exit status; with seconds, it
        is stopped after that long and the status is 124."""
        process = self.start(args, group=group, **popen_args)
        try:
            status = process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.stop(process, grace=0.5)
            return 124
        self.forget(process)
        return status

    @staticmethod
    def _signal(process: "subprocess.Popen[bytes]", group: bool, sig: signal.Signals) -> None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            if group:
                os.killpg(process.pid, sig)
            elif process.poll() is None:
                process.send_signal(sig)

    def _stop(self, entries: list[tuple["subprocess.Popen[bytes]", bool]], grace: float) -> None:
        for process, group in entries:
            self._signal(process, group, self.stop_signals.pop(process, signal.SIGTERM))
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(p.poll() is None for p, _ in entries):
            time.sleep(0.05)
        for process, group in entries:
            self._signal(process, group, signal.SIGKILL)
        for process, _ in entries:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=10)


def run_quiet(args: Command, env: dict[str, str] | None = None, timeout: float = 60,
              cwd: str | os.PathLike[str] | None = None) -> "subprocess.CompletedProcess[bytes]":
    """Runs a program to its end with its output in files, not pipes (a
    wineserver the program starts inherits its output and would hold a pipe
    open after it ended); a CompletedProcess with stdout and stderr as bytes.
    Past timeout seconds it is killed and subprocess.TimeoutExpired raised."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                env=env, cwd=cwd, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, status, out.read(), err.read())
