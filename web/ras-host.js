// The browser's viewing host for the Sun raster filter, built to WebAssembly.
//
// The module ras.wasm holds the filter's own sources, the shared pixel rules
// (host/pixels) and a small host-side part (web/wasm/webhost.cpp) whose C
// routines, each with the contract's own signature, pass the filter's file
// operations and output routine calls on to the functions here.  This file
// is the rest of the host: the file handle over a file's bytes, the seven
// output routines, the order of the calls, the trace in rashost's format and
// the RGBA pixels, painted as the lines arrive.
//
// The same file runs in the page (a classic script: RasHost) and in Node
// (require), so the tests drive exactly what the page drives.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const SUN_MAGIC = 0x59a66a95;
  const RAS_FILE_ID = 1559;
  const RTNS_VERSION = 29;
  // user1 names the stream (a key, as rashost's recorder uses); user2 is the
  // host's own value, the same as rashost's so that the traces agree.
  const KEY_BASE = 0x52410001;
  const USER2 = 0x72617368;
  // The largest picture the page paints: a canvas and its RGBA buffer have
  // limits of their own long before 65535 x 65535.
  const MAX_PIXELS = 16384 * 16384;
  const MAX_SIDE = 32767;

  const Rtn = {
    Break: 5, SectionType: 18, ImageInfo: 26, PaletteBegin: 27, PaletteEntry: 28,
    PaletteEnd: 29, ScanLine: 30,
  };
  const BreakFileEnd = 2;
  const BreakSectionEnd = 3;
  const BreakScanLine = 8;
  // FilterRtns slots of the entry points the host calls.
  const Slot = {
    StreamOpen: 0, StreamSection: 1, StreamRead: 2, GetInfo: 5, GetData: 6, SetData: 7,
    LocalUp: 8, AllocProc: 10, FreeProc: 11, SetUser: 12, SetSoRtn: 13, StreamClose: 14,
  };

  const now = typeof performance !== 'undefined' && performance.now
    ? () => performance.now() : () => Date.now();

  function hex32(v) {
    return '0x' + (v >>> 0).toString(16).padStart(8, '0');
  }

  function fnv1a32(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) {
      h ^= bytes[i];
      h = Math.imul(h, 0x01000193);
    }
    return h >>> 0;
  }

  function routineName(id) {
    switch (id) {
      case Rtn.Break: return 'RtnBreak';
      case Rtn.SectionType: return 'RtnSectionType';
      case Rtn.ImageInfo: return 'RtnImageInfo';
      case Rtn.PaletteBegin: return 'RtnPaletteBegin';
      case Rtn.PaletteEntry: return 'RtnPaletteEntry';
      case Rtn.PaletteEnd: return 'RtnPaletteEnd';
      case Rtn.ScanLine: return 'RtnScanLine';
      default: return 'Rtn' + id;
    }
  }

  function breakName(kind) {
    switch (kind) {
      case BreakFileEnd: return 'BreakFileEnd';
      case BreakSectionEnd: return 'BreakSectionEnd';
      case BreakScanLine: return 'BreakScanLine';
      default: return String(kind);
    }
  }

  // The eight big-endian words of the header, as far as the file holds them.
  function readHeader(bytes) {
    const n = Math.min(bytes.length, 32);
    const head = new Uint8Array(32);
    head.set(bytes.subarray(0, n));
    const dv = new DataView(head.buffer);
    const w = (i) => dv.getInt32(4 * i, false);
    return {
      bytes: n, magic: w(0) >>> 0, width: w(1), height: w(2), depth: w(3), length: w(4),
      type: w(5), mapType: w(6), mapLength: w(7),
    };
  }

  function typeName(type) {
    return type === 2 ? 'byte-encoded' : type === 3 ? 'plain, red green blue' : 'plain';
  }

  // ---- The module -------------------------------------------------------------

  // One instance of ras.wasm.  Streams are told apart by user1 (output
  // routines) and by the handle's address (file operations).
  class Filter {
    constructor() {
      this.streams = new Map();  // user1 -> Decode
      this.files = new Map();    // handle address -> Decode
      this.instance = null;
      this.x = null;
      this.heap = null;
    }

    imports() {
      const self = this;
      const byFile = (h) => self.files.get(h >>> 0);
      const byUser = (u1) => self.streams.get(u1 >>> 0);
      return {
        host: {
          file_read: (h, buf, count, got) => byFile(h).fileRead(buf >>> 0, count >>> 0, got >>> 0),
          file_seek: (h, origin, offset) => byFile(h).fileSeek(origin >>> 0, offset | 0),
          file_tell: (h, pos) => byFile(h).fileTell(pos >>> 0),
          rtn_break: (kind, zero, u1, u2) => {
            const d = byUser(u1);
            return d ? d.onBreak(kind | 0, zero | 0, u1 >>> 0, u2 >>> 0) : 0;
          },
          rtn_section_type: (kind, a, b, u1, u2) => {
            const d = byUser(u1);
            if (!d) return;
            d.sectionType = [kind | 0, a | 0, b | 0];
            d.record(Rtn.SectionType, d.sectionType, u1, u2);
          },
          rtn_image_info: (info, u1, u2) => { const d = byUser(u1); if (d) d.onImageInfo(info >>> 0, u1, u2); },
          rtn_palette_begin: (u1, u2) => { const d = byUser(u1); if (d) d.onPalette(Rtn.PaletteBegin, null, u1, u2); },
          rtn_palette_entry: (r, g, b, u1, u2) => {
            const d = byUser(u1);
            if (d) d.onPalette(Rtn.PaletteEntry, [r | 0, g | 0, b | 0], u1, u2);
          },
          rtn_palette_end: (u1, u2) => { const d = byUser(u1); if (d) d.onPalette(Rtn.PaletteEnd, null, u1, u2); },
          rtn_scan_line: (line, u1, u2) => { const d = byUser(u1); if (d) d.onScanLine(line >>> 0, u1, u2); },
        },
      };
    }

    attach(instance) {
      this.instance = instance;
      this.x = instance.exports;
      if (this.x._initialize) this.x._initialize();
      this.table = this.x.__indirect_function_table;
      // The entry table, filled by VwGetRtns as any host fills it.
      this.rtnsPtr = this.x.web_alloc(this.x.web_layout(2));
      this.x.VwGetRtns(this.rtnsPtr, RTNS_VERSION);
      const dv = this.view();
      this.rtns = {};
      for (const [name, slot] of Object.entries(Slot))
        this.rtns[name] = this.table.get(dv.getUint32(this.rtnsPtr + 4 * slot, true));
      this.layout = {
        proc: this.x.web_layout(0), save: this.x.web_layout(1), fileInfo: this.x.web_layout(3),
        lineSize: this.x.web_layout(4), lineBufSize: this.x.web_layout(5), lineBuf: this.x.web_layout(6),
      };
      return this;
    }

    // Views of the module's memory.  Growing the memory detaches the old
    // buffer, and a view of a detached buffer has no bytes: then the views
    // are made again.  (Asking the memory for its buffer on every host read
    // would cost more than the read.)
    u8() {
      if (!this.heap || this.heap.byteLength === 0) this.remap();
      return this.heap;
    }
    view() {
      if (!this.heap || this.heap.byteLength === 0) this.remap();
      return this.dv;
    }
    remap() {
      const buf = this.x.memory.buffer;
      this.heap = new Uint8Array(buf);
      this.dv = new DataView(buf);
    }

    cString(ptr) {
      const u8 = this.u8();
      let end = ptr;
      while (u8[end]) end++;
      let s = '';
      for (let i = ptr; i < end; i++) s += String.fromCharCode(u8[i]);
      return s;
    }

    // The build date and time the filter reports (VwGetInfo ids 8 and 9).
    buildStamp() {
      const p = this.x.web_alloc(64);
      this.rtns.GetInfo(p, 8);
      const date = this.cString(p);
      this.rtns.GetInfo(p, 9);
      const time = this.cString(p);
      this.x.web_free(p);
      return date + ' ' + time;
    }

    freeKey() {
      let key = KEY_BASE;
      while (this.streams.has(key)) key = (key + 1) >>> 0;
      return key;
    }
  }

  // Instantiates ras.wasm from its bytes (an ArrayBuffer or a typed array).
  async function loadFilter(wasmBytes) {
    const filter = new Filter();
    const { instance } = await WebAssembly.instantiate(wasmBytes, filter.imports());
    return filter.attach(instance);
  }

  // The same without waiting, for bytes already at hand (Node's tests).
  function loadFilterSync(wasmBytes) {
    const filter = new Filter();
    const module = new WebAssembly.Module(wasmBytes);
    return filter.attach(new WebAssembly.Instance(module, filter.imports()));
  }

  // ---- One file ------------------------------------------------------------------

  // Decodes one file's bytes: recognition, the calls in their order, the
  // pixels, the trace.  Drive it with start(), then step() until it returns
  // true (each step runs VwStreamRead calls until the slice is over), then
  // finish(); or use decodeSync / decodeAsync.
  //
  // Options:
  //   stopEvery  answer 1 to every Nth BreakScanLine, as rashost's --stop-every
  //   sliceMs    answer 1 to BreakScanLine once this much time has passed in
  //              the current step (null: a step runs to the end)
  //   trace      keep the trace lines (traceLimit: keep at most so many, count
  //              the rest)
  //   maxRead    deliver at most so many bytes per read of image data
  //   pad        'auto' (default), 'first' or 'last': where the pad byte of a
  //              32-bit pixel lies
  class Decode {
    constructor(filter, bytes, options) {
      const o = options || {};
      this.filter = filter;
      this.bytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      this.name = o.name || 'file';
      this.stopEvery = o.stopEvery || 0;
      this.sliceMs = o.sliceMs === undefined ? null : o.sliceMs;
      this.keepTrace = !!o.trace;
      this.traceLimit = o.traceLimit === undefined ? Infinity : o.traceLimit;
      this.maxRead = o.maxRead || 0;
      this.padOption = o.pad || 'auto';

      this.traceLines = [];
      this.traceCount = 0;
      this.header = readHeader(this.bytes);
      this.fileSize = this.bytes.length;
      this.pos = 0;
      this.fileInfo = null;
      this.sectionType = null;
      this.imageInfo = null;
      this.palette = null;
      this.linesDelivered = 0;
      this.lastLineIncomplete = false;
      this.lineOpen = false;
      this.stops = 0;
      this.readCalls = 0;
      this.sectionEnded = false;
      this.fileEnded = false;
      this.breaks = 0;
      this.callTag = 0;
      this.phase = 'setup';
      this.stopped = false;   // the host gave up on the stream (error, cancel)
      this.cancelled = false;
      this.sliceOver = false;
      this.deadline = Infinity;
      this.longestSlice = 0;  // ms, the longest step with what the host did after it
      this.longestStep = 0;   // ms, the longest step alone
      this.stepMs = 0;        // ms, all steps together
      this.slices = 0;

      this.width = 0;
      this.height = 0;
      this.rows = 0;          // rows painted from delivered lines
      this.extra = 0;         // lines beyond the height
      this.image = 0;         // WebImage in the module
      this.pixels = 0;        // RGBA rows in the module, width * height * 4
      this.firstBytes = 0;    // 32-bit images: each pixel's first byte
      this.padLast = false;
      this.repainted = false;
      this.state = null;      // 'done', 'partial', 'error', 'cancelled'
      this.message = '';
      this.proc = 0;
      this.handle = 0;
      this.recognised = false;  // the magic number is there
    }

    // ---- The trace ----

    // One line of the trace, made by line() only while lines are kept; the
    // lines beyond traceLimit are counted.
    trace(line) {
      if (!this.keepTrace) return;
      this.traceCount++;
      if (this.traceLines.length < this.traceLimit) this.traceLines.push(line());
    }
    prefix() { return this.callTag === 0 ? 'section: ' : 'read ' + this.callTag + ': '; }
    userText(u1, u2) { return ' user ' + hex32(u1) + ' ' + hex32(u2); }

    record(id, args, u1, u2) {
      this.trace(() => this.prefix() + routineName(id) + '(' + args.join(', ') + ')' + this.userText(u1, u2));
    }

    // ---- The file handle ----

    fileRead(buf, count, got) {
      let n = Math.max(0, Math.min(count, this.fileSize - this.pos));
      // Short reads where the filter takes them as they come: the blocks of
      // image data (the header and each colour array come in one read).
      if (this.maxRead && this.callTag > 0) n = Math.min(n, this.maxRead);
      if (n > 0) this.filter.u8().set(this.bytes.subarray(this.pos, this.pos + n), buf);
      this.pos += n;
      this.filter.view().setInt32(got, n, true);
      this.trace(() => this.phase + ': file read(' + count + ') -> ' + n + ', status 0');
      return 0;
    }

    fileSeek(origin, offset) {
      let status = 0;
      const base = origin === 0 ? 0 : origin === 1 ? this.pos : origin === 2 ? this.fileSize : null;
      if (base === null || base + offset < 0) status = -1;
      else this.pos = base + offset;
      this.trace(() => this.phase + ': file seek(' + origin + ', ' + offset + ') -> status ' + status);
      return status;
    }

    fileTell(posPtr) {
      let status = -1;
      if (this.pos <= 0x7fffffff) {
        this.filter.view().setInt32(posPtr, this.pos, true);
        status = 0;
      }
      this.trace(() => this.phase + ': file tell -> status ' + status +
        (status === 0 ? ', position ' + this.pos : ''));
      return status;
    }

    // ---- The output routines ----

    onBreak(kind, zero, u1, u2) {
      let answer = 0;
      if (kind === BreakScanLine) {
        const index = this.breaks++;
        this.lineOpen = false;
        if (this.stopped) answer = 1;
        else if (this.stopEvery && (index + 1) % this.stopEvery === 0) answer = 1;
        if (!this.sliceOver && now() >= this.deadline) this.sliceOver = true;
        if (this.sliceOver) answer = 1;
        if (answer === 1) this.stops++;
      } else if (kind === BreakSectionEnd) {
        this.sectionEnded = true;
        if (this.lineOpen) this.lastLineIncomplete = true;
        this.lineOpen = false;
      } else if (kind === BreakFileEnd) {
        this.fileEnded = true;
      }
      this.trace(() => this.prefix() + 'RtnBreak(' + breakName(kind) + ', ' + zero + ')' +
        (kind === BreakScanLine ? ' -> ' + answer : '') + this.userText(u1, u2));
      return answer;
    }

    onImageInfo(ptr, u1, u2) {
      let text = '(null)';
      if (ptr) {
        const dv = this.filter.view();
        const f = [];
        for (let i = 0; i < 10; i++) f.push(dv.getInt32(ptr + 4 * i, true));
        const reserved3 = Array.from(this.filter.u8().subarray(ptr + 40, ptr + 52));
        this.imageInfo = {
          recordSize: f[0], imageFlags: f[1] >>> 0, imageWidth: f[2], imageHeight: f[3],
          unitWidth: f[4], unitHeight: f[5], bitsPerPixel: f[6], planeCount: f[7],
          reserved1: f[8], reserved2: f[9], reserved3,
        };
        text = '(' + f[0] + ', 0x' + (f[1] >>> 0).toString(16) + ', ' + f.slice(2).join(', ') + ')';
        if (reserved3.some((b) => b !== 0))
          text += ' reserved3' + reserved3.map((b) => ' ' + b.toString(16).padStart(2, '0')).join('');
      }
      this.trace(() => this.prefix() + 'RtnImageInfo' + text + this.userText(u1, u2));
    }

    onPalette(id, rgb, u1, u2) {
      if (id === Rtn.PaletteBegin) this.palette = [];
      else if (id === Rtn.PaletteEntry && this.palette) this.palette.push(rgb.map((c) => c & 0xff));
      this.record(id, rgb || [], u1, u2);
    }

    onScanLine(line, u1, u2) {
      this.linesDelivered++;
      this.lineOpen = true;
      const dv = this.filter.view();
      const L = this.filter.layout;
      const lineSize = dv.getUint16(this.proc + L.lineSize, true);
      this.trace(() => {
        // The checksum covers lineSize bytes, never more than the buffer.
        let n = lineSize;
        const lineBuf = dv.getUint32(this.proc + L.lineBuf, true);
        const lineBufSize = dv.getUint16(this.proc + L.lineBufSize, true);
        if (line === lineBuf && n > lineBufSize) n = lineBufSize;
        let s = this.prefix() + 'RtnScanLine(' + lineSize + ' bytes';
        if (line && n) s += ', fnv1a ' + hex32(fnv1a32(this.filter.u8().subarray(line, line + n)));
        return s + ')' + this.userText(u1, u2);
      });
      if (this.stopped || !this.image) return;
      if (this.rows >= this.height) {
        this.extra++;
        return;
      }
      if (lineSize < this.lineBytes) {
        this.fail('a delivered line of ' + lineSize + ' bytes is shorter than the width needs');
        return;
      }
      this.putRow(line);
    }

    putRow(line) {
      const x = this.filter.x;
      const y = this.rows++;
      x.web_image_convert(this.image, line, this.pixels + y * this.rowBytes);
      if (this.firstBytes) {
        x.web_pad_add(this.image, line);
        x.web_keep_first_bytes(this.image, line, this.firstBytes + y * this.width);
      }
    }

    fail(message) {
      if (!this.state) {
        this.state = 'error';
        this.message = message;
      }
      this.stopped = true;
    }

    // ---- The calls ----

    // Recognition, setup, VwStreamOpen and VwStreamSection.  False when the
    // file is done with already (not a Sun raster file, refused, ...).
    start() {
      const h = this.header;
      if (h.bytes < 4 || h.magic !== SUN_MAGIC) {
        this.state = 'error';
        this.message = 'not a Sun raster file (no magic number 0x59a66a95)';
        return false;
      }
      this.recognised = true;
      const f = this.filter;
      const x = f.x;
      const r = f.rtns;
      this.key = f.freeKey();
      this.proc = r.AllocProc();
      if (!this.proc) {
        this.state = 'error';
        this.message = 'VwAllocProc gave no instance record';
        return false;
      }
      f.streams.set(this.key, this);
      const local = x.web_alloc(4);
      r.LocalUp(0, local, this.proc);
      x.web_free(local);
      for (const id of [Rtn.Break, Rtn.SectionType, Rtn.ImageInfo, Rtn.PaletteBegin,
        Rtn.PaletteEntry, Rtn.PaletteEnd, Rtn.ScanLine])
        r.SetSoRtn(id, x.web_routine(id), this.proc);
      r.SetUser(this.key, USER2, this.proc);
      this.trace(() => 'setup: VwAllocProc, VwLocalUp, VwSetSoRtn(5, 18, 26-30), VwSetUser(' +
        hex32(this.key) + ', ' + hex32(USER2) + ')');

      this.handle = x.web_file_new();
      f.files.set(this.handle, this);
      this.phase = 'open';
      const infoPtr = x.web_alloc(f.layout.fileInfo);
      const opened = r.StreamOpen(this.handle, RAS_FILE_ID, 0, infoPtr, this.proc);
      const dv = f.view();
      this.fileInfo = {
        fileKind: dv.getInt32(infoPtr, true), fileFlags: dv.getInt32(infoPtr + 4, true) >>> 0,
        formatName: opened === 0 ? f.cString(infoPtr + 8) : '',
      };
      x.web_free(infoPtr);
      this.opened = opened === 0;
      this.trace(() => 'open: VwStreamOpen(' + RAS_FILE_ID + ') -> ' + opened + '; FileInfo ' +
        this.fileInfo.fileKind + ', 0x' + this.fileInfo.fileFlags.toString(16) + ', "' +
        this.fileInfo.formatName + '"');
      if (!this.opened) {
        this.fail('VwStreamOpen refused file id 1559 (result ' + opened + ')');
        return false;
      }

      this.phase = 'section';
      this.callTag = 0;
      const s = r.StreamSection(this.handle, this.proc);
      this.trace(() => 'section: VwStreamSection -> ' + s);
      if (this.imageInfo) this.beginImage();
      return !this.fileEnded && !this.stopped;
    }

    // The description is complete: prepare the pixels.
    beginImage() {
      // A file too short for its header or colour map has no picture,
      // whatever the filter made of the bytes there are.
      if (this.cutShort()) return;
      const ii = this.imageInfo;
      const x = this.filter.x;
      this.width = ii.imageWidth;
      this.height = ii.imageHeight;
      if (this.width === 0 || this.height === 0) {
        this.fail('the image is empty (' + this.width + ' x ' + this.height + ' pixels)');
        return;
      }
      if (this.width > MAX_SIDE || this.height > MAX_SIDE || this.width * this.height > MAX_PIXELS) {
        this.fail('the image is too large to show here (' + this.width + ' x ' + this.height + ' pixels)');
        return;
      }
      this.image = x.web_image_new();
      for (const [r, g, b] of this.palette || []) x.web_image_palette_add(this.image, r, g, b);
      const depth = ii.bitsPerPixel;
      this.padLast = this.padOption === 'last';
      if (!x.web_image_init(this.image, this.width, this.height, depth, this.header.type,
        this.padLast ? 1 : 0, 0)) {
        this.fail(this.filter.cString(x.web_image_why(this.image)));
        return;
      }
      this.lineBytes = x.web_image_line_bytes(this.image);
      this.rowBytes = x.web_image_row_bytes(this.image);
      this.naturalKind = ['bits', 'gray', 'colour', 'colour map'][x.web_image_natural_kind(this.image)];
      this.pixels = x.web_alloc(this.rowBytes * this.height);
      if (!this.pixels) {
        this.fail('not enough memory for ' + this.width + ' x ' + this.height + ' pixels');
        return;
      }
      if (depth === 32 && this.padOption === 'auto') {
        this.firstBytes = x.web_alloc(this.width * this.height);
        if (!this.firstBytes) this.fail('not enough memory for ' + this.width + ' x ' + this.height + ' pixels');
      }
    }

    // VwStreamRead until the end of the file or, with sliceMs, until the
    // slice is over.  True when no call is left to make.
    step() {
      if (this.fileEnded || this.stopped || !this.opened) return true;
      const t0 = now();
      this.deadline = this.sliceMs === null ? Infinity : t0 + this.sliceMs;
      this.sliceOver = false;
      const maxReads = 512 * (this.fileSize + 2);
      const read = this.filter.rtns.StreamRead;
      while (!this.fileEnded && !this.stopped) {
        if (this.readCalls >= maxReads) {
          this.fail('the filter did not end the stream after ' + maxReads + ' VwStreamRead calls');
          break;
        }
        this.readCalls++;
        this.callTag = this.readCalls;
        this.phase = 'read ' + this.readCalls;
        const r = read(this.handle, this.proc);
        this.trace(() => this.phase + ': VwStreamRead -> ' + r);
        if (this.sliceOver) break;
      }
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
    }

    // Why the file cannot hold its header or colour map, decided from its
    // size; '' when it can.
    cutShort() {
      const h = this.header;
      if (h.bytes < 32) return 'the header is cut short (' + h.bytes + ' of 32 bytes)';
      // Three arrays of mapLength / 3 bytes; what is left over belongs to the
      // image data.
      const map = h.mapLength > 0 ? 3 * Math.floor(h.mapLength / 3) : 0;
      if (map && this.fileSize < 32 + map)
        return 'the colour map is cut short (' + (this.fileSize - 32) + ' of ' + map + ' bytes)';
      return '';
    }

    // VwStreamClose, VwFreeProc; the missing lines padded, the pad byte
    // placed, the outcome decided.
    finish() {
      const f = this.filter;
      const x = f.x;
      if (this.proc) {
        this.phase = 'close';
        if (this.opened) {
          f.rtns.StreamClose(this.handle, this.proc);
          this.trace(() => 'close: VwStreamClose');
        }
        f.rtns.FreeProc(this.proc);
        this.trace(() => 'close: VwFreeProc');
        f.streams.delete(this.key);
        this.proc = 0;
      }
      if (this.handle) {
        f.files.delete(this.handle);
        x.web_file_free(this.handle);
        this.handle = 0;
      }
      if (this.cancelled) {
        this.state = 'cancelled';
        this.release();
        return this;
      }
      const cut = this.recognised ? this.cutShort() : '';
      if (cut) {
        this.state = 'error';
        this.message = cut;
      } else if (!this.state && !this.imageInfo) {
        this.state = 'error';
        this.message = 'the filter refused the image (only BreakFileEnd)';
      }
      if (this.state === 'error') {
        this.release();
        return this;
      }
      const notes = [];
      const incomplete = this.lastLineIncomplete && this.linesDelivered <= this.height;
      if (this.rows < this.height) {
        const blank = x.web_alloc(this.lineBytes);
        const got = this.rows;
        while (this.rows < this.height) this.putRow(blank);
        x.web_free(blank);
        notes.push(incomplete
          ? 'the data ends inside line ' + got + ' of ' + this.height +
            '; its missing bytes are left from the line before, the lines after it are padded with zero bytes'
          : 'the data ends after ' + got + ' of ' + this.height + ' lines; the rest are padded with zero bytes');
        this.linesShown = got;
      } else {
        if (incomplete) notes.push('the last line is incomplete; its missing bytes are left from the line before');
        this.linesShown = this.height;
      }
      if (this.extra)
        notes.push(this.extra + (this.extra === 1 ? ' line' : ' lines') + ' beyond the image height of ' +
          this.height + ' dropped');
      if (this.firstBytes) {
        this.padLast = x.web_pad_last(this.image) === 1;
        if (this.padLast) {
          for (let y = 0; y < this.height; y++)
            x.web_repaint_pad_last(this.image, this.pixels + y * this.rowBytes,
              this.firstBytes + y * this.width, 0);
          this.repainted = true;
        }
      }
      this.state = this.linesShown < this.height || incomplete ? 'partial' : 'done';
      this.message = notes.join('; ');
      return this;
    }

    // The painted rows y0 .. y1 - 1 as RGBA bytes (a view into the module's
    // memory: valid until the module next allocates).
    rgba(y0, y1) {
      if (!this.pixels) return new Uint8Array(0);
      const a = y0 === undefined ? 0 : y0;
      const b = y1 === undefined ? this.height : y1;
      return this.filter.u8().subarray(this.pixels + a * this.rowBytes, this.pixels + b * this.rowBytes);
    }

    // Gives back the module memory of the pixels.
    release() {
      const x = this.filter.x;
      if (this.firstBytes) x.web_free(this.firstBytes);
      if (this.pixels) x.web_free(this.pixels);
      if (this.image) x.web_image_free(this.image);
      this.firstBytes = this.pixels = this.image = 0;
    }

    // What the page shows beside the picture.
    describe() {
      const h = this.header;
      const lines = [];
      lines.push(['file', this.name + ', ' + this.fileSize + ' bytes']);
      lines.push(['header', h.width + ' x ' + h.height + ', depth ' + h.depth + ', length ' + h.length +
        ', type ' + h.type + ' (' + typeName(h.type) + '), map type ' + h.mapType + ', map length ' +
        h.mapLength + (h.bytes < 32 ? ' (header cut short)' : '')]);
      if (this.fileInfo)
        lines.push(['FileInfo', 'fileKind ' + this.fileInfo.fileKind + ', fileFlags 0x' +
          this.fileInfo.fileFlags.toString(16) + ', formatName "' + this.fileInfo.formatName + '"']);
      if (this.sectionType) lines.push(['section type', this.sectionType.join(', ')]);
      const ii = this.imageInfo;
      lines.push(['ImageInfo', ii
        ? 'recordSize ' + ii.recordSize + ', imageFlags 0x' + ii.imageFlags.toString(16) + ', imageWidth ' +
          ii.imageWidth + ', imageHeight ' + ii.imageHeight + ', unitWidth ' + ii.unitWidth +
          ', unitHeight ' + ii.unitHeight + ', bitsPerPixel ' + ii.bitsPerPixel + ', planeCount ' + ii.planeCount
        : 'none']);
      lines.push(['palette', this.palette ? this.palette.length + ' entries' : 'none']);
      if (ii && ii.bitsPerPixel === 32 && this.state)
        lines.push(['pad byte', (this.padLast ? 'last' : 'first') +
          (this.padOption === 'auto' ? ' (detected)' : ' (forced)')]);
      lines.push(['lines', this.linesDelivered + ' delivered, ' + this.readCalls + ' VwStreamRead calls, ' +
        this.stops + ' stops']);
      return lines;
    }
  }

  // Runs a whole file at once (with stopEvery, VwStreamRead is called again
  // after each stop, all in this one call).
  function decodeSync(filter, bytes, options) {
    const d = new Decode(filter, bytes, Object.assign({}, options, { sliceMs: null }));
    if (d.start()) d.step();
    return d.finish();
  }

  // Runs a file in time slices: step() while the slice lasts (sliceMs,
  // default 8 ms), then yields to the event loop with yieldFn before the
  // next.  onStart(decode) once the image is described (or refused);
  // onSlice(decode, y0, y1) after each slice with the rows painted since the
  // last one; resolves with the finished Decode.
  async function decodeAsync(filter, bytes, options, hooks) {
    const o = Object.assign({ sliceMs: 8 }, options);
    const h = hooks || {};
    const yieldFn = h.yieldFn || defaultYield;
    const d = new Decode(filter, bytes, o);
    if (h.onCreate) h.onCreate(d);
    let painted = 0;
    const report = () => {
      if (h.onSlice && d.rows > painted) h.onSlice(d, painted, d.rows);
      painted = d.rows;
    };
    const going = d.start();
    if (h.onStart) h.onStart(d);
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

  return {
    loadFilter, loadFilterSync, Decode, decodeSync, decodeAsync, readHeader, fnv1a32, hex32,
    nextTask: defaultYield, SUN_MAGIC,
  };
});
