// The page in headless chromium, served from 127.0.0.1 and opened from disk: measured examples
// and a broken file against the native programs, the level view pixel for pixel, every request,
// the console, a phone's width and the keyboard.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { pathToFileURL } = require("url");
const puppeteer = require("puppeteer-core");
const support = require("./support.js");

const pageDir = path.join(support.webDir, "page");
const examples = ["carpet", "hilbert", "koch", "line", "sierpinski", "square", "vicsek"].map((n) =>
  path.join(support.source, "examples", `${n}.png`),
);
const broken = path.join(support.source, "testing", "pngsuite", "xc1n0g08.png");
const inputs = [...examples, broken];
const viewLevel = 5; // the level compared with tessimeter -o, on koch.png

// The page's own files, and nothing else, from 127.0.0.1.
function startServer() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".txt": "text/plain" };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname).slice(1) || "index.html";
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function launch(profile) {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-extensions",
    "--disable-sync",
    "--disable-features=Translate,OptimizationHints,MediaRouter",
    "--metrics-recording-only",
    "--no-default-browser-check",
    "--no-first-run",
    "--no-pings",
  ];
  // chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args,
    timeout: 60000,
  });
}

// Opens the page, measures the inputs and returns what it showed; requests and console errors
// are recorded from the start.
async function openAndMeasure(browser, url) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.setViewport({ width: 1000, height: 1300 });
  await page.goto(url, { waitUntil: "load", timeout: 30000 });
  const input = await page.$("#files");
  await input.uploadFile(...inputs);
  await page.waitForFunction(
    (n) => document.querySelector("#status").textContent.startsWith(`${n} of ${n} measured`),
    { timeout: 60000 },
    inputs.length,
  );
  const rows = await page.$$eval("#results li", (items) =>
    items.map((item) => ({
      name: item.dataset.name,
      dimension: item.dataset.dimension,
      error: item.querySelector(".error")?.textContent ?? "",
    })),
  );
  return { page, requests, errors, rows };
}

// The level view's canvas at `level` for the picture shown, as RGBA bytes.
async function levelPixels(page, level) {
  await page.$eval(
    "#level",
    (slider, value) => {
      slider.value = String(value);
      slider.dispatchEvent(new Event("input"));
    },
    level,
  );
  await page.waitForFunction((value) => document.querySelector("#boxes").dataset.level === String(value), { timeout: 30000 }, level);
  return page.$eval("#boxes", (canvas) => {
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, rgba: Array.from(data.data) };
  });
}

function nativeDimension(file) {
  const run = support.runNative("tessimeter", ["-i", file]);
  assert.strictEqual(run.status, 0, file);
  return run.stdout.trim();
}

