// The output's period while 50 phone pages are open on a 5,000-target rig, each listening to
// what it shows (the masters, every group's keys and level, the status line), with the output
// thread at real-time priority and then without (ONDULA_REALTIME=0):
//   node pages_bench.mjs ONDULA_BINARY WIRE_PERIODS_BINARY [PAGES] [SECONDS]
// Prints out_period_p99_ms_5000_pages50 (goal: at most 51 ms at real-time priority) and
// out_period_p99_ms_5000_pages50_normal. Loopback only; the pages open ten at a time within
// 150 s (on two cores, beside the pages already open) and stay open for
// SECONDS (20) more per run; fewer open when the time or the memory runs out (a WARN line says
// how many). The program's own counts of its ticks over that time are printed beside.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, startOndula, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [binary, periodsBinary, pagesText = '50', secondsText = '20'] = process.argv.slice(2);
if (!binary || !periodsBinary) {
  console.error('usage: node pages_bench.mjs ONDULA_BINARY WIRE_PERIODS_BINARY [PAGES] [SECONDS]');
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM) || !fs.existsSync(path.join(here, 'node_modules/playwright-core'))) {
  console.log('skipped: /usr/bin/chromium or tests/web/node_modules missing (scripts/deps test)');
  process.exit(77);
}
const pages = Number(pagesText);
const seconds = Number(secondsText);
const kTargets = 5000;
// The pages open within this (a 5,000-target tree each, twice); then the measurement runs with what is open.
const kOpeningLimit = 150000;
// Below this much free memory no further page is opened.
const kMemoryFloor = 3 * 1024 ** 3;
const { chromium } = await import('playwright-core');
// Ten groups of 500 (a universe holds 512): DIMMER, which the look puts first, and nine more.
const rig = [];
for (let g = 0; g < 10; g++) {
  rig.push('--rig', `${g === 0 ? 'DIMMER' : `GROUP${g}`}=generic:${g + 1}:1x${kTargets / 10}`);
}

// The receiver: kernel time stamps of each tick's first message, /DIMMER/1.
async function periodsReceiver() {
  const child = spawn(periodsBinary, ['/DIMMER/1'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once('line', resolve));
  const port = Number((await next()).split(' ')[1]);
  return {
    port,
    start() { child.stdin.write('start\n'); },
    async stop() {
      const result = next();
      child.stdin.end('stop\n');
      const [, count, , p50, , p99, , max, , messages] = (await result).split(' ');
      return { count: Number(count), p50: Number(p50), p99: Number(p99), max: Number(max), messages: Number(messages) };
    },
    kill() { if (child.exitCode === null) child.kill(); },
  };
}

async function run(realtime) {
  const receiver = await periodsReceiver();
  const show = await startOndula({
    binary,
    args: ['--out', `127.0.0.1:${receiver.port}`, '--preset', 'Dimmer chase', ...rig],
    env: realtime ? {} : { ONDULA_REALTIME: '0' },
  });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  let opened = 0;
  try {
    const started = performance.now();
    // Ten at a time, for at most kOpeningLimit: what is open then is measured.
    // A page that is not connected in time is closed, so it loads nothing while the output is
    // measured.
    const openOne = async () => {
      const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
      try {
        const page = await context.newPage();
        await page.goto(show.url);
        const left = kOpeningLimit - (performance.now() - started);
        await waitFor('connected', async () => (await page.textContent('#link-state')) === 'Connected', left);
        opened++;
      } catch (error) {
        await context.close();
        throw error;
      }
    };
    for (let batch = 0; batch < pages; batch += 10) {
      if (os.freemem() < kMemoryFloor || performance.now() - started > kOpeningLimit) break;
      const results = await Promise.allSettled(
        Array.from({ length: Math.min(10, pages - batch) }, openOne));
      if (results.some((r) => r.status === 'rejected')) break;
    }
    const opening = (performance.now() - started) / 1000;
    const linesBefore = show.lines.length;
    receiver.start();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const periods = await receiver.stop();
    // The output's own count of its ticks, to tell a late tick from one the receiver lost.
    const counts = show.lines.slice(linesBefore).filter((line) => line.includes('ticks/s'));
    const dropped = show.lines.filter((line) => line.includes('dropped WebSocket client')).length;
    const priority = show.lines.find((line) => line.includes('The output thread runs at')) ??
      '(the program did not say its priority)';
    console.log(`${realtime ? 'real-time asked' : 'ONDULA_REALTIME=0'}: ${opened} pages open ` +
      `(opened in ${opening.toFixed(0)} s), ${periods.count} periods over ${seconds} s: ` +
      `p50 ${periods.p50} ms, p99 ${periods.p99} ms, max ${periods.max} ms; ` +
      `${periods.messages} messages received in all`);
    console.log(`  ${priority.trim()}`);
    for (const line of counts) console.log(`  ${line.trim()}`);
    if (dropped) console.log(`  ${dropped} pages were dropped for not reading (and reconnected)`);
    return { periods, opened };
  } finally {
    await browser.close();
    await show.stop();
    receiver.kill();
  }
}

const withPriority = await run(true);
const normal = await run(false);
const name = `out_period_p99_ms_${kTargets}_pages${pages}`;
for (const [run, result] of [['real-time', withPriority], ['normal', normal]]) {
  if (result.opened < pages) console.log(`WARN: ${run} run: only ${result.opened} of ${pages} pages opened`);
}
console.log(`${name}: ${withPriority.periods.p99.toFixed(1)}`);
console.log(`${name}_normal: ${normal.periods.p99.toFixed(1)}`);
