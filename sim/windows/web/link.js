// A session shared as a link: the session's script, as the session download
// has it (the EEPROM's start image in its first lines, then the keys and the
// bench at their microseconds), carried in the address's fragment, which a
// browser never sends to a server. "copy link" makes one of this page's
// session; a page opened on one replays it, a line at a time through the
// console, as the unit takes any line the page sends: a line the page may not
// send is refused by the unit, never run here.
"use strict";

const LINK_KEY = "session=";
// the fragment: "z." and the script deflated (zlib's form: its checksum
// finds a damaged link), or "t." and the script as it is; either in base64url
const LINK_DEFLATED = "z.", LINK_PLAIN = "t.";
const LINK_MAX_CHARS = 65536; // of a link's fragment, made or read
const LINK_SCRIPT_MAX = 262144; // bytes of the script a link unpacks to
const LINK_LINE_MAX = 64; // bytes of a control message: the unit takes no longer line
const LINK_LIVE_WAIT_MS = 100;
// the replay runs as fast as the unit can (virtual time decides what it
// does, not the speed), then the speed is put back
const LINK_REPLAY_SPEED = 1000;
const LINK_LAST_LINE = "time pause";

function toBase64url(bytes) {
  let text = "";
  for (let k = 0; k < bytes.length; k += 0x8000) text += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error("it holds letters that are no base64url");
  let binary;
  try {
    binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  } catch (e) {
    throw new Error("its base64url is cut short");
  }
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

// The bytes through a compression stream, no more than `limit` of them out.
async function throughStream(bytes, stream, limit) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      reader.cancel().catch(() => {});
      throw new Error(`it unpacks to more than ${LINK_SCRIPT_MAX} bytes`);
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const canDeflate = () => typeof CompressionStream === "function" && typeof DecompressionStream === "function";

async function linkFragment(script) {
  const bytes = new TextEncoder().encode(script);
  if (!canDeflate()) return LINK_KEY + LINK_PLAIN + toBase64url(bytes);
  const packed = await throughStream(bytes, new CompressionStream("deflate"), Infinity);
  return LINK_KEY + LINK_DEFLATED + toBase64url(packed);
}

// The script a fragment carries; throws with what is wrong with it.
async function scriptOfFragment(fragment) {
  if (fragment.length > LINK_MAX_CHARS) throw new Error(`it is longer than ${LINK_MAX_CHARS} characters`);
  const body = fragment.slice(LINK_KEY.length);
  const form = body.slice(0, 2), bytes = fromBase64url(body.slice(2));
  let plain;
  if (form === LINK_PLAIN) {
    plain = bytes;
  } else if (form === LINK_DEFLATED) {
    if (!canDeflate()) throw new Error("it is deflated, and this browser cannot inflate it");
    try {
      plain = await throughStream(bytes, new DecompressionStream("deflate"), LINK_SCRIPT_MAX);
    } catch (e) {
      throw new Error(e.message.startsWith("it unpacks") ? e.message : "its deflated bytes are damaged");
    }
  } else {
    throw new Error(`it begins "${form}", neither ${LINK_DEFLATED} nor ${LINK_PLAIN}`);
  }
  if (plain.length > LINK_SCRIPT_MAX) throw new Error(`it holds more than ${LINK_SCRIPT_MAX} bytes`);
  let script;
  try {
    script = new TextDecoder("utf-8", { fatal: true }).decode(plain);
  } catch (e) {
    throw new Error("it is no text");
  }
  // the unit's control messages are printable ASCII lines of a bounded length
  const lines = script.split("\n");
  const bad = lines.findIndex((l) => l.length > LINK_LINE_MAX || !/^[ -~]*$/.test(l));
  if (bad >= 0) throw new Error(`its line ${bad + 1} is no line the unit takes`);
  return script;
}

// ---- "copy link"

function showLink(url) {
  const out = $("link-out");
  out.value = url;
  out.hidden = false;
  out.select();
}

async function copyLink() {
  const res = await request("session.psu");
  if (!res.ok) return message("no link: the unit gives no session (" + res.text.trim() + ")");
  const fragment = await linkFragment(res.text);
  if (fragment.length > LINK_MAX_CHARS)
    return message(`no link: the session is too long for one (${fragment.length} characters, ` +
                   `at most ${LINK_MAX_CHARS}); download it as a script instead`);
  const url = location.href.split("#")[0] + "#" + fragment;
  showLink(url);
  try {
    await navigator.clipboard.writeText(url);
    $("link-copied").textContent = `copied (${url.length} characters)`;
  } catch (e) {
    $("link-copied").textContent = "select the link and copy it: this page may not write the clipboard";
  }
}
$("link-copy").addEventListener("click", () => copyLink().catch((e) => message("no link: " + e.message)));

// ---- a page opened on a link

function stateWhen(holds) {
  return new Promise((resolve) => {
    const look = () => (psu.state && holds(psu.state) ? resolve(psu.state) : setTimeout(look, LINK_LIVE_WAIT_MS));
    look();
  });
}

async function replayLink() {
  const fragment = location.hash.slice(1);
  if (!fragment.startsWith(LINK_KEY) || psu.link === "replaying") return;
  let script;
  try {
    script = await scriptOfFragment(fragment);
  } catch (e) {
    message(`the link's session cannot be read (${e.message}): nothing of it was done`);
    psu.link = "refused";
    return;
  }
  const speed = (await stateWhen(() => true)).speed;
  const lines = script.split("\n").filter((l) => l.trim()).length;
  notice(`The session of the link replays (${lines} lines, in the console, at ×${LINK_REPLAY_SPEED}): ` +
         "the unit powers off, takes the link's EEPROM image, powers on, goes through the session's " +
         "keys and bench, and pauses where the session ended (run to go on).");
  psu.link = "replaying";
  // Every line is in the unit's hands before time runs, so each follows the
  // one before at once, however long a message takes: the unit's time
  // between them is the session's. It pauses where the last line ends, on
  // the screen the link was made on.
  await control("time pause");
  const sent = await consoleRun(script + "\n" + LINK_LAST_LINE);
  if (sent) {
    await control("speed " + LINK_REPLAY_SPEED);
    await control("time run");
    // the console shows each line as it begins
    await stateWhen((s) => s.paused && $("console-log").textContent.endsWith(`> ${LINK_LAST_LINE}\n`));
  }
  await control("speed " + speed);
  psu.link = sent ? "sent" : "stopped";
  if (!sent) message("the link's session stopped at a line the unit refused (the console says which)");
}
psu.link = "";
replayLink();
// a link pasted over this page's address changes only its fragment
window.addEventListener("hashchange", replayLink);
