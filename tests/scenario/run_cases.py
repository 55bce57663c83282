#!/usr/bin/env python3
"""Runs the protocol scenario cases of tests/scenario/cases/ against the module.

Each case file says what the host is given, what the scripted gensck32 double
does on each connection, and what must come out (see cases/FORMAT.md). Per case
this driver makes a fresh work folder, copies the host, the module and the
double into it, runs the host there with the current directory elsewhere, and
compares the host's output, the calls the double logged (with the exact bytes
of every request), the files left in the lyrics folder and the exit status.
Every mismatch of a case is reported together, with got and expected bytes.

Natively the host is vghost with the ASan/UBSan build; for Windows it is
vghost.exe under Wine through scripts/wine-run.
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from vgtools.vghost import escape_field, output_lines

HOST_TIMEOUT_SECONDS = 60  # a hang fails the case, not the suite
LIBRARY_CHOICES = ("full", "none", "cwd-only")  # or "without_<entry point>"
HOST_TEXT_KEYS = ("folder", "artist", "album", "song", "proxy-host", "proxy-user",
                  "proxy-password")
HOST_NUMBER_KEYS = ("server-port", "proxy-port", "repeat")
# Copies of executables are written while other threads start processes; a
# child forked while a copy is still open for writing would make exec of that
# copy fail with "Text file busy". Copying and starting take turns.
COPY_OR_START = threading.Lock()
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"UndefinedBehaviorSanitizer")


class CaseError(Exception):
    """A case file that cannot be read as written."""


# --- case text: escapes, ${name}, {COUNT*TEXT}, {file:PATH} -------------------

def split_brace(text, start):
    """Returns the index of the '}' that closes the '{' at text[start]."""
    i = start + 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == "}":
            return i
        i += 1
    raise CaseError("unclosed '{' in: " + text)


def evaluate_count(expression, numbers):
    """Integer expression of numbers and names joined by + and -."""
    tokens = re.findall(r"\d+|[a-z_]+|[+-]|\S", expression.replace(" ", ""))
    total, sign, expect_operand = 0, 1, True
    for token in tokens:
        if expect_operand:
            if token.isdigit():
                value = int(token)
            elif token in numbers:
                value = numbers[token]
            else:
                raise CaseError("bad count '%s'" % expression)
            total += sign * value
            expect_operand = False
        elif token in "+-":
            sign = 1 if token == "+" else -1
            expect_operand = True
        else:
            raise CaseError("bad count '%s'" % expression)
    if expect_operand or total < 0:
        raise CaseError("bad count '%s'" % expression)
    return total


def expand(text, context):
    """Turns a value of a case file into bytes."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            code = text[i + 1:i + 2]
            simple = {"\\": b"\\", "r": b"\r", "n": b"\n", "t": b"\t", "$": b"$", "{": b"{",
                      "}": b"}"}
            if code in simple:
                out += simple[code]
                i += 2
            elif code == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", text[i + 2:i + 4]):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
            else:
                raise CaseError("bad escape in: " + text)
        elif c == "$" and text[i + 1:i + 2] == "{":
            end = text.index("}", i)
            name = text[i + 2:end]
            if name not in context["texts"]:
                raise CaseError("unknown ${%s}" % name)
            out += context["texts"][name]
            i = end + 1
        elif c == "{":
            end = split_brace(text, i)
            inner = text[i + 1:end]
            if inner.startswith("file:"):
                with open(os.path.join(context["source_dir"], inner[5:]), "rb") as f:
                    out += f.read()
            elif "*" in inner:
                count, unit = inner.split("*", 1)
                out += expand(unit, context) * evaluate_count(count, context["numbers"])
            else:
                raise CaseError("bad {...} in: " + text)
            i = end + 1
        elif ord(c) > 0x7E:
            raise CaseError("write bytes above 0x7E as \\xHH: " + text)
        else:
            out.append(ord(c))
            i += 1
    return bytes(out)


# --- case files ---------------------------------------------------------------

