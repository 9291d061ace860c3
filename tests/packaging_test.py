#!/usr/bin/env python3
"""What ships around the binary: shell completions, the man page, the install layout, the .deb.

Usage: packaging_test.py --build DIR --version X.Y.Z [Completion|ManPage|Install|Deb]...
Exits 77 (skipped) when a suite needs a tool this machine lacks.
"""

import argparse
import gzip
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPLETIONS = os.path.join(SOURCE, "completions")
ARGS = None

# Every command word of the dispatch table, and the options of each command.
COMMAND_WORDS = ["help", "version", "upload", "up", "get", "cat", "open", "list", "ls",
                 "delete", "rm", "login", "logout", "update", "upgrade", "install"]
UPLOAD_OPTIONS = ["-t", "--title", "-s", "--syntax", "-e", "--expire", "-u", "--unlisted",
                  "--private", "--public", "-b", "--burn", "-x", "--encrypt", "-P", "--password",
                  "-f", "--folder", "--open", "--no-copy"]
GET_OPTIONS = ["-o", "--output", "-P", "--password"]
LIST_OPTIONS = ["-f", "--folder", "-n", "--limit", "--json"]
EXPIRE_CODES = ["N", "10M", "1H", "1D", "1W", "2W", "1M", "6M", "1Y"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=240, **kw)


def qil_binary():
    return os.path.join(ARGS.build, "qil")


