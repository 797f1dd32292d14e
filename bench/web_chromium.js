// The page's speed in headless chromium against the native tessimeter: for each picture, turn by
// turn, tessimeter's user time, then the user time of all of chromium's processes from the file
// chosen in the page to its row shown ("1 of 1 measured"), and their ratio. Prints the medians
// of the ratios within turns, so that a machine whose speed drifts still compares fairly.
// chromium's figure takes in all that the page does for a file up to its row: reading it,
// handing it to the Worker, the measurement and the row; the level view, drawn after, is held
// back.
//
//   node bench/web_chromium.js BUILD_WEB_DIR TESSIMETER REPS PICTURE.png ...
//
// With WARM=1 each picture is measured once on the page before the timed run, which then shows
// a later picture's cost: the module's hot code compiled by then.
// Needs web/build.sh's page in BUILD_WEB_DIR/page, chromium (CHROMIUM, /usr/bin/chromium),
// puppeteer-core from web/node_modules (npm ci in web/) and GNU time at /usr/bin/time.
"use strict";
const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");
const { pathToFileURL } = require("url");
const puppeteer = require(path.join(__dirname, "..", "web", "node_modules", "puppeteer-core"));

const [webDir, native, repsText, ...pictures] = process.argv.slice(2);
const reps = Number(repsText);
const warm = process.env.WARM === "1";
const ticks = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;

// User seconds of a process and of every process below it (those still running).
function treeUserSeconds(root) {
  const parents = new Map();
  const user = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    parents.set(Number(entry), Number(fields[1]));
    user.set(Number(entry), Number(fields[11]));
  }
  let total = 0;
  for (const [pid, seconds] of user) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === root) {
        total += seconds;
        break;
      }
    }
  }
  return total / ticks;
}

function nativeUserSeconds(picture) {
  const run = spawnSync("/usr/bin/time", ["-f", "%U", native, "-i", picture], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${native} failed on ${picture}: ${run.stderr}`);
  return Number(run.stderr.trim().split("\n").pop());
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const shown = () => document.querySelector("#status").textContent.startsWith("1 of 1 measured");

// With `warm` the page measures the picture once before the timed run, as for a second picture
// of its kind: the module's hot code is then compiled already.
async function pageUserSeconds(browser, url, picture, warm) {
  const page = await browser.newPage();
  // The level view is drawn for the picture shown once its row is in: during the timed run its
  // request waits, so that the figure ends with the row.
  await page.evaluateOnNewDocument(() => {
    window.holdLevels = false;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message.type !== "level" || !window.holdLevels) return post.call(this, message, ...rest);
    };
  });
  await page.goto(url, { waitUntil: "load", timeout: 30000 });
  // Let the module's compilation and the page's start settle before the file is chosen.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  // One grid position, as tessimeter counts.
  await page.$eval("#grids", (grids) => {
    grids.value = "1";
    grids.dispatchEvent(new Event("change"));
  });
  const input = await page.$("#files");
  if (warm) {
    await input.uploadFile(picture);
    await page.waitForFunction(shown, { timeout: 120000, polling: 10 });
    await page.waitForFunction(() => document.querySelector("#boxes").dataset.level !== undefined, {
      timeout: 120000,
    });
    // The same file chosen again is a change only once the choice is cleared.
    await page.evaluate(() => {
      document.querySelector("#status").textContent = "";
      document.querySelector("#files").value = "";
    });
  }
  await page.evaluate(() => {
    window.holdLevels = true;
  });
  const before = treeUserSeconds(browser.process().pid);
  const started = process.hrtime.bigint();
  await input.uploadFile(picture);
  await page.waitForFunction(shown, { timeout: 120000, polling: 10 });
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const user = treeUserSeconds(browser.process().pid) - before;
  await page.close();
  return { user, wall };
}

async function main() {
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-extensions",
    "--no-first-run", "--no-default-browser-check"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args,
    timeout: 60000,
  });
  const url = pathToFileURL(path.join(webDir, "page", "index.html")).href;
  try {
    console.log("picture              native   chromium     wall  chromium/nat");
    for (const picture of pictures) {
      const nativeRuns = [];
      const pageRuns = [];
      const walls = [];
      const ratios = [];
      for (let turn = 0; turn < reps; turn++) {
        const n = nativeUserSeconds(picture);
        const p = await pageUserSeconds(browser, url, picture, warm);
        nativeRuns.push(n);
        pageRuns.push(p.user);
        walls.push(p.wall);
        ratios.push(p.user / n);
      }
      const name = path.basename(picture, ".png").padEnd(18);
      const columns = [median(nativeRuns), median(pageRuns), median(walls)].map((v) => v.toFixed(3).padStart(8));
      console.log(`${name} ${columns.join(" ")} ${median(ratios).toFixed(2).padStart(12)}x`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
