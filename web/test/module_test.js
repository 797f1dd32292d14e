// The WebAssembly module under Node against the native tessimeter: the same counts, dimension
// and errors for the examples, the conformance suite, the hostile files and random pictures.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("fs");
const os = require("os");
const path = require("path");
const support = require("./support.js");

const optionSets = [
  { args: [], options: {} },
  { args: ["-e"], options: { edge: true } },
  { args: ["-r", "0", "-R", "4"], options: { start: 0, end: 4 } },
  { args: ["-m", "#000"], options: { background: 0x000000 } },
];

// tessimeter-report's options for the same settings.
const reportSets = [
  { args: [], options: {} },
  { args: ["-e", "-r", "0", "-R", "4"], options: { edge: true, start: 0, end: 4 } },
  { args: ["-m", "#000", "--tolerance", "40", "--grids", "4"], options: { background: 0, tolerance: 40, grids: 4 } },
  { args: ["--alpha", "-r", "2", "-R", "5"], options: { alpha: true, start: 2, end: 5 } },
  { args: ["--threshold", "otsu", "-e"], options: { threshold: 256, edge: true } },
  { args: ["-m", "#000", "--threshold", "100"], options: { background: 0, threshold: 100 } },
];

// The module's CSV for files named by their bare names, against tessimeter-report --csv run in
// their folder on the same names.
async function compareCsv(m, folder, names) {
  for (const set of reportSets) {
    const label = set.args.join(" ");
    const report = await support.runNativeAsync("tessimeter-report", [...set.args, "--csv", "-j", "2", ...names], folder);
    const header = m.ccall("tm_csv_header", "string", [], []);
    // Every other file as the picture shown, which keeps its levels: the same row either way.
    const rows = names.map((name, i) => measure(m, path.join(folder, name), set.options, i % 2 === 1).csv);
    assert.strictEqual(header + rows.join(""), report.stdout, label);
  }
}

// The module's answer for one file: the measurement's JSON with the report's CSV row beside it,
// and whether the level view kept the picture (with keep).
function measure(m, file, options, keep = false) {
  // The module's own defaults, which the page's controls start from.
  const d = JSON.parse(m.ccall("tm_defaults", "string", [], []));
  const o = { ...d, background: Number.parseInt(d.background.slice(1), 16), ...options };
  m.FS.writeFile("/input.png", fs.readFileSync(file));
  m.ccall("tm_set_threshold", null, ["number"], [o.threshold ?? -1]);
  const json = m.ccall(
    "tm_measure",
    "string",
    ["string", "string", "number", "number", "number", "number", "number", "number", "number", "number"],
    [
      "/input.png",
      path.basename(file),
      o.background,
      o.alpha ? 1 : 0,
      o.edge ? 1 : 0,
      o.start,
      o.end,
      o.tolerance,
      o.grids,
      keep ? 1 : 0,
    ],
  );
  const answer = JSON.parse(json);
  // The module moves a file it keeps for the level view away.
  assert.strictEqual(m.FS.analyzePath("/input.png").exists, !answer.view);
  if (!answer.view) m.FS.unlink("/input.png");
  return { ...answer.measurement, csv: answer.csv, view: answer.view };
}

// What the native program says: its counts and dimension, or the message it ended with.
async function nativeResult(file, args) {
  const counts = await support.runNativeAsync("tessimeter", [...args, "-v", "-i", file]);
  if (counts.status !== 0) return { error: counts.stderr.trim().split("\n").pop() };
  const plain = await support.runNativeAsync("tessimeter", [...args, "-i", file]);
  return {
    counts: counts.stdout.trim().split("\n").map((line) => Number(line.split(" ")[1])),
    dimension: plain.status === 0 ? plain.stdout.trim() : null,
  };
}

// The native results come first, several programs at a time: a process holding a grown module
// starts others slowly.
async function nativeResults(files, sets) {
  const jobs = files.flatMap((file) => sets.map((set) => () => nativeResult(file, set.args)));
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const n = next++;
      results[n] = await jobs[n]();
    }
  };
  await Promise.all(Array.from({ length: os.cpus().length }, worker));
  return files.map((_, i) => results.slice(i * sets.length, (i + 1) * sets.length));
}

function compareAll(m, files, native, sets) {
  let compared = 0;
  for (const [i, file] of files.entries())
    for (const [j, set] of sets.entries()) {
      const label = `${[...set.args, "-i", path.basename(file)].join(" ")}`;
      const expected = native[i][j];
      const actual = measure(m, file, set.options);
      if (expected.error) {
        // The core's reader says why where tessimeter says "couldn't read input".
        if (expected.error.includes("too large"))
          assert.strictEqual(`tessimeter: error: ${actual.error}`, expected.error, label);
        else assert.notStrictEqual(actual.error, "", label);
      } else {
        assert.strictEqual(actual.error, "", label);
        assert.deepStrictEqual(actual.counts, expected.counts, label);
        assert.strictEqual(actual.text.dimension, expected.dimension, label);
        // A range the picture cannot take: tessimeter ends with an error, the core says so.
        if (expected.dimension === null) assert.ok(actual.warnings.includes("too-small"), label);
      }
      compared++;
    }
  return compared;
}

