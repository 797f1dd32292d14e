// What the page's tests share: where things are, the native programs, the module under Node, and
// PNG files written and read with Node's own zlib (8-bit, not interlaced: what the tests need).
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const { spawn, spawnSync } = require("child_process");

const source = path.resolve(__dirname, "../..");
const webDir = process.env.TESSIMETER_WEB_DIR || path.join(source, "build-web");
const nativeDir = process.env.TESSIMETER_NATIVE_DIR || path.join(source, "build");
const program = path.join(nativeDir, "tessimeter");

// The native program's standard output and status.
function runNative(name, args) {
  const run = spawnSync(path.join(nativeDir, name), args, { encoding: "utf8", argv0: name });
  if (run.error) throw run.error;
  return { stdout: run.stdout, stderr: run.stderr, status: run.status };
}

function runNativeAsync(name, args, cwd = undefined) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(nativeDir, name), args, { argv0: name, cwd });
    const out = [];
    const err = [];
    child.stdout.on("data", (d) => out.push(d));
    child.stderr.on("data", (d) => err.push(d));
    child.on("error", reject);
    child.on("close", (status) =>
      resolve({ stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString(), status }),
    );
  });
}

async function loadModule() {
  const create = require(path.join(webDir, "build", "tessimeter_web.js"));
  const wasmBinary = fs.readFileSync(path.join(webDir, "build", "tessimeter_web.wasm"));
  return create({ wasmBinary, print: () => {}, printErr: () => {} });
}

