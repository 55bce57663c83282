#!/usr/bin/env python3
"""Runs download_bench.exe under Wine against a loopback server of its own
that sends 1 MiB (byte i = i % 251) to every connection and closes; prints
the program's lines (gensock_getchar and bare Winsock medians and means, and
their ratio). The server runs in this process, apart from the Wine process.
Usage: download_bench.py --build-dir BUILD [--runs N] [--library DLL]"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading

import vgtools.wine

DOWNLOAD_BYTES = 1 << 20
PATTERN = bytes(i % 251 for i in range(DOWNLOAD_BYTES))


def serve(listener, stop):
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            try:
                connection.sendall(PATTERN)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="the windows preset's build folder")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--library", help="another gensck32.dll to time (Windows path or one"
                        " Wine finds); default: the one beside the program")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.join(os.path.abspath(args.build_dir), "bin", "download_bench.exe")
    if not os.path.exists(program):
        sys.exit(f"download_bench.py: {program} is not built")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    stop = threading.Event()
    server = threading.Thread(target=serve, args=(listener, stop), daemon=True)
    server.start()
    try:
        with tempfile.TemporaryDirectory(prefix="vg-download-") as folder:
            prefix = os.environ.get("VERSEGRAB_WINEPREFIX", os.path.join(root, "build", "wine"))
            windows_folder = vgtools.wine.windows_path(folder, vgtools.wine.wine_env(prefix),
                                                       timeout=60)
            result = subprocess.run(
                [os.path.join(root, "scripts", "wine-run"), program,
                 "--port", str(listener.getsockname()[1]), "--runs", str(args.runs),
                 "--folder", windows_folder]
                + (["--library", args.library] if args.library else []), timeout=600)
            return result.returncode
    finally:
        stop.set()
        listener.close()


if __name__ == "__main__":
    sys.exit(main())
