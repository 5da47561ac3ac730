"use strict";
// The clock runs here, from the server's anchor: the label count `frames`
// stood there at `at` (the server's wall clock, ms) and runs on at `rate`
// frames a second while `running`. The page's own clock is set to the
// server's by the offset its pings measure, so every phone shows the same
// frame without asking for the time again.

const TITLES = { playing: "PLAYING", paused: "PAUSED", stopped: "STOPPED",
                 waiting: "WAITING FOR OUTPUT", error: "ERROR" };
const SOURCES = {
  free: "free run",
  local: "time of day (local)",
  utc: "time of day (UTC)",
  chase: "following an input",
};
const $ = (id) => document.getElementById(id);

let anchor = null;
let socket = null;
let offsetMs = 0;        // server clock − page clock
let samples = [];        // recent pings: { rtt, offset }
let nextCommand = 1;
let pending = new Map(); // command id → name
let retryMs = 500;
let control = false;

function pageNowMs() { return performance.timeOrigin + performance.now(); }

function pad(n) { return String(n).padStart(2, "0"); }

// The label of a count of frames, drop-frame as the program counts it.
function labelOf(count, nominal, dropFrame) {
  let n = Math.max(0, count);
  const drop = dropFrame ? Math.floor(nominal / 15) : 0;
  if (drop) {
    const perMinute = 60 * nominal - drop;
    const perTen = 600 * nominal - 9 * drop;
    const tens = Math.floor(n / perTen);
    const rest = n % perTen;
    n += 9 * drop * tens + (rest >= drop ? drop * Math.floor((rest - drop) / perMinute) : 0);
  }
  const seconds = Math.floor(n / nominal);
  return pad(Math.floor(seconds / 3600)) + ":" + pad(Math.floor(seconds / 60) % 60) + ":" +
         pad(seconds % 60) + (dropFrame ? ";" : ":") + pad(n % nominal);
}

function countNow() {
  let frames = anchor.frames;
  if (anchor.running) {
    frames += (pageNowMs() + offsetMs - anchor.at) * anchor.rate / 1000;
  }
  const whole = Math.floor(frames + 1e-6);
  return anchor.labelsPerDay > 0 ? ((whole % anchor.labelsPerDay) + anchor.labelsPerDay) % anchor.labelsPerDay : whole;
}

function draw() {
  if (anchor) {
    const text = labelOf(countNow(), anchor.nominal, anchor.dropFrame);
    const clock = $("clock");
    if (clock.textContent !== text) clock.textContent = text;
  }
  requestAnimationFrame(draw);
}

function setState(name) {
  document.body.dataset.state = name;
  $("state").textContent = TITLES[name] || name.toUpperCase();
}

function showState(message) {
  anchor = message;
  setState(message.clockState);
  $("rate").textContent = message.rateName + " fps " + (message.dropFrame ? "DF" : "ND");
  $("source").textContent = SOURCES[message.source] || message.source;
  // A followed input says its own state ("LTC in: locked 25", "no signal").
  $("lock").textContent = message.source === "chase" ? message.lock : "locked to " + message.lock;
  $("offset").textContent = message.offset && !/^[+-]00:00:00[:;]00$/.test(message.offset)
    ? "offset " + message.offset : "";
  $("problems").textContent = message.problems || "";
  const list = $("outputs");
  list.replaceChildren(...message.outputs.map((o) => {
    const item = document.createElement("li");
    item.className = o.state;
    item.dataset.id = o.id;
    item.textContent = o.label + (o.device ? " (" + o.device + ")" : "") + ": " + o.state;
    if (o.reason) item.title = o.reason;
    return item;
  }));
}

function takePong(message) {
  if (typeof message.t0 !== "number") return;
  const now = pageNowMs();
  const rtt = now - message.t0;
  samples.push({ rtt, offset: message.server - (message.t0 + now) / 2 });
  samples = samples.slice(-8);
  // The quickest round trip says the most about the offset.
  offsetMs = samples.reduce((best, s) => (s.rtt < best.rtt ? s : best)).offset;
  $("link").textContent = "connected · round trip " + rtt.toFixed(1) + " ms";
}

function takeResult(message) {
  const name = pending.get(message.id) || "command";
  pending.delete(message.id);
  const result = $("result");
  result.className = message.ok ? "result" : "result refused";
  result.textContent = message.ok ? name + ": done" : name + ": " + message.error;
}

function ping() {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify({ type: "ping", id: 0, t0: pageNowMs() }));
  }
}

function send(name, value) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    $("result").textContent = name + ": not connected";
    return;
  }
  const id = nextCommand++;
  pending.set(id, name);
  const token = $("token").value.trim();
  localStorage.setItem("vq-token", token);
  socket.send(JSON.stringify({ type: "command", id, command: name, value: value || "", token }));
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/ws");
  socket.onopen = () => {
    retryMs = 500;
    samples = [];
    $("link").textContent = "connected";
    // A few quick pings to find the offset, then now and then to follow drift.
    for (let i = 0; i < 5; i++) setTimeout(ping, i * 150);
  };
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "state" && message.clockState) showState(message);
    else if (message.type === "pong") takePong(message);
    else if (message.type === "result") takeResult(message);
    else if (message.type === "hello") {
      control = message.control;
      $("control").hidden = !control;
    }
  };
  socket.onclose = () => {
    anchor = null;
    setState("offline");
    $("state").textContent = "NO CONNECTION";
    $("clock").textContent = "--:--:--:--";
    $("link").textContent = "reconnecting…";
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  };
}

function takeTokenFromAddress() {
  const match = /(?:^#|&)token=([0-9a-fA-F]+)/.exec(location.hash);
  if (match) {
    localStorage.setItem("vq-token", match[1]);
    // Out of the address bar and the history, where others could read it.
    history.replaceState(null, "", location.pathname + location.search);
  }
  $("token").value = localStorage.getItem("vq-token") || "";
}

function wire() {
  for (const name of ["start", "pause", "resume", "stop"]) {
    $(name).addEventListener("click", () => send(name));
  }
  $("locate").addEventListener("click", () => send("locate", $("locate-value").value));
  $("offset-set").addEventListener("click", () => send("offset", $("offset-value").value));
}

takeTokenFromAddress();
wire();
connect();
setInterval(ping, 2000);
requestAnimationFrame(draw);
