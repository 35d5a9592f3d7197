// One file through the filter: the entry points called in their order on a
// stream of the module (web/wasm/webhost.cpp), which holds the file's bytes,
// answers the filter's reads and output routines, builds the picture and
// its view and decides the outcome with the shared file account.  Drive it
// with start(), then step() until it returns true (each step runs
// VwStreamRead calls until the slice is over), then finish(); or use
// decodeSync / decodeAsync.
(function (root, factory) {
  if (typeof module === 'object' && module.exports)
    module.exports = factory(Object.assign({}, require('./trace.js'), require('./filter.js')));
  else root.RasHost = Object.assign(root.RasHost || {}, factory(root.RasHost));
})(typeof self !== 'undefined' ? self : this, function (R) {
  'use strict';

  const { Rtn, Trace, now } = R;

  const RAS_FILE_ID = 1559;
  // user2 is the host's own value, the same as rashost's so that the traces
  // agree.
  const USER2 = 0x72617368;
  const STATES = ['', 'done', 'partial', 'error'];
  const PHASE = { setup: 0, open: 1, section: 2, read: 3, close: 4 };
  const TraceCall = { setup: 0, open: 1, section: 2, read: 3, close: 4, free: 5 };

  // Latin-1 text from the module's memory.
  function textOf(u8, ptr, n) {
    let s = '';
    for (let i = 0; i < n; i += 0x2000)
      s += String.fromCharCode.apply(null, u8.subarray(ptr + i, ptr + Math.min(n, i + 0x2000)));
    return s;
  }
  // The numbers of web_stream_set and web_stream_get.
  const F = {
    StopEvery: 0, MaxRead: 1, Pad: 2, Phase: 3, CallTag: 4, TraceRoom: 5, Stopped: 6,
    LinesDelivered: 16, Breaks: 17, Stops: 18, FileEnded: 19, SectionEnded: 20,
    LastIncomplete: 21, SeenInfo: 22, PaletteSize: 23, HasPalette: 24, Width: 25, Height: 26,
    PictureWidth: 27, PictureHeight: 28, PictureRows: 29, ViewWidth: 30, ViewHeight: 31,
    ViewRows: 32, PadLast: 33, PadVaries: 34, Repainted: 35, State: 36, TraceSkipped: 37,
    Reduced: 38, SliceOver: 39, Position: 40, Deferred: 41, PassEnded: 42, Recognised: 43,
  };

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

      this.header = null;     // the file's own header, as the module reads it
      this.fileSize = this.bytes ? this.bytes.length : bytes;
      this.loaded = 0;
      this.fileInfo = null;
      this.sectionType = null;
      this.imageInfo = null;
      this.palette = null;
      this.readCalls = 0;
      this.fileEnded = false;
      this.phase = 'setup';
      this.stopped = false;   // the host gave up on the stream (error, cancel)
      this.cancelled = false;
      this.longestSlice = 0;  // ms, the longest step with what the host did after it
      this.longestStep = 0;   // ms, the longest step alone
      this.stepMs = 0;        // ms, all steps together
      this.slices = 0;

      this.width = 0;         // the picture's (reduced when it is too large)
      this.height = 0;
      this.imageWidth = 0;    // as the filter described it
      this.imageHeight = 0;
      this.viewWidth = 0;
      this.viewHeight = 0;
      this.building = false;
      this.state = null;      // 'done', 'partial', 'error', 'cancelled'
      this.message = '';
      this.portability = [];  // [{ code, text }]
      this.proc = 0;
      this.stream = 0;
      this.recognised = false;  // the magic number is there
      this.described = false;   // and the whole header
      this.padLast = false;
      this.padVaries = false;
      this.repainted = false;
      this.reduced = false;
      this.linesDelivered = 0;
      this.stops = 0;
    }

    get traceLines() { return this.traceLog.lines; }
    get traceCount() { return this.traceLog.count; }
    get rowBytes() { return 4 * this.width; }
    // Rows of the picture and of the view made so far.
    get rows() { return this.stream ? this.get(F.PictureRows) : 0; }
    get viewRows() { return this.stream ? this.get(F.ViewRows) : 0; }
    // Whether the view is a reduction of its own.
    get viewing() { return this.viewWidth !== this.width || this.viewHeight !== this.height; }

    get(field) { return this.filter.x.web_stream_get(this.stream, field); }
    set(field, value) { this.filter.x.web_stream_set(this.stream, field, value); }

    setPhase(name, tag) {
      this.phase = name === 'read' ? 'read ' + tag : name;
      this.set(F.Phase, PHASE[name]);
      this.set(F.CallTag, tag);
    }

    // The module's trace lines since the last drain.
    drain() {
      if (!this.traceLog.keep || !this.stream) return;
      const f = this.filter;
      const x = f.x;
      const n = x.web_stream_trace_bytes(this.stream);
      const text = n ? textOf(f.u8(), x.web_stream_trace(this.stream), n) : '';
      this.traceLog.addAll(text ? text.slice(0, -1).split('\n') : [], this.get(F.TraceSkipped));
      x.web_stream_trace_clear(this.stream);
    }

    // The trace line of the host's own call of an entry point (see
    // web_stream_trace_call).
    traced(what, result, call, info) {
      this.filter.x.web_stream_trace_call(this.stream, what, result || 0, call || 0, info || 0);
    }

    fail(message) {
      if (!this.state) {
        this.state = 'error';
        this.message = message;
      }
      this.stopped = true;
    }

    // ---- The calls ----

    // The module's stream, made for the file's size when first needed.
    ensureStream() {
      if (this.stream) return true;
      this.stream = this.filter.x.web_stream_new(this.fileSize);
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
      f.u8().set(this.bytes.subarray(this.loaded, end), f.x.web_stream_bytes(this.stream) + this.loaded);
      this.loaded = end;
      return end === this.fileSize;
    }

    // The next bytes of a file read in parts (made with its size): copied
    // into the module as they come.  False when there is no room.
    put(chunk) {
      if (!this.ensureStream()) return false;
      const n = Math.min(chunk.length, this.fileSize - this.loaded);
      const f = this.filter;
      f.u8().set(chunk.subarray(0, n), f.x.web_stream_bytes(this.stream) + this.loaded);
      this.loaded += n;
      return true;
    }

    // An instance record with the page's output routines and user values,
    // as each pass through the filter needs.  False when VwAllocProc gave
    // none.
    newInstance() {
      const f = this.filter;
      const x = f.x;
      const r = f.rtns;
      this.key = f.freeKey();
      this.proc = r.AllocProc();
      if (!this.proc) return false;
      f.keys.add(this.key);
      const local = x.web_alloc(4);
      r.LocalUp(0, local, this.proc);
      x.web_free(local);
      for (const id of [Rtn.Break, Rtn.SectionType, Rtn.ImageInfo, Rtn.PaletteBegin,
        Rtn.PaletteEntry, Rtn.PaletteEnd, Rtn.ScanLine])
        r.SetSoRtn(id, x.web_routine(id), this.proc);
      r.SetUser(this.key, USER2, this.proc);
      return true;
    }

    // Recognition, setup, VwStreamOpen and VwStreamSection.  False when the
    // file is done with already (not a Sun raster file, refused, ...).
    start() {
      const f = this.filter;
      const x = f.x;
      const r = f.rtns;
      if (!this.load()) return false;
      this.set(F.TraceRoom, this.traceLog.room());
      x.web_stream_attach(this.stream, 0, 0);
      this.readHeader();
      if (!this.recognised) return false;
      if (!this.newInstance()) {
        this.fail('VwAllocProc gave no instance record');
        return false;
      }
      x.web_stream_attach(this.stream, this.proc, this.key);
      this.set(F.StopEvery, this.stopEvery);
      this.set(F.MaxRead, this.maxRead);
      this.set(F.Pad, { auto: 0, first: 1, last: 2 }[this.padOption] || 0);
      this.traced(TraceCall.setup, USER2);

      this.setPhase('open', 0);
      const infoPtr = x.web_alloc(f.fileInfoSize);
      const opened = r.StreamOpen(this.stream, RAS_FILE_ID, 0, infoPtr, this.proc);
      const dv = f.view();
      this.fileInfo = {
        fileKind: dv.getInt32(infoPtr, true), fileFlags: dv.getInt32(infoPtr + 4, true) >>> 0,
        formatName: opened === 0 ? f.cString(infoPtr + 8) : '',
      };
      this.traced(TraceCall.open, opened, 0, infoPtr);
      x.web_free(infoPtr);
      this.opened = opened === 0;
      if (!this.opened) {
        this.fail(f.cString(x.web_stream_refuse(this.stream, 0, opened)));
        return false;
      }

      this.setPhase('section', 0);
      const s = r.StreamSection(this.stream, this.proc);
      this.traced(TraceCall.section, s);
      this.readDescription();
      if (this.imageInfo) this.beginImage();
      this.fileEnded = this.get(F.FileEnded) === 1;
      if (this.get(F.Stopped)) this.stopped = true;
      return !this.fileEnded && !this.stopped;
    }

    // The header's words, as the module read them.
    readHeader() {
      const f = this.filter;
      const dv = f.view();
      const p = f.x.web_stream_header(this.stream);
      const w = (i) => dv.getInt32(p + 4 * i, true);
      this.header = {
        magic: w(0) >>> 0, width: w(1), height: w(2), depth: w(3), length: w(4), type: w(5),
        mapType: w(6), mapLength: w(7), bytes: dv.getUint32(p + 32, true),
        typeName: f.cString(f.x.web_type_name(w(5))),
      };
      this.recognised = this.get(F.Recognised) === 1;
      this.described = this.recognised && this.header.bytes >= 32;
    }

    // What the filter described, from the module's copies.
    readDescription() {
      const f = this.filter;
      const x = f.x;
      const dv = f.view();
      const st = x.web_stream_section_type(this.stream);
      this.sectionType = [0, 1, 2].map((i) => dv.getInt32(st + 4 * i, true));
      if (this.get(F.SeenInfo)) {
        const p = x.web_stream_image_info(this.stream);
        const w = (i) => dv.getInt32(p + 4 * i, true);
        this.imageInfo = {
          recordSize: w(0), imageFlags: w(1) >>> 0, imageWidth: w(2), imageHeight: w(3),
          unitWidth: w(4), unitHeight: w(5), bitsPerPixel: w(6), planeCount: w(7),
          reserved1: w(8), reserved2: w(9),
        };
      }
      if (this.get(F.HasPalette)) {
        const n = this.get(F.PaletteSize);
        const p = x.web_stream_palette(this.stream);
        const u8 = f.u8();
        this.palette = [];
        for (let i = 0; i < n; i++) this.palette.push([u8[p + 3 * i], u8[p + 3 * i + 1], u8[p + 3 * i + 2]]);
      }
    }

    // The description is complete: the picture and its view prepared.
    beginImage() {
      this.imageWidth = this.imageInfo.imageWidth;
      this.imageHeight = this.imageInfo.imageHeight;
      const v = this.viewLimit || { width: 65535, height: 65535 };
      this.building = this.filter.x.web_stream_begin(this.stream, v.width, v.height) === 1;
      if (!this.building) return;
      this.width = this.get(F.PictureWidth);
      this.height = this.get(F.PictureHeight);
      this.viewWidth = this.get(F.ViewWidth);
      this.viewHeight = this.get(F.ViewHeight);
      this.reduced = this.get(F.Reduced) === 1;
    }

    // VwStreamRead until the end of the file or, with sliceMs, until the
    // slice is over.  True when no call is left to make.
    step() {
      if (this.fileEnded || this.stopped || !this.opened) return true;
      const t0 = now();
      const x = this.filter.x;
      x.web_stream_slice(this.stream, this.sliceMs === null ? Infinity : t0 + this.sliceMs);
      const maxReads = this.filter.x.web_stream_max_reads(this.stream);
      const read = this.filter.rtns.StreamRead;
      while (!this.fileEnded && !this.stopped) {
        if (this.readCalls >= maxReads) {
          this.fail(this.filter.cString(this.filter.x.web_stream_refuse(this.stream, 2, 0)));
          break;
        }
        this.readCalls++;
        this.setPhase('read', this.readCalls);
        const r = read(this.stream, this.proc);
        this.traced(TraceCall.read, r, this.readCalls);
        this.fileEnded = this.get(F.FileEnded) === 1;
        if (this.get(F.Stopped)) this.stopped = true;
        if (this.get(F.SliceOver)) break;
      }
      this.drain();
      const spent = now() - t0;
      this.slices++;
      this.stepMs += spent;
      if (spent > this.longestStep) this.longestStep = spent;
      if (spent > this.longestSlice) this.longestSlice = spent;
      return this.fileEnded || this.stopped;
    }

    cancel() {
      this.cancelled = true;
      this.stopped = true;
      if (this.stream) this.set(F.Stopped, 1);
    }

    // VwStreamClose, VwFreeProc; the missing lines padded, the pad byte
    // placed, the outcome decided by the module.
    finish() {
      const f = this.filter;
      const x = f.x;
      if (this.proc) {
        this.setPhase('close', 0);
        if (this.opened) {
          f.rtns.StreamClose(this.stream, this.proc);
          this.traced(TraceCall.close);
        }
        f.rtns.FreeProc(this.proc);
        this.traced(TraceCall.free);
        x.web_stream_detach(this.stream);
        f.keys.delete(this.key);
        this.proc = 0;
      }
      if (!this.stream) {
        this.state = this.cancelled ? 'cancelled' : this.state || 'error';
        return this;
      }
      this.drain();
      if (this.cancelled) {
        this.state = 'cancelled';
        this.release();
        return this;
      }
      const state = STATES[x.web_stream_finish(this.stream)];
      const text = f.cString(x.web_stream_message(this.stream));
      // A failure the host saw itself stands unless the account refuses the
      // file too.
      if (this.state !== 'error') {
        this.state = state;
        this.message = text;
      } else if (state === 'error' && text) {
        this.message = text;
      }
      this.linesDelivered = this.get(F.LinesDelivered);
      this.stops = this.get(F.Stops);
      this.padLast = this.get(F.PadLast) === 1;
      this.padVaries = this.get(F.PadVaries) === 1;
      this.repainted = this.get(F.Repainted) === 1;
      this.portability = f.cString(x.web_stream_portability(this.stream)).split('\n').filter(Boolean)
        .map((line) => {
          const tab = line.indexOf('\t');
          return { code: line.slice(0, tab), text: line.slice(tab + 1) };
        });
      if (this.state === 'error') this.release();
      return this;
    }

    // After finish(): the view made again, up to `count` more of its rows'
    // lines, when the pad byte turned out last.  True once it is complete.
    redoView(count) {
      if (!this.stream || !this.building) return true;
      return this.filter.x.web_stream_redo_view(this.stream, Math.min(count === undefined ? Infinity : count, 0x7fffffff)) === 1;
    }

    // After finish(): the picture built, up to `count` more rows of it.  A
    // picture shrunk for its view is built only now, in a second pass
    // through the filter (untraced) that stops after each part.  True once
    // it is complete.
    build(count) {
      if (!this.stream || !this.building || this.built || this.state === 'error') return true;
      if (!this.get(F.Deferred)) {
        this.built = true;
        return true;
      }
      const f = this.filter;
      const x = f.x;
      const r = f.rtns;
      const pass = (what, n) => x.web_stream_pass(this.stream, what, n || 0, this.proc, this.key);
      if (!this.proc) {
        if (!this.newInstance()) {
          this.built = true;
          return true;
        }
        pass(1);
        const infoPtr = x.web_alloc(f.fileInfoSize);
        r.StreamOpen(this.stream, RAS_FILE_ID, 0, infoPtr, this.proc);
        x.web_free(infoPtr);
        r.StreamSection(this.stream, this.proc);
        if (!pass(2)) {
          this.fail(f.cString(x.web_stream_refuse(this.stream, 1, 0)));
          this.built = true;
          return true;
        }
        this.passReads = 0;
      }
      const step = Math.max(1, Math.min(count === undefined ? Infinity : count, 0x7fffffff));
      const maxReads = this.filter.x.web_stream_max_reads(this.stream);
      let ended = pass(3, step) === 1;
      if (!ended && this.passReads++ < maxReads) {
        r.StreamRead(this.stream, this.proc);
        ended = this.get(F.PassEnded) === 1;
      } else {
        ended = true;
      }
      if (!ended) return false;
      r.StreamClose(this.stream, this.proc);
      r.FreeProc(this.proc);
      x.web_stream_detach(this.stream);
      f.keys.delete(this.key);
      this.proc = 0;
      pass(4);
      this.built = true;
      return true;
    }

    // The picture's rows y0 .. y1 - 1 as RGBA bytes (a view into the
    // module's memory: valid until the module next allocates).
    rgba(y0, y1) {
      if (!this.stream || !this.building) return new Uint8Array(0);
      const a = y0 === undefined ? 0 : y0;
      const b = y1 === undefined ? this.height : y1;
      const p = this.filter.x.web_stream_pixels(this.stream);
      return this.filter.u8().subarray(p + a * this.rowBytes, p + b * this.rowBytes);
    }

    // The view's rows, the same way.
    viewRgba(y0, y1) {
      if (!this.stream || !this.building) return new Uint8Array(0);
      const p = this.filter.x.web_stream_view_pixels(this.stream);
      const rb = 4 * this.viewWidth;
      return this.filter.u8().subarray(p + y0 * rb, p + y1 * rb);
    }

    // Gives back the module memory of the file and the pixels (and the
    // record of a second pass given up).
    release() {
      const f = this.filter;
      if (this.proc) {
        f.rtns.StreamClose(this.stream, this.proc);
        f.rtns.FreeProc(this.proc);
        f.keys.delete(this.key);
        this.proc = 0;
      }
      if (this.stream) this.filter.x.web_stream_free(this.stream);
      this.stream = 0;
      this.building = false;
    }
  }

  return { Decode };
});
