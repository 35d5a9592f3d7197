// The page as an image viewer: zoom that keeps the point under the pointer,
// dragging, the keys, the level shown, the room the picture gets, the
// header of a phone, the progress, a failed open, several files, the title,
// copy, and axe-core in every state.  Screenshots of each state go to
// build/web/shots/.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { test, describe, before, after } = require('node:test');
const S = require('./support.js');
const P = require('./page.js');

const { shots, openPage, pickFile, dropFiles } = P;
const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 375, height: 740 };

let big, wide, small, cut, bad;
before(async () => {
  await P.start();
  big = S.made('colour', 2400, 1800);
  wide = S.made('palette', 1600, 500, '-rle');
  small = S.made('gray', 300, 200);
  // A file holding 9 of its 300 lines.
  const whole = fs.readFileSync(S.made('colour', 400, 300));
  cut = S.scratchFile('cut-400x300.ras', whole.subarray(0, 32 + 9 * 1200));
  bad = S.scratchFile('bad.ras', Buffer.from('not a picture\n'));
});
after(() => P.stop());

// #view's box, the stage's scroll and the level.
function geometry(page) {
  return page.evaluate(() => {
    const r = document.getElementById('view').getBoundingClientRect();
    const s = document.getElementById('stage');
    const c = document.getElementById('picture');
    return {
      left: r.left, top: r.top, width: r.width, height: r.height, pw: c.width, ph: c.height,
      scrollLeft: s.scrollLeft, scrollTop: s.scrollTop, stage: s.getBoundingClientRect().toJSON(),
      level: document.getElementById('level').textContent,
      header: document.querySelector('header').getBoundingClientRect().height,
    };
  });
}

// The picture's point under a point of the window, and back.
const pointAt = (g, x, y) => ({ u: (x - g.left) * g.pw / g.width, v: (y - g.top) * g.ph / g.height });
const screenAt = (g, p) => ({ x: g.left + p.u * g.width / g.pw, y: g.top + p.v * g.height / g.ph });

function samePlace(before, after, x, y, what) {
  const p = pointAt(before, x, y);
  const q = screenAt(after, p);
  assert.ok(Math.abs(q.x - x) <= 1 && Math.abs(q.y - y) <= 1,
    what + ': the point under the pointer moved to ' + q.x.toFixed(2) + ', ' + q.y.toFixed(2) + ' from ' + x + ', ' + y);
}

