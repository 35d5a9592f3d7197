// The page in headless Chromium, served from a loopback server: every sample
// through the file input and through a drop event, its canvas against
// rashost's pixels, a screenshot of each under build/web/shots/; a
// 4000 x 3000 file in time slices; a new file cancelling the one under way;
// the call trace; the error and partial cases; the page opened from file://.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { test, describe, before, after } = require('node:test');
const S = require('./support.js');
const { launch } = require('./chromium.js');
const { serve } = require('../tools/serve.js');
const RasHost = require('../ras-host.js');

const shots = path.join(S.env.web, 'shots');
let browser, closeBrowser, server, url;

before(async () => {
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  ({ server, url } = await serve(S.env.web));
  ({ browser, close: closeBrowser } = await launch());
});

after(async () => {
  if (closeBrowser) await closeBrowser();
  if (server) server.close();
});

async function openPage(query, viewport) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url + 'index.html' + (query || ''));
  await waitState(page, ['ready']);
  page.errors = errors;
  return page;
}

async function waitState(page, states, timeout) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), { timeout: timeout || 60000 }, states);
  return page.evaluate(() => document.body.dataset.state);
}

const FINISHED = ['done', 'partial', 'error'];

async function pickFile(page, file) {
  await page.evaluate(() => { document.body.dataset.state = 'picking'; });
  const input = await page.$('#file');
  await input.uploadFile(file);
  return waitState(page, FINISHED);
}

// A drop event on the drop zone carrying the file, as a drag from the
// desktop delivers it.
async function dropFile(page, file) {
  const b64 = fs.readFileSync(file).toString('base64');
  await page.evaluate((name, data) => {
    document.body.dataset.state = 'picking';
    const bin = atob(data);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name));
    const zone = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop'])
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, path.basename(file), b64);
  return waitState(page, FINISHED);
}