// The level view keeps the picture measured with keep, whatever is measured after it, and draws
// each of its levels as tessimeter -o does; a file that cannot be read leaves it empty.
function compareView(m, files, folder) {
  let drawn = 0;
  for (const [args, options] of [[[], {}], [["-e"], { edge: true }]])
    for (const file of files) {
      const label = `${[...args, "-i", path.basename(file)].join(" ")}`;
      const kept = measure(m, file, options, true);
      assert.ok(kept.view, label);
      if (!kept.fitted) continue; // tessimeter ends with an error before drawing
      assert.strictEqual(measure(m, files[0], options).view, false, label);
      assert.strictEqual(m.ccall("tm_view_width", "number", [], []), kept.width, label);
      assert.strictEqual(m.ccall("tm_view_height", "number", [], []), kept.height, label);
      const levels = m.ccall("tm_view_levels", "number", [], []);
      assert.strictEqual(levels, kept.counts.length, label);
      const prefix = path.join(folder, "overlay");
      assert.strictEqual(support.runNative("tessimeter", [...args, "-i", file, "-o", prefix]).status, 0, label);
      for (let level = 0; level < levels; level++) {
        const expected = support.decodeRgbPng(`${prefix}.${String(level).padStart(2, "0")}.png`);
        const pointer = m.ccall("tm_draw_level", "number", ["number", "number", "number"], [level, 0xff000080, 0x800000ff]) >>> 0;
        const drawn = m.HEAPU8.subarray(pointer, pointer + expected.rgb.length);
        assert.ok(Buffer.from(drawn).equals(expected.rgb), `${label} level ${level}`);
      }
      assert.strictEqual(m.ccall("tm_draw_level", "number", ["number", "number", "number"], [levels, 0, 0]), 0, label);
      drawn++;
    }
  assert.ok(drawn >= 8, `only ${drawn} pictures large enough for tessimeter -o`);
  const broken = path.join(support.source, "testing", "pngsuite", "xc1n0g08.png");
  const failed = measure(m, broken, {}, true);
  assert.notStrictEqual(failed.error, "");
  assert.strictEqual(failed.view, false);
  assert.strictEqual(m.ccall("tm_view_levels", "number", [], []), 0);
  m.ccall("tm_close_view", null, [], []);
}

const pictures = (folder) =>
  fs
    .readdirSync(folder)
    .filter((name) => name.endsWith(".png"))
    .sort()
    .map((name) => path.join(folder, name));

test("module and native program agree", async (t) => {
  const folder = support.temporaryFolder("random");
  try {
    const suite = [
      ...pictures(path.join(support.source, "examples")),
      ...pictures(path.join(support.source, "testing", "pngsuite")),
    ];
    assert.ok(suite.length > 100);
    // The hostile files are errors or slow huge chunks: the default options suffice.
    const hostile = pictures(path.join(support.source, "testing", "png-crashers"));
    const random = support.writeRandomPictures(folder, 60, 15);
    const nativeSuite = await nativeResults(suite, optionSets);
    const nativeHostile = await nativeResults(hostile, optionSets.slice(0, 1));
    const nativeRandom = await nativeResults(random, optionSets);
    const m = await support.loadModule();
    await t.test("examples and conformance suite", () => compareAll(m, suite, nativeSuite, optionSets));
    await t.test("hostile files", () => compareAll(m, hostile, nativeHostile, optionSets.slice(0, 1)));
    await t.test("random pictures", () => compareAll(m, random, nativeRandom, optionSets));
    await t.test("the level view draws the kept picture's levels as tessimeter -o", () =>
      compareView(m, random.slice(0, 16), folder),
    );
    await t.test("CSV as tessimeter-report --csv prints it", async () => {
      const names = (files) => files.map((file) => path.basename(file));
      await compareCsv(m, path.join(support.source, "testing", "pngsuite"), names(suite.slice(7)));
      await compareCsv(m, path.join(support.source, "examples"), names(suite.slice(0, 7)));
      await compareCsv(m, folder, names(random));
    });
    await t.test("rows of every filter and pixel width decoded as libpng's own filters do", async () => {
      const filtered = support.writeFilteredPictures(folder, 22);
      compareAll(m, filtered, await nativeResults(filtered, optionSets.slice(0, 2)), optionSets.slice(0, 2));
      compareView(m, filtered, folder);
      await compareCsv(m, folder, filtered.map((file) => path.basename(file)));
    });
    await t.test("warnings on either side of the module's vector blocks", async () => {
      const warned = support.writeWarningPictures(folder).map((file) => path.basename(file));
      await compareCsv(m, folder, warned);
    });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("a measurement tells its progress, rising to the end", async () => {
  const m = await support.loadModule();
  const told = [];
  m.onProgress = (done) => told.push(done);
  try {
    const answer = measure(m, path.join(support.source, "examples", "koch.png"), {}, true);
    assert.strictEqual(answer.error, "");
  } finally {
    m.onProgress = null;
  }
  assert.ok(told.length > 2, `told ${told}`);
  assert.deepStrictEqual([...told].sort((a, b) => a - b), told);
  assert.strictEqual(told[told.length - 1], 1);
});
