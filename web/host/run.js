// Running a file through the filter: all at once, or in time slices that
// leave the page responsive between them.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory(Object.assign({}, require('./decode.js'), require('./filter.js')));
  else root.RasHost = Object.assign(root.RasHost || {}, factory(root.RasHost));
})(typeof self !== 'undefined' ? self : this, function (R) {
  'use strict';

  const { Decode, now } = R;
  // Bytes of the file copied into the module in one task.
  const LOAD_BYTES = 4 << 20;
  // Lines the view is made again from in one task.
  const REDO_LINES = 128;

  // Runs a whole file at once (with stopEvery, VwStreamRead is called again
  // after each stop, all in this one call).
  function decodeSync(filter, bytes, options) {
    const d = new Decode(filter, bytes, Object.assign({}, options, { sliceMs: null }));
    if (d.start()) d.step();
    d.finish();
    d.redoView();
    d.build();
    return d;
  }

  // Runs a file (its bytes, or a Decode they were put into) in time slices:
  // step() while the slice lasts (sliceMs,
  // default 8 ms), then yields to the event loop with yieldFn before the
  // next.  onStart(decode) once the image is described (or refused);
  // onSlice(decode, y0, y1) after each slice with the rows painted since the
  // last one; resolves with the finished Decode, its picture built (with
  // buildLater: to be built by the caller, see Decode.build).
  async function decodeAsync(filter, bytes, options, hooks) {
    const o = Object.assign({ sliceMs: 8 }, options);
    const h = hooks || {};
    const yieldFn = h.yieldFn || defaultYield;
    // A Decode made already (its bytes put in as the file was read) runs
    // with its own options.
    const d = bytes instanceof Decode ? bytes : new Decode(filter, bytes, o);
    if (h.onCreate) h.onCreate(d);
    // A large file goes into the module in parts.
    while (!d.load(LOAD_BYTES)) {
      if (!d.stream) break;
      await yieldFn();
      if (d.cancelled) break;
    }
    let painted = 0;
    const report = () => {
      if (h.onSlice && d.rows > painted) h.onSlice(d, painted, d.rows);
      painted = d.rows;
    };
    const going = !d.cancelled && d.start();
    // What the page shows of the description takes a task of its own.
    if (h.onStart) {
      await yieldFn();
      if (!d.cancelled) h.onStart(d);
    }
    if (going) {
      // The description and the buffers took this task; lines start in the
      // next.
      await yieldFn();
      for (;;) {
        if (d.cancelled) break;
        const t0 = now();
        const finished = d.step();
        report();
        // The slice as the page sees it: the calls and the painting.
        d.longestSlice = Math.max(d.longestSlice, now() - t0);
        if (finished) break;
        await yieldFn();
      }
    }
    d.finish();
    // A view painted with the pad byte first is made again, in parts.
    while (!d.cancelled && !d.redoView(REDO_LINES)) await yieldFn();
    // The page builds the picture in parts of its own.
    if (!o.buildLater) d.build();
    return d;
  }

  // A small Sun raster file of each common kind, made here: 24-bit
  // uncompressed, 8-bit with a colour map, run-length encoded, and 32-bit
  // with its pad byte last.
  function samplePictures(width, height) {
    const header = (depth, length, type, mapLength) => [0x59a66a95, width, height, depth, length,
      type, mapLength ? 1 : 0, mapLength];
    const file = (fields, size) => {
      const b = new Uint8Array(32 + size);
      const v = new DataView(b.buffer);
      fields.forEach((f, i) => v.setUint32(4 * i, f));
      return b;
    };
    const rgb = file(header(24, width * height * 3, 1, 0), width * height * 3);
    for (let i = 32; i < rgb.length; i++) rgb[i] = (i * 7 + (i >> 12)) & 255;
    const rgbx = file(header(32, width * height * 4, 1, 0), width * height * 4);
    for (let i = 32; i < rgbx.length; i++) rgbx[i] = (i & 3) === 3 ? 0 : (i * 5 + (i >> 13)) & 255;
    // Runs of 16 (0x80, 15, value) and 16 bytes as they are, in turn.
    const data = [];
    for (let n = 0; n < width * height; n += 16) {
      const k = Math.min(16, width * height - n);
      if ((n >> 4) & 1) for (let i = 0; i < k; i++) data.push((n + i) & 0x7f);
      else data.push(0x80, k - 1, (n >> 4) & 255);
    }
    const mapped = file(header(8, data.length, 2, 768), 768 + data.length);
    for (let i = 0; i < 768; i++) mapped[32 + i] = (i * 37) & 255;
    mapped.set(data, 32 + 768);
    return [rgb, mapped, rgbx];
  }

  // Runs those pictures through the module as a file is run (in slices, a
  // view a third of their size, then the picture built), so that the
  // browser has compiled the module's busy code before the first file: a
  // module the engine has just instantiated runs its first lines several
  // times slower.  Stops early once stop() is true.
  async function warmUp(filter, stop, o) {
    const opt = Object.assign({ width: 1200, height: 900 }, o);
    for (const bytes of samplePictures(opt.width, opt.height)) {
      if (stop()) return;
      const d = await decodeAsync(filter, bytes, { buildLater: true, trace: true, traceLimit: 2000,
        view: { width: opt.width / 3, height: opt.height / 3 } });
      while (!stop() && d.state !== 'error' && !d.build(256)) await defaultYield();
      d.release();
      await defaultYield();
    }
  }

  // A macrotask without the clamping of nested timers.
  function defaultYield() {
    if (typeof setImmediate === 'function') return new Promise((r) => setImmediate(r));
    if (typeof MessageChannel === 'function') {
      return new Promise((resolve) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => { ch.port1.close(); resolve(); };
        ch.port2.postMessage(0);
      });
    }
    return new Promise((r) => setTimeout(r, 0));
  }

  return { decodeSync, decodeAsync, warmUp, nextTask: defaultYield };
});
