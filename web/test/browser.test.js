// The page in headless Chromium, served from a loopback server: every sample
// through the file input and through a drop event, its canvas against
// rashost's pixels, a screenshot of each under build/web/shots/; every file
// of the differential corpus against rashost's pixels; a
// 4000 x 3000 file in time slices; a new file cancelling the one under way;
// the call trace; the page opened from file:// (the error and partial
// cases: edge.test.js).
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { test, describe, before, after } = require('node:test');
const S = require('./support.js');
const P = require('./page.js');

const { shots, FINISHED, openPage, waitState, pickFile, dropFile, canvasRgba, canvasHash, pageFacts,
  sameCanvas } = P;
let browser;

before(async () => { browser = await P.start(); });
after(() => P.stop());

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
        const palette = fs.readFileSync(file).readInt32BE(28) > 0;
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

// Every file of the differential corpus, shown in one page one after the
// other: canvas#picture holds rashost's pixels.
test('the differential corpus in the page', async () => {
  const page = await openPage();
  try {
    for (const file of S.corpus()) {
      const ref = S.reference(file);
      assert.strictEqual(await pickFile(page, file), 'done', path.basename(file));
      assert.deepStrictEqual(await canvasHash(page), {
        hash: S.fnv1a32(ref.picture.rgba), width: ref.picture.width, height: ref.picture.height,
      }, path.basename(file));
    }
  } finally {
    await page.close();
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
      assert.deepStrictEqual(shown, { hash: S.fnv1a32(ref.picture.rgba), width: 4000, height: 3000 });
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
      assert.match((await pageFacts(page)).summary, /colour-std\.ras/);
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
      // On a loaded machine the download may take a while: wait as long as
      // the page's own waits allow.
      for (let i = 0; i < 1200 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 50));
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

  // Beyond what a canvas holds (a side over 32767): shown reduced to 8192
  // on the long side, each pixel the average of the area it covers, with a
  // note giving both sizes; Save as PNG saves the reduced picture.
  test('a picture too large for a canvas, shown reduced', async () => {
    const w = 40000, h = 30;
    const row = Buffer.alloc(w / 8);
    const lines = [];
    for (let y = 0; y < h; y++) {
      for (let i = 0; i < row.length; i++) row[i] = (i * 7 + y * 13) & 0xff;
      lines.push(Buffer.from(row));
    }
    const file = S.scratchFile('wide.ras', S.header([0x59a66a95, w, h, 1, row.length * h, 1, 0, 0], Buffer.concat(lines)));
    const page = await openPage();
    const downloads = path.join(S.scratch, 'downloads-wide');
    fs.mkdirSync(downloads, { recursive: true });
    try {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      assert.strictEqual(await pickFile(page, file), 'done');
      const [rw, rh] = [8192, Math.round(h * 8192 / w)];
      assert.strictEqual((await pageFacts(page)).message, 'wide.ras: the picture of 40000 × 30 pixels is shown ' +
        'reduced to ' + rw + ' × ' + rh + ', as large as the page can hold it');
      const shown = await canvasRgba(page);
      assert.strictEqual(shown.length, rw * rh * 4);
      // The full picture from rashost, reduced here by plain area averages.
      const full = S.reference(file).picture;
      let worst = 0;
      for (let ty = 0; ty < rh; ty++) {
        for (let tx = 0; tx < rw; tx++) {
          let sum = 0, area = 0;
          const x0 = tx * w / rw, x1 = (tx + 1) * w / rw, y0 = ty * h / rh, y1 = (ty + 1) * h / rh;
          for (let y = Math.floor(y0); y < Math.ceil(y1); y++) {
            const fy = Math.min(y + 1, y1) - Math.max(y, y0);
            for (let x = Math.floor(x0); x < Math.ceil(x1); x++) {
              const f = fy * (Math.min(x + 1, x1) - Math.max(x, x0));
              sum += f * full.rgba[4 * (y * w + x)];
              area += f;
            }
          }
          worst = Math.max(worst, Math.abs(shown[4 * (ty * rw + tx)] - sum / area));
        }
      }
      assert.ok(worst <= 1, 'off by ' + worst.toFixed(2));
      await page.click('#save');
      const saved = path.join(downloads, 'wide.png');
      // On a loaded machine the download may take a while: wait as long as
      // the page's own waits allow.
      for (let i = 0; i < 1200 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 50));
      const size = spawnSync('sh', ['-c', 'pngtopnm "$1" | head -c 20', 'sh', saved]).stdout.toString();
      assert.match(size, new RegExp('^P[56]\\s+' + rw + '\\s+' + rh + '\\s'));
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
      await page.focus('#zoom-200');
      await page.keyboard.press('Enter');
      assert.strictEqual(await page.$eval('#zoom-200', (b) => b.getAttribute('aria-pressed')), 'true');
      assert.strictEqual(await page.$eval('#zoom-fit', (b) => b.getAttribute('aria-pressed')), 'false');
      await page.screenshot({ path: path.join(shots, 'narrow-320.png'), fullPage: true });
    } finally {
      await page.close();
    }
  });
});
