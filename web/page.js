// The page's own logic: files in, options, one Worker that measures them in order, the results,
// the plot, the table of counts, the level view and the CSV. tessimeterWorker and tessimeterWasm
// are defined before this part of the script (see assemble.js).
/* global tessimeterWorker, tessimeterWasm */
"use strict";

const $ = (id) => document.getElementById(id);

const state = {
  files: [], // File objects, in the order given
  results: [], // per file: null while waiting, else the module's answer
  generation: 0, // bumped whenever the files or options change; stale answers are dropped
  selected: -1,
  worker: null,
  workerUrl: null,
  pending: null, // {message, resolve} of the request the Worker is on
  queue: [],
  plotUrl: null,
  options: null, // the options of the current generation's measurements
};

// Requests go to the Worker one at a time; stopping ends the Worker and everything queued.
function startWorker() {
  const source = `(${tessimeterWorker.toString()})(${JSON.stringify(tessimeterWasm)});`;
  state.workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  state.worker = new Worker(state.workerUrl);
  state.worker.onmessage = (event) => {
    if (event.data.type === "progress") {
      if (state.pending && state.pending.onProgress) state.pending.onProgress(event.data.done);
      return;
    }
    const done = state.pending;
    state.pending = null;
    done.resolve(event.data);
    pump();
  };
  state.worker.onerror = (event) => {
    event.preventDefault();
    const done = state.pending;
    stopWorker();
    if (done) done.resolve({ failed: String(event.message || "the measurement stopped") });
  };
}

function stopWorker() {
  if (state.worker) state.worker.terminate();
  if (state.workerUrl) URL.revokeObjectURL(state.workerUrl);
  state.worker = null;
  state.workerUrl = null;
  state.pending = null;
  const dropped = state.queue;
  state.queue = [];
  for (const request of dropped) request.resolve({ stopped: true });
}

function pump() {
  if (state.pending || state.queue.length === 0) {
    updateBusy();
    return;
  }
  if (!state.worker) startWorker();
  state.pending = state.queue.shift();
  const { message, transfer } = state.pending;
  state.worker.postMessage(message, transfer);
  updateBusy();
}

// onProgress, when given, hears the share of a measurement done while the Worker is on it.
function request(message, transfer = [], onProgress = null) {
  return new Promise((resolve) => {
    state.queue.push({ message, transfer, resolve, onProgress });
    pump();
  });
}

function updateBusy() {
  $("stop").disabled = !state.pending && state.queue.length === 0;
}

function readOptions() {
  const number = (id, low, high, fallback) => {
    const value = Number.parseInt($(id).value, 10);
    return Number.isFinite(value) ? Math.min(Math.max(value, low), high) : fallback;
  };
  return {
    background: Number.parseInt($("background").value.slice(1), 16),
    alpha: $("alpha").checked,
    edge: $("edge").checked,
    start: number("start", 0, 30, 1),
    end: number("end", 0, 30, 3),
    tolerance: number("tolerance", 0, 255, 0),
    grids: number("grids", 1, 64, 16),
    threshold: readThreshold(),
  };
}

// The grey threshold: -1 when empty (colours are compared), 256 for Otsu's choice.
function readThreshold() {
  const text = $("threshold").value.trim().toLowerCase();
  if (text === "otsu") return 256;
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? Math.min(Math.max(value, 0), 255) : -1;
}

function levelsText(fit) {
  return `levels ${fit.start} to ${fit.end} (boxes of ${2 ** fit.start} to ${2 ** fit.end} pixels)`;
}

// The controls' names as their labels give them, for messages.
const label = (id) => `“${$(id).labels[0].dataset.name}”`;

// Why options cannot be measured with, in the controls' own names; empty when they can.
function optionsProblem(options) {
  if (options.start >= options.end)
    return `${label("start")} must be less than ${label("end")}: the fit needs two levels at least.`;
  return "";
}

// What to do about the range a picture cannot take, in the controls' names.
function rangeAdvice(result) {
  const last = result.last_fit_level;
  if (last < 1) return "The picture is too small for any fit: it needs 3 levels (4 x 4 pixels) at least.";
  if (result.fit.start >= last)
    return `Lower ${label("start")} below ${last} and ${label("end")} to ${last} or less.`;
  return `Lower ${label("end")} to ${last} or less.`;
}

// What the report says when a picture cannot take the fitted range.
function rangeWarning(result) {
  if (!result || result.error || result.fitted) return "";
  return `no fit over ${levelsText(result.fit)}: the picture has ${result.counts.length} levels (0 to ${result.counts.length - 1}). ${rangeAdvice(result)}`;
}

