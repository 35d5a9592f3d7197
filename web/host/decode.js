// One file through the filter: recognition, the calls in their order, the
// pixels (the shared pixel rules in the module) and the trace.
(function (root, factory) {
  if (typeof module === 'object' && module.exports)
    module.exports = factory(Object.assign({}, require('./trace.js'), require('./header.js')));
  else root.RasHost = Object.assign(root.RasHost || {}, factory(root.RasHost));
})(typeof self !== 'undefined' ? self : this, function (R) {
  'use strict';

  const { Rtn, Break, hex32, fnv1a32, routineName, breakName, userText, Trace } = R;
  const { readHeader, isSunRaster, cutShort } = R;

  const RAS_FILE_ID = 1559;
  // user2 is the host's own value, the same as rashost's so that the traces
  // agree.
  const USER2 = 0x72617368;
  // The largest picture the page paints: a canvas and its RGBA buffer have
  // limits of their own long before 65535 x 65535.
  const MAX_PIXELS = 16384 * 16384;
  const MAX_SIDE = 32767;

  const now = typeof performance !== 'undefined' && performance.now
    ? () => performance.now() : () => Date.now();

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
      this.maxRead = o.maxRead || 0;
      this.padOption = o.pad || 'auto';

      this.traceLog = new Trace(!!o.trace, o.traceLimit);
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
      this.described = false;   // and the whole header
      this.detectPad = false;   // 32 bits: the pad byte's values are looked at
      this.padVaries = false;
    }

    // ---- The trace ----

    get traceLines() { return this.traceLog.lines; }
    get traceCount() { return this.traceLog.count; }
    trace(line) { this.traceLog.add(line); }
    prefix() { return this.callTag === 0 ? 'section: ' : 'read ' + this.callTag + ': '; }
    record(id, args, u1, u2) {
      this.trace(() => this.prefix() + routineName(id) + '(' + args.join(', ') + ')' + userText(u1, u2));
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
      if (kind === Break.ScanLine) {
        const index = this.breaks++;
        this.lineOpen = false;
        if (this.stopped) answer = 1;
        else if (this.stopEvery && (index + 1) % this.stopEvery === 0) answer = 1;
        if (!this.sliceOver && now() >= this.deadline) this.sliceOver = true;
        if (this.sliceOver) answer = 1;
        if (answer === 1) this.stops++;
      } else if (kind === Break.SectionEnd) {
        this.sectionEnded = true;
        if (this.lineOpen) this.lastLineIncomplete = true;
        this.lineOpen = false;
      } else if (kind === Break.FileEnd) {
        this.fileEnded = true;
      }
      this.trace(() => this.prefix() + 'RtnBreak(' + breakName(kind) + ', ' + zero + ')' +
        (kind === Break.ScanLine ? ' -> ' + answer : '') + userText(u1, u2));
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
      this.trace(() => this.prefix() + 'RtnImageInfo' + text + userText(u1, u2));
    }

    onSectionType(args, u1, u2) {
      this.sectionType = args;
      this.record(Rtn.SectionType, args, u1, u2);
    }

    onPaletteBegin(u1, u2) {
      this.palette = [];
      this.record(Rtn.PaletteBegin, [], u1, u2);
    }

    onPaletteEntry(rgb, u1, u2) {
      if (this.palette) this.palette.push(rgb.map((c) => c & 0xff));
      this.record(Rtn.PaletteEntry, rgb, u1, u2);
    }

    onPaletteEnd(u1, u2) {
      this.record(Rtn.PaletteEnd, [], u1, u2);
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
        return s + ')' + userText(u1, u2);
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
      if (this.detectPad) x.web_pad_add(this.image, line);
      if (this.firstBytes) {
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
      if (!isSunRaster(h)) {
        this.state = 'error';
        this.message = 'not a Sun raster file (no magic number 0x59a66a95)';
        return false;
      }
      this.recognised = true;
      // The header's fields mean something.
      this.described = h.bytes >= 32;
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
      this.detectPad = depth === 32;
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

    cutShort() { return cutShort(this.header, this.fileSize); }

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
      if (this.detectPad) this.padVaries = x.web_pad_varies(this.image) === 1;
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
  }

  return { Decode, now };
});
