"""The servers the programs start: lyricsd on a port of its own choosing
(Lyricsd), tinyproxy with Basic credentials in front of a server
(Tinyproxy), nginx in a folder of its own (Nginx, nginx_config). Each is
stopped on leaving its with block, through a ProcessSet when given one."""

import contextlib
import os
import pathlib
import signal
import subprocess
import time
from collections.abc import Sequence
from typing import Any

from vgtools.listening import (LOOPBACK, SERVER_START_SECONDS, free_port, parse_listening,
                               port_answers, read_first_line)
from vgtools.processes import Command, ProcessSet, start_alone, terminate

# lyricsd writes its request log at least this often; a reader of the log
# waits LOG_SETTLE_SECONDS after the last request it counts.
LOG_FLUSH_SECONDS = 0.1
LOG_SETTLE_SECONDS = 3 * LOG_FLUSH_SECONDS

Path = str | os.PathLike[str]


class _Server:
    """What the servers below share: process (a Popen), stopped on leaving a
    with block or by stop(), through processes (a ProcessSet) when they were
    started with one, else with SIGTERM and, after grace seconds, SIGKILL
    (to the whole process group when group)."""

    process: "subprocess.Popen[bytes]"
    processes: ProcessSet | None = None
    group = False
    grace = 5

    def __enter__(self) -> "_Server":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def _start(self, args: Command, **popen_args: Any) -> "subprocess.Popen[bytes]":
        if self.processes:
            return self.processes.start(args, group=self.group, **popen_args)
        return start_alone(args, **popen_args)

    def stop(self) -> None:
        if self.processes:
            self.processes.stop(self.process)
            return
        if self.group:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.process.pid, signal.SIGTERM)
        terminate(self.process, grace=self.grace)


class Lyricsd(_Server):
    """lyricsd serving catalogue on a loopback port the system picks: it is
    started with --port 0 and prints its start line first. Its stderr, the
    request log, goes to the file log when given; extra are further
    "lyricsd serve" options. processes, a ProcessSet, tracks it when given;
    otherwise it runs in a session of its own all the same."""

    def __init__(self, lyricsd: Path, catalogue: Path, log: Path | None = None,
                 extra: Sequence[str] = (), env: dict[str, str] | None = None,
                 processes: ProcessSet | None = None, seconds: float = SERVER_START_SECONDS,
                 **popen_args: Any) -> None:
        self.log = pathlib.Path(log) if log else None
        self.processes = processes
        args = [str(lyricsd), "serve", "--catalogue", str(catalogue), "--port", "0", *extra]
        env = dict(os.environ if env is None else env)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        log_file = open(self.log, "wb") if self.log else None
        try:
            self.process = self._start(args, stdout=subprocess.PIPE,
                                       stderr=log_file or subprocess.DEVNULL, env=env,
                                       **popen_args)
        finally:
            if log_file:
                log_file.close()
        self.pid = self.process.pid
        assert self.process.stdout is not None
        line = read_first_line(self.process.stdout, seconds)
        listening = parse_listening(line)
        if listening is None:
            self.stop()
            raise RuntimeError(f"lyricsd did not start: it said {line!r}"
                               + (f"; log {self.log}" if self.log else ""))
        self.port = listening[1]

    def reload(self) -> None:
        """Sends SIGHUP: lyricsd opens its catalogue file again and serves
        the new connections from it (or logs why it keeps the old one)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGHUP)

    def requests(self) -> list[bytes]:
        """The GET lines of the request log so far (needs log); lyricsd
        writes its log at least every LOG_FLUSH_SECONDS, so this waits a few
        of those first."""
        assert self.log is not None, "requests() needs the request log"
        time.sleep(LOG_SETTLE_SECONDS)
        return [line for line in self.log.read_bytes().split(b"\n") if b"GET " in line]

    def stop(self) -> None:
        super().stop()
        if self.process.stdout:
            self.process.stdout.close()


class Tinyproxy(_Server):
    """tinyproxy on a free loopback port in front of the server on
    upstream_port, asking for Basic credentials user and password. Its log
    lies in workdir; its configuration, which holds the password, lies in no
    file (see _config_fd). A port taken before tinyproxy binds it makes it
    end at once; then another is tried (attempts in all). Raises
    RuntimeError when its port never answers."""

    def __init__(self, upstream_port: int, workdir: Path, user: str, password: str,
                 processes: ProcessSet | None = None, attempts: int = 3,
                 seconds: float = SERVER_START_SECONDS) -> None:
        self.log = pathlib.Path(workdir) / "tinyproxy.log"
        self.processes = processes
        for _ in range(attempts):
            self.port = free_port()
            config = self._config_fd(upstream_port, user, password)
            try:
                with open(self.log, "wb") as log:
                    self.process = self._start(["tinyproxy", "-d", "-c", f"/dev/fd/{config}"],
                                               stdout=log, stderr=subprocess.STDOUT,
                                               pass_fds=(config,))
            finally:
                os.close(config)
            if self._answers(seconds):
                return
            self.stop()
        raise RuntimeError("tinyproxy did not start (its port never answered)")

    def _config_fd(self, upstream_port: int, user: str, password: str) -> int:
        """The configuration in an anonymous memory file (memfd), never on
        disk: tinyproxy opens it as /dev/fd/N, and only it holds it open once
        started, so a run killed at any moment leaves no file with the
        password. tinyproxy 1.11 reads its configuration at its start and
        again on SIGUSR1 (SIGHUP ends it); opening /dev/fd/N anew reads the
        same text from its first byte, so a reload keeps the credentials."""
        config = os.memfd_create("tinyproxy.conf", os.MFD_CLOEXEC)
        try:
            os.write(config, f"Port {self.port}\nListen {LOOPBACK}\nTimeout 30\n"
                             f"MaxClients 8\nBasicAuth {user} {password}\n"
                             f'Upstream http {LOOPBACK}:{upstream_port} "localhost"\n'.encode())
        except OSError:
            os.close(config)
            raise
        return config

    def _answers(self, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            if port_answers(self.port):
                return self.process.poll() is None
            time.sleep(0.1)
        return False


class PortTaken(RuntimeError):
    """A server ended at once because its port was taken; another may do."""


def nginx_config(folder: Path, workers: int, http: str, error_level: str | None = None) -> str:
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

    group = True
    grace = 10

    def __init__(self, folder: Path, workers: int, http: str, port: int,
                 processes: ProcessSet | None = None, error_level: str | None = None,
                 seconds: float = SERVER_START_SECONDS) -> None:
        self.folder = folder = pathlib.Path(folder)
        self.port, self.processes = port, processes
        (folder / "nginx.conf").write_text(nginx_config(folder, workers, http, error_level))
        if os.getuid() == 0:  # the workers run as nobody
            folder.chmod(0o755)
        (folder / "error.log").write_bytes(b"")
        args = ["nginx", "-p", str(folder), "-c", str(folder / "nginx.conf"),
                "-e", str(folder / "error.log")]
        with open(folder / "nginx.out", "wb") as out:
            self.process = self._start(args, stdout=out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self._wait_listening(seconds)

    def _wait_listening(self, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                said = b"".join(p.read_bytes()
                                for p in (self.folder / "error.log", self.folder / "nginx.out"))
                self.stop()
                if b"Address already in use" in said:
                    raise PortTaken(f"port {self.port} is taken")
                raise RuntimeError("nginx ended before it listened")
            if port_answers(self.port):
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"nginx did not listen on {self.port} within {seconds} s")
