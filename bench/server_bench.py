#!/usr/bin/env python3
"""lyricsd against nginx serving the same reply bytes as static files, measured
with wrk in one run that alternates the two (the module's page and search, a
404, and the LRCLIB-style API's get, miss and search), plus lyricsd at
catalogue scale: import rate and file size (against an older lyricsd's
catalogue format when --baseline-lyricsd names one), exact-search and
/api/get latency, memory and descriptors after many requests.
scripts/bench-server builds what it needs and runs this; it
prints the core count and one table. Every process it starts is stopped by
its id at the end, also on failure or Ctrl-C."""

import argparse
import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import wave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts" / "lib"))
import vgtools  # noqa: E402
from vgtools import free_port, wait_for_port  # noqa: E402
from vgtools import terminate as stop  # noqa: E402

ARGS = None
# The file size of the 10,000-song catalogue before the search keys (the
# catalogue of format 2, as this benchmark last reported it), for the row that
# keeps the keys' cost in bounds.
BEFORE_KEYS_10K_MB = 11.1
STARTED = []  # every process this run started, stopped at the end
WARNINGS = []  # replies that were not what the figure assumes
# By (threads, logged, kind, connections, server): median CPU microseconds per
# request of the server, and how busy wrk's threads were (1.0: all the time).
CPU_PER_REQUEST = {}
CLIENT_BUSY = {}
# The path nginx serves a kind's bytes at, where it is not lyricsd's own
# (nginx matches no query, and serves the API's miss as a 404 page).
NGINX_PATHS = {"api hit": "/api/hit", "api miss": "/api/miss", "api search": "/api/found"}
# The API's rows: /api/get of a song, of none, and /api/search.
API_KINDS = ["api hit", "api miss", "api search"]
# The kinds whose figures are of a 404 reply.
MISS_KINDS = ("404", "api miss")


def say(text):
    print(f"bench-server: {text}", file=sys.stderr, flush=True)


def serve_help():
    out = subprocess.run([ARGS.lyricsd, "serve", "--help"], capture_output=True, text=True)
    return out.stdout + out.stderr


def lyricsd_has_threads():
    return "--threads" in serve_help()


def lyricsd_has_log_options():
    """Whether this lyricsd takes --log and --no-log (older ones log to stderr)."""
    return "--no-log" in serve_help()


# Caps far above what wrk opens, and none for wrk's address, as nginx has
# none: a 503 from a cap would count as a fast reply.
LYRICSD_CAPS = ["--max-connections", "4096", "--no-client-cap-for", "127.0.0.1"]
# An import's peak RSS whatever the dump's size: SQLite's configured caches
# (the catalogue's import cache of 256 MiB, the dump's page cache and sort
# memory of 16 MiB each, the scratch ledger's 4 MiB) and a fixed 64 MiB for
# the program, its buffers and SQLite's own allocations.
DUMP_RSS_BOUND_MB = 256 + 16 + 16 + 4 + 64


class Lyricsd(vgtools.Lyricsd):
    """lyricsd with the caps above (and threads, when given); its request log
    in work with logged, none otherwise (stderr, its own messages, in work
    either way)."""

    def __init__(self, catalogue, threads, work, logged=False, replies_kept=True):
        extra = LYRICSD_CAPS + ([] if threads is None else ["--threads", str(threads)])
        if not replies_kept and "--reply-cache-kib" in serve_help():
            extra += ["--reply-cache-kib", "0"]
        if lyricsd_has_log_options():
            extra += ["--log", str(work / f"requests-{len(STARTED)}.log")] if logged else ["--no-log"]
        super().__init__(ARGS.lyricsd, catalogue, log=work / f"lyricsd-{len(STARTED)}.log",
                         extra=extra, seconds=20)
        STARTED.append(self.process)


