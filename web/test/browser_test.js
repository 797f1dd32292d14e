// The page in headless chromium, served from 127.0.0.1 and opened from disk, 1280 and 360 pixels
// wide: measured examples and a broken file against the native programs, the level view pixel
// for pixel, the saved plot, the results brought into sight, every request, the console and the
// keyboard; then the warnings explained and their advice followed, and options it cannot take.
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

function viewport(width) {
  return { width, height: width < 600 ? 740 : 900 };
}

// Waits until the page has measured n pictures with its current options.
function measured(page, n) {
  return page.waitForFunction(
    (count) => document.querySelector("#status").textContent.startsWith(`${count} of ${count} measured`),
    { timeout: 60000 },
    n,
  );
}

// Opens the page, measures the inputs and returns what it showed; requests and console errors
// are recorded from the start, and where the first result lay in the window as the files came.
async function openAndMeasure(browser, url, width, files = inputs) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  // What the page asks of its Worker, by kind, and how many Workers it starts.
  await page.evaluateOnNewDocument(() => {
    window.workersStarted = 0;
    const NativeWorker = window.Worker;
    window.Worker = class extends NativeWorker {
      constructor(...args) {
        super(...args);
        window.workersStarted++;
      }
    };
    window.sentToWorker = {};
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      window.sentToWorker[message.type] = (window.sentToWorker[message.type] || 0) + 1;
      return post.call(this, message, ...rest);
    };
  });
  await page.setViewport(viewport(width));
  await page.goto(url, { waitUntil: "load", timeout: 30000 });
  const input = await page.$("#files");
  await input.uploadFile(...files);
  await page.waitForSelector("#results > li");
  const firstResult = await page.$eval("#results > li", (item) => {
    const box = item.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, height: window.innerHeight };
  });
  await measured(page, files.length);
  const rows = await page.$$eval("#results > li", (items) =>
    items.map((item) => ({
      name: item.dataset.name,
      dimension: item.dataset.dimension,
      error: item.querySelector(".error")?.textContent ?? "",
    })),
  );
  return { page, requests, errors, rows, firstResult };
}

// Where the browser saves downloads for this page, a folder of its own.
async function downloadsTo(browser, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder });
}

async function downloaded(file) {
  for (let waited = 0; !fs.existsSync(file) && waited < 30000; waited += 100)
    await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(fs.existsSync(file), `nothing saved as ${file}`);
  return fs.readFileSync(file, "utf8");
}

// Sets a control as a user would, which measures every picture again.
async function setControl(page, id, value) {
  await page.$eval(
    `#${id}`,
    (control, to) => {
      if (control.type === "checkbox") control.checked = to;
      else control.value = String(to);
      control.dispatchEvent(new Event("change"));
    },
    value,
  );
}

