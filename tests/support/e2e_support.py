"""What the Python test drivers share beyond the vgtools package (which
starts lyricsd, stops processes and reads vghost's output): the options and
start-up checks every driver takes. Found, like vgtools, on the PYTHONPATH
that CTest gives every Python test."""

import os
import pathlib
import sys

# What the drivers take from here rather than from vgtools itself.
from vgtools.processes import stop  # noqa: F401
from vgtools.servers import LOG_SETTLE_SECONDS, Lyricsd  # noqa: F401
from vgtools.wine import WINDOWS_PROGRAMS, keep_wineserver  # noqa: F401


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
