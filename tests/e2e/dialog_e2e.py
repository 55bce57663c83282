#!/usr/bin/env python3
"""vghost's dialog with the real module against lyricsd on loopback.

--mode null: vghost.exe shows its dialog under Wine's null driver (the
project prefix) or, with --native-bin, the native host keeps the same record
of its controls; --print-shown must report the texts and lyrics that the
lookup left, and the dialog closes by itself only with --close-when-done.

--mode x11: under Xvfb with Wine's X11 driver, in a prefix of the test's own:
a lookup of a bundled song, then a screenshot of the screen; the window and
its title must be listed by xwininfo, the lyrics box must hold drawn text,
and what the controls show must match the last status and the lyrics file.
--save-screenshot keeps the dialog's part of the screenshot (scripts/screenshot).
Skipped (exit 77) only when Xvfb is installed but cannot start.

Every process a test starts is stopped by its id, also when it fails; the X11
prefix's wineserver is stopped with WINEPREFIX set to that prefix alone."""

import argparse
import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import vgtools.processes
import vgtools.wine
from e2e_support import Lyricsd, add_server_options
from vgtools.processes import stop as stop_process
from vgtools.vghost import output_lines

ARGS = None  # set in main()
HOST_TIMEOUT_S = 120
SKIP_STATUS = 77
TITLE = "vghost - lyrics lookup"

FOUND = ("Mira Castell", "Rue des \u00c9toiles", "Caf\u00e9 Noir")
MISSING = ("Juniper Vale", "Tin Roof Almanac", "No Such Song")


def host_env(extra=None):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0",
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if ARGS.windows_bin:
        env["WINEPREFIX"] = ARGS.wineprefix
    env.update(extra or {})
    return env


