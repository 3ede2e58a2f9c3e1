// The unit in a Web Worker: the WebAssembly module (psu-unit.js, .wasm) runs
// the unit; the page's requests come as messages {id, path, body, page} and
// are answered {id, ok, text} (or {id, ok, bytes}), as the server answers
// its POSTs and GETs; the unit's stream comes as {stream: JSON}, the data of
// the server's event stream.
"use strict";
importScripts("psu-unit.js");

let unit = null;
const early = []; // requests that came before the module was ready

function answer(id, error, extra) {
  postMessage(Object.assign({ id, ok: !error, text: error || "ok" }, extra || {}));
}

// The module's functions are called directly, not by ccall: the unit's run
// is suspended while they are (it waits for the wall clock), which ccall
// would take for a call of its own gone asynchronous.
function withStrings(texts, fn) {
  const at = texts.map((text) => {
    const size = unit.lengthBytesUTF8(text) + 1, p = unit._malloc(size);
    unit.stringToUTF8(text, p, size);
    return p;
  });
  try {
    return fn(...at);
  } finally {
    at.forEach((p) => unit._free(p));
  }
}

function handle(m) {
  const page = String(m.page || ""), body = typeof m.body === "string" ? m.body : "";
  switch (m.path) {
  case "control":
    return answer(m.id, withStrings([body, page], (t, p) => unit.UTF8ToString(unit._psu_worker_control(t, p))));
  case "lease":
    withStrings([page], (p) => unit._psu_worker_lease(p));
    return answer(m.id, "");
  case "gone":
    withStrings([page], (p) => unit._psu_worker_gone(p));
    return answer(m.id, "");
  case "eeprom": {
    const bytes = new Uint8Array(m.body instanceof ArrayBuffer ? m.body : 0);
    const at = unit._malloc(Math.max(1, bytes.length));
    unit.HEAPU8.set(bytes, at);
    const error = unit.UTF8ToString(unit._psu_worker_eeprom(at, bytes.length));
    unit._free(at);
    return answer(m.id, error);
  }
  case "session.psu":
    return answer(m.id, "", { text: unit.UTF8ToString(unit._psu_worker_session()) });
  case "capture.vcd":
    return answer(m.id, "", { text: unit.UTF8ToString(unit._psu_worker_capture()) });
  case "eeprom.bin": {
    const at = unit._psu_worker_eeprom_bytes(), size = unit._psu_worker_eeprom_size();
    return answer(m.id, "", { bytes: unit.HEAPU8.slice(at, at + size) });
  }
  default:
    return answer(m.id, "error: no such request");
  }
}

onmessage = (e) => (unit ? handle(e.data) : early.push(e.data));

createPsuUnit().then((module) => {
  unit = module;
  early.splice(0).forEach(handle);
  const speed = Number(new URLSearchParams(self.location.search).get("speed")) || 1;
  unit.ccall("psu_worker_run", "number", ["number"], [speed], { async: true });
});
