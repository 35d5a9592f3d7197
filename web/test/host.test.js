// The JavaScript host and ras.wasm against rashost: the golden traces, the
// call trace with a stop after every line, and the pixels (whole, time-sliced
// and with short reads) on every sample, cut variants of them and every file
// of the differential corpus.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { test, describe } = require('node:test');
const RasHost = require('../host/index.js');
const S = require('./support.js');

const wasm = fs.readFileSync(path.join(S.env.web, 'ras.wasm'));
const filter = RasHost.loadFilterSync(wasm);

function read(file) {
  return new Uint8Array(fs.readFileSync(file));
}

function samePixels(d, ref, what) {
  assert.ok(ref.picture, what + ': rashost wrote no picture (' + ref.stderr.trim() + ')');
  assert.strictEqual(d.width, ref.picture.width, what + ': width');
  assert.strictEqual(d.height, ref.picture.height, what + ': height');
  const mine = d.rgba();
  const theirs = ref.picture.rgba;
  if (Buffer.compare(Buffer.from(mine.buffer, mine.byteOffset, mine.length), Buffer.from(theirs)) !== 0) {
    let i = 0;
    while (mine[i] === theirs[i]) i++;
    const px = i >> 2;
    assert.fail(what + ': pixel (' + (px % d.width) + ', ' + Math.floor(px / d.width) + ') is ' +
      Array.from(mine.subarray(4 * px, 4 * px + 4)) + ', rashost has ' +
      Array.from(theirs.subarray(4 * px, 4 * px + 4)));
  }
}

// The outcome agrees with rashost's: refused files are errors, files whose
// data ends early are partial, the rest done.
function sameOutcome(d, ref, what) {
  if (!ref.picture) {
    assert.strictEqual(d.state, 'error', what + ': rashost refused it (' + ref.stderr.trim() +
      '), the host says ' + d.state + ' ' + d.message);
    return false;
  }
  assert.strictEqual(d.state, ref.partial ? 'partial' : 'done', what + ': ' + d.message);
  return true;
}

function checkFile(file, bytes) {
  const name = path.basename(file);
  const ref = S.reference(file);
  // Stops after every line: the call lines are rashost trace --stop-every 1's.
  const d = RasHost.decodeSync(filter, bytes, { stopEvery: 1, trace: true, name });
  try {
    assert.deepStrictEqual(d.traceLines, S.referenceTrace(file, 1), name + ': trace');
    if (sameOutcome(d, ref, name)) samePixels(d, ref, name);
  } finally {
    d.release();
  }
  return ref;
}

// Time-sliced as the page runs it, here with slices so short that nearly
// every line ends one, and with host reads cut to 7 bytes; and with a view
// smaller than the picture, which makes only the view while the file
// decodes and builds the picture in a second pass.
async function checkSliced(file, bytes, ref) {
  const name = path.basename(file);
  for (const options of [{ sliceMs: 0 }, { sliceMs: 0.05, maxRead: 7 }, { sliceMs: 0, view: { width: 9, height: 5 } }]) {
    const d = await RasHost.decodeAsync(filter, bytes, options);
    try {
      if (sameOutcome(d, ref, name)) samePixels(d, ref, name + ' ' + JSON.stringify(options));
      if (ref.picture && d.linesDelivered > 1 && options.sliceMs === 0)
        assert.ok(d.slices > 1, name + ': decoded in one slice');
    } finally {
      d.release();
    }
  }
}

test('the module exports the filter\'s names and imports the page\'s clock and no file access', () => {
  const module = new WebAssembly.Module(wasm);
  const exported = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
  const map = fs.readFileSync(path.join(S.env.samples, '../src/zavov_ras.map'), 'utf8');
  const names = [...map.matchAll(/^\s+(\w+);$/gm)].map((m) => m[1]);
  assert.strictEqual(names.length, 23);
  for (const name of names) assert.ok(exported.has(name), name + ' is exported');
  const imports = WebAssembly.Module.imports(module);
  assert.deepStrictEqual(imports.map((i) => i.module + '.' + i.name).filter((n) => !/^wasi_snapshot_preview1\.fd_(close|seek|write)$/.test(n)),
    ['host.now']);
});

