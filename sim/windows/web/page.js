// The unit's page: the LCD from the controller's memory, the keys with real
// press and release, the bench, live plots and the unit's state. Everything
// comes from one event stream of the server; every control is a POST.
"use strict";

const COLUMNS = 96, ROWS = 72, SCALE = 5, BORDER = 3 * SCALE;
// The look of the runner's PNG pictures: dark dots on pale glass.
const GLASS_TOP = [184, 194, 166], GLASS_BOTTOM = [170, 182, 154], INK = [38, 46, 40];
const SHADOW = 0.86;
const KEY_CODES = { up: 1, stepup: 2, enter: 4, stepdown: 8, down: 16, output: 32 };
const KEYBOARD = {
  ArrowUp: "up", ArrowDown: "down", PageUp: "stepup", ArrowRight: "stepup",
  PageDown: "stepdown", ArrowLeft: "stepdown", Enter: "enter", " ": "output",
};
const PLOT_KEPT_SECONDS = 900, PLOT_KEPT_POINTS = 40000, PLOT_REDRAW_MS = 200;

const $ = (id) => document.getElementById(id);
const psu = { state: null, samples: [], lcd: "", scale: SCALE, border: BORDER, plots: {} };
window.psu = psu; // for the browser test and for the curious

// ---- talking to the unit

function message(text) {
  $("message").textContent = text;
}

// One message at a time, in order: a release must not overtake its press.
let sending = Promise.resolve();

function control(text) {
  sending = sending.then(() => send(text));
  return sending;
}

// The page's name for the unit: the keys it holds are its own, and go up
// when its stream ends or it stops renewing their lease.
const PAGE_ID = Array.from(crypto.getRandomValues(new Uint8Array(12)),
                           (b) => b.toString(16).padStart(2, "0")).join("");
const LEASE_RENEW_MS = 200;
const PAGE_HEADERS = { "Content-Type": "text/plain", "X-Psu-Page": PAGE_ID };

async function send(text) {
  try {
    const res = await fetch("/control", { method: "POST", body: text, headers: PAGE_HEADERS });
    if (!res.ok) message((await res.text()).trim());
  } catch (e) {
    message("the unit does not answer: " + e);
  }
}

// ---- the LCD

const canvas = $("lcd");
canvas.width = COLUMNS * SCALE + 2 * BORDER;
canvas.height = ROWS * SCALE + 2 * BORDER;
const ctx = canvas.getContext("2d");

function lit(hex, x, y) {
  const byte = parseInt(hex.substr(2 * (Math.floor(y / 8) * COLUMNS + x), 2), 16);
  return (byte >> (y % 8)) & 1;
}

