// The browser viewer on 4000 x 3000 files in headless Chromium: the longest
// slice the page ran (document.body.dataset.longestSlice), the long tasks
// (over 50 ms) a PerformanceObserver saw, and the page's decode time beside
// `rashost convert` on the same file.  A benchmark, not a test: it reports.
//
//   make bench-web          (sets the paths below)
//   RASHOST=... RAS_FILTER=... RAS_WEB=build/web RAS_PICTURES=... \
//     node bench/web-bench.js [RUNS]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { launch } = require('../web/test/chromium.js');
const { serve } = require('../web/tools/serve.js');

const runs = Number(process.argv[2] || 5);
const env = (name) => {
  if (!process.env[name]) throw new Error(name + ' is not set (make bench-web sets it)');
  return process.env[name];
};
const rashost = env('RASHOST');
const pictures = env('RAS_PICTURES');
const web = env('RAS_WEB');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rasweb-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function make(name, kind, encoder) {
  const pic = spawnSync(pictures, [kind, '4000', '3000'], { maxBuffer: 1 << 30 });
  const ras = spawnSync(encoder[0], encoder.slice(1), { input: pic.stdout, maxBuffer: 1 << 30 });
  if (pic.status !== 0 || ras.status !== 0) throw new Error('cannot make ' + name);
  const file = path.join(work, name + '.ras');
  fs.writeFileSync(file, ras.stdout);
  return file;
}

// A 32-bit file with the pad byte last, which the page paints with the pad
// first and then paints again once the whole image has decided.
function padLast() {
  const file = path.join(work, 'padlast.ras');
  const r = spawnSync(pictures, ['sun32', '4000', '3000', 'last', '1', 'const', file], { stdio: 'ignore' });
  if (r.status !== 0) throw new Error('cannot make ' + file);
  return file;
}

function rashostConvert(file) {
  const out = path.join(work, 'out.ppm');
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(rashost, ['convert', file, out], { env: process.env });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.status !== 0) throw new Error('rashost convert ' + file + ': ' + r.stderr);
    best = Math.min(best, ms);
  }
  fs.rmSync(out, { force: true });
  return best;
}

async function inPage(browser, url, file) {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push(e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(url + 'index.html');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    // Long tasks of the page's own start are not the decoding's.
    await page.evaluate(() => { window.longTasks = []; });
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => ['done', 'partial', 'error'].includes(document.body.dataset.state),
      { timeout: 120000 });
    // Let the observer deliver what it saw.
    await new Promise((r) => setTimeout(r, 200));
    results.push(await page.evaluate(() => ({
      state: document.body.dataset.state,
      decodeMs: Number(document.body.dataset.decodeMs),
      longestSlice: Number(document.body.dataset.longestSlice),
      longestStep: Number(document.body.dataset.longestStep),
      stepMs: Number(document.body.dataset.stepMs),
      slices: Number(document.body.dataset.slices),
      longTasks: window.longTasks.slice(),
    })));
    await page.close();
  }
  return results;
}

(async () => {
  const files = [
    ['8-bit colour map, byte-encoded', make('palette-rle', 'palette', ['pnmtorast', '-rle'])],
    ['24-bit, plain', make('colour-std', 'colour', ['pnmtorast', '-standard'])],
    ['24-bit, byte-encoded', make('colour-rle', 'colour', ['pnmtorast', '-rle'])],
    ['32-bit, pad byte last (found, painted again)', padLast()],
  ];
  const { server, url } = await serve(web);
  const { browser, close } = await launch();
  console.log('web bench: ' + runs + ' runs per file, best decode time; ' + os.cpus().length +
    ' cores, load ' + os.loadavg()[0].toFixed(2) + ', ' + (await browser.version()));
  console.log('| file | size | page decode (best; filter calls alone) | rashost convert (best) | page ÷ rashost | longest slice (worst run; filter calls alone) | slices | long tasks > 50 ms (all runs) |');
  console.log('|---|---|---|---|---|---|---|---|');
  try {
    for (const [title, file] of files) {
      const page = await inPage(browser, url, file);
      if (page.some((r) => r.state !== 'done')) throw new Error(title + ': the page did not finish');
      const best = Math.min(...page.map((r) => r.decodeMs));
      const steps = Math.min(...page.map((r) => r.stepMs));
      const ref = rashostConvert(file);
      const longest = Math.max(...page.map((r) => r.longestSlice));
      const longestStep = Math.max(...page.map((r) => r.longestStep));
      const tasks = page.flatMap((r) => r.longTasks);
      console.log('| ' + title + ' | ' + (fs.statSync(file).size / 1e6).toFixed(1) + ' MB | ' +
        best.toFixed(0) + ' ms (' + steps.toFixed(0) + ' ms) | ' + ref.toFixed(0) + ' ms | ' + (best / ref).toFixed(2) + ' | ' +
        longest.toFixed(1) + ' ms (' + longestStep.toFixed(1) + ' ms) | ' + page[0].slices + ' | ' +
        (tasks.length ? tasks.length + ' (' + tasks.map((t) => t.toFixed(0)).join(', ') + ' ms)' : 'none') + ' |');
    }
  } finally {
    await close();
    server.close();
  }
})().catch((e) => {
  console.error('web bench: ' + e.message);
  process.exit(1);
});