async function canvasRgba(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('picture');
    if (!c.width || !c.height) return '';
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

async function canvasHash(page) {
  return page.evaluate(() => {
    const c = document.getElementById('picture');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0x811c9dc5;
    for (let i = 0; i < data.length; i++) {
      h ^= data[i];
      h = Math.imul(h, 0x01000193);
    }
    return { hash: h >>> 0, width: c.width, height: c.height };
  });
}

async function pageFacts(page) {
  return page.evaluate(() => ({
    message: document.getElementById('message').textContent,
    info: document.getElementById('info').textContent,
    trace: document.getElementById('trace').textContent,
    swatches: document.querySelectorAll('#swatches span').length,
    slices: Number(document.body.dataset.slices),
    longestSlice: Number(document.body.dataset.longestSlice),
    saveDisabled: document.getElementById('save').disabled,
  }));
}

function sameCanvas(rgba, ref, what) {
  assert.ok(ref.picture, what + ': rashost wrote no picture');
  assert.strictEqual(rgba.length, ref.picture.rgba.length, what + ': canvas size');
  if (Buffer.compare(Buffer.from(rgba), Buffer.from(ref.picture.rgba)) !== 0) {
    let i = 0;
    while (rgba[i] === ref.picture.rgba[i]) i++;
    assert.fail(what + ': canvas byte ' + i + ' is ' + rgba[i] + ', rashost has ' + ref.picture.rgba[i]);
  }
}

describe('samples in the page', () => {
  for (const file of S.samples()) {
    const name = path.basename(file, '.ras');
    test(name, async () => {
      const ref = S.reference(file);
      const page = await openPage();
      try {
        assert.strictEqual(await pickFile(page, file), ref.partial ? 'partial' : 'done');
        sameCanvas(await canvasRgba(page), ref, name + ' (file input)');
        const facts = await pageFacts(page);
        assert.match(facts.info, /ImageInfo/);
        assert.ok(!facts.saveDisabled, 'Save as PNG is enabled');
        const palette = RasHost.readHeader(fs.readFileSync(file)).mapLength > 0;
        assert.strictEqual(facts.swatches > 0, palette, 'swatches for the colour map');
        await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });

        assert.strictEqual(await dropFile(page, file), ref.partial ? 'partial' : 'done');
        sameCanvas(await canvasRgba(page), ref, name + ' (drop)');
        assert.deepStrictEqual(page.errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe('the page', () => {
  // A 4000 x 3000 byte-encoded file with a colour map, from the project's
  // picture generator and netpbm's encoder.
  let big;
  before(() => {
    const pic = spawnSync(S.env.pictures, ['palette', '4000', '3000'], { maxBuffer: 1 << 30 });
    assert.strictEqual(pic.status, 0, 'pictures palette 4000 3000');
    const ras = spawnSync('pnmtorast', ['-rle'], { input: pic.stdout, maxBuffer: 1 << 30 });
    assert.strictEqual(ras.status, 0, 'pnmtorast -rle');
    big = S.scratchFile('big-4000x3000.ras', ras.stdout);
  });

  test('a 4000 x 3000 file, decoded in many slices', async () => {
    const page = await openPage();
    try {
      assert.strictEqual(await pickFile(page, big), 'done');
      const facts = await pageFacts(page);
      assert.ok(facts.slices > 1, 'slices: ' + facts.slices);
      const ref = S.reference(big);
      const shown = await canvasHash(page);
      assert.deepStrictEqual(shown, { hash: RasHost.fnv1a32(ref.picture.rgba), width: 4000, height: 3000 });
      await page.screenshot({ path: path.join(shots, 'big-4000x3000.png') });
    } finally {
      await page.close();
    }
  });

  test('a new file cancels the one under way', async () => {
    const page = await openPage();
    try {
      const small = path.join(S.env.samples, 'colour-std.ras');
      const input = await page.$('#file');
      await input.uploadFile(big);
      await page.waitForFunction(() => document.getElementById('picture').width === 4000);
      assert.strictEqual(await dropFile(page, small), 'done');
      // The first file's slices have stopped: the page stays with the second.
      await new Promise((r) => setTimeout(r, 300));
      assert.strictEqual(await page.evaluate(() => document.body.dataset.state), 'done');
      sameCanvas(await canvasRgba(page), S.reference(small), 'colour-std after the big file');
      assert.match((await pageFacts(page)).message, /colour-std\.ras/);
    } finally {
      await page.close();
    }
  });

  test('Save as PNG saves the picture', async () => {
    const file = path.join(S.env.samples, 'palette-std.ras');
    const page = await openPage();
    const downloads = path.join(S.scratch, 'downloads');
    fs.mkdirSync(downloads, { recursive: true });
    try {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      assert.strictEqual(await pickFile(page, file), 'done');
      await page.click('#save');
      const saved = path.join(downloads, 'palette-std.png');
      for (let i = 0; i < 100 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 50));
      const ppm = spawnSync('sh', ['-c', 'pngtopnm "$1" | ppmtoppm', 'sh', saved], { maxBuffer: 1 << 26 });
      const ref = S.rashost(['convert', file, path.join(downloads, 'ref.ppm')]);
      assert.strictEqual(ref.status, 0);
      const want = spawnSync('sh', ['-c', 'ppmtoppm <"$1"', 'sh', path.join(downloads, 'ref.ppm')]).stdout;
      assert.ok(ppm.stdout.length > 0, 'the saved file is a PNG picture');
      assert.ok(Buffer.compare(ppm.stdout, want) === 0, 'the saved PNG shows the picture rashost converts');
    } finally {
      await page.close();
    }
  });

  test('the call trace, with a stop after every line', async () => {
    const file = path.join(S.env.samples, 'palette-rle.ras');
    const page = await openPage('?stop-every=1&trace=all');
    try {
      assert.strictEqual(await pickFile(page, file), 'done');
      assert.deepStrictEqual((await pageFacts(page)).trace.split('\n'), S.referenceTrace(file, 1));
    } finally {
      await page.close();
    }
  });

  const whole = (name) => fs.readFileSync(path.join(S.env.samples, name));
  const cases = [
    ['not a Sun raster file', 'notraster.ras', () => Buffer.from('GIF89a, not a raster file'), 'error', /not a Sun raster file/],
    ['header cut short', 'half-header.ras', () => whole('bits-std.ras').subarray(0, 20), 'error', /header is cut short/],
    ['colour map cut short', 'cut-map.ras', () => whole('palette-std.ras').subarray(0, 300), 'error', /colour map is cut short/],
    ['refused header', 'refused.ras', () => S.header([0x59a66a95, 0, 4, 8, 0, 1, 0, 0], new Uint8Array(16)), 'error', /refused/],
    ['depth not shown', 'depth2.ras', () => S.header([0x59a66a95, 4, 4, 2, 0, 1, 0, 0], new Uint8Array(16)), 'error', /depth 2/],
    ['data ending early', 'cut-data.ras', () => whole('colour-im.ras').subarray(0, 1000), 'partial', /the data ends/],
  ];
  for (const [title, name, make, state, pattern] of cases) {
    test(title, async () => {
      const file = S.scratchFile(name, make());
      const page = await openPage();
      try {
        assert.strictEqual(await pickFile(page, file), state);
        const facts = await pageFacts(page);
        assert.match(facts.message, pattern);
        assert.ok(!facts.message.includes('\n'), 'one line');
        assert.ok(facts.message.startsWith(name + ': '), 'names the file: ' + facts.message);
        const canvas = await page.evaluate(() => document.getElementById('picture').width);
        if (state === 'error') {
          assert.strictEqual(canvas, 0, 'nothing shown');
        } else {
          const ref = S.reference(file);
          sameCanvas(await canvasRgba(page), ref, title);
          await page.screenshot({ path: path.join(shots, 'partial-colour-im.png'), fullPage: true });
        }
      } finally {
        await page.close();
      }
    });
  }

  test('opened from file://, at 320 pixels wide, by keyboard', async () => {
    const page = await browser.newPage();
    try {
      await page.setViewport({ width: 320, height: 640 });
      await page.goto('file://' + path.join(S.env.web, 'index.html'));
      await waitState(page, ['ready']);
      // The drop zone takes the focus; Enter there opens the file chooser
      // (the click on the file input, held back here before a dialog opens).
      await page.focus('#drop');
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'drop');
      await page.evaluate(() => {
        document.getElementById('file').addEventListener('click', (e) => {
          window.chooserAsked = true;
          e.preventDefault();
        });
      });
      await page.keyboard.press('Enter');
      assert.strictEqual(await page.evaluate(() => window.chooserAsked), true, 'Enter opens the chooser');
      const file = path.join(S.env.samples, 'palette-im.ras');
      await page.evaluate(() => { document.body.dataset.state = 'picking'; });
      await (await page.$('#file')).uploadFile(file);
      assert.strictEqual(await waitState(page, FINISHED), 'done');
      sameCanvas(await canvasRgba(page), S.reference(file), 'palette-im from file://');
      // Nothing wider than the window.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, 'the page is ' + overflow + ' px wider than 320');
      await page.focus('#zoom');
      await page.keyboard.press('Enter');
      assert.strictEqual(await page.$eval('#zoom', (b) => b.getAttribute('aria-pressed')), 'true');
      await page.screenshot({ path: path.join(shots, 'narrow-320.png'), fullPage: true });
    } finally {
      await page.close();
    }
  });
});
