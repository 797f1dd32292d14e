#!/usr/bin/env python3
"""tessimeter-report from the outside: its CSV read by Python's csv module, its SVG by an XML
parser (and rsvg-convert where installed), batches with broken and missing files, names from
standard input, odd names, and parts of a list joined back into one table.

Run by CTest with TESSIMETER_REPORT, TESSIMETER and TESSIMETER_SOURCE_DIR in the environment."""

import csv
import io
import math
import os
import resource
import signal
import shutil
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

REPORT = os.environ["TESSIMETER_REPORT"]
TESSIMETER = os.environ["TESSIMETER"]
SOURCE = os.environ["TESSIMETER_SOURCE_DIR"]
EXAMPLES = sorted(os.path.join(SOURCE, "examples", name)
                  for name in os.listdir(os.path.join(SOURCE, "examples")) if name.endswith(".png"))
BROKEN = os.path.join(SOURCE, "testing", "pngsuite", "xcrn0g04.png")
TINY = os.path.join(SOURCE, "testing", "pngsuite", "s04n3p01.png")  # 4 x 4 pixels
SVG = "{http://www.w3.org/2000/svg}"

COLUMNS = ("file,width,height,levels,start,end,dimension,intercept,r2,stderr,ci_low,ci_high,"
           "suggested_start,suggested_end,suggested_dimension,warnings,error").split(",")
# The whole header, pinned: other programs join and compare these files by column.
HEADER = ("file,width,height,levels,start,end,dimension,intercept,r2,stderr,ci_low,ci_high,"
          "suggested_start,suggested_end,suggested_dimension,warnings,error,"
          "suggested_stderr,suggested_ci_low,suggested_ci_high,suggested_r2,suggested_reason,"
          "common_start,common_end,common_dimension,common_stderr,common_ci_low,common_ci_high,"
          "near_background_tolerance,depth,mean_lacunarity,"
          "version,background,tolerance,alpha,edge,crop,grids,common_range,threshold,"
          "grid_dimension,grid_spread,counts,min_counts")


def run(words, stdin=b""):
    return subprocess.run([REPORT] + words, input=stdin, capture_output=True, timeout=300)