def run_quiet(args, env=None, timeout=HOST_TIMEOUT_S):
    done = vgtools.processes.run_quiet(args, env=env or host_env(), timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def host_path(path, env=None):
    """A file's path as the host takes it: under Wine its Windows form."""
    return vgtools.wine.windows_path(path, env or host_env()) if ARGS.windows_bin else str(path)


def host_command(folder, port, song=None, tracks=None, env=None):
    """vghost's command line for a lookup of song (or of the list tracks) into
    folder, with --print-shown."""
    if ARGS.windows_bin:
        args = ["wine", str(ARGS.windows_bin / "vghost.exe"), "--folder",
                host_path(folder, env) + "\\"]
    else:
        args = [str(ARGS.native_bin / "vghost"), "--folder", str(folder) + "/"]
    args += ["--server-port", str(port), "--print-shown"]
    if song:
        # Wine hands the host its command line in Windows-1252; natively the
        # bytes are given as they are.
        texts = song if ARGS.windows_bin else encoded(song)
        args += ["--artist", texts[0], "--album", texts[1], "--song", texts[2]]
    if tracks:
        args += ["--tracks", host_path(tracks, env)]
    return args


class HostOutput:
    """vghost's lines: the status texts in order, the other kinds by their last value."""

    def __init__(self, out):
        self.statuses, self.fields = [], {}
        for kind, value in output_lines(out, kinds_only=True):
            if kind == b"status":
                self.statuses.append(value)
            else:
                self.fields[kind.decode()] = value

    def lyrics_path(self, folder):
        """The lyrics file named by the last lookup, in the test's folder."""
        name = self.fields["lyrics"].replace(b"\\", b"/").rsplit(b"/", 1)[1]
        # Wine stores the Windows-1252 name in UTF-8; natively the bytes are the name.
        return folder / (name.decode("cp1252") if ARGS.windows_bin else os.fsdecode(name))


def encoded(song):
    return tuple(text.encode("cp1252") for text in song)


class WorkFolder(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-dialog-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.server = Lyricsd(ARGS.lyricsd, ARGS.catalogue, self.work / "lyricsd.log")
        self.addCleanup(self.server.stop)
        self.lyrics = self.work / "lyrics"
        self.lyrics.mkdir()

    def check_shown(self, output, song, lyrics_file):
        """The controls hold the song, the last status and the file's text."""
        fields = output.fields
        self.assertEqual((fields["shown-artist"], fields["shown-album"], fields["shown-song"]),
                         encoded(song))
        self.assertTrue(output.statuses, "no status was set")
        self.assertEqual(fields["shown-status"], output.statuses[-1])
        expected = lyrics_file.read_bytes() if lyrics_file else b""
        self.assertEqual(fields["shown-lyrics"], expected)


class NullDriverDialogTest(WorkFolder):
    """The dialog shown (not --no-gui) under Wine's null driver, closed by
    --close-when-done; natively the host's record of the same controls."""

    def run_closing(self, **kwargs):
        args = host_command(self.lyrics, self.server.port, **kwargs) + ["--close-when-done"]
        status, out, err = run_quiet(args)
        return status, HostOutput(out), err.decode(errors="replace")

    def test_single_lookups_show_what_they_left(self):
        for song, found, last_status in (
                (FOUND, True, b"Reading: Caf\xe9 Noir"),
                (MISSING, False, b"Song not found: No Such Song")):
            with self.subTest(song=song[2]):
                status, output, err = self.run_closing(song=song)
                self.assertEqual(status, 0, err)
                self.assertEqual(output.statuses[-1], last_status)
                lyrics_file = output.lyrics_path(self.lyrics) if found else None
                if found:
                    self.assertIn(b"@SONG: Caf\xe9 Noir\r\n", lyrics_file.read_bytes())
                self.check_shown(output, song, lyrics_file)

    def test_batch_shows_the_track_and_the_last_lyrics(self):
        listing = self.work / "tracks.tsv"
        listing.write_bytes(b"".join(("\t".join(t) + "\n").encode("utf-8")
                                     for t in (MISSING, FOUND)))
        status, output, err = self.run_closing(tracks=listing)
        self.assertEqual(status, 4, err)  # the missing track ended without lyrics
        self.assertEqual(output.fields["shown-track"], b"2 of 2")
        self.assertEqual(output.statuses[-1], b"Reading: Caf\xe9 Noir")
        self.check_shown(output, FOUND, output.lyrics_path(self.lyrics))

    def test_dialog_stays_open_until_closed(self):
        if not ARGS.windows_bin:
            self.skipTest("the native host has no window")
        args = host_command(self.lyrics, self.server.port, song=FOUND)
        with tempfile.TemporaryFile() as out:
            host = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, env=host_env())
            try:
                wait_for_line(out, b"shown-lyrics: ", host)
                time.sleep(1.0)
                self.assertIsNone(host.poll(), "the dialog closed without being closed")
            finally:
                stop_process(host)


def wait_for_line(out_file, start, process, seconds=HOST_TIMEOUT_S):
    """Waits until the output file holds a line starting with start."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        out_file.seek(0)
        if any(line.startswith(start) for line in out_file.read().split(b"\n")):
            return
        if process.poll() is not None:
            raise AssertionError(f"vghost ended ({process.returncode}) before {start!r}")
        time.sleep(0.1)
    raise AssertionError(f"no {start!r} line within {seconds} s")


class Xvfb:
    """An Xvfb on a display number it picks itself (-displayfd), stopped by its id."""

    def __init__(self, log_path):
        self.log_file = open(log_path, "wb")
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=self.log_file, stderr=self.log_file)
        finally:
            os.close(write_end)
        self.display = None
        deadline = time.time() + 20
        answer = b""
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while time.time() < deadline and not answer.endswith(b"\n"):
                if self.process.poll() is not None:
                    break
                try:
                    answer += pipe.read(16) or b""
                except BlockingIOError:
                    pass
                time.sleep(0.05)
        if answer.strip().isdigit():
            self.display = ":" + answer.strip().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log_file.close()


def x11_env():
    return host_env({"WINEPREFIX": str(ARGS.x11_prefix), "DISPLAY": XVFB.display})


def make_x11_prefix():
    """The test's own Wine prefix with the X11 graphics driver (Wine's
    default), made once: no Mono or Gecko installer, and Wine drawing the
    window frames itself, since Xvfb runs no window manager that would."""
    prefix = ARGS.x11_prefix
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(str(prefix) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (prefix / ".versegrab-ready").exists():
            return
        shutil.rmtree(prefix, ignore_errors=True)
        prefix.mkdir()
        env = dict(x11_env(), WINEARCH="win64")
        for args in (["wineboot", "-i"], ["wineserver", "-w"],
                     ["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                      "Decorated", "/t", "REG_SZ", "/d", "N", "/f"], ["wineserver", "-w"]):
            status, _, err = run_quiet(args, env=env, timeout=300)
            if status != 0 and args[0] != "wineboot":
                raise RuntimeError(f"{args} failed: {err.decode(errors='replace')}")
        (prefix / ".versegrab-ready").touch()


def stop_x11_wineserver():
    """Ends the X11 prefix's Wine processes: that prefix is the test's alone."""
    try:
        run_quiet(["wineserver", "-k"], env=x11_env(), timeout=30)
    except subprocess.TimeoutExpired:
        pass


def find_window(title, seconds=30):
    """The geometry (width, height, x, y on the screen) of the top-level X
    window named title, as xwininfo lists it."""
    pattern = re.compile(r'"%s":.*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)'
                         % re.escape(title))
    deadline = time.time() + seconds
    listing = ""
    while time.time() < deadline:
        listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                                 env=dict(os.environ, DISPLAY=XVFB.display), timeout=30).stdout
        for match in pattern.finditer(listing):
            width, height, x, y = map(int, match.groups())
            if width > 100 and height > 100:
                return width, height, x, y
        time.sleep(0.2)
    raise AssertionError(f"no window {title!r} in xwininfo -root -tree:\n{listing}")


def colours(picture, width, height, x, y):
    """How many colours the area of picture holds (ImageMagick's %k)."""
    out = subprocess.run(["convert", str(picture), "-crop", f"{width}x{height}+{x}+{y}",
                          "+repage", "-format", "%k", "info:"], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    return int(out.strip())


class X11ScreenshotTest(WorkFolder):
    """The dialog on a real X server, as a person sees it."""

    def test_screenshot_shows_the_dialog_with_its_lyrics(self):
        env = x11_env()
        args = host_command(self.lyrics, self.server.port, song=FOUND, env=env)
        with tempfile.TemporaryFile() as out:
            host = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, env=env)
            self.addCleanup(stop_process, host)
            wait_for_line(out, b"shown-lyrics: ", host)
            width, height, x, y = find_window(TITLE)
            time.sleep(0.5)  # the X server has drawn what Wine sent before its last line
            shot = self.work / "screen.png"
            subprocess.run(["import", "-display", XVFB.display, "-window", "root", str(shot)],
                           check=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(host.poll(), None, "the dialog closed by itself")
            out.seek(0)
            output = HostOutput(out.read())
        self.assertGreater(colours(shot, width, height, x, y), 1, "the window is one colour")
        # Inside the lyrics box, below its first lines: text drawn there
        # means the box shows the lyrics, not an empty or unpainted area.
        box = (width * 8 // 10, height * 3 // 10, x + width // 10, y + height * 45 // 100)
        self.assertGreater(colours(shot, *box), 1, "the lyrics box shows no text")
        self.assertEqual(output.statuses[-1], b"Reading: Caf\xe9 Noir")
        self.check_shown(output, FOUND, output.lyrics_path(self.lyrics))
        if ARGS.save_screenshot:
            subprocess.run(["convert", str(shot), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                            "-strip", str(ARGS.save_screenshot)], check=True, timeout=60)


XVFB = None  # the X server of --mode x11


def main():
    global ARGS, XVFB
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=("null", "x11"), required=True)
    parser.add_argument("--windows-bin", type=pathlib.Path)
    parser.add_argument("--native-bin", type=pathlib.Path)
    parser.add_argument("--wineprefix", help="the null-driver prefix of --mode null")
    parser.add_argument("--x11-prefix", type=pathlib.Path, help="the prefix of --mode x11")
    parser.add_argument("--save-screenshot", type=pathlib.Path,
                        help="--mode x11: write the dialog's part of the screenshot here")
    add_server_options(parser)
    ARGS = parser.parse_args()
    for name in ("windows_bin", "native_bin", "x11_prefix", "save_screenshot", "lyricsd",
                 "catalogue"):
        if getattr(ARGS, name):
            setattr(ARGS, name, getattr(ARGS, name).resolve())
    if ARGS.wineprefix:
        ARGS.wineprefix = os.path.abspath(ARGS.wineprefix)
    if not (ARGS.windows_bin or ARGS.native_bin):
        parser.error("--windows-bin or --native-bin is needed")
    if ARGS.mode == "x11" and not (ARGS.windows_bin and ARGS.x11_prefix):
        parser.error("--mode x11 needs --windows-bin and --x11-prefix")
    if ARGS.mode == "null":
        if ARGS.windows_bin and not ARGS.wineprefix:
            parser.error("--windows-bin needs --wineprefix")
        tests = unittest.defaultTestLoader.loadTestsFromTestCase(NullDriverDialogTest)
        result = unittest.TextTestRunner(verbosity=2).run(tests)
        return 0 if result.wasSuccessful() else 1

    for tool in ("Xvfb", "import", "convert", "xwininfo"):
        if not shutil.which(tool):
            print(f"dialog_e2e: {tool} is not installed; scripts/setup installs it",
                  file=sys.stderr)
            return 1
    log_dir = pathlib.Path(tempfile.mkdtemp(prefix="vg-xvfb-"))
    XVFB = Xvfb(log_dir / "xvfb.log")
    try:
        if not XVFB.display:
            log = (log_dir / "xvfb.log").read_text(errors="replace")
            print(f"SKIP: Xvfb is installed but could not start:\n{log}", file=sys.stderr)
            return SKIP_STATUS
        make_x11_prefix()
        tests = unittest.defaultTestLoader.loadTestsFromTestCase(X11ScreenshotTest)
        result = unittest.TextTestRunner(verbosity=2).run(tests)
        return 0 if result.wasSuccessful() else 1
    finally:
        if XVFB.display:
            stop_x11_wineserver()
        XVFB.stop()
        shutil.rmtree(log_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
