// The unit's page: the LCD from the controller's memory, the keys with real
// press and release, the bench, live plots, the unit's state and a log of
// what happened. It runs on one of two backends: psu-sim's server (`psu-sim
// --web`), or, opened from the static site, the unit itself in a Web Worker
// of this page (unit-worker.js, the WebAssembly module). Both speak the same
// messages: everything comes from one stream of the unit's state, every
// control is a request. What a message changes is drawn once, at the next
// animation frame.
"use strict";

// The display's size and the look of the runner's PNG pictures, dark dots on
// pale glass, come from the server (/lcd-look.js).
const { columns: COLUMNS, rows: ROWS, borderDots: BORDER_DOTS } = LCD_LOOK;
const KEY_CODES = { up: 1, stepup: 2, enter: 4, stepdown: 8, down: 16, output: 32 };
const KEY_LABELS = { up: "Up", stepup: "Step-up", enter: "Enter", stepdown: "Step-down", down: "Down", output: "Output" };
const KEYBOARD = {
  ArrowUp: "up", ArrowDown: "down", PageUp: "stepup", ArrowRight: "stepup",
  PageDown: "stepdown", ArrowLeft: "stepdown", Enter: "enter", " ": "output",
};
const EVENTS_KEPT = 400;
const LEASE_RENEW_MS = 200;
const RETRY_FIRST_MS = 2000, RETRY_MAX_MS = 30000;

const $ = (id) => document.getElementById(id);
const psu = { state: null, samples: [], lcd: "", scale: 0, border: 0, plots: {}, events: [] };
window.psu = psu; // for the browser test and for the curious

// ---- talking to the unit

// The page's name for the unit: the keys it holds are its own, and go up
// when its stream ends or it stops renewing their lease. psu-sim's server
// gives it (and opens a stream only for an id it gave); the worker takes the
// page's own.
let PAGE_ID = Array.from(crypto.getRandomValues(new Uint8Array(12)),
                         (b) => b.toString(16).padStart(2, "0")).join("");
const pageHeaders = () => ({ "Content-Type": "text/plain", "X-Psu-Page": PAGE_ID });

function message(text) {
  $("message").textContent = text;
}

// One message at a time, in order: a release must not overtake its press.
// A control that cannot be sent within CONTROL_BOUND_MS of the click is
// dropped with a message, never sent later: a late Output press on a power
// supply is a hazard.
const CONTROL_BOUND_MS = 1500;
let sending = Promise.resolve();

function control(text) {
  const deadline = performance.now() + CONTROL_BOUND_MS;
  sending = sending.then(() => send(text, deadline));
  return sending;
}

async function send(text, deadline) {
  const left = deadline - performance.now();
  const dropped = () => {
    message(`not sent: "${text}" could not reach the unit within ` +
            `${CONTROL_BOUND_MS / 1000} s, and it will not act on it later`);
    return $("message").textContent;
  };
  if (left <= 0) return dropped();
  try {
    const res = await request("control", text, { signal: AbortSignal.timeout(left) });
    message(res.ok ? "" : res.text.trim());
    return res.ok ? "" : res.text.trim();
  } catch (e) {
    if (e.name === "TimeoutError" || e.name === "AbortError") return dropped();
    message("the unit does not answer: " + e);
    return $("message").textContent;
  }
}

// ---- the backend: the server, or the unit in a worker of this page

const backend = { kind: null, worker: null, waiting: new Map(), nextId: 1 };
const SERVER_REQUESTS = {
  control: { method: "POST", path: "/control" }, lease: { method: "POST", path: "/lease" },
  eeprom: { method: "POST", path: "/eeprom" }, "session.psu": { method: "GET", path: "/session.psu" },
  "eeprom.bin": { method: "GET", path: "/eeprom.bin" }, page: { method: "POST", path: "/page" },
  "capture.vcd": { method: "GET", path: "/capture.vcd" },
};

