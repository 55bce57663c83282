"""What the project's Python programs share: the scripts (lookup,
serve-cluster), the benchmark drivers and the test drivers.

  - processes in sessions of their own, tracked and stopped by id from one
    place (ProcessSet), and a program run with a deadline (run_quiet);
  - lyricsd on a port of its own choosing (Lyricsd), tinyproxy with Basic
    credentials in front of a server (Tinyproxy), nginx in a folder of its
    own (Nginx, nginx_config);
  - signals that end a program through its with blocks (interrupt_on_signals,
    signals_deferred, ignore_signals);
  - free loopback ports and waiting for one to answer;
  - Windows paths for Wine (windows_path, unix_path) and Wine's environment;
  - vghost's escaped output: the one reader (unescape_field, output_lines)
    and the writer of --escapes texts (escape_field).

Standard library only (Python 3.11)."""

import contextlib
import ctypes
import os
import pathlib
import signal
import socket
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
LOOPBACK = "127.0.0.1"
# lyricsd writes its request log at least this often; a reader of the log
# waits LOG_SETTLE_SECONDS after the last request it counts.
LOG_FLUSH_SECONDS = 0.1
LOG_SETTLE_SECONDS = 3 * LOG_FLUSH_SECONDS
# What the Windows build's bin folder must hold for vghost.exe to run.
WINDOWS_PROGRAMS = ("vghost.exe", "versegrab.dll", "gensck32.dll")


# --- ports -------------------------------------------------------------------

def free_port():
    """A loopback port nobody listens on right now (it may be taken before
    the caller binds it; callers that can, retry)."""
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def proc_stat_fields(path):
    """The fields of a /proc stat file (a process's, or one of its threads')
    after the command name, which may itself hold spaces and parentheses:
    [0] the state, [1] the parent's pid, [11] and [12] user and system time
    in clock ticks, [19] the start time. Raises OSError when it cannot be
    read (the process or thread has ended)."""
    return pathlib.Path(path).read_text().rsplit(")", 1)[1].split()


def port_answers(port, timeout=0.2):
    """True when something accepts a connection on the loopback port."""
    try:
        with socket.create_connection((LOOPBACK, port), timeout=timeout):
            return True
    except OSError:
        return False


# How long a server may take to come up before it counts as failed: far more
# than it needs, since a loaded machine (a parallel build, a full test run)
# can stall a start for seconds, and one that ends early is seen at once.
SERVER_START_SECONDS = 60


def wait_for_port(port, process, seconds=SERVER_START_SECONDS):
    """Waits until the loopback port answers; raises RuntimeError when
    process ends first or the time runs out."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended before it listened on {port}")
        if port_answers(port):
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


# --- signals -----------------------------------------------------------------

class Interrupted(BaseException):
    """Raised in the main thread by a signal interrupt_on_signals set up;
    status is the exit status that signal calls for (130 for SIGINT)."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


_statuses = {}  # signal -> exit status, set by interrupt_on_signals
_deferring = [0, None]  # depth of signals_deferred, and a signal that came meanwhile


def _interrupt(signum, _frame):
    if _deferring[0]:
        _deferring[1] = signum
        return
    raise Interrupted(_statuses[signum])


def interrupt_on_signals(statuses):
    """From now on each signal of statuses ({signal.SIGINT: 130, ...}) raises
    Interrupted with its status in the main thread, at once, also while it
    waits for a child; the with blocks and ExitStacks it unwinds stop what
    was started."""
    _statuses.update(statuses)
    for signum in statuses:
        signal.signal(signum, _interrupt)


def ignore_signals(signals):
    """Ignores the signals from now on: a second Ctrl-C does not cut a
    clean-up short."""
    for signum in signals:
        signal.signal(signum, signal.SIG_IGN)


@contextlib.contextmanager
def signals_deferred():
    """Holds back Interrupted until the block has ended, so that a process
    started in it is tracked before the interrupt unwinds the stack."""
    _deferring[0] += 1
    try:
        yield
    finally:
        _deferring[0] -= 1
        if not _deferring[0] and _deferring[1] is not None:
            signum, _deferring[1] = _deferring[1], None
            raise Interrupted(_statuses[signum])


# --- processes ---------------------------------------------------------------

def stop(process, timeout=10):
    """Kills process (None or already ended is fine) and waits for it."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait(timeout=timeout)


def terminate(process, grace=10):
    """SIGTERM, then SIGKILL after grace seconds; waits for it."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


