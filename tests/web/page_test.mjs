// The phone page in Debian's chromium, driven by playwright-core: node page_test.mjs ONDULA_BINARY
// Exits 77 (skipped) when chromium or tests/web/node_modules is missing.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, sendOsc, startOndula, waitFor, wire } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.argv[2];
if (!binary) {
  console.error('usage: node page_test.mjs ONDULA_BINARY');
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM) || !fs.existsSync(path.join(here, 'node_modules/playwright-core'))) {
  console.log('skipped: /usr/bin/chromium or tests/web/node_modules missing (scripts/deps test)');
  process.exit(77);
}
const { test, before, after } = await import('node:test');
const assert = (await import('node:assert/strict')).default;
const { chromium } = await import('playwright-core');

let browser;
before(async () => {
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
});
after(async () => browser?.close());

async function openPage(url, viewport = { width: 390, height: 844 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(url);
  await waitFor('the page to connect', async () =>
    (await page.textContent('#link-state')) === 'Connected');
  return { page, requests, context };
}

test('the page loads offline: every request stays on 127.0.0.1, and it shows the show', async () => {
  const show = await startOndula({ binary });
  try {
    const { page, requests, context } = await openPage(show.url);
    assert.ok(show.lines.some((line) => line.includes(`http://127.0.0.1:${show.http}/remote/`)));
    assert.ok(show.lines.some((line) => line.includes('no PIN: writes from this machine only')));
    for (const url of requests) assert.match(url, /^(http|ws):\/\/127\.0\.0\.1:\d+\//, url);
    // It reads the nodes it shows, never the whole tree with every target of the rig.
    assert.ok(!requests.some((url) => new URL(url).pathname === '/' && url.startsWith('http')),
      requests.join('\n'));
    assert.ok(await page.locator('#looks button').count() >= 10);
    assert.equal(await page.inputValue('#bpm'), '120.0');
    assert.ok(await page.locator('#groups .group').count() >= 1);
    // The intensity master and blackout show only where the tree has them.
    const tree = await (await fetch(`http://127.0.0.1:${show.http}/ondula/master`)).json();
    assert.equal(await page.isVisible('#blackout-box'), 'blackout' in tree.CONTENTS);
    assert.equal(await page.isVisible('#intensity-box'), 'intensity' in tree.CONTENTS);
    await context.close();
  } finally {
    await show.stop();
  }
});

test('--no-web: no page, and the OSCQuery tree stays', async () => {
  const show = await startOndula({ binary, args: ['--no-web'] });
  try {
    assert.ok(show.lines.some((line) => line.includes('Phone page off (--no-web)')));
    assert.equal((await fetch(show.url)).status, 404);
    assert.equal(await show.value('/ondula/bpm'), 120);
  } finally {
    await show.stop();
  }
});

test('a look recalled from the page plays on the wire', async () => {
  const desk = await wire();
  const show = await startOndula({ binary, args: ['--out', `127.0.0.1:${desk.port}`, '--preset', 'Dimmer chase'] });
  try {
    const { page, context } = await openPage(show.url);
    await waitFor('the dimmers on the wire', () => desk.messages.some((m) => m.address.includes('/DIMMER')));
    const clicked = performance.now();
    await page.getByRole('button', { name: 'Pan fan', exact: true }).click();
    await waitFor('pans on the wire', () => desk.since(clicked).some((m) => m.address.endsWith('/PAN')));
    await context.close();
  } finally {
    await show.stop();
    desk.close();
  }
});

test('each group shows its live level as a bar; the status line, the rate and the last warning, wrapped', async () => {
  const show = await startOndula({ binary, args: ['--preset', 'Dimmer chase'] });
  try {
    const { page, context } = await openPage(show.url);
    // In step, so the highest of the dimmers moves with the wave (a chase keeps one near full).
    await sendOsc(show.oscPort, '/ondula/attr/DIMMER/phase_spread', [['f', 0]]);
    const bar = page.getByRole('meter', { name: 'DIMMER level' });
    const seen = new Set();
    await waitFor('the dimmers\' bar to move', async () => {
      seen.add(await bar.getAttribute('aria-valuenow'));
      return seen.size >= 4;
    });
    await waitFor('the measured rate', async () => {
      const rate = /Output ([\d.]+) Hz/.exec(await page.textContent('#status'));
      return rate && Number(rate[1]) > 0;
    });
    // A warning with a long unbroken word: the line wraps it, the page stays 390 px wide.
    await sendOsc(show.oscPort, '/ondula/no_such_route_' + 'x'.repeat(150), [['f', 1]]);
    await waitFor('the warning on the status line', async () =>
      (await page.textContent('#status')).includes('Last warning: [OSC IN] WARN: unhandled global route /ondula/no_such_route_xxx'));
    const [pageWidth, viewWidth, statusScroll, statusWidth] = await page.evaluate(() => {
      const status = document.getElementById('status');
      return [document.documentElement.scrollWidth, window.innerWidth, status.scrollWidth, status.clientWidth];
    });
    assert.ok(pageWidth <= viewWidth, `${pageWidth} px wide in ${viewWidth}`);
    assert.ok(statusScroll <= statusWidth, `the status line is ${statusScroll} px wide in ${statusWidth}`);
    await context.close();
  } finally {
    await show.stop();
  }
});

test('blackout from the page, held and toggled, puts the dimmers at 0 on the wire and leaves the pans moving', async () => {
  const desk = await wire();
  const show = await startOndula({ binary, args: ['--out', `127.0.0.1:${desk.port}`, '--preset', 'Pan fan', '--rig', 'DIMMER=generic:1:1x4'] });
  try {
    const { page, context } = await openPage(show.url);
    const dimmers = (from) => desk.since(from).filter((m) => m.address.startsWith('/DIMMER/'));
    const pans = (from) => desk.since(from).filter((m) => m.address.endsWith('/PAN'));
    // What the wire carries once a change has had a tick to land: every dimmer dark or lit, and
    // the pans still moving.
    const wireShows = (dark) => {
      const from = performance.now() + 150;
      return waitFor(dark ? 'dimmers at 0, pans moving' : 'dimmers lit, pans moving', () => {
        const d = dimmers(from);
        const p = pans(from).filter((m) => m.address.startsWith('/devicephase/1/'));
        return d.length >= 8 && d.every((m) => (m.args[0] === 0) === dark) &&
          new Set(p.map((m) => m.args[0])).size >= 3;
      });
    };
    const bar = page.getByRole('meter', { name: 'DIMMER level' });
    await wireShows(false);

    const hold = page.locator('#blackout-hold');
    await hold.hover();
    await page.mouse.down();
    await wireShows(true);
    await waitFor('the dimmers\' bar at 0', async () => (await bar.getAttribute('aria-valuenow')) === '0.00');
    await page.mouse.up();
    await wireShows(false);
    assert.equal(await show.value('/ondula/master/blackout'), 0);

    await page.click('#blackout');
    await waitFor('the toggle pressed', async () => (await page.getAttribute('#blackout', 'aria-pressed')) === 'true');
    await wireShows(true);
    assert.equal(await show.value('/ondula/master/blackout'), 1);
    await page.click('#blackout');
    await wireShows(false);
    await context.close();
  } finally {
    await show.stop();
    desk.close();
  }
});

test('every page agrees: a change on one page, or over OSC, shows on the others', async () => {
  const show = await startOndula({ binary });
  try {
    const pages = [];
    for (let i = 0; i < 5; i++) pages.push(await openPage(show.url));
    await pages[0].page.locator('#master-size').fill('0.5');
    await waitFor('the server to take 0.5', async () => Math.abs((await show.value('/ondula/master/size')) - 0.5) < 0.01);
    for (const { page } of pages) {
      await waitFor('the others to show 0.50', async () => (await page.textContent('#size-out')) === '0.50');
    }
    await sendOsc(show.oscPort, '/ondula/master/speed', [['f', 2]]);
    for (const { page } of pages) {
      await waitFor('the OSC change on every page', async () => (await page.textContent('#speed-out')) === '2.00');
    }
    for (const { context } of pages) await context.close();
  } finally {
    await show.stop();
  }
});

test('tapping 8 times at 500 ms from --bpm 90 sets 120 BPM, and a one-beat group repeats every 0.5 s', async () => {
  const desk = await wire();
  const show = await startOndula({ binary, args: ['--bpm', '90', '--out', `127.0.0.1:${desk.port}`, '--preset', 'Dimmer chase'] });
  try {
    const { page, context } = await openPage(show.url);
    assert.equal(await page.inputValue('#bpm'), '90.0');
    // The page's own timer taps: closer to 500 ms than one round trip per tap from here.
    await page.evaluate(() => new Promise((resolve) => {
      let taps = 0;
      const timer = setInterval(() => {
        document.getElementById('tap').click();
        if (++taps === 8) { clearInterval(timer); resolve(); }
      }, 500);
    }));
    await waitFor('120 BPM', async () => Math.abs((await show.value('/ondula/bpm')) - 120) < 1.5);
    await waitFor('the page to show it', async () => Math.abs(Number(await page.inputValue('#bpm')) - 120) < 1.5);
    // One cycle a beat: the first dimmer's upward crossings of its middle come every 0.5 s.
    await sendOsc(show.oscPort, '/ondula/attr/DIMMER/beats', [['f', 1]]);
    const from = performance.now() + 300;
    await new Promise((resolve) => setTimeout(resolve, 3300));
    const first = desk.since(from).filter((m) => m.address.startsWith('/devicephase/1/') && m.address.endsWith('/DIMMER'));
    const crossings = [];
    for (let i = 1; i < first.length; i++) {
      if (first[i - 1].args[0] < 0.5 && first[i].args[0] >= 0.5) crossings.push(first[i].at);
    }
    assert.ok(crossings.length >= 4, `${crossings.length} cycles in 3 s`);
    const period = (crossings.at(-1) - crossings[0]) / (crossings.length - 1);
    assert.ok(Math.abs(period - 500) < 60, `a cycle every ${period.toFixed(0)} ms`);
    await context.close();
  } finally {
    await show.stop();
    desk.close();
  }
});

test('with a PIN, no write gets through without the token; the PIN once gives one', async () => {
  const show = await startOndula({ binary, args: ['--web-pin', '2468'] });
  try {
    assert.ok(show.lines.some((line) => line.includes('writes need the PIN')));
    assert.ok(!show.lines.some((line) => line.includes('2468')), 'the PIN is never printed');
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    await page.goto(show.url);
    await page.waitForSelector('#pin-dialog[open]');
    // A WebSocket of its own, with no token, even from this machine: refused.
    await page.evaluate(async (port) => {
      const { encode } = await import('./osc.js');
      const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
      await new Promise((resolve) => { socket.onopen = resolve; });
      const view = new DataView(new ArrayBuffer(4));
      view.setFloat32(0, 0.25);
      socket.send(encode('/ondula/master/size', [['f', 0.25]]));
      socket.send(encode('/ondula/effect/apply', [['s', 'Pan fan']]));
      await new Promise((resolve) => setTimeout(resolve, 300));
      socket.close();
    }, show.http);
    await waitFor('the refusal line', () => show.lines.some((line) => line.includes('it has no token from the PIN')));
    assert.equal(await show.value('/ondula/master/size'), 1);
    // A wrong PIN says so; the right one (after the wait) unlocks the page.
    await page.fill('#pin', '1111');
    await page.click('#pin-form button');
    await waitFor('the wrong PIN message', async () => (await page.textContent('#pin-error')).includes('Wrong PIN'));
    await new Promise((resolve) => setTimeout(resolve, 1100));
    await page.fill('#pin', '2468');
    await page.click('#pin-form button');
    await waitFor('the page to connect', async () => (await page.textContent('#link-state')) === 'Connected');
    await page.locator('#master-size').fill('0.3');
    await waitFor('the write with the token', async () => Math.abs((await show.value('/ondula/master/size')) - 0.3) < 0.01);
    // The token is kept: a reload asks nothing.
    await page.reload();
    await waitFor('the reload to connect', async () => (await page.textContent('#link-state')) === 'Connected');
    assert.equal(await page.locator('#pin-dialog[open]').count(), 0);
    assert.ok(!show.lines.some((line) => line.includes('2468')), 'the PIN is never printed');
    await context.close();
  } finally {
    await show.stop();
  }
});

test('a lost connection says so, comes back by itself and shows the state now', async () => {
  const show = await startOndula({ binary });
  const { page, context } = await openPage(show.url);
  let again;
  try {
    await show.stop();
    await waitFor('the loss said plainly', async () => (await page.textContent('#link-state')).includes('Connection lost'));
    again = await startOndula({ binary, http: show.http, home: show.home, args: ['--bpm', '100'] });
    await waitFor('the reconnect', async () => (await page.textContent('#link-state')) === 'Connected', 10000);
    await waitFor('the new tempo', async () => (await page.inputValue('#bpm')) === '100.0');
    await context.close();
  } finally {
    await again?.stop();
  }
});

test('no serious or critical accessibility violation (axe-core)', async () => {
  const show = await startOndula({ binary });
  try {
    const { page, context } = await openPage(show.url);
    await page.addScriptTag({ path: path.join(here, 'node_modules/axe-core/axe.min.js') });
    const result = await page.evaluate(() => window.axe.run());
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`), []);
    await context.close();
  } finally {
    await show.stop();
  }
});

// Screenshots at the sizes the page is made for, compared with the committed ones in docs/
// (UPDATE_SCREENSHOTS=1 writes them anew).
test('fits a phone and a tablet without sideways scrolling, and looks as committed', async () => {
  const show = await startOndula({ binary, args: ['--preset', 'Dimmer chase'] });
  try {
    for (const [name, viewport] of [['phone', { width: 390, height: 844 }], ['tablet', { width: 1024, height: 768 }]]) {
      const { page, context } = await openPage(show.url, viewport);
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(widths[0] <= widths[1], `${name}: ${widths[0]} px wide in ${widths[1]}`);
      const small = await page.evaluate(() => [...document.querySelectorAll('button, input')]
        .filter((el) => el.offsetParent && (el.getBoundingClientRect().height < 44 || el.getBoundingClientRect().width < 44))
        .map((el) => el.id || el.textContent));
      assert.deepEqual(small, [], `${name}: touch targets under 44 px`);
      // The beat light, the status line and the level bars move on their own.
      await page.addStyleTag({ content: '.beat, .status, .level span { visibility: hidden; }' });
      const shot = await page.screenshot();
      const file = path.join(here, '../../docs', `remote-${name}.png`);
      if (process.env.UPDATE_SCREENSHOTS || !fs.existsSync(file)) {
        fs.writeFileSync(file, shot);
      } else {
        const differing = await page.evaluate(async ([a, b]) => {
          const pixels = async (base64) => {
            const image = new Image();
            image.src = 'data:image/png;base64,' + base64;
            await image.decode();
            const canvas = new OffscreenCanvas(image.width, image.height);
            const context2d = canvas.getContext('2d');
            context2d.drawImage(image, 0, 0);
            return context2d.getImageData(0, 0, image.width, image.height);
          };
          const [x, y] = [await pixels(a), await pixels(b)];
          if (x.width !== y.width || x.height !== y.height) return 1;
          let differ = 0;
          for (let i = 0; i < x.data.length; i += 4) {
            if (Math.abs(x.data[i] - y.data[i]) + Math.abs(x.data[i + 1] - y.data[i + 1]) + Math.abs(x.data[i + 2] - y.data[i + 2]) > 48) differ++;
          }
          return differ / (x.width * x.height);
        }, [shot.toString('base64'), fs.readFileSync(file).toString('base64')]);
        assert.ok(differing < 0.03, `${name}: ${(differing * 100).toFixed(1)} % of the pixels differ from ${file}`);
      }
      await context.close();
    }
  } finally {
    await show.stop();
  }
});
