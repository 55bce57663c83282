"""Wine for the programs that run vghost.exe and friends: a Wine program's
environment, Windows paths for Unix ones and back (windows_path,
unix_path), the process that runs a Windows program, and a wineserver kept
for many runs."""

import contextlib
import os
import subprocess
from collections.abc import Mapping

from vgtools.processes import run_quiet

# What the Windows build's bin folder must hold for vghost.exe to run.
WINDOWS_PROGRAMS = ("vghost.exe", "versegrab.dll", "gensck32.dll")


def wine_env(prefix: str | os.PathLike[str], extra: Mapping[str, str] | None = None,
             base: Mapping[str, str] | None = None) -> dict[str, str]:
    """The environment of a Wine program in prefix, quiet, with UTF-8 as the
    code of the command line (Wine hands it to the program in Windows-1252)."""
    env = dict(os.environ if base is None else base)
    env.update({"WINEPREFIX": os.path.abspath(prefix), "WINEDEBUG": "-all",
                "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    env.update(extra or {})
    return env


def wine_process_of(program: str, prefix: str | os.PathLike[str]) -> int | None:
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


def windows_path(path: str | os.PathLike[str], env: Mapping[str, str],
                 timeout: float = 30) -> str:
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


def unix_path(path: str, env: Mapping[str, str], timeout: float = 30) -> str:
    """The Unix form of a Windows path (winepath -u); RuntimeError on failure."""
    return _winepath("-u", path, env, timeout)


def _winepath(flag: str, path: str, env: Mapping[str, str], timeout: float) -> str:
    try:
        done = run_quiet(["winepath", flag, path], env=dict(env), timeout=timeout)
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"winepath {flag} {path} took longer than {timeout} s") from None
    converted = done.stdout.decode(errors="surrogateescape").strip()
    if done.returncode != 0 or not converted:
        raise RuntimeError(f"winepath {flag} {path} failed: {done.stderr.decode(errors='replace')}")
    return converted


def keep_wineserver(env: Mapping[str, str], seconds: int = 60) -> None:
    """Starts a wineserver that lingers seconds after its last client, so that
    many Wine runs share one rather than each starting its own; one already
    running is used as it is."""
    subprocess.run(["wineserver", f"-p{seconds}"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                   timeout=30)
