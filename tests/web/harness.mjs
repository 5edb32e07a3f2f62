// What the browser tests share: the program started on free loopback ports with a state folder
// of its own, a UDP receiver standing for the lighting desk, and waits on conditions.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { decode, encode } from '../../web/remote/osc.js';

export const CHROMIUM = '/usr/bin/chromium';

export async function waitFor(what, condition, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A UDP receiver on 127.0.0.1 that keeps every OSC message with the time it came.
export async function wire() {
  const socket = dgram.createSocket('udp4');
  const messages = [];
  socket.on('message', (bytes) => {
    const message = decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    if (message) messages.push({ ...message, at: performance.now() });
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return {
    port: socket.address().port,
    messages,
    since(at) { return messages.filter((m) => m.at >= at); },
    close() { socket.close(); },
  };
}

export function sendOsc(port, address, args) {
  const socket = dgram.createSocket('udp4');
  return new Promise((resolve) => {
    socket.send(new Uint8Array(encode(address, args)), port, '127.0.0.1', () => {
      socket.close();
      resolve();
    });
  });
}

// Starts the program headless; resolves once it prints the page's line. `home` keeps the show
// between a stop and a start.
export async function startOndula({ binary, args = [], env = {}, http, home } = {}) {
  home ??= fs.mkdtempSync(path.join(os.tmpdir(), 'ondula-web-'));
  http ??= await freePort();
  const oscPort = await freePort();
  const child = spawn(binary, ['--headless', '--http', String(http), '--no-mdns', '--quiet-out',
    '--osc-bind', '127.0.0.1', ...args], {
    env: {
      ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state'),
      XDG_DATA_HOME: path.join(home, 'data'), ONDULA_OSC_PORT: String(oscPort), ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const lines = [];
  const collect = (chunk) => lines.push(...chunk.toString().split('\n'));
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await waitFor('the page line', () => {
    if (child.exitCode !== null) throw new Error('ondula exited: ' + lines.join('\n'));
    return lines.some((line) => line.includes('[Web] Phone page'));
  }, 30000);
  return {
    http, oscPort, home, lines, child,
    url: `http://127.0.0.1:${http}/remote/`,
    async value(address) {
      const answer = await fetch(`http://127.0.0.1:${http}${address}?VALUE`);
      return (await answer.json()).VALUE[0];
    },
    async stop() {
      if (child.exitCode === null) child.kill('SIGINT');
      await exited;
    },
  };
}
