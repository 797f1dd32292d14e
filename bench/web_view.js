// The page's work for the picture it shows, under Node: the measurement that keeps the picture
// and its levels, then one level drawn and turned into RGBA as the Worker hands it to the page.
// Prints the dimension, then the wall seconds of the measurement and of the drawing.
//
//   node bench/web_view.js BUILD_WEB_DIR PICTURE.png [LEVEL]
"use strict";
const fs = require("fs");
const path = require("path");

const [webDir, picture, levelText = "1"] = process.argv.slice(2);
const create = require(path.join(webDir, "build", "tessimeter_web.js"));
const wasmBinary = fs.readFileSync(path.join(webDir, "build", "tessimeter_web.wasm"));
const seconds = (since) => Number(process.hrtime.bigint() - since) / 1e9;
create({ wasmBinary, print: () => {}, printErr: () => {} }).then((m) => {
  const started = process.hrtime.bigint();
  m.FS.writeFile("/input.png", fs.readFileSync(picture), { canOwn: true });
  const answer = JSON.parse(
    m.ccall(
      "tm_measure",
      "string",
      ["string", "string", "number", "number", "number", "number", "number", "number", "number", "number"],
      ["/input.png", path.basename(picture), 0xffffff, 0, 0, 1, 3, 0, 1, 1],
    ),
  );
  m.FS.unlink("/input.png");
  if (answer.measurement.error) throw new Error(answer.measurement.error);
  if (!answer.view) throw new Error("the level view kept nothing");
  const measured = seconds(started);
  const drawing = process.hrtime.bigint();
  const width = m.ccall("tm_view_width", "number", [], []);
  const height = m.ccall("tm_view_height", "number", [], []);
  const pointer = m.ccall("tm_draw_level", "number", ["number", "number", "number"], [Number(levelText), 0xff000080, 0x800000ff]) >>> 0;
  const pixels = width * height;
  const rgb = m.HEAPU8.subarray(pointer, pointer + pixels * 3);
  const words = new Uint32Array(pixels);
  for (let p = 0, q = 0; p < pixels; p++, q += 3)
    words[p] = (0xff000000 | (rgb[q + 2] << 16) | (rgb[q + 1] << 8) | rgb[q]) >>> 0;
  console.log(answer.measurement.text.dimension, measured.toFixed(3), seconds(drawing).toFixed(3));
});
