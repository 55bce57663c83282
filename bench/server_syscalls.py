#!/usr/bin/env python3
"""The system calls one request costs lyricsd, and nginx serving the same
page as a static file for reference: strace -c attached to every thread of
the server while wrk (Connection: close) sends it a given number of page
requests, each count divided by the replies wrk got. Several lyricsd builds
can be given (LABEL=PATH) to set them side by side; options after "--" go to
every lyricsd. Every process it starts is stopped by its id at the end.

  PYTHONPATH=scripts python3 bench/server_syscalls.py --catalogue C \\
      --lyricsd before=A --lyricsd after=B \\
      [--requests 10000] [--threads N] [--connections 64] [--no-nginx] [-- --no-log]"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import server_bench
import vgtools.processes
import vgtools.servers

SHOWN = ["epoll_wait", "epoll_ctl", "accept4", "accept", "read", "recvfrom", "write", "writev",
         "sendto", "sendmsg", "shutdown", "close", "timerfd_settime", "futex", "openat",
         "fstat", "newfstatat", "pread64", "sendfile", "setsockopt", "getsockname",
         "getpeername", "ioctl"]


def threads_of(pid):
    return [int(t) for t in os.listdir(f"/proc/{pid}/task")]


def strace_counts(pids, run_load):
    """{syscall: (calls, errors)} of the processes pids (every thread of
    each) while run_load runs, and what run_load returned."""
    out = pathlib.Path(tempfile.mktemp(prefix="syscalls-", suffix=".txt"))
    args = ["strace", "-f", "-c", "-qq", "-o", str(out)]
    for pid in pids:
        for tid in threads_of(pid):
            args += ["-p", str(tid)]
    tracer = subprocess.Popen(args, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server_bench.STARTED.append(tracer)
    try:
        time.sleep(1.0)  # every thread attached
        result = run_load()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=30)
    counts = {}
    for line in out.read_text().splitlines():
        fields = line.split()
        # "% time seconds usecs/call calls [errors] syscall"
        if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
            calls = int(fields[3])
            errors = int(fields[4]) if len(fields) == 6 else 0
            counts[fields[-1]] = (calls, errors)
    out.unlink()
    return counts, result


def load(work, port, path, requests, connections):
    """requests page requests at connections connections; wrk's figures."""
    name = f"load-{port}-{len(list(work.glob('load-*.lua')))}"  # a marker file of its own
    script = server_bench.lua_script(work, name, [path], limit=requests)
    return server_bench.run_wrk(port, "/", connections, 3600, script=script, threads=1,
                                until=script.with_suffix(".done"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalogue", type=pathlib.Path, required=True)
    parser.add_argument("--lyricsd", action="append", required=True, metavar="LABEL=PATH")
    parser.add_argument("--requests", type=int, default=10_000)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--no-nginx", action="store_true")
    parser.add_argument("extra", nargs="*", help="further lyricsd serve options (after --)")
    args = parser.parse_args()
    builds = [entry.split("=", 1) if "=" in entry else (entry, entry) for entry in args.lyricsd]

    work = pathlib.Path(tempfile.mkdtemp(prefix="server-syscalls-"))
    table = {}
    try:
        key = subprocess.run([builds[0][1], "list", "--catalogue", str(args.catalogue)],
                             capture_output=True, text=True, check=True).stdout.split("\t", 1)[0]
        path = f"/query/get?s={key}"
        page = None
        for label, lyricsd in builds:
            extra = server_bench.LYRICSD_CAPS + ["--threads", str(args.threads)] + args.extra
            with vgtools.servers.Lyricsd(lyricsd, args.catalogue, log=work / f"{label}.log",
                                         extra=extra, seconds=20) as server:
                server_bench.STARTED.append(server.process)
                _, page = server_bench.fetch_body(server.port, path)
                load(work, server.port, path, 1000, args.connections)  # warm-up
                table[label] = strace_counts(
                    [server.pid],
                    lambda: load(work, server.port, path, args.requests, args.connections))
        if not args.no_nginx:
            nginx = server_bench.StaticNginx(work, args.threads, page, b"")
            try:
                load(work, nginx.port, "/query/get", 1000, args.connections)
                workers = [int(p) for p in subprocess.run(
                    ["pgrep", "-P", str(nginx.process.pid)], capture_output=True,
                    text=True).stdout.split()]
                table["nginx"] = strace_counts(
                    workers,
                    lambda: load(work, nginx.port, "/query/get", args.requests, args.connections))
            finally:
                nginx.stop()
    finally:
        for process in server_bench.STARTED:
            vgtools.processes.terminate(process, grace=5)
        shutil.rmtree(work, ignore_errors=True)

    labels = list(table)
    print(f"system calls per request: page, {args.connections} connections, "
          f"Connection: close, {args.threads} lyricsd threads / nginx workers; "
          f"calls (failed) over the replies wrk counted")
    print("| syscall | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    names = [n for n in SHOWN if any(n in table[label][0] for label in labels)]
    names += sorted({n for label in labels for n in table[label][0]} - set(names))
    for name in names:
        cells = []
        for label in labels:
            counts, result = table[label]
            calls, errors = counts.get(name, (0, 0))
            per = calls / result["count"]
            cells.append(f"{per:.2f}" + (f" ({errors / result['count']:.2f})" if errors else ""))
        if any(c != "0.00" for c in cells):
            print(f"| {name} | " + " | ".join(cells) + " |")
    totals = [sum(c for c, _ in table[label][0].values()) / table[label][1]["count"]
              for label in labels]
    print("| all | " + " | ".join(f"{t:.2f}" for t in totals) + " |")
    print("| replies | " + " | ".join(str(table[label][1]["count"]) for label in labels) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
