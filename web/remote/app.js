// The phone page: one more OSCQuery client. It reads the nodes it shows over HTTP, LISTENs on the
// WebSocket to each of their values, and writes as binary OSC frames.
import { encode, decode } from './osc.js';

const $ = (id) => document.getElementById(id);
const TOKEN_KEY = 'ondula.token';
const GLOBALS = ['/ondula/bpm', '/ondula/link', '/ondula/link/peers', '/ondula/running',
  '/ondula/master/speed', '/ondula/master/size', '/ondula/master/intensity',
  '/ondula/master/blackout', '/ondula/out/rate', '/ondula/remote/status',
  '/ondula/status/out_rate', '/ondula/status/warning'];
// What the page writes beside the globals: their nodes give the type of each argument.
const COMMANDS = ['/ondula/tap', '/ondula/start', '/ondula/stop', '/ondula/effect/apply',
  '/ondula/effect/save'];
const LOOKS = '/ondula/effect/looks';
const GROUPS = '/ondula/rig/groups';
const GROUP_KEYS = ['speed', 'amp', 'beats', 'level'];
const STATUS = new Set(['/ondula/out/rate', '/ondula/remote/status', '/ondula/status/out_rate',
  '/ondula/status/warning']);

let ws = null;
let tree = null;
let token = localStorage.getItem(TOKEN_KEY) || '';
let canWrite = false;
let pinAsked = false;
let retryDelay = 500;
let pageProblem = '';  // what went wrong in this page, beside the show's own last warning
let beatRef = performance.now();
let reloadTimer = 0;
const values = new Map();   // path -> first argument
const views = new Map();    // path -> [update(value)]

// --- the tree --------------------------------------------------------------------------------

function nodeAt(path) {
  let node = tree;
  for (const part of path.split('/').slice(1)) {
    node = node?.CONTENTS?.[part];
    if (!node) return null;
  }
  return node;
}

function typeOf(path) { return nodeAt(path)?.TYPE ?? ''; }

function groupsOf(root) {
  const attr = root?.CONTENTS?.ondula?.CONTENTS?.attr?.CONTENTS ?? {};
  return Object.keys(attr).filter((name) => !attr[name].TYPE);
}

function looksOf(root) {
  const looks = root?.CONTENTS?.ondula?.CONTENTS?.effect?.CONTENTS?.looks;
  return looks?.RANGE?.[0]?.VALS ?? [];
}

// --- the connection --------------------------------------------------------------------------

function warn(text) {
  pageProblem = text;
  showStatus();
}

function setState(text, kind) {
  const el = $('link-state');
  el.textContent = text;
  el.className = 'state ' + kind;
}

function send(path, value) {
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    warn('Not connected: the change was not sent.');
    return;
  }
  const type = typeOf(path);
  let args = [];
  if (type === 'f') args = [['f', Number(value)]];
  else if (type === 'i') args = [['i', Math.round(Number(value))]];
  else if (type === 'T') args = [[value ? 'T' : 'F']];
  else if (type === 's') args = [['s', String(value)]];
  ws.send(encode(path, args));
}

async function readSession() {
  const answer = await fetch('/remote/session?token=' + encodeURIComponent(token), { cache: 'no-store' });
  return answer.json();
}

function askPin() {
  const dialog = $('pin-dialog');
  return new Promise((resolve) => {
    $('pin-form').onsubmit = async (event) => {
      event.preventDefault();
      const answer = await fetch('/remote/login', { method: 'POST', body: $('pin').value });
      const body = await answer.json().catch(() => ({}));
      if (answer.ok && body.token) {
        token = body.token;
        localStorage.setItem(TOKEN_KEY, token);
        $('pin').value = '';
        $('pin-error').textContent = '';
        dialog.close();
        resolve();
      } else if (answer.status === 403 || answer.status === 429) {
        $('pin-error').textContent = (answer.status === 403 ? 'Wrong PIN. ' : 'Too many wrong tries. ') +
          `Try again in ${body.retry_after ?? 1} s.`;
      } else {
        $('pin-error').textContent = 'The server did not answer the PIN.';
      }
    };
    if (!dialog.open) dialog.showModal();
  });
}

