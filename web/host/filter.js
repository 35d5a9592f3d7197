// One instance of ras.wasm: the filter linked with the decode context that
// drives it (host/core) and the page's side of it (web/wasm), and views of
// its memory.  JavaScript calls the module's web_* functions alone.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const UTF8 = new TextDecoder('utf-8');

  const now = typeof performance !== 'undefined' && performance.now
    ? () => performance.now() : () => Date.now();

  // The module's import is the clock that ends a time slice; the file's
  // reads and the output routines are answered inside the module.
  class Filter {
    constructor() {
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
      return this;
    }

    // Views of the module's memory.  Growing the memory detaches the old
    // buffer, and a view of a detached buffer has no bytes: then the view
    // is made again.  (Asking the memory for its buffer on every call would
    // cost more than the call.)
    u8() {
      if (!this.heap || this.heap.byteLength === 0) this.heap = new Uint8Array(this.x.memory.buffer);
      return this.heap;
    }

    // A text the module returned: UTF-8 (the file account's sentences),
    // NUL-ended.
    text(ptr) {
      const n = this.x.web_text_bytes(ptr);
      return UTF8.decode(this.u8().subarray(ptr, ptr + n));
    }

    // The build date and time the filter reports.
    buildStamp() { return this.text(this.x.web_build_stamp()); }

    // Passes through the filter under way, of every file.
    passesOpen() { return this.x.web_passes_open(); }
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
