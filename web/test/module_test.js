// The WebAssembly module under Node against the native tessimeter: the same counts, dimension
// and errors for the examples, the conformance suite, the hostile files and random pictures.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("fs");
const path = require("path");
const support = require("./support.js");

const optionSets = [
  { args: [], options: {} },
  { args: ["-e"], options: { edge: true } },
  { args: ["-r", "0", "-R", "4"], options: { start: 0, end: 4 } },
  { args: ["-m", "#000"], options: { background: 0x000000 } },
];

function measure(m, file, options) {
  const o = { background: 0xffffff, edge: false, start: 1, end: 3, tolerance: 0, grids: 1, ...options };
  m.FS.writeFile("/input.png", fs.readFileSync(file));
  const json = m.ccall(
    "tm_measure",
    "string",
    ["string", "number", "number", "number", "number", "number", "number"],
    ["/input.png", o.background, o.edge ? 1 : 0, o.start, o.end, o.tolerance, o.grids],
  );
  m.FS.unlink("/input.png");
  return JSON.parse(json);
}

// What the native program says: its counts and dimension, or the message it ended with.
function nativeResult(file, args) {
  const counts = support.runNative("tessimeter", [...args, "-v", "-i", file]);
  if (counts.status !== 0) return { error: counts.stderr.trim().split("\n").pop() };
  const plain = support.runNative("tessimeter", [...args, "-i", file]);
  return {
    counts: counts.stdout.trim().split("\n").map((line) => Number(line.split(" ")[1])),
    dimension: plain.status === 0 ? plain.stdout.trim() : null,
  };
}

function compareAll(m, files) {
  let compared = 0;
  for (const file of files)
    for (const set of optionSets) {
      const label = `${[...set.args, "-i", path.basename(file)].join(" ")}`;
      const expected = nativeResult(file, set.args);
      const actual = measure(m, file, set.options);
      if (expected.error) {
        assert.strictEqual(`tessimeter: error: ${actual.error}`, expected.error, label);
      } else {
        assert.strictEqual(actual.error, "", label);
        assert.deepStrictEqual(actual.counts, expected.counts, label);
        assert.strictEqual(actual.dimension, expected.dimension, label);
      }
      compared++;
    }
  return compared;
}

const pictures = (folder) =>
  fs
    .readdirSync(folder)
    .filter((name) => name.endsWith(".png"))
    .sort()
    .map((name) => path.join(folder, name));

test("module and native program agree", async (t) => {
  const m = await support.loadModule();
  await t.test("examples, conformance suite and hostile files", () => {
    const files = [
      ...pictures(path.join(support.source, "examples")),
      ...pictures(path.join(support.source, "testing", "pngsuite")),
      ...pictures(path.join(support.source, "testing", "png-crashers")),
    ];
    assert.ok(files.length > 100);
    compareAll(m, files);
  });
  await t.test("random pictures", () => {
    const folder = support.temporaryFolder("random");
    try {
      compareAll(m, support.writeRandomPictures(folder, 60, 15));
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
