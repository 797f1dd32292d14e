// Measures one picture with the page's WebAssembly module under Node, as the page's Worker does:
// the file copied into the module's memory, then one measurement call. Prints the dimension, then
// the wall and CPU seconds of the call, and the call's user seconds alone.
//
//   node bench/web_measure.js BUILD_WEB_DIR PICTURE.png
"use strict";
const fs = require("fs");
const path = require("path");

const [webDir, picture] = process.argv.slice(2);
const create = require(path.join(webDir, "build", "tessimeter_web.js"));
const wasmBinary = fs.readFileSync(path.join(webDir, "build", "tessimeter_web.wasm"));
create({ wasmBinary, print: () => {}, printErr: () => {} }).then((m) => {
  const started = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  m.FS.writeFile("/input.png", fs.readFileSync(picture), { canOwn: true });
  const result = JSON.parse(
    m.ccall(
      "tm_measure",
      "string",
      ["string", "string", "number", "number", "number", "number", "number", "number"],
      ["/input.png", path.basename(picture), 0xffffff, 0, 1, 3, 0, 1],
    ),
  );
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const used = process.cpuUsage(cpu);
  if (result.error) throw new Error(result.error);
  console.log(
    result.dimension,
    seconds.toFixed(3),
    ((used.user + used.system) / 1e6).toFixed(3),
    (used.user / 1e6).toFixed(3),
  );
});