class StaticNginx:
    """nginx in a folder of its own, serving the page and the search reply as
    files at the paths lyricsd answers them on, and the API's replies (the
    bodies of api, by kind) at NGINX_PATHS with lyricsd's Content-Type and
    CORS header, the miss as a 404 with its body; anything else is its 404."""

    def __init__(self, work, workers, page, search, api, logged=False):
        self.dir = work / f"nginx-{workers}-{len(STARTED)}"
        (self.dir / "files").mkdir(parents=True)
        (self.dir / "files" / "page.html").write_bytes(page)
        (self.dir / "files" / "search.html").write_bytes(search)
        for kind, body in api.items():
            (self.dir / "files" / f"{kind.replace(' ', '-')}.json").write_bytes(body)
        self.port = free_port()
        d = self.dir
        # Buffered as lyricsd's: written every 100 ms or when 64 KiB are waiting.
        access_log = (f"access_log {d}/access.log combined buffer=64k flush=100ms;" if logged
                      else "access_log off;")
        (d / "nginx.conf").write_text(vgtools.nginx_config(d, workers, f"""  {access_log}
  default_type "text/html; charset=windows-1252";
  server {{
    listen 127.0.0.1:{self.port};
    location = /query/get {{ alias {d}/files/page.html; }}
    location = /query/normal {{ alias {d}/files/search.html; }}
    location = /api/hit {{
      default_type application/json; add_header Access-Control-Allow-Origin * always;
      alias {d}/files/api-hit.json;
    }}
    location = /api/found {{
      default_type application/json; add_header Access-Control-Allow-Origin * always;
      alias {d}/files/api-search.json;
    }}
    location = /api/miss {{ error_page 404 /api-miss.json; return 404; }}
    location = /api-miss.json {{
      internal; default_type application/json; add_header Access-Control-Allow-Origin * always;
      alias {d}/files/api-miss.json;
    }}
    location / {{ return 404; }}
  }}
"""))
        if os.getuid() == 0:  # the workers run as nobody and read the files
            for path in [work, d, d / "files"]:
                path.chmod(0o755)
        self.process = subprocess.Popen(
            ["nginx", "-p", str(d), "-c", str(d / "nginx.conf"), "-e", str(d / "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        STARTED.append(self.process)
        wait_for_port(self.port, self.process, seconds=20)

    def stop(self):
        stop(self.process)


def fetch_body(port, path):
    """The reply body and status of one HTTP/1.0 request."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def search_path(artist, album, song):
    """The exact search as the module sends it: Windows-1252, space as "+"."""
    def value(text):
        return urllib.parse.quote_plus(text.encode("cp1252"), safe="")
    return f"/query/normal?exact=on&artist={value(artist)}&album={value(album)}&song={value(song)}"


def lua_script(work, name, paths, limit=None):
    """A wrk script cycling over paths; with limit, each thread stops after
    that many replies."""
    quoted = ",\n".join('  "' + p.replace("\\", "\\\\").replace('"', '\\"') + '"' for p in paths)
    text = f"local paths = {{\n{quoted}\n}}\nlocal i = 0\n"
    text += "request = function()\n  i = i % #paths + 1\n  return wrk.format(nil, paths[i])\nend\n"
    if limit:
        # wrk runs for its whole duration even when every thread has stopped,
        # so the script leaves a file that tells the caller to end it.
        marker = work / f"{name}.done"
        text += (f"local done = 0\nresponse = function()\n  done = done + 1\n"
                 f"  if done == {limit} then\n    io.open(\"{marker}\", \"w\"):close()\n"
                 f"    wrk.thread:stop()\n  end\nend\n")
    path = work / f"{name}.lua"
    path.write_text(text)
    return path


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


def run_wrk(port, path, connections, seconds, script=None, threads=None, timeout="10s",
            until=None):
    """wrk's figures for one run; with until, the run is ended (SIGINT, after
    which wrk reports) as soon as that file exists."""
    threads = threads or min(connections, ARGS.client_threads)
    args = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s", "--latency",
            "--timeout", timeout, "-H", "Connection: close"]
    if script:
        args += ["-s", str(script)]
    args.append(f"http://127.0.0.1:{port}{path}")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    STARTED.append(process)
    if until:
        while process.poll() is None and not until.exists():
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
    out = process.communicate()[0]
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    client_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if process.returncode != 0:
        raise RuntimeError(f"wrk failed: {out}")
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = re.search(r"\s50%\s+([\d.]+)(us|ms|s|m)\b", out)
    p99 = re.search(r"\s99%\s+([\d.]+)(us|ms|s|m)\b", out)
    count = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    timeouts = re.search(r"timeout (\d+)", out)
    return {"rate": rate, "count": count,
            # How much of its threads' time wrk was running: near 1, the
            # client and not the server bounds the rate.
            "client_busy": client_cpu / ((time.monotonic() - started) * threads),
            "p50_ms": float(p50.group(1)) * UNITS[p50.group(2)] if p50 and count else None,
            "p99_ms": float(p99.group(1)) * UNITS[p99.group(2)] if p99 and count else None,
            "non2xx": int(errors.group(1)) if errors else 0,
            "timeouts": int(timeouts.group(1)) if timeouts else 0}


def proc_figures(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    rss_kb = int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))
    return rss_kb, len(os.listdir(f"/proc/{pid}/fd"))


def cpu_seconds(pid):
    """User and system time of process pid and of its child processes (nginx's
    workers), all their threads, so far."""
    pids = [pid] + [int(p) for p in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                                   text=True).stdout.split()]
    ticks = 0
    for process in pids:
        try:
            for task in os.listdir(f"/proc/{process}/task"):
                fields = vgtools.proc_stat_fields(f"/proc/{process}/task/{task}/stat")
                ticks += int(fields[11]) + int(fields[12])
        except FileNotFoundError:
            pass  # a thread or process that ended meanwhile
    return ticks / os.sysconf("SC_CLK_TCK")


def throughput(work, threads, workers, page, search_reply, api, paths, cells, logged=False):
    """Median req/s, p99 latency (ms), CPU per request (us) and wrk's busy
    fraction of each (kind, connections) in cells for lyricsd and nginx, the
    two run one after the other in each round; with logged, both write their
    request log, buffered. Rates and p99 come back as two dicts; CPU and
    busy figures go to CPU_PER_REQUEST and CLIENT_BUSY."""
    server = Lyricsd(ARGS.catalogue, threads, work, logged)
    static = StaticNginx(work, workers, page, search_reply, api, logged)
    label = (threads or 1, logged)
    try:
        rates, p99, cpu, busy = {}, {}, {}, {}
        for round_number in range(ARGS.rounds):
            say(f"throughput round {round_number + 1} of {ARGS.rounds} "
                f"({threads or 1} thread(s), {workers} worker(s), "
                f"logs {'on' if logged else 'off'})")
            for kind, connections in cells:
                for name, port, pid, path in [
                        ("lyricsd", server.port, server.pid, paths[kind]),
                        ("nginx", static.port, static.process.pid,
                         NGINX_PATHS.get(kind, paths[kind]))]:
                    used = cpu_seconds(pid)
                    result = run_wrk(port, path, connections, ARGS.seconds)
                    used = cpu_seconds(pid) - used
                    rates.setdefault((kind, connections, name), []).append(result["rate"])
                    if result["count"]:
                        cpu.setdefault((kind, connections, name), []).append(
                            used / result["count"] * 1e6)
                    busy.setdefault((kind, connections, name), []).append(result["client_busy"])
                    if result["p99_ms"] is not None:
                        p99.setdefault((kind, connections, name), []).append(result["p99_ms"])
                    # A 503 or a timeout would make a rate look better than it is.
                    wrong = result["timeouts"] + (result["non2xx"] if kind not in MISS_KINDS else 0)
                    if wrong:
                        WARNINGS.append(f"{name}, {kind} at {connections} connections: "
                                        f"{wrong} failed replies of {result['count']}")
        for key, v in cpu.items():
            CPU_PER_REQUEST[label + key] = statistics.median(v)
        for key, v in busy.items():
            CLIENT_BUSY[label + key] = statistics.median(v)
        return ({key: statistics.median(v) for key, v in rates.items()},
                {key: statistics.median(v) for key, v in p99.items()})
    finally:
        server.stop()
        static.stop()


RELOAD_SECONDS = 1.0  # how often the catalogue is swapped during the reload runs


def swap_catalogue(source, served, server):
    """Moves a fresh copy of source over served, as an import does (written
    beside it, then renamed), and tells the server with SIGHUP."""
    fresh = served.with_name(served.name + ".new")
    shutil.copyfile(source, fresh)
    os.replace(fresh, served)
    server.reload()


def reload_latency(work, threads, paths):
    """Median p99 (ms) of the search at 64 connections on one lyricsd, in
    runs without reloads and in runs while the catalogue is swapped every
    RELOAD_SECONDS, alternated round by round; and the reloads it logged."""
    served = work / "served.sqlite"
    shutil.copyfile(ARGS.catalogue, served)
    server = Lyricsd(served, threads, work)
    seconds = max(ARGS.seconds, 5)
    try:
        p99 = {"steady": [], "reloading": []}
        for round_number in range(ARGS.rounds):
            say(f"reload round {round_number + 1} of {ARGS.rounds}")
            for name in p99:
                stopping = threading.Event()

                def swap_every_second():
                    while not stopping.wait(RELOAD_SECONDS):
                        swap_catalogue(ARGS.catalogue, served, server)
                swapper = threading.Thread(target=swap_every_second)
                if name == "reloading":
                    swapper.start()
                try:
                    result = run_wrk(server.port, paths["search"], 64, seconds)
                finally:
                    stopping.set()
                    if swapper.is_alive():
                        swapper.join()
                if result["p99_ms"] is not None:
                    p99[name].append(result["p99_ms"])
                wrong = result["timeouts"] + result["non2xx"]
                if wrong:
                    WARNINGS.append(f"lyricsd, search at 64 connections, {name}: "
                                    f"{wrong} failed replies of {result['count']}")
        time.sleep(0.5)  # the last reload's log line
        log = server.log.read_text(errors="replace")
        reloads = log.count("as reloaded")
        if "reload refused" in log:
            WARNINGS.append("lyricsd refused a reload of the benchmark's catalogue")
        return ({name: statistics.median(v) if v else None for name, v in p99.items()},
                reloads)
    finally:
        server.stop()


def reload_rows(reload_figures):
    p99, reloads = reload_figures
    a, b = p99["reloading"], p99["steady"]
    shown = ratio(a, b)
    return [(f"search p99, 64 conn., catalogue swapped every {RELOAD_SECONDS:g} s "
             f"({reloads} reloads)", f"{a:.2f} ms" if a else "-",
             f"no reloads {b:.2f} ms" if b else "-", shown,
             goal(shown, "goal <= 2", lambda r: r <= 2))]


def generate(script, count_option, count, out):
    """Runs one of the bench's generators beside this file: count items to out."""
    subprocess.run([sys.executable, str(pathlib.Path(__file__).with_name(script)),
                    count_option, str(count), "--out", str(out)], check=True)


def import_catalogue(work, songs):
    folder = work / f"songs-{songs}"
    say(f"writing {songs:,} song files")
    generate("gen_catalogue.py", "--songs", songs, folder)
    catalogue = work / f"catalogue-{songs}.sqlite"
    say(f"importing {songs:,} songs")
    seconds, _ = timed_import(["--catalogue", str(catalogue), str(folder)])
    shutil.rmtree(folder)
    return catalogue, songs / seconds, catalogue.stat().st_size


def peak_rss_kib(pid):
    """The high-water RSS (KiB) of process pid's own memory so far, or None
    once it is gone."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    found = re.search(r"VmHWM:\s+(\d+) kB", status)
    return int(found.group(1)) if found else None


def timed_import(args, lyricsd=None):
    """Runs lyricsd import with args (this run's lyricsd unless another is
    named); returns (seconds, peak RSS in KiB). The peak is read from the
    import's own /proc status while it runs: wait4's ru_maxrss of a child
    forked from this large process counts this process's memory as well."""
    started = time.monotonic()
    process = subprocess.Popen([lyricsd or ARGS.lyricsd, "import"] + args, stdout=sys.stderr)
    STARTED.append(process)
    peak = 0
    while process.poll() is None:
        peak = max(peak, peak_rss_kib(process.pid) or 0)
        time.sleep(0.05)
    STARTED.remove(process)
    if process.returncode != 0:
        raise RuntimeError(f"lyricsd import {' '.join(args)} failed")
    return time.monotonic() - started, peak


def make_dump(work, tracks):
    dump = work / f"dump-{tracks}.sqlite3"
    say(f"writing an LRCLIB-shaped dump of {tracks:,} tracks")
    generate("gen_lrclib_dump.py", "--tracks", tracks, dump)
    return dump


def import_dump(dump, tracks, catalogue, lyricsd=None):
    """Tracks/s, peak RSS (KiB) and catalogue file size of importing the
    LRCLIB-shaped dump of tracks into catalogue."""
    say(f"importing the dump of {tracks:,} tracks" + (f" with {lyricsd}" if lyricsd else ""))
    seconds, rss = timed_import(["--replace", "--catalogue", str(catalogue), str(dump)], lyricsd)
    return tracks / seconds, rss, catalogue.stat().st_size


def format_growth(catalogue, baseline):
    """What format 4 adds to a dump's catalogue over the baseline's: the
    synced text it keeps (bytes) and its rows kept for the API only, with
    the baseline's bytes per row, from which the allowed growth follows."""
    import sqlite3
    with sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True) as db:
        synced, kept = db.execute("SELECT total(length(CAST(synced AS BLOB))),"
                                  " total(key IS NULL) FROM songs").fetchone()
    with sqlite3.connect(f"file:{baseline}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT count(*) FROM songs").fetchone()[0]
    per_row = baseline.stat().st_size / max(rows, 1)
    return {"synced": synced, "kept": kept, "per_row": per_row,
            "allowed": synced + kept * per_row}


def flac_with_tags(seed, tags):
    """The FLAC file seed (bytes) with its Vorbis comment block replaced by
    tags, a list of (name, value): tagging without a tagging library."""
    pos, blocks = 4, []
    while True:
        kind, last = seed[pos] & 0x7F, seed[pos] & 0x80
        size = int.from_bytes(seed[pos + 1:pos + 4], "big")
        if kind != 4:
            blocks.append((kind, seed[pos + 4:pos + 4 + size]))
        pos += 4 + size
        if last:
            break
    vendor = b"versegrab bench"
    comment = len(vendor).to_bytes(4, "little") + vendor + len(tags).to_bytes(4, "little")
    for name, value in tags:
        field = f"{name}={value}".encode()
        comment += len(field).to_bytes(4, "little") + field
    blocks.insert(1, (4, comment))  # after STREAMINFO, which must come first
    out = b"fLaC"
    for n, (kind, body) in enumerate(blocks):
        out += bytes([kind | (0x80 if n == len(blocks) - 1 else 0)])
        out += len(body).to_bytes(3, "big") + body
    return out + seed[pos:]


def import_music(work, files):
    """Files/s of importing a music folder of tagged FLAC files, each with
    lyrics in its tags (one file encoded by flac, copied with other tags)."""
    folder = work / f"music-{files}"
    say(f"writing {files:,} tagged FLAC files")
    wav = work / "silence.wav"
    with wave.open(str(wav), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0\0" * 800)
    seed = work / "seed.flac"
    subprocess.run(["flac", "-s", "-f", "-o", str(seed), str(wav)], check=True)
    seed_bytes = seed.read_bytes()
    for i in range(files):
        album = folder / f"Artist {i // 100}" / f"Album {i // 10}"
        album.mkdir(parents=True, exist_ok=True)
        lyrics = "\n".join(f"line {n} of track {i}" for n in range(12))
        (album / f"{i % 10:02d}.flac").write_bytes(flac_with_tags(seed_bytes, [
            ("ARTIST", f"Artist {i // 100}"), ("ALBUM", f"Album {i // 10}"),
            ("TITLE", f"Track {i}"), ("LYRICS", lyrics)]))
    catalogue = work / f"from-music-{files}.sqlite"
    say(f"importing the music folder of {files:,} files")
    seconds, _ = timed_import(["--replace", "--catalogue", str(catalogue), str(folder)])
    shutil.rmtree(folder)
    catalogue.unlink()
    return files / seconds


# The exact searches timed on each catalogue: a song found at each stage of
# the search, and one found at none, which runs every stage.
SEARCH_KINDS = ["strict hit", "folded hit", "loose hit", "miss"]


def search_paths(kind, hits):
    """The exact searches of one kind for the songs hits (each has a space in
    its artist): as listed, with the artist's first space doubled, with an
    edition note after the title, or with a note that no song has."""
    paths = []
    for artist, album, title in hits:
        if kind == "folded hit":
            artist = artist.replace(" ", "  ", 1)
        elif kind == "loose hit":
            title += " (Remastered 2011)"
        elif kind == "miss":
            title += " (not in the catalogue)"
        paths.append(search_path(artist, album, title))
    return paths


def search_latency(work, catalogues, threads):
    """p50 of each kind of exact search at 16 connections per catalogue,
    alternating the catalogues' servers round by round."""
    # Without kept replies: each search of the cycle must reach the catalogue.
    servers = {name: Lyricsd(path, threads, work, replies_kept=False)
               for name, (path, _) in catalogues.items()}
    try:
        scripts = {}
        for name, (_, hits) in catalogues.items():
            hits = [row for row in hits if " " in row[0]]
            for kind in SEARCH_KINDS:
                paths = search_paths(kind, hits)
                for path in paths:
                    status, body = fetch_body(servers[name].port, path)
                    if status != 200 or (b"/query/get?s=" in body) != (kind != "miss"):
                        raise RuntimeError(f"{name}: a {kind} query got {body[:200]!r}")
                scripts[(name, kind)] = lua_script(work, f"search-{name}-{kind.replace(' ', '-')}",
                                                   paths)
        p50 = {}
        for round_number in range(ARGS.rounds):
            say(f"search latency round {round_number + 1} of {ARGS.rounds}")
            # Every other round in the other order, so neither catalogue is
            # always timed just after the other.
            names = list(catalogues)
            if round_number % 2:
                names.reverse()
            for kind in SEARCH_KINDS:
                for name in names:
                    result = run_wrk(servers[name].port, "/", 16, ARGS.search_seconds,
                                     script=scripts[(name, kind)], timeout="60s")
                    if result["p50_ms"] is not None:
                        p50.setdefault((name, kind), []).append(result["p50_ms"])
        return {key: statistics.median(v) if v else None for key, v in p50.items()}
    finally:
        for server in servers.values():
            server.stop()


def memory_growth(work, threads, paths):
    """VmRSS and open descriptors after 10,000 and after 1,000,000 mixed
    requests (page, search, 404, API get, miss and search) to one server."""
    server = Lyricsd(ARGS.catalogue, threads, work)
    try:
        mix = [paths["page"], paths["search"], paths["404"], paths["api hit"], paths["api miss"],
               paths["api search"]]
        figures = {}
        done = 0
        for total in [10_000, ARGS.requests]:
            script = lua_script(work, f"mixed-{total}", mix, limit=total - done)
            say(f"{total - done:,} mixed requests")
            result = run_wrk(server.port, "/", 16, 3600, script=script, threads=1,
                             until=script.with_suffix(".done"))
            done += result["count"]
            time.sleep(0.2)  # let the last connections close
            figures[total] = proc_figures(server.pid) + (done,)
        return figures
    finally:
        server.stop()


def catalogue_songs(catalogue, count=100):
    """(artist, album, title) of up to count songs spread over the catalogue."""
    out = subprocess.run([ARGS.lyricsd, "list", "--catalogue", str(catalogue)],
                         capture_output=True, text=True, check=True).stdout
    rows = [tuple(line.split("\t")[1:]) for line in out.splitlines() if line]
    # The module asks in Windows-1252, so a name outside it is never searched.
    rows = [row for row in rows if all(is_cp1252(text) for text in row)]
    step = max(1, len(rows) // count)
    return rows[::step][:count]


def is_cp1252(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else "-"


def goal(value, text, met):
    if value == "-":
        return f"{text} (no figure)"
    return f"{text}: {'met' if met(float(value)) else 'missed'}"


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lyricsd", required=True)
    parser.add_argument("--catalogue", type=pathlib.Path, required=True,
                        help="the bundled catalogue")
    parser.add_argument("--seconds", type=int, default=int(os.environ.get("VG_BENCH_SECONDS", "3")))
    parser.add_argument("--search-seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    # Four wrk threads were busy 97-99 % of every fifteen-thread run while
    # each server thread used a third of a core: the client bounded the rate.
    parser.add_argument("--client-threads", type=int,
                        default=max(4, ((os.cpu_count() or 1) + 1) // 2),
                        help="wrk's threads, at most one per connection "
                             "(default: half the cores, at least 4)")
    parser.add_argument("--large", type=int, default=1_000_000, help="songs of the large catalogue")
    parser.add_argument("--requests", type=int, default=1_000_000,
                        help="mixed requests for the memory figure")
    parser.add_argument("--throughput-only", action="store_true",
                        help="only the rows against nginx (no catalogue-scale figures)")
    parser.add_argument("--dump-tracks", type=int, default=1_000_000,
                        help="tracks of the large LRCLIB-shaped dump")
    parser.add_argument("--music-files", type=int, default=10_000,
                        help="tagged files of the music folder")
    parser.add_argument("--reload-only", action="store_true",
                        help="only the row of the search while the catalogue is reloaded")
    parser.add_argument("--baseline-lyricsd",
                        help="an older lyricsd whose import of the large dump the rows compare "
                             "with (scripts/bench-server --baseline REV builds one)")
    ARGS = parser.parse_args()
    ARGS.cells = [(kind, c) for kind in ["page", "search", "404"] for c in [1, 16, 64]]
    ARGS.cells += [(kind, 64) for kind in API_KINDS]

    cores = os.cpu_count()
    threads = cores if lyricsd_has_threads() else None
    workers = threads or 1
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench-server-"))

    def interrupted(signum, _frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    signal.signal(signal.SIGTERM, interrupted)
    try:
        key = bundled_key()
        probe = Lyricsd(ARGS.catalogue, threads, work)
        artist, album, title = catalogue_songs(ARGS.catalogue)[0]
        paths = {"page": f"/query/get?s={key}", "search": search_path(artist, album, title),
                 "404": "/no/such/page", "api hit": api_get_path(artist, album, title),
                 "api miss": api_get_path(artist, album, title + " (not in the catalogue)"),
                 "api search": "/api/search?" + urllib.parse.urlencode({"q": title})}
        _, page = fetch_body(probe.port, paths["page"])
        _, search_reply = fetch_body(probe.port, paths["search"])
        status_404, _ = fetch_body(probe.port, paths["404"])
        api = {kind: fetch_body(probe.port, paths[kind]) for kind in API_KINDS}
        probe.stop()
        if status_404 != 404 or b"/query/get?s=" not in search_reply:
            raise RuntimeError("lyricsd's replies are not what the benchmark expects")
        if [api[kind][0] for kind in API_KINDS] != [200, 404, 200] or \
                not api["api search"][1].startswith(b'[{"id":'):
            raise RuntimeError(f"lyricsd's API replies are not what the benchmark expects: {api}")
        api = {kind: body for kind, (_, body) in api.items()}

        reloading = reload_latency(work, threads, paths)
        if ARGS.reload_only:
            print_reload_only(cores, threads, reloading)
            return 0
        page_64 = [("page", 64)]
        same, same_p99 = throughput(work, threads, workers, page, search_reply, api, paths,
                                    ARGS.cells)
        if workers > 1:
            single, single_p99 = throughput(work, 1, 1, page, search_reply, api, paths,
                                            page_64 + [(kind, 64) for kind in API_KINDS])
        else:
            single, single_p99 = same, same_p99
        logged = {count: throughput(work, count, count, page, search_reply, api, paths, page_64,
                                    logged=True)
                  for count in sorted({workers, 1}, reverse=True)}
        if ARGS.throughput_only:
            large = None
        else:
            large = catalogue_scale(work, threads, paths) + (sources_scale(work, threads),)
    finally:
        for process in STARTED:
            stop(process)
        shutil.rmtree(work, ignore_errors=True)
    print_table(cores, threads, workers, same, same_p99, single, single_p99, logged, large,
                reloading)
    return 0


def sources_scale(work, threads):
    """The imports of outside sources: an LRCLIB-shaped dump of 10,000 and of
    --dump-tracks tracks (rate, peak RSS, file size; the large one also with
    the baseline lyricsd when one is named, one import after the other), the
    /api/get latency on the two catalogues, and a music folder."""
    figures = {}
    catalogues = {}
    for tracks in [10_000, ARGS.dump_tracks]:
        dump = make_dump(work, tracks)
        catalogues[tracks] = work / f"from-dump-{tracks}.sqlite"
        figures[tracks] = import_dump(dump, tracks, catalogues[tracks])
        if tracks == ARGS.dump_tracks and ARGS.baseline_lyricsd:
            baseline = work / f"from-dump-{tracks}-baseline.sqlite"
            figures["baseline"] = import_dump(dump, tracks, baseline, ARGS.baseline_lyricsd)
            figures["growth"] = format_growth(catalogues[tracks], baseline)
            baseline.unlink()
        dump.unlink()
    figures["api p50"] = api_latency(work, catalogues, threads)
    for catalogue in catalogues.values():
        catalogue.unlink()
    figures["music"] = import_music(work, ARGS.music_files)
    return figures


def api_get_path(artist, album, title):
    """/api/get as LRCLIB's clients send it: UTF-8, space as "+"."""
    return "/api/get?" + urllib.parse.urlencode(
        {"track_name": title, "artist_name": artist, "album_name": album})


def api_latency(work, catalogues, threads):
    """p50 (ms) of exact /api/get hits at 16 connections on each catalogue
    (by tracks), without kept replies, alternating the servers round by
    round."""
    servers = {tracks: Lyricsd(path, threads, work, replies_kept=False)
               for tracks, path in catalogues.items()}
    try:
        scripts = {}
        for tracks, path in catalogues.items():
            paths = [api_get_path(*row) for row in catalogue_songs(path)]
            for p in paths:
                status, body = fetch_body(servers[tracks].port, p)
                if status != 200 or not body.startswith(b'{"id":'):
                    raise RuntimeError(f"{tracks} tracks: {p} got {status} {body[:200]!r}")
            scripts[tracks] = lua_script(work, f"api-get-{tracks}", paths)
        p50 = {}
        for round_number in range(ARGS.rounds):
            say(f"/api/get latency round {round_number + 1} of {ARGS.rounds}")
            order = list(catalogues)
            if round_number % 2:
                order.reverse()
            for tracks in order:
                result = run_wrk(servers[tracks].port, "/", 16, ARGS.search_seconds,
                                 script=scripts[tracks], timeout="60s")
                if result["p50_ms"] is not None:
                    p50.setdefault(tracks, []).append(result["p50_ms"])
        return {tracks: statistics.median(v) if v else None for tracks, v in p50.items()}
    finally:
        for server in servers.values():
            server.stop()


def catalogue_scale(work, threads, paths):
    """Import, search latency and memory figures of the generated catalogues."""
    small = import_catalogue(work, 10_000)
    large = import_catalogue(work, ARGS.large)
    latency = search_latency(work, {
        "10": (ARGS.catalogue, catalogue_songs(ARGS.catalogue)),
        "10000": (small[0], catalogue_songs(small[0])),
        str(ARGS.large): (large[0], catalogue_songs(large[0]))}, threads)
    memory = memory_growth(work, threads, paths)
    return small, large, latency, memory


# The goals of the rows against nginx at 64 connections: req/s ratios for
# one thread per core, and for one thread against one worker.
RATE_GOALS = {"page": 1.05, "search": 1.0, "404": 1.0, "api hit": 1.0, "api miss": 1.0,
              "api search": 1.0}
SINGLE_PAGE_GOAL = 0.9
P99_GOAL = 1.5  # lyricsd's p99 latency over nginx's, at most


def comparison_rows(label, rates, p99, kind, connections, rate_goal=None, cpu_key=None):
    """A req/s row of lyricsd against nginx, and at 64 connections a p99 row
    and, with cpu_key ((threads, logged) of the run), a CPU per request row
    noting how busy the client was."""
    a, b = rates[(kind, connections, "lyricsd")], rates[(kind, connections, "nginx")]
    note = "" if rate_goal is None else goal(ratio(a, b), f"goal >= {rate_goal}",
                                             lambda r: r >= rate_goal)
    rows = [(f"{kind} req/s, {connections} conn., {label}", f"{a:,.0f}", f"nginx {b:,.0f}",
             ratio(a, b), note)]
    if connections == 64:
        a, b = p99.get((kind, 64, "lyricsd")), p99.get((kind, 64, "nginx"))
        shown = ratio(a, b)
        rows.append((f"{kind} p99 latency, 64 conn., {label}", f"{a:.2f} ms" if a else "-",
                     f"nginx {b:.2f} ms" if b else "-", shown,
                     goal(shown, f"goal <= {P99_GOAL}", lambda r: r <= P99_GOAL)))
        a, b = (CPU_PER_REQUEST.get(cpu_key + (kind, 64, name)) for name in ("lyricsd", "nginx"))
        if cpu_key and a and b:
            busy = [CLIENT_BUSY.get(cpu_key + (kind, 64, name), 0) for name in ("lyricsd", "nginx")]
            rows.append((f"{kind} CPU per request, 64 conn., {label}", f"{a:.1f} us",
                         f"nginx {b:.1f} us", ratio(a, b),
                         f"wrk busy {busy[0]:.0%} / {busy[1]:.0%}"))
    return rows


def print_reload_only(cores, threads, reloading):
    print(f"cores: {cores}; lyricsd threads: {threads or '1 (no --threads)'}; wrk with "
          f"Connection: close, median of {ARGS.rounds} alternated runs of "
          f"{max(ARGS.seconds, 5)} s")
    print_rows(reload_rows(reloading))


def print_rows(rows):
    header = ("figure", "lyricsd", "reference", "ratio", "goal")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
    line = "| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    for warning in WARNINGS:
        print(f"warning: {warning}")


def print_table(cores, threads, workers, same, same_p99, single, single_p99, logged, large,
                reloading):
    load = " ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"cores: {cores}; load average at the end: {load}; "
          f"lyricsd threads: {threads or '1 (no --threads)'}; "
          f"nginx workers: {workers}; wrk with Connection: close and up to "
          f"{ARGS.client_threads} threads, "
          f"median of {ARGS.rounds} alternated runs of {ARGS.seconds} s; "
          f"lyricsd {' '.join(LYRICSD_CAPS)}, so no cap is hit "
          f"(any failed reply is listed below the table); logs off unless the row says "
          f"\"logs on\" (then both write theirs, buffered for 100 ms)")
    many = f"{workers} worker(s)/thread(s)"
    rows = []
    for kind, connections in ARGS.cells:
        rows += comparison_rows(many, same, same_p99, kind, connections,
                                RATE_GOALS[kind] if connections == 64 else None,
                                (threads or 1, False))
    for kind in ["page"] + API_KINDS:
        rows += comparison_rows("1 worker/1 thread", single, single_p99, kind, 64,
                                SINGLE_PAGE_GOAL, (1, False))
    for count, (rates, p99) in logged.items():
        label = ("1 worker/1 thread" if count == 1 else many) + ", logs on"
        rows += comparison_rows(label, rates, p99, "page", 64, cpu_key=(count, True))
    rows += reload_rows(reloading)
    if large:
        rows += catalogue_rows(*large)
    print_rows(rows)


def sources_rows(figures):
    dump_small, dump_large, music = figures[10_000], figures[ARGS.dump_tracks], figures["music"]
    rows = []
    dump_big = f"{ARGS.dump_tracks:,}"
    rows.append((f"dump import tracks/s, {dump_big} tracks", f"{dump_large[0]:,.0f}",
                 f"10,000: {dump_small[0]:,.0f}", ratio(dump_large[0], dump_small[0]),
                 goal(ratio(dump_large[0], dump_small[0]), "goal >= 0.5", lambda r: r >= 0.5)))
    rows.append((f"dump import peak RSS, {dump_big} tracks", f"{dump_large[1] / 1024:.1f} MB",
                 f"10,000: {dump_small[1] / 1024:.1f} MB", ratio(dump_large[1], dump_small[1]),
                 goal(f"{dump_large[1] / 1024:.1f}", f"bound {DUMP_RSS_BOUND_MB} MB",
                      lambda mb: mb <= DUMP_RSS_BOUND_MB)))
    rows.append((f"music folder import files/s, {ARGS.music_files:,} files", f"{music:,.0f}", "",
                 "", ""))
    if "baseline" in figures:
        base, growth = figures["baseline"], figures["growth"]
        shown = ratio(dump_large[0], base[0])
        rows.append((f"dump import tracks/s, {dump_big} tracks, against the baseline",
                     f"{dump_large[0]:,.0f}", f"baseline {base[0]:,.0f}", shown,
                     goal(shown, "goal >= 0.8", lambda r: r >= 0.8)))
        grown = dump_large[2] - base[2]
        rows.append((f"catalogue file from the dump, {dump_big} tracks",
                     f"{dump_large[2] / 1e6:,.1f} MB", f"baseline {base[2] / 1e6:,.1f} MB",
                     ratio(dump_large[2], base[2]),
                     f"growth {grown / 1e6:,.1f} MB, bound {growth['allowed'] / 1e6:,.1f} MB "
                     f"(synced {growth['synced'] / 1e6:,.1f} MB + {growth['kept']:,.0f} rows "
                     f"kept for the API x {growth['per_row']:,.0f} B): "
                     f"{'met' if grown <= growth['allowed'] else 'missed'}"))
    p50 = figures["api p50"]
    big, small = p50.get(ARGS.dump_tracks), p50.get(10_000)
    shown = ratio(big, small)
    rows.append((f"/api/get p50, exact hit, 16 conn., no kept replies, {dump_big} tracks",
                 f"{big:.2f} ms" if big else "no reply",
                 f"10,000: {small:.2f} ms" if small else "no reply", shown,
                 goal(shown, "goal <= 1.5", lambda r: r <= 1.5)))
    return rows


def catalogue_rows(small, large, latency, memory, sources):
    rows = sources_rows(sources)
    big = f"{ARGS.large:,}"
    rows.append((f"import songs/s, {big} songs", f"{large[1]:,.0f}", f"10,000: {small[1]:,.0f}",
                 ratio(large[1], small[1]), goal(ratio(large[1], small[1]), "goal >= 0.5",
                                                 lambda r: r >= 0.5)))
    rows.append((f"catalogue file, {big} songs", f"{large[2] / 1e6:,.1f} MB",
                 f"10,000: {small[2] / 1e6:,.1f} MB", ratio(large[2], small[2]), ""))
    rows.append(("catalogue file, 10,000 songs", f"{small[2] / 1e6:,.1f} MB",
                 f"without search keys: {BEFORE_KEYS_10K_MB} MB",
                 ratio(small[2] / 1e6, BEFORE_KEYS_10K_MB),
                 goal(ratio(small[2] / 1e6, BEFORE_KEYS_10K_MB), "goal <= 1.3",
                      lambda r: r <= 1.3)))

    def ms(v):
        return f"{v:.2f} ms" if v is not None else "no reply"
    for kind in SEARCH_KINDS:
        l10, l10k = latency.get(("10", kind)), latency.get(("10000", kind))
        lbig = latency.get((str(ARGS.large), kind))
        rows.append((f"exact-search p50, {kind}, 16 conn., {big} songs", ms(lbig),
                     f"10 songs: {ms(l10)}; 10,000: {ms(l10k)}", ratio(lbig, l10),
                     goal(ratio(lbig, l10), "goal <= 1.5", lambda r: r <= 1.5)))
    (rss1, fd1, n1), (rss2, fd2, n2) = memory[10_000], memory[ARGS.requests]
    rows.append((f"RSS after {n2:,} mixed requests", f"{rss2 / 1024:.1f} MB",
                 f"after {n1:,}: {rss1 / 1024:.1f} MB", ratio(rss2, rss1),
                 goal(ratio(rss2, rss1), "goal <= 1.1", lambda r: r <= 1.1)))
    rows.append((f"descriptors after {n2:,} mixed requests", str(fd2), f"after {n1:,}: {fd1}",
                 ratio(fd2, fd1), f"goal equal: {'met' if fd1 == fd2 else 'missed'}"))
    return rows


def bundled_key():
    out = subprocess.run([ARGS.lyricsd, "list", "--catalogue", str(ARGS.catalogue)],
                         capture_output=True, text=True, check=True).stdout
    return out.split("\t", 1)[0]


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        say("interrupted; everything it started is stopped")
        sys.exit(130)
