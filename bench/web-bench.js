// The browser viewer on 4000 x 3000 files in headless Chromium, beside
// `rashost convert FILE out.ppm` (a whole process) on the same file in the
// same run:
//   - the first pixels (document.body.dataset.firstPixelsMs: from the file
//     chosen to its first rows painted), at full speed and slowed down;
//   - the page's decode time (document.body.dataset.decodeMs: from the
//     file read to the picture shown in #view complete), best of RUNS, and
//     the time of that run's calls into the module (dataset.stepMs);
//   - the tasks over 50 ms that a PerformanceObserver saw with the
//     processor slowed down four times (Emulation.setCPUThrottlingRate),
//     until canvas#picture is filled (state done);
//   - where the time goes, from a CPU profile of one load: the filter's
//     reads (and copying the file into the module), the conversion to RGBA,
//     the decoding, reducing the view, the canvas, the rest of the page's
//     work, and the time the main thread waits for the browser (frames,
//     tasks elsewhere).
// With RAS_BENCH_HUGE=1 a 20000 x 15000 file (900 MB) is loaded too, once
// at each speed.  A benchmark, not a test: it reports.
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

// With RAS_BENCH_HUGE set: a 20000 x 15000 24-bit file (900 MB), made
// through a pipe rather than in memory.
function huge() {
  const file = path.join(work, 'huge.ras');
  const r = spawnSync('sh', ['-c', '"$1" colour 20000 15000 | pnmtorast -standard >"$2"', 'sh', pictures, file],
    { stdio: 'ignore' });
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

// The names of the module's functions, from the name section of the same
// module linked without stripping it (web-build leaves it beside ras.wasm).
function wasmNames() {
  const file = path.join(web, 'ras.names.wasm');
  if (!fs.existsSync(file)) return new Map();
  const b = fs.readFileSync(file);
  let p = 8;
  const leb = () => {
    let v = 0, shift = 0, byte;
    do { byte = b[p++]; v += (byte & 0x7f) * 2 ** shift; shift += 7; } while (byte & 0x80);
    return v;
  };
  const names = new Map();
  while (p < b.length) {
    const id = b[p++];
    const size = leb();
    const end = p + size;
    if (id === 0) {
      const n = leb();
      const title = b.subarray(p, p + n).toString();
      p += n;
      if (title === 'name') {
        while (p < end) {
          const sub = b[p++];
          const len = leb();
          const subEnd = p + len;
          if (sub === 1) {
            for (let count = leb(); count > 0; count--) {
              const index = leb();
              const l = leb();
              names.set(index, b.subarray(p, p + l).toString());
              p += l;
            }
          }
          p = subEnd;
        }
      }
    }
    p = end;
  }
  return names;
}

// A CPU profile's self time by stage.
const STAGES = [
  ['file into the module', /^(load|put)$/],
  ['reads', /fileRead|file_read|memoryRead|traceRead|memcpy|^read$/],
  ['conversion to RGBA', /LineConverter|from24|from32|swap24|expand|PictureBuilder|putRow|web_image_convert/],
  ['reducing the view', /RowScaler|sumAcross|View::|pictureRow|viewLine|viewRow|viewAdd/],
  ['canvas (putImageData, rows to the worker)', /^paint$|putImageData|paintView|^rows$/],
  ['decoding', /^Vw|ras_|decode|Decoder|run|refill|scan|[Ll]ine|copy|^\$?func|wasm-function/],
];
function stages(profile, names) {
  const self = new Map();
  const dt = new Map();
  profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) || 0) + profile.timeDeltas[i]));
  let busy = 0;
  for (const node of profile.nodes) {
    let name = node.callFrame.functionName || '(anonymous)';
    const m = /^(?:\$?func|wasm-function\[)(\d+)/.exec(name);
    if (m && names.has(Number(m[1]))) name = names.get(Number(m[1]));
    const us = dt.get(node.id) || 0;
    if (name === '(idle)' || name === '(program)' || name === '(garbage collector)') {
      self.set(name, (self.get(name) || 0) + us);
      continue;
    }
    busy += us;
    const wasm = node.callFrame.url === '' && node.callFrame.scriptId !== '0' && /::|^Vw|^\$?func|wasm-function/.test(name);
    const stage = (STAGES.find(([, re]) => re.test(name)) || [wasm ? 'decoding' : 'other'])[0];
    self.set(stage, (self.get(stage) || 0) + us);
  }
  if (process.env.WEB_BENCH_TOP) {
    const top = new Map();
    for (const node of profile.nodes) {
      let name = node.callFrame.functionName || '(anonymous)';
      const m = /^(?:\$?func|wasm-function\[)(\d+)/.exec(name);
      if (m && names.has(Number(m[1]))) name = names.get(Number(m[1]));
      top.set(name, (top.get(name) || 0) + (dt.get(node.id) || 0));
    }
    for (const [k, v] of [...top].sort((a, c) => c[1] - a[1]).slice(0, 25))
      console.log((v / 1000).toFixed(1).padStart(8) + ' ms  ' + k);
  }
  return { self, busy };
}

async function load(browser, url, file, options) {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await page.evaluateOnNewDocument(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push([e.startTime, e.duration]);
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(url + 'index.html');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  // Long tasks of the page's own start are not the decoding's.
  await page.evaluate(() => { window.since = performance.now(); });
  if (options.throttle) await cdp.send('Emulation.setCPUThrottlingRate', { rate: options.throttle });
  if (options.profile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
  }
  await (await page.$('#file')).uploadFile(file);
  await page.waitForFunction(() => ['done', 'partial', 'error'].includes(document.body.dataset.state),
    { timeout: 600000, polling: 'mutation' });
  let profile = null;
  if (options.profile) profile = (await cdp.send('Profiler.stop')).profile;
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  // Let the observer deliver what it saw.
  await new Promise((r) => setTimeout(r, 200));
  const result = await page.evaluate(() => ({
    state: document.body.dataset.state,
    decodeMs: Number(document.body.dataset.decodeMs),
    doneMs: Number(document.body.dataset.doneMs),
    firstPixelsMs: Number(document.body.dataset.firstPixelsMs),
    longestSlice: Number(document.body.dataset.longestSlice),
    stepMs: Number(document.body.dataset.stepMs),
    slices: Number(document.body.dataset.slices),
    longTasks: window.longTasks.filter(([start]) => start >= window.since).map(([s, d]) => [s - window.since, d]),
  }));
  result.profile = profile;
  await page.close();
  return result;
}

(async () => {
  const files = [
    ['24-bit, plain', make('colour-std', 'colour', ['pnmtorast', '-standard'])],
    ['8-bit colour map, byte-encoded', make('palette-rle', 'palette', ['pnmtorast', '-rle'])],
    ['32-bit, pad byte last (found, painted again)', padLast()],
  ];
  // The huge file is loaded once at each speed and not profiled.
  if (process.env.RAS_BENCH_HUGE) files.push(['24-bit, plain, 20000 × 15000', huge(), { runs: 1, profile: false }]);
  const names = wasmNames();
  const { server, url } = await serve(web);
  const { browser, close } = await launch();
  console.log('web bench: ' + runs + ' runs per file, best decode time; ' + os.cpus().length +
    ' cores, load ' + os.loadavg()[0].toFixed(2) + ', ' + (await browser.version()));
  console.log('\n| file | first pixels (best; at 4 × slowdown) | page decode (best) | its calls into the module | rashost convert to PPM (best, whole process) | page ÷ rashost | tasks over 50 ms at 4 × slowdown (when, after the file is chosen) |');
  console.log('|---|---|---|---|---|---|---|');
  const profiles = [];
  try {
    for (const [title, file, how] of files) {
      const page = [];
      const n = how ? how.runs : runs;
      for (let i = 0; i < n; i++) page.push(await load(browser, url, file, {}));
      if (page.some((r) => r.state !== 'done')) throw new Error(title + ': the page did not finish');
      const fastest = page.reduce((a, r) => (r.decodeMs < a.decodeMs ? r : a));
      const best = fastest.decodeMs;
      const ref = rashostConvert(file);
      const slow = [];
      for (let i = 0; i < (how ? how.runs : 2); i++) slow.push(await load(browser, url, file, { throttle: 4 }));
      const tasks = slow.flatMap((r) => r.longTasks);
      const first = (rs) => Math.min(...rs.map((r) => r.firstPixelsMs)).toFixed(0) + ' ms';
      console.log('| ' + title + ' | ' + first(page) + '; ' + first(slow) + ' | ' + best.toFixed(0) + ' ms | ' +
        fastest.stepMs.toFixed(0) + ' ms in ' + fastest.slices + ' slices | ' + ref.toFixed(0) + ' ms | ' +
        (best / ref).toFixed(2) + ' | ' +
        (tasks.length ? tasks.length + ' (' + tasks.map(([s, d]) => d.toFixed(0) + ' ms at ' + s.toFixed(0)).join(', ') + ' ms)' : 'none') + ' |');
      if (how && !how.profile) continue;
      const prof = await load(browser, url, file, { profile: true });
      profiles.push([title, prof]);
    }
  } finally {
    await close();
    server.close();
  }
  console.log('\nload ' + os.loadavg()[0].toFixed(2) + ' at the end');
  console.log('\nWhere the time of one load goes, from the file chosen to canvas#picture filled (CPU ' +
    'profile of the main thread, 0.1 ms samples; "waiting" is the rest of that time):\n');
  const order = ['file into the module', 'reads', 'decoding', 'conversion to RGBA', 'reducing the view',
    'canvas (putImageData, rows to the worker)', 'other'];
  console.log('| file | #view complete | canvas#picture filled | ' + order.join(' | ') + ' | waiting (frames, other tasks) |');
  console.log('|---|---|---|' + order.map(() => '---|').join('') + '---|');
  for (const [title, r] of profiles) {
    const { self } = stages(r.profile, names);
    const ms = (k) => (self.get(k) || 0) / 1000;
    const shown = order.reduce((a, k) => a + ms(k), 0);
    const total = r.doneMs || r.decodeMs;
    console.log('| ' + title + ' | ' + r.decodeMs.toFixed(0) + ' ms | ' + total.toFixed(0) + ' ms | ' +
      order.map((k) => ms(k).toFixed(1) + ' ms').join(' | ') + ' | ' + Math.max(0, total - shown).toFixed(1) + ' ms |');
  }
})().catch((e) => {
  console.error('web bench: ' + e.message);
  process.exit(1);
});