class Sandbox:
    """A folder holding a few files for the completions to find."""

    FILES = ["notes.txt", "data.json", "-odd"]

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="qil-pkg-")
        for name in self.FILES:
            open(os.path.join(self.dir, name), "w").close()
        return self.dir

    def __exit__(self, *exc):
        shutil.rmtree(self.dir)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The shells may write history or variables under HOME: give them one of their own.
        cls.home = tempfile.mkdtemp(prefix="qil-home-")
        cls.env = dict(os.environ, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                       XDG_DATA_HOME=os.path.join(cls.home, ".local", "share"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home)

    # (words on the line, the last one being completed) -> the candidates, in any order.
    BASH_CASES = [
        (["qil", "ge"], ["get"]),
        (["qil", "lo"], ["login", "logout"]),
        (["qil", "no"], ["notes.txt"]),  # the implicit upload takes a file
        (["qil", ""], COMMAND_WORDS + ["notes.txt", "data.json", "-odd"]),
        (["qil", "-"], UPLOAD_OPTIONS + ["-h", "--help", "-v", "--version"]),
        (["qil", "--no"], ["--no-copy"]),
        (["qil", "get", "-"], GET_OPTIONS),
        (["qil", "cat", "--"], ["--output", "--password"]),
        (["qil", "list", "--"], ["--folder", "--limit", "--json"]),
        (["qil", "ls", "-"], LIST_OPTIONS),
        (["qil", "up", "-"], UPLOAD_OPTIONS),
        (["qil", "notes.txt", "--e"], ["--expire", "--encrypt"]),
        (["qil", "-e", ""], EXPIRE_CODES),
        (["qil", "-e", "1"], ["10M", "1H", "1D", "1W", "1M", "1Y"]),
        (["qil", "-x", "--expire", "=", "6"], ["6M"]),
        (["qil", "upload", "-s", "ja"], ["java", "javascript"]),
        (["qil", "-x", "da"], ["data.json"]),
        (["qil", "get", "AbC123", "-o", ""], ["notes.txt", "data.json", "-odd"]),
        (["qil", "get", "AbC123", "--output", "=", "n"], ["notes.txt"]),
        (["qil", "--", "-"], ["-odd"]),  # after "--" a word starting with "-" is a file
        (["qil", "-t", "--", "-"], UPLOAD_OPTIONS),  # that "--" was the title
        # Words that take free text or a paste id offer nothing, and never file names.
        (["qil", "get", ""], []),
        (["qil", "open", ""], []),
        (["qil", "delete", ""], []),
        (["qil", "-t", ""], []),
        (["qil", "get", "x", "-P", ""], []),
        (["qil", "list", "-n", ""], []),
        (["qil", "logout", "-"], []),
    ]

    def test_bash_completes_commands_options_and_files(self):
        if not shutil.which("bash"):
            self.skipTest("bash not installed")
        driver = r'''
            source "$1"; shift
            complete -p qil >/dev/null || { echo "not registered"; exit 3; }
            COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _qil
            printf '%s\n' "${COMPREPLY[@]}"
        '''
        with Sandbox() as box:
            for words, want in self.BASH_CASES:
                with self.subTest(line=" ".join(words)):
                    r = run(["bash", "--norc", "--noprofile", "-c", driver, "driver",
                             os.path.join(COMPLETIONS, "qil.bash")] + words, cwd=box,
                            env=self.env)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, "")
                    got = [w for w in r.stdout.split("\n") if w]
                    self.assertCountEqual(got, want)

    FISH_CASES = [
        ("qil ge", ["get"]),
        ("qil ", COMMAND_WORDS + Sandbox.FILES),
        ("qil get -", GET_OPTIONS),
        ("qil list --", ["--folder", "--limit", "--json"]),
        ("qil notes.txt --ex", ["--expire"]),
        ("qil -e ", EXPIRE_CODES),
        ("qil up -s py", ["python"]),
        ("qil get x -o no", ["notes.txt"]),
        ("qil open ", []),
        ("qil -x ", Sandbox.FILES),  # after an option the first word is a file
        # Only the first word names the command: these are uploads.
        ("qil up get -", UPLOAD_OPTIONS + ["-odd"]),
        ("qil notes.txt -f list -", UPLOAD_OPTIONS + ["-odd"]),
    ]

    def test_fish_completes_commands_options_and_files(self):
        if not shutil.which("fish"):
            self.skipTest("fish not installed")
        path = os.path.join(COMPLETIONS, "qil.fish")
        r = run(["fish", "--no-config", "-n", path], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Sandbox() as box:
            for line, want in self.FISH_CASES:
                with self.subTest(line=line):
                    r = run(["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                             path, line], cwd=box, env=self.env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    got = [w.split("\t")[0] for w in r.stdout.split("\n") if w]
                    self.assertCountEqual(got, want)

    def test_fish_describes_an_option_once_not_on_each_value(self):
        if not shutil.which("fish"):
            self.skipTest("fish not installed")
        path = os.path.join(COMPLETIONS, "qil.fish")

        def complete(line):
            r = run(["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                     path, line], env=self.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [w for w in r.stdout.split("\n") if w]

        self.assertIn("python", complete("qil -s "))
        self.assertEqual([w for w in complete("qil -s ") if "\t" in w], [])
        self.assertIn("--syntax\tsyntax (default: from the file extension)", complete("qil --sy"))

    ZSH_CASES = [
        ("qil ", COMMAND_WORDS + Sandbox.FILES),
        ("qil ge", ["get"]),
        ("qil -", UPLOAD_OPTIONS + ["-h", "--help", "-v", "--version", "-odd"]),
        ("qil -x ", Sandbox.FILES),
        ("qil notes.txt -", UPLOAD_OPTIONS),  # the file is given: options only
        ("qil up ", Sandbox.FILES),
        ("qil get x -", GET_OPTIONS),
        ("qil ls -", LIST_OPTIONS),
        ("qil -e ", EXPIRE_CODES),
        ("qil up -s py", ["python"]),
        ("qil get x -o no", ["notes.txt"]),
    ]

    @staticmethod
    def read_until_quiet(fd, until=None, quiet=0.4, limit=20.0):
        """What the terminal shows until it has been quiet for a moment (and `until` came)."""
        got = b""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], quiet)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
            elif until is None or until in got:
                break
        return got

    def test_zsh_completes_commands_options_and_files(self):
        # zsh completes only in its line editor: drive an interactive zsh on a terminal, ask it
        # to list the choices (list-choices never changes the line), and read the listing.
        if not shutil.which("zsh"):
            self.skipTest("zsh not installed")
        ansi = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
        with Sandbox() as box:
            pid, fd = pty.fork()
            if pid == 0:
                os.chdir(box)
                os.execve(shutil.which("zsh"), ["zsh", "-f", "-i"],
                          dict(self.env, TERM="xterm", PATH="/usr/bin:/bin"))
            try:
                os.write(fd, ("stty columns 250 rows 100; PS1='> '; fpath=(%s $fpath); "
                              "autoload -U compinit; compinit -u -D; "
                              "zstyle ':completion:*' verbose no; LISTMAX=0; "
                              "bindkey '^D' list-choices; print READY-$((1+1))\n"
                              % COMPLETIONS).encode())
                self.assertIn(b"READY-2", self.read_until_quiet(fd, until=b"READY-2"))
                # The first completion loads the completion system's functions: out of the way.
                os.write(fd, b"qil \x04")
                self.read_until_quiet(fd, until=b"\x1b[A")
                os.write(fd, b"\x15print DONE-$((1+1))\n")
                self.read_until_quiet(fd, until=b"DONE-2")
                for n, (line, want) in enumerate(self.ZSH_CASES):
                    with self.subTest(line=line):
                        os.write(fd, line.encode())
                        self.read_until_quiet(fd)
                        os.write(fd, b"\x04")
                        # The listing, up to where the editor moves back up to its line.
                        shown = self.read_until_quiet(fd, until=b"\x1b[A").split(b"\x1b[A")[0]
                        words = ansi.sub(b" ", shown).decode(errors="replace").split()
                        got = [w for w in words if w not in line.split()]
                        os.write(fd, b"\x15print DONE-$((%d+1000))\n" % n)
                        self.read_until_quiet(fd, until=b"DONE-%d" % (n + 1000))
                        self.assertCountEqual(got, want)
            finally:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                os.close(fd)

    def test_zsh_completion_parses(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh not installed")
        r = run(["zsh", "-n", os.path.join(COMPLETIONS, "_qil")], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(COMPLETIONS, "_qil")) as f:
            self.assertTrue(f.readline().startswith("#compdef qil"))

    def test_every_completion_knows_every_option_and_command(self):
        # A new option or command must reach all four shells.
        words = set(COMMAND_WORDS + UPLOAD_OPTIONS + GET_OPTIONS + LIST_OPTIONS + EXPIRE_CODES)
        for name in ["qil.bash", "_qil", "qil.fish", "qil.ps1"]:
            with open(os.path.join(COMPLETIONS, name)) as f:
                text = f.read()
            # fish writes options as "-s t -l title"; the others spell them out.
            tokens = set(re.findall(r"[-\w]+", text))
            if name == "qil.fish":
                tokens |= {"-" + s for s in re.findall(r"-s (\w)", text)}
                tokens |= {"--" + s for s in re.findall(r"-l ([-\w]+)", text)}
            for word in sorted(words):
                with self.subTest(file=name, word=word):
                    self.assertIn(word, tokens)

    def test_help_text_names_only_what_the_completions_know(self):
        # The help text is the user's reference: a command or option added there must be added
        # to the lists above, which the other tests hold every shell and the man page to.
        r = run([qil_binary(), "help"], env=dict(os.environ, QIL_NO_UPDATE_CHECK="1"))
        self.assertEqual(r.returncode, 0)
        options = set(re.findall(r"(?<![\w-])(--?[a-zA-Z][-a-zA-Z]*)", r.stdout))
        self.assertTrue({"-t", "--no-copy", "--folder"} <= options, options)
        self.assertTrue(options <= set(UPLOAD_OPTIONS + GET_OPTIONS + LIST_OPTIONS), options)
        commands = set(re.findall(r"(?m)^\s+qil ([a-z]+)", r.stdout))
        self.assertTrue({"get", "list", "install"} <= commands, commands)
        self.assertTrue(commands <= set(COMMAND_WORDS), commands)


class ManPage(unittest.TestCase):
    def setUp(self):
        self.page = os.path.join(ARGS.build, "man", "qil.1")
        with open(self.page) as f:
            self.text = f.read()

    def test_renders_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("groff not installed")
        r = run(["groff", "-man", "-ww", "-z", self.page])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = run(["groff", "-man", "-ww", "-z", os.path.join(SOURCE, "man", "qil.1")])
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_title_line_carries_the_project_version(self):
        th = [l for l in self.text.splitlines() if l.startswith(".TH ")]
        self.assertEqual(len(th), 1)
        self.assertIn('"qil %s"' % ARGS.version, th[0])

    def test_documents_every_command_option_variable_and_status(self):
        if not shutil.which("groff"):
            self.skipTest("groff not installed")
        r = run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", self.page],
                env=dict(os.environ, GROFF_NO_SGR="1"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
        wanted = (COMMAND_WORDS + UPLOAD_OPTIONS + GET_OPTIONS + LIST_OPTIONS + EXPIRE_CODES +
                  ["QUILLNEST_URL", "QIL_NO_UPDATE_CHECK", "XDG_CONFIG_HOME", "HOME",
                   "SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "http_proxy", "no_proxy",
                   "DISPLAY", "WAYLAND_DISPLAY", "WSL_DISTRO_NAME", "LOCALAPPDATA", "AppData",
                   "quillnest/config.json", "~/.local/bin/qil", ".new", ".old",
                   "EXIT STATUS", "https://quillnest.com"])
        for word in wanted:
            with self.subTest(word=word):
                self.assertRegex(shown, r"(?<![\w-])%s(?![\w])" % re.escape(word))


class Install(unittest.TestCase):
    def test_install_lays_out_program_completions_and_man_page(self):
        with tempfile.TemporaryDirectory(prefix="qil-prefix-") as prefix:
            r = run(["cmake", "--install", ARGS.build, "--prefix", prefix])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            layout = {
                "bin/qil": "qil",
                "share/bash-completion/completions/qil": "qil.bash",
                "share/zsh/vendor-completions/_qil": "_qil",
                "share/fish/vendor_completions.d/qil.fish": "qil.fish",
                "share/qil/completions/qil.ps1": "qil.ps1",
                "share/man/man1/qil.1.gz": None,
            }
            for rel, source in layout.items():
                with self.subTest(path=rel):
                    path = os.path.join(prefix, rel)
                    self.assertTrue(os.path.isfile(path), path)
                    if source and rel != "bin/qil":
                        with open(path) as a, open(os.path.join(COMPLETIONS, source)) as b:
                            self.assertEqual(a.read(), b.read())
            with gzip.open(os.path.join(prefix, "share/man/man1/qil.1.gz"), "rt") as a, \
                    open(os.path.join(ARGS.build, "man", "qil.1")) as b:
                self.assertEqual(a.read(), b.read())
            exe = os.path.join(prefix, "bin", "qil")
            self.assertTrue(os.access(exe, os.X_OK))
            r = run([exe, "version"])
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "qil %s\n" % ARGS.version, ""))
            if shutil.which("man"):
                r = run(["man", "-M", os.path.join(prefix, "share", "man"), "-w", "qil"])
                self.assertEqual(r.stdout.strip(), os.path.join(prefix, "share/man/man1/qil.1.gz"))


class Deb(unittest.TestCase):
    def test_deb_has_version_dependencies_and_files(self):
        with tempfile.TemporaryDirectory(prefix="qil-deb-") as out:
            r = run(["cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
                     "-G", "DEB", "-B", out])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            debs = [f for f in os.listdir(out) if f.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(out))
            deb = os.path.join(out, debs[0])
            self.assertTrue(debs[0].startswith("qil_%s_" % ARGS.version), debs[0])

            fields = {}
            for name in ["Package", "Version", "Architecture", "Depends", "Recommends"]:
                fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
            self.assertEqual(fields["Package"], "qil")
            self.assertEqual(fields["Version"], ARGS.version)
            arch = run(["dpkg", "--print-architecture"]).stdout.strip()
            self.assertEqual(fields["Architecture"], arch)
            # Worked out by dpkg-shlibdeps from what the binary links, with versions.
            depends = fields["Depends"]
            for lib in ["libc6", "libcurl4", "libssl3", "libstdc++6"]:
                self.assertRegex(depends, r"(^|, )%s \(>= [^)]+\)" % re.escape(lib))
            self.assertIn("ca-certificates", fields["Recommends"])

            listing = run(["dpkg-deb", "-c", deb]).stdout
            for rel in ["./usr/bin/qil", "./usr/share/bash-completion/completions/qil",
                        "./usr/share/zsh/vendor-completions/_qil",
                        "./usr/share/fish/vendor_completions.d/qil.fish",
                        "./usr/share/man/man1/qil.1.gz"]:
                self.assertRegex(listing, r"\s%s\n" % re.escape(rel))

            root = os.path.join(out, "root")
            self.assertEqual(run(["dpkg-deb", "-x", deb, root]).returncode, 0)
            r = run([os.path.join(root, "usr/bin/qil"), "--version"])
            self.assertEqual(r.stdout, "qil %s\n" % ARGS.version)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("suites", nargs="*", default=["Completion", "ManPage", "Install", "Deb"])
    ARGS = parser.parse_args()
    if "Deb" in ARGS.suites:
        missing = [t for t in ["dpkg-deb", "dpkg-shlibdeps", "file", "cpack"] if not shutil.which(t)]
        if missing:
            print("skipped: needs " + " ".join(missing))
            sys.exit(77)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(name, sys.modules[__name__])
                               for name in ARGS.suites)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
