"""Reading vghost's output lines: the one decoder both test drivers use."""


def unescape_field(text):
    """Decodes one field of vghost's output (\\\\ \\r \\n \\t \\xHH); an
    unknown escape stays visible as "?" and its letter, so it shows up in a
    comparison instead of vanishing."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"\\":
            code = text[i + 1:i + 2]
            if code == b"x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {b"\\": b"\\", b"r": b"\r", b"n": b"\n", b"t": b"\t"}.get(code, b"?" + code)
            i += 2
        else:
            out += text[i:i + 1]
            i += 1
    return bytes(out)