_PR_SET_PDEATHSIG = 1
_LIBC = None


def _signal_at_parent_death(sig):
    """A preexec_fn asking the kernel to send sig to the child when its
    parent ends; a parent that ended before that gets the signal at once."""
    global _LIBC
    if _LIBC is None:  # loaded here, not in the child after the fork
        _LIBC = ctypes.CDLL(None, use_errno=True)
    libc, parent = _LIBC, os.getpid()

    def arm():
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

    def __init__(self, die_with_parent=False):
        self.started = []  # (Popen, group)
        self.stop_signals = {}  # Popen -> the signal that asks it to end
        self.die_with_parent = die_with_parent

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        return False

    def start(self, args, group=False, stop_signal=signal.SIGTERM, **popen_args):
        """Starts args; stop_signal is what asks it to end when it is stopped
        (SIGKILL follows after the grace time)."""
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        if self.die_with_parent:
            popen_args["preexec_fn"] = _signal_at_parent_death(stop_signal)
        with signals_deferred():
            process = subprocess.Popen(args, start_new_session=True, **popen_args)
            self.started.append((process, group))
            self.stop_signals[process] = stop_signal
        return process

    def forget(self, process):
        """Stops tracking process, which has ended and been waited for."""
        self.started = [(p, g) for p, g in self.started if p is not process]
        self.stop_signals.pop(process, None)

    def _signal(self, process, group, sig):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            if group:
                os.killpg(process.pid, sig)
            elif process.poll() is None:
                process.send_signal(sig)

    def stop(self, process, grace=2.0):
        """Stops one tracked process: its stop signal (SIGTERM unless it was
        started with another), SIGKILL after grace seconds."""
        group = any(g for p, g in self.started if p is process)
        self._stop([(process, group)], grace)
        self.forget(process)

    def stop_all(self, grace=2.0):
        """Each one's stop signal to everything still tracked, up to grace
        seconds for it to end, then SIGKILL; waits for all of them."""
        started, self.started = self.started, []
        self._stop(started, grace)

    def _stop(self, entries, grace):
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

    def run(self, args, seconds=None, group=False, **popen_args):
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


def run_quiet(args, env=None, timeout=60, cwd=None):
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


# --- servers -----------------------------------------------------------------

class _Server:
    """What the servers below share: process (a Popen), stopped on leaving a
    with block or by stop(), through processes (a ProcessSet) when they were
    started with one, else with SIGTERM and, after grace seconds, SIGKILL
    (to the whole process group when group)."""

    processes = None
    group = False
    grace = 5

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.processes:
            self.processes.stop(self.process)
            return
        if self.group:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.process.pid, signal.SIGTERM)
        terminate(self.process, grace=self.grace)


