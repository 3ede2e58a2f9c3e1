// The page's logic analyser: the unit captures its trace's signals over a
// stretch of virtual time (the "capture" control: from now, or around the
// first edge of a signal or moment of a marker) and the page draws the
// capture, a Value Change Dump in nanoseconds, as lanes: wires as levels,
// the bench's values as steps, markers as ticks, and the EEPROM's bus and
// the LCD link decoded as bytes. Ten divisions across, two cursors with
// their difference, its frequency and a lane's high share between them.
// It runs beside page.js and uses its requests (request, control).
"use strict";

const analyser = (() => {
  const DIVISIONS = 10;
  const LANE_PX = 24, DECODE_PX = 22, LABEL_PX = 92, AXIS_PX = 18;
  const SNAP_PX = 8;
  const SHOWN_BYTES = 400; // decoded bytes listed at most (those in view)
  const la = {
    dump: null, n: 0, lanes: [], zero: 0, view: 0, perDiv: 1e6, cursors: [null, null],
    measured: "gen", decoded: { i2c: [], lcd: [] },
  };
  const el = (id) => document.getElementById(id);
  const canvas = el("la-canvas"), ctx = canvas.getContext("2d");

  // ---- the dump

  function parseDump(text) {
    const signals = [], byCode = new Map();
    let block = "", t = 0, start = null, end = 0, lines = text.split("\n");
    let k = 0;
    for (; k < lines.length; ++k) {
      const w = lines[k].trim().split(/\s+/);
      if (w[0] === "$scope") block = w[2];
      if (w[0] === "$var") {
        const s = { block, name: w[4], kind: w[1], changes: [] };
        signals.push(s);
        byCode.set(w[3], s);
      }
      if (w[0] === "$enddefinitions") break;
    }
    for (++k; k < lines.length; ++k) {
      const line = lines[k];
      if (!line || line[0] === "$") continue;
      if (line[0] === "#") {
        t = Number(line.slice(1));
        if (start === null) start = t;
        end = t;
        continue;
      }
      let code, value;
      if (line[0] === "r") {
        const space = line.indexOf(" ");
        value = Number(line.slice(1, space));
        code = line.slice(space + 1);
      } else {
        value = line[0] === "z" ? "z" : Number(line[0]);
        code = line.slice(1);
      }
      const s = byCode.get(code);
      if (!s) continue;
      const last = s.changes[s.changes.length - 1];
      if (last && last[0] === t && s.kind !== "event") last[1] = value; // the opening values
      else s.changes.push([t, value]);
    }
    return { signals, start: start === null ? 0 : start, end, byName: new Map(signals.map((s) => [s.name, s])) };
  }

  // The level of a wire at `t` (the last change at or before it).
  function levelAt(s, t) {
    let lo = 0, hi = s.changes.length - 1, found = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (s.changes[mid][0] <= t) { found = s.changes[mid][1]; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }

  // ---- decoders

  // The two-wire bus as its lines go: starts, restarts and stops, and each
  // byte with its acknowledge; the first byte after a start is the address,
  // 7 bits and the direction.
  function decodeI2c(d) {
    const scl = d.byName.get("scl"), sda = d.byName.get("sda"), out = [];
    if (!scl || !sda) return out;
    const times = [...new Set([...scl.changes, ...sda.changes].map((c) => c[0]))].sort((a, b) => a - b);
    let c = levelAt(scl, times[0]), a = levelAt(sda, times[0]);
    let inTransfer = false, bits = 0, value = 0, first = true, read = false, from = 0;
    for (const t of times.slice(1)) {
      const nc = levelAt(scl, t), na = levelAt(sda, t);
      if (c === 1 && nc === 1 && a !== na) {
        if (na === 0) {
          out.push({ t0: t, t1: t, kind: inTransfer ? "restart" : "start" });
          inTransfer = true;
          first = true;
        } else {
          out.push({ t0: t, t1: t, kind: "stop" });
          inTransfer = false;
        }
        bits = 0;
        value = 0;
      } else if (c === 0 && nc === 1 && inTransfer) {
        if (bits === 0) from = t;
        if (bits < 8) value = (value << 1) | (na ? 1 : 0);
        else {
          const item = { t0: from, t1: t, ack: na === 0, value };
          if (first) Object.assign(item, { kind: "address", address: value >> 1, read: (value & 1) === 1 });
          else Object.assign(item, { kind: "data", read });
          if (first) read = item.read;
          first = false;
          out.push(item);
          bits = -1;
          value = 0;
        }
        ++bits;
      }
      c = nc;
      a = na;
    }
    return out;
  }

  // The LCD link: nine bits a frame, clocked on each rise two core cycles
  // apart, the first bit telling data (1) from a command (0); a longer pause
  // between clocks begins a new frame.
  function decodeLcd(d) {
    const sck = d.byName.get("sck"), mosi = d.byName.get("mosi"), out = [];
    if (!sck || !mosi) return out;
    const GAP_NS = 60;
    let bits = 0, value = 0, from = 0, last = -Infinity;
    for (let k = 1; k < sck.changes.length; ++k) {
      const [t, v] = sck.changes[k];
      if (v !== 1 || sck.changes[k - 1][1] !== 0) continue;
      if (t - last > GAP_NS) bits = 0, value = 0;
      last = t;
      if (bits === 0) from = t;
      value = (value << 1) | (levelAt(mosi, t) ? 1 : 0);
      if (++bits === 9) {
        out.push({ t0: from, t1: t, data: (value & 0x100) !== 0, value: value & 0xff });
        bits = 0;
        value = 0;
      }
    }
    return out;
  }

  const hex = (v) => v.toString(16).toUpperCase().padStart(2, "0");
  const i2cLabel = (b) => b.kind === "start" ? "S" : b.kind === "restart" ? "Sr" : b.kind === "stop" ? "P"
    : b.kind === "address" ? `${b.read ? "R" : "W"} ${hex(b.address)}${b.ack ? "" : " nak"}`
    : hex(b.value) + (b.ack ? "" : " nak");
  const lcdLabel = (f) => (f.data ? "" : "c ") + hex(f.value);

  // ---- time on the page

  const plotWidth = () => canvas.width / (window.devicePixelRatio || 1) - LABEL_PX;
  const span = () => la.perDiv * DIVISIONS;
  const xOf = (t) => LABEL_PX + (t - la.view) / span() * plotWidth();
  const tOf = (x) => la.view + (x - LABEL_PX) / plotWidth() * span();

  function formatNs(ns) {
    const a = Math.abs(ns);
    if (a >= 1e9) return (ns / 1e9).toFixed(6).replace(/\.?0+$/, "") + " s";
    if (a >= 1e6) return (ns / 1e6).toFixed(4).replace(/\.?0+$/, "") + " ms";
    if (a >= 1e3) return (ns / 1e3).toFixed(3).replace(/\.?0+$/, "") + " us";
    return ns.toFixed(0) + " ns";
  }

  function formatHz(hz) {
    if (hz >= 1e6) return (hz / 1e6).toFixed(4) + " MHz";
    if (hz >= 1e3) return (hz / 1e3).toFixed(4) + " kHz";
    return hz.toFixed(3) + " Hz";
  }

  // ---- lanes and drawing

  function buildLanes() {
    const d = la.dump;
    la.lanes = [];
    for (const s of d.signals) {
      la.lanes.push({ kind: s.kind === "real" ? "real" : s.kind === "event" ? "event" : "wire", signal: s, name: s.name });
      if (s.name === "sda") la.lanes.push({ kind: "bytes", name: "i2c", items: la.decoded.i2c, label: i2cLabel });
      if (s.name === "mosi") la.lanes.push({ kind: "bytes", name: "lcd", items: la.decoded.lcd, label: lcdLabel });
    }
    let y = AXIS_PX;
    for (const lane of la.lanes) {
      lane.y = y;
      lane.h = lane.kind === "bytes" ? DECODE_PX : LANE_PX;
      y += lane.h;
    }
    const dpr = window.devicePixelRatio || 1;
    const width = Math.max(300, canvas.parentElement.getBoundingClientRect().width);
    canvas.style.height = y + "px";
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(y * dpr);
  }

  function draw() {
    if (!la.dump) return;
    const dpr = window.devicePixelRatio || 1, w = canvas.width / dpr;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, canvas.height / dpr);
    ctx.font = "12px system-ui, sans-serif";
    ctx.textBaseline = "middle";
    const bottom = canvas.height / dpr;
    for (let k = 0; k <= DIVISIONS; ++k) {
      const x = LABEL_PX + k * plotWidth() / DIVISIONS;
      ctx.strokeStyle = "#d5d9d0";
      ctx.beginPath(); ctx.moveTo(x + 0.5, AXIS_PX); ctx.lineTo(x + 0.5, bottom); ctx.stroke();
      if (k < DIVISIONS) {
        ctx.fillStyle = "#4a514b";
        ctx.fillText(formatNs(la.view + k * la.perDiv - la.zero), x + 3, AXIS_PX / 2);
      }
    }
    for (const lane of la.lanes) drawLane(lane, w);
    const zx = xOf(la.zero);
    if (zx >= LABEL_PX && zx <= w) {
      ctx.strokeStyle = "#b35900";
      ctx.setLineDash([4, 3]);
      ctx.beginPath(); ctx.moveTo(zx + 0.5, AXIS_PX); ctx.lineTo(zx + 0.5, bottom); ctx.stroke();
      ctx.setLineDash([]);
    }
    la.cursors.forEach((t, k) => {
      if (t === null) return;
      const x = xOf(t);
      if (x < LABEL_PX || x > w) return;
      ctx.strokeStyle = k ? "#7a1fa2" : "#0b57d0";
      ctx.beginPath(); ctx.moveTo(x + 0.5, 0); ctx.lineTo(x + 0.5, bottom); ctx.stroke();
      ctx.fillStyle = ctx.strokeStyle;
      ctx.fillText(k ? "B" : "A", x + 3, AXIS_PX / 2);
    });
  }

  function drawLane(lane, w) {
    const top = lane.y + 3, bottom = lane.y + lane.h - 3, mid = (top + bottom) / 2;
    ctx.fillStyle = "#1d211e";
    ctx.fillText(lane.name, 4, mid);
    ctx.strokeStyle = "#e3e6df";
    ctx.beginPath(); ctx.moveTo(LABEL_PX, lane.y + lane.h + 0.5); ctx.lineTo(w, lane.y + lane.h + 0.5); ctx.stroke();
    ctx.save();
    ctx.beginPath(); ctx.rect(LABEL_PX, lane.y, w - LABEL_PX, lane.h); ctx.clip();
    const t0 = la.view, t1 = la.view + span();
    if (lane.kind === "bytes") drawBytes(lane, t0, t1, top, bottom);
    else if (lane.kind === "event") drawEvents(lane.signal, t0, t1, top, bottom);
    else drawSteps(lane, t0, t1, top, bottom);
    ctx.restore();
  }

  // A wire's levels (z halfway), or a value's steps scaled to the lane.
  function drawSteps(lane, t0, t1, top, bottom) {
    const ch = lane.signal.changes;
    if (!ch.length) return;
    let lo = 0, hi = 1;
    if (lane.kind === "real") {
      lo = Infinity, hi = -Infinity;
      for (const [, v] of ch) lo = Math.min(lo, v), hi = Math.max(hi, v);
      if (hi === lo) hi = lo + 1;
    }
    const yOf = (v) => v === "z" ? (top + bottom) / 2 : bottom - (v - lo) / (hi - lo) * (bottom - top);
    ctx.strokeStyle = lane.kind === "real" ? "#8a4b00" : "#1b6e2a";
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    let k = Math.max(0, first(ch, t0) - 1), x = LABEL_PX, y = yOf(ch[k][1]), px = -1;
    ctx.moveTo(x, y);
    for (++k; k < ch.length && ch[k][0] <= t1; ++k) {
      const nx = xOf(ch[k][0]), ny = yOf(ch[k][1]);
      if (Math.floor(nx) === px && ny !== y) { // many changes in one pixel: a bar
        ctx.lineTo(nx, top); ctx.lineTo(nx, bottom);
      }
      ctx.lineTo(nx, y); ctx.lineTo(nx, ny);
      px = Math.floor(nx);
      y = ny;
    }
    ctx.lineTo(xOf(Math.min(t1, la.dump.end)), y);
    ctx.stroke();
    ctx.lineWidth = 1;
    if (lane.kind === "real") {
      ctx.fillStyle = "#8a4b00";
      ctx.fillText(String(levelAt(lane.signal, Math.max(t0, la.dump.start))), LABEL_PX + 4, top + 6);
    }
  }

  function drawEvents(s, t0, t1, top, bottom) {
    ctx.fillStyle = "#a33";
    for (let k = first(s.changes, t0); k < s.changes.length && s.changes[k][0] <= t1; ++k) {
      const x = xOf(s.changes[k][0]);
      ctx.fillRect(x - 1, top, 2, bottom - top);
    }
  }

  function drawBytes(lane, t0, t1, top, bottom) {
    for (const b of lane.items) {
      if (b.t1 < t0 || b.t0 > t1) continue;
      const x0 = xOf(b.t0), x1 = Math.max(x0 + 2, xOf(b.t1));
      const text = lane.label(b);
      ctx.fillStyle = b.kind === "start" || b.kind === "restart" || b.kind === "stop" ? "#b35900"
        : b.kind === "address" ? "#dbe8ff" : "#e8f3df";
      if (x1 - x0 <= 3) { ctx.fillRect(x0 - 1, top, 3, bottom - top); continue; }
      ctx.fillRect(x0, top, x1 - x0, bottom - top);
      ctx.strokeStyle = "#6b736c";
      ctx.strokeRect(x0 + 0.5, top + 0.5, x1 - x0 - 1, bottom - top - 1);
      if (ctx.measureText(text).width + 4 < x1 - x0) {
        ctx.fillStyle = "#1d211e";
        ctx.fillText(text, x0 + 3, (top + bottom) / 2);
      }
    }
  }

  // The index of the first change at or after `t`.
  function first(ch, t) {
    let lo = 0, hi = ch.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ch[mid][0] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // ---- what the page says in words

  function showReadout() {
    const [a, b] = la.cursors, parts = [];
    if (a !== null) parts.push(`A ${formatNs(a - la.zero)}`);
    if (b !== null) parts.push(`B ${formatNs(b - la.zero)}`);
    if (a !== null && b !== null && a !== b) {
      const dt = Math.abs(b - a);
      parts.push(`B − A ${((b - a) / 1e3).toFixed(3)} us`, `1/(B − A) ${formatHz(1e9 / dt)}`);
      const share = highShare(la.measured, Math.min(a, b), Math.max(a, b));
      if (share !== null) parts.push(`${la.measured} high ${share.toFixed(1)} %`);
    }
    const text = parts.length ? parts.join(" · ") : "click a lane to place cursor A (shift-click: B); it snaps to the lane's nearest edge";
    if (el("la-readout").textContent !== text) el("la-readout").textContent = text;
    el("la-a").value = a === null ? "" : ((a - la.zero) / 1e3).toFixed(3);
    el("la-b").value = b === null ? "" : ((b - la.zero) / 1e3).toFixed(3);
  }

  // The share of [from, to] a wire is high.
  function highShare(name, from, to) {
    const s = la.dump && la.dump.byName.get(name);
    if (!s || s.kind !== "wire" || to <= from) return null;
    let high = 0, level = levelAt(s, from), t = from;
    for (let k = first(s.changes, from); k < s.changes.length && s.changes[k][0] < to; ++k) {
      if (s.changes[k][0] <= from) { level = s.changes[k][1]; continue; }
      if (level === 1) high += s.changes[k][0] - t;
      t = s.changes[k][0];
      level = s.changes[k][1];
    }
    if (level === 1) high += to - t;
    return 100 * high / (to - from);
  }

  function showDecoded() {
    const t0 = la.view, t1 = la.view + span();
    for (const [kind, label] of [["i2c", i2cLabel], ["lcd", lcdLabel]]) {
      const shown = la.decoded[kind].filter((b) => b.t1 >= t0 && b.t0 <= t1);
      const text = shown.length ? shown.slice(0, SHOWN_BYTES).map(label).join(" ") +
        (shown.length > SHOWN_BYTES ? ` … (${shown.length - SHOWN_BYTES} more)` : "") : "none in view";
      el("la-" + kind).textContent = text;
    }
  }

  function refresh() {
    draw();
    showReadout();
    showDecoded();
    const pan = el("la-pan");
    if (la.dump) {
      const room = Math.max(0, la.dump.end - la.dump.start - span());
      pan.max = 1000;
      pan.value = room ? Math.round((la.view - la.dump.start) / room * 1000) : 0;
      pan.disabled = !room;
    }
  }

  // ---- a capture: asked for, then fetched once the unit says it has ended

  function ask() {
    const length = el("la-length").value, trigger = el("la-trigger").value;
    const marker = el("la-trigger").selectedOptions[0].dataset.marker === "1";
    const words = ["capture", length];
    if (trigger) words.push(trigger);
    if (trigger && !marker) words.push(el("la-edge").value);
    return control(words.join(" "));
  }

  async function fetchCapture(n) {
    la.n = n;
    la.fetching = true;
    const res = await request("capture.vcd").finally(() => { la.fetching = false; });
    if (!res.ok) return;
    show(parseDump(res.text), n > 0);
  }

  // A capture drawn from its first division: the trigger (its first edge
  // going the asked way, or a marker's first moment) or its start at zero.
  function show(dump, captured) {
    la.dump = dump;
    la.decoded = { i2c: decodeI2c(dump), lcd: decodeLcd(dump) };
    fillTriggers(dump);
    buildLanes();
    la.zero = triggerTime(dump) ?? dump.start;
    if (captured) {
      la.view = Math.max(dump.start, la.zero - la.perDiv);
      la.cursors = [null, null];
      const changes = dump.signals.reduce((n, s) => n + s.changes.length, 0);
      el("la-status").textContent = `captured ${formatNs(dump.end - dump.start)} from ` +
        `${formatNs(dump.start)} of virtual time: ${changes} changes, ` +
        `${la.decoded.i2c.filter((b) => b.value !== undefined).length} bus bytes, ${la.decoded.lcd.length} LCD frames`;
    }
    refresh();
  }

  function triggerTime(dump) {
    const trigger = la.trigger;
    if (!trigger) return null;
    const s = dump.byName.get(trigger.name);
    if (!s) return null;
    for (let k = 0; k < s.changes.length; ++k) {
      const [t, v] = s.changes[k];
      if (s.kind === "event" ? k >= 0 : k > 0 && v === trigger.to && s.changes[k - 1][1] === 1 - v) return t;
    }
    return null;
  }

  function fillTriggers(dump) {
    const select = el("la-trigger");
    if (select.options.length > 1) return;
    const groups = [["an edge of a signal", (s) => s.kind === "wire"], ["a marker", (s) => s.kind === "event"]];
    for (const [label, fits] of groups) {
      const group = document.createElement("optgroup");
      group.label = label;
      for (const s of dump.signals.filter(fits)) {
        const o = new Option(`${s.name} (${s.block})`, s.name);
        o.dataset.marker = s.kind === "event" ? "1" : "0";
        group.appendChild(o);
      }
      select.appendChild(group);
    }
    select.value = "gen";
    edgeChoice();
    const measured = el("la-measured");
    measured.textContent = "";
    for (const s of dump.signals.filter((s) => s.kind === "wire")) measured.appendChild(new Option(s.name, s.name));
    measured.value = la.measured;
  }

  function edgeChoice() {
    const o = el("la-trigger").selectedOptions[0];
    el("la-edge").disabled = !o || !o.value || o.dataset.marker === "1";
  }

  const STATES = { armed: "armed: waiting for the trigger…", recording: "recording…" };

  // The unit's state, as page.js draws it.
  function onState(s) {
    const c = s && s.capture;
    if (!c) return;
    const busy = c.state === "armed" || c.state === "recording";
    if (el("la-capture").disabled !== busy) el("la-capture").disabled = busy;
    if (el("la-stop").disabled === busy) el("la-stop").disabled = !busy;
    if (busy && el("la-status").textContent !== STATES[c.state]) el("la-status").textContent = STATES[c.state];
    if (c.note && c.note !== la.note) el("la-status").textContent = c.note;
    la.note = c.note;
    la.trigger = c.trigger ? { name: c.trigger, to: c.rise ? 1 : 0 } : null;
    if (c.state === "done" ? c.n !== la.n : !la.dump && !la.fetching) fetchCapture(c.state === "done" ? c.n : 0);
  }

  // ---- the controls

  function place(k, t) {
    la.cursors[k] = t;
    refresh();
  }

  // A click on a lane places a cursor on its nearest edge (within a few
  // pixels), and measures that lane's high share.
  function onClick(e) {
    if (!la.dump) return;
    const r = canvas.getBoundingClientRect(), x = e.clientX - r.left, y = e.clientY - r.top;
    if (x < LABEL_PX) return;
    const lane = la.lanes.find((l) => y >= l.y && y < l.y + l.h);
    let t = tOf(x);
    if (lane && lane.signal) {
      const ch = lane.signal.changes, k = first(ch, t);
      const near = [ch[k - 1], ch[k]].filter((c) => c && Math.abs(xOf(c[0]) - x) <= SNAP_PX);
      if (near.length) t = near.reduce((a, b) => Math.abs(a[0] - t) <= Math.abs(b[0] - t) ? a : b)[0];
      if (lane.kind === "wire") la.measured = el("la-measured").value = lane.name;
    }
    place(e.shiftKey ? 1 : 0, t);
  }

  function zoom(perDiv) {
    const centre = la.view + span() / 2;
    la.perDiv = perDiv;
    if (la.dump) la.view = Math.max(la.dump.start, Math.min(centre - span() / 2, la.dump.end - span()));
    refresh();
  }

  el("la-capture").addEventListener("click", () => {
    el("la-status").textContent = el("la-trigger").value ? STATES.armed : STATES.recording;
    ask();
  });
  el("la-stop").addEventListener("click", () => control("capture stop"));
  el("la-trigger").addEventListener("change", edgeChoice);
  el("la-per-div").addEventListener("change", (e) => zoom(Number(e.target.value)));
  el("la-pan").addEventListener("input", (e) => {
    if (!la.dump) return;
    const room = Math.max(0, la.dump.end - la.dump.start - span());
    la.view = la.dump.start + room * Number(e.target.value) / 1000;
    refresh();
  });
  el("la-zero").addEventListener("click", () => {
    if (la.dump) la.view = Math.max(la.dump.start, la.zero - la.perDiv);
    refresh();
  });
  for (const [k, id] of [[0, "la-a"], [1, "la-b"]])
    el(id).addEventListener("change", (e) => place(k, e.target.value === "" ? null : la.zero + Number(e.target.value) * 1e3));
  el("la-measured").addEventListener("change", (e) => { la.measured = e.target.value; refresh(); });
  canvas.addEventListener("click", onClick);
  window.addEventListener("resize", () => { if (la.dump) { buildLanes(); refresh(); } });
  la.perDiv = Number(el("la-per-div").value);
  return { onState, la, xOf, laneOf: (name) => la.lanes.find((l) => l.name === name), highShare };
})();
window.analyser = analyser;
