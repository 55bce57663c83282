#!/usr/bin/env python3
"""The release package as a host author gets it: a Release build of the
Windows parts, zipped by cpack, unpacked into an empty folder, and a lookup
run with the vghost.exe from that folder under Wine against lyricsd. Also
what the zip holds, that its binaries are stripped, and that the version of
the CMake project is in the zip's name, both DLLs' VERSIONINFO and
vghost --version."""

import argparse
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import e2e_support
import run_e2e  # its lyricsd, host runs and expected lyrics

ARGS = None  # set in main()
BUILD_TIMEOUT_S = 600
SHIPPED_BINARIES = ["versegrab.dll", "gensck32.dll", "vghost.exe"]
VERSIONED_DLLS = ["versegrab.dll", "gensck32.dll"]
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def run(args, **kwargs):
    """Runs a build step with its output kept for the failure message."""
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=BUILD_TIMEOUT_S, **kwargs)
    if done.returncode != 0:
        said = done.stdout.decode(errors="replace")
        raise RuntimeError(f"{' '.join(map(str, args))} failed:\n{said}")
    return done.stdout.decode(errors="replace")


def make_package(out_dir):
    """Configures and builds the release preset in a folder of this test,
    then has cpack zip it into out_dir. Only the three shipped programs are
    built (the install step does not build everything first), which is what
    the package's install rules take."""
    build = ARGS.build_dir
    run(["cmake", "--preset", "windows-release", "-B", str(build),
         "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"], cwd=ARGS.source)
    jobs = str(min(8, os.cpu_count() or 1))
    run(["cmake", "--build", str(build), "-j", jobs, "--target", "versegrab", "gensock", "vghost"])
    run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(out_dir)])


def version_strings(data, key):
    """Every value of the VERSIONINFO string KEY in a PE file: UTF-16LE key,
    its terminator, padding to a 32-bit boundary, then the value."""
    pattern = (re.escape(key.encode("utf-16-le")) + b"\x00\x00(?:\x00\x00)?"
               + b"((?:[^\x00]\x00)*)\x00\x00")
    return [m.group(1).decode("utf-16-le") for m in re.finditer(pattern, data)]


def fixed_file_versions(data):
    """The file and product versions of each VS_FIXEDFILEINFO, as dotted
    four-number texts."""
    found = []
    at = data.find(FIXED_FILE_INFO_SIGNATURE)
    while at >= 0:
        _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, at)
        found.append(tuple(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
                           for ms, ls in ((file_ms, file_ls), (product_ms, product_ls))))
        at = data.find(FIXED_FILE_INFO_SIGNATURE, at + 1)
    return found


class Package(run_e2e.Fixture):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="vg-package-"))
        try:
            out = cls.scratch / "out"
            make_package(out)
            cls.zips = sorted(p.name for p in out.glob("*.zip"))
            cls.unpacked = cls.scratch / "unpacked"
            cls.unpacked.mkdir()
            cls.top = f"versegrab-{ARGS.version}-win32"
            if cls.zips == [cls.top + ".zip"]:
                with zipfile.ZipFile(out / cls.zips[0]) as archive:
                    cls.entries = sorted(n for n in archive.namelist() if not n.endswith("/"))
                    archive.extractall(cls.unpacked)
        except Exception:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.assertEqual([self.top + ".zip"], self.zips, "the zip is named for the version")
        self.folder = self.unpacked / self.top

    def test_holds_what_a_host_author_needs(self):
        source = ARGS.source
        texts = ["README.md", "LICENSE", "CHANGES", "include/versegrab.h"]
        for folder, patterns in (("examples", ["*.c", "*.h", "*.md"]), ("docs", ["*.md", "*.png"])):
            for pattern in patterns:
                texts += [p.relative_to(source).as_posix()
                          for p in (source / folder).rglob(pattern)]
        self.assertTrue(any(t.startswith("examples/") for t in texts), "no example host source")
        self.assertEqual(sorted(f"{self.top}/{name}" for name in SHIPPED_BINARIES + texts),
                         self.entries)
        for name in texts:
            with self.subTest(file=name):
                self.assertEqual((source / name).read_bytes(), (self.folder / name).read_bytes())
        self.assertIn("MIT License", (self.folder / "LICENSE").read_text())
        self.assertIn(f"\n{ARGS.version}\n", (self.folder / "CHANGES").read_text(),
                      "CHANGES has no section for the packaged version")

    def test_binaries_are_stripped(self):
        for name in SHIPPED_BINARIES:
            with self.subTest(binary=name):
                # -f names HAS_SYMS while a COFF symbol table is left, -h
                # lists the sections (.debug_info and the like)
                headers = run([ARGS.objdump, "-f", "-h", str(self.folder / name)])
                self.assertIn("file format pei-i386", headers)
                self.assertNotIn("HAS_SYMS", headers)
                self.assertNotIn(".debug", headers)

    def test_dlls_carry_the_version(self):
        four = ARGS.version + ".0"
        for name in VERSIONED_DLLS:
            with self.subTest(dll=name):
                data = (self.folder / name).read_bytes()
                self.assertEqual([(four, four)], fixed_file_versions(data))
                for key in ("FileVersion", "ProductVersion"):
                    self.assertEqual([ARGS.version], version_strings(data, key), key)
                self.assertEqual([name], version_strings(data, "OriginalFilename"))

    def test_vghost_version(self):
        done = run_e2e.run_wine([str(ARGS.wine_run), str(self.folder / "vghost.exe"), "--version"])
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(f"vghost {ARGS.version}".encode(), done.stdout.strip())

    def test_lookup_with_the_unpacked_host(self):
        # vghost.exe loads versegrab.dll from its own folder and the module
        # loads gensck32.dll from its own: only the unpacked files take part.
        run_e2e.ARGS.windows_bin = self.folder
        server = self.start_lyricsd()
        path = run_e2e.catalogue_file("")
        artist, album, title = (run_e2e.escape_arg(t) for t in run_e2e.song_args(path))
        found = run_e2e.run_host(self.work, artist, album, title, port=server.port)
        self.assert_found(found, path)
        self.assertEqual(b"0", found.fields["loads"], "gensck32.dll stayed loaded")


class ReleaseOnly(unittest.TestCase):
    def test_cpack_refuses_a_build_that_is_not_release(self):
        checks = ARGS.source / "cmake" / "package_checks.cmake"
        for build_type, accepted in (("Release", True), ("RelWithDebInfo", False),
                                     ("Debug", False), ("", False)):
            with self.subTest(build_type=build_type):
                done = subprocess.run(["cmake", f"-DCPACK_VERSEGRAB_BUILD_TYPE={build_type}",
                                       "-P", str(checks)], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual(accepted, done.returncode == 0, done.stderr)
                if not accepted:
                    self.assertIn(b"windows-release", done.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--build-dir", type=pathlib.Path, required=True,
                        help="the release preset's build folder this test keeps")
    parser.add_argument("--version", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    e2e_support.add_lookup_options(parser, windows_bin=False)
    ARGS, rest = parser.parse_known_args()
    ARGS.wineprefix = e2e_support.project_wineprefix(ARGS.wineprefix)
    # The e2e helpers read their settings from their own ARGS; windows_bin
    # is set to the unpacked folder by the lookup test.
    run_e2e.ARGS = argparse.Namespace(**vars(ARGS), windows_bin=None)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
