"""What vghost says: its exit statuses (HostExit, named as vghost.cpp names
them), its escaped output fields (one reader, unescape_field, and the writer
of --escapes texts, escape_field), and its Windows-1252 texts as str."""

import enum
import re


class HostExit(enum.IntEnum):
    """vghost's exit statuses, as host/vghost.cpp's exit_* constants."""

    FOUND_OR_DONE = 0  # a lookup's result 0, or a batch whose every track has lyrics
    CONNECTION_FAILED = 1  # a lookup's result -1
    USAGE = 2  # bad options, a text past the settings record, an unusable track list
    NO_MODULE = 3  # the module (or the dialog) could not be made ready
    TRACK_WITHOUT_LYRICS = 4  # a batch: some track ended without lyrics
    INTERRUPTED = 130  # Ctrl-C; a batch has written the summary of the tracks done


_UNESCAPED = {b"\\": b"\\", b"r": b"\r", b"n": b"\n", b"t": b"\t"}
# vghost writes a byte as \x and exactly two hex digits; int() alone would
# also take one digit, a sign or a space, and hide a wrong escape.
_HEX_BYTE = re.compile(rb"[0-9A-Fa-f]{2}")


def unescape_field(text: bytes) -> bytes:
    """Decodes one field of vghost's output (\\\\ \\r \\n \\t \\xHH) into
    bytes; an unknown or cut escape stays visible as "?" and what followed,
    so it shows up in a comparison instead of vanishing."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"\\":
            code = text[i + 1:i + 2]
            digits = text[i + 2:i + 4]
            if code == b"x" and _HEX_BYTE.fullmatch(digits):
                out.append(int(digits, 16))
                i += 4
                continue
            out += _UNESCAPED.get(code, b"?" + code)
            i += 2
        else:
            out += text[i:i + 1]
            i += 1
    return bytes(out)


def escape_field(data: bytes) -> str:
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


def output_line(line: bytes) -> tuple[bytes, bytes]:
    """One line of vghost's output as (KIND, decoded bytes): b"status: A\\tB"
    gives (b"status", b"A<TAB>B"). A line without ": " is (line, b"")."""
    kind, _, text = line.partition(b": ")
    return kind, unescape_field(text)


def output_lines(stdout: bytes, kinds_only: bool = False) -> list[tuple[bytes, bytes]]:
    """Every non-empty line of vghost's output as (KIND, decoded bytes); with
    kinds_only only the "KIND: TEXT" lines (no summary rows)."""
    return [output_line(line) for line in stdout.split(b"\n")
            if line and (not kinds_only or b": " in line)]


def windows1252_text(data: bytes) -> str:
    """A Windows-1252 text as str. Bytes with no Windows-1252 meaning leave
    the whole text as it came: it is decoded as UTF-8 with surrogateescape,
    so written out with the same it gives back the very bytes."""
    try:
        return data.decode("cp1252")
    except UnicodeDecodeError:
        return data.decode("utf-8", "surrogateescape")


def field_text(field: bytes) -> str:
    """One escaped field of vghost's output (a status text, a message, a
    file name) as str."""
    return windows1252_text(unescape_field(field))
