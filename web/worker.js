// The page's Worker: holds the WebAssembly module and answers the page's messages one at a time,
// so a long measurement never blocks the page. Runs after the module's glue, which defines
// createTessimeter; wasmBase64 is the module itself, handed over by the page.
/* global createTessimeter, wasmBase64 */
"use strict";

let tessimeter = null;
let stderrLines = [];
let viewKey = null;

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
const wasmBinary = decodeBase64(wasmBase64);

// The page sends one request at a time, so one module is made at a time.
async function getModule() {
  if (tessimeter === null) {
    tessimeter = await createTessimeter({
      wasmBinary,
      print: () => {},
      printErr: (line) => stderrLines.push(line),
    });
  }
  return tessimeter;
}

// A run that ended inside the module (memory exhausted, say) leaves it unusable: start afresh.
function discard() {
  tessimeter = null;
  viewKey = null;
}

// The page hands its bytes over for good: the file system keeps them instead of a copy.
function writeInput(m, bytes) {
  m.FS.writeFile("/input.png", new Uint8Array(bytes), { canOwn: true });
}

function explain(error) {
  const said = stderrLines.filter((line) => !line.startsWith("libpng warning")).join(" ");
  if (said !== "") return said;
  if (error instanceof RangeError || String(error).includes("memory"))
    return "out of memory: the page can use at most 4 GB";
  return String(error && error.message ? error.message : error);
}

// Measures one picture; with message.keep the Worker keeps its picture and levels for the
// level view under message.key, in place of the last ones.
async function measure(message) {
  const m = await getModule();
  stderrLines = [];
  try {
    if (message.keep) viewKey = null;
    writeInput(m, message.bytes);
    // A few updates a second are enough to watch, and each costs the page a layout and a paint.
    let told = -Infinity;
    m.onProgress = (done) => {
      const now = performance.now();
      if (now - told < 200) return;
      told = now;
      self.postMessage({ type: "progress", id: message.id, done });
    };
    const o = message.options;
    m.ccall("tm_set_threshold", null, ["number"], [o.threshold ?? -1]);
    const json = m.ccall(
      "tm_measure",
      "string",
      ["string", "string", "number", "number", "number", "number", "number", "number", "number", "number"],
      [
        "/input.png",
        message.name,
        o.background,
        o.alpha ? 1 : 0,
        o.edge ? 1 : 0,
        o.start,
        o.end,
        o.tolerance,
        o.grids,
        message.keep ? 1 : 0,
      ],
    );
    // A picture kept for the level view has been moved away by the module.
    if (m.FS.analyzePath("/input.png").exists) m.FS.unlink("/input.png");
    const answer = JSON.parse(json);
    if (message.keep && answer.view) viewKey = message.key;
    const result = answer.measurement;
    result.csv = answer.csv;
    result.report = answer.report;
    result.svg = answer.svg;
    result.messages = stderrLines.slice();
    return result;
  } catch (error) {
    const text = explain(error);
    discard();
    return { error: text, messages: [] };
  }
}

// The boxes of one level of the picture the Worker keeps, as RGBA pixels for a canvas; missing
// when it keeps another picture (or none), which the page then measures for the view.
async function drawLevel(message) {
  const m = await getModule();
  stderrLines = [];
  if (viewKey === null || viewKey !== message.key) return { missing: true };
  try {
    const width = m.ccall("tm_view_width", "number", [], []);
    const height = m.ccall("tm_view_height", "number", [], []);
    const levels = m.ccall("tm_view_levels", "number", [], []);
    const level = Math.min(Math.max(message.level, 0), levels - 1);
    const pointer =
      m.ccall(
        "tm_draw_level",
        "number",
        ["number", "number", "number"],
        [level, message.fill >>> 0, message.outline >>> 0],
      ) >>> 0;
    if (pointer === 0) return { error: explain(new Error("out of memory")) };
    // The one copy out of the module's memory, which cannot be handed to the page, adds alpha.
    const pixels = width * height;
    const rgb = m.HEAPU8.subarray(pointer, pointer + pixels * 3);
    const rgba = new Uint8ClampedArray(pixels * 4);
    // Whole pixels as words: typed arrays are little-endian wherever WebAssembly runs.
    const words = new Uint32Array(rgba.buffer);
    for (let p = 0, q = 0; p < pixels; p++, q += 3)
      words[p] = (0xff000000 | (rgb[q + 2] << 16) | (rgb[q + 1] << 8) | rgb[q]) >>> 0;
    return { width, height, levels, level, rgba };
  } catch (error) {
    const text = explain(error);
    discard();
    return { error: text };
  }
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === "measure") {
    const result = await measure(message);
    self.postMessage({ type: "result", id: message.id, result });
  } else if (message.type === "defaults") {
    const m = await getModule();
    self.postMessage({ type: "defaults", settings: JSON.parse(m.ccall("tm_defaults", "string", [], [])) });
  } else if (message.type === "csv-header") {
    const m = await getModule();
    self.postMessage({ type: "csv-header", header: m.ccall("tm_csv_header", "string", [], []) });
  } else if (message.type === "level") {
    const answer = await drawLevel(message);
    const transfer = answer.rgba ? [answer.rgba.buffer] : [];
    self.postMessage({ type: "level", id: message.id, answer }, transfer);
  }
};
