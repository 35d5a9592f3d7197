// The shared edge cases (tests/edge/manifest.tsv, made by ras_edge): each
// file through the JavaScript host and through the page, whose outcome,
// picture size and words are the manifest's.  A picture beyond what a
// canvas holds is shown reduced, with the note that says so after the
// manifest's own.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { test, describe, before, after } = require('node:test');
const S = require('./support.js');
const P = require('./page.js');
const RasHost = require('../host/index.js');

const manifest = S.env.manifest;
const dir = path.join(S.scratch, 'edge');
const STATES = { whole: 'done', partial: 'partial', refused: 'error' };
// The page's limits, past which a picture is shown reduced to 8192 on its
// long side.
const reducedTo = (w, h) => {
  if (w <= 32767 && h <= 32767 && w * h <= 16384 * 16384) return null;
  const s = 8192 / Math.max(w, h);
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
};

const cases = fs.readFileSync(manifest, 'utf8').split('\n')
  .filter((l) => l && !l.startsWith('#'))
  .map((l) => {
    const [name, recipe, outcome, size, message] = l.split('\t');
    const [w, h] = size === '-' ? [0, 0] : size.split('x').map(Number);
    return { name, recipe, state: STATES[outcome], w, h, notes: message === '-' ? [] : message.split(' | ') };
  });

// What the page says of a case: its state, its size and its words.
function expected(c) {
  const reduced = c.state !== 'error' && reducedTo(c.w, c.h);
  if (!reduced) return { state: c.state, size: [c.w, c.h], message: c.notes.join('; ') };
  const note = 'the picture of ' + c.w + ' × ' + c.h + ' pixels is shown reduced to ' + reduced[0] +
    ' × ' + reduced[1] + ', as large as the page can hold it';
  return { state: c.state, size: reduced, message: [...c.notes, note].join('; ') };
}

before(() => {
  fs.mkdirSync(dir, { recursive: true });
  const r = spawnSync(S.env.edge, [manifest, dir], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, 'ras_edge: ' + r.stderr);
  assert.ok(cases.length >= 34, cases.length + ' cases');
});

describe('the edge cases in the JavaScript host', () => {
  const filter = RasHost.loadFilterSync(fs.readFileSync(path.join(S.env.web, 'ras.wasm')));
  for (const c of cases) {
    test(c.name, () => {
      const d = RasHost.decodeSync(filter, new Uint8Array(fs.readFileSync(path.join(dir, c.name + '.ras'))), {});
      try {
        const want = expected(c);
        assert.strictEqual(d.state, want.state, d.message);
        assert.strictEqual(d.message, want.message);
        if (want.state !== 'error') assert.deepStrictEqual([d.width, d.height], want.size);
      } finally {
        d.release();
      }
    });
  }
});

describe('the edge cases in the page', () => {
  before(() => P.start());
  after(() => P.stop());
  test(cases.length + ' files, one after the other', async () => {
    const page = await P.openPage();
    try {
      // A file refused keeps the picture shown before it.
      let shown = [0, 0];
      for (const c of cases) {
        const file = path.join(dir, c.name + '.ras');
        const want = expected(c);
        assert.strictEqual(await P.pickFile(page, file), want.state, c.name);
        const facts = await P.pageFacts(page);
        const frame = want.state === 'error' ? 'Could not open ' + c.name + '.ras: ' : c.name + '.ras: ';
        assert.strictEqual(facts.message, want.message ? frame + want.message : '', c.name);
        const size = await page.$eval('#picture', (e) => [e.width, e.height]);
        if (want.state !== 'error') shown = want.size;
        assert.deepStrictEqual(size, shown, c.name);
        if (c.name === 'data-ends-inside-line')
          await page.screenshot({ path: path.join(P.shots, 'partial.png') });
      }
    } finally {
      await page.close();
    }
  });
});
