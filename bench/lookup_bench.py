#!/usr/bin/env python3
"""The lookup rows of scripts/bench, and the one table every row ends in.

  lookup_bench.py lookups ...   times N lookups in vghost.exe --tracks under
                                Wine (--time), in the example host
                                (example_host_timed.exe), the bare Winsock
                                client and curl for the same songs, against a
                                running lyricsd, in rounds that take turns
                                (--rounds, default 3: one process of each per
                                round), and the breakdown of a lookup from a
                                relay trace
  lookup_bench.py table ...     prints the table from the files the other
                                benchmarks wrote

Kept apart from scripts/bench so the shell script only installs, builds and
starts the server, and every figure is parsed and compared in one place."""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import urllib.parse

import vgtools.servers
import vgtools.wine

# Functions whose calls the relay trace records: what a lookup does outside
# its own code. Everything else (the module's own work, status lines) is the
# rest of a lookup's time.
TRACED = {
    "loads": ["KERNEL32.LoadLibraryA", "KERNEL32.LoadLibraryExA", "KERNEL32.FreeLibrary",
              "ws2_32.WSAStartup", "ws2_32.WSACleanup"],
    "connects": ["ws2_32.getaddrinfo", "ws2_32.freeaddrinfo", "ws2_32.socket", "ws2_32.connect",
                 "ws2_32.setsockopt", "ws2_32.select", "ws2_32.ioctlsocket",
                 "ws2_32.WSAPoll", "ws2_32.__WSAFDIsSet", "ws2_32.getsockopt"],
    "sends": ["ws2_32.send"],
    "reads": ["ws2_32.recv", "ws2_32.closesocket", "ws2_32.shutdown"],
    "files": ["msvcrt._open", "msvcrt._fdopen", "msvcrt.fopen", "msvcrt.fwrite",
              "msvcrt.fclose", "msvcrt.fread", "msvcrt.remove", "msvcrt._unlink",
              "KERNEL32.MoveFileExA", "KERNEL32.GetFileAttributesA"],
}
CATEGORY_OF = {name: category for category, names in TRACED.items() for name in names}
# Calls from the host program itself (it lies below the DLLs, at 0x00400000):
# its output lines, which are not part of the module's file work.
HOST_CODE_END = 0x01000000


def windows_path(path, prefix):
    return vgtools.wine.windows_path(path, {"WINEPREFIX": prefix, "WINEDEBUG": "-all"}, timeout=60)


def summary(times_us):
    return {"median": statistics.median(times_us), "mean": statistics.fmean(times_us),
            "count": len(times_us)}


def times_from(text):
    return [int(m.group(1)) for m in re.finditer(r"^time: (\d+)\r?$", text, re.M)]


def write_song_files(list_file, count, port, work):
    """tracks.tsv (ARTIST TAB ALBUM TAB SONG in Windows-1252, the catalogue's
    songs over and over up to count lines) and curl's config for the same."""
    rows = []
    with open(list_file, encoding="utf-8") as listing:
        for line in listing:
            key, artist, album, song = line.rstrip("\n").split("\t")
            rows.append((key, artist, album, song))
    if not rows:
        sys.exit("lookup_bench.py: the catalogue lists no songs")
    songs = [rows[i % len(rows)] for i in range(count)]
    with open(os.path.join(work, "tracks.tsv"), "wb") as tracks:
        for _, artist, album, song in songs:
            tracks.write("\t".join((artist, album, song)).encode("cp1252") + b"\n")

    def query(text):
        return urllib.parse.quote_plus(text.encode("cp1252"), safe="")

    os.makedirs(os.path.join(work, "curl"), exist_ok=True)
    with open(os.path.join(work, "curl.cfg"), "w") as config:
        config.write('header = "Connection: close"\nwrite-out = "%{time_total}\\n"\n'
                     "silent\nshow-error\nfail\n")
        for i, (key, artist, album, song) in enumerate(songs):
            config.write(f'url = "http://127.0.0.1:{port}/query/normal?exact=on&artist='
                         f'{query(artist)}&album={query(album)}&song={query(song)}"\n'
                         f'output = "{work}/curl/search{i % len(rows)}.html"\n')
            config.write(f'url = "http://127.0.0.1:{port}//query/get?s={key}"\n'
                         f'output = "{work}/curl/page{i % len(rows)}.html"\n')


