#!/usr/bin/env python3
"""The update path end to end: version A, installed in a temporary home, updates itself to the
release B that the stand-in serves from a folder made by scripts/release; B then runs in an empty
root; a tampered build or a wrong signature changes nothing. The linux-arm64 build, run through
qemu-user, uploads and gets back plain and encrypted pastes, updates itself to its own entry of a
later release, and runs in an empty root.

Usage: release_test.py --a QIL_A --release DIR --devserver PATH [--wine-a QIL_A.EXE --wine-env QIL-WINENV.EXE]
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGS = None
REFUSED = "qil: the download is not signed with the qil release key; nothing was changed\n"


def release_record(folder):
    with open(os.path.join(folder, "release.json")) as f:
        return json.load(f)


class Service:
    """qil-devserver serving a release folder."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([ARGS.devserver, "--port", "0", "--release-dir", folder],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.base = self.proc.stdout.readline().decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class UpdatePath(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qil-release-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.record = release_record(ARGS.release)
        self.services = []

    def tearDown(self):
        for s in self.services:
            s.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, folder):
        s = Service(folder)
        self.services.append(s)
        return s.base

    def qil(self, exe, args, base="http://127.0.0.1:1", launcher=(), stdin=None, wine=False):
        env = {"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "PATH": "/usr/bin:/bin", "QUILLNEST_URL": base, "QIL_NO_UPDATE_CHECK": "1"}
        for name in ("WINEPREFIX", "WINEDEBUG", "WINELOADER", "WINEDLLOVERRIDES"):
            if name in os.environ:
                env[name] = os.environ[name]
        if wine:
            # wine gives every program the prefix's own folders; the launcher puts this run's back,
            # so nothing is read from or recorded in the shared prefix.
            def wine_path(p):
                return "Z:" + p.replace("/", "\\")
            launcher = [os.environ.get("WINELOADER", "/usr/lib/wine/wine64"), ARGS.wine_env]
            env["QILWIN_SET_AppData"] = wine_path(env["XDG_CONFIG_HOME"])
            env["QILWIN_SET_LOCALAPPDATA"] = wine_path(os.path.join(self.home, "AppData", "Local"))
        return subprocess.run(list(launcher) + [exe] + args, env=env, input=stdin,
                              capture_output=True, text=True, timeout=300)

    def install_a(self):
        r = self.qil(ARGS.a, ["install"])
        self.assertEqual(r.returncode, 0, r.stderr)
        installed = os.path.join(self.home, ".local", "bin", "qil")
        self.assertTrue(os.path.exists(installed))
        return installed

    def tampered_release(self, change):
        """A copy of the release folder whose Linux entry `change` alters."""
        folder = os.path.join(self.tmp, "tampered")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(ARGS.release, folder)
        record = release_record(folder)
        change(folder, record["builds"]["linux-amd64"])
        with open(os.path.join(folder, "release.json"), "w") as f:
            json.dump(record, f)
        return folder

    def test_a_updates_to_b_which_runs_in_an_empty_root(self):
        a_version = self.qil(ARGS.a, ["version"]).stdout.split()[1]
        b_version = self.record["version"]
        installed = self.install_a()
        base = self.serve(ARGS.release)
        r = self.qil(installed, ["update"], base)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"Updated qil {a_version} -> {b_version}\n")
        self.assertEqual(self.qil(installed, ["version"]).stdout, f"qil {b_version}\n")
        with open(installed, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             self.record["builds"]["linux-amd64"]["sha256"])
        # The next start removed the file set aside.
        self.assertEqual(os.listdir(os.path.dirname(installed)), ["qil"])
        r = subprocess.run([os.path.join(SOURCE, "scripts", "check-empty-root"), installed,
                            ARGS.devserver], capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_tampered_build_or_wrong_signature_changes_nothing(self):
        def other_bytes(folder, build):
            # What a service that was broken into could offer: other bytes, their own digest.
            name = build["url"].rsplit("/", 1)[1]
            with open(os.path.join(folder, name), "ab") as f:
                f.write(b"\n#!/bin/sh\necho owned\n")
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            build["sha256"] = hashlib.sha256(data).hexdigest()
            build["size"] = len(data)

        def wrong_signature(folder, build):
            with open(os.path.join(folder, "SHA256SUMS.sig")) as f:
                build["signature"] = f.read()

        def no_signature(folder, build):
            del build["signature"]

        for change in (other_bytes, wrong_signature, no_signature):
            with self.subTest(change.__name__):
                installed = self.install_a()
                with open(installed, "rb") as f:
                    before = f.read()
                base = self.serve(self.tampered_release(change))
                r = self.qil(installed, ["update"], base)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.endswith(REFUSED), r.stderr)
                with open(installed, "rb") as f:
                    self.assertTrue(f.read() == before)
                self.assertEqual(os.listdir(os.path.dirname(installed)), ["qil"])

    def test_arm64_build_under_qemu(self):
        build = self.record["builds"].get("linux-arm64")
        if build is None:
            self.skipTest("the release has no linux-arm64 build (QIL_SKIP_ARM64)")
        qemu = shutil.which("qemu-aarch64-static") or shutil.which("qemu-aarch64")
        self.assertIsNotNone(qemu, "qemu-user is not installed")
        b_version = self.record["version"]
        exe = os.path.join(ARGS.release, build["url"].rsplit("/", 1)[1])
        with open(exe, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), build["sha256"])
        r = self.qil(exe, ["version"], launcher=[qemu])
        self.assertEqual((r.returncode, r.stdout), (0, f"qil {b_version}\n"), r.stderr)

        base = self.serve(ARGS.release)
        for flags in ([], ["--encrypt"]):
            with self.subTest(flags=flags):
                text = "arm64 round trip\n\u00e9t\u00e9 \U0001f600\n"
                r = self.qil(exe, ["--no-copy", "-t", "arm64"] + flags, base, [qemu], text)
                self.assertEqual(r.returncode, 0, r.stderr)
                link = r.stdout.strip()
                self.assertEqual("#" in link, bool(flags), link)
                r = self.qil(exe, ["get", link], base, launcher=[qemu])
                self.assertEqual((r.returncode, r.stdout), (0, text), r.stderr)

        # A later release whose arm64 entry is this very build: the arm64 program must pick its
        # own entry, not the amd64 one beside it, and accept its signature.
        later = os.path.join(self.tmp, "later")
        shutil.copytree(ARGS.release, later)
        record = release_record(later)
        record["version"] = "999.0.0"
        with open(os.path.join(later, "release.json"), "w") as f:
            json.dump(record, f)
        installed = os.path.join(self.tmp, "arm64", "qil")
        os.makedirs(os.path.dirname(installed))
        shutil.copy(exe, installed)
        r = self.qil(installed, ["update"], self.serve(later), launcher=[qemu])
        self.assertEqual((r.returncode, r.stdout),
                         (0, f"Updated qil {b_version} -> 999.0.0\n"), r.stderr)
        with open(installed, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), build["sha256"])

        r = subprocess.run([os.path.join(SOURCE, "scripts", "check-empty-root"), "--launcher",
                            qemu, exe, ARGS.devserver], capture_output=True, text=True,
                           timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_windows_build_updates_under_wine(self):
        if not ARGS.wine_a:
            self.skipTest("no Windows build A given (--wine-a)")
        exe = os.path.join(self.tmp, "app", "qil.exe")
        os.makedirs(os.path.dirname(exe))
        shutil.copy(ARGS.wine_a, exe)
        a_version = self.qil(exe, ["version"], wine=True).stdout.split()[1]
        base = self.serve(ARGS.release)
        r = self.qil(exe, ["update"], base, wine=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"Updated qil {a_version} -> {self.record['version']}\n")
        with open(exe, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             self.record["builds"]["windows-amd64"]["sha256"])
        # The release was recorded in this run's own configuration folder.
        with open(os.path.join(self.home, ".config", "quillnest", "config.json")) as f:
            self.assertEqual(json.load(f).get("latest_version"), self.record["version"])
        r = self.qil(exe, ["version"], wine=True)
        self.assertEqual(r.stdout.replace("\r", ""), f"qil {self.record['version']}\n")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--a", required=True)
    p.add_argument("--release", required=True)
    p.add_argument("--devserver", required=True)
    p.add_argument("--wine-a")
    p.add_argument("--wine-env", help="qil-winenv.exe, which sets the folders wine overrides")
    ARGS, rest = p.parse_known_args()
    ARGS.a, ARGS.release, ARGS.devserver = (os.path.abspath(x) for x in
                                            (ARGS.a, ARGS.release, ARGS.devserver))
    if ARGS.wine_env:
        ARGS.wine_env = os.path.abspath(ARGS.wine_env)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
