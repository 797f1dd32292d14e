#!/usr/bin/env python3
"""tessimeter-report's manual page and bash completion against its usage text.

Run by CTest with TESSIMETER_REPORT, TESSIMETER_SOURCE_DIR and TESSIMETER_REPORT_MANUAL in the
environment; the examples of the manual run in docs/examples_test.sh."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

REPORT = os.environ["TESSIMETER_REPORT"]
SOURCE = os.environ["TESSIMETER_SOURCE_DIR"]
MANUAL = os.environ["TESSIMETER_REPORT_MANUAL"]
COMPLETION = os.path.join(SOURCE, "packaging", "tessimeter-report.bash")


def usage_options():
    """(short letter or None, long name, takes an argument) from the usage text's option lines."""
    usage = subprocess.run([REPORT, "--help"], capture_output=True, check=True).stderr.decode()
    line = re.compile(r"^  (?:-(.)|  ) --([a-z-]+)( [^ ]+)?  +\S.*$")
    options = set()
    for text in usage.splitlines():
        if not text.startswith("  "):
            continue
        m = line.match(text)
        if text.lstrip().startswith("-"):
            assert m, "usage line not understood: " + text
            options.add((m.group(1), m.group(2), m.group(3) is not None))
    return options


class Manual(unittest.TestCase):
    def test_lists_the_options_of_the_usage_text(self):
        tag = re.compile(r"^(?:\\fB\\-(.)\\fR, )?\\fB\\-\\-([a-z\\-]+)\\fR( \\fI[a-z./,]+\\fR)?$")
        with open(MANUAL) as f:
            lines = f.read().splitlines()
        manual, in_options = set(), False
        for i, text in enumerate(lines):
            if text.startswith(".SH"):
                in_options = text == ".SH OPTIONS"
            if in_options and text == ".TP":
                m = tag.match(lines[i + 1])
                self.assertTrue(m, "option tag not understood: " + lines[i + 1])
                manual.add((m.group(1), m.group(2).replace("\\-", "-"), m.group(3) is not None))
        usage = usage_options()
        self.assertEqual(len(usage), 25)
        self.assertEqual(sorted(manual, key=str), sorted(usage, key=str))

    def test_names_the_program_version(self):
        version = subprocess.run([REPORT, "-V"], capture_output=True, check=True).stderr.decode()
        number = re.match(r"^\S+ (\S+) ", version).group(1)
        with open(MANUAL) as f:
            self.assertIn('"tessimeter-report %s"' % number, f.read())

    def test_formats_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("no groff")
        result = subprocess.run(["groff", "-man", "-ww", "-z", MANUAL], capture_output=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")


class Completion(unittest.TestCase):
    def complete(self, folder, words):
        script = "cd '%s' && source '%s' && COMP_WORDS=(tessimeter-report %s) && " \
                 "COMP_CWORD=%d; _tessimeter_report; printf '%%s\\n' \"${COMPREPLY[@]}\"" % (
                     folder, COMPLETION, " ".join("'%s'" % w for w in words), len(words))
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                                capture_output=True, check=True)
        return sorted(line for line in result.stdout.decode().split("\n") if line)

    def setUp(self):
        if not shutil.which("bash"):
            self.skipTest("no bash")
        self.dir = tempfile.mkdtemp(prefix="tessimeter-report-completion-")
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("a.png", "B.PNG", "notes.txt", "-x"):
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "sub"))

    def test_offers_every_option_of_the_usage_text(self):
        # Short letters as written, long names with "=" when they take an argument. The folder
        # holds a file named "-x": "-?" must not be globbed into it.
        expected = []
        for short, name, argument in usage_options():
            if short:
                expected.append("-" + short)
            expected.append("--" + name + ("=" if argument else ""))
        self.assertEqual(self.complete(self.dir, ["-"]), sorted(expected))

    def test_offers_what_each_place_takes(self):
        pictures = ["B.PNG", "a.png", "sub"]
        everything = ["-x", "B.PNG", "a.png", "notes.txt", "sub"]
        rows = [
            (["--gr"], ["--grids="]),
            (["--no"], ["--no-edge", "--no-header"]),
            ([""], pictures),
            (["--csv", "a"], ["a.png"]),
            (["-e", "-j", ""], []),
            (["--plot", ""], everything),
            (["--counts-csv", "=", "n"], ["notes.txt"]),
            (["--crop", ""], []),
            (["-m", "#"], []),
            (["--part", "=", ""], []),
            (["a.png", ""], pictures),
        ]
        for words, expected in rows:
            with self.subTest(words=words):
                self.assertEqual(self.complete(self.dir, words), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