def run(command, env=None, timeout=600):
    done = subprocess.run(command, env=env, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace")[-2000:])
        # A batch's summary says which track ended without lyrics.
        rows = [line for line in done.stdout.decode("latin-1").splitlines()
                if re.match(r"^(\d+\t(?!found\t)|counts: )", line)]
        sys.stderr.write("".join(f"{line}\n" for line in rows[-20:]))
        program = command[1] if command[0].endswith("wine-run") else command[0]
        raise RuntimeError(f"{os.path.basename(program)} ended with status {done.returncode}")
    return done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def host_command(args, work, prefix, folder_name):
    folder = os.path.join(work, folder_name)
    os.makedirs(folder, exist_ok=True)
    return [os.path.join(args.windows_build, "bin", "vghost.exe"), "--no-gui", "--time",
            "--force", "--server-port", str(args.port),
            "--folder", windows_path(folder, prefix) + "\\",
            "--tracks", windows_path(os.path.join(work, "tracks.tsv"), prefix)]


def breakdown(trace_text, lookups):
    """Per lookup, the time inside each kind of traced call (Call to Ret of
    the same function, timestamps in ms) and the rest of the lookup."""
    spent = {category: 0.0 for category in TRACED}
    open_calls = []
    first = last = None
    line_pattern = re.compile(r"^(\d+\.\d+):[0-9a-f]+:(Call|Ret) +([\w.]+)\(.*ret=([0-9a-f]+)")
    for line in trace_text.splitlines():
        match = line_pattern.match(line)
        if not match or match.group(3) not in CATEGORY_OF:
            continue
        at, kind, name = float(match.group(1)) * 1000, match.group(2), match.group(3)
        caller = int(match.group(4), 16)
        if first is None and name == "KERNEL32.LoadLibraryA" and kind == "Call":
            first = at
        if first is None:
            continue
        last = at
        if kind == "Call":
            open_calls.append((name, at, caller))
        elif open_calls and open_calls[-1][0] == name:
            _, started, caller = open_calls.pop()
            category = CATEGORY_OF[name]
            if category == "files" and caller < HOST_CODE_END:
                continue  # the host's own output lines
            spent[category] += at - started
    if first is None or not lookups:
        return None
    total = last - first
    result = {category: spent[category] / lookups for category in TRACED}
    result["rest"] = (total - sum(spent.values())) / lookups
    result["total"] = total / lookups
    return result


def time_vghost(args, work, prefix, wine_run, count):
    out, _ = run([wine_run] + host_command(args, work, prefix, "lyrics"))
    times = times_from(out)
    if len(times) != count or f"counts: found={count} " not in out:
        raise RuntimeError(f"vghost.exe timed {len(times)} of {count} lookups "
                           "or not every one found its lyrics")
    return times


def time_example(args, work, prefix, wine_run, count):
    """The example host, its export wrapped to time the same list the same
    way (bench/example_host_timing.h); its own arguments name the first song."""
    folder = os.path.join(work, "example")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(work, "tracks.tsv"), "rb") as tracks:
        first = tracks.readline().rstrip(b"\n").decode("cp1252").split("\t")
    env = dict(os.environ, VG_BENCH_TRACKS=windows_path(os.path.join(work, "tracks.tsv"), prefix))
    out, _ = run([wine_run, example_program(args), "--server-port", str(args.port),
                  windows_path(folder, prefix) + "\\"] + first, env=env)
    times = times_from(out)
    if len(times) != count:
        raise RuntimeError(f"example_host_timed.exe timed {len(times)} of {count} lookups")
    return times


def time_bare(args, work, prefix, wine_run, count):
    os.makedirs(os.path.join(work, "bare"), exist_ok=True)
    out, _ = run([wine_run, os.path.join(args.windows_build, "bench", "bare_client.exe"),
                  str(args.port), windows_path(os.path.join(work, "bare"), prefix),
                  windows_path(os.path.join(work, "tracks.tsv"), prefix)])
    times = times_from(out)
    if len(times) != count:
        raise RuntimeError(f"bare_client.exe timed {len(times)} of {count} songs")
    return times


def time_curl(args, work, prefix, wine_run, count):
    out, _ = run(["curl", "-K", os.path.join(work, "curl.cfg")])
    transfer = [float(value) * 1e6 for value in out.split()]
    if len(transfer) != 2 * count:
        raise RuntimeError(f"curl made {len(transfer)} of {2 * count} transfers")
    return [transfer[i] + transfer[i + 1] for i in range(0, len(transfer), 2)]


def example_program(args):
    return os.path.join(args.windows_build, "bin", "example_host_timed.exe")


def lookups_command(args):
    """The lookup rows, against a lyricsd of its own."""
    os.makedirs(args.work, exist_ok=True)
    with vgtools.servers.Lyricsd(args.lyricsd, args.catalogue,
                                 log=os.path.join(os.path.abspath(args.work), "lyricsd.log")
                                 ) as server:
        args.port = server.port
        time_lookups(args)