// Each warning's meaning in a line, and what to do about it on this page.
const warningHelp = {
  "near-background": (result) => [
    "Eight or more distinct colours of shape pixels lie within 64 of the background (no channel differs by more): anti-aliasing, a scan or off-white paper. Their pixels count as shape.",
    `Raise ${label("tolerance")}: ${(result && result.near_background_tolerance) || 64} or more removes this warning.`,
  ],
  "transparent-colour": () => [
    "Some pixels have alpha 0 but a stored colour that is not the background, so they count as shape.",
    `Tick ${label("alpha")}.`,
  ],
  blank: () => [
    "No pixel is shape: every count is 0 and there is no fit.",
    `Set ${label("background")} to the colour around the shape, not the shape's own.`,
  ],
  "too-small": (result) => [
    "The picture has too few levels for the chosen range: its counts stand, but there is no fit.",
    rangeAdvice(result),
  ],
  "edge-border": () => [
    "With the outline measured, shape pixels lie along the picture's border, where the outline filter sees nothing beyond: the shape has no outline there.",
    `Give the picture a margin of background, or untick ${label("edge")}.`,
  ],
  full: () => [
    "At least 99 % of the measured pixels are shape: most likely the background is another colour (a dark picture measured against the white default).",
    `Set ${label("background")} to the colour around the shape.`,
  ],
  "two-regimes": () => [
    "The local slopes settle into two straight pieces of different dimensions: there is no single dimension, whether a range is suggested or not.",
    "Report the two ranges apart, or measure the picture at the scales that matter to you.",
  ],
  "range-differs": () => [
    `The fit over ${label("start")} to ${label("end")} and the suggested dimension disagree (their 95 % intervals do not overlap), or there is no suggested range: the fitted dimension is not the number to report.`,
    `Report the suggested dimension, or set ${label("start")} and ${label("end")} to the suggested range.`,
  ],
  "common-range-outside": () => [
    "The common range reaches past the picture's levels or over a level without boxes: no common dimension.",
    "Choose a common range that every picture has.",
  ],
};

function addWarnings(list, result) {
  const items = document.createElement("ul");
  items.className = "warnings";
  for (const code of result.warnings) {
    const item = document.createElement("li");
    const name = document.createElement("strong");
    name.textContent = code;
    const [meaning, advice] = warningHelp[code] ? warningHelp[code](result) : ["", ""];
    item.append(name, `: ${meaning} `);
    if (advice) {
      const what = document.createElement("span");
      what.className = "advice";
      what.textContent = advice;
      item.append(what);
    }
    items.append(item);
  }
  const dt = document.createElement("dt");
  dt.textContent = "Warnings";
  const dd = document.createElement("dd");
  dd.className = "warning";
  dd.append(items);
  list.append(dt, dd);
}

// The report's name for a picture's plot: its name without ".png", then ".svg".
function plotName(name) {
  const stem = name.length > 4 && name.slice(-4).toLowerCase() === ".png" ? name.slice(0, -4) : name;
  return `${stem}.svg`;
}

function saveFile(text, type, name) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// A limit of the page, not of the picture: say which.
function explainError(result) {
  if (result.error_kind === "out-of-memory")
    return "out of memory: the page has at most 4 GB, all a WebAssembly module can address";
  return result.error;
}

function addTerm(list, term, value, className) {
  const dt = document.createElement("dt");
  dt.textContent = term;
  const dd = document.createElement("dd");
  dd.textContent = value;
  if (className) dd.className = className;
  list.append(dt, dd);
}

function renderRow(index) {
  const item = $("results").children[index];
  const result = state.results[index];
  const list = item.querySelector("dl");
  list.replaceChildren();
  const [show, save] = item.querySelectorAll("button");
  show.disabled = true;
  save.disabled = true;
  if (!result) {
    addTerm(list, "Progress", item.dataset.progress || "waiting");
    return;
  }
  if (result.error) {
    addTerm(list, "Error", explainError(result), "error");
    item.dataset.dimension = "";
    return;
  }
  item.dataset.dimension = result.text.dimension ?? "";
  const fit = result.text.fit;
  addTerm(list, "Size", `${result.width} x ${result.height} pixels, ${result.counts.length} levels`);
  if (result.fitted) {
    addTerm(list, "Dimension", `${result.text.dimension} over ${levelsText(fit)}`, "dimension");
    addTerm(list, "R²", fit.r2);
    addTerm(list, "Standard error", fit.stderr);
    addTerm(list, "95 % interval", `${fit.ci_low} to ${fit.ci_high}`);
  } else {
    addTerm(list, "Dimension", "none: the picture has too few levels", "dimension");
  }
  const suggested = result.text.suggested;
  addTerm(
    list,
    "Suggested range",
    suggested
      ? `${levelsText(suggested)}: dimension ${suggested.dimension}, R² ${suggested.r2}`
      : "none (the counts follow no single line)",
  );
  if (result.min_counts.length)
    addTerm(list, "Grid positions", `dimension on the smallest counts ${result.text.grid_dimension}, spread ${result.text.grid_spread}`);
  if (result.threshold >= 0) addTerm(list, "Grey threshold", `luminance ${result.threshold}`);
  if (result.warnings.length) addWarnings(list, result);
  show.disabled = false;
  save.disabled = !result.svg;
}

