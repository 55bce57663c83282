#!/usr/bin/env python3
"""docs_commands: the commands of README.md and of the guides in docs/ work
as written. Every block fenced as sh runs, each page in one bash with
set -e -o pipefail, from a copy of the source tree whose build/ links to the
trees the main job builds, with HOME a scratch folder holding what a reader
has at hand (home_fixture.py). A block carrying <!-- not run: REASON --> on
the line before it is skipped and listed with its reason. Every code block is
fenced with its language, every backticked repository path and every
relative link (with its heading) exists, and the README's layout table names
every top-level folder. The fixture pages of fixtures/ are rows with known
faults, a broken block among them, which must be found. Every process a
block leaves running is stopped by its id. VG_DOCS_KEEP=1 keeps the scratch
folder (each page's script, output and home) and prints where it is."""

import contextlib
import dataclasses
import fcntl
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
import home_fixture  # noqa: E402  (beside this file)
from vgtools.listening import port_answers  # noqa: E402
from vgtools.processes import proc_stat_fields, run_quiet  # noqa: E402

FIXTURES = HERE / "fixtures"
SHELL = "sh"  # the fence language of a block that runs
NOT_RUN = re.compile(r"<!-- not run:(.*?)-->")
FENCE = re.compile(r"(```|~~~)(.*)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"\]\(([^)\s]+)\)")
# The loopback ports the guides' servers listen on, and the lock that keeps
# two runs of this test on one machine from sharing them.
GUIDE_PORTS = (8080, 8081, 8082)
PORTS_LOCK = pathlib.Path(tempfile.gettempdir()) / "versegrab-docs-ports.lock"
PAGE_SECONDS = 900
BUILD_SECONDS = 3600
# The trees the guides' blocks use: the main job's two (built under their lock
# files as scripts/lookup builds them, all targets, since the guides also run
# the Windows tree's test programs), the sanitizer tree this test is part of,
# and the Wine prefix. The copy's build/ links to each, and to their locks.
BUILDS = (("windows", ()), ("native-plain", ("lyricsd", "lyricsd_catalogue", "vgtags")))
LINKED = ("windows", "native", "native-plain", "wine",
          "windows.lock", "native-plain.lock", "wine.lock")


@dataclasses.dataclass
class Block:
    line: int  # of its opening fence, 1-based
    language: str
    text: str
    not_run: str = None  # the reason, when marked


