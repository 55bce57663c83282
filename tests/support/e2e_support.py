"""What the Python test drivers share: lyricsd on a port of its own choosing,
stopping a child process, and the options and start-up checks every driver
takes. A file of its own so the drivers import one copy of it."""

import os
import pathlib
import subprocess
import sys

# What the Windows build's bin folder must hold for vghost.exe to run.
WINDOWS_PROGRAMS = ("vghost.exe", "versegrab.dll", "gensck32.dll")


def stop(process, timeout=10):
    """Kills process (None or already ended is fine) and waits for it."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait(timeout=timeout)


class Lyricsd:
    """lyricsd serving catalogue on a loopback port the system picks: it is
    started with --port 0 and prints "listening on HOST:PORT" first. Its
    stderr, which holds the request log, goes to the file log when given;
    preexec_fn is handed to Popen."""

    def __init__(self, lyricsd, catalogue, log=None, preexec_fn=None):
        self.log = pathlib.Path(log) if log else None
        self.log_file = open(self.log, "wb") if self.log else None
        self.process = subprocess.Popen(
            [str(lyricsd), "serve", "--catalogue", str(catalogue), "--port", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.log_file or subprocess.DEVNULL,
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"), preexec_fn=preexec_fn)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"lyricsd said {line!r}")
        self.port = int(line.rsplit(":", 1)[1])

    def requests(self):
        """The GET lines of the request log so far (needs log)."""
        return [line for line in self.log.read_bytes().split(b"\n") if b"GET " in line]

    def stop(self):
        stop(self.process)
        self.process.stdout.close()
        if self.log_file:
            self.log_file.close()


def add_server_options(parser):
    """--lyricsd and --catalogue, both required."""
    parser.add_argument("--lyricsd", type=pathlib.Path, required=True)
    parser.add_argument("--catalogue", type=pathlib.Path, required=True)


def add_lookup_options(parser, windows_bin=True, wineprefix_help=None):
    """The options of the drivers that run vghost.exe through scripts/wine-run
    against lyricsd, all required: --windows-bin (unless windows_bin is
    False), --lyricsd, --catalogue, --catalogue-dir, --wine-run, --wineprefix."""
    if windows_bin:
        parser.add_argument("--windows-bin", type=pathlib.Path, required=True)
    add_server_options(parser)
    parser.add_argument("--catalogue-dir", type=pathlib.Path, required=True)
    parser.add_argument("--wine-run", type=pathlib.Path, required=True)
    parser.add_argument("--wineprefix", required=True, help=wineprefix_help)


def project_wineprefix(given):
    """The project's Wine prefix as an absolute path (Wine takes no other):
    VERSEGRAB_WINEPREFIX overrides the one given, as it does for
    scripts/wine-run."""
    return os.path.abspath(os.environ.get("VERSEGRAB_WINEPREFIX", given))


def windows_programs(windows_bin):
    """The files of WINDOWS_PROGRAMS in windows_bin."""
    return [windows_bin / name for name in WINDOWS_PROGRAMS]


def require_files(name, paths, hint="build the windows and native presets first"):
    """Ends the driver called name with a message if any of paths is missing."""
    for path in paths:
        if not path.exists():
            sys.exit(f"{name}: {path} is missing; {hint}")


def keep_wineserver(env):
    """Starts a wineserver that lingers 60 s after its last client, so that a
    suite's many Wine runs share one rather than each starting its own."""
    subprocess.run(["wineserver", "-p60"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