// A request to the unit: {ok, text} (and `bytes` of a file asked for).
async function request(what, body, options) {
  if (backend.kind === "worker") {
    return new Promise((resolve) => {
      const id = backend.nextId++;
      backend.waiting.set(id, resolve);
      backend.worker.postMessage({ id, path: what, body, page: PAGE_ID });
    });
  }
  const r = SERVER_REQUESTS[what];
  const headers = what === "eeprom" ? { "Content-Type": "application/octet-stream", "X-Psu-Page": PAGE_ID }
                                    : pageHeaders();
  const res = await fetch(r.path, Object.assign({ method: r.method, headers }, r.method === "POST" ? { body } : {},
                                                options || {}));
  if (what === "eeprom.bin") return { ok: res.ok, text: "", bytes: new Uint8Array(await res.arrayBuffer()) };
  return { ok: res.ok, text: await res.text() };
}

// psu-sim's server answers /state; a static file server does not, and the
// page then runs the unit itself.
async function chooseBackend() {
  try {
    const res = await fetch("/state", { cache: "no-store" });
    if (res.ok && (res.headers.get("Content-Type") || "").includes("json")) return "server";
  } catch (e) { /* no server at all */ }
  return "worker";
}

function startWorker() {
  const speed = new URLSearchParams(location.search).get("speed");
  backend.worker = new Worker("unit-worker.js" + (speed ? "?speed=" + encodeURIComponent(speed) : ""));
  backend.worker.onmessage = (e) => {
    const m = e.data;
    if (m.stream !== undefined) {
      if (!psu.state) setLink("live", false);
      return onUnitMessage(JSON.parse(m.stream));
    }
    const resolve = backend.waiting.get(m.id);
    backend.waiting.delete(m.id);
    if (resolve) resolve(m);
  };
  backend.worker.onerror = (e) => setLink("the unit stopped in this page: " + (e.message || "the worker failed"), true);
}