def parse_case_file(path):
    """Sections in file order: [(name, [(key, value or None)])]."""
    sections = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                sections.append((line[1:-1].strip(), []))
                continue
            if not sections:
                raise CaseError("%s:%d: line before the first [section]" % (path, number))
            sections[-1][1].append(parse_line(line))
    return sections


def section_lines(sections, name):
    lines = []
    for section, entries in sections:
        if section == name:
            lines += entries
    return lines


def joined_values(entries, context, expand_keys=False):
    """Key -> bytes; a key given on several lines is their concatenation.
    With expand_keys (file names) the keys are case text as well."""
    values = {}
    for key, value in entries:
        if expand_keys:
            key = expand(key, context).decode("latin-1")
        values[key] = values.get(key, b"") + expand(value or "", context)
    return values


# --- families: shared sections, [case NAME] blocks, [rows] tables --------------

class Case:
    """One case to run: its name, the file it comes from and its sections."""

    def __init__(self, name, path, sections):
        self.name = name
        self.path = path
        self.family = os.path.splitext(os.path.basename(path))[0]
        self.sections = sections


# Sections that a [case NAME] block changes key by key; any other section it
# names replaces the shared one whole.
KEYED_SECTIONS = re.compile(r"host|connection \d+")
ROW_NAME = re.compile(r"[a-z0-9_]+")


def merge_sections(shared, own):
    """The shared sections with a case block's sections laid over them."""
    merged = [(name, list(entries)) for name, entries in shared]
    for name, entries in own:
        at = next((i for i, (shared_name, _) in enumerate(merged) if shared_name == name), None)
        if at is None:
            merged.append((name, list(entries)))
        elif KEYED_SECTIONS.fullmatch(name):
            given = {key for key, _ in entries}
            kept = [(key, value) for key, value in merged[at][1] if key not in given]
            merged[at] = (name, kept + list(entries))
        else:
            merged[at] = (name, list(entries))
    return merged


def substitute(text, variables, where, depth=0):
    """Replaces each $(name) of a row's columns in case text; a column's value
    may name other columns. An escaped character (\\$ among them) is passed
    on untouched for expand()."""
    if text is None:
        return None
    if depth > len(variables):
        raise CaseError("%s: the columns name each other in a circle" % where)
    out = []
    i = 0
    while i < len(text):
        if text[i] == "\\":
            out.append(text[i:i + 2])
            i += 2
        elif text.startswith("$(", i):
            end = text.find(")", i)
            name = text[i + 2:end] if end > 0 else ""
            if name not in variables:
                raise CaseError("%s: unknown $(%s)" % (where, name))
            out.append(substitute(variables[name], variables, where, depth + 1))
            i = end + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def split_family(path, sections):
    """Shared sections, the [rows] table (name -> variables, in order) and the
    [case NAME] blocks (name -> sections) of one file."""
    shared, rows, blocks = [], {}, {}
    columns = None
    current = None
    for name, entries in sections:
        if name.startswith("case "):
            case_name = name[5:].strip()
            if not ROW_NAME.fullmatch(case_name) or case_name in blocks:
                raise CaseError("%s: bad or repeated [%s]" % (path, name))
            current = blocks[case_name] = []
            if entries:
                raise CaseError("%s: [%s] holds sections, not keys" % (path, name))
        elif name == "rows":
            if current is not None or columns is not None:
                raise CaseError("%s: one [rows] table, before any [case NAME]" % path)
            columns = []
            for key, value in entries:
                cells = [cell.strip() for cell in (value or "").split("|")]
                if key == "columns":
                    columns = cells
                    continue
                if not ROW_NAME.fullmatch(key) or key in rows:
                    raise CaseError("%s: bad or repeated row '%s'" % (path, key))
                if len(cells) != len(columns):
                    raise CaseError("%s: row %s has %d values for %d columns" %
                                    (path, key, len(cells), len(columns)))
                rows[key] = dict(zip(columns, cells))
        elif current is not None:
            current.append((name, entries))
        else:
            shared.append((name, entries))
    return shared, rows, blocks


WHOLE_LINE = re.compile(r"\$\(([^)]*)\)")


