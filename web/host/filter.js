// One instance of ras.wasm: views of its memory and the filter's entry
// points as VwGetRtns fills them.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const RTNS_VERSION = 29;
  const UTF8 = new TextDecoder('utf-8');
  // user1 names the stream (a key, as rashost's recorder uses).
  const KEY_BASE = 0x52410001;
  // FilterRtns slots of the entry points the host calls.
  const Slot = {
    StreamOpen: 0, StreamSection: 1, StreamRead: 2, GetInfo: 5, LocalUp: 8, AllocProc: 10,
    FreeProc: 11, SetUser: 12, SetSoRtn: 13, StreamClose: 14,
  };
  // What web_layout reports, by number.
  const Layout = { rtns: 2, fileInfo: 3 };

  const now = typeof performance !== 'undefined' && performance.now
    ? () => performance.now() : () => Date.now();

  // The module's import is the clock that ends a time slice; the file
  // operations and output routines are answered inside the module.
  class Filter {
    constructor() {
      this.keys = new Set();  // user1 values of the streams under way
      this.heap = null;
    }

    imports() {
      // The C library's formatting links its stdio, whose output calls the
      // module never makes; they are answered ENOSYS.
      const none = () => 52;
      return {
        host: { now },
        wasi_snapshot_preview1: { fd_close: none, fd_seek: none, fd_write: none },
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
      this.fileInfoSize = this.x.web_layout(Layout.fileInfo);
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

    // A string of the module's, UTF-8 (the file account's sentences).
    cString(ptr) {
      const u8 = this.u8();
      let end = ptr;
      while (u8[end]) end++;
      return UTF8.decode(u8.subarray(ptr, end));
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
      while (this.keys.has(key)) key = (key + 1) >>> 0;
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

  return { Filter, loadFilter, loadFilterSync, now };
});