function addRow(file) {
  const item = document.createElement("li");
  const heading = document.createElement("h3");
  heading.textContent = file.name;
  const list = document.createElement("dl");
  const show = document.createElement("button");
  show.type = "button";
  show.textContent = "Show plot and boxes";
  show.setAttribute("aria-label", `Show the plot and boxes of ${file.name}`);
  const index = $("results").children.length;
  show.addEventListener("click", () => select(index));
  const save = document.createElement("button");
  save.type = "button";
  save.className = "save-plot";
  save.textContent = "Save plot (SVG)";
  save.setAttribute("aria-label", `Save the plot of ${file.name} as ${plotName(file.name)}`);
  save.addEventListener("click", () => {
    const result = state.results[index];
    if (result && result.svg) saveFile(result.svg, "image/svg+xml", plotName(file.name));
  });
  const actions = document.createElement("div");
  actions.className = "actions";
  actions.append(show, save);
  item.dataset.name = file.name;
  item.append(heading, list, actions);
  $("results").append(item);
}

function setProgress(index, text) {
  const item = $("results").children[index];
  item.dataset.progress = text;
  if (!state.results[index]) renderRow(index);
}

function updateStatus() {
  const total = state.files.length;
  const done = state.results.filter((r) => r).length;
  const failed = state.results.filter((r) => r && r.error).length;
  let text = total === 0 ? "No pictures yet." : `${done} of ${total} measured`;
  if (failed) text += `, ${failed} could not be measured`;
  $("status").textContent = `${text}.`;
  $("download").disabled = done === 0;
  const problem = state.options ? optionsProblem(state.options) : "";
  const notes = problem ? [problem] : [];
  state.results.forEach((result, i) => {
    const warning = rangeWarning(result);
    if (warning) notes.push(`${state.files[i].name}: ${warning}`);
  });
  $("range-note").textContent = notes.join(" ");
}

// Measures every file again, in order, with the current options.
async function measureAll() {
  await state.defaultsReady;
  // A Worker still busy with the last files is stopped; an idle one stays, its module compiled.
  if (state.pending || state.queue.length) stopWorker();
  const generation = ++state.generation;
  const options = readOptions();
  state.options = options;
  state.results = state.files.map(() => null);
  const problem = optionsProblem(options);
  state.files.forEach((_, i) => setProgress(i, problem ? `not measured: ${problem}` : "waiting"));
  updateStatus();
  if (problem) {
    $("status").textContent = "Not measured: change the options.";
    $("details").hidden = true;
    return;
  }
  for (let i = 0; i < state.files.length; i++) {
    if (generation !== state.generation) return;
    setProgress(i, "reading the file");
    const bytes = await state.files[i].arrayBuffer();
    if (generation !== state.generation) return;
    setProgress(i, "measuring");
    const started = performance.now();
    const name = state.files[i].name;
    // The picture to be shown keeps its levels in the Worker for the level view.
    const keep = state.selected === i || state.selected < 0;
    const key = `${generation}:${i}`;
    const answer = await request({ type: "measure", name, bytes, options, keep, key }, [bytes], (done) => {
      if (generation === state.generation) setProgress(i, `measuring (${Math.floor(done * 100)} %)`);
    });
    if (generation !== state.generation) return;
    if (answer.stopped) {
      for (let j = i; j < state.files.length; j++) setProgress(j, "stopped");
      return;
    }
    state.results[i] = answer.result || { error: answer.failed };
    state.results[i].seconds = (performance.now() - started) / 1000;
    renderRow(i);
    updateStatus();
    if (state.selected === i || (state.selected < 0 && !state.results[i].error)) select(i);
  }
}

function stop() {
  state.generation++;
  const stoppedAt = state.results.findIndex((r) => r === null);
  stopWorker();
  if (stoppedAt >= 0)
    for (let j = stoppedAt; j < state.files.length; j++) setProgress(j, "stopped");
  updateBusy();
  updateStatus();
}