def parse_line(line):
    """A line's key and value as parse_case_file reads them."""
    if ": " in line:
        key, value = line.split(": ", 1)
    elif line.endswith(":"):
        key, value = line[:-1], ""
    else:
        key, value = line, None
    return key.strip(), value


def substitute_entries(entries, variables, where):
    """A section's lines with the row's values put in. A line that is only
    $(name) is the whole line the column holds, and no line when it is empty."""
    lines = []
    for key, value in entries:
        if value is None and WHOLE_LINE.fullmatch(key):
            line = substitute(key, variables, where).strip()
            if line:
                lines.append(parse_line(line))
            continue
        lines.append((substitute(key, variables, where), substitute(value, variables, where)))
    return lines


def load_family(path):
    """The cases of one file. A file with neither [rows] nor [case NAME] is
    one case named after the file; otherwise each row and each case block is
    a case made from the shared sections (a row and a block of one name are
    one case), with the row's values put in for $(column)."""
    sections = parse_case_file(path)
    shared, rows, blocks = split_family(path, sections)
    if not rows and not blocks:
        return [Case(os.path.splitext(os.path.basename(path))[0], path, sections)]
    cases = []
    for name in list(rows) + [name for name in blocks if name not in rows]:
        variables = rows.get(name, {})
        where = "%s: %s" % (path, name)
        merged = merge_sections(shared, blocks.get(name, []))
        cases.append(Case(name, path, [(section, substitute_entries(entries, variables, where))
                                       for section, entries in merged]))
    return cases


def load_cases(cases_dir):
    """Every case of cases_dir/*.case, in name order; names are unique."""
    cases = []
    for file_name in sorted(os.listdir(cases_dir)):
        if file_name.endswith(".case"):
            cases += load_family(os.path.join(cases_dir, file_name))
    seen = {}
    for case in cases:
        if case.name in seen:
            raise CaseError("case %s is in both %s and %s"
                            % (case.name, seen[case.name], case.path))
        seen[case.name] = case.path
    return sorted(cases, key=lambda case: case.name)


# --- the run ------------------------------------------------------------------

class Build:
    """Where the binaries of one build are and how its host is run."""

    def __init__(self, args):
        self.kind = args.build
        self.build_dir = os.path.abspath(args.build_dir)
        self.source_dir = os.path.abspath(args.source_dir)
        self.server = args.server.encode("ascii")
        windows = self.kind == "windows"
        self.library_file = "gensck32.dll" if windows else "gensck32.so"
        self.host_file = "vghost.exe" if windows else "vghost"
        self.module_file = "versegrab.dll" if windows else "versegrab.so"
        self.bin_files = [self.host_file, self.module_file]
        if not windows:
            self.bin_files.append("libvgplatform.so")

    def host_path(self, path):
        """A path as the host sees it (Wine maps Z: to the Unix root)."""
        if self.kind == "windows":
            return "Z:" + path.replace("/", "\\")
        return path

    def command(self, work_bin, arguments):
        host = os.path.join(work_bin, self.host_file)
        if self.kind == "windows":
            return [os.path.join(self.source_dir, "scripts", "wine-run"), host] + arguments
        return [host] + arguments


def prepare_context(case_path, sections, build, work):
    """Host texts and numbers first; every later value may refer to them."""
    data_dir = os.path.join(work, "data")
    texts = {"server": build.server}
    numbers = {"server_len": len(build.server)}
    context = {"texts": texts, "numbers": numbers, "source_dir": build.source_dir}
    host = {}
    for key, value in section_lines(sections, "host"):
        if key == "folder":
            relative = expand(value or "", context).decode("latin-1")
            if build.kind == "windows":
                folder = build.host_path(data_dir) + "\\" + relative.replace("/", "\\")
            else:
                folder = data_dir + "/" + relative
            texts["folder"] = folder.encode("ascii")
            numbers["folder_len"] = len(texts["folder"])
            host["folder"] = texts["folder"]
    for key, value in section_lines(sections, "host"):
        if key == "folder":
            continue
        if key in HOST_TEXT_KEYS:
            host[key] = expand(value or "", context)
            texts[key.replace("-", "_")] = host[key]
        elif key in HOST_NUMBER_KEYS:
            if not re.fullmatch(r"-?\d+", value or ""):
                raise CaseError("%s: [host] %s must be a number" % (case_path, key))
            host[key] = value
        elif key in ("library", "module", "module-folder", "file-fault"):
            host[key] = value
        else:
            raise CaseError("%s: unknown [host] key '%s'" % (case_path, key))
    if "folder" not in host:
        raise CaseError("%s: [host] needs a folder" % case_path)
    return context, host