// Files the server sends by link come from the worker as blobs; the LCD's
// picture is the canvas's.
function saveBlob(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function downloadsFromWorker() {
  const take = (id, fn) => $(id).addEventListener("click", (e) => { e.preventDefault(); fn(); });
  take("screenshot", () => canvas.toBlob((blob) => saveBlob(blob, "psu-lcd.png"), "image/png"));
  take("session-download", async () => {
    const res = await request("session.psu");
    saveBlob(new Blob([res.text], { type: "text/plain" }), "psu-session.psu");
  });
  take("eeprom-download", async () => {
    const res = await request("eeprom.bin");
    saveBlob(new Blob([res.bytes], { type: "application/octet-stream" }), "psu-eeprom.bin");
  });
}

// ---- the LCD

const canvas = $("lcd");
const ctx = canvas.getContext("2d");

// The page's style sizes the LCD's box; its dots are whole device pixels,
// as many as fit the box.
function fitLcd() {
  const dpr = window.devicePixelRatio || 1;
  const width = canvas.getBoundingClientRect().width;
  const scale = Math.max(1, Math.round(width * dpr / (COLUMNS + 2 * BORDER_DOTS)));
  if (scale === psu.scale) return;
  psu.scale = scale;
  psu.border = BORDER_DOTS * scale;
  canvas.width = COLUMNS * scale + 2 * psu.border;
  canvas.height = ROWS * scale + 2 * psu.border;
  drawLcd(psu.lcd || "00".repeat(COLUMNS * 9));
}

function lit(hex, x, y) {
  const byte = parseInt(hex.substr(2 * (Math.floor(y / 8) * COLUMNS + x), 2), 16);
  return (byte >> (y % 8)) & 1;
}

function drawLcd(hex) {
  const w = canvas.width, h = canvas.height, scale = psu.scale, border = psu.border;
  const img = ctx.createImageData(w, h);
  const kind = new Uint8Array(w * h); // 1 shadow, 2 ink
  const gap = Math.max(1, Math.floor(scale / LCD_LOOK.pitchPerGap));
  const size = Math.max(1, scale - gap), off = Math.max(1, Math.floor(size / LCD_LOOK.dotPerShadow));
  const mark = (x0, y0, k) => {
    for (let y = y0; y < Math.min(h, y0 + size); ++y)
      for (let x = x0; x < Math.min(w, x0 + size); ++x)
        if (kind[y * w + x] < k) kind[y * w + x] = k;
  };
  for (let y = 0; y < ROWS; ++y)
    for (let x = 0; x < COLUMNS; ++x)
      if (lit(hex, x, y)) {
        mark(border + x * scale + off, border + y * scale + off, 1);
        mark(border + x * scale, border + y * scale, 2);
      }
  for (let y = 0; y < h; ++y) {
    const t = h > 1 ? y / (h - 1) : 0;
    const glass = LCD_LOOK.glassTop.map((top, c) => top + (LCD_LOOK.glassBottom[c] - top) * t);
    for (let x = 0; x < w; ++x) {
      const k = y * w + x, colour = kind[k] === 2 ? LCD_LOOK.ink : glass;
      const shade = kind[k] === 1 ? LCD_LOOK.shadowShade : 1;
      for (let c = 0; c < 3; ++c) img.data[4 * k + c] = Math.round(colour[c] * shade);
      img.data[4 * k + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

new ResizeObserver(fitLcd).observe(canvas);

// The LCD's words in English, screen by screen.
const WORDS = {
  0: [["ИСТОЧНИК НАПР", "voltage source"], ["ИСТОЧНИК ТОКА", "current source"],
      ["УСТАНОВ ЗАЩИТЫ", "protection settings"], ["ГЕНЕРАТОР ЧАСТ", "frequency generator"],
      ["УСТАНОВ СКВАЖН", "duty setting"]],
  1: [["НАПР", "voltage setpoint, V (in the bar: the keys set it)"], ["ТОК", "current setpoint, A"],
      ["В", "volts (the output, averaged over a second)"], ["А", "amperes"], ["С", "heatsink, °C"],
      ["ОГР ТОК", "protection: current limit"], ["ТРИГГЕР", "protection: trip"],
      ["R … ОМ", "the load, ohms (---- while no current flows)"], ["МАЧ", "charge delivered, mAh"],
      ["ВКЛ / ВЫКЛ", "output on / off"]],
  3: [["УСТ ПОСТ ТОК", "current limit (constant current)"], ["УСТ ТРИГ ЗАЩ", "trip protection"],
      ["<-СБРОС ЗАРЯДА->", "the Step keys reset the charge"]],
  4: [["ГЦ", "hertz: the setpoint (top) and the frequency made"],
      ["ГЕНЕРАТОР ВКЛЮЧ / ВЫКЛЮЧ", "generator on / off"], ["СКВАЖНОСТЬ", "duty setting, %"]],
  5: [["%", "the duty setting"], ["ГЕНЕРАТОР ВКЛЮЧ / ВЫКЛЮЧ", "generator on / off"]],
};
WORDS[2] = WORDS[1];

function showOverlay(reg) {
  const on = $("overlay-toggle").getAttribute("aria-pressed") === "true";
  const words = WORDS[reg] || [["ЛАБ БЛОК ПИТАНИЯ", "laboratory power supply"], ["VER", "version"],
                              ["ВКЛЮЧАЛОСЬ", "switched on (times)"]];
  const html = "<dl>" + words.map(([ru, en]) => `<dt lang="ru">${escape(ru)}</dt><dd>${escape(en)}</dd>`).join("") + "</dl>";
  const overlay = $("overlay");
  if (overlay.dataset.html !== html) overlay.innerHTML = overlay.dataset.html = html;
  overlay.hidden = !on;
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

const anyHeld = () => Object.values(held).some((set) => set.size > 0);

// While a key is down the page renews its lease; a tab that goes without a
// word lets its keys go up by themselves.
setInterval(() => {
  if (anyHeld()) request("lease").catch(() => {});
}, LEASE_RENEW_MS);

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
}

// The unit's keys answer the keyboard while the focus is on the front panel
// or on nothing; on a bench control the keyboard works that control.
function unitKeysHere(target) {
  return !target || target === document.body || target === document.documentElement ||
         $("panel").contains(target);
}

// A screen worked by touch alone (a phone) has no arrow keys to speak of.
const TOUCH_ONLY = matchMedia("(hover: none) and (pointer: coarse)");

function showKeysMode() {
  const here = unitKeysHere(document.activeElement) && $("help").hidden;
  $("panel").classList.toggle("unit-keys", here);
  $("keys-mode").textContent = TOUCH_ONLY.matches
    ? "Touch the unit's keys; hold one down as on the unit."
    : here ? "Keys go to the unit: arrows, Page Up/Down, Enter, space (? lists them)."
      : "The keyboard works the page's controls; Esc gives it back to the unit.";
}
TOUCH_ONLY.addEventListener("change", showKeysMode);
document.addEventListener("focusin", showKeysMode);
document.addEventListener("focusout", () => setTimeout(showKeysMode, 0));

function unitKeyOf(e) {
  // Enter or space on one of the unit's key buttons is that key
  const button = e.target && e.target.closest && e.target.closest(".key");
  if (button && (e.key === "Enter" || e.key === " ")) return button.dataset.key;
  return KEYBOARD[e.key];
}

const SHORTCUTS = {
  "?": () => openHelp(),
  p: () => $("time-pause").click(),
  s: () => $("time-step").click(),
  l: () => $("overlay-toggle").click(),
};

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    if (!$("help").hidden) return closeHelp();
    releaseAll();
    $("panel").focus();
    return;
  }
  if (!unitKeysHere(e.target) || !$("help").hidden || e.ctrlKey || e.altKey || e.metaKey) return;
  const name = unitKeyOf(e);
  if (name) {
    e.preventDefault();
    if (!e.repeat) press(name, "keyboard " + e.key);
  } else if (SHORTCUTS[e.key]) {
    e.preventDefault();
    SHORTCUTS[e.key]();
  }
});
document.addEventListener("keyup", (e) => {
  const name = unitKeyOf(e);
  if (name) release(name, "keyboard " + e.key);
});
window.addEventListener("blur", releaseAll);
document.addEventListener("visibilitychange", () => { if (document.hidden) releaseAll(); });
window.addEventListener("pagehide", () => {
  releaseAll();
  request("control", "keys release", { keepalive: true }).catch(() => {});
});

// ---- the shortcut list

let helpReturn = null;
function openHelp() {
  helpReturn = document.activeElement;
  $("help").hidden = false;
  $("help-close").focus();
  showKeysMode();
}
function closeHelp() {
  $("help").hidden = true;
  (helpReturn && helpReturn.focus ? helpReturn : $("panel")).focus();
  showKeysMode();
}
$("help").addEventListener("keydown", (e) => {
  if (e.key !== "Tab") return;
  const inside = [...$("help").querySelectorAll("button, [href], [tabindex]")].filter((el) => !el.disabled);
  const first = inside[0], last = inside[inside.length - 1];
  if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
});
$("help-open").addEventListener("click", openHelp);
$("help-close").addEventListener("click", closeHelp);
$("help").addEventListener("click", (e) => { if (e.target === $("help")) closeHelp(); });

// ---- the bench

const click = (id, fn) => $(id).addEventListener("click", fn);
click("load-open", () => control("load open"));
click("load-up", () => control("load up"));
click("load-down", () => control("load down"));
// A choice goes to the unit once it is made (a pick with the pointer, or
// Enter), not at each arrow press that walks through the list.
let presetByArrows = false;
$("load-preset").addEventListener("keydown", (e) => {
  presetByArrows = e.key.startsWith("Arrow") || e.key === "Home" || e.key === "End";
  if (e.key === "Enter" && e.target.value) {
    control("load " + e.target.value);
    e.target.value = "";
  }
});
$("load-preset").addEventListener("pointerdown", () => { presetByArrows = false; });
$("load-preset").addEventListener("change", (e) => {
  if (presetByArrows || !e.target.value) return;
  control("load " + e.target.value);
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
$("speed-preset").addEventListener("change", (e) => {
  $("speed-value").value = e.target.value;
  control("speed " + e.target.value);
});
click("time-pause", () => control(psu.state && psu.state.paused ? "time run" : "time pause"));
click("time-step", () => control("time step 0.1"));
// An image for the EEPROM goes in with the power off, as on the bench.
$("eeprom-upload").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  e.target.value = "";
  if (!file) return;
  try {
    const res = await request("eeprom", await file.arrayBuffer());
    message(res.ok ? "" : res.text.trim());
    if (res.ok) notice(`The EEPROM now holds ${file.name}; the unit was switched off for it and on again.`);
  } catch (err) {
    message("the unit does not answer: " + err);
  }
});
click("overlay-toggle", (e) => {
  const on = e.currentTarget.getAttribute("aria-pressed") !== "true";
  e.currentTarget.setAttribute("aria-pressed", String(on));
  if (psu.state) showOverlay(psu.state.screen.reg);
});

// ---- the beeper, heard on demand

const sound = { ctx: null, gain: null };
click("sound-toggle", (e) => {
  const on = e.currentTarget.getAttribute("aria-pressed") !== "true";
  e.currentTarget.setAttribute("aria-pressed", String(on));
  e.currentTarget.textContent = on ? "Sound: on" : "Sound: off";
  if (on && !sound.ctx) {
    sound.ctx = new AudioContext();
    const tone = sound.ctx.createOscillator();
    tone.type = "square";
    tone.frequency.value = 1000; // the beeper's fixed tone
    sound.gain = sound.ctx.createGain();
    sound.gain.gain.value = 0;
    tone.connect(sound.gain).connect(sound.ctx.destination);
    tone.start();
  }
  if (sound.ctx) on ? sound.ctx.resume() : sound.ctx.suspend();
});

function sounding(beep) {
  if (sound.gain) sound.gain.gain.setTargetAtTime(beep ? 0.08 : 0, sound.ctx.currentTime, 0.002);
}

// ---- the readouts

function formatOhms(ohms) {
  return ohms >= 1000 ? `${Number((ohms / 1000).toPrecision(3))} kΩ` : `${Number(ohms.toPrecision(3))} Ω`;
}

function formatHz(hz) {
  if (hz >= 1e6) return (hz / 1e6).toFixed(4) + " MHz";
  if (hz >= 1e3) return (hz / 1e3).toFixed(3) + " kHz";
  return hz.toFixed(2) + " Hz";
}

// Text and attributes are written only when they change.
function setText(id, text, on) {
  const el = $(id);
  if (el.textContent !== text) el.textContent = text;
  if (el.classList.contains("lit") !== !!on) el.classList.toggle("lit", !!on);
}

// A table's rows are kept; a cell is written only when its text changes.
function fillTable(tbody, rows) {
  while (tbody.rows.length > rows.length) tbody.deleteRow(-1);
  rows.forEach((row, r) => {
    const tr = tbody.rows[r] || tbody.insertRow();
    while (tr.cells.length > row.length) tr.deleteCell(-1);
    row.forEach((text, c) => {
      let cell = tr.cells[c];
      if (!cell) {
        cell = document.createElement(c ? "td" : "th");
        if (!c) cell.scope = "row";
        tr.appendChild(cell);
      }
      const value = String(text);
      if (cell.textContent !== value) cell.textContent = value;
    });
  });
}

function escape(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

const TABLES_EVERY_MS = 250;
let tablesAt = -Infinity;

const itemOf = (s, name) => { for (const [n, v] of s.items) if (n === name) return v; return undefined; };

function showState(s) {
  if (s.lcd !== psu.lcd) {
    psu.lcd = s.lcd;
    drawLcd(s.lcd);
  }
  setText("clock", `t ${s.t.toFixed(1)} s  ×${s.speed}` + (s.paused ? "  paused" : "") +
          (s.behind ? "  behind real time" : ""));
  $("halted").hidden = !s.halted;
  setText("halted", s.halted ? "halted at " + s.halted : "");
  $("dark").hidden = s.powered;
  const o = s.out;
  setText("r-out", `${o.v.toFixed(2)} V  ${o.i.toFixed(3)} A`);
  setText("r-mode", !o.switch || o.load === null ? "–" : o.cc ? "constant current" : "constant voltage");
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
  // a control says what it will do
  setText("power-toggle", s.powered ? "switch off" : "switch on");
  setText("time-pause", s.paused ? "run" : "pause");
  $("time-pause").setAttribute("aria-pressed", String(s.paused));
  if ($("save-low").checked && s.saveline) $("save-low").checked = false;
  setText("eeprom-path", s.eeprom.path || "(not kept)");
  for (const [name, code] of Object.entries(KEY_CODES)) {
    const button = document.querySelector(`.key[data-key="${name}"]`), on = (s.keys & code) !== 0;
    if (button.classList.contains("held") !== on) button.classList.toggle("held", on);
  }
  setText("screen-name", s.screen.name);
  const label = `the LCD: ${s.powered ? s.screen.name : "dark, the power is off"}`;
  if (canvas.getAttribute("aria-label") !== label) canvas.setAttribute("aria-label", label);
  showOverlay(s.screen.reg);
  fillTable(document.querySelector("#screen-keys tbody"), s.screen.keys);
  // the long tables are read, not watched: a few times a second is enough
  const now = performance.now();
  if (now - tablesAt >= TABLES_EVERY_MS) {
    tablesAt = now;
    fillTable(document.querySelector("#items tbody"), s.items);
    fillTable(document.querySelector("#record tbody"), s.record);
  }
  sounding(s.beep);
}

// ---- what happened: notices and the event log

function notice(text, kind) {
  const box = document.createElement("div");
  box.className = "notice" + (kind ? " " + kind : "");
  box.textContent = text;
  const dismiss = document.createElement("button");
  dismiss.textContent = "dismiss";
  dismiss.addEventListener("click", () => box.remove());
  box.appendChild(dismiss);
  const all = $("notices");
  all.appendChild(box);
  while (all.children.length > 3) all.firstChild.remove();
}

function logEvent(t, text) {
  psu.events.push([t, text]);
  const li = document.createElement("li");
  li.innerHTML = `<span class="t">${t.toFixed(3)} s</span>${escape(text)}`;
  const list = $("event-log");
  list.appendChild(li);
  while (list.children.length > EVENTS_KEPT) list.firstChild.remove();
  if (psu.events.length > EVENTS_KEPT) psu.events.shift();
  list.scrollTop = list.scrollHeight;
}
click("event-clear", () => { $("event-log").textContent = ""; psu.events = []; });

const keyNames = (code) => Object.entries(KEY_CODES).filter(([, c]) => code & c).map(([n]) => KEY_LABELS[n]).join("+") || "none";
let seenKeyChange = 0, offKeyAt = -1e9, beepsTold = null;
const KEY_CLICK_SECONDS = 0.02;
// The Output key switches the output within this long of its press; a
// switch-off with no press of the key on an output that was on is the
// unit's own: a trip or overheat.
const OUTPUT_KEY_SECONDS = 1.5;

// Compares a state with the one before it.
function noteChanges(before, s) {
  for (const [us, keys] of s.keylog)
    if (us > seenKeyChange) {
      seenKeyChange = us;
      if ((keys & KEY_CODES.output) && before && before.out.switch) offKeyAt = us / 1e6;
      logEvent(us / 1e6, "keys: " + keyNames(keys));
    }
  if (!before) return;
  if (before.powered !== s.powered) {
    logEvent(s.t, s.powered ? "power on" : "power off");
    if (s.powered) notice(`The unit was power-cycled at ${s.t.toFixed(1)} s.`);
  }
  const switched = s.out.switch;
  if (before.out.switch !== switched) {
    if (!switched && s.powered && before.powered && s.t - offKeyAt > OUTPUT_KEY_SECONDS) {
      const why = s.out.heatsink > 80 ? "overheat" : "trip";
      logEvent(s.t, `output cut (${why})`);
      notice(`The output was cut at ${s.t.toFixed(1)} s: ${why === "trip" ? "a trip (the current reached the setpoint); it comes back after the long beep, while the overload lasts again and again" : "overheat, the heatsink above 80 °C"}.`, "trip");
    } else {
      logEvent(s.t, switched ? "output on" : "output off");
    }
  }
  if (s.eeprom.writes > before.eeprom.writes && !before.eeprom.writing) logEvent(s.t, "settings saved to the EEPROM");
  // A beep is told once it has ended, by its length: a key's click, a beep
  // of a few milliseconds, is not one (the key is in the log), nor are the
  // clicks of a key held down.
  const beeps = Number(itemOf(s, "beeps"));
  if (beepsTold === null || beeps < beepsTold) beepsTold = beeps;
  if (beeps > beepsTold && !s.beep) {
    const count = beeps - beepsTold, seconds = Number(itemOf(s, "last_beep_us")) / 1e6;
    beepsTold = beeps;
    if (seconds >= KEY_CLICK_SECONDS)
      logEvent(s.t, count > 1 ? `${count} beeps, the last ${seconds.toFixed(2)} s` : `beep, ${seconds.toFixed(2)} s`);
  }
}

// ---- the plots (plots.js): on the unit's own time, one axis for all

const plots = Plots.start(psu);

// ---- the console
// Its lines are controls like the bench's: the unit parses and runs them
// (what the page may send is the unit's to say), one after another, and its
// stream brings back what they printed and the runner's messages.

const CONSOLE_KEPT_CHARS = 65536;
let consoleSeen = 0;

function consoleWrite(text) {
  const log = $("console-log");
  let all = log.textContent + text;
  if (all.length > CONSOLE_KEPT_CHARS) all = all.slice(all.length - CONSOLE_KEPT_CHARS);
  log.textContent = all;
  log.scrollTop = log.scrollHeight;
}

// The unit's console text ends `end` bytes after its start; what this page
// has not shown yet is the end of `text`.
function showConsole(c) {
  if (!c || c.end <= consoleSeen) return;
  if (c.text) {
    const bytes = new TextEncoder().encode(c.text);
    const fresh = Math.min(bytes.length, c.end - consoleSeen);
    consoleWrite(new TextDecoder().decode(bytes.slice(bytes.length - fresh)));
  }
  consoleSeen = c.end;
}

// Sends a script's lines in order; a line the unit refuses ends the sending
// there, with its message.
async function consoleRun(text) {
  for (const line of text.split(/\r?\n/)) {
    if (!line.trim()) continue;
    const refused = await control("console " + line);
    if (refused) {
      consoleWrite(`> ${line}\n${refused}\n`);
      return false;
    }
  }
  return true;
}
window.consoleRun = consoleRun;

$("console-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const input = $("console-line");
  if (await consoleRun(input.value)) input.value = "";
});
click("console-run", () => consoleRun($("console-script").value));
$("console-open").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  $("console-script").value = await file.text();
  e.target.value = "";
  consoleRun($("console-script").value);
});
click("console-clear", () => { $("console-log").textContent = ""; });