describe('golden traces', () => {
  // The cases of rashost's golden test, taken from its own table.
  const script = fs.readFileSync(path.join(S.env.samples, '../rashost/tests/golden.sh'), 'utf8');
  const table = script.slice(script.indexOf('<<EOF2\n') + 7, script.indexOf('\nEOF2'));
  const cases = table.split('\n').filter(Boolean).map((l) => l.split('|'));
  assert.ok(cases.length >= 7);
  for (const [name, opts, file, keep] of cases) {
    test(name, () => {
      let bytes = read(path.join(S.env.samples, file));
      if (keep !== 'all') bytes = bytes.subarray(0, +keep);
      const m = /--stop-every (\d+)/.exec(opts);
      const d = RasHost.decodeSync(filter, bytes, { stopEvery: m ? +m[1] : 0, trace: true });
      d.release();
      const golden = fs.readFileSync(path.join(S.env.samples, '../rashost/tests/golden', name + '.trace'), 'utf8')
        .split('\n').filter((l) => l && !l.startsWith('exit ') && !l.startsWith('stderr: '));
      assert.deepStrictEqual(d.traceLines, golden);
    });
  }
});

describe('samples', () => {
  for (const file of S.samples()) {
    test(path.basename(file), async () => {
      const bytes = read(file);
      const ref = checkFile(file, bytes);
      await checkSliced(file, bytes, ref);
    });
  }

  // Each sample cut short (inside the colour map, after the map, in the
  // middle, one byte early) and with bytes beyond its end.
  test('cut short and with trailing bytes', async () => {
    for (const file of S.samples()) {
      const whole = read(file);
      const end = S.mapEnd(whole);
      const cuts = new Set([20, Math.min(end - 1, whole.length - 1), end, (end + whole.length) >> 1, whole.length - 1]);
      const variants = [...cuts].filter((n) => n > 0 && n < whole.length)
        .map((n) => ['cut' + n, whole.subarray(0, n)]);
      const tail = new Uint8Array(whole.length + 300).fill(0x5a);
      tail.set(whole);
      variants.push(['tail', tail]);
      for (const [tag, bytes] of variants) {
        const f = S.scratchFile(path.basename(file, '.ras') + '-' + tag + '.ras', bytes);
        const ref = checkFile(f, bytes);
        await checkSliced(f, bytes, ref);
      }
    }
  });
});

describe('differential corpus', () => {
  const files = S.corpus();
  test(files.length + ' files, stops after every line', () => {
    for (const file of files) checkFile(file, read(file));
  });
  test(files.length + ' files, time-sliced, with a view', async () => {
    for (const file of files) {
      const bytes = read(file);
      const d = await RasHost.decodeAsync(filter, bytes, { sliceMs: 0.02, view: { width: 16, height: 16 } });
      try {
        assert.strictEqual(d.state, 'done', path.basename(file) + ': ' + d.message);
        samePixels(d, S.reference(file), path.basename(file));
      } finally {
        d.release();
      }
    }
  });
});

describe('errors', () => {
  const W = (w, h, depth, type, mapLength) => [0x59a66a95, w, h, depth, 0, type, mapLength ? 1 : 0, mapLength];
  // The size decides before the filter's description does (the manifest's
  // cases, tests/edge, hold the other refusals).
  test('a header cut short inside the depth it would give', () => {
    const bytes = S.header(W(30, 14, 2, 3, 3)).subarray(0, 27);
    const d = RasHost.decodeSync(filter, new Uint8Array(bytes), {});
    d.release();
    assert.strictEqual(d.state, 'error');
    assert.strictEqual(d.message, 'the header is cut short (27 of 32 bytes)');
    sameOutcome(d, S.reference(S.scratchFile('error.ras', bytes)), 'cut at 27');
  });

  // A canvas cannot hold the picture whole: it is shown reduced to 8192 on
  // its long side, the missing lines padded at the reduced size.
  test('too large for a canvas', () => {
    const d = RasHost.decodeSync(filter, new Uint8Array(S.header(W(40000, 20000, 1, 1, 0), new Uint8Array(64))), {});
    try {
      assert.strictEqual(d.state, 'partial');
      assert.deepStrictEqual([d.width, d.height, d.reduced], [8192, 4096, true]);
      assert.strictEqual(d.message, 'the data ends inside line 1 of 20000; its missing bytes are left from the line ' +
        'before, the lines after it are padded with zero bytes; ' +
        'the picture of 40000 × 20000 pixels is shown reduced to 8192 × 4096, as large as the page can hold it');
    } finally {
      d.release();
    }
  });

  test('a file that ends early is partial, its missing lines black', () => {
    const bytes = S.header(W(3, 4, 8, 1, 0), [10, 20, 30, 0, 40, 50, 60, 0, 70]);
    const d = RasHost.decodeSync(filter, new Uint8Array(bytes), {});
    assert.strictEqual(d.state, 'partial');
    assert.match(d.message, /the data ends inside line 3 of 4/);
    const rgba = Array.from(d.rgba());
    d.release();
    assert.deepStrictEqual(rgba.slice(0, 4), [10, 10, 10, 255]);
    assert.deepStrictEqual(rgba.slice(36, 48), [0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]);
  });
});

