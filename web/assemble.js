// Puts the page together: index.html, style.css and one script holding the Worker (the module's
// glue and worker.js, started from a Blob), the WebAssembly module as base64, and page.js.
// Opened from disk, a browser fetches no module and starts no Worker from a file: hence one script.
// Usage: node assemble.js MODULE_DIR WEB_SOURCE_DIR OUTPUT_DIR
"use strict";
const fs = require("fs");
const path = require("path");

const [moduleDir, webDir, outDir] = process.argv.slice(2);
const read = (file) => fs.readFileSync(file, "utf8");

const glue = read(path.join(moduleDir, "tessimeter_web.js"));
const wasm = fs.readFileSync(path.join(moduleDir, "tessimeter_web.wasm")).toString("base64");
const worker = read(path.join(webDir, "worker.js"));
const page = read(path.join(webDir, "page.js"));

const script = [
  "// tessimeter in the browser: the page, its Worker and the WebAssembly module in one file.",
  "function tessimeterWorker(wasmBase64) {",
  glue,
  worker,
  "}",
  `const tessimeterWasm = "${wasm}";`,
  "(function () {",
  page,
  "})();",
].join("\n");

fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, "tessimeter.js"), script);
fs.copyFileSync(path.join(webDir, "index.html"), path.join(outDir, "index.html"));
fs.copyFileSync(path.join(webDir, "style.css"), path.join(outDir, "style.css"));