// ---- the stream

let pending = null, frameAsked = false, boot = null, retryMs = RETRY_FIRST_MS, events = null;

function render() {
  frameAsked = false;
  if (!pending) return;
  const s = pending;
  pending = null;
  const before = psu.state;
  psu.state = s;
  noteChanges(before, s);
  showState(s);
  showConsole(s.console);
  if (window.analyser) window.analyser.onState(s);
}

function setLink(text, bad, shared) {
  setText("link", text);
  $("link").classList.toggle("bad", bad);
  if (shared) share({ kind: "link", text, bad });
}

// ---- one stream for every tab of this browser
// A browser opens only a few connections to one server, and a stream holds
// one for as long as it is open: so the tabs of one browser share one
// stream. The tab that holds the lock opens it and passes every message on
// to the others on a broadcast channel; when that tab goes, the lock passes
// to another tab, which opens the stream in its turn.
const SHARED_STREAM = "psu-stream";
let channel = null;

function connectShared() {
  if (!navigator.locks || typeof BroadcastChannel !== "function") return connect();
  channel = new BroadcastChannel(SHARED_STREAM);
  let leading = false;
  channel.onmessage = (e) => {
    if (leading) return;
    const m = e.data;
    if (m.kind === "message") {
      setLink("live (the stream another tab of this browser holds)", false);
      onUnitMessage(JSON.parse(m.data));
    } else if (m.kind === "link") {
      setLink(m.text, m.bad);
    }
  };
  setLink("connecting… (to the stream another tab of this browser holds)", true);
  // held for as long as this tab lives
  navigator.locks.request(SHARED_STREAM, () => new Promise(() => {
    leading = true;
    connect();
  }));
}