function drawLcd(hex) {
  const w = canvas.width, h = canvas.height;
  const img = ctx.createImageData(w, h);
  const kind = new Uint8Array(w * h); // 1 shadow, 2 ink
  const gap = Math.max(1, Math.floor(SCALE / 6)), size = SCALE - gap;
  const off = Math.max(1, Math.floor(size / 5));
  const mark = (x0, y0, k) => {
    for (let y = y0; y < Math.min(h, y0 + size); ++y)
      for (let x = x0; x < Math.min(w, x0 + size); ++x)
        if (kind[y * w + x] < k) kind[y * w + x] = k;
  };
  for (let y = 0; y < ROWS; ++y)
    for (let x = 0; x < COLUMNS; ++x)
      if (lit(hex, x, y)) {
        mark(BORDER + x * SCALE + off, BORDER + y * SCALE + off, 1);
        mark(BORDER + x * SCALE, BORDER + y * SCALE, 2);
      }
  for (let y = 0; y < h; ++y) {
    const t = h > 1 ? y / (h - 1) : 0;
    const glass = GLASS_TOP.map((top, c) => top + (GLASS_BOTTOM[c] - top) * t);
    for (let x = 0; x < w; ++x) {
      const k = y * w + x, colour = kind[k] === 2 ? INK : glass;
      const shade = kind[k] === 1 ? SHADOW : 1;
      for (let c = 0; c < 3; ++c) img.data[4 * k + c] = Math.round(colour[c] * shade);
      img.data[4 * k + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

// ---- the keys

const held = {}; // key name -> the sources holding it (pointers, the keyboard)

function press(name, source) {
  const set = held[name] || (held[name] = new Set());
  if (set.has(source)) return;
  set.add(source);
  if (set.size === 1) {
    control("key down " + name);
    document.querySelector(`.key[data-key="${name}"]`).classList.add("down");
  }
}

function release(name, source) {
  const set = held[name];
  if (!set || !set.delete(source) || set.size) return;
  control("key up " + name);
  document.querySelector(`.key[data-key="${name}"]`).classList.remove("down");
}

function releaseAll() {
  for (const name of Object.keys(held)) for (const s of [...held[name]]) release(name, s);
}

for (const button of document.querySelectorAll(".key")) {
  const name = button.dataset.key;
  button.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    button.setPointerCapture(e.pointerId);
    press(name, "pointer" + e.pointerId);
  });
  for (const ev of ["pointerup", "pointercancel", "lostpointercapture"])
    button.addEventListener(ev, (e) => release(name, "pointer" + e.pointerId));
  button.addEventListener("contextmenu", (e) => e.preventDefault());
  button.addEventListener("keydown", (e) => { if (e.key === " " || e.key === "Enter") e.preventDefault(); });
}

function typing(e) {
  const t = e.target;
  return t && (t.tagName === "INPUT" || t.tagName === "SELECT" || t.tagName === "TEXTAREA");
}

document.addEventListener("keydown", (e) => {
  const name = KEYBOARD[e.key];
  if (!name || typing(e) || e.ctrlKey || e.altKey || e.metaKey) return;
  e.preventDefault();
  if (!e.repeat) press(name, "keyboard");
});
document.addEventListener("keyup", (e) => {
  const name = KEYBOARD[e.key];
  if (name) release(name, "keyboard");
});
window.addEventListener("blur", releaseAll);
document.addEventListener("visibilitychange", () => { if (document.hidden) releaseAll(); });
window.addEventListener("pagehide", () => {
  releaseAll();
  fetch("/control", { method: "POST", body: "keys release", headers: PAGE_HEADERS, keepalive: true });
});

// While a key is down the page renews its lease; a tab that goes without a
// word lets its keys go up by themselves.
const anyHeld = () => Object.values(held).some((set) => set.size > 0);
setInterval(() => {
  if (anyHeld()) fetch("/lease", { method: "POST", headers: PAGE_HEADERS }).catch(() => {});
}, LEASE_RENEW_MS);

// ---- the bench

const click = (id, fn) => $(id).addEventListener("click", fn);
click("load-open", () => control("load open"));
click("load-up", () => control("load up"));
click("load-down", () => control("load down"));
$("load-preset").addEventListener("change", (e) => {
  if (e.target.value) control("load " + e.target.value);
  e.target.value = "";
});
// The slider spans 1 ohm to 100 kohm on a logarithmic scale.
const sliderOhms = (v) => Number((10 ** (v / 200)).toPrecision(3));
let sliderTimer = null;
$("load-slider").addEventListener("input", (e) => {
  const ohms = sliderOhms(e.target.value);
  $("load-slider-value").textContent = formatOhms(ohms);
  clearTimeout(sliderTimer);
  sliderTimer = setTimeout(() => control("load " + ohms), 60);
});
click("heatsink-model", () => control("temp model"));
click("heatsink-force", () => control("temp " + $("heatsink-value").value));
click("save-pulse", () => control("saveline pulse"));
$("save-low").addEventListener("change", (e) => control("saveline " + (e.target.checked ? "low" : "high")));
click("power-toggle", () => control(psu.state && psu.state.powered ? "power off" : "power on"));
click("power-cycle", () => control("power cycle"));
click("power-enter", () => control("power enter"));
click("speed-set", () => control("speed " + $("speed-value").value));

// ---- the readouts

function formatOhms(ohms) {
  return ohms >= 1000 ? `${Number((ohms / 1000).toPrecision(3))} kΩ` : `${Number(ohms.toPrecision(3))} Ω`;
}

function formatHz(hz) {
  if (hz >= 1e6) return (hz / 1e6).toFixed(4) + " MHz";
  if (hz >= 1e3) return (hz / 1e3).toFixed(3) + " kHz";
  return hz.toFixed(2) + " Hz";
}

function setText(id, text, on) {
  const el = $(id);
  el.textContent = text;
  el.classList.toggle("lit", !!on);
}

function fillTable(tbody, rows) {
  const html = rows.map((r) => "<tr>" + r.map((c, k) => (k ? "<td>" : "<th>") + escape(c)).join("") + "</tr>").join("");
  if (tbody.dataset.html !== html) {
    tbody.innerHTML = html;
    tbody.dataset.html = html;
  }
}

function escape(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

function showState(s) {
  psu.state = s;
  if (s.lcd !== psu.lcd) {
    psu.lcd = s.lcd;
    drawLcd(s.lcd);
  }
  $("clock").textContent = `t ${s.t.toFixed(1)} s  ×${s.speed}` + (s.behind ? "  behind real time" : "");
  $("halted").hidden = !s.halted;
  $("halted").textContent = s.halted ? "halted at " + s.halted : "";
  $("dark").hidden = s.powered;
  const o = s.out;
  setText("r-out", `${o.v.toFixed(2)} V  ${o.i.toFixed(3)} A`);
  setText("r-mode", !o.switch || o.load === null ? "" : o.cc ? "constant current" : "constant voltage");
  setText("r-switch", o.switch ? "on" : "off", o.switch);
  setText("r-load", o.load === null ? "open" : formatOhms(o.load));
  setText("r-heatsink", `${o.heatsink.toFixed(1)} °C` + (o.forced ? " forced" : ""));
  setText("r-fan", o.fan ? "on" : "off", o.fan);
  const g = s.gen;
  setText("r-gen", !g.on ? "off" : g.steady ? (g.level ? "steady high" : "steady low") : formatHz(g.hz));
  setText("r-duty-set", `${g.duty_set} %`);
  setText("r-duty-pin", g.on ? `${g.high.toFixed(1)} %` : "–");
  setText("r-beep", s.beep ? "♪ beep" : "–", s.beep);
  setText("r-eeprom", (s.eeprom.writing ? "writing, " : "") + `${s.eeprom.writes} writes`, s.eeprom.writing);
  setText("r-saveline", s.saveline ? "high" : "low", !s.saveline);
  setText("r-power", s.powered ? "on" : "off", !s.powered);
  $("power-toggle").textContent = s.powered ? "off" : "on";
  $("save-low").checked = !s.saveline && $("save-low").checked;
  $("speed-now").textContent = `now ×${s.speed}`;
  $("eeprom-path").textContent = s.eeprom.path || "(not kept)";
  for (const [name, code] of Object.entries(KEY_CODES))
    document.querySelector(`.key[data-key="${name}"]`).classList.toggle("held", (s.keys & code) !== 0);
  $("screen-name").textContent = s.screen.name;
  fillTable(document.querySelector("#screen-keys tbody"), s.screen.keys);
  fillTable(document.querySelector("#items tbody"), s.items);
  fillTable(document.querySelector("#record tbody"), s.record);
}

// ---- the plots

const series = {
  output: { labels: ["t", "Vout (V)", "Iout (A)"], pick: (p) => [p[0], p[1], p[2]],
            options: { colors: ["#1b7f3b", "#c0392b"], series: { "Iout (A)": { axis: "y2", strokePattern: [6, 3] } },
                       ylabel: "V", y2label: "A", axes: { y2: { independentTicks: true } } } },
  heatsink: { labels: ["t", "heatsink (°C)"], pick: (p) => [p[0], p[3]],
              options: { colors: ["#b9770e"], ylabel: "°C" } },
  switches: { labels: ["t", "output switch", "fan"], pick: (p) => [p[0], p[5], p[4] * 0.95],
              options: { colors: ["#2e86c1", "#7d3c98"], stepPlot: true, valueRange: [-0.1, 1.1],
                         axes: { y: { ticker: () => [{ v: 0, label: "off" }, { v: 1, label: "on" }] } } } },
  generator: { labels: ["t", "frequency (Hz)", "high (%)"], pick: (p) => [p[0], p[6], p[7]],
               options: { colors: ["#117a65", "#884ea0"], series: { "high (%)": { axis: "y2" } },
                          ylabel: "Hz", y2label: "%",
                          axes: { y2: { valueRange: [0, 100], independentTicks: true } } } },
};
const plotData = { output: [], heatsink: [], switches: [], generator: [] };
let plotsDirty = false;

function addSamples(samples) {
  for (const p of samples) {
    psu.samples.push(p);
    for (const k of Object.keys(series)) plotData[k].push(series[k].pick(p));
  }
  if (!psu.samples.length) return;
  const last = psu.samples[psu.samples.length - 1][0];
  let drop = 0;
  while (drop < psu.samples.length &&
         (psu.samples.length - drop > PLOT_KEPT_POINTS || psu.samples[drop][0] < last - PLOT_KEPT_SECONDS)) ++drop;
  if (drop) {
    psu.samples.splice(0, drop);
    for (const k of Object.keys(series)) plotData[k].splice(0, drop);
  }
  plotsDirty = plotsDirty || samples.length > 0;
}

function redrawPlots() {
  if (!plotsDirty || !psu.samples.length) return;
  plotsDirty = false;
  const last = psu.samples[psu.samples.length - 1][0], win = Number($("window").value);
  const range = [Math.max(0, last - win), Math.max(win, last)];
  for (const k of Object.keys(series)) {
    const opts = { file: plotData[k], dateWindow: range };
    if (!psu.plots[k]) {
      psu.plots[k] = new Dygraph($("plot-" + k), plotData[k], Object.assign({
        labels: series[k].labels, dateWindow: range, legend: "always", xlabel: "s",
        interactionModel: {}, labelsSeparateLines: false,
        xValueFormatter: (x) => x.toFixed(2) + " s", axisLabelFontSize: 11,
      }, series[k].options));
    } else {
      psu.plots[k].updateOptions(opts);
    }
  }
}
$("window").addEventListener("change", () => { plotsDirty = true; redrawPlots(); });
setInterval(redrawPlots, PLOT_REDRAW_MS);

// ---- the stream

function connect() {
  const events = new EventSource("/events?page=" + PAGE_ID);
  events.onopen = () => { $("link").textContent = "live"; $("link").classList.remove("bad"); };
  events.onerror = () => { $("link").textContent = "reconnecting…"; $("link").classList.add("bad"); };
  events.onmessage = (e) => {
    const m = JSON.parse(e.data);
    showState(m.state);
    addSamples(m.samples);
  };
}

drawLcd("00".repeat(COLUMNS * 9));
connect();
