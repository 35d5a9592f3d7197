// The page as a person uses it: the picture fits under the header in a
// desktop and a phone window and is never enlarged in fit mode, drawn
// smoothly when shrunk; the zoom control; the summary in plain words for
// each kind of pixel; a file that is not Sun raster shows no header fields;
// the contrast of the messages in both colour schemes; the drop area opens
// the chooser.  Screenshots of the desktop, phone and dark views go to
// build/web/shots/.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { test, describe, before, after } = require('node:test');
const S = require('./support.js');
const P = require('./page.js');

const { shots, openPage, pickFile, pageFacts } = P;

before(() => P.start());
after(() => P.stop());

const { made } = S;

// #view's box and the window, and how the picture is drawn.
async function shown(page) {
  return page.evaluate(() => {
    const v = document.getElementById('view');
    const r = v.getBoundingClientRect();
    const canvas = v.querySelector('canvas:not([hidden])') || document.getElementById('picture');
    return {
      left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
      innerWidth: window.innerWidth, innerHeight: window.innerHeight,
      rendering: getComputedStyle(canvas).imageRendering,
    };
  });
}

describe('the picture in the window', () => {
  const windows = [['desktop', { width: 1280, height: 900 }], ['phone', { width: 375, height: 740 }]];
  let files;
  before(() => {
    files = [made('colour', 1024, 768), made('palette', 512, 512), made('gray', 300, 2000),
      made('colour', 2600, 400, '-rle')];
  });
  for (const [name, viewport] of windows) {
    test('fit inside a ' + name + ' window (' + viewport.width + ' x ' + viewport.height + ')', async () => {
      const page = await openPage('', viewport);
      try {
        for (const file of files) {
          assert.strictEqual(await pickFile(page, file), 'done');
          const v = await shown(page);
          const what = path.basename(file) + ' ' + JSON.stringify(v);
          assert.ok(v.left >= 0 && v.top >= 0, what);
          assert.ok(v.right <= v.innerWidth && v.bottom <= v.innerHeight, what);
          assert.notStrictEqual(v.rendering, 'pixelated', 'shrunk smoothly: ' + what);
          // The picture keeps its proportions.
          const [w, h] = path.basename(file).match(/(\d+)x(\d+)/).slice(1).map(Number);
          assert.ok(Math.abs(v.width / v.height - w / h) < 0.02 * (w / h) + 1 / v.height, what);
          if (file === files[0])
            await page.screenshot({ path: path.join(shots, 'view-' + name + '.png') });
        }
      } finally {
        await page.close();
      }
    });
  }

  test('a small picture is not enlarged in fit mode; 200 % shows square pixels', async () => {
    const file = made('palette', 70, 46);
    const page = await openPage('', { width: 1280, height: 900 });
    try {
      assert.strictEqual(await pickFile(page, file), 'done');
      let v = await shown(page);
      assert.deepStrictEqual([v.width, v.height], [70, 46]);
      assert.notStrictEqual(v.rendering, 'pixelated');
      await page.click('#zoom-200');
      v = await shown(page);
      assert.deepStrictEqual([v.width, v.height], [140, 92]);
      assert.strictEqual(v.rendering, 'pixelated');
      await page.click('#zoom-100');
      v = await shown(page);
      assert.deepStrictEqual([v.width, v.height, v.rendering === 'pixelated'], [70, 46, false]);
      // The buttons say what a click does; the one pressed is the zoom shown.
      const labels = await page.$$eval('#zoom button[data-zoom]', (bs) => bs.map((b) =>
        [b.getAttribute('aria-label') || b.textContent, b.getAttribute('aria-pressed')]));
      assert.deepStrictEqual(labels, [['Fit to window', 'false'], ['100 %', 'true'], ['200 %', 'false']]);
    } finally {
      await page.close();
    }
  });
});