def connection_scripts(sections, context):
    """Connection number -> dict of the script keys, reply as bytes."""
    scripts = {}
    for name, entries in sections:
        match = re.fullmatch(r"connection (\d+)", name)
        if not match:
            continue
        values = joined_values(entries, context)
        script = {"connect": 0, "put-data": 0, "close": 0, "end": 4016, "reply": b""}
        for key, value in values.items():
            if key not in script:
                raise CaseError("unknown [%s] key '%s'" % (name, key))
            script[key] = value if key == "reply" else int(value)
        scripts[int(match.group(1))] = script
    return scripts


def write_double_script(path, scripts):
    with open(path, "w", encoding="ascii") as f:
        for number in sorted(scripts):
            script = scripts[number]
            f.write("connection %d\n" % number)
            for key in ("connect", "put-data", "close", "end"):
                f.write("%s %d\n" % (key.replace("-", "_"), script[key]))
            reply = script["reply"]
            for at in range(0, len(reply), 64):
                f.write("reply %s\n" % reply[at:at + 64].hex())


def module_path(build, host, work_bin):
    """Where the module copy lies: beside the host, or in bin/module/ with
    module-folder: separate; a test module of modules/ replaces the real one."""
    folder = os.path.join(work_bin, "module") if host.get("module-folder") == "separate" \
        else work_bin
    name = host.get("module", os.path.splitext(build.module_file)[0])
    return os.path.join(folder, name + os.path.splitext(build.module_file)[1])


def place_binaries(build, host, work):
    """Copies host, module and the chosen double; returns the bin folder and
    the host's current directory."""
    work_bin = os.path.join(work, "bin")
    work_cwd = os.path.join(work, "cwd")
    os.makedirs(work_bin)
    os.makedirs(work_cwd)
    for name in build.bin_files:
        if name != build.module_file:
            shutil.copy2(os.path.join(build.build_dir, "bin", name), work_bin)
    module = module_path(build, host, work_bin)
    os.makedirs(os.path.dirname(module), exist_ok=True)
    if "module" in host:
        source = os.path.join(build.build_dir, "scenario_modules", os.path.basename(module))
    elif host.get("file-fault") and build.kind == "windows":
        # The shipped DLL has no fault plan; its test build stands in for it.
        source = os.path.join(build.build_dir, "scenario_modules", "versegrab_faults.dll")
    else:
        source = os.path.join(build.build_dir, "bin", build.module_file)
    shutil.copy2(source, module)
    library = host.get("library", "full")
    doubles = os.path.join(build.build_dir, "doubles")
    places = {"full": os.path.dirname(module), "host-folder": work_bin, "cwd-only": work_cwd}
    if library in places:
        shutil.copy2(os.path.join(doubles, "full", build.library_file), places[library])
    elif library.startswith("without_"):
        shutil.copy2(os.path.join(doubles, library, build.library_file), os.path.dirname(module))
    elif library != "none":
        raise CaseError("unknown library '%s'" % library)
    return work_bin, work_cwd


def prepare_data(sections, context, work):
    data_dir = os.path.join(work, "data")
    os.makedirs(data_dir)
    file_lines = []
    for key, value in section_lines(sections, "setup"):
        if key == "mkdir":
            os.makedirs(os.path.join(data_dir, expand(value, context).decode("latin-1")),
                        exist_ok=True)
        elif key.startswith("file "):
            file_lines.append((key[5:].strip(), value))
        else:
            raise CaseError("unknown [setup] key '%s'" % key)
    files = joined_values(file_lines, context, expand_keys=True)
    for name, content in files.items():
        with open(os.path.join(os.fsencode(data_dir), name.encode("latin-1")), "wb") as f:
            f.write(content)


