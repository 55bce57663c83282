#!/usr/bin/env python3
"""Real lookups (versegrab.dll and gensck32.dll in vghost.exe under Wine)
against scripts/serve-cluster: several lyricsd instances behind nginx. Shows
that both request forms reach the instances through nginx, that the requests
are spread over all of them, that its SIGHUP has every instance serve the
catalogue anew, and that the script stops everything it started.
Every cluster a test starts is stopped by its id, also when the test fails."""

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
import unittest

import e2e_support
import run_e2e  # its host runner, expected lyrics and tinyproxy
import vgtools.processes
from vgtools.listening import LOOPBACK, SERVER_START_SECONDS, parse_listening, read_first_line

ARGS = None  # set in main()
WAIT_TIMEOUT_S = 30  # for the script to end, for every instance to reload


def cluster_port(stdout):
    """The port of serve-cluster's start line on stdout (its pipe), or None
    when it did not say one on loopback within the start deadline."""
    listening = parse_listening(read_first_line(stdout, SERVER_START_SECONDS))
    return listening[1] if listening and listening[0] == LOOPBACK else None


def process_alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    try:
        return vgtools.processes.proc_stat_fields(f"/proc/{pid}/stat")[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if int(vgtools.processes.proc_stat_fields(entry / "stat")[1]) == pid:
                    found.append(int(entry.name))
            except (OSError, IndexError, ValueError):
                pass
    return found


class Cluster:
    """scripts/serve-cluster with its work folder in dir; the script's stderr
    names each instance's pid and log, and nginx's master pid."""

    def __init__(self, dir, instances, catalogue=None):
        self.dir = dir
        self.err = open(dir / "serve-cluster.err", "w+b")
        self.process = subprocess.Popen(
            [str(ARGS.serve_cluster), "--instances", str(instances), "--dir", str(dir / "cluster"),
             "--lyricsd", str(ARGS.lyricsd), "--catalogue", str(catalogue or ARGS.catalogue)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.err,
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        try:
            self.port = cluster_port(self.process.stdout)
            if self.port is None:
                raise RuntimeError(f"serve-cluster did not say where it listens: {self.stderr()}")
            said = self.stderr()
            self.instance_pids = [int(p) for p in re.findall(r"lyricsd \d+ \(pid (\d+)\)", said)]
            self.logs = [pathlib.Path(p) for p in re.findall(r", log (\S+)", said)]
            self.nginx_pid = int(re.search(r"nginx \(pid (\d+)", said).group(1))
            self.nginx_workers = children_of(self.nginx_pid)
        except Exception:
            self.stop()
            raise

    def stderr(self):
        if not self.err.closed:
            self.err.seek(0)
            self.said = self.err.read().decode(errors="replace")
        return self.said

    def all_pids(self):
        return self.instance_pids + [self.nginx_pid] + self.nginx_workers

    def requests_per_instance(self):
        time.sleep(e2e_support.LOG_SETTLE_SECONDS)  # each instance's log written
        return [sum("/query/" in line for line in log.read_text(errors="replace").splitlines())
                for log in self.logs]

    def stop(self, sig=signal.SIGTERM):
        """Sends sig to the script and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=WAIT_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.stderr()
        self.err.close()
        # Whatever the script left behind is ended here, by the ids it named.
        for pid in getattr(self, "instance_pids", []) + [getattr(self, "nginx_pid", 0)]:
            if pid and process_alive(pid):
                os.kill(pid, signal.SIGKILL)
        return self.process.returncode


class ClusterTest(run_e2e.Fixture):
    def start_cluster(self, instances, catalogue=None):
        cluster = Cluster(self.work, instances, catalogue)
        self.addCleanup(cluster.stop)
        return cluster

    def lookup(self, path, **kwargs):
        artist, album, title = (run_e2e.escape_arg(t) for t in run_e2e.song_args(path))
        return run_e2e.run_host(self.work, artist, album, title, **kwargs)

    def test_direct_lookups_are_spread_over_the_instances(self):
        cluster = self.start_cluster(3)
        songs = sorted(ARGS.catalogue_dir.glob("*.txt"))[:3]
        for path in songs:
            with self.subTest(song=path.name):
                self.assert_found(self.lookup(path, port=cluster.port), path)
        served = cluster.requests_per_instance()
        # A lookup is two requests (search, page), handed out in turn.
        self.assertEqual(2 * len(songs), sum(served), served)
        self.assertTrue(all(served), f"an instance got no request: {served}")

    def test_proxy_form_straight_to_nginx(self):
        # The module's proxy form is an absolute-form HTTP/1.0 request, which
        # nginx relays like any other; its credentials are not checked here.
        cluster = self.start_cluster(2)
        path = run_e2e.catalogue_file("Café")
        run = self.lookup(path, proxy={"host": "127.0.0.1", "port": cluster.port, "user": "vgtest"},
                          env={"VERSEGRAB_PROXY_PASSWORD": "pa55word"})
        self.assert_found(run, path)
        self.assertEqual([1, 1], cluster.requests_per_instance())

    def test_through_tinyproxy_with_credentials_to_the_cluster(self):
        cluster = self.start_cluster(2)
        proxy = run_e2e.Tinyproxy(cluster.port, self.work, "vgtest", "pa55word")
        self.addCleanup(proxy.stop)
        path = run_e2e.catalogue_file("")
        run = self.lookup(path, proxy={"host": "127.0.0.1", "port": proxy.port, "user": "vgtest"},
                          env={"VERSEGRAB_PROXY_PASSWORD": "pa55word"})
        self.assert_found(run, path)
        self.assertEqual([1, 1], cluster.requests_per_instance())

    def test_sighup_has_every_instance_serve_the_new_catalogue(self):
        # A catalogue of the test's own: the bundled one refuses imports.
        catalogue = self.work / "renewed.sqlite"
        subprocess.run([str(ARGS.lyricsd), "import", "--strict", "--catalogue", str(catalogue),
                        str(ARGS.catalogue_dir)], check=True, capture_output=True)
        cluster = self.start_cluster(2, catalogue)
        song = self.work / "new-songs" / "after.txt"
        song.parent.mkdir()
        song.write_text("Artist: Cluster Reload\nAlbum: Anew\nTitle: After The Signal\n\n"
                        "found once every instance reloaded\nsecond line\n")
        # The import moves a new catalogue over the served file.
        subprocess.run([str(ARGS.lyricsd), "import", "--strict", "--catalogue", str(catalogue),
                        str(song.parent)], check=True, capture_output=True)
        cluster.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + WAIT_TIMEOUT_S
        while not all("as reloaded" in log.read_text(errors="replace") for log in cluster.logs):
            self.assertLess(time.monotonic(), deadline, cluster.stderr())
            time.sleep(0.05)
        self.assertIsNone(cluster.process.poll(), cluster.stderr())
        # Each lookup's two requests go to the instances in turn.
        for _ in range(2):
            self.assert_found(self.lookup(song, port=cluster.port), song)

    def test_everything_started_is_stopped(self):
        # (how the set-up ends, the script's exit status)
        endings = [("Ctrl-C", signal.SIGINT, 130), ("SIGTERM", signal.SIGTERM, 143),
                   ("an instance ended", None, 1)]
        for name, sig, status in endings:
            with self.subTest(ending=name):
                cluster = Cluster(pathlib.Path(tempfile.mkdtemp(dir=self.work)), 2)
                self.addCleanup(cluster.stop)
                self.assertTrue(cluster.nginx_workers, "nginx has no worker process")
                self.assertTrue(all(process_alive(p) for p in cluster.all_pids()))
                if sig is None:
                    os.kill(cluster.instance_pids[0], signal.SIGKILL)
                    cluster.process.wait(timeout=WAIT_TIMEOUT_S)
                self.assertEqual(status, cluster.stop(sig or signal.SIGTERM), cluster.stderr())
                self.assertEqual([], [p for p in cluster.all_pids() if process_alive(p)])

    def test_temporary_folder_is_removed(self):
        temporary = self.work / "tmp"
        temporary.mkdir()
        process = subprocess.Popen(
            [str(ARGS.serve_cluster), "--lyricsd", str(ARGS.lyricsd),
             "--catalogue", str(ARGS.catalogue)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, TMPDIR=str(temporary)))
        try:
            self.assertIsNotNone(cluster_port(process.stdout))
            made = list(temporary.iterdir())
            self.assertEqual(1, len(made))
        finally:
            process.terminate()
            process.wait(timeout=WAIT_TIMEOUT_S)
            process.stdout.close()
        self.assertFalse(any(p.exists() for p in made))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve-cluster", type=pathlib.Path, required=True)
    e2e_support.add_lookup_options(parser)
    ARGS, rest = parser.parse_known_args()
    ARGS.wineprefix = e2e_support.project_wineprefix(ARGS.wineprefix)
    run_e2e.ARGS = ARGS
    e2e_support.require_files("cluster e2e", e2e_support.windows_programs(ARGS.windows_bin)
                              + [ARGS.lyricsd, ARGS.catalogue])
    if not shutil.which("nginx"):
        sys.exit("cluster e2e: nginx is missing; run scripts/setup as root")
    e2e_support.keep_wineserver(run_e2e.wine_env())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