test("the page in chromium", async (t) => {
  const folder = support.temporaryFolder("browser");
  const server = await startServer();
  const browser = await launch(path.join(folder, "profile"));
  try {
    const served = `http://127.0.0.1:${server.address().port}/`;
    const fromDisk = pathToFileURL(path.join(pageDir, "index.html")).href;
    for (const [label, url, base] of [
      ["served from 127.0.0.1", served, served],
      ["opened from disk", fromDisk, pathToFileURL(pageDir).href + "/"],
    ]) {
      await t.test(label, async (tt) => {
        const { page, requests, errors, rows } = await openAndMeasure(browser, url);

        await tt.test("dimensions as tessimeter prints them, the broken file's error in its row", () => {
          assert.deepStrictEqual(
            rows.map((row) => row.name),
            inputs.map((file) => path.basename(file)),
          );
          for (const [i, file] of examples.entries()) {
            assert.strictEqual(rows[i].dimension, nativeDimension(file), file);
            assert.strictEqual(rows[i].error, "", file);
          }
          assert.match(rows.at(-1).error, /^couldn't read the PNG file: /);
        });

        await tt.test("Download CSV gives what tessimeter-report --csv prints", async () => {
          const downloads = path.join(folder, `downloads-${label.split(" ")[0]}`);
          fs.mkdirSync(downloads);
          const session = await browser.target().createCDPSession();
          await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
          await page.click("#download");
          const file = path.join(downloads, "tessimeter.csv");
          for (let waited = 0; !fs.existsSync(file) && waited < 30000; waited += 100)
            await new Promise((resolve) => setTimeout(resolve, 100));
          assert.ok(fs.existsSync(file), "no CSV downloaded");
          const named = path.join(folder, "named");
          fs.mkdirSync(named, { recursive: true });
          for (const input of inputs) fs.copyFileSync(input, path.join(named, path.basename(input)));
          const report = await support.runNativeAsync(
            "tessimeter-report",
            ["--csv", ...inputs.map((input) => path.basename(input))],
            named,
          );
          assert.strictEqual(fs.readFileSync(file, "utf8"), report.stdout);
        });

        await tt.test("the boxes of one level as tessimeter -o draws them, and the plot", async () => {
          const koch = examples.findIndex((file) => file.endsWith("koch.png"));
          await page.click(`#results li:nth-child(${koch + 1}) button`);
          await page.waitForFunction(() => document.querySelector("#details-heading").textContent === "koch.png");
          await page.waitForFunction(() => document.querySelector("#plot").naturalWidth > 0, { timeout: 10000 });
          const shown = await levelPixels(page, viewLevel);
          const prefix = path.join(folder, "koch");
          assert.strictEqual(support.runNative("tessimeter", ["-i", examples[koch], "-o", prefix]).status, 0);
          const expected = support.decodeRgbPng(`${prefix}.${String(viewLevel).padStart(2, "0")}.png`);
          assert.strictEqual(shown.width, expected.width);
          assert.strictEqual(shown.height, expected.height);
          let differing = 0;
          for (let p = 0; p < expected.width * expected.height; p++)
            for (let c = 0; c < 3; c++) if (shown.rgba[4 * p + c] !== expected.rgb[3 * p + c]) differing++;
          assert.strictEqual(differing, 0);
          assert.ok(shown.rgba.every((value, i) => i % 4 !== 3 || value === 255));
        });

        await tt.test("readable at 360 pixels wide without sideways scrolling", async () => {
          await page.setViewport({ width: 360, height: 740 });
          const widths = await page.evaluate(() => ({
            scroll: document.documentElement.scrollWidth,
            client: document.documentElement.clientWidth,
          }));
          assert.ok(widths.scroll <= widths.client, JSON.stringify(widths));
          await page.setViewport({ width: 1000, height: 1300 });
        });

        await tt.test("every control reachable with Tab and named", async () => {
          const controls = await page.$$eval(
            "input, button:not([disabled]), a[href], select, textarea",
            (elements) => elements.filter((e) => e.getClientRects().length > 0).map((e) => e.id || e.outerHTML),
          );
          await page.evaluate(() => document.activeElement?.blur());
          await page.$eval("body", (body) => body.focus());
          const reached = new Map();
          // Round the page once: until focus comes back to the first control it reached.
          let first = null;
          for (let i = 0; i < 4 * controls.length + 20; i++) {
            await page.keyboard.press("Tab");
            const focused = await page.evaluateHandle(() => document.activeElement);
            const key = await focused.evaluate((e) => e.id || e.outerHTML);
            if (key === first) break;
            first ??= key;
            const node = await page.accessibility.snapshot({ root: focused, interestingOnly: false });
            reached.set(key, node ? node.name : "");
          }
          for (const control of controls) {
            assert.ok(reached.has(control), `not reached with Tab: ${control}`);
            assert.ok(reached.get(control).trim() !== "", `no accessible name: ${control}`);
          }
        });

        await tt.test("no request but the page's own files, no console error", () => {
          const foreign = requests.filter((u) => !u.startsWith(base) && !u.startsWith("blob:"));
          assert.deepStrictEqual(foreign, []);
          assert.deepStrictEqual(errors, []);
        });

        await tt.test("the grey threshold: Otsu's choice in each row, the dimensions unchanged on black and white", async () => {
          await page.$eval("#threshold", (input) => {
            input.value = "otsu";
            input.dispatchEvent(new Event("change"));
          });
          const shown = (n) =>
            [...document.querySelectorAll("#results li dt")].filter((dt) => dt.textContent === "Grey threshold").length === n;
          await page.waitForFunction(shown, { timeout: 60000 }, examples.length);
          const thresholds = await page.$$eval("#results li", (items) =>
            items.map((item) => {
              const term = [...item.querySelectorAll("dt")].find((dt) => dt.textContent === "Grey threshold");
              return { threshold: term ? term.nextElementSibling.textContent : "", dimension: item.dataset.dimension };
            }),
          );
          for (const [i, file] of examples.entries()) {
            // Black on white: any threshold from 0 to 254 parts them, and Otsu's takes the middle.
            assert.strictEqual(thresholds[i].threshold, "luminance 127", file);
            assert.strictEqual(thresholds[i].dimension, nativeDimension(file), file);
          }
        });
        await page.close();
      });
    }
    if (process.env.TESSIMETER_SCREENSHOT)
      await t.test("a screenshot of one measured example for the README", async () => {
        const page = await browser.newPage();
        await page.setViewport({ width: 900, height: 900 });
        await page.goto(served, { waitUntil: "load" });
        await (await page.$("#files")).uploadFile(path.join(support.source, "examples", "koch.png"));
        await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("1 of 1"));
        await page.waitForFunction(() => document.querySelector("#plot").naturalWidth > 0);
        await levelPixels(page, viewLevel);
        await page.screenshot({ path: process.env.TESSIMETER_SCREENSHOT, fullPage: true });
        await page.close();
      });
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
