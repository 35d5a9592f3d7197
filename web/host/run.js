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

  return { decodeSync, decodeAsync, nextTask: defaultYield };
});
