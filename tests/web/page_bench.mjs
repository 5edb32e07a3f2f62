// The phone page's figures in Debian's chromium: node page_bench.mjs ONDULA_BINARY [SAMPLES]
//   web_page_bytes            the page's own files as the browser loads them (goal <= 100 KB)
//   web_tree_bytes            the OSCQuery nodes it reads besides (grows with the groups, not
//                             with their targets)
//   web_first_paint_ms        Chromium's first contentful paint on loopback, median (goal <= 300)
//   web_write_to_wire_ms_p99  from playwright's input on master size to the wire carrying it
//                             (goal: one output period + 10 ms)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, startOndula, waitFor, wire } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [binary, samplesText = '30'] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node page_bench.mjs ONDULA_BINARY [SAMPLES]');
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM) || !fs.existsSync(path.join(here, 'node_modules/playwright-core'))) {
  console.log('skipped: /usr/bin/chromium or tests/web/node_modules missing (scripts/deps test)');
  process.exit(77);
}
const samples = Number(samplesText);
const { chromium } = await import('playwright-core');

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

const desk = await wire();
const show = await startOndula({ binary, args: ['--out', `127.0.0.1:${desk.port}`, '--preset', 'Dimmer chase'] });
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
try {
  // Bytes and first paint: a fresh context each time, so nothing comes from a cache.
  const paints = [];
  let pageBytes = 0;
  let treeBytes = 0;
  for (let i = 0; i < 10; i++) {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    const sizes = new Map();
    page.on('response', async (response) => {
      const body = await response.body().catch(() => null);
      if (body) sizes.set(new URL(response.url()).pathname, body.length);
    });
    await page.goto(show.url);
    await waitFor('connected', async () => (await page.textContent('#link-state')) === 'Connected');
    paints.push(await page.evaluate(() =>
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
    pageBytes = [...sizes].filter(([p]) => p.startsWith('/remote/') && p !== '/remote/session')
      .reduce((sum, [, size]) => sum + size, 0);
    treeBytes = [...sizes].filter(([p]) => !p.startsWith('/remote/'))
      .reduce((sum, [, size]) => sum + size, 0);
    await context.close();
  }

  // Write to wire: master size from 0 to 1; the wire has carried it when a dimmer leaves 0.5.
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto(show.url);
  await waitFor('connected', async () => (await page.textContent('#link-state')) === 'Connected');
  const dimmers = (from) => desk.since(from).filter((m) => m.address.endsWith('/DIMMER'));
  const delays = [];
  for (let i = 0; i < samples; i++) {
    await page.locator('#master-size').fill('0');
    const settled = performance.now();
    await waitFor('size 0 on the wire', () => {
      const recent = dimmers(settled + 120);
      return recent.length >= 8 && recent.every((m) => Math.abs(m.args[0] - 0.5) < 0.005);
    });
    const start = performance.now();
    await page.locator('#master-size').fill('1');
    const first = await waitFor('size 1 on the wire', () =>
      dimmers(start).find((m) => Math.abs(m.args[0] - 0.5) > 0.02));
    delays.push(first.at - start);
  }
  await context.close();

  if (process.env.BENCH_VERBOSE) console.log(delays.map((d) => d.toFixed(0)).join(" "), paints.map((d) => d.toFixed(0)).join(" "));
  console.log(`web_page_bytes: ${pageBytes}`);
  console.log(`web_tree_bytes: ${treeBytes}`);
  console.log(`web_first_paint_ms: ${percentile(paints, 50).toFixed(1)}`);
  console.log(`web_write_to_wire_ms_p50: ${percentile(delays, 50).toFixed(1)}`);
  console.log(`web_write_to_wire_ms_p99: ${percentile(delays, 99).toFixed(1)}`);
} finally {
  await browser.close();
  await show.stop();
  desk.close();
}