describe('the summary', () => {
  const sample = (name) => path.join(S.env.samples, name);
  const cases = [
    ['1-bit', () => sample('bits-std.ras'), /^\d+ × \d+ pixels, bilevel, uncompressed, [\d.]+ (kB|bytes)$/],
    ['4-bit, colour map', () => sample('palette4-hand.ras'), /, 16 colours from a colour map, uncompressed, /],
    ['4-bit, gray', () => S.scratchFile('gray4.ras', S.header([0x59a66a95, 3, 2, 4, 4, 1, 0, 0], [1, 2, 3, 4])),
      /^3 × 2 pixels, 16 gray levels, uncompressed, 36 bytes$/],
    ['8-bit, colour map', () => sample('palette-im.ras'), /, 191 colours from a colour map, uncompressed, /],
    ['8-bit, gray', () => sample('gray-nomap.ras'), /, 256 gray levels, uncompressed, /],
    ['8-bit, colour map, run-length', () => sample('palette-rle.ras'), /, 256 colours from a colour map, compressed \(run-length\), /],
    ['24-bit', () => made('colour', 40, 30), /^40 × 30 pixels, true colour, uncompressed, 3\.6 kB$/],
    ['32-bit, varying pad byte', () => sample('alpha-im.ras'), /, true colour with alpha, uncompressed, /],
    ['32-bit, constant pad byte', () => sample('colour-padlast.ras'), /, true colour, uncompressed, /],
  ];
  test('what the depth means, the encoding, the size', async () => {
    const page = await openPage();
    try {
      for (const [what, file, pattern] of cases) {
        const f = file();
        assert.strictEqual(await pickFile(page, f), 'done', what);
        const facts = await pageFacts(page);
        const lines = facts.summary.split('\n').filter(Boolean);
        assert.strictEqual(lines[0], path.basename(f), what);
        assert.match(lines[1], pattern, what);
        assert.match(lines[2], /^shown in \d+ ms$/, what);
        assert.strictEqual(facts.message, '', what + ': no note');
        // What other readers make of it, in the panel.
        const readers = await page.$eval('#portability', (e) => (e.hidden ? '' : e.innerText));
        if (/32-bit/.test(what)) assert.match(readers, /readers disagree on the fourth byte/, what);
        if (/run-length/.test(what)) assert.match(readers, /the KDE image plugins refuse byte-encoded files/, what);
        if (what === '4-bit, gray') assert.match(readers, /refuse depth 4/, what);
      }
    } finally {
      await page.close();
    }
  });

  test('a note leaves the summary in place', async () => {
    const whole = fs.readFileSync(path.join(S.env.samples, 'colour-im.ras'));
    const file = S.scratchFile('cut-colour-im.ras', whole.subarray(0, 1000));
    const page = await openPage();
    try {
      assert.strictEqual(await pickFile(page, file), 'partial');
      const facts = await pageFacts(page);
      assert.match(facts.message, /^cut-colour-im\.ras: the data ends /);
      assert.match(facts.summary, /45 × 31 pixels, true colour, uncompressed, 1\.0 kB/);
      assert.match(facts.summary, /shown in \d+ ms/);
    } finally {
      await page.close();
    }
  });

  test('a PNG renamed .ras and a header cut short show the reason and no header fields', async () => {
    const png = path.join(S.scratch, 'picture.png');
    assert.strictEqual(S.rashost(['convert', path.join(S.env.samples, 'colour-std.ras'), png]).status, 0);
    const cases = [
      ['picture.ras', fs.readFileSync(png), /^Could not open picture\.ras: a PNG picture, not a Sun raster file$/],
      ['short.ras', fs.readFileSync(path.join(S.env.samples, 'bits-std.ras')).subarray(0, 20),
        /^Could not open short\.ras: the header is cut short/],
    ];
    const page = await openPage();
    try {
      for (const [name, bytes, pattern] of cases) {
        assert.strictEqual(await pickFile(page, S.scratchFile(name, bytes)), 'error');
        const facts = await pageFacts(page);
        assert.match(facts.message, pattern);
        assert.strictEqual(facts.summary, name, 'the name alone');
        assert.doesNotMatch(facts.info, /header|depth|ImageInfo|map length/, name);
        if (name === 'picture.ras') assert.match(facts.info, /first bytes89 50 4e 47 0d 0a 1a 0a .*\(no magic number 0x59a66a95\)/);
        assert.strictEqual(facts.swatches, 0);
      }
    } finally {
      await page.close();
    }
  });
});