class Lyricsd(_Server):
    """lyricsd serving catalogue on a loopback port the system picks: it is
    started with --port 0 and prints "listening on HOST:PORT" first. Its
    stderr, the request log, goes to the file log when given; extra are
    further "lyricsd serve" options. processes, a ProcessSet, tracks it when
    given; otherwise it runs in a session of its own all the same."""

    def __init__(self, lyricsd, catalogue, log=None, extra=(), env=None, processes=None,
                 seconds=SERVER_START_SECONDS, **popen_args):
        self.log = pathlib.Path(log) if log else None
        log_file = open(self.log, "wb") if self.log else None
        args = [str(lyricsd), "serve", "--catalogue", str(catalogue), "--port", "0", *extra]
        env = dict(os.environ if env is None else env)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        start = processes.start if processes else _start_alone
        try:
            self.process = start(args, stdout=subprocess.PIPE,
                                 stderr=log_file or subprocess.DEVNULL, env=env, **popen_args)
        finally:
            if log_file:
                log_file.close()
        self.processes = processes
        self.pid = self.process.pid
        line = _first_line(self.process, seconds)
        if not line.startswith(b"listening on "):
            self.stop()
            raise RuntimeError(f"lyricsd did not start: it said {line!r}"
                               + (f"; log {self.log}" if self.log else ""))
        self.port = int(line.rsplit(b":", 1)[1])

    def reload(self):
        """Sends SIGHUP: lyricsd opens its catalogue file again and serves
        the new connections from it (or logs why it keeps the old one)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGHUP)

    def requests(self):
        """The GET lines of the request log so far (needs log); lyricsd
        writes its log at least every LOG_FLUSH_SECONDS, so this waits a few
        of those first."""
        time.sleep(LOG_SETTLE_SECONDS)
        return [line for line in self.log.read_bytes().split(b"\n") if b"GET " in line]

    def stop(self):
        super().stop()
        self.process.stdout.close()


def _start_alone(args, **popen_args):
    popen_args.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen(args, start_new_session=True, **popen_args)


def _first_line(process, seconds):
    """The first line of process's stdout, or b"" when it ends or says
    nothing within seconds."""
    import selectors
    deadline = time.monotonic() + seconds
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            byte = os.read(process.stdout.fileno(), 1)
            if not byte:
                break
            line += byte
    return line.strip()


class Tinyproxy(_Server):
    """tinyproxy on a free loopback port in front of the server on
    upstream_port, asking for Basic credentials user and password. Its
    configuration and log lie in workdir. A port taken before tinyproxy binds
    it makes it end at once; then another is tried (attempts in all).
    Raises RuntimeError when its port never answers."""

    def __init__(self, upstream_port, workdir, user, password, processes=None, attempts=3,
                 seconds=SERVER_START_SECONDS):
        workdir = pathlib.Path(workdir)
        self.conf = workdir / "tinyproxy.conf"
        self.log = workdir / "tinyproxy.log"
        self.processes = processes
        start = processes.start if processes else _start_alone
        for _ in range(attempts):
            self.port = free_port()
            old_umask = os.umask(0o077)
            try:
                self.conf.write_text(f"Port {self.port}\nListen {LOOPBACK}\nTimeout 30\n"
                                     f"MaxClients 8\nBasicAuth {user} {password}\n"
                                     f'Upstream http {LOOPBACK}:{upstream_port} "localhost"\n')
            finally:
                os.umask(old_umask)
            with open(self.log, "wb") as log:
                self.process = start(["tinyproxy", "-d", "-c", str(self.conf)],
                                     stdout=log, stderr=subprocess.STDOUT)
            if self._answers(seconds):
                return
            self.stop()
        raise RuntimeError("tinyproxy did not start (its port never answered)")

    def _answers(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            if port_answers(self.port):
                return self.process.poll() is None
            time.sleep(0.1)
        return False


class PortTaken(RuntimeError):
    """A server ended at once because its port was taken; another may do."""


def nginx_config(folder, workers, http, error_level=None):
    """A whole nginx configuration that keeps everything of nginx (pid file,
    lock, logs, every temporary path) in folder, runs in the foreground, and
    serves what http (lines inside its http block) says. A master started
    as root hands its workers to nobody."""
    d = folder
    user = "user nobody nogroup;\n" if os.getuid() == 0 else ""
    level = f" {error_level}" if error_level else ""
    return f"""{user}daemon off;
master_process on;
worker_processes {workers};
pid {d}/nginx.pid;
lock_file {d}/nginx.lock;
error_log {d}/error.log{level};
worker_rlimit_nofile 8192;
events {{ worker_connections 4096; }}
http {{
  client_body_temp_path {d}/client_body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
{http}}}
"""


class Nginx(_Server):
    """nginx in folder (see nginx_config) listening on the loopback port,
    its master and workers one process group, stopped as a whole. Raises
    PortTaken when the port was taken, RuntimeError when nginx did not come
    up; folder's error.log and nginx.out then say why."""

    def __init__(self, folder, workers, http, port, processes=None, error_level=None,
                 seconds=SERVER_START_SECONDS):
        folder = pathlib.Path(folder)
        self.folder, self.port, self.processes = folder, port, processes
        self.group, self.grace = True, 10
        (folder / "nginx.conf").write_text(nginx_config(folder, workers, http, error_level))
        if os.getuid() == 0:  # the workers run as nobody
            folder.chmod(0o755)
        (folder / "error.log").write_bytes(b"")
        args = ["nginx", "-p", str(folder), "-c", str(folder / "nginx.conf"),
                "-e", str(folder / "error.log")]
        with open(folder / "nginx.out", "wb") as out:
            if processes:
                self.process = processes.start(args, group=True, stdout=out,
                                               stderr=subprocess.STDOUT)
            else:
                self.process = _start_alone(args, stdout=out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                said = b"".join(p.read_bytes() for p in (folder / "error.log", folder / "nginx.out"))
                self.stop()
                if b"Address already in use" in said:
                    raise PortTaken(f"port {port} is taken")
                raise RuntimeError("nginx ended before it listened")
            if port_answers(port):
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"nginx did not listen on {port} within {seconds} s")