def time_lookups(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    write_song_files(args.list, args.lookups, args.port, work)
    prefix = os.environ.get("WINEPREFIX", "")
    wine_run = os.path.join(args.source_dir, "scripts", "wine-run")
    timers = {"lookup": time_vghost, "bare": time_bare, "curl": time_curl}
    if os.path.exists(example_program(args)):
        timers["example"] = time_example
    # The lookups in rounds, each round every program in turn and the order
    # turned by one each round, so a busy moment of a shared machine falls on
    # all of them alike and the means compare.
    rounds = max(1, min(args.rounds, args.lookups))
    times = {name: [] for name in timers}
    order = list(timers)
    for number in range(rounds):
        count = args.lookups * (number + 1) // rounds - args.lookups * number // rounds
        round_work = os.path.join(work, f"round{number}")
        os.makedirs(round_work, exist_ok=True)
        write_song_files(args.list, count, args.port, round_work)
        for name in order[number % len(order):] + order[:number % len(order)]:
            times[name] += timers[name](args, round_work, prefix, wine_run, count)
    results = {name: summary(values) for name, values in times.items()}

    if args.trace_prefix:
        traced = min(args.lookups, args.trace_lookups)
        with open(os.path.join(work, "tracks.tsv"), "rb") as tracks:
            lines = tracks.readlines()[:traced]
        trace_work = os.path.join(work, "trace")
        os.makedirs(trace_work, exist_ok=True)
        with open(os.path.join(trace_work, "tracks.tsv"), "wb") as tracks:
            tracks.writelines(lines)
        env = dict(os.environ, WINEPREFIX=args.trace_prefix, WINEDEBUG="+timestamp,+relay",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        out, err = run(["wine"] + host_command(args, trace_work, args.trace_prefix, "lyrics"),
                       env=env)
        results["trace"] = breakdown(err, traced)
        results["trace_lookups"] = traced
        results["trace_timed"] = summary(times_from(out))
    with open(args.output, "w") as output:
        json.dump(results, output)


def figure_matches(path, pattern):
    """Every match of pattern in the file, or none and the reason."""
    try:
        with open(path, errors="replace") as source:
            text = source.read()
    except OSError:
        return [], "no output"
    found = list(re.finditer(pattern, text, re.M))
    if found:
        return found, None
    reason = re.search(r"^not measured: (.*)$", text, re.M)
    return [], reason.group(1) if reason else "its output held no figure"


def figure(path, pattern, group=1):
    """The number pattern finds first in the file, or the reason it is missing."""
    found, reason = figure_matches(path, pattern)
    return (float(found[0].group(group)), None) if found else (None, reason)


def figures(path, pattern):
    """Every number pattern finds in the file (group 1), or the reason there
    are none."""
    found, reason = figure_matches(path, pattern)
    return [float(match.group(1)) for match in found], reason


def table_command(args):
    rows = []  # (figure, value text, goal text, met or None)

    def add(name, value, goal, met, note=""):
        rows.append((name, value, goal, "met" if met else ("not met" if met is False else "-"),
                     note))

    lookup = None
    try:
        with open(args.lookups) as source:
            lookup = json.load(source)
    except (OSError, ValueError):
        pass
    if lookup:
        l, b, c = lookup["lookup"], lookup["bare"], lookup["curl"]
        ratio_bare, ratio_curl = l["mean"] / b["mean"], l["mean"] / c["mean"]
        add("lookup mean / bare Winsock client mean", f"{ratio_bare:.2f}", "<= 2.0",
            ratio_bare <= 2.0, f"medians {l['median'] / b['median']:.2f}")
        e = lookup.get("example")
        if e:
            ratio_example = l["mean"] / e["mean"]
            add("lookup mean / example host mean", f"{ratio_example:.2f}", "<= 1.2",
                ratio_example <= 1.2, f"medians {l['median'] / e['median']:.2f}; example host "
                f"/ bare client {e['mean'] / b['mean']:.2f}")
        else:
            add("lookup mean / example host mean", "not measured", "<= 1.2", None,
                "example_host_timed.exe is not in this build")
        add("lookup mean / curl mean", f"{ratio_curl:.2f}", "<= 3.0", ratio_curl <= 3.0,
            f"medians {l['median'] / c['median']:.2f}")
    else:
        add("lookup mean / bare Winsock client mean", "not measured", "<= 2.0", None,
            "the lookup run failed (see above)")
        add("lookup mean / example host mean", "not measured", "<= 1.2", None,
            "the lookup run failed (see above)")
        add("lookup mean / curl mean", "not measured", "<= 3.0", None,
            "the lookup run failed (see above)")

    # Each run's median ratio; the figure is the median of the runs.
    runs, reason = figures(args.conversion32,
                           r"convert_page_text \(sse2 loops\) / floor = [\d.]+ fastest, ([\d.]+)"
                           r" median")
    fallbacks, _ = figures(args.conversion32,
                           r"convert_page_text \(memchr loops\) / floor = [\d.]+ fastest, "
                           r"([\d.]+) median")
    value = statistics.median(runs) if runs else None
    note = (f"median of {len(runs)} runs' medians ({', '.join(f'{r:.2f}' for r in runs)})"
            + (f"; memchr fallback {statistics.median(fallbacks):.2f}" if fallbacks else "")
            if runs else reason)
    add("32-bit SSE2 conversion / floor (Wine)", f"{value:.2f}" if value else "not measured",
        "<= 4", value <= 4 if value else None, note)
    value, reason = figure(args.conversion_native,
                           r"convert_page_text \(avx2 loops\) / floor = ([\d.]+)")
    add("native AVX2 conversion / floor", f"{value:.2f}" if value else "not measured", "<= 2.5",
        value <= 2.5 if value else None, "fastest of 5 repetitions" if value else reason)
    value, reason = figure(args.download, r"download ratio_median=([\d.]+) ratio_mean=([\d.]+)",
                           2)
    median, _ = figure(args.download, r"download ratio_median=([\d.]+)")
    add("1 MiB through gensock_getchar / bare client", f"{value:.2f}" if value else
        "not measured", "<= 1.8", value <= 1.8 if value else None,
        f"mean; median {median:.2f}" if value else reason)
    for dll in ("versegrab.dll", "gensck32.dll"):
        value, reason = figure(args.sizes, rf"^{re.escape(dll)} (\d+)$")
        kib = value / 1024 if value else None
        add(f"{dll} Release, stripped (KiB)", f"{kib:.1f}" if kib else "not measured", "< 48",
            kib < 48 if kib else None, "" if kib else reason)

    widths = [max(len(row[i]) for row in rows + [("figure", "value", "goal", "", "")])
              for i in range(4)]
    print()
    print(f"{'figure':<{widths[0]}}  {'value':>{widths[1]}}  {'goal':<{widths[2]}}  "
          f"{'':<{widths[3]}}  note")
    for name, value, goal, met, note in rows:
        print(f"{name:<{widths[0]}}  {value:>{widths[1]}}  {goal:<{widths[2]}}  "
              f"{met:<{widths[3]}}  {note}")

    if lookup:
        print()
        print("per song, in ms:            median    mean   (songs)")
        for label, key in (("lookup (vghost --time)", "lookup"),
                           ("example host", "example"),
                           ("bare Winsock client", "bare"), ("curl, two transfers", "curl")):
            if key not in lookup:
                continue
            s = lookup[key]
            print(f"  {label:<24} {s['median'] / 1000:8.3f} {s['mean'] / 1000:7.3f}   "
                  f"({s['count']})")
        trace = lookup.get("trace")
        if trace:
            timed = lookup["trace_timed"]
            print()
            print(f"breakdown of a lookup, mean ms per lookup, from a relay trace of "
                  f"{lookup['trace_lookups']} lookups")
            print(f"(WINEDEBUG=+timestamp,+relay limited by RelayInclude to the calls below; "
                  f"a traced lookup took {timed['mean'] / 1000:.2f} ms mean, the trace's "
                  f"timestamps have 1 ms steps):")
            for category, label in (("loads", "loads (LoadLibrary, FreeLibrary, WSAStartup, "
                                     "WSACleanup)"),
                                    ("connects", "connects (getaddrinfo to connected)"),
                                    ("sends", "sends"), ("reads", "reads (recv, closesocket)"),
                                    ("files", "files (open, write, close, move, read)"),
                                    ("rest", "rest (the module's own work, status lines, "
                                     "between lookups)")):
                share = trace[category] / trace["total"] * 100 if trace["total"] else 0
                print(f"  {label:<64} {trace[category]:6.3f}  {share:4.0f} %")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    lookups = commands.add_parser("lookups")
    lookups.add_argument("--source-dir", required=True)
    lookups.add_argument("--windows-build", required=True)
    lookups.add_argument("--list", required=True, help="lyricsd list output (UTF-8)")
    lookups.add_argument("--lyricsd", required=True)
    lookups.add_argument("--catalogue", required=True)
    lookups.add_argument("--work", required=True)
    lookups.add_argument("--lookups", type=int, default=300)
    lookups.add_argument("--rounds", type=int, default=3)
    lookups.add_argument("--trace-prefix", default="")
    lookups.add_argument("--trace-lookups", type=int, default=100)
    lookups.add_argument("--output", required=True)
    table = commands.add_parser("table")
    for name in ("--lookups", "--conversion32", "--conversion-native", "--download", "--sizes"):
        table.add_argument(name, required=True)
    args = parser.parse_args()
    if args.command == "lookups":
        try:
            lookups_command(args)
        except (RuntimeError, subprocess.TimeoutExpired, OSError) as failure:
            sys.exit(f"lookup_bench.py: {failure}")
    else:
        table_command(args)


if __name__ == "__main__":
    main()