function share(m) {
  if (channel) channel.postMessage(m);
}

// Each stream opened anew (a server restarted knows none of the ids before)
// is for a new id of the server's.
async function connect() {
  try {
    const res = await request("page");
    if (!res.ok) throw new Error(res.text.trim());
    PAGE_ID = res.text.trim();
  } catch (e) {
    setLink("no link: the unit does not answer; trying again in " + retryMs / 1000 + " s", true, true);
    return retry();
  }
  events = new EventSource("/events?page=" + PAGE_ID);
  events.onopen = () => {
    setLink("live", false, true);
    retryMs = RETRY_FIRST_MS;
    if ($("message").textContent.startsWith("the unit does not answer")) message("");
  };
  events.onerror = () => {
    releaseAll(); // the server lets go of this page's keys as its stream ends
    if (events.readyState === EventSource.CLOSED) {
      setLink(`no link: the server refused the stream; trying again in ${retryMs / 1000} s`, true, true);
      retry();
    } else {
      setLink("reconnecting… (the link to the unit dropped; is psu-sim still running?)", true, true);
    }
  };
  events.addEventListener("refused", (e) => {
    const r = JSON.parse(e.data);
    events.close();
    setLink(`refused: ${r.watching} tabs already watch this unit (at most ${r.max}); trying again in ${retryMs / 1000} s`, true, true);
    retry();
  });
  events.onmessage = (e) => {
    share({ kind: "message", data: e.data });
    onUnitMessage(JSON.parse(e.data));
  };
}

// A message of the unit's stream: its state and the plot samples since the last.
function onUnitMessage(m) {
    if (boot !== null && m.boot !== boot) {
      notice("The unit was restarted (a new psu-sim): the plots and the event log begin again.");
      $("event-log").textContent = "";
      psu.events = [];
      plots.reset();
      psu.state = null;
      seenKeyChange = 0;
      beepsTold = null;
      consoleSeen = 0;
      $("console-log").textContent = "";
    }
    boot = m.boot;
    pending = m.state;
    plots.add(m);
    if (!frameAsked) { // a hidden tab has no animation frames
      frameAsked = true;
      document.hidden ? setTimeout(render, 250) : requestAnimationFrame(render);
    }
}

function retry() {
  const wait = retryMs;
  retryMs = Math.min(RETRY_MAX_MS, retryMs * 2);
  setTimeout(connect, wait);
}

fitLcd();
showKeysMode();
chooseBackend().then((kind) => {
  backend.kind = kind;
  document.documentElement.dataset.backend = kind;
  setText("backend", kind === "worker" ? "runs in this browser (WebAssembly, no server)"
                                       : "runs in psu-sim --web");
  if (kind === "worker") {
    downloadsFromWorker();
    startWorker();
  } else {
    connectShared();
  }
});
