// One instance of ras.wasm: the module's imports (the host's file operations
// and output routines, passed on to the stream they belong to), views of its
// memory, and the filter's entry points as VwGetRtns fills them.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const RTNS_VERSION = 29;
  // user1 names the stream (a key, as rashost's recorder uses).
  const KEY_BASE = 0x52410001;
  // FilterRtns slots of the entry points the host calls.
  const Slot = {
    StreamOpen: 0, StreamSection: 1, StreamRead: 2, GetInfo: 5, LocalUp: 8, AllocProc: 10,
    FreeProc: 11, SetUser: 12, SetSoRtn: 13, StreamClose: 14,
  };
  // What web_layout reports, by number.
  const Layout = { rtns: 2, fileInfo: 3, lineSize: 4, lineBufSize: 5, lineBuf: 6 };

  // Streams are told apart by user1 (output routines) and by the handle's
  // address (file operations).
  class Filter {
    constructor() {
      this.streams = new Map();  // user1 -> stream
      this.files = new Map();    // handle address -> stream
      this.heap = null;
    }

    imports() {
      const byFile = (h) => this.files.get(h >>> 0);
      const byUser = (u1) => this.streams.get(u1 >>> 0);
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
            if (d) d.onSectionType([kind | 0, a | 0, b | 0], u1 >>> 0, u2 >>> 0);
          },
          rtn_image_info: (info, u1, u2) => {
            const d = byUser(u1);
            if (d) d.onImageInfo(info >>> 0, u1 >>> 0, u2 >>> 0);
          },
          rtn_palette_begin: (u1, u2) => {
            const d = byUser(u1);
            if (d) d.onPaletteBegin(u1 >>> 0, u2 >>> 0);
          },
          rtn_palette_entry: (r, g, b, u1, u2) => {
            const d = byUser(u1);
            if (d) d.onPaletteEntry([r | 0, g | 0, b | 0], u1 >>> 0, u2 >>> 0);
          },
          rtn_palette_end: (u1, u2) => {
            const d = byUser(u1);
            if (d) d.onPaletteEnd(u1 >>> 0, u2 >>> 0);
          },
          rtn_scan_line: (line, u1, u2) => {
            const d = byUser(u1);
            if (d) d.onScanLine(line >>> 0, u1 >>> 0, u2 >>> 0);
          },
        },
      };
    }

    attach(instance) {
      this.x = instance.exports;
      if (this.x._initialize) this.x._initialize();
      const table = this.x.__indirect_function_table;
      // The entry table, filled by VwGetRtns as any host fills it.
      const rtnsPtr = this.x.web_alloc(this.x.web_layout(Layout.rtns));
      this.x.VwGetRtns(rtnsPtr, RTNS_VERSION);
      const dv = this.view();
      this.rtns = {};
      for (const [name, slot] of Object.entries(Slot))
        this.rtns[name] = table.get(dv.getUint32(rtnsPtr + 4 * slot, true));
      this.x.web_free(rtnsPtr);
      this.layout = {};
      for (const name of ['fileInfo', 'lineSize', 'lineBufSize', 'lineBuf'])
        this.layout[name] = this.x.web_layout(Layout[name]);
      return this;
    }

    // Views of the module's memory.  Growing the memory detaches the old
    // buffer, and a view of a detached buffer has no bytes: then the views
    // are made again.  (Asking the memory for its buffer on every call would
    // cost more than the call.)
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

  return { Filter, loadFilter, loadFilterSync };
});
