// The call trace in rashost trace's format: names of routines and breaks,
// the FNV-1a checksum of a line, and a bounded list of lines.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const Rtn = {
    Break: 5, SectionType: 18, ImageInfo: 26, PaletteBegin: 27, PaletteEntry: 28,
    PaletteEnd: 29, ScanLine: 30,
  };
  const Break = { FileEnd: 2, SectionEnd: 3, ScanLine: 8 };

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

  const ROUTINE_NAMES = new Map(Object.entries(Rtn).map(([name, id]) => [id, 'Rtn' + name]));
  const BREAK_NAMES = new Map(Object.entries(Break).map(([name, kind]) => [kind, 'Break' + name]));
  const routineName = (id) => ROUTINE_NAMES.get(id) || 'Rtn' + id;
  const breakName = (kind) => BREAK_NAMES.get(kind) || String(kind);
  const userText = (u1, u2) => ' user ' + hex32(u1) + ' ' + hex32(u2);

  // The lines of one stream: made only while kept, at most `limit` of them,
  // the rest counted.
  class Trace {
    constructor(keep, limit) {
      this.keep = keep;
      this.limit = limit === undefined ? Infinity : limit;
      this.lines = [];
      this.count = 0;
    }
    add(make) {
      if (!this.keep) return;
      this.count++;
      if (this.lines.length < this.limit) this.lines.push(make());
    }
  }

  return { Rtn, Break, hex32, fnv1a32, routineName, breakName, userText, Trace };
});
