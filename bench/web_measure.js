// Measures one picture with the page's WebAssembly module under Node, as the page's Worker does:
// the file copied into the module's memory, then one measurement call. Prints the dimension, then
// the wall and CPU seconds of the call, and the call's user seconds alone. With "view" the call
// keeps the picture and its levels as for the picture the page shows, and one level is drawn and
// turned into RGBA as the Worker hands it to the page: the wall seconds of that drawing follow.
//
//   node bench/web_measure.js BUILD_WEB_DIR PICTURE.png [view]
"use strict";
const fs = require("fs");
const path = require("path");

const [webDir, picture, mode] = process.argv.slice(2);
const view = mode === "view";
const create = require(path.join(webDir, "build", "tessimeter_web.js"));
const wasmBinary = fs.readFileSync(path.join(webDir, "build", "tessimeter_web.wasm"));
const seconds = (since) => Number(process.hrtime.bigint() - since) / 1e9;

// The boxes of level 1 over the kept picture, as RGBA words.
function drawLevel(m) {
  const width = m.ccall("tm_view_width", "number", [], []);
  const height = m.ccall("tm_view_height", "number", [], []);
  const pointer = m.ccall("tm_draw_level", "number", ["number", "number", "number"], [1, 0xff000080, 0x800000ff]) >>> 0;
  const pixels = width * height;
  const rgb = m.HEAPU8.subarray(pointer, pointer + pixels * 3);
  const words = new Uint32Array(pixels);
  for (let p = 0, q = 0; p < pixels; p++, q += 3)
    words[p] = (0xff000000 | (rgb[q + 2] << 16) | (rgb[q + 1] << 8) | rgb[q]) >>> 0;
  return words;
}

create({ wasmBinary, print: () => {}, printErr: () => {} }).then((m) => {
  const started = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  m.FS.writeFile("/input.png", fs.readFileSync(picture), { canOwn: true });
  const answer = JSON.parse(
    m.ccall(
      "tm_measure",
      "string",
      ["string", "string", "number", "number", "number", "number", "number", "number", "number", "number"],
      ["/input.png", path.basename(picture), 0xffffff, 0, 0, 1, 3, 0, 1, view ? 1 : 0],
    ),
  );
  const used = process.cpuUsage(cpu);
  const result = answer.measurement;
  if (result.error) throw new Error(result.error);
  const times = [
    seconds(started).toFixed(3),
    ((used.user + used.system) / 1e6).toFixed(3),
    (used.user / 1e6).toFixed(3),
  ];
  if (view) {
    if (!answer.view) throw new Error("the level view kept nothing");
    const drawing = process.hrtime.bigint();
    drawLevel(m);
    times.push(seconds(drawing).toFixed(3));
  }
  console.log(result.text.dimension, ...times);
});