@dataclasses.dataclass
class Page:
    path: pathlib.Path
    blocks: list
    faults: list  # (line, kind, detail) found without running anything
    spans: list  # (line, text) of the inline code outside blocks
    links: list  # (line, target)
    slugs: set  # the anchors of its headings


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rules)."""
    text = heading.replace("`", "").strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


class PageReader:
    """Reads a page line by line into a Page: its blocks, inline code, links
    and headings, and the faults of its form: a block not fenced with its
    language, a marker that is malformed, has no reason or stands before no
    shell block."""

    def __init__(self, path):
        self.page = Page(path, [], [], [], [], set())
        self.fence = None  # (fence characters, Block) while inside a block
        self.marker = None  # (line, reason) of a not-run marker waiting for its block
        self.previous = ""  # the line before
        self.slug_counts = {}

    def fault(self, number, kind, detail=""):
        self.page.faults.append((number, kind, detail))

    def read(self):
        lines = self.page.path.read_text(encoding="utf-8").split("\n")
        for number, line in enumerate(lines, 1):
            if self.fence:
                self.inside_block(line)
            elif not self.block_opened(number, line) and not self.marker_read(number, line):
                self.text_line(number, line)
            self.previous = line
        if self.fence:
            self.fault(self.fence[1].line, "unclosed block")
        if self.marker:
            self.fault(self.marker[0], "marker before no shell block")
        return self.page

    def inside_block(self, line):
        if line.strip() == self.fence[0]:
            self.page.blocks.append(self.fence[1])
            self.fence = None
        else:
            self.fence[1].text += line + "\n"

    def block_opened(self, number, line):
        opening = FENCE.fullmatch(line)
        if not opening:
            return False
        block = Block(number, opening.group(2).strip(), "")
        if not block.language:
            self.fault(number, "no language", "a fence names its language")
        if self.marker:
            if block.language != SHELL:
                self.fault(self.marker[0], "marker before no shell block")
            block.not_run = self.marker[1]
            self.marker = None
        self.fence = (opening.group(1), block)
        return True

    def marker_read(self, number, line):
        if self.marker and line.strip():
            self.fault(self.marker[0], "marker before no shell block")
            self.marker = None
        if not (line.lstrip().startswith("<!--") and "not run" in line):
            return False
        match = NOT_RUN.fullmatch(line.strip())
        if not match:
            self.fault(number, "malformed marker", line.strip())
        elif not match.group(1).strip():
            self.fault(number, "marker without reason")
        else:
            self.marker = (number, match.group(1).strip())
        return True

    def text_line(self, number, line):
        if line.startswith(("    ", "\t")) and line.strip() and not self.previous.strip() \
                and number > 1:
            self.fault(number, "indented block", "fence it with its language")
        if line.startswith("#"):
            anchor = slug(line.lstrip("#"))
            count = self.slug_counts.get(anchor, 0)
            self.slug_counts[anchor] = count + 1
            self.page.slugs.add(f"{anchor}-{count}" if count else anchor)
        self.page.spans += [(number, m.group(2).strip()) for m in CODE_SPAN.finditer(line)]
        self.page.links += [(number, m.group(1)) for m in LINK.finditer(line)]


def parse(path):
    return PageReader(path).read()


def top_level_names():
    """The repository's top-level files and folders, build output aside."""
    return {name for name in os.listdir(ROOT) if name not in (".git", "build")}


def repository_path(span, names):
    """The repository path a backticked span names (its first word), or None
    when it names none."""
    words = span.split()
    if not words:
        return None
    first = words[0]
    if any(first == name or first.startswith(name + "/") for name in names):
        return first
    return None


def path_exists(relative):
    if any(c in relative for c in "*?["):
        return bool(list(ROOT.glob(relative)))
    return (ROOT / relative).exists()


def reference_faults(page, slugs_of):
    """The backticked paths and relative links of page that lead nowhere."""
    faults, names = [], top_level_names()
    for number, span in page.spans:
        relative = repository_path(span, names)
        if relative and not path_exists(relative):
            faults.append((number, "missing path", relative))
    for number, target in page.links:
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = (page.path.parent / file_part).resolve() if file_part else page.path
        if file_part and not linked.exists():
            faults.append((number, "missing link", target))
            continue
        if anchor and linked.suffix == ".md" and anchor not in slugs_of(linked):
            faults.append((number, "missing heading", target))
    return faults


