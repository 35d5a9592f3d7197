// Driving the page in headless Chromium for the tests: one browser and one
// loopback server for a test file, pages opened at a state, files picked or
// dropped, the canvas read back and compared with rashost's picture.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const S = require('./support.js');
const { launch } = require('./chromium.js');
const { serve } = require('../tools/serve.js');

const shots = path.join(S.env.web, 'shots');
const FINISHED = ['done', 'partial', 'error'];
let browser, closeBrowser, server, url;

async function start() {
  fs.mkdirSync(shots, { recursive: true });
  ({ server, url } = await serve(S.env.web));
  ({ browser, close: closeBrowser } = await launch());
  return browser;
}

async function stop() {
  if (closeBrowser) await closeBrowser();
  if (server) server.close();
}

async function waitState(page, states, timeout) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), { timeout: timeout || 60000 }, states);
  return page.evaluate(() => document.body.dataset.state);
}

// A new page at `ready`; options: query, viewport, dark (the dark scheme).
async function openPage(query, viewport, dark) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  if (dark) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url + 'index.html' + (query || ''));
  await waitState(page, ['ready']);
  page.errors = errors;
  return page;
}

// The file chooser that `act` (a click, a key) opens.  Puppeteer asks the
// page to hand it the chooser on the page's DevTools channel, while the
// click or key goes down the input channel, which may overtake it on a busy
// machine: then the chooser opens before it is asked for, and none is
// handed over.  A round trip on the DevTools channel first puts the request
// before the action.
async function chooserAfter(page, act, timeout) {
  const chooser = page.waitForFileChooser({ timeout: timeout || 20000 });
  await page.evaluate(() => 0);
  await act();
  return chooser;
}

async function pickFile(page, file) {
  await page.evaluate(() => { document.body.dataset.state = 'picking'; });
  const input = await page.$('#file');
  await input.uploadFile(file);
  return waitState(page, FINISHED);
}

// A drop event on the drop zone carrying the files, as a drag from the
// desktop delivers them.
async function dropFiles(page, files) {
  const list = files.map((f) => [path.basename(f), fs.readFileSync(f).toString('base64')]);
  await page.evaluate((items) => {
    document.body.dataset.state = 'picking';
    const dt = new DataTransfer();
    for (const [name, data] of items) {
      const bin = atob(data);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      dt.items.add(new File([bytes], name));
    }
    const zone = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop'])
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, list);
  return waitState(page, FINISHED);
}
const dropFile = (page, file) => dropFiles(page, [file]);

// canvas#picture's pixels (it holds an ImageBitmap: drawn onto a canvas of
// the same size to be read).
const READ_PICTURE = `window.readPicture = () => {
  const c = document.getElementById('picture');
  if (!c.width || !c.height) return null;
  const copy = document.createElement('canvas');
  copy.width = c.width;
  copy.height = c.height;
  const ctx = copy.getContext('2d');
  ctx.drawImage(c, 0, 0);
  return ctx.getImageData(0, 0, c.width, c.height).data;
};`;

async function canvasRgba(page) {
  await page.evaluate(READ_PICTURE);
  const b64 = await page.evaluate(() => {
    const data = window.readPicture();
    if (!data) return '';
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

async function canvasHash(page) {
  await page.evaluate(READ_PICTURE);
  return page.evaluate(() => {
    const c = document.getElementById('picture');
    const data = window.readPicture() || [];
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
    summary: document.getElementById('summary').innerText,
    info: document.getElementById('info').textContent,
    trace: document.getElementById('trace').textContent,
    swatches: document.querySelectorAll('#swatches li').length,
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

module.exports = {
  shots, FINISHED, start, stop, openPage, waitState, pickFile, chooserAfter, dropFile, dropFiles, canvasRgba, canvasHash,
  pageFacts, sameCanvas, get browser() { return browser; }, get url() { return url; },
};