def table(data):
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tessimeter-report-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_csv_against_tessimeter_with_broken_and_missing_files(self):
        missing = os.path.join(self.dir, "missing.png")
        names = EXAMPLES[:3] + [BROKEN] + EXAMPLES[3:] + [missing, TINY]
        result = run(["--csv", "-j", "3"] + names)
        self.assertEqual(result.returncode, 1, result.stderr)
        header = result.stdout.split(b"\n", 1)[0].decode().split(",")
        self.assertEqual(header[:len(COLUMNS)], COLUMNS)
        rows = table(result.stdout)
        self.assertEqual([r["file"] for r in rows], names)
        for row in rows:
            for value in row.values():
                self.assertNotIn(value.lower(), ("nan", "inf", "-inf"))
            name = row["file"]
            if name in (BROKEN, missing):
                self.assertNotEqual(row["error"], "", name)
                self.assertEqual(row["dimension"], "")
                self.assertIn(name.encode(), result.stderr)
                continue
            self.assertEqual(row["error"], "", name)
            counts = subprocess.run([TESSIMETER, "-v", "-i", name], capture_output=True,
                                    check=True).stdout.decode().split()
            self.assertEqual(row["counts"].split(";"), counts[1::2], name)
            self.assertEqual(int(row["levels"]), len(counts) // 2)
            if name == TINY:
                self.assertEqual(row["dimension"], "")
                self.assertIn("too-small", row["warnings"].split(";"))
                continue
            plain = subprocess.run([TESSIMETER, "-i", name], capture_output=True,
                                   check=True).stdout.decode().strip()
            self.assertEqual("%g" % float(row["dimension"]), plain, name)
            low, high, d = float(row["ci_low"]), float(row["ci_high"]), float(row["dimension"])
            self.assertLessEqual(low, d)
            self.assertLessEqual(d, high)

    def test_a_picture_too_small_is_not_a_failure(self):
        result = run(["--csv", TINY])
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run([TINY])
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"too-small", result.stdout)

    def odd_pictures(self):
        names = ["a b.png", "c,d.png", 'e"f".png', "g\nh.png", "caf\u00e9.png", "-dash.png"]
        paths = []
        for name in names:
            path = os.path.join(self.dir, name)
            shutil.copy(EXAMPLES[0], path)
            paths.append(path)
        return paths

    def test_odd_names_from_the_command_line_and_standard_input(self):
        paths = self.odd_pictures()
        by_words = run(["--csv", "--"] + paths)
        self.assertEqual(by_words.returncode, 0, by_words.stderr)
        self.assertEqual([r["file"] for r in table(by_words.stdout)], paths)
        by_nul = run(["--csv", "-0", "-"], stdin=b"".join(p.encode() + b"\0" for p in paths))
        self.assertEqual(by_nul.stdout, by_words.stdout)
        lines = [p for p in paths if "\n" not in p]
        by_lines = run(["--csv", "-"], stdin=b"".join(p.encode() + b"\n" for p in lines))
        self.assertEqual([r["file"] for r in table(by_lines.stdout)], lines)

    def test_parts_join_into_one_run(self):
        paths = self.odd_pictures() + EXAMPLES + [BROKEN, os.path.join(self.dir, "gone.png")]
        listing = b"".join(p.encode() + b"\0" for p in paths)
        whole_counts = os.path.join(self.dir, "whole-counts.csv")
        whole = run(["--csv", "-j", "4", "-0", "--counts-csv", whole_counts, "-"], stdin=listing)
        self.assertEqual(whole.returncode, 1)
        for parts in (1, 3, 5, len(paths) + 2):
            joined, joined_counts, statuses = b"", b"", []
            for k in range(1, parts + 1):
                counts = os.path.join(self.dir, "counts-%d.csv" % k)
                header = [] if k == 1 else ["--no-header"]
                part = run(["--csv", "-0", "-j", "2", "--part", "%d/%d" % (k, parts),
                            "--counts-csv", counts] + header + ["-"], stdin=listing)
                statuses.append(part.returncode)
                joined += part.stdout
                with open(counts, "rb") as f:
                    joined_counts += f.read()
            self.assertEqual(joined, whole.stdout, parts)
            with open(whole_counts, "rb") as f:
                self.assertEqual(joined_counts, f.read(), parts)
            self.assertIn(1, statuses)

    def test_common_range_auto_equals_parts_given_its_range(self):
        # A study of the examples: one range for all, named in every row; the parts given that
        # range join byte for byte into the whole run.
        whole = run(["--csv", "--common-range", "auto"] + EXAMPLES)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        rows = table(whole.stdout)
        common = {r["common_range"] for r in rows}
        self.assertEqual(len(common), 1)
        start, end = (int(v) for v in common.pop().split(","))
        self.assertGreaterEqual(end - start, 3)
        for r in rows:
            self.assertEqual((r["common_start"], r["common_end"]), (str(start), str(end)))
            outside = "common-range-outside" in r["warnings"].split(";")
            self.assertEqual(r["common_dimension"] == "", outside, r["file"])
        joined = b""
        for k in (1, 2, 3):
            header = [] if k == 1 else ["--no-header"]
            part = run(["--csv", "--common-range", "%d,%d" % (start, end), "--part", "%d/3" % k]
                       + header + EXAMPLES)
            joined += part.stdout
        self.assertEqual(joined, whole.stdout)
        # The text report ends with the summary of the one folder.
        text = run(["--common-range", "%d,%d" % (start, end)] + EXAMPLES).stdout.decode()
        summary = text.rsplit("summary per folder over the common range:\n", 1)[1]
        self.assertTrue(summary.startswith("  %s: " % os.path.dirname(EXAMPLES[0])), summary)
        self.assertEqual(summary.count("\n"), 1)

    def test_header_is_pinned_and_the_manual_prints_it_whole(self):
        self.assertEqual(run(["--csv", TINY]).stdout.split(b"\n", 1)[0].decode(), HEADER)
        with open(os.path.join(SOURCE, "docs", "tessimeter-report.1.in"), encoding="utf-8") as f:
            manual = f.read()
        block = manual.split(".IP \\(bu 2\nThe columns, in this order", 1)[1]
        block = block.split(".EX\n", 1)[1].split("\n.EE", 1)[0]
        self.assertEqual(block.replace("\n", ""), HEADER)

    def test_methods_paragraph_names_the_settings(self):
        result = run(["--methods", "--tolerance", "12", "--grids", "4"])
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        for part in ("tessimeter-report", "#ffffff", "more than 12", "at 4 grid positions",
                     "1.96 standard errors"):
            self.assertIn(part, text)
        self.assertEqual(text.count("\n"), 1)

    def test_plot_points_and_line_match_counts_and_fit(self):
        names = [os.path.join(SOURCE, "examples", n) for n in ("koch.png", "hilbert.png")]
        pattern = os.path.join(self.dir, "plot-%s.svg")
        result = run(["--csv", "--plot", pattern, "-r", "2", "-R", "6"] + names + [BROKEN])
        self.assertEqual(result.returncode, 1)
        rows = {r["file"]: r for r in table(result.stdout)}
        self.assertFalse(os.path.exists(os.path.join(self.dir, "plot-xcrn0g04.svg")))
        for name in names:
            row = rows[name]
            path = os.path.join(self.dir, "plot-" + os.path.basename(name)[:-4] + ".svg")
            root = ET.parse(path).getroot()
            self.assertEqual(root.tag, SVG + "svg")
            self.assertIn("tessimeter-report", root.find(SVG + "metadata").text)
            title = root.find(SVG + "title").text
            self.assertTrue(title.startswith(os.path.basename(name)), title)
            # The title leads with the suggested dimension, to 4 digits, else the fit's.
            shown = row["suggested_dimension"] or row["dimension"]
            self.assertIn("D = %#.4g" % float(shown), title)

            def axis(cls, attr):
                ticks = [t for t in root.iter(SVG + "text") if t.get("class") == cls]
                (a, va), (b, vb) = [(float(t.get(attr)), math.log2(float(t.text)))
                                    for t in (ticks[0], ticks[-1])]
                return lambda pixel: va + (pixel - a) * (vb - va) / (b - a)
            level_at, log_count_at = axis("xtick", "x"), axis("ytick", "y")
            counts = [int(c) for c in row["counts"].split(";")]
            points = [c for c in root.iter(SVG + "circle") if c.get("class") == "point"]
            self.assertEqual(len(points), sum(1 for c in counts if c > 0))
            for p in points:
                k = level_at(float(p.get("cx")))
                self.assertAlmostEqual(k, round(k), delta=0.01)
                self.assertAlmostEqual(log_count_at(float(p.get("cy"))),
                                       math.log2(counts[round(k)]), delta=0.05)
            fit = [l for l in root.iter(SVG + "line") if l.get("class") == "fit"]
            self.assertEqual(len(fit), 1)
            d, b = float(row["dimension"]), float(row["intercept"])
            for x, y, level in (("x1", "y1", 2), ("x2", "y2", 6)):
                self.assertAlmostEqual(level_at(float(fit[0].get(x))), level, delta=0.01)
                self.assertAlmostEqual(log_count_at(float(fit[0].get(y))), b - d * level,
                                       delta=0.05)
            suggested = [r for r in root.iter(SVG + "rect") if r.get("class") == "suggested"]
            self.assertEqual(len(suggested), 1 if row["suggested_start"] else 0)

    def test_plots_render(self):
        if not shutil.which("rsvg-convert"):
            self.skipTest("rsvg-convert is not installed (Debian: librsvg2-bin)")
        names = self.odd_pictures() + [TINY, os.path.join(SOURCE, "examples", "hilbert.png")]
        result = run(["--plot", os.path.join(self.dir, "%n.svg"), "--grids", "4"] + names)
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in range(1, len(names) + 1):
            svg = os.path.join(self.dir, "%d.svg" % n)
            rendered = subprocess.run(["rsvg-convert", "-o", svg + ".png", svg],
                                      capture_output=True, timeout=60)
            self.assertEqual(rendered.returncode, 0, rendered.stderr)
            self.assertEqual(rendered.stderr, b"")
            with open(svg + ".png", "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_nul_in_a_line_of_the_list_is_an_error_row(self):
        koch = os.path.join(SOURCE, "examples", "koch.png")
        result = run(["--csv", "-"], stdin=koch.encode() + b"\0x.png\n" + koch.encode() + b"\n")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertNotIn(b"\0", result.stdout)
        rows = table(result.stdout)
        self.assertEqual([r["file"] for r in rows], [koch + "\\0x.png", koch])
        self.assertEqual(rows[0]["dimension"], "")
        self.assertIn("NUL", rows[0]["error"])
        self.assertEqual(rows[1]["error"], "")
        self.assertIn(koch.encode() + b"\\0x.png: the name holds a NUL byte", result.stderr)

    def test_stops_at_the_first_failed_write(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        names = [os.path.join(SOURCE, "examples", "koch.png")] * 40
        plots = os.path.join(self.dir, "plots")
        os.mkdir(plots)
        counts = os.path.join(self.dir, "counts.csv")
        with open(counts, "wb") as f:
            f.write(b"kept\n")
        with open("/dev/full", "wb") as full:
            result = subprocess.run(
                [REPORT, "--csv", "-j", "2", "--counts-csv", counts, "--plot",
                 os.path.join(plots, "%n.svg")] + names, stdout=full, capture_output=False,
                stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"tessimeter-report: error: couldn't write the results\n"
                         .replace(b"tessimeter-report", REPORT.encode()))
        self.assertEqual(os.listdir(plots), [])
        with open(counts, "rb") as f:
            self.assertEqual(f.read(), b"kept\n")  # the old file stands; no half of a new one
        self.assertEqual(sorted(os.listdir(self.dir)), ["counts.csv", "plots"])

    def test_a_signal_leaves_whole_plots_and_no_temporary_files(self):
        hilbert = os.path.join(SOURCE, "examples", "hilbert.png")
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal_number):
                plots = tempfile.mkdtemp(dir=self.dir)
                counts = os.path.join(plots, "counts.csv")
                process = subprocess.Popen(
                    [REPORT, "--grids", "16", "--counts-csv", counts, "--plot",
                     os.path.join(plots, "%n.svg")] + [hilbert] * 400,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    # A shell's background job starts with SIGINT ignored.
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                while len(os.listdir(plots)) < 4 and process.poll() is None:
                    time.sleep(0.001)
                process.send_signal(signal_number)
                process.wait(timeout=300)
                self.assertEqual(process.returncode, -signal_number)
                left = sorted(os.listdir(plots))
                self.assertNotIn("counts.csv", left)
                for name in left:
                    self.assertRegex(name, r"^\d+\.svg$")
                    ET.parse(os.path.join(plots, name))  # whole XML

    def test_threads_that_cannot_start_leave_the_work_to_the_others(self):
        def little_address_space():
            # Room for the program and a few thread stacks, not for 60.
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        probe = subprocess.run([REPORT, "-V"], capture_output=True, preexec_fn=little_address_space)
        if probe.returncode != 0:
            self.skipTest("this build (a sanitizer's?) does not start in 256 MB of addresses")
        names = [os.path.join(SOURCE, "examples", "koch.png")] * 60
        expected = run(["--csv", "-j", "1"] + names)
        # The budget keeps the pictures' own memory small, whatever the threads.
        result = subprocess.run([REPORT, "--csv", "-j", "4096", "--memory", "16M"] + names,
                                capture_output=True, preexec_fn=little_address_space, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, expected.stdout)

    def test_usage_statuses_and_streams(self):
        cases = [
            (["--help"], 0), (["-?"], 0), (["-V"], 0), (["--bogus", TINY], 2), ([], 2),
            (["-r", "3", "-R", "3", TINY], 2), (["--part", "0/3", TINY], 2),
            (["--part", "4/3", TINY], 2), (["--tolerance", "256", TINY], 2),
            (["--memory", "12Q", TINY], 2), (["--crop", "1,2,3", TINY], 2),
            (["-m", "#12", TINY], 2), (["-j", "0", TINY], 2), (["--plot", "%d.svg", TINY], 2),
            (["--plot", os.path.join(self.dir, "same.svg"), TINY, TINY], 2),
            (["--common-range", "3,3", TINY], 2), (["--common-range", "some", TINY], 2),
        ]
        for words, status in cases:
            with self.subTest(words=words):
                result = run(words)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertNotEqual(result.stderr, b"")
        self.assertTrue(run(["-V"]).stderr.startswith(b"%s " % REPORT.encode()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
