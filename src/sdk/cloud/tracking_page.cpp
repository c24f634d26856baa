// SPDX-License-Identifier: GPL-3.0-or-later
// The page carries no data of its own: its data address sits in an escaped attribute and all it
// shows arrives as JSON and is written with textContent, so a run's name or parameter can never
// become markup. Its script and style are fixed texts, allowed by their hashes.
#include "sdk/cloud/tracking_page.h"

#include <QCryptographicHash>

namespace quorvancore::tracking_page {

namespace {

// Builds a self-contained HTML page for browsing experiments, runs and registered models, and the
// security policy to send with it. The page comes out the same on each call except for the data
// address, which the script reads back from the body element and fetches. The address fragment
// holds the view state, so a sort order, a filter or an expanded run is a link, and following one
// makes the script fetch and draw again. The style and script texts go into both the page and the
// policy's hashes, so the two functions must keep using the same constants.
const char* const STYLE = R"CSS(
body{font-family:sans-serif;margin:16px}table{border-collapse:collapse}
td,th{border:1px solid #999;padding:3px 8px;text-align:left}
tr.child td:first-child{padding-left:24px}nav a{margin-right:12px}#note{color:#a00}
a.toggle{margin-right:6px;text-decoration:none}
)CSS";

// A fragment such as "#/experiments/3?orderByKey=metrics.MAE&orderByAsc=true" splits into the
// parts "experiments" and "3" plus the parameters, and show() picks the view from the parts. Runs
// come newest first by default, with ties settled by numeric id. A run without a numeric
// start_time passes the time filter, and a child whose parent was filtered out is listed as a top
// row. In columns(), attributes and params share one key space, so a selected attribute "User" and
// a parameter "User" give one column, and value() falls back to the parameter when the run has no
// such attribute.
const char* const SCRIPT = R"JS(
'use strict';
const source = document.body.dataset.source;
const RANGES = {LAST_HOUR: 3600e3, LAST_24_HOURS: 86400e3, LAST_7_DAYS: 7 * 86400e3,
                LAST_30_DAYS: 30 * 86400e3, LAST_YEAR: 365 * 86400e3};

function text(v) {
  if (v === null || v === undefined) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}
function cell(row, v) { const td = row.insertCell(); td.textContent = text(v); return td; }
function link(href, v) { const a = document.createElement('a'); a.href = href; a.textContent = text(v); return a; }
function table(heads) {
  const t = document.createElement('table');
  const r = t.createTHead().insertRow();
  for (const h of heads) { const th = document.createElement('th'); th.textContent = h; r.appendChild(th); }
  t.createTBody();
  return t;
}
function route() {
  const hash = location.hash || '#/experiments';
  const q = hash.indexOf('?');
  let parts = [];
  try { parts = (q < 0 ? hash : hash.slice(0, q)).slice(2).split('/').filter(p => p).map(decodeURIComponent); } catch (e) {}
  return {parts: parts, params: new URLSearchParams(q < 0 ? '' : hash.slice(q + 1))};
}
// "attributes.`User`,metrics.`MAE`" first, then every parameter and metric the runs hold.
function columns(selected, runs) {
  const out = [], seen = new Set();
  const add = (kind, key) => {
    const id = (kind === 'metrics' ? 'm:' : 'p:') + key;
    if (!seen.has(id)) { seen.add(id); out.push({kind: kind, key: key}); }
  };
  for (const item of (selected || '').split(',')) {
    const m = item.trim().match(/^(attributes|params|metrics)\.`?([^`]+)`?$/);
    if (m && m[2] !== 'start_time') add(m[1], m[2]);
  }
  for (const r of runs) {
    for (const k of Object.keys(r.params || {})) add('params', k);
    for (const k of Object.keys(r.metrics || {})) add('metrics', k);
  }
  return out;
}
function value(run, col) {
  if (col.kind === 'attributes') return run[col.key] !== undefined ? run[col.key] : (run.params || {})[col.key];
  return (run[col.kind] || {})[col.key];
}
function sortKey(run, key) {
  const m = key.match(/^(attributes|params|metrics)\.`?([^`]+)`?$/);
  if (!m) return undefined;
  return m[1] === 'attributes' ? run[m[2]] : (run[m[1]] || {})[m[2]];
}
function compare(a, b) {
  if (a === b) return 0;
  if (a === undefined || a === null) return -1;
  if (b === undefined || b === null) return 1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a) < String(b) ? -1 : 1;
}
function started(ms) { return typeof ms === 'number' ? new Date(ms).toISOString().slice(0, 19).replace('T', ' ') : ''; }

function showList(data, view, title) {
  title.textContent = 'Experiments';
  const t = table(['Id', 'Name']);
  for (const e of data.experiments || []) {
    const r = t.tBodies[0].insertRow();
    r.insertCell().appendChild(link('#/experiments/' + encodeURIComponent(text(e.id)), e.id));
    cell(r, e.name);
  }
  view.appendChild(t);
}
function showExperiment(data, id, params, view, title) {
  const exp = (data.experiments || []).find(e => text(e.id) === id);
  if (!exp) { title.textContent = 'No experiment ' + id; return; }
  title.textContent = text(exp.name);
  let runs = (data.runs || []).filter(r => text(r.experiment_id) === id);
  const range = RANGES[params.get('startTime')];
  if (range) {
    const since = Date.now() - range;
    runs = runs.filter(r => typeof r.start_time !== 'number' || r.start_time >= since);
  }
  const key = params.get('orderByKey') || 'attributes.start_time';
  const asc = params.get('orderByAsc') === 'true';
  runs.sort((a, b) => {
    const c = compare(sortKey(a, key), sortKey(b, key)) || compare(Number(a.id), Number(b.id));
    return asc ? c : -c;
  });
  const expanded = new Set();
  for (const [k, v] of params) {
    const m = k.match(/^runsExpanded\[(.+)\]$/);
    if (m && v === 'true') expanded.add(m[1]);
  }
  const ids = new Set(runs.map(r => text(r.id)));
  const parentOf = r => (r.parent_run_id === null || r.parent_run_id === undefined) ? '' : text(r.parent_run_id);
  const cols = columns(params.get('selectedColumns'), runs);
  const t = table(['Run', 'Started', 'Model'].concat(cols.map(c => c.key)));
  const addRow = (run, child, kids) => {
    const r = t.tBodies[0].insertRow();
    r.className = child ? 'child' : 'run';
    r.dataset.run = text(run.id);
    const first = r.insertCell();
    if (kids) {
      const open = expanded.has(text(run.id));
      const next = new URLSearchParams(params);
      if (open) next.delete('runsExpanded[' + text(run.id) + ']'); else next.set('runsExpanded[' + text(run.id) + ']', 'true');
      const toggle = link('#/experiments/' + encodeURIComponent(id) + '?' + next.toString(), open ? '\u25be' : '\u25b8');
      toggle.className = 'toggle';
      first.appendChild(toggle);
    }
    first.appendChild(document.createTextNode(text(run.id)));
    cell(r, started(run.start_time));
    cell(r, run.model_uri);
    for (const c of cols) cell(r, value(run, c));
  };
  for (const run of runs.filter(r => !ids.has(parentOf(r)))) {
    const kids = runs.filter(c => parentOf(c) === text(run.id));
    addRow(run, false, kids.length > 0);
    if (expanded.has(text(run.id))) for (const c of kids) addRow(c, true, false);
  }
  view.appendChild(t);
}
function showModels(data, view, title) {
  title.textContent = 'Registered models';
  const t = table(['Model', 'Version', 'Stage', 'Source']);
  for (const m of data.models || [])
    for (const v of (m.versions || []).slice().sort((a, b) => compare(b.version, a.version))) {
      const r = t.tBodies[0].insertRow();
      cell(r, m.name); cell(r, v.version); cell(r, v.stage); cell(r, v.source);
    }
  view.appendChild(t);
}
function show(data) {
  const view = document.getElementById('view'), title = document.getElementById('title');
  view.textContent = '';
  document.getElementById('note').textContent = '';
  const {parts, params} = route();
  if (parts[0] === 'models') showModels(data, view, title);
  else if (parts[0] === 'experiments' && parts.length > 1) showExperiment(data, parts[1], params, view, title);
  else showList(data, view, title);
  document.body.dataset.shown = location.hash;
}
function fail(why) {
  document.getElementById('view').textContent = '';
  document.getElementById('note').textContent = 'The tracking data could not be loaded: ' + why;
  document.body.dataset.shown = location.hash;
}
function load() {
  fetch(source, {credentials: 'same-origin', cache: 'no-store'})
    .then(r => r.ok ? r.json() : Promise.reject(r.status === 401 ? 'please log in again' : 'HTTP ' + r.status))
    .then(show, e => fail(text(e)));
}
window.addEventListener('hashchange', load);
load();
)JS";

// Gives a policy source with the single quotes the policy syntax requires around it. The hash
// covers the bytes up to the terminating null, including the newline right after the raw string's
// opening, because the browser hashes the element's exact content. The 32 digest bytes become 44
// base64 characters, so the source is 53 characters long.
QByteArray hash_source(const char* text) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toBase64() + "'";
}

} // namespace

