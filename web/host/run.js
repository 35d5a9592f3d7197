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
  // with its pad byte last.  One line is made byte by byte, the others are
  // copies of it.
  function samplePictures(width, height) {
    const file = (depth, type, mapLength, line) => {
      const size = line.length * height;
      const b = new Uint8Array(32 + mapLength + size);
      const v = new DataView(b.buffer);
      [0x59a66a95, width, height, depth, size, type, mapLength ? 1 : 0, mapLength]
        .forEach((f, i) => v.setUint32(4 * i, f));
      for (let i = 0; i < mapLength; i++) b[32 + i] = (i * 37) & 255;
      const at = 32 + mapLength;
      b.set(line, at);
      for (let done = line.length; done < size; done *= 2) b.copyWithin(at + done, at, at + Math.min(done, size - done));
      return b;
    };
    const rgb = new Uint8Array(width * 3), rgbx = new Uint8Array(width * 4);
    for (let i = 0; i < rgb.length; i++) rgb[i] = (i * 7) & 255;
    for (let i = 0; i < rgbx.length; i++) rgbx[i] = (i & 3) === 3 ? 0 : (i * 5) & 255;
    // Runs of 16 (0x80, 15, value) and 16 bytes as they are, in turn: a
    // line of width bytes (width a multiple of 32).
    const runs = [];
    for (let n = 0; n < width; n += 32) {
      runs.push(0x80, 15, (n >> 5) & 255);
      for (let i = 0; i < 16; i++) runs.push((n + i) & 0x7f);
    }
    return [file(24, 1, 0, rgb), file(8, 2, 768, Uint8Array.from(runs)), file(32, 1, 0, rgbx)];
  }

  // Runs those pictures through the module as a file is run (in slices, a
  // view a third of their size, then the picture built), so that the
  // browser has compiled the module's busy code before the first file: a
  // module the engine has just instantiated runs its first lines several
  // times slower.  Stops early once stop() is true.
  async function warmUp(filter, stop, o) {
    const opt = Object.assign({ width: 864, height: 648 }, o);
    for (const bytes of samplePictures(opt.width, opt.height)) {
      if (stop()) return;
      let d = null;
      const yieldFn = async () => {
        await defaultYield();
        if (stop() && d) d.cancel();
      };
      d = await decodeAsync(filter, bytes, { buildLater: true, trace: true, traceLimit: 2000,
        view: { width: opt.width / 3, height: opt.height / 3 } }, { onCreate(decode) { d = decode; }, yieldFn });
      while (!stop() && d.state === 'done' && !d.build(256)) await defaultYield();
      d.release();
      await defaultYield();
    }
  }

  // A macrotask without the clamping of nested timers: a message through
  // one channel kept for good, each message answering the oldest wait.  (A
  // channel made for one wait and referenced by nothing else may be
  // collected before its message arrives, and the wait never ends.)
  let channel = null;
  const waiting = [];
  function defaultYield() {
    if (typeof setImmediate === 'function') return new Promise((r) => setImmediate(r));
    if (typeof MessageChannel === 'function') {
      if (!channel) {
        channel = new MessageChannel();
        channel.port1.onmessage = () => waiting.shift()();
      }
      return new Promise((resolve) => {
        waiting.push(resolve);
        channel.port2.postMessage(0);
      });
    }
    return new Promise((r) => setTimeout(r, 0));
  }

  return { decodeSync, decodeAsync, warmUp, nextTask: defaultYield };
});