// The contrast ratio of two sRGB colours (WCAG 2).
function contrast(a, b) {
  const lum = ([r, g, b2]) => {
    const c = [r, g, b2].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe('contrast', () => {
  // The text colour of each element and the first opaque background behind
  // it, from the computed styles.
  async function colours(page, selectors) {
    return page.evaluate((sels) => {
      const rgb = (s) => (s.match(/[\d.]+/g) || []).map(Number);
      const out = {};
      for (const sel of sels) {
        const e = document.querySelector(sel);
        if (!e) continue;
        let bg = null;
        for (let n = e; n && !bg; n = n.parentElement) {
          const c = rgb(getComputedStyle(n).backgroundColor);
          if (c.length === 3 || (c.length === 4 && c[3] === 1)) bg = c.slice(0, 3);
        }
        out[sel] = { fg: rgb(getComputedStyle(e).color).slice(0, 3), bg };
      }
      return out;
    }, selectors);
  }
  const texts = ['h1', '.tagline', '#drop-help', '#message', '#summary h2', '#summary .facts', '#readers li',
    '#summary .timing', '#records summary', '#info dd', '#swatches li', '#empty', '#save', '#zoom-fit'];
  for (const dark of [false, true]) {
    test(dark ? 'dark scheme' : 'light scheme', async () => {
      const page = await openPage('', { width: 1280, height: 900 }, dark);
      try {
        const whole = fs.readFileSync(path.join(S.env.samples, 'palette-std.ras'));
        const states = [
          ['empty', null, 'ready'],
          ['error', S.scratchFile('bad.ras', Buffer.from('not a picture')), 'error'],
          ['partial', S.scratchFile('cut.ras', whole.subarray(0, 1200)), 'partial'],
          ['done', path.join(S.env.samples, 'palette-std.ras'), 'done'],
        ];
        for (const [label, file, state] of states) {
          if (file) assert.strictEqual(await pickFile(page, file), state);
          await page.evaluate(() => { document.getElementById('records').open = true; });
          const found = await colours(page, texts);
          for (const [sel, { fg, bg }] of Object.entries(found)) {
            const visible = await page.$eval(sel, (e) => e.getClientRects().length > 0);
            if (!visible) continue;
            assert.ok(bg, sel + ': no background');
            const ratio = contrast(fg, bg);
            assert.ok(ratio >= 4.5, label + ', ' + sel + ': ' + fg + ' on ' + bg + ' is ' + ratio.toFixed(2) + ':1');
          }
          if (label === 'partial' || label === 'error')
            assert.ok(found['#message'], 'a message');
        }
        if (dark) await page.screenshot({ path: path.join(shots, 'view-dark.png') });
      } finally {
        await page.close();
      }
    });
  }
});

describe('controls', () => {
  test('a click anywhere on the drop area opens the chooser; Space does too', async () => {
    // Each click on a page of its own: a chooser just cancelled may still be
    // closing when the next click comes, and then no second one opens.
    for (const where of [{ x: 0.1, y: 0.5 }, { x: 0.5, y: 0.5 }, { x: 0.95, y: 0.2 }]) {
      const clicked = await openPage();
      try {
        const box = await (await clicked.$('#drop')).boundingBox();
        const chooser = await P.chooserAfter(clicked,
          () => clicked.mouse.click(box.x + where.x * box.width, box.y + where.y * box.height));
        await chooser.cancel();
      } finally {
        await clicked.close();
      }
    }
    const page = await openPage();
    try {
      // Keys go to the page in front.
      await page.bringToFront();
      await page.focus('#drop');
      const chooser = await P.chooserAfter(page, () => page.keyboard.press('Space'));
      const file = path.join(S.env.samples, 'colour-std.ras');
      await page.evaluate(() => { document.body.dataset.state = 'picking'; });
      await chooser.accept([file]);
      assert.strictEqual(await P.waitState(page, P.FINISHED), 'done');
    } finally {
      await page.close();
    }
  });

  test('on a touch screen the prompt asks to choose a file', async () => {
    const page = await P.browser.newPage();
    try {
      await page.emulate({ viewport: { width: 375, height: 740, isMobile: true, hasTouch: true },
        userAgent: await P.browser.userAgent() });
      await page.goto(P.url + 'index.html');
      await P.waitState(page, ['ready']);
      assert.strictEqual(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
      const text = await page.$eval('#drop-help', (e) => e.textContent);
      assert.match(text, /choose/i);
      assert.doesNotMatch(text, /drop|enter/i);
      await pickFile(page, made('colour', 1024, 768));
      await page.screenshot({ path: path.join(shots, 'view-phone-touch.png'), fullPage: true });
    } finally {
      await page.close();
    }
  });

  test('a favicon is part of the page', async () => {
    const page = await openPage();
    try {
      const icon = await page.$eval('link[rel="icon"]', (l) => l.getAttribute('href'));
      assert.match(icon, /^data:image\/svg\+xml,/);
    } finally {
      await page.close();
    }
  });
});
