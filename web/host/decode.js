// One file through the filter, as the module runs it (web/wasm/webhost.cpp):
// the module holds the file's bytes, drives the filter with the shared
// decode context, builds the picture and its view and decides the outcome
// with the shared file account; this side copies the bytes in, gives the
// time slices and reads what came.  Drive it with start(), then step()
// until it returns true (each step runs until the slice is over), then
// finish(); or use decodeSync / decodeAsync.
(function (root, factory) {
  if (typeof module === 'object' && module.exports)
    module.exports = factory(Object.assign({}, require('./trace.js'), require('./filter.js')));
  else root.RasHost = Object.assign(root.RasHost || {}, factory(root.RasHost));
})(typeof self !== 'undefined' ? self : this, function (R) {
  'use strict';

  const { Trace, now } = R;
  // The most a count given to the module may be.
  const MOST = 0x7fffffff;

  // Options:
  //   stopEvery  answer 1 to every Nth BreakScanLine, as rashost's --stop-every
  //   sliceMs    answer 1 to BreakScanLine once this much time has passed in
  //              the current step (null: a step runs to the end)
  //   trace      keep the trace lines (traceLimit: keep at most so many, count
  //              the rest)
  //   maxRead    deliver at most so many bytes per read of image data
  //   pad        'auto' (default), 'first' or 'last': where the pad byte of a
  //              32-bit pixel lies
  //   view       { width, height }: the largest view to make, reduced from
  //              the picture as its lines arrive (none: the view is the
  //              picture)
  class Decode {
    constructor(filter, bytes, options) {
      const o = options || {};
      this.filter = filter;
      // A number: the file's size, its bytes to come through put().
      this.bytes = typeof bytes === 'number' ? null : bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      this.name = o.name || 'file';
      this.stopEvery = o.stopEvery || 0;
      this.sliceMs = o.sliceMs === undefined ? null : o.sliceMs;
      this.traceLog = new Trace(!!o.trace, o.traceLimit);
      this.maxRead = o.maxRead || 0;
      this.padOption = o.pad || 'auto';
      this.viewLimit = o.view || null;

      this.fileSize = this.bytes ? this.bytes.length : bytes;
      this.loaded = 0;
      this.stream = 0;        // the module's decode
      this.stopped = false;   // the host gave up on the file (error, cancel)
      this.cancelled = false;
      this.built = false;
      this.longestSlice = 0;  // ms, the longest step with what the host did after it
      this.longestStep = 0;   // ms, the longest step alone
      this.stepMs = 0;        // ms, all steps together
      this.slices = 0;
      this.state = null;      // 'done', 'partial', 'error', 'cancelled'
      this.message = '';
      // What the module says (see facts()).
      this.header = null;
      this.recognised = false;  // the magic number is there
      this.described = false;   // and the whole header
      this.fileInfo = null;
      this.sectionType = null;
      this.imageInfo = null;
      this.palette = null;
      this.width = 0;         // the picture's (reduced when it is too large)
      this.height = 0;
      this.imageWidth = 0;    // as the filter described it
      this.imageHeight = 0;
      this.viewWidth = 0;
      this.viewHeight = 0;
      this.building = false;
      this.reduced = false;
      this.padLast = false;
      this.padVaries = false;
      this.repainted = false;
      this.linesDelivered = 0;
      this.readCalls = 0;
      this.stops = 0;
      this.portability = [];  // [{ code, text }]
    }

    get traceLines() { return this.traceLog.lines; }
    get traceCount() { return this.traceLog.count; }
    get rowBytes() { return 4 * this.width; }
    // Rows of the picture and of the view made so far.
    get rows() { return this.stream ? this.filter.x.web_decode_rows(this.stream) : 0; }
    get viewRows() { return this.stream ? this.filter.x.web_decode_view_rows(this.stream) : 0; }
    // Whether the view is a reduction of its own.
    get viewing() { return this.viewWidth !== this.width || this.viewHeight !== this.height; }

    // What the module says of the file so far, from its JSON.
    facts() {
      const f = JSON.parse(this.filter.text(this.filter.x.web_decode_facts(this.stream)));
      this.header = f.header;
      this.recognised = f.recognised;
      this.described = f.recognised && f.header.bytes >= 32;
      this.fileInfo = f.fileInfo || null;
      this.sectionType = f.sectionType || null;
      this.imageInfo = f.imageInfo || null;
      this.palette = f.palette || null;
      if (this.imageInfo) {
        this.imageWidth = this.imageInfo.imageWidth;
        this.imageHeight = this.imageInfo.imageHeight;
      }
      for (const k of ['width', 'height', 'viewWidth', 'viewHeight', 'building', 'reduced', 'padLast',
        'padVaries', 'repainted', 'linesDelivered', 'readCalls', 'stops'])
        if (k in f) this[k] = f[k];
      if (f.portability) this.portability = f.portability;
      return f;
    }

    // The module's trace lines since the last drain.
    drain() {
      if (!this.traceLog.keep || !this.stream) return;
      const f = this.filter;
      const text = f.text(f.x.web_decode_trace(this.stream));
      this.traceLog.addAll(text ? text.slice(0, -1).split('\n') : [], f.x.web_decode_trace_skipped(this.stream));
    }

    fail(message) {
      if (!this.state) {
        this.state = 'error';
        this.message = message;
      }
      this.stopped = true;
    }

    // The module's decode, made for the file's size when first needed.
    ensureStream() {
      if (this.stream) return true;
      this.stream = this.filter.x.web_decode_new(this.fileSize);
      if (!this.stream) this.fail('not enough memory for the file (' + this.fileSize + ' bytes)');
      return !!this.stream;
    }

    // The file's bytes into the module, up to `count` more of them (a
    // large file in parts, each in a task of its own).  True once they are
    // all there; false also when the module has no room for them.
    load(count) {
      if (!this.ensureStream()) return false;
      if (!this.bytes) return this.loaded === this.fileSize;
      const f = this.filter;
      const end = Math.min(this.fileSize, this.loaded + (count === undefined ? Infinity : count));
      f.u8().set(this.bytes.subarray(this.loaded, end), f.x.web_decode_bytes(this.stream) + this.loaded);
      this.loaded = end;
      return end === this.fileSize;
    }

    // The next bytes of a file read in parts (made with its size): copied
    // into the module as they come.  False when there is no room.
    put(chunk) {
      if (!this.ensureStream()) return false;
      const n = Math.min(chunk.length, this.fileSize - this.loaded);
      const f = this.filter;
      f.u8().set(chunk.subarray(0, n), f.x.web_decode_bytes(this.stream) + this.loaded);
      this.loaded += n;
      return true;
    }

    // The stream opened and the image described, the picture and its view
    // prepared.  False when the file is done with already (not a Sun
    // raster file, refused, ...).
    start() {
      if (!this.load()) return false;
      const v = this.viewLimit || { width: 65535, height: 65535 };
      const going = this.filter.x.web_decode_start(this.stream, this.stopEvery, this.maxRead,
        this.padOption === 'first', this.padOption === 'last', this.traceLog.room(), v.width, v.height) === 1;
      this.drain();
      this.facts();
      this.ended = !going;
      return going;
    }

    // VwStreamRead until the end of the file or, with sliceMs, until the
    // slice is over.  True when no call is left to make.
    step() {
      if (this.ended || this.stopped || !this.stream) return true;
      const t0 = now();
      this.ended = this.filter.x.web_decode_step(this.stream, this.sliceMs === null ? Infinity : t0 + this.sliceMs) === 1;
      this.drain();
      const spent = now() - t0;
      this.slices++;
      this.stepMs += spent;
      if (spent > this.longestStep) this.longestStep = spent;
      if (spent > this.longestSlice) this.longestSlice = spent;
      return this.ended;
    }

    cancel() {
      this.cancelled = true;
      this.stopped = true;
      if (this.stream) this.filter.x.web_decode_cancel(this.stream);
    }

    // The pass is over: the outcome as the module decided it.
    finish() {
      if (!this.stream) {
        this.state = this.cancelled ? 'cancelled' : this.state || 'error';
        return this;
      }
      if (this.cancelled) {
        this.drain();
        this.state = 'cancelled';
        this.release();
        return this;
      }
      if (!this.ended) {
        // Given up before its end (the host stopped): the stream closed.
        this.filter.x.web_decode_cancel(this.stream);
      }
      this.drain();
      const f = this.facts();
      this.state = f.state || 'error';
      this.message = f.message;
      if (this.state === 'error') this.release();
      return this;
    }

    // After finish(): the view made again, up to `count` more of its rows'
    // lines, when the pad byte turned out last.  True once it is complete.
    redoView(count) {
      if (!this.stream || !this.building) return true;
      return this.filter.x.web_decode_redo_view(this.stream, Math.min(count === undefined ? MOST : count, MOST)) === 1;
    }

    // After finish(): the picture built, up to `count` more rows of it.  A
    // picture shrunk for its view is built only now, in a second pass
    // through the filter (untraced) that stops after each part.  True once
    // it is complete.
    build(count) {
      if (!this.stream || !this.building || this.built || this.state === 'error') return true;
      const n = Math.max(1, Math.min(count === undefined ? MOST : count, MOST));
      if (this.filter.x.web_decode_build(this.stream, n) !== 1) return false;
      this.built = true;
      const f = this.facts();
      if (f.state === 'error') {
        this.state = null;
        this.fail(f.message);
      }
      return true;
    }

    // The picture's rows y0 .. y1 - 1 as RGBA bytes (a view into the
    // module's memory: valid until the module next allocates).
    rgba(y0, y1) {
      if (!this.stream || !this.building) return new Uint8Array(0);
      const a = y0 === undefined ? 0 : y0;
      const b = y1 === undefined ? this.height : y1;
      const p = this.filter.x.web_decode_pixels(this.stream);
      return this.filter.u8().subarray(p + a * this.rowBytes, p + b * this.rowBytes);
    }

    // The view's rows, the same way.
    viewRgba(y0, y1) {
      if (!this.stream || !this.building) return new Uint8Array(0);
      const p = this.filter.x.web_decode_view_pixels(this.stream);
      const rb = 4 * this.viewWidth;
      return this.filter.u8().subarray(p + y0 * rb, p + y1 * rb);
    }

    // Gives back the module memory of the file, the pixels and any pass
    // still open.
    release() {
      if (this.stream) this.filter.x.web_decode_free(this.stream);
      this.stream = 0;
      this.building = false;
    }
  }

  return { Decode };
});