def host_arguments(build, host, work_bin):
    arguments = ["--no-gui", "--escapes"]
    for key in ("folder", "artist", "album", "song", "proxy-host", "proxy-user"):
        if key in host:
            arguments += ["--" + key, escape_field(host[key])]
    for key in HOST_NUMBER_KEYS:
        if key in host:
            arguments += ["--" + key, host[key]]
    if "module" in host or "module-folder" in host:
        arguments += ["--module", build.host_path(module_path(build, host, work_bin))]
    return arguments


def run_host(build, host, work, work_bin, work_cwd):
    environment = dict(os.environ)
    environment["GENSOCK_DOUBLE_SCRIPT"] = build.host_path(os.path.join(work, "double.script"))
    environment["GENSOCK_DOUBLE_LOG"] = build.host_path(os.path.join(work, "double.log"))
    environment.pop("VERSEGRAB_PROXY_PASSWORD", None)
    environment.pop("VERSEGRAB_FILE_FAULTS", None)
    if host.get("file-fault"):
        environment["VERSEGRAB_FILE_FAULTS"] = host["file-fault"]
    if "proxy-password" in host:
        environment["VERSEGRAB_PROXY_PASSWORD"] = host["proxy-password"].decode("ascii")
    arguments = host_arguments(build, host, work_bin)
    # The output goes to files, not pipes: Wine's helper processes (the
    # wineserver, winedevice) may inherit the host's output and would hold a
    # pipe open long after the host has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        with COPY_OR_START:
            process = subprocess.Popen(build.command(work_bin, arguments), cwd=work_cwd,
                                       env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err, start_new_session=True)
        try:
            returncode = process.wait(timeout=HOST_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            returncode = None
        out.seek(0)
        err.seek(0)
        return returncode, out.read(), err.read()


# --- what came out ------------------------------------------------------------

def parse_host_output(stdout):
    return [kind + b": " + text for kind, text in output_lines(stdout)]


def read_double_log(path):
    """The double's log as call items: bytes such as b"put_data: GET ...".
    Runs of getchar on the open connection with flag 0 become b"getchar: N"."""
    if not os.path.exists(path):
        return []
    items = []
    open_handle = None
    getchar_run = 0

    def flush_run():
        nonlocal getchar_run
        if getchar_run:
            items.append(b"getchar: %d" % getchar_run)
            getchar_run = 0

    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            fields = dict(part.split(b"=", 1) for part in raw.split(b" ") if b"=" in part)
            word = raw.split(b" ", 1)[0]
            handle = fields.get(b"handle")
            wrong = handle is not None and word != b"connect" and handle != open_handle
            note = b"[handle %s, open %s]" % (handle, open_handle or b"none") if wrong else b""
            if word == b"getchar" and not wrong and fields.get(b"flag") == b"0":
                getchar_run += 1
                continue
            flush_run()
            if word == b"connect":
                items.append(b"connect: " + bytes.fromhex(fields[b"host"].decode()) + b" " +
                             bytes.fromhex(fields[b"service"].decode()))
                open_handle = handle if raw.split(b" -> ")[1].startswith(b"0 ") else None
            elif word == b"put_data":
                data = fields[b"data"]
                items.append(b"put_data" + note + b": " +
                             (data if data == b"(null)" else bytes.fromhex(data.decode())))
            elif word == b"getchar":
                items.append(b"getchar" + note + b"[flag " + fields.get(b"flag", b"?") + b"]: 1")
            elif word == b"close":
                items.append(b"close" + note)
                open_handle = None
            else:
                items.append(raw)
    flush_run()
    return items


def expected_output(sections, context):
    """The [output] lines as bytes. A status line that repeats the status line
    before it (message lines between) is dropped: the control shows no change,
    and a table's last-status column may name the status already shown."""
    lines = []
    last_status = None
    for key, value in section_lines(sections, "output"):
        line = key.encode("ascii") + b": " + expand(value or "", context)
        if key == "status":
            if line == last_status:
                continue
            last_status = line
        elif key != "message":
            last_status = None
        lines.append(line)
    return lines


def expected_calls(sections, context, scripts):
    items = []
    connection = 0
    for key, value in section_lines(sections, "calls"):
        if key == "connect":
            connection += 1
        if key == "getchar" and value == "all":
            script = scripts.get(connection)
            if not script:
                raise CaseError("getchar: all without a [connection %d]" % connection)
            items.append(b"getchar: %d" % (len(script["reply"]) + 1))
        elif value is None:
            items.append(key.encode("ascii"))
        else:
            items.append(key.encode("ascii") + b": " + expand(value, context))
    return items


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                relative = os.path.relpath(os.fsencode(path), os.fsencode(folder))
                found[relative.decode("latin-1").replace(os.sep, "/")] = f.read()
    return found


# --- showing bytes ------------------------------------------------------------

def show(data, limit=600):
    """Bytes in case-file notation; runs of one byte are written {N*c}."""
    out = []
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and data[i + run] == data[i]:
            run += 1
        b = data[i]
        if b == 0x5C:
            unit = "\\\\"
        elif b in (0x7B, 0x7D, 0x24):
            unit = "\\" + chr(b)
        elif b == 0x0D:
            unit = "\\r"
        elif b == 0x0A:
            unit = "\\n"
        elif b == 0x09:
            unit = "\\t"
        elif 0x20 <= b < 0x7F:
            unit = chr(b)
        else:
            unit = "\\x%02X" % b
        if run >= 6:
            out.append("{%d*%s}" % (run, unit))
            i += run
        else:
            out.append(unit)
            i += 1
    text = "".join(out)
    if len(text) > limit:
        text = text[:limit] + "...(%d bytes in all)" % len(data)
    return text


def byte_difference(got, expected):
    """Got and expected, around the first byte where they part."""
    at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
              min(len(got), len(expected)))
    if len(got) + len(expected) <= 400:
        return "got      %s\n      expected %s" % (show(got), show(expected))
    start = max(0, at - 40)
    return ("%d and %d bytes, first difference at byte %d:\n      got      ...%s\n"
            "      expected ...%s" % (len(got), len(expected), at, show(got[start:at + 80]),
                                      show(expected[start:at + 80])))


