#!/usr/bin/env python3
"""Checks the PE headers of gensck32.dll with the cross objdump: no TLS
directory, imports from KERNEL32 and WS2_32 only, and exactly the seven entry
points exported under their plain names. A C runtime that slips back into the
link (a call to a C library function, a static constructor, a TLS variable)
shows here as an import or a TLS directory.
Usage: check_dll_headers.py OBJDUMP DLL"""
import re
import subprocess
import sys

ALLOWED_IMPORTS = {"kernel32.dll", "ws2_32.dll"}
EXPORTS = {
    "gensock_connect",
    "gensock_getchar",
    "gensock_put_data",
    "gensock_close",
    "gensock_gethostname",
    "gensock_put_data_buffered",
    "gensock_put_data_flush",
}


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    headers = subprocess.run([objdump, "-p", "-h", dll], check=True,
                             capture_output=True, text=True).stdout
    faults = []

    # The data directory table lists the TLS entry whether or not it is used;
    # a used one has a nonzero address or size.
    tls = re.search(r"^Entry 9 ([0-9a-fA-F]+) ([0-9a-fA-F]+) Thread Storage Directory",
                    headers, re.MULTILINE)
    if not tls:
        faults.append("objdump printed no data directory entry for TLS")
    elif int(tls.group(1), 16) or int(tls.group(2), 16):
        faults.append(f"TLS directory present: {tls.group(0)}")
    if re.search(r"^\s+\d+\s+\.tls\s", headers, re.MULTILINE):
        faults.append("a .tls section is present")

    imports = {name.lower()
               for name in re.findall(r"^\s*DLL Name: (\S+)", headers, re.MULTILINE)}
    if not imports:
        faults.append("no imports found (objdump output not understood?)")
    extra = imports - ALLOWED_IMPORTS
    if extra:
        faults.append(f"imports beyond KERNEL32 and WS2_32: {sorted(extra)}")

    # The name table's rows, "\t[   0] gensock_close", up to the blank line.
    names = re.search(r"^\[Ordinal/Name Pointer\] Table\n((?:\t.*\n)*)", headers,
                      re.MULTILINE)
    exported = set(re.findall(r"^\t\[\s*\d+\] (\S+)$", names.group(1), re.MULTILINE)
                   if names else [])
    if exported != EXPORTS:
        missing = sorted(EXPORTS - exported)
        unexpected = sorted(exported - EXPORTS)
        faults.append(f"exports differ: missing {missing}, unexpected {unexpected}")

    for fault in faults:
        print(f"{dll}: {fault}")
    if faults:
        return 1
    print(f"{dll}: no TLS, imports {sorted(imports)}, the seven plain exports")
    return 0


if __name__ == "__main__":
    sys.exit(main())