// Headers of every kind with random data, some cut short: the outcome, the
// message of a refusal and the pixels are rashost's.
test('random files against rashost', () => {
  let seed = 4242;
  const rnd = (n) => {
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed % n;
  };
  for (let i = 0; i < 300; i++) {
    const depth = [1, 4, 8, 24, 32, 2, 16, 0][rnd(8)];
    const mapLength = [0, 0, 3, 6, 48, 768, 770, -5, 1][rnd(9)];
    const body = Array.from({ length: Math.max(0, mapLength) + rnd(3000) }, () => (rnd(5) ? rnd(256) : 0x80));
    let bytes = S.header([0x59a66a95, rnd(40), rnd(30), depth, body.length, rnd(6), mapLength ? 1 : 0, mapLength], body);
    if (rnd(4) === 0) bytes = bytes.subarray(0, rnd(bytes.length + 1));
    const what = 'random file ' + i + ' (' + Array.from(bytes.subarray(0, 32)).join(' ') + ')';
    const ref = S.reference(S.scratchFile('random.ras', bytes));
    const d = RasHost.decodeSync(filter, new Uint8Array(bytes), { stopEvery: 1 + rnd(3) });
    try {
      if (sameOutcome(d, ref, what)) samePixels(d, ref, what);
      else assert.strictEqual(d.message, ref.stderr.trim().replace(/^rashost: [^:]*: /, ''), what);
    } finally {
      d.release();
    }
  }
});

// The page's way: the view complete first, then the picture built a few
// rows at a time in a second pass through the filter; the trace is the
// first pass's alone.
test('a view first, then the picture in parts', async () => {
  const file = path.join(S.env.samples, 'colour-padlast.ras');
  const bytes = read(file);
  const d = await RasHost.decodeAsync(filter, bytes, { sliceMs: 0, trace: true, view: { width: 10, height: 6 },
    buildLater: true });
  try {
    assert.strictEqual(d.state, 'done');
    assert.ok(d.viewing && d.viewWidth <= 10 && d.viewHeight <= 6, d.viewWidth + ' x ' + d.viewHeight);
    assert.strictEqual(d.viewRows, d.viewHeight);
    assert.ok(d.repainted, 'the view is made again with the pad byte last');
    const lines = d.traceLines.length;
    let parts = 1;
    while (!d.build(3)) parts++;
    assert.ok(parts >= Math.ceil(d.height / 3), parts + ' parts');
    assert.strictEqual(d.traceLines.length, lines);
    samePixels(d, S.reference(file), 'colour-padlast');
  } finally {
    d.release();
  }
});

// A file given up while its picture is built (a new file dropped): its
// second pass is closed, and the next file decodes as ever.
test('a file given up in its second pass', async () => {
  const file = path.join(S.env.samples, 'palette-rle.ras');
  const d = await RasHost.decodeAsync(filter, read(file), { view: { width: 8, height: 8 }, buildLater: true });
  assert.strictEqual(d.build(2), false);
  d.release();
  assert.strictEqual(filter.passesOpen(), 0, 'no pass left under way');
  const again = RasHost.decodeSync(filter, read(file), { view: { width: 8, height: 8 } });
  try {
    samePixels(again, S.reference(file), 'palette-rle after one given up');
  } finally {
    again.release();
  }
});