function addFiles(files) {
  const pictures = Array.from(files);
  if (pictures.length === 0) return;
  state.files = pictures;
  state.selected = -1;
  $("results").replaceChildren();
  $("details").hidden = true;
  for (const file of pictures) addRow(file);
  measureAll();
  // The results may lie below the fold: bring them into sight. The rows grow as their results
  // come in, so the heading goes to the top unless it is near there already.
  const heading = $("results-heading").getBoundingClientRect();
  if (heading.top < 0 || heading.top > window.innerHeight / 3) $("results-heading").scrollIntoView({ block: "start" });
}

function select(index) {
  const result = state.results[index];
  if (!result || result.error) return;
  state.selected = index;
  Array.from($("results").children).forEach((item, i) =>
    item.classList.toggle("selected", i === index),
  );
  $("details").hidden = false;
  $("details-heading").textContent = state.files[index].name;
  if (state.plotUrl) URL.revokeObjectURL(state.plotUrl);
  state.plotUrl = null;
  $("plot").hidden = !result.svg;
  if (result.svg) {
    state.plotUrl = URL.createObjectURL(new Blob([result.svg], { type: "image/svg+xml" }));
    $("plot").src = state.plotUrl;
  }
  $("report").textContent = result.report;
  const body = $("counts").querySelector("tbody");
  body.replaceChildren();
  result.counts.forEach((count, level) => {
    const row = document.createElement("tr");
    for (const value of [level, 2 ** level, count]) {
      const cell = document.createElement("td");
      cell.textContent = String(value);
      row.append(cell);
    }
    body.append(row);
  });
  const slider = $("level");
  slider.max = String(result.counts.length - 1);
  slider.value = String(Math.min(state.options.start, result.counts.length - 1));
  showLevel();
}

// Draws the boxes of the slider's level over the selected picture. The Worker keeps the levels
// of one picture: another one shown is measured again for its levels.
async function showLevel() {
  const index = state.selected;
  if (index < 0) return;
  const level = Number($("level").value);
  const side = 2 ** level;
  $("level-text").textContent = `${level}: boxes of ${side} x ${side} pixels`;
  const generation = state.generation;
  const key = `${generation}:${index}`;
  const draw = { type: "level", key, level, fill: 0xff000080, outline: 0x800000ff };
  let answer = await request(draw);
  if (answer.answer && answer.answer.missing) {
    if (generation !== state.generation || index !== state.selected) return;
    const bytes = await state.files[index].arrayBuffer();
    const name = state.files[index].name;
    const options = state.options;
    const measured = await request({ type: "measure", name, bytes, options, keep: true, key }, [bytes]);
    if (measured.stopped || generation !== state.generation) return;
    answer = await request(draw);
  }
  if (generation !== state.generation || index !== state.selected) return;
  if (Number($("level").value) !== level) return; // a newer request follows
  const view = answer.answer;
  if (!view || view.error || view.missing) {
    $("view-note").textContent = !view
      ? "Stopped."
      : view.missing
        ? "The boxes cannot be shown: the picture and its levels do not fit in the page's memory together."
        : view.error;
    return;
  }
  $("view-note").textContent = "";
  const canvas = $("boxes");
  canvas.width = view.width;
  canvas.height = view.height;
  const pixels = new ImageData(new Uint8ClampedArray(view.rgba.buffer), view.width, view.height);
  canvas.getContext("2d").putImageData(pixels, 0, 0);
  canvas.dataset.level = String(view.level);
}

// The report's CSV of the files measured so far, in the order they were given.
async function downloadCsv() {
  const rows = state.results.filter((r) => r);
  const answer = await request({ type: "csv-header" });
  if (!answer.header) return;
  saveFile(answer.header + rows.map((r) => r.csv).join(""), "text/csv", "tessimeter.csv");
}

// The controls start from the settings the module names as its defaults, those of the report
// and the Python module.
function applyDefaults(answer) {
  const settings = answer && answer.settings;
  if (!settings) return;
  $("background").value = settings.background;
  $("alpha").checked = settings.alpha;
  $("edge").checked = settings.edge;
  for (const id of ["start", "end", "tolerance", "grids"]) $(id).value = String(settings[id]);
}

function setUp() {
  state.defaultsReady = request({ type: "defaults" }).then(applyDefaults);
  $("files").addEventListener("change", (event) => addFiles(event.target.files));
  for (const id of ["background", "alpha", "edge", "start", "end", "tolerance", "threshold", "grids"])
    $(id).addEventListener("change", () => {
      if (state.files.length) measureAll();
    });
  $("stop").addEventListener("click", stop);
  $("download").addEventListener("click", downloadCsv);
  $("level").addEventListener("input", showLevel);
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    $("drop").classList.add("over");
  });
  document.addEventListener("dragleave", () => $("drop").classList.remove("over"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    $("drop").classList.remove("over");
    addFiles(event.dataTransfer.files);
  });
}

setUp();