def compare_sequences(label, got, expected):
    problems = []
    matcher = difflib.SequenceMatcher(a=expected, b=got, autojunk=False)
    for tag, e1, e2, g1, g2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if tag == "replace" and e2 - e1 == g2 - g1:
            for e, g in zip(range(e1, e2), range(g1, g2)):
                problems.append("%s #%d: %s" % (label, e + 1, byte_difference(got[g],
                                                                              expected[e])))
            continue
        for e in range(e1, e2):
            problems.append("%s #%d missing: %s" % (label, e + 1, show(expected[e])))
        for g in range(g1, g2):
            problems.append("%s: unexpected after #%d: %s" % (label, e1, show(got[g])))
    return problems


def compare_files(got, expected):
    problems = []
    for name in sorted(set(got) | set(expected)):
        shown = show(name.encode("latin-1"))
        if name not in got:
            problems.append("file %s missing; expected %s" % (shown, show(expected[name], 200)))
        elif name not in expected:
            problems.append("file %s unexpected: %s" % (shown, show(got[name], 200)))
        elif got[name] != expected[name]:
            problems.append("file %s: %s" % (shown, byte_difference(got[name], expected[name])))
    return problems


# --- one case -----------------------------------------------------------------

def expected_exit_status(output):
    results = [line for line in output if line.startswith(b"result: ")]
    if not results:
        return 0
    return {b"result: 0": 0, b"result: -1": 1}.get(results[-1], None)


