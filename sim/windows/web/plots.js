// The page's plots, on the unit's own time. The unit samples what they show
// at the virtual instant it changes (each edge of the output switch, of the
// beeper and of the fan, a reference, the load) and regularly between, and
// sends the samples with their virtual times in its stream; each message
// says the index of its first sample, so a gap is seen and told. Every plot
// draws the same stretch of virtual time on the same pixel columns: the
// margins are the same in every plot, and one frame (first instant, time
// per column) is worked out once for all of them at each redraw. Each column
// shows everything its stretch held (the least and the most of each value),
// so a pulse far shorter than a column, a trip's restore, still shows. The
// history is bounded; drag a plot to scroll back over it, the wheel zooms.
"use strict";

const Plots = (() => {
  const KEPT_SAMPLES = 200000, REDRAW_MS = 200;
  // CSS pixels about the drawing area, the same in every plot
  const LEFT = 64, RIGHT = 64, TOP = 8, BOTTOM = 22;
  const SPAN_MIN = 1e-4, SPAN_MAX = 3600;
  // A sample: [t, V, A, degC, fan, switch, Hz, %, beep]
  const GROUPS = {
    output: { series: [{ label: "Vout (V)", col: 1, color: "#1b7a3a" },
                       { label: "Iout (A)", col: 2, color: "#b03020", right: true, dashed: true }],
              left: "V", right: "A" },
    // the heatsink's course is smooth: straight between its samples
    heatsink: { series: [{ label: "heatsink (°C)", col: 3, color: "#8a5300", smooth: true }], left: "°C",
                floating: true },
    switches: { series: [{ label: "output switch", col: 5, color: "#1f5f8d", lane: "switch" },
                         { label: "fan", col: 4, color: "#7d3c98", lane: "fan" },
                         { label: "beeper", col: 8, color: "#b35c00", lane: "beep" }],
                lanes: true },
    generator: { series: [{ label: "frequency (Hz)", col: 6, color: "#0f6e5a" },
                          { label: "high (%)", col: 7, color: "#7e4495", right: true, range: [0, 100] }],
                 left: "Hz", right: "%" },
  };

  const $ = (id) => document.getElementById(id);
  const samples = [];
  let nextIndex = 0, gaps = 0, unitLost = 0;
  let follow = true, span = 30, end = 0, hover = null, dirty = false;
  const plots = {};

  // ---- the samples

  // A message of the unit's stream: samples from index `first` on.
  function add(m) {
    const list = m.samples || [];
    const first = typeof m.first === "number" ? m.first : nextIndex;
    if (first > nextIndex && nextIndex > 0) gaps += first - nextIndex;
    const skip = Math.max(0, nextIndex - first); // sent before (a stream opened anew)
    for (let k = skip; k < list.length; ++k) samples.push(list[k]);
    nextIndex = Math.max(nextIndex, first + list.length);
    if (typeof m.lost === "number") unitLost = m.lost;
    if (samples.length > KEPT_SAMPLES) samples.splice(0, samples.length - KEPT_SAMPLES * 0.9);
    dirty = dirty || list.length > skip;
  }

  function reset() {
    samples.length = 0;
    nextIndex = 0;
    gaps = 0;
    unitLost = 0;
    dirty = true;
  }

  // The index of the last sample at or before t (-1 when none is).
  function lastAtOrBefore(t) {
    let lo = 0, hi = samples.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (samples[mid][0] <= t) lo = mid + 1; else hi = mid;
    }
    return lo - 1;
  }

  const latest = () => (samples.length ? samples[samples.length - 1][0] : 0);

  // ---- the shared time axis

  // The stretch of virtual time shown, and its columns: the same for every plot.
  function frame() {
    const dpr = window.devicePixelRatio || 1;
    let width = Infinity;
    for (const k of Object.keys(plots)) width = Math.min(width, plots[k].canvas.width);
    const x0 = Math.round(LEFT * dpr), columns = Math.max(1, width - x0 - Math.round(RIGHT * dpr));
    const t1 = follow ? Math.max(latest(), span) : end, t0 = t1 - span;
    return { dpr, x0, columns, t0, t1, dt: span / columns };
  }

  // A column's pixel for a virtual instant; the same in every plot.
  const columnOf = (f, t) => f.x0 + Math.floor((t - f.t0) / f.dt);

  function niceStep(range, count) {
    const raw = range / count, p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }

  function timeLabel(t, step) {
    const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
    return t.toFixed(digits) + " s";
  }

  // ---- drawing

  // A smooth series' value at t, from the sample at or before it (index i)
  // and the next: on the straight line between them.
  function smoothAt(i, t, col) {
    const a = samples[i], b = samples[i + 1];
    if (!b || b[0] <= a[0]) return a[col];
    return a[col] + (b[col] - a[col]) * (t - a[0]) / (b[0] - a[0]);
  }

  // The least and the most of column `col` of the samples in each column's
  // stretch, with the value carried in from before it (for a smooth series,
  // its values at the stretch's ends as well); nothing where the samples
  // have not begun or have ended.
  function envelope(f, col, smooth) {
    const lo = new Float64Array(f.columns), hi = new Float64Array(f.columns);
    const shown = new Uint8Array(f.columns);
    let i = lastAtOrBefore(f.t0);
    const last = latest();
    for (let c = 0; c < f.columns; ++c) {
      const from = f.t0 + c * f.dt, to = from + f.dt;
      if (from > last) break;
      let min = Infinity, max = -Infinity;
      if (i >= 0) min = max = smooth ? smoothAt(i, from, col) : samples[i][col];
      while (i + 1 < samples.length && samples[i + 1][0] < to) {
        const v = samples[++i][col];
        if (v < min) min = v;
        if (v > max) max = v;
      }
      if (smooth && i >= 0 && min <= max) {
        const v = smoothAt(i, Math.min(to, last), col);
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
      if (min <= max) {
        lo[c] = min;
        hi[c] = max;
        shown[c] = 1;
      }
    }
    return { lo, hi, shown };
  }

  function rangeOf(envs, fixed, floating) {
    if (fixed) return fixed;
    let min = Infinity, max = -Infinity;
    for (const e of envs)
      for (let c = 0; c < e.shown.length; ++c)
        if (e.shown[c]) {
          min = Math.min(min, e.lo[c]);
          max = Math.max(max, e.hi[c]);
        }
    if (!(min <= max)) return [0, 1];
    if (!floating) min = Math.min(min, 0);
    if (max - min < 1e-9) max = min + 1;
    // to a whole tick above the most: two series in proportion (the voltage
    // and the current of a resistor) then seldom draw over each other
    const step = niceStep((max - min) * 1.05, 4), lo = Math.floor(min / step) * step;
    return [lo, Math.ceil((max + (max - lo) * 0.05) / step) * step];
  }

  function drawTimeAxis(ctx, f, top, bottom, canvas) {
    const step = niceStep(span, Math.max(2, f.columns / (110 * f.dpr)));
    ctx.font = `${11 * f.dpr}px system-ui, sans-serif`;
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    for (let t = Math.ceil(f.t0 / step) * step; t <= f.t1 + 1e-12; t += step) {
      const x = columnOf(f, t);
      if (x < f.x0 || x >= f.x0 + f.columns) continue;
      ctx.fillStyle = "#d8dcd3";
      ctx.fillRect(x, top, 1, bottom - top);
      ctx.fillStyle = "#1d211e";
      ctx.fillText(timeLabel(t, step), x, bottom + 4 * f.dpr);
    }
    ctx.fillStyle = "#9aa096";
    ctx.fillRect(f.x0, bottom, f.columns, 1);
    if (hover !== null && hover >= f.t0 && hover <= f.t1) {
      ctx.fillStyle = "rgba(29, 33, 30, 0.5)";
      ctx.fillRect(columnOf(f, hover), top, 1, bottom - top);
    }
    canvas.dataset.t0 = f.t0;
    canvas.dataset.dt = f.dt;
  }

  function drawValueAxis(ctx, f, range, x, align, top, bottom, unit) {
    const step = niceStep(range[1] - range[0], 4);
    ctx.textAlign = align;
    ctx.textBaseline = "middle";
    ctx.fillStyle = "#1d211e";
    const y = (v) => bottom - Math.round((v - range[0]) / (range[1] - range[0]) * (bottom - top));
    for (let v = Math.ceil(range[0] / step) * step; v <= range[1] + 1e-12; v += step)
      ctx.fillText(Number(v.toPrecision(6)).toString() + " " + unit, x, y(v));
  }

  // The columns of one series: from its least to its most, at least a
  // pixel. A dashed one draws its rises and falls in dashes, so that a
  // series drawn before it shows through where they meet (the voltage and
  // the current of a resistor rise together).
  function drawSeries(ctx, f, env, y, color, dashed) {
    ctx.fillStyle = color;
    for (let c = 0; c < f.columns; ++c) {
      if (!env.shown[c]) continue;
      const a = y(env.hi[c]), b = y(env.lo[c]), x = f.x0 + c;
      if (!dashed || b - a < 8) {
        ctx.fillRect(x, a, 1, Math.max(1, b - a + 1));
        continue;
      }
      ctx.fillRect(x, a, 1, 1);
      ctx.fillRect(x, b, 1, 1);
      for (let dash = a + 4; dash < b - 1; dash += 8) ctx.fillRect(x, dash, 1, Math.min(4, b - 1 - dash));
    }
  }

  function draw(key, f) {
    const g = GROUPS[key], plot = plots[key], canvas = plot.canvas, ctx = canvas.getContext("2d");
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const top = Math.round(TOP * f.dpr), bottom = canvas.height - Math.round(BOTTOM * f.dpr);
    drawTimeAxis(ctx, f, top, bottom, canvas);
    const envs = g.series.map((s) => envelope(f, s.col, s.smooth));
    ctx.font = `${11 * f.dpr}px system-ui, sans-serif`;
    if (g.lanes) { // one band each, off at its foot and on at its head
      const band = (bottom - top) / g.series.length;
      g.series.forEach((s, k) => {
        const foot = top + Math.round((k + 1) * band) - 3 * f.dpr, head = top + Math.round(k * band) + 4 * f.dpr;
        const y = (v) => Math.round(foot - (v ? foot - head : 0));
        ctx.textAlign = "right";
        ctx.textBaseline = "middle";
        ctx.fillStyle = "#1d211e";
        ctx.fillText(s.lane, f.x0 - 6 * f.dpr, (foot + head) / 2);
        drawSeries(ctx, f, envs[k], y, s.color, false);
      });
      return;
    }
    for (const side of [false, true]) {
      const on = g.series.map((s, k) => [s, envs[k]]).filter(([s]) => !!s.right === side);
      if (!on.length) continue;
      const range = rangeOf(on.map(([, e]) => e), on[0][0].range, g.floating);
      const y = (v) => bottom - Math.round((v - range[0]) / (range[1] - range[0]) * (bottom - top));
      drawValueAxis(ctx, f, range, side ? f.x0 + f.columns + 6 * f.dpr : f.x0 - 6 * f.dpr,
                    side ? "left" : "right", top, bottom, side ? g.right : g.left);
      for (const [s, e] of on) drawSeries(ctx, f, e, y, s.color, s.dashed);
    }
  }

  function showLegend(key) {
    const g = GROUPS[key], box = $("legend-" + key);
    const at = hover !== null ? lastAtOrBefore(hover) : samples.length - 1;
    const p = at >= 0 ? samples[at] : null;
    const parts = [`<span>${p ? p[0].toFixed(6) + " s" : "–"}</span>`];
    for (const s of g.series) {
      const v = p ? (g.lanes ? (p[s.col] ? "on" : "off") : p[s.col]) : "–";
      parts.push(`<span><b style="color:${s.color}">■</b> ${s.label}: ${v}</span>`);
    }
    const html = parts.join("");
    if (box.innerHTML !== html) box.innerHTML = html;
  }

  function showKept() {
    const box = $("plots-kept");
    let text = samples.length
      ? `${samples.length} samples kept, from ${samples[0][0].toFixed(3)} s to ${latest().toFixed(3)} s`
      : "no samples yet";
    const lost = gaps + unitLost;
    if (lost) text += `; ${lost} samples were lost on the way, the plots have gaps there`;
    if (box.textContent !== text) box.textContent = text;
  }

  function fit(plot) {
    const dpr = window.devicePixelRatio || 1, box = plot.box;
    const w = Math.round(box.clientWidth * dpr), h = Math.round(box.clientHeight * dpr);
    if (plot.canvas.width !== w || plot.canvas.height !== h) {
      plot.canvas.width = w;
      plot.canvas.height = h;
      dirty = true;
    }
  }

  function redraw(force) {
    if ((!dirty && !force) || document.hidden) return;
    dirty = false;
    for (const k of Object.keys(plots)) fit(plots[k]);
    const f = frame();
    for (const k of Object.keys(plots)) {
      draw(k, f);
      showLegend(k);
    }
    showKept();
  }

  // ---- scrolling and zooming: one view for every plot

  function setFollow(on) {
    if (!on && follow) end = Math.max(latest(), span);
    follow = on;
    $("plots-follow").setAttribute("aria-pressed", String(on));
    dirty = true;
  }

  function scrollTo(newEnd) {
    const oldest = samples.length ? samples[0][0] : 0;
    setFollow(false);
    end = Math.min(Math.max(latest(), span), Math.max(oldest + span, newEnd));
  }

  function zoom(factor, at) {
    const f = frame();
    const anchor = at === null ? f.t1 : at, share = (f.t1 - anchor) / span;
    span = Math.min(SPAN_MAX, Math.max(SPAN_MIN, span * factor));
    if (!follow) end = anchor + share * span;
    dirty = true;
  }

  function timeAt(plot, clientX) {
    const f = frame(), rect = plot.canvas.getBoundingClientRect();
    return f.t0 + ((clientX - rect.left) * f.dpr - f.x0) * f.dt;
  }

  function listen(plot) {
    const c = plot.canvas;
    let drag = null;
    c.addEventListener("pointerdown", (e) => {
      drag = { x: e.clientX, end: frame().t1 };
      c.setPointerCapture(e.pointerId);
    });
    c.addEventListener("pointermove", (e) => {
      if (drag) return scrollTo(drag.end - (e.clientX - drag.x) * frame().dpr * frame().dt);
      hover = timeAt(plot, e.clientX);
      dirty = true;
    });
    c.addEventListener("pointerup", () => { drag = null; });
    c.addEventListener("pointerleave", () => { hover = null; dirty = true; });
    c.addEventListener("wheel", (e) => {
      e.preventDefault();
      zoom(e.deltaY > 0 ? 1.25 : 0.8, timeAt(plot, e.clientX));
    }, { passive: false });
    c.addEventListener("dblclick", () => { span = Number($("window").value); setFollow(true); });
  }

  // ---- the page's part

  function start(psu) {
    psu.samples = samples;
    span = Number($("window").value);
    for (const key of Object.keys(GROUPS)) {
      const box = $("plot-" + key), canvas = document.createElement("canvas");
      canvas.setAttribute("role", "img");
      canvas.setAttribute("aria-label", "plot of " + GROUPS[key].series.map((s) => s.label).join(", ") +
                                        " over virtual time");
      box.appendChild(canvas);
      const g = GROUPS[key];
      // what the page's tests ask of a plot: its rows, a series' value
      // (0: the time, then the series in order), the column of an instant
      plots[key] = {
        box, canvas,
        numRows: () => samples.length,
        getValue: (row, k) => samples[row][k ? g.series[k - 1].col : 0],
        frame, columnOf: (t) => columnOf(frame(), t),
        redraw: () => redraw(true),
      };
      listen(plots[key]);
      new ResizeObserver(() => { dirty = true; }).observe(box);
    }
    psu.plots = plots;
    $("window").addEventListener("change", () => { span = Number($("window").value); setFollow(true); });
    $("plots-follow").addEventListener("click", () => setFollow(true));
    $("plots-earlier").addEventListener("click", () => scrollTo(frame().t1 - span / 2));
    $("plots-later").addEventListener("click", () => scrollTo(frame().t1 + span / 2));
    $("plots-csv").addEventListener("click", csv);
    document.addEventListener("visibilitychange", () => { dirty = true; });
    setInterval(redraw, REDRAW_MS);
    // shows [t0, t0 + seconds] and stops following (for the curious and the tests)
    psu.plotsShow = (t0, seconds) => {
      setFollow(false);
      span = Math.min(SPAN_MAX, Math.max(SPAN_MIN, seconds));
      end = t0 + span;
      redraw(true);
    };
    return { add, reset };
  }

  function csv() {
    const head = "t_s,vout_V,iout_A,heatsink_C,fan,out_switch,gen_Hz,gen_high_pct,beep\n";
    const blob = new Blob([head + samples.map((p) => p.join(",")).join("\n") + "\n"], { type: "text/csv" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = "psu-plots.csv";
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  return { start };
})();
