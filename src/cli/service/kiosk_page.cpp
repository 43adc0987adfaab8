// The station's page at "/", embedded: plain HTML, CSS and a small script,
// nothing loaded from anywhere else. It draws one row per port from the
// event stream and says so when the station cannot be reached.
#include "cli/service/http_service.h"

namespace tav::cli {

// The page is one static string, built on the first call and returned by reference for every
// request after that.
const std::string& KioskPage() {
    // The script keeps a Map of table rows keyed by port name. The first event for a port builds
    // its row, and later events update that row's cells in place. Each event's data is one
    // PortRowJson object. The row's class is the state name, which picks its colours, and a failed
    // row pulses. Block text appears while writing, while synchronising, or past block 0. The bar
    // is block/blocks capped at 100%: block 30 of 120 gives 25%. The last result shows only when
    // error is not null, with line breaks joined by " / ". The counts cell reads "writes /
    // failures". EventSource reconnects by itself; onerror dims the table and flags the header
    // until an open or a message arrives.
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TAV station</title>
<style>
  html, body { margin: 0; background: #111; color: #eee; font-family: "Liberation Sans", Arial, sans-serif; }
  header { display: flex; justify-content: space-between; align-items: baseline; padding: 0.4em 0.8em;
           font-size: 2.2vw; background: #222; }
  #link { font-weight: bold; }
  #link.down { color: #111; background: #f5c542; padding: 0 0.4em; }
  table { width: 100%; border-collapse: collapse; font-size: 3.4vw; }
  th { text-align: left; font-size: 1.8vw; color: #aaa; padding: 0.3em 0.5em; border-bottom: 2px solid #444; }
  td { padding: 0.35em 0.5em; border-bottom: 1px solid #333; vertical-align: middle; }
  td.port { font-weight: bold; white-space: nowrap; }
  td.unit { font-family: "Liberation Mono", monospace; }
  td.result { font-size: 2.2vw; color: #ccc; }
  .state { display: inline-block; min-width: 6.5em; text-align: center; border-radius: 0.25em;
           padding: 0.05em 0.3em; font-weight: bold; }
  .waiting .state { background: #444; color: #ddd; }
  .synchronising .state { background: #2f6fd6; color: #fff; }
  .writing .state { background: #d6a12f; color: #111; }
  .passed .state { background: #2e9e4a; color: #fff; }
  .failed { background: #7a0f0f; }
  .failed .state { background: #ff3030; color: #fff; animation: pulse 1s infinite alternate; }
  .failed td.result { color: #fff; font-weight: bold; }
  @keyframes pulse { from { opacity: 1; } to { opacity: 0.55; } }
  td.block > div:first-child { white-space: nowrap; }
  .bar { height: 0.35em; background: #333; margin-top: 0.15em; }
  .bar > div { height: 100%; background: #d6a12f; width: 0; }
  .counts { font-size: 2.2vw; white-space: nowrap; }
  body.down table { opacity: 0.35; }
</style>
</head>
<body>
<header><span>TAV station</span><span id="link">connecting&hellip;</span></header>
<table>
  <thead><tr><th>Port</th><th>Unit</th><th>State</th><th>Block</th><th>Last result</th><th>Written / failed</th></tr></thead>
  <tbody id="rows"></tbody>
</table>
<script>
"use strict";
const rows = new Map();
const body = document.getElementById("rows");
const link = document.getElementById("link");

function cell(tr, cls) { const td = document.createElement("td"); td.className = cls; tr.appendChild(td); return td; }

function show(p) {
  let r = rows.get(p.port);
  if (!r) {
    const tr = document.createElement("tr");
    tr.id = "port-" + p.port;
    r = { tr: tr, port: cell(tr, "port"), unit: cell(tr, "unit"), state: cell(tr, "statecell"),
          block: cell(tr, "block"), result: cell(tr, "result"), counts: cell(tr, "counts") };
    r.badge = document.createElement("span"); r.badge.className = "state"; r.state.appendChild(r.badge);
    r.blockText = document.createElement("div"); r.block.appendChild(r.blockText);
    const bar = document.createElement("div"); bar.className = "bar"; r.fill = document.createElement("div");
    bar.appendChild(r.fill); r.block.appendChild(bar);
    rows.set(p.port, r);
    body.appendChild(tr);
  }
  r.tr.className = p.state;
  r.port.textContent = p.port;
  r.unit.textContent = p.unit || "\u2014";
  r.badge.textContent = p.state === "failed" ? "FAILED" : p.state;
  const active = p.state === "writing" || p.state === "synchronising" || p.block > 0;
  r.blockText.textContent = active ? "block " + p.block + " of " + p.blocks : "\u2014";
  r.fill.style.width = (p.blocks > 0 ? Math.min(100, 100 * p.block / p.blocks) : 0) + "%";
  r.result.textContent = p.error === null ? "" : p.result.split("\n").join(" / ");
  r.counts.textContent = p.writes + " / " + p.failures;
}

function connected(up) {
  document.body.classList.toggle("down", !up);
  link.classList.toggle("down", !up);
  link.textContent = up ? "live" : "station unreachable \u2014 retrying";
}

const events = new EventSource("/api/v1/events");
events.onopen = () => connected(true);
events.onerror = () => connected(false);
events.onmessage = (e) => { connected(true); show(JSON.parse(e.data)); };
</script>
</body>
</html>
)PAGE";
    // Every caller gets the same string object.
    return page;
}

}  // namespace tav::cli