// One node as GET gives it, or null where the server has none (an older server, a key that a
// group lacks).
async function fetchNode(path) {
  const url = path.split('/').map(encodeURIComponent).join('/');
  const answer = await fetch(url, { cache: 'no-store' });
  if (answer.status === 404) return null;
  if (!answer.ok) throw new Error(path + ': HTTP ' + answer.status);
  return answer.json();
}

// The part of the tree the page shows: the globals, the looks, and each group's keys. Each is
// read alone, since the whole tree holds every target of the rig (megabytes on a large one).
async function fetchTree() {
  const groups = (await fetchNode(GROUPS))?.RANGE?.[0]?.VALS ?? [];
  const paths = [...GLOBALS, ...COMMANDS, LOOKS];
  for (const group of groups) {
    for (const key of GROUP_KEYS) paths.push(`/ondula/attr/${group}/${key}`);
  }
  const nodes = await Promise.all(paths.map(fetchNode));
  const root = { CONTENTS: {} };
  const place = (path, node) => {
    const parts = path.split('/').slice(1);
    let at = root;
    for (const part of parts.slice(0, -1)) {
      at.CONTENTS[part] ??= { CONTENTS: {} };
      at = at.CONTENTS[part];
      at.CONTENTS ??= {};
    }
    at.CONTENTS[parts.at(-1)] = node;
  };
  for (const group of groups) place(`/ondula/attr/${group}`, { CONTENTS: {} });
  paths.forEach((path, i) => { if (nodes[i]) place(path, nodes[i]); });
  return root;
}

function reconnectLater() {
  setState('Connection lost: reconnecting…', 'lost');
  for (const el of document.querySelectorAll('[data-write]')) el.disabled = true;
  setTimeout(connect, retryDelay);
  retryDelay = Math.min(retryDelay * 2, 4000);
}

