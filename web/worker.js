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

async function measure(message) {
  const m = await getModule();
  stderrLines = [];
  try {
    writeInput(m, message.bytes);
    const o = message.options;
    m.ccall("tm_set_threshold", null, ["number"], [o.threshold ?? -1]);
    const json = m.ccall(
      "tm_measure",
      "string",
      ["string", "string", "number", "number", "number", "number", "number", "number"],
      ["/input.png", message.name, o.background, o.edge ? 1 : 0, o.start, o.end, o.tolerance, o.grids],
    );
    m.FS.unlink("/input.png");
    const result = JSON.parse(json);
    result.messages = stderrLines.slice();
    return result;
  } catch (error) {
    const text = explain(error);
    discard();
    return { error: text, messages: [] };
  }
}

async function drawLevel(message) {
  const m = await getModule();
  stderrLines = [];
  try {
    if (viewKey !== message.key) {
      viewKey = null;
      writeInput(m, message.bytes);
      const o = message.options;
      m.ccall("tm_set_threshold", null, ["number"], [o.threshold ?? -1]);
      const levels = m.ccall(
        "tm_open_view",
        "number",
        ["string", "number", "number", "number"],
        ["/input.png", o.background, o.edge ? 1 : 0, o.tolerance],
      );
      m.FS.unlink("/input.png");
      if (levels === 0) return { error: m.ccall("tm_view_error", "string", [], []) };
      viewKey = message.key;
    }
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
    const rgba = m.HEAPU8.slice(pointer, pointer + width * height * 4);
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
  } else if (message.type === "csv-header") {
    const m = await getModule();
    self.postMessage({ type: "csv-header", header: m.ccall("tm_csv_header", "string", [], []) });
  } else if (message.type === "level") {
    const answer = await drawLevel(message);
    const transfer = answer.rgba ? [answer.rgba.buffer] : [];
    self.postMessage({ type: "level", id: message.id, answer }, transfer);
  }
};