# --- Wine --------------------------------------------------------------------

def wine_env(prefix, extra=None, base=None):
    """The environment of a Wine program in prefix, quiet, with UTF-8 as the
    code of the command line (Wine hands it to the program in Windows-1252)."""
    env = dict(os.environ if base is None else base)
    env.update({"WINEPREFIX": os.path.abspath(prefix), "WINEDEBUG": "-all",
                "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    env.update(extra or {})
    return env


def wine_process_of(program, prefix):
    """The id of the Linux process that runs program (a Windows file name) in
    the Wine prefix (Wine puts the Windows command line in its cmdline), or
    None while there is none; RuntimeError when several do."""
    found = []
    marker = b"WINEPREFIX=" + str(prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        first = cmdline.split(b"\0")[0]
        if program.encode() in first and marker in environ:
            found.append(int(entry))
    if len(found) > 1:
        raise RuntimeError(f"more than one process runs {program}: {found}")
    return found[0] if found else None


def windows_path(path, env, timeout=30):
    """The Windows form of a Unix path under the Wine prefix of env: drive Z:
    is the root in a prefix as made, which saves starting winepath; any other
    mapping asks winepath. Raises RuntimeError rather than give an empty path,
    which would send the host's files to the root of a drive."""
    path = os.path.abspath(str(path))
    prefix = env.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    with contextlib.suppress(OSError):
        if os.readlink(os.path.join(prefix, "dosdevices", "z:")).rstrip("/") == "":
            return "Z:" + path.replace("/", "\\")
    return _winepath("-w", path, env, timeout)


def unix_path(path, env, timeout=30):
    """The Unix form of a Windows path (winepath -u); RuntimeError on failure."""
    return _winepath("-u", path, env, timeout)


def _winepath(flag, path, env, timeout):
    try:
        done = run_quiet(["winepath", flag, path], env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"winepath {flag} {path} took longer than {timeout} s") from None
    converted = done.stdout.decode(errors="surrogateescape").strip()
    if done.returncode != 0 or not converted:
        raise RuntimeError(f"winepath {flag} {path} failed: {done.stderr.decode(errors='replace')}")
    return converted


def keep_wineserver(env, seconds=60):
    """Starts a wineserver that lingers seconds after its last client, so that
    many Wine runs share one rather than each starting its own; one already
    running is used as it is."""
    subprocess.run(["wineserver", f"-p{seconds}"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                   timeout=30)


# --- vghost's output ---------------------------------------------------------

_UNESCAPED = {b"\\": b"\\", b"r": b"\r", b"n": b"\n", b"t": b"\t"}


def unescape_field(text):
    """Decodes one field of vghost's output (\\\\ \\r \\n \\t \\xHH) into
    bytes; an unknown or cut escape stays visible as "?" and what followed,
    so it shows up in a comparison instead of vanishing."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"\\":
            code = text[i + 1:i + 2]
            if code == b"x":
                try:
                    out.append(int(text[i + 2:i + 4], 16))
                    i += 4
                    continue
                except ValueError:
                    pass
            out += _UNESCAPED.get(code, b"?" + code)
            i += 2
        else:
            out += text[i:i + 1]
            i += 1
    return bytes(out)


def escape_field(data):
    """Bytes as vghost --escapes decodes them: everything but plain ASCII is
    escaped, because Wine converts raw non-ASCII arguments by code page."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def output_line(line):
    """One line of vghost's output as (KIND, decoded bytes): b"status: A\\tB"
    gives (b"status", b"A<TAB>B"). A line without ": " is (line, b"")."""
    kind, _, text = line.partition(b": ")
    return kind, unescape_field(text)


def output_lines(stdout, kinds_only=False):
    """Every non-empty line of vghost's output as (KIND, decoded bytes); with
    kinds_only only the "KIND: TEXT" lines (no summary rows)."""
    return [output_line(line) for line in stdout.split(b"\n")
            if line and (not kinds_only or b": " in line)]


def to_utf8(windows1252):
    """A Windows-1252 text as UTF-8 bytes; bytes that have no Windows-1252
    meaning leave the text as it came."""
    try:
        return windows1252.decode("cp1252").encode("utf-8")
    except UnicodeDecodeError:
        return windows1252