describe('depth 4', () => {
  // Two pixels a byte, the high nibble first; 16 gray levels without a map.
  const lines = [0x0f, 0x80, 0x5a, 0x30];
  const map = [];
  for (const c of [0, 1, 2]) for (let i = 0; i < 16; i++) map.push((i * 16 + c * 5) & 0xff);
  const cases = [
    ['without a colour map', [], (v) => [17 * v, 17 * v, 17 * v]],
    ['with a colour map', map, (v) => [v * 16, v * 16 + 5, v * 16 + 10]],
  ];
  for (const [name, cmap, colour] of cases) {
    test(name, () => {
      const bytes = S.header([0x59a66a95, 3, 2, 4, 4, 1, cmap.length ? 1 : 0, cmap.length], [...cmap, ...lines]);
      const d = RasHost.decodeSync(filter, new Uint8Array(bytes), {});
      try {
        assert.strictEqual(d.state, 'done', d.message);
        const want = [0, 15, 8, 5, 10, 3].flatMap((v) => [...colour(v), 255]);
        assert.deepStrictEqual(Array.from(d.rgba()), want);
        samePixels(d, S.reference(S.scratchFile('depth4.ras', bytes)), name);
      } finally {
        d.release();
      }
    });
  }
});

describe('the 32-bit pad byte', () => {
  // Too tall for a canvas: shown reduced, and its pad byte found all the
  // same, as the loader finds it.
  test('pad last in a picture shown reduced', () => {
    const w = 8, h = 33000;
    const body = new Uint8Array(w * h * 4);
    for (let i = 0; i < w * h; i++) body.set([(i * 7) & 0xff, (i >> 3) & 0xff, (i * 13) & 0xff, 0], 4 * i);
    const bytes = new Uint8Array(S.header([0x59a66a95, w, h, 32, body.length, 1, 0, 0], body));
    const [auto, last, first] = ['auto', 'last', 'first'].map((pad) => RasHost.decodeSync(filter, bytes, { pad }));
    try {
      assert.deepStrictEqual([auto.reduced, auto.width, auto.height], [true, 2, 8192]);
      assert.strictEqual(auto.padLast, true);
      assert.ok(auto.repainted, 'painted again with the pad byte last');
      assert.deepStrictEqual(auto.rgba(), last.rgba());
      assert.notDeepStrictEqual(auto.rgba(), first.rgba());
    } finally {
      for (const d of [auto, last, first]) d.release();
    }
  });

  // Pad last (blue, green, red, pad with a constant pad) is found once the
  // whole image is in, and the rows painted with the pad first are painted
  // again; a varying first byte keeps the common layout.
  const px = (w, h, f) => {
    const out = [];
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out.push(...f(x, y));
    return out;
  };
  const cases = [
    ['pad last, type 1', 1, (x, y) => [x * 40, y * 50, (x + y) * 20, 0], 'last', [40, 50, 40]],
    ['pad first, type 1', 1, (x, y) => [7, x * 40, y * 50, (x + y) * 20], 'first', [40, 50, 40]],
    ['pad last, type 3', 3, (x, y) => [x * 40 + 1, y * 50, (x + y) * 20, 255], 'last', [41, 50, 40]],
  ];
  for (const [name, type, f, layout, pixel11] of cases) {
    test(name, async () => {
      const bytes = new Uint8Array(S.header([0x59a66a95, 3, 2, 32, 24, type, 0, 0], px(3, 2, f)));
      const sync = RasHost.decodeSync(filter, bytes, {});
      const sliced = await RasHost.decodeAsync(filter, bytes, { sliceMs: 0 });
      try {
        for (const d of [sync, sliced]) {
          assert.strictEqual(d.state, 'done');
          assert.strictEqual(d.padLast, layout === 'last');
          assert.deepStrictEqual(Array.from(d.rgba().subarray(16, 19)), pixel11);
        }
        assert.deepStrictEqual(sliced.rgba(), sync.rgba());
        const file = S.scratchFile('pad.ras', bytes);
        samePixels(sync, S.reference(file), name);
        // Forced either way, as rashost's --pad.
        for (const pad of ['first', 'last']) {
          const forced = RasHost.decodeSync(filter, bytes, { pad });
          try {
            assert.strictEqual(forced.padLast, pad === 'last');
            samePixels(forced, S.reference(file, ['--pad', pad]), name + ', --pad ' + pad);
          } finally {
            forced.release();
          }
        }
      } finally {
        sync.release();
        sliced.release();
      }
    });
  }
});