def layout_faults(readme):
    """The top-level folders the README's layout does not name."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, text=True, check=True)
    folders = sorted({p.split("/")[0] for p in listed.stdout.splitlines() if "/" in p})
    text = readme.path.read_text(encoding="utf-8")
    return [(0, "folder not in the layout", f) for f in folders if f"`{f}/`" not in text]


def descendants(pid):
    """The processes below pid, children first."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            with contextlib.suppress(OSError, IndexError):
                children.setdefault(int(proc_stat_fields(entry / "stat")[1]),
                                    []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        below = children.get(queue.pop(0), [])
        found += below
        queue += below
    return found


def page_script(page, status_file):
    """The page's shell blocks as one bash script: each announces itself on
    the output and its start and end in status_file; on leaving, every job
    the blocks left running in the background is stopped by its id."""
    parts = ["set -e -o pipefail",
             "exec 3>>" + shlex.quote(str(status_file)),
             "trap 'status=$?; set +e; jobs=$(jobs -p); [ -z \"$jobs\" ] || kill $jobs 2>/dev/null;"
             " wait 2>/dev/null; exit $status' EXIT"]
    for block in page.blocks:
        if block.language != SHELL or block.not_run:
            continue
        parts.append(f"printf '\\n==> %s line %d\\n' {shlex.quote(page.path.name)} {block.line}")
        parts.append(f"echo start {block.line} >&3")
        parts.append(block.text.rstrip("\n"))
        parts.append(f"echo end {block.line} >&3")
    return "\n".join(parts) + "\n"


def run_page(page, world, home):
    """Runs the shell blocks of page in one bash from the copy of the tree
    with HOME home. Returns the faults: a block that failed or ran past the
    page's time, with the tail of what it printed."""
    status_file, output_file = home.parent / "status", home.parent / "output"
    script = home.parent / "page.sh"
    script.write_text(page_script(page, status_file), encoding="utf-8")
    env = world.block_env(home)
    with open(output_file, "wb") as output:
        shell = subprocess.Popen(["bash", str(script)], cwd=world.tree, env=env,
                                 stdin=subprocess.DEVNULL, stdout=output,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = shell.wait(timeout=PAGE_SECONDS)
            late = False
        except subprocess.TimeoutExpired:
            for pid in reversed(descendants(shell.pid)):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            shell.kill()
            status, late = shell.wait(), True
    events = status_file.read_text().split() if status_file.exists() else []
    started = [int(events[i + 1]) for i in range(0, len(events), 2) if events[i] == "start"]
    ended = {int(events[i + 1]) for i in range(0, len(events), 2) if events[i] == "end"}
    printed = output_file.read_bytes().decode("utf-8", "replace")
    tail = printed[printed.rfind("\n==> "):][-3000:]
    if late:
        line = started[-1] if started else 0
        return [(line, "block past the page's time", f"{PAGE_SECONDS} s\n{tail}")]
    failed = [line for line in started if line not in ended]
    if status != 0 or failed:
        line = failed[0] if failed else 0
        return [(line, "block failed", f"exit status {status}\n{tail}")]
    return []


class World:
    """What every page runs in: the source tree copied to a scratch folder
    (a block may write where it stands), its build/ linked to the real
    trees, and a pristine home folder copied afresh for each page."""

    def __init__(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="vg-docs-"))
        self.tree = self.scratch / "versegrab"
        self.pristine_home = self.scratch / "home"
        self.pages = 0

    def build(self):
        """Set-up and the main job's builds, each under its lock file."""
        build = ROOT / "build"
        build.mkdir(exist_ok=True)
        prefix = os.environ.get("VERSEGRAB_WINEPREFIX") or str(build / "wine")
        run_checked(["flock", prefix + ".lock", str(ROOT / "scripts" / "setup")])
        for preset, targets in BUILDS:
            folder = build / preset
            lock = str(folder) + ".lock"
            if not (folder / "build.ninja").is_file():
                run_checked(["flock", lock, "cmake", "--preset", preset, "-B", str(folder)],
                            cwd=ROOT)
            run_checked(["flock", lock, "cmake", "--build", str(folder)]
                        + (["--target", *targets] if targets else []))

    def make(self):
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=True)
        for name in listed.stdout.decode().split("\0"):
            source = ROOT / name
            if name and source.is_file():
                target = self.tree / name
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target)
        (self.tree / "build").mkdir()
        for name in LINKED:
            real = ROOT / "build" / name
            if name.endswith(".lock"):
                real.touch()
            (self.tree / "build" / name).symlink_to(real)
        self.pristine_home.mkdir()
        home_fixture.make_home(self.pristine_home, self.scratch)

    def fresh_home(self):
        self.pages += 1
        page_folder = self.scratch / f"page-{self.pages}"
        page_folder.mkdir()
        home = page_folder / "home"
        shutil.copytree(self.pristine_home, home, symlinks=True)
        return home

    def block_env(self, home):
        """The environment of a reader's terminal: this one with HOME the
        scratch home, a UTF-8 locale, no Wine prefix chosen (each block
        chooses its own) and no display."""
        env = dict(os.environ, HOME=str(home), PWD=str(self.tree), LANG="C.UTF-8",
                   LC_ALL="C.UTF-8")
        for name in ("WINEPREFIX", "WINEARCH", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def check(self, path, run=True):
        """The faults of the page at path, and its skipped blocks as (line,
        reason)."""
        page = parse(path)
        faults = page.faults + reference_faults(page, lambda p: parse(p).slugs)
        if path == ROOT / "README.md":
            faults += layout_faults(page)
        if run and not page.faults:
            faults += run_page(page, self, self.fresh_home())
        skipped = [(b.line, b.not_run) for b in page.blocks if b.not_run]
        return faults, skipped

    def remove(self):
        if os.environ.get("VG_DOCS_KEEP"):
            print(f"docs_commands: kept {self.scratch}", file=sys.stderr)
            return
        shutil.rmtree(self.scratch, ignore_errors=True)


def run_checked(args, cwd=None):
    completed = run_quiet(args, cwd=cwd, timeout=BUILD_SECONDS)
    if completed.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n"
                           + (completed.stdout + completed.stderr).decode("utf-8", "replace"))