// Each row's warnings as the page words them: code, meaning and what to do.
function shownWarnings(page) {
  return page.$$eval("#results > li", (items) =>
    Object.fromEntries(
      items.map((item) => [
        item.dataset.name,
        Array.from(item.querySelectorAll(".warnings li"), (warning) => ({
          code: warning.querySelector("strong").textContent,
          text: warning.textContent,
          advice: warning.querySelector(".advice")?.textContent ?? "",
        })),
      ]),
    ),
  );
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
    const named = path.join(folder, "named");
    fs.mkdirSync(named, { recursive: true });
    for (const input of inputs) fs.copyFileSync(input, path.join(named, path.basename(input)));
    for (const [label, url, base, width] of [
      ["served from 127.0.0.1, 1280 pixels wide", served, served, 1280],
      ["opened from disk, 1280 pixels wide", fromDisk, pathToFileURL(pageDir).href + "/", 1280],
      ["served from 127.0.0.1, 360 pixels wide", served, served, 360],
    ]) {
      await t.test(label, async (tt) => {
        const { page, requests, errors, rows, firstResult } = await openAndMeasure(browser, url, width);
        const downloads = path.join(folder, `downloads-${label.replace(/[^a-z0-9]+/gi, "-")}`);
        await downloadsTo(browser, downloads);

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

        await tt.test("the first result in sight as soon as the files are chosen", () => {
          assert.ok(firstResult.top >= 0 && firstResult.bottom <= firstResult.height, JSON.stringify(firstResult));
        });

        await tt.test("Download CSV gives what tessimeter-report --csv prints", async () => {
          await page.click("#download");
          const report = await support.runNativeAsync(
            "tessimeter-report",
            ["--csv", ...inputs.map((input) => path.basename(input))],
            named,
          );
          assert.strictEqual(await downloaded(path.join(downloads, "tessimeter.csv")), report.stdout);
        });

        await tt.test("Save plot (SVG) gives tessimeter-report's plot under its name", async () => {
          const koch = examples.findIndex((file) => file.endsWith("koch.png"));
          await page.click(`#results > li:nth-child(${koch + 1}) .save-plot`);
          const plots = path.join(folder, `plots-${width}`);
          fs.mkdirSync(plots, { recursive: true });
          const report = await support.runNativeAsync("tessimeter-report", ["--plot", `${plots}/%s.svg`, "koch.png"], named);
          assert.strictEqual(report.status, 0, report.stderr);
          const saved = await downloaded(path.join(downloads, "koch.svg"));
          assert.strictEqual(saved, fs.readFileSync(path.join(plots, "koch.svg"), "utf8"));
          const broken = await page.$eval("#results > li:last-child .save-plot", (button) => button.disabled);
          assert.ok(broken, "a picture that could not be measured has no plot to save");
        });

        await tt.test("the boxes of one level as tessimeter -o draws them, and the plot", async () => {
          // The first picture is shown with the levels its measurement kept: each measured once.
          await page.waitForFunction(() => document.querySelector("#boxes").dataset.level !== undefined);
          const sent = () => page.evaluate(() => ({ ...window.sentToWorker }));
          assert.strictEqual((await sent()).measure, inputs.length);
          // The Worker that answered the page's first request measured the files: its module
          // was compiled once.
          assert.strictEqual(await page.evaluate(() => window.workersStarted), 1);
          const koch = examples.findIndex((file) => file.endsWith("koch.png"));
          await page.click(`#results > li:nth-child(${koch + 1}) button`);
          await page.waitForFunction(() => document.querySelector("#details-heading").textContent === "koch.png");
          await page.waitForFunction(() => document.querySelector("#plot").naturalWidth > 0, { timeout: 10000 });
          const shown = await levelPixels(page, viewLevel);
          // Another picture shown is measured again for its levels, once, whatever level is drawn.
          assert.strictEqual((await sent()).measure, inputs.length + 1);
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

        await tt.test("no sideways scrolling of the page; the plot at its own size, its text readable", async () => {
          const sizes = await page.evaluate(() => {
            const plot = document.querySelector("#plot");
            const frame = plot.parentElement;
            return {
              scroll: document.documentElement.scrollWidth,
              client: document.documentElement.clientWidth,
              plot: plot.getBoundingClientRect().width,
              natural: plot.naturalWidth,
              frame: frame.clientWidth,
              frameScroll: frame.scrollWidth,
            };
          });
          assert.ok(sizes.scroll <= sizes.client, JSON.stringify(sizes));
          // The plot's labels are 12 units high: shown at its size, 12 pixels.
          assert.strictEqual(sizes.plot, sizes.natural, JSON.stringify(sizes));
          if (width < 720) assert.ok(sizes.frameScroll > sizes.frame, "the plot scrolls inside its frame");
          else assert.ok(sizes.frameScroll <= sizes.frame, "the whole plot in sight");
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
            [...document.querySelectorAll("#results > li dt")].filter((dt) => dt.textContent === "Grey threshold").length === n;
          await page.waitForFunction(shown, { timeout: 60000 }, examples.length);
          // The rows alone, not the list items of their warnings.
          const thresholds = await page.$$eval("#results > li", (items) =>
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

    await t.test("warnings explained, their advice followed; options named by their labels", async (tt) => {
      const pictures = path.join(folder, "warnings");
      fs.mkdirSync(pictures);
      const near = support.writeWarningPictures(pictures).find((file) => file.endsWith("warnings-16-4-8-start.png"));
      const blank = path.join(pictures, "blank.png");
      fs.writeFileSync(blank, support.encodePng(16, 16, 3, new Uint8Array(16 * 16 * 3).fill(255)));
      // 8 x 8 pixels have 4 levels, too few for the default end radius 3; black in a corner.
      const small = path.join(pictures, "small.png");
      const corner = new Uint8Array(8 * 8 * 3).fill(255).map((value, i) => (i % 24 < 12 && i < 96 ? 0 : value));
      fs.writeFileSync(small, support.encodePng(8, 8, 3, corner));
      const files = [near, blank, small];
      const { page, errors } = await openAndMeasure(browser, served, 1280, files);
      const codes = (shown) => Object.fromEntries(Object.entries(shown).map(([name, list]) => [name, list.map((w) => w.code)]));
      const name = (file) => path.basename(file);

      await tt.test("each warning with its meaning and what to do, in the controls' names", async () => {
        const shown = await shownWarnings(page);
        assert.deepStrictEqual(codes(shown), {
          // Too small for a suggested range: range-differs says the fit is not the number to report.
          [name(near)]: ["near-background", "transparent-colour", "range-differs"],
          [name(blank)]: ["blank"],
          [name(small)]: ["too-small"],
        });
        const advice = {
          "near-background": /Raise “Colour tolerance”: \d+ or more/,
          "transparent-colour": /Tick “Transparent pixels are background”/,
          blank: /“Background colour”/,
          "too-small": /Lower “End radius” to 2 or less/,
          "range-differs": /Report the suggested dimension/,
        };
        for (const list of Object.values(shown))
          for (const warning of list) {
            assert.match(warning.advice, advice[warning.code], warning.code);
            assert.ok(warning.text.length > warning.code.length + warning.advice.length + 20, warning.text);
          }
        const note = await page.$eval("#range-note", (p) => p.textContent);
        assert.match(note, /small\.png: no fit over levels 1 to 3 .*Lower “End radius” to 2 or less/);
      });

      await tt.test("the advice removes the warnings", async () => {
        await setControl(page, "alpha", true);
        await measured(page, files.length);
        // range-differs comes and goes with the fit of so small a picture: only the pixels' warnings
        // are followed here.
        const pixelCodes = async () =>
          codes(await shownWarnings(page))[name(near)].filter((code) => code !== "range-differs");
        assert.deepStrictEqual(await pixelCodes(), ["near-background"]);
        await setControl(page, "tolerance", 64);
        await measured(page, files.length);
        assert.deepStrictEqual(await pixelCodes(), []);
        await setControl(page, "end", 2);
        await measured(page, files.length);
        assert.deepStrictEqual(
          codes(await shownWarnings(page))[name(small)].filter((code) => code !== "range-differs"),
          [],
        );
        assert.strictEqual(await page.$eval("#range-note", (p) => p.textContent), "");
      });

      await tt.test("the outline along the border", async () => {
        await setControl(page, "edge", true);
        await measured(page, files.length);
        const warning = (await shownWarnings(page))[name(small)].find((w) => w.code === "edge-border");
        assert.strictEqual(warning?.code, "edge-border");
        assert.match(warning.advice, /untick “Measure the outline instead of the area”/);
      });

      await tt.test("a start not below the end: said beside the controls and in every row", async () => {
        await setControl(page, "start", 5);
        await setControl(page, "end", 3);
        const said = "“Start radius” must be less than “End radius”";
        assert.match(await page.$eval("#range-note", (p) => p.textContent), new RegExp(said));
        const progress = await page.$$eval("#results > li dd", (cells) => cells.map((cell) => cell.textContent));
        assert.strictEqual(progress.length, files.length);
        for (const text of progress) assert.match(text, new RegExp(`^not measured: ${said}`));
        assert.match(await page.$eval("#status", (p) => p.textContent), /^Not measured/);
      });

      await tt.test("every warning the core raises has the page's explanation", async () => {
        const declared = fs.readFileSync(path.join(support.source, "core", "measure.h"), "utf8");
        const raised = Array.from(declared.matchAll(/warning_\w+ = "([^"]+)"/g), (match) => match[1]);
        assert.ok(raised.length >= 5);
        const help = fs.readFileSync(path.join(support.source, "web", "page.js"), "utf8").match(/const warningHelp = \{[^]*?\n\};/);
        assert.ok(help, "no warningHelp table in page.js");
        for (const code of raised)
          assert.ok(help[0].includes(`"${code}": `) || help[0].includes(`\n  ${code}: `), `no explanation of ${code}`);
      });
      assert.deepStrictEqual(errors, []);
      await page.close();
    });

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