// Waits for the layout after an input (two frames).
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('zoom and pan', () => {
  test('Ctrl+wheel and a click zoom around the pointer; a second click fits', async () => {
    const page = await openPage('', DESKTOP);
    try {
      assert.strictEqual(await pickFile(page, big), 'done');
      let g = await geometry(page);
      const x = Math.round(g.left + g.width * 0.7), y = Math.round(g.top + g.height * 0.3);
      await page.mouse.move(x, y);
      // A gesture of several notches: the point is held for all of them.
      await page.keyboard.down('Control');
      for (let i = 0; i < 4; i++) await page.mouse.wheel({ deltaY: -120 });
      await page.keyboard.up('Control');
      await settle(page);
      let h = await geometry(page);
      assert.ok(h.width > g.width * 1.5, 'zoomed in: ' + g.width + ' -> ' + h.width);
      assert.match(h.level, /^\d+ %$/);
      samePlace(g, h, x, y, 'Ctrl+wheel');
      await page.screenshot({ path: path.join(shots, 'use-wheel-zoom.png') });

      // Back to Fit, then a click: 100 % at the click.
      await page.keyboard.press('0');
      g = await geometry(page);
      assert.match(g.level, /^Fit · \d+ %$/);
      const cx = Math.round(g.left + g.width * 0.25), cy = Math.round(g.top + g.height * 0.6);
      await page.mouse.click(cx, cy);
      await settle(page);
      h = await geometry(page);
      assert.strictEqual(h.level, '100 %');
      assert.strictEqual(Math.round(h.width), 2400);
      samePlace(g, h, cx, cy, 'click');
      await page.mouse.click(cx, cy);
      await settle(page);
      assert.match((await geometry(page)).level, /^Fit · /);
      assert.deepStrictEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('a drag moves the picture by its distance, with a grab cursor; a short one is a click', async () => {
    const page = await openPage('', DESKTOP);
    try {
      assert.strictEqual(await pickFile(page, big), 'done');
      await page.keyboard.press('1');
      const g = await geometry(page);
      assert.strictEqual(await page.$eval('#stage', (s) => getComputedStyle(s).cursor), 'grab');
      const x = g.stage.x + g.stage.width / 2, y = g.stage.y + g.stage.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x - 60, y - 40, { steps: 4 });
      await page.mouse.move(x - 120, y - 80, { steps: 4 });
      await page.mouse.up();
      const h = await geometry(page);
      assert.ok(Math.abs(h.scrollLeft - g.scrollLeft - 120) <= 1, 'moved ' + (h.scrollLeft - g.scrollLeft));
      assert.ok(Math.abs(h.scrollTop - g.scrollTop - 80) <= 1, 'moved ' + (h.scrollTop - g.scrollTop));
      assert.strictEqual(h.level, '100 %', 'a drag is not a click');
      // 3 px is still a click: back to Fit.
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 3, y, { steps: 2 });
      await page.mouse.up();
      await settle(page);
      assert.match((await geometry(page)).level, /^Fit · /);
    } finally {
      await page.close();
    }
  });

  test('on a touch screen a pinch zooms around its centre and a finger moves the picture', async () => {
    const page = await P.browser.newPage();
    try {
      await page.emulate({ viewport: { width: 375, height: 740, isMobile: true, hasTouch: true },
        userAgent: await P.browser.userAgent() });
      await page.goto(P.url + 'index.html');
      await P.waitState(page, ['ready']);
      assert.strictEqual(await pickFile(page, big), 'done');
      const cdp = await page.createCDPSession();
      const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
      const g = await geometry(page);
      const cx = Math.round(g.left + g.width * 0.4), cy = Math.round(g.top + g.height * 0.5);
      const fingers = (d) => [{ x: cx - d, y: cy, id: 1 }, { x: cx + d, y: cy, id: 2 }];
      await touch('touchStart', fingers(20));
      for (let d = 25; d <= 80; d += 5) await touch('touchMove', fingers(d));
      await touch('touchEnd', []);
      await settle(page);
      const h = await geometry(page);
      assert.ok(h.width > 3 * g.width, 'pinched: ' + g.width + ' -> ' + h.width);
      samePlace(g, h, cx, cy, 'pinch');
      await touch('touchStart', [{ x: cx, y: cy, id: 3 }]);
      for (let k = 1; k <= 5; k++) await touch('touchMove', [{ x: cx + 10 * k, y: cy, id: 3 }]);
      await touch('touchEnd', []);
      const i = await geometry(page);
      assert.ok(Math.abs(h.scrollLeft - i.scrollLeft - 50) <= 1, 'moved ' + (h.scrollLeft - i.scrollLeft));
      assert.strictEqual(i.level, h.level, 'a finger that moves is not a tap');
    } finally {
      await page.close();
    }
  });

  test('the keys zoom, move the picture, list themselves, hide the panel and change the file', async () => {
    const page = await openPage('', DESKTOP);
    try {
      assert.strictEqual(await dropFiles(page, [big, small]), 'done');
      await page.evaluate(() => document.activeElement.blur());
      const level = async () => (await geometry(page)).level;
      const fit = await level();
      assert.match(fit, /^Fit · (\d+) %$/);
      await page.keyboard.press('+');
      const up = await level();
      assert.ok(parseInt(up, 10) > parseInt(fit.slice(6), 10), fit + ' then ' + up);
      await page.keyboard.press('-');
      assert.strictEqual(await level(), fit);
      await page.keyboard.press('2');
      assert.strictEqual(await level(), '200 %');
      const g = await geometry(page);
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('PageDown');
      let h = await geometry(page);
      assert.ok(h.scrollLeft > g.scrollLeft && h.scrollTop > g.scrollTop + 100, JSON.stringify([g, h]));
      await page.keyboard.press('Home');
      h = await geometry(page);
      assert.deepStrictEqual([h.scrollLeft, h.scrollTop], [0, 0]);
      await page.keyboard.press('End');
      assert.ok((await geometry(page)).scrollTop > 1000);
      // The stage is reached with Tab and takes the keys too.
      await page.focus('#stage');
      await page.keyboard.press('Home');
      assert.strictEqual((await geometry(page)).scrollTop, 0);
      await page.keyboard.press('f');
      assert.strictEqual(await level(), fit);
      // The list of keys.
      await page.keyboard.press('?');
      assert.strictEqual(await page.$eval('#keys', (d) => d.open), true);
      const listed = await page.$eval('#keys-list', (e) => e.innerText);
      for (const k of ['+', 'F', '0', 'Ctrl+C', 'I', 'M', 'O', '←', 'Page Up', 'Home']) assert.ok(listed.includes(k), k);
      await page.screenshot({ path: path.join(shots, 'use-keys.png') });
      await page.keyboard.press('Escape');
      // The picture fits: → is the next file.
      await page.evaluate(() => { document.body.dataset.state = 'picking'; });
      await page.keyboard.press('ArrowRight');
      assert.strictEqual(await P.waitState(page, P.FINISHED), 'done');
      assert.strictEqual(await page.$eval('#count', (e) => e.textContent), '2 of 2');
      // I hides the panel, and it stays hidden in the next page.
      await page.keyboard.press('i');
      assert.strictEqual(await page.$eval('#about', (e) => getComputedStyle(e).display), 'none');
      assert.strictEqual(await page.$eval('#panel-toggle', (e) => e.getAttribute('aria-expanded')), 'false');
      const again = await openPage('', DESKTOP);
      try {
        assert.strictEqual(await again.$eval('#about', (e) => getComputedStyle(e).display), 'none');
        await again.click('#panel-toggle');
        assert.notStrictEqual(await again.$eval('#about', (e) => getComputedStyle(e).display), 'none');
      } finally {
        await again.close();
      }
    } finally {
      await page.close();
    }
  });
});

describe('the window', () => {
  test('in Fit at 1280 x 900 the picture takes 90 % of the free width or height, more without the panel', async () => {
    const page = await openPage('', DESKTOP);
    try {
      const part = async () => {
        const g = await geometry(page);
        const free = { width: g.stage.width - 16, height: 900 - g.stage.y - 16 };
        return { share: Math.max(g.width / free.width, g.height / free.height), area: g.width * g.height, g };
      };
      for (const file of [big, wide]) {
        assert.strictEqual(await pickFile(page, file), 'done');
        const withPanel = await part();
        assert.ok(withPanel.share >= 0.9, path.basename(file) + ': ' + JSON.stringify(withPanel));
        await page.click('#panel-toggle');
        const without = await part();
        assert.ok(without.share >= 0.9 && without.area > withPanel.area, JSON.stringify([withPanel, without]));
        if (file === big) await page.screenshot({ path: path.join(shots, 'use-no-panel.png') });
        await page.click('#panel-toggle');
      }
    } finally {
      await page.close();
    }
  });

  for (const dark of [false, true]) {
    test('a phone' + (dark ? ', dark' : '') + ': the header at most 80 px in every state; a message does not move the picture', async () => {
      const page = await openPage('', PHONE, dark);
      const suffix = dark ? '-dark' : '';
      try {
        assert.ok((await geometry(page)).header <= 80, 'no file: ' + (await geometry(page)).header);
        await page.screenshot({ path: path.join(shots, 'use-phone-ready' + suffix + '.png') });
        assert.strictEqual(await pickFile(page, big), 'done');
        const g = await geometry(page);
        assert.ok(g.header <= 80, 'a picture: ' + g.header);
        await page.screenshot({ path: path.join(shots, 'use-phone-picture' + suffix + '.png') });
        assert.strictEqual(await pickFile(page, bad), 'error');
        const h = await geometry(page);
        assert.ok(h.header <= 80, 'a message: ' + h.header);
        assert.deepStrictEqual([h.left, h.top, h.width, h.height], [g.left, g.top, g.width, g.height]);
        await page.screenshot({ path: path.join(shots, 'use-phone-error' + suffix + '.png') });
        assert.strictEqual(await pickFile(page, cut), 'partial');
        assert.ok((await geometry(page)).header <= 80, 'a note');
        await page.screenshot({ path: path.join(shots, 'use-phone-partial' + suffix + '.png') });
      } finally {
        await page.close();
      }
    });
  }
});

describe('opening files', () => {
  test('#progress is shown within 100 ms and at its maximum once the view is complete', async () => {
    const page = await openPage('', DESKTOP);
    try {
      const file = S.made('palette', 3000, 2000, '-rle');
      const b64 = fs.readFileSync(file).toString('base64');
      await page.evaluate((data) => {
        const bin = atob(data);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        window.dropped = new File([bytes], 'big-rle.ras');
        // Each value the progress takes, and when #busy is first seen.
        window.seen = { values: [], shownAt: null };
        const p = document.getElementById('progress');
        new MutationObserver(() => window.seen.values.push([p.value, p.max])).observe(p, { attributes: true });
      }, b64);
      const t = await page.evaluate(() => new Promise((resolve) => {
        document.body.dataset.state = 'picking';
        const dt = new DataTransfer();
        dt.items.add(window.dropped);
        const t0 = performance.now();
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
        const look = () => {
          const busy = document.getElementById('busy');
          const p = document.getElementById('progress');
          if (!busy.hidden && p.getClientRects().length) {
            resolve({ ms: performance.now() - t0, text: document.getElementById('busy-text').textContent, max: p.max, value: p.value });
          } else {
            setTimeout(look, 0);
          }
        };
        look();
      }));
      assert.ok(t.ms < 100, 'shown after ' + t.ms + ' ms');
      assert.strictEqual(t.text, 'Opening big-rle.ras …');
      assert.strictEqual(await P.waitState(page, P.FINISHED), 'done');
      const seen = await page.evaluate(() => window.seen);
      const last = seen.values[seen.values.length - 1];
      assert.ok(last && last[0] === last[1], 'at its maximum: ' + JSON.stringify(last));
      const values = seen.values.map((v) => v[0]);
      assert.ok(values.length >= 3, 'steps between: ' + values);
      assert.deepStrictEqual(values, values.slice().sort((a, b) => a - b), 'never going back');
    } finally {
      await page.close();
    }
  });

  test('a failed open keeps the picture shown and says so; a partial picture marks its padding', async () => {
    const page = await openPage('', DESKTOP);
    try {
      assert.strictEqual(await pickFile(page, small), 'done');
      const before = await P.canvasHash(page);
      assert.strictEqual(await pickFile(page, bad), 'error');
      assert.strictEqual(await page.$eval('#message', (e) => e.textContent),
        'Could not open bad.ras: a text file, not a Sun raster file');
      assert.deepStrictEqual(await P.canvasHash(page), before);
      assert.strictEqual(await page.evaluate(() => document.body.hasAttribute('data-shown')), true);
      assert.strictEqual(await page.title(), 'gray-300x200.ras (300 × 200)');
      await page.screenshot({ path: path.join(shots, 'use-error-kept.png') });

      assert.strictEqual(await pickFile(page, cut), 'partial');
      assert.strictEqual(await page.$eval('#message', (e) => e.textContent),
        'cut-400x300.ras: the file holds 9 of 300 lines; the rest is padding');
      const mark = await page.evaluate(() => {
        const m = document.getElementById('padding-mark').getBoundingClientRect();
        const v = document.getElementById('view').getBoundingClientRect();
        return { hidden: document.getElementById('padding-mark').hidden, top: (m.top - v.top) / v.height, bottom: m.bottom - v.bottom };
      });
      assert.strictEqual(mark.hidden, false);
      assert.ok(Math.abs(mark.top - 9 / 300) < 0.01 && Math.abs(mark.bottom) < 1, JSON.stringify(mark));
      await page.screenshot({ path: path.join(shots, 'use-partial.png') });
    } finally {
      await page.close();
    }
  });

  test('three dropped files: the first shown, next and previous, the count, the title', async () => {
    const page = await openPage('', DESKTOP);
    try {
      assert.strictEqual(await dropFiles(page, [small, big, wide]), 'done');
      const where = () => page.evaluate(() => [document.getElementById('count').textContent, document.title,
        document.getElementById('prev').disabled, document.getElementById('next').disabled]);
      assert.deepStrictEqual(await where(), ['1 of 3', 'gray-300x200.ras (300 × 200)', true, false]);
      const step = async (how) => {
        await page.evaluate(() => { document.body.dataset.state = 'picking'; });
        await how();
        return P.waitState(page, P.FINISHED);
      };
      assert.strictEqual(await step(() => page.click('#next')), 'done');
      assert.deepStrictEqual(await where(), ['2 of 3', 'colour-2400x1800.ras (2400 × 1800)', false, false]);
      assert.match((await geometry(page)).level, /^Fit · /);
      await page.keyboard.press('1');
      assert.strictEqual(await step(() => page.click('#next')), 'done');
      assert.deepStrictEqual(await where(), ['3 of 3', 'palette-1600x500-rle.ras (1600 × 500)', false, true]);
      assert.match((await geometry(page)).level, /^Fit · /, 'each file opens in Fit');
      await page.screenshot({ path: path.join(shots, 'use-files.png') });
      await page.evaluate(() => document.activeElement.blur());
      assert.strictEqual(await step(() => page.keyboard.press('ArrowLeft')), 'done');
      assert.deepStrictEqual(await where(), ['2 of 3', 'colour-2400x1800.ras (2400 × 1800)', false, false]);
      assert.strictEqual(await step(() => page.click('#prev')), 'done');
      assert.strictEqual((await where())[0], '1 of 3');
    } finally {
      await page.close();
    }
  });

  test('copy puts the picture on the clipboard as PNG', async () => {
    const context = P.browser.defaultBrowserContext();
    await context.overridePermissions(P.url.replace(/\/$/, ''), ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    const page = await openPage('', DESKTOP);
    try {
      await page.bringToFront();
      assert.strictEqual(await pickFile(page, small), 'done');
      const read = () => page.evaluate(async () => {
        const items = await navigator.clipboard.read();
        const item = items.find((i) => i.types.includes('image/png'));
        if (!item) return null;
        const bitmap = await createImageBitmap(await item.getType('image/png'));
        return [bitmap.width, bitmap.height];
      });
      await page.click('#copy');
      await page.waitForFunction(() => /^Copied /.test(document.getElementById('toast').textContent));
      assert.deepStrictEqual(await read(), [300, 200]);
      // Ctrl+C with nothing selected copies the picture too.
      await page.evaluate(() => navigator.clipboard.writeText('text'));
      await page.evaluate(() => { document.activeElement.blur(); document.getElementById('toast').textContent = ''; });
      await page.keyboard.down('Control');
      await page.keyboard.press('c');
      await page.keyboard.up('Control');
      await page.waitForFunction(() => /^Copied /.test(document.getElementById('toast').textContent));
      assert.deepStrictEqual(await read(), [300, 200]);
      // With text selected, Ctrl+C copies the text.
      await page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('#summary h2'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      });
      await page.keyboard.down('Control');
      await page.keyboard.press('c');
      await page.keyboard.up('Control');
      await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'gray-300x200.ras');
    } finally {
      await page.close();
      await context.clearPermissionOverrides();
    }
  });

  test('?url= opens a file the page may fetch, and says why when it may not', async () => {
    const served = path.join(S.env.web, 'shots', 'served.ras');
    fs.copyFileSync(small, served);
    // The file opens as soon as the page is ready: the page is not waited
    // for at 'ready'.
    const at = async (query) => {
      const p = await P.browser.newPage();
      await p.goto(P.url + 'index.html' + query);
      return p;
    };
    const page = await at('?url=shots/served.ras');
    try {
      assert.strictEqual(await P.waitState(page, P.FINISHED), 'done');
      assert.strictEqual(await page.title(), 'served.ras (300 × 200)');
    } finally {
      await page.close();
      fs.rmSync(served);
    }
    const missing = await at('?url=shots/missing.ras');
    try {
      assert.strictEqual(await P.waitState(missing, P.FINISHED), 'error');
      assert.match(await missing.$eval('#message', (e) => e.textContent), /^Could not open missing\.ras: the server answered 404/);
    } finally {
      await missing.close();
    }
    // An address the browser may not fetch from this page (nothing listens there).
    const refused = await at('?url=' + encodeURIComponent('http://127.0.0.1:9/far.ras'));
    try {
      assert.strictEqual(await P.waitState(refused, P.FINISHED), 'error');
      assert.match(await refused.$eval('#message', (e) => e.textContent),
        /^Could not open far\.ras: the browser may not fetch http:\/\/127\.0\.0\.1:9\/far\.ras from this page \(/);
    } finally {
      await refused.close();
    }
  });
});

// axe-core in the page: no violation in any state, in both schemes, on a
// desktop and a phone.
describe('axe-core', () => {
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  async function violations(page) {
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    return result;
  }
  for (const [device, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    for (const dark of [false, true]) {
      const name = device + (dark ? ', dark' : ', light');
      test(name, async () => {
        const page = await openPage('', viewport, dark);
        const shot = (state) => page.screenshot({ path: path.join(shots, 'axe-' + device + (dark ? '-dark-' : '-light-') + state + '.png') });
        try {
          const states = [
            ['ready', async () => {}],
            ['fit', async () => assert.strictEqual(await dropFiles(page, [big, small]), 'done')],
            ['100', async () => page.keyboard.press('1')],
            ['200', async () => page.keyboard.press('2')],
            ['stage-focused', async () => page.focus('#stage')],
            ['keys', async () => page.keyboard.press('?')],
            ['partial', async () => {
              await page.keyboard.press('Escape');
              assert.strictEqual(await pickFile(page, cut), 'partial');
            }],
            ['error', async () => assert.strictEqual(await pickFile(page, bad), 'error')],
            ['no-panel', async () => page.click('#panel-toggle')],
          ];
          const found = [];
          for (const [state, go] of states) {
            await go();
            await settle(page);
            for (const v of await violations(page)) found.push(state + ': ' + v);
            await shot(state);
          }
          await page.click('#panel-toggle');
          assert.deepStrictEqual(found, []);
        } finally {
          await page.close();
        }
      });
    }
  }
});