function temporaryFolder(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tessimeter-${label}-`));
}

const crcTable = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = -1;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

// The byte a PNG row filter predicts from a (left), b (above) and c (above left).
function predict(filter, a, b, c) {
  if (filter === 1) return a;
  if (filter === 2) return b;
  if (filter === 3) return (a + b) >> 1;
  if (filter === 4) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
  return 0;
}

// A PNG of width x height pixels of `channels` samples (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA)
// of `depth` bits (8, or 16 with two bytes a sample, high first), each row y filtered with
// filterOf(y) (unfiltered by default).
function encodePng(width, height, channels, pixels, { depth = 8, filterOf = () => 0 } = {}) {
  const colourType = { 1: 0, 2: 4, 3: 2, 4: 6 }[channels];
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colourType;
  const bpp = (channels * depth) / 8;
  const stride = width * bpp;
  const raw = Buffer.alloc((stride + 1) * height);
  const at = (x, y) => (y < 0 || x < 0 ? 0 : pixels[y * stride + x]);
  for (let y = 0; y < height; y++) {
    const filter = filterOf(y);
    raw[y * (stride + 1)] = filter;
    for (let x = 0; x < stride; x++)
      raw[y * (stride + 1) + 1 + x] =
        (at(x, y) - predict(filter, at(x - bpp, y), at(x, y - 1), at(x - bpp, y - 1))) & 0xff;
  }
  return Buffer.concat([
    signature,
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The RGB samples of an 8-bit truecolour PNG that is not interlaced (what tessimeter -o writes).
function decodeRgbPng(file) {
  const bytes = fs.readFileSync(file);
  let at = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) throw new Error(`${file}: not 8-bit RGB`);
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * 3;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const prior = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    const line = out.subarray(y * stride, (y + 1) * stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= 3 ? line[x - 3] : 0;
      const c = x >= 3 ? prior[x - 3] : 0;
      line[x] = (row[x] + predict(filter, a, prior[x], c)) & 0xff;
    }
  }
  return { width, height, rgb: out };
}

// A small deterministic generator, so a failing random picture can be made again.
function randomGenerator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Random pictures: blobs of a few colours (the background among them) on a background, in grey,
// RGB and RGBA, of sizes around the powers of two.
function writeRandomPictures(folder, count, seed) {
  const random = randomGenerator(seed);
  const files = [];
  const sizes = [1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 129, 255, 300];
  for (let n = 0; n < count; n++) {
    const width = sizes[Math.floor(random() * sizes.length)];
    const height = sizes[Math.floor(random() * sizes.length)];
    const channels = [1, 3, 4][n % 3];
    const pixels = new Uint8Array(width * height * channels).fill(255);
    const palette = [255, 0, 254, 128].map((v) => [v, channels === 1 ? v : 255 - v, v, 255]);
    const blobs = 1 + Math.floor(random() * 6);
    for (let b = 0; b < blobs; b++) {
      const colour = palette[Math.floor(random() * palette.length)];
      const cx = random() * width;
      const cy = random() * height;
      const r = random() * Math.max(width, height) * 0.4;
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++)
          if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r || random() < 0.01)
            for (let c = 0; c < channels; c++) pixels[(y * width + x) * channels + c] = colour[c];
    }
    const file = path.join(folder, `random-${seed}-${n}.png`);
    fs.writeFileSync(file, encodePng(width, height, channels, pixels));
    files.push(file);
  }
  return files;
}

// Pictures for the warnings about colours near the background and transparent shape pixels:
// 7 or 8 distinct near colours (the warning needs 8) and, in RGBA, one transparent black pixel,
// all at the start of the rows or all at their end, in widths on either side of 16 pixels,
// the module's vector block. On white, with a black shape.
function writeWarningPictures(folder) {
  const files = [];
  for (const width of [15, 16, 17, 33, 48, 49])
    for (const channels of [3, 4])
      for (const near of [7, 8])
        for (const place of ["start", "end"]) {
          const height = 12;
          const pixels = new Uint8Array(width * height * channels).fill(255);
          const paint = (x, y, colour) => {
            for (let c = 0; c < channels; c++) pixels[(y * width + x) * channels + c] = colour[c];
          };
          const column = (k) => (place === "start" ? k % 4 : width - 1 - (k % 4));
          for (let k = 0; k < near; k++) paint(column(k), k, [250 - 5 * k, 255, 240, 255]);
          if (channels === 4) paint(column(near), near, [0, 0, 0, 0]);
          for (let x = 0; x < width; x++) paint(x, height - 1, [0, 0, 0, 255]);
          const file = path.join(folder, `warnings-${width}-${channels}-${near}-${place}.png`);
          fs.writeFileSync(file, encodePng(width, height, channels, pixels));
          files.push(file);
        }
  return files;
}

// Pictures whose rows take every filter in turn, for every pixel width the filters know (1 to
// 8 bytes: grey, grey and alpha, RGB and RGBA of 8 and 16 bits), some rows shorter than 16
// bytes: on a white background (rows that predict from the left alone) a dark band, a band of
// noise, a diagonal line and dots, where the predictors differ byte by byte; channels and the two
// bytes of a sample differ in the band and the line.
function writeFilteredPictures(folder, seed) {
  const random = randomGenerator(seed);
  const files = [];
  for (const depth of [8, 16])
    for (const channels of [1, 2, 3, 4])
      for (const width of [5, 70]) {
        const height = 40;
        const bpp = (channels * depth) / 8;
        const pixels = new Uint8Array(width * height * bpp).fill(255);
        for (let y = 0; y < height; y++)
          for (let x = 0; x < width; x++) {
            const noise = x > width / 2 && y % 10 < 6;
            const black = y >= 26 && y < 36;
            const line = Math.abs(x - 2 * y) < 2 || random() < 0.03;
            if (!noise && !black && !line) continue;
            for (let k = 0; k < bpp; k++)
              pixels[(y * width + x) * bpp + k] = noise ? Math.floor(random() * 256) : black ? 40 * k : 120 + 7 * k;
          }
        const file = path.join(folder, `filtered-${depth}-${channels}-${width}.png`);
        fs.writeFileSync(file, encodePng(width, height, channels, pixels, { depth, filterOf: (y) => (y + width) % 5 }));
        files.push(file);
      }
  return files;
}

module.exports = {
  source,
  webDir,
  nativeDir,
  program,
  runNative,
  runNativeAsync,
  loadModule,
  temporaryFolder,
  encodePng,
  decodeRgbPng,
  writeRandomPictures,
  writeWarningPictures,
  writeFilteredPictures,
};