def run_case(case, build, base_dir):
    """Returns the list of mismatches (empty when the case passes)."""
    work = os.path.join(base_dir, case.name)
    os.makedirs(work)
    sections = case.sections
    context, host = prepare_context("%s: %s" % (case.path, case.name), sections, build, work)
    scripts = connection_scripts(sections, context)
    write_double_script(os.path.join(work, "double.script"), scripts)
    prepare_data(sections, context, work)
    with COPY_OR_START:
        work_bin, work_cwd = place_binaries(build, host, work)
    status, stdout, stderr = run_host(build, host, work, work_bin, work_cwd)
    for name, content in (("host.stdout", stdout), ("host.stderr", stderr)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)

    problems = []
    if status is None:
        problems.append("host did not end within %d s" % HOST_TIMEOUT_SECONDS)
    output = expected_output(sections, context)
    got_output = parse_host_output(stdout)
    if not any(line.startswith(b"outcome: ") for line in output):
        # Only the cases that name an outcome check vghost's outcome: line.
        got_output = [line for line in got_output if not line.startswith(b"outcome: ")]
    problems += compare_sequences("output line", got_output, output)
    if status is not None and not (got_output and got_output[-1].startswith(b"loads: ")):
        # Under Wine a host whose wineserver is killed (wineserver -k by another
        # run in the same prefix) ends at once with status 0 and no detach.
        problems.append("host output ended early, exit status %s" % status)
    problems += compare_sequences("call", read_double_log(os.path.join(work, "double.log")),
                                  expected_calls(sections, context, scripts))
    expected_files = joined_values(section_lines(sections, "files"), context, expand_keys=True)
    problems += compare_files(files_under(os.path.join(work, "data")), expected_files)
    expected_status = expected_exit_status(output)
    if status is not None and status != expected_status:
        problems.append("exit status %s, expected %s" % (status, expected_status))
    if any(mark in stderr for mark in SANITIZER_MARKS):
        problems.append("sanitizer report on stderr")
    if problems and stderr.strip():
        problems.append("host stderr:\n" + stderr.decode("latin-1")[-3000:])
    return problems


def run_all(args):
    build = Build(args)
    cases_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases")
    try:
        cases = [case for case in load_cases(cases_dir)
                 if not args.only or re.search(args.only, case.name) or
                 re.search(args.only, case.family)]
    except CaseError as error:
        print("the cases could not be read: %s" % error)
        return 1
    base_dir = tempfile.mkdtemp(prefix="vgscn-%s-" % build.kind)
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_case, case, build, base_dir): case for case in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            name = (case.name if case.name == case.family
                    else "%s (%s.case)" % (case.name, case.family))
            try:
                problems = future.result()
            except (CaseError, OSError, ValueError, KeyError) as error:
                problems = ["the case could not be run: %r" % error]
            if problems:
                failures += 1
                print("FAIL %s (%s)\n  %s" % (name, build.kind, "\n  ".join(problems)),
                      flush=True)
            elif args.verbose:
                print("pass %s" % name, flush=True)
    print("%d of %d cases passed (%s)" % (len(cases) - failures, len(cases),
                                          build.kind))
    if args.keep or failures:
        print("work folders kept in " + base_dir)
    else:
        shutil.rmtree(base_dir, ignore_errors=True)
    return 1 if failures or not cases else 0


def keep_wineserver_alive(args):
    """One wineserver for the run so each Wine start is cheap. It lingers 30 s
    after its last client and then ends by itself; it is not killed here,
    because other test runs may be using the same prefix at the same time."""
    environment = dict(os.environ)
    environment["WINEPREFIX"] = os.environ.get("VERSEGRAB_WINEPREFIX",
                                               os.path.join(os.path.abspath(args.source_dir),
                                                            "build", "wine"))
    subprocess.run(["wineserver", "-p30"], env=environment, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", choices=("native", "windows"), required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--server", default="localhost",
                        help="the module's default_server_host (VERSEGRAB_SERVER_HOST)")
    parser.add_argument("--only", help="run only the cases whose name, or the name of whose "
                        "file, matches this regex")
    parser.add_argument("--jobs", type=int, default=0,
                        help="cases run at once (default: 8 natively, 1 for Windows)")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if args.jobs <= 0:
        # Wine processes on one desktop pass the activation of their windows
        # between them; vghost copes, but Windows cases run one at a time so a
        # message box is never raced by another case's (11 s for all of them).
        args.jobs = 1 if args.build == "windows" else min(8, os.cpu_count() or 1)
    if args.build == "windows":
        keep_wineserver_alive(args)
    return run_all(args)


if __name__ == "__main__":
    sys.exit(main())
