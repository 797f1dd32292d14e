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
};

// Requests go to the Worker one at a time; stopping ends the Worker and everything queued.
function startWorker() {
  const source = `(${tessimeterWorker.toString()})(${JSON.stringify(tessimeterWasm)});`;
  state.workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  state.worker = new Worker(state.workerUrl);
  state.worker.onmessage = (event) => {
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

function request(message, transfer = []) {
  return new Promise((resolve) => {
    state.queue.push({ message, transfer, resolve });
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
    edge: $("edge").checked,
    start: number("start", 0, 30, 1),
    end: number("end", 0, 30, 3),
    tolerance: number("tolerance", 0, 255, 0),
    grids: number("grids", 1, 64, 1),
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

// What the report says when a picture cannot take the fitted range.
function rangeWarning(result) {
  if (!result || result.error || result.fitted) return "";
  return `too-small: no fit over ${levelsText(result.fit)}, the picture has ${result.counts.length} levels (0 to ${result.counts.length - 1}); the end radius can be at most ${result.counts.length - 2}`;
}

// A limit of the page, not of the picture: say which.
function explainError(error) {
  if (error === "out of memory")
    return "out of memory: the page has at most 4 GB, all a WebAssembly module can address";
  return error;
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
  const show = item.querySelector("button");
  show.disabled = true;
  if (!result) {
    addTerm(list, "Progress", item.dataset.progress || "waiting");
    return;
  }
  if (result.error) {
    addTerm(list, "Error", explainError(result.error), "error");
    item.dataset.dimension = "";
    return;
  }
  item.dataset.dimension = result.dimension ?? "";
  const fit = result.fit;
  addTerm(list, "Size", `${result.width} x ${result.height} pixels, ${result.counts.length} levels`);
  if (result.fitted) {
    addTerm(list, "Dimension", `${result.dimension} over ${levelsText(fit)}`, "dimension");
    addTerm(list, "R²", fit.r2_shown);
    addTerm(list, "Standard error", fit.std_error_shown);
    addTerm(list, "95 % interval", `${fit.ci_low_shown} to ${fit.ci_high_shown}`);
  } else {
    addTerm(list, "Dimension", "none: the picture has too few levels", "dimension");
  }
  const suggested = result.suggested;
  addTerm(
    list,
    "Suggested range",
    suggested
      ? `${levelsText(suggested)}: dimension ${suggested.dimension_shown}, R² ${suggested.r2_shown}`
      : "none (the counts follow no single line)",
  );
  if (result.min_counts.length)
    addTerm(list, "Grid positions", `dimension on the smallest counts ${result.min_count_dimension_shown}, spread ${result.grid_spread_shown}`);
  if (result.threshold >= 0) addTerm(list, "Grey threshold", `luminance ${result.threshold}`);
  if (result.warnings.length) addTerm(list, "Warnings", result.warnings.join(" "), "warning");
  show.disabled = false;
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
  item.dataset.name = file.name;
  item.append(heading, list, show);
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
  const notes = [];
  state.results.forEach((result, i) => {
    const warning = rangeWarning(result);
    if (warning) notes.push(`${state.files[i].name}: ${warning}.`);
  });
  $("range-note").textContent = notes.join(" ");
}

// Measures every file again, in order, with the current options.
async function measureAll() {
  stopWorker();
  const generation = ++state.generation;
  const options = readOptions();
  state.results = state.files.map(() => null);
  state.files.forEach((_, i) => setProgress(i, "waiting"));
  updateStatus();
  for (let i = 0; i < state.files.length; i++) {
    if (generation !== state.generation) return;
    setProgress(i, "reading the file");
    const bytes = await state.files[i].arrayBuffer();
    if (generation !== state.generation) return;
    setProgress(i, "measuring");
    const started = performance.now();
    const name = state.files[i].name;
    const answer = await request({ type: "measure", name, bytes, options }, [bytes]);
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
  const options = readOptions();
  slider.value = String(Math.min(options.start, result.counts.length - 1));
  showLevel();
}

// Draws the boxes of the slider's level over the selected picture.
async function showLevel() {
  const index = state.selected;
  if (index < 0) return;
  const level = Number($("level").value);
  const side = 2 ** level;
  $("level-text").textContent = `${level}: boxes of ${side} x ${side} pixels`;
  const generation = state.generation;
  const bytes = await state.files[index].arrayBuffer();
  const options = readOptions();
  const key = `${generation}:${index}`;
  const answer = await request(
    { type: "level", key, bytes, options, level, fill: 0xff000080, outline: 0x800000ff },
    [bytes],
  );
  if (generation !== state.generation || index !== state.selected) return;
  if (Number($("level").value) !== level) return; // a newer request follows
  const view = answer.answer;
  if (!view || view.error) {
    $("view-note").textContent = view ? view.error : "stopped";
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
  const text = answer.header + rows.map((r) => r.csv).join("");
  const url = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "tessimeter.csv";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function setUp() {
  $("files").addEventListener("change", (event) => addFiles(event.target.files));
  for (const id of ["background", "edge", "start", "end", "tolerance", "threshold", "grids"])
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