async function connect() {
  try {
    let session = await readSession();
    if (session.pin && !session.write) {
      pinAsked = true;
      await askPin();
      session = await readSession();
    }
    canWrite = session.write;
    tree = await fetchTree();
  } catch {
    reconnectLater();
    return;
  }
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/?token=${encodeURIComponent(token)}`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = async () => {
    ws = socket;
    retryDelay = 500;
    for (const path of listenedPaths()) socket.send(JSON.stringify({ COMMAND: 'LISTEN', DATA: path }));
    // Read again now that every path is listened to, so nothing changed unseen in between.
    try { tree = await fetchTree(); } catch { /* the first copy stands; pushes correct it */ }
    render();
    setState('Connected', 'ok');
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') {
      // PATH_ADDED or PATH_REMOVED: the rig changed.
      scheduleReload();
      return;
    }
    const message = decode(event.data);
    if (message) apply(message.address, message.args[0]);
  };
  socket.onclose = () => {
    if (ws === socket) ws = null;
    reconnectLater();
  };
}

function listenedPaths() {
  const paths = GLOBALS.filter((path) => nodeAt(path));
  for (const group of groupsOf(tree)) {
    for (const key of GROUP_KEYS) paths.push(`/ondula/attr/${group}/${key}`);
  }
  return paths;
}

function scheduleReload() {
  clearTimeout(reloadTimer);
  reloadTimer = setTimeout(async () => {
    try {
      const before = new Set(listenedPaths());
      tree = await fetchTree();
      for (const path of listenedPaths()) {
        if (!before.has(path)) ws?.send(JSON.stringify({ COMMAND: 'LISTEN', DATA: path }));
      }
      render();
    } catch { /* the connection's own handlers say what went wrong */ }
  }, 150);
}

// --- the views -------------------------------------------------------------------------------

function apply(path, value) {
  const before = values.get(path);
  values.set(path, value);
  if (path === '/ondula/bpm' && before !== value) restartBeat();
  for (const update of views.get(path) ?? []) update(value);
  if (STATUS.has(path)) showStatus();
}

function bind(path, update) {
  if (!views.has(path)) views.set(path, []);
  views.get(path).push(update);
}

// A slider that writes as it moves and follows the others' changes when the finger is off it.
function slider(input, path, output, format = (v) => Number(v).toFixed(2)) {
  const node = nodeAt(path);
  const range = node?.RANGE?.[0];
  if (range) { input.min = range.MIN; input.max = range.MAX; }
  input.step = (Number(input.max) - Number(input.min)) / 200;
  let held = false;
  input.onpointerdown = () => { held = true; };
  input.onpointerup = input.onpointercancel = () => { held = false; };
  input.oninput = () => { output.textContent = format(input.value); send(path, input.value); };
  bind(path, (value) => {
    output.textContent = format(value);
    if (!held) input.value = value;
  });
}

function render() {
  views.clear();
  values.clear();
  collectValues(tree, '');
  bindGlobals();
  renderLooks();
  renderGroups();
  for (const [path, value] of values) for (const update of views.get(path) ?? []) update(value);
  for (const el of document.querySelectorAll('[data-write]')) el.disabled = !canWrite;
  showStatus();
}

function collectValues(node, path) {
  if (node.VALUE !== undefined && node.VALUE.length) values.set(path, node.VALUE[0]);
  for (const [name, child] of Object.entries(node.CONTENTS ?? {})) collectValues(child, `${path}/${name}`);
}

function bindGlobals() {
  bind('/ondula/bpm', (value) => {
    if (document.activeElement !== $('bpm')) $('bpm').value = Number(value).toFixed(1);
  });
  bind('/ondula/link', (on) => {
    $('link').setAttribute('aria-pressed', String(Boolean(on)));
    showLink();
  });
  bind('/ondula/link/peers', showLink);
  bind('/ondula/running', (on) => { $('running').textContent = on ? 'Running' : 'Stopped'; });
  slider($('master-speed'), '/ondula/master/speed', $('speed-out'));
  slider($('master-size'), '/ondula/master/size', $('size-out'));
  const intensity = Boolean(nodeAt('/ondula/master/intensity'));
  $('intensity-box').hidden = !intensity;
  if (intensity) slider($('master-intensity'), '/ondula/master/intensity', $('intensity-out'));
  const blackout = Boolean(nodeAt('/ondula/master/blackout'));
  $('blackout-box').hidden = !blackout;
  if (blackout) {
    bind('/ondula/master/blackout', (on) => {
      $('blackout').setAttribute('aria-pressed', String(Boolean(on)));
    });
  }
}

function showLink() {
  const on = Boolean(values.get('/ondula/link'));
  const peers = values.get('/ondula/link/peers') ?? 0;
  $('link').textContent = on ? `Link on · ${peers} peer${peers === 1 ? '' : 's'}` : 'Link off';
}

function renderLooks() {
  const box = $('looks');
  box.replaceChildren();
  for (const name of looksOf(tree)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = name;
    button.dataset.write = '';
    button.onclick = () => send('/ondula/effect/apply', name);
    box.append(button);
  }
}

function renderGroups() {
  const box = $('groups');
  box.replaceChildren();
  for (const group of groupsOf(tree)) {
    const row = document.createElement('div');
    row.className = 'group';
    const head = document.createElement('div');
    head.className = 'group-head';
    const title = document.createElement('h3');
    title.textContent = group;
    head.append(title);
    const levelPath = `/ondula/attr/${group}/level`;
    if (nodeAt(levelPath)) head.append(levelBar(group, levelPath));
    row.append(head);
    for (const [key, label] of [['speed', 'Speed'], ['beats', 'Beats (0: free)'], ['amp', 'Size']]) {
      const path = `/ondula/attr/${group}/${key}`;
      if (!nodeAt(path)) continue;
      const wrap = document.createElement('label');
      wrap.className = 'slider';
      const text = document.createElement('span');
      text.className = 'label';
      const output = document.createElement('output');
      text.append(`${label} `, output);
      const input = document.createElement('input');
      input.type = 'range';
      input.dataset.write = '';
      wrap.append(text, input);
      row.append(wrap);
      slider(input, path, output, (v) => Number(v).toFixed(key === 'amp' ? 0 : 2));
    }
    box.append(row);
  }
}

// The group's level as the output sent it last, as a bar that the server's samples move.
function levelBar(group, path) {
  const bar = document.createElement('div');
  bar.className = 'level';
  bar.setAttribute('role', 'meter');
  bar.setAttribute('aria-label', `${group} level`);
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '1');
  const fill = document.createElement('span');
  bar.append(fill);
  bind(path, (value) => {
    const level = Math.min(1, Math.max(0, Number(value) || 0));
    fill.style.transform = `scaleX(${level})`;
    bar.setAttribute('aria-valuenow', level.toFixed(2));
  });
  return bar;
}

function showStatus() {
  // The measured rate where the server has it, else the rate asked for.
  const measured = values.get('/ondula/status/out_rate');
  const rate = measured ?? values.get('/ondula/out/rate');
  const remote = values.get('/ondula/remote/status');
  const warning = values.get('/ondula/status/warning');
  const parts = [];
  if (rate !== undefined) parts.push(`Output ${Number(rate).toFixed(measured === undefined ? 0 : 1)} Hz`);
  if (remote !== undefined) parts.push(`Remote: ${remote}`);
  if (tree && !canWrite) parts.push(pinAsked ? 'Read only: the PIN was not accepted' : 'Read only: this device may not write');
  if (pageProblem) parts.push(pageProblem);
  parts.push(warning ? `Last warning: ${warning}` : 'No warnings');
  $('status').textContent = parts.join(' · ');
}

// --- the controls ----------------------------------------------------------------------------

function wireControls() {
  $('tap').onclick = () => {
    restartBeat();
    send('/ondula/tap');
  };
  const setBpm = (bpm) => {
    if (!Number.isFinite(bpm)) return;
    const clamped = Math.min(300, Math.max(20, bpm));
    $('bpm').value = clamped.toFixed(1);
    send('/ondula/bpm', clamped);
  };
  $('bpm').onchange = () => setBpm(Number($('bpm').value));
  $('bpm-down').onclick = () => setBpm(Math.round(Number(values.get('/ondula/bpm') ?? 120)) - 1);
  $('bpm-up').onclick = () => setBpm(Math.round(Number(values.get('/ondula/bpm') ?? 120)) + 1);
  $('link').onclick = () => send('/ondula/link', !values.get('/ondula/link'));
  $('start').onclick = () => send('/ondula/start');
  $('stop').onclick = () => send('/ondula/stop');
  $('blackout').onclick = () => send('/ondula/master/blackout', !values.get('/ondula/master/blackout'));
  const hold = $('blackout-hold');
  const release = () => {
    if (!hold.classList.contains('held')) return;
    hold.classList.remove('held');
    send('/ondula/master/blackout', false);
  };
  hold.onpointerdown = (event) => {
    hold.setPointerCapture?.(event.pointerId);
    hold.classList.add('held');
    send('/ondula/master/blackout', true);
  };
  hold.onpointerup = hold.onpointercancel = hold.onlostpointercapture = release;
  $('save-form').onsubmit = (event) => {
    event.preventDefault();
    const name = $('save-name').value.trim();
    if (!name) return;
    send('/ondula/effect/save', name);
    $('save-name').value = '';
    setTimeout(scheduleReload, 300);
  };
}

// The beat light: on for the first eighth of each beat, from the tempo and the last tap or
// tempo change. It wakes twice a beat, at its two edges, rather than on every frame: fifty pages
// open on one laptop, or a phone on its battery, then draw only when it changes.
let blinkTimer = 0;
function blink() {
  clearTimeout(blinkTimer);
  const bpm = Number(values.get('/ondula/bpm'));
  if (!(bpm > 0)) {
    $('beat').classList.remove('on');
    blinkTimer = setTimeout(blink, 500);
    return;
  }
  const beatMs = 60000 / bpm;
  const beats = (performance.now() - beatRef) / beatMs;
  const phase = beats - Math.floor(beats);
  const on = phase < 0.125;
  $('beat').classList.toggle('on', on);
  blinkTimer = setTimeout(blink, Math.max(1, ((on ? 0.125 : 1) - phase) * beatMs));
}

function restartBeat() {
  beatRef = performance.now();
  blink();
}

wireControls();
blink();
connect();