// Only `data_url` varies between calls. Escaping keeps a quote in it from ending the attribute
// early, and the browser decodes the attribute again, so an ampersand between two query parameters
// reaches fetch() unchanged.
QByteArray html(const QString& data_url) {
    // STYLE and SCRIPT must sit directly between their tags: one added space or line break would
    // change the hashed content, and the browser would refuse the block. The script stands last in
    // the body because it calls load() at once and needs the body's data attribute and the
    // elements with the ids "title", "note" and "view", which must match the names it looks up.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Experiments</title>"
           "<style>" +
           QByteArray(STYLE) + "</style></head>\n<body data-source=\"" +
           data_url.toHtmlEscaped().toUtf8() +
           "\"><nav><a href=\"#/experiments\">Experiments</a><a href=\"#/models\">Models</a>"
           "</nav>\n<h1 id=\"title\"></h1><p id=\"note\"></p><div id=\"view\"></div>\n<script>" +
           QByteArray(SCRIPT) + "</script></body></html>\n";
}

// Both hashes are computed from the constants on each call, so an edit to the style or the script
// needs no change here. The policy fits only the page that html() gives in the same build; sent
// with another one, it would block that page's script.
QByteArray content_security_policy() {
    // Starting from 'none' means that each kind of resource the page needs has to be named: an
    // image or a font added to it would not load without a new directive. The script's fetch()
    // depends on connect-src 'self', so a `data_url` on another origin would be blocked. base-uri
    // and form-action are spelled out because default-src does not cover them.
    return "default-src 'none'; script-src " + hash_source(SCRIPT) + "; style-src " +
           hash_source(STYLE) + "; connect-src 'self'; base-uri 'none'; form-action 'none'";
}

} // namespace quorvancore::tracking_page