WORLD = None
PORTS = None


def setUpModule():  # noqa: N802 (unittest's name)
    global WORLD, PORTS
    PORTS = open(PORTS_LOCK, "a")  # noqa: SIM115 (held until tearDownModule)
    fcntl.flock(PORTS, fcntl.LOCK_EX)
    taken = [port for port in GUIDE_PORTS if port_answers(port)]
    if taken:
        raise RuntimeError(f"another program listens on port {taken}, where the guides' "
                           "servers listen")
    WORLD = World()
    started = time.monotonic()
    WORLD.build()
    WORLD.make()
    print(f"docs_commands: builds and fixture ready in {time.monotonic() - started:.0f} s",
          file=sys.stderr)


def tearDownModule():  # noqa: N802
    if WORLD:
        WORLD.remove()
    if PORTS:
        PORTS.close()


def describe(path, faults):
    return "\n".join(f"{path}:{line}: {kind}: {detail}" for line, kind, detail in faults)


class FixturePages(unittest.TestCase):
    """Pages with known faults: each row names the faults the check must
    find, as (line, kind); a page without faults must pass."""

    ROWS = [
        ("passing.md", []),
        # The second block fails; the third must not run after it.
        ("broken_block.md", [(9, "block failed")]),
        ("bad_references.md", [(3, "missing path"), (4, "missing path"), (6, "missing link"),
                               (7, "missing heading"), (8, "missing heading")]),
        ("bad_blocks.md", [(3, "indented block"), (7, "no language"),
                           (11, "marker without reason"), (15, "malformed marker"),
                           (19, "marker before no shell block")]),
    ]

    def test_rows(self):
        for name, expected in self.ROWS:
            with self.subTest(page=name):
                faults, _ = WORLD.check(FIXTURES / name)
                self.assertEqual(expected, [(line, kind) for line, kind, _ in faults],
                                 describe(name, faults))

    def test_blocks_after_a_broken_one_do_not_run(self):
        WORLD.check(FIXTURES / "broken_block.md")
        home = WORLD.scratch / f"page-{WORLD.pages}" / "home"
        self.assertTrue((home / "first-block-ran").exists())
        self.assertFalse((home / "third-block-ran").exists())

    def test_skipped_blocks_are_listed_with_their_reason(self):
        faults, skipped = WORLD.check(FIXTURES / "passing.md", run=False)
        self.assertEqual([], faults, describe("passing.md", faults))
        self.assertEqual([(14, "it would print the reason, and this page must pass")], skipped)


class Guides(unittest.TestCase):
    """README.md and every guide of docs/."""

    def test_pages(self):
        pages = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
        for path in pages:
            name = path.relative_to(ROOT)
            with self.subTest(page=str(name)):
                started = time.monotonic()
                faults, skipped = WORLD.check(path)
                print(f"docs_commands: {name}: {time.monotonic() - started:.0f} s", file=sys.stderr)
                for line, reason in skipped:
                    print(f"docs_commands: {name}:{line}: not run: {reason}", file=sys.stderr)
                self.assertEqual([], faults, describe(name, faults))


if __name__ == "__main__":
    unittest.main(verbosity=2)
