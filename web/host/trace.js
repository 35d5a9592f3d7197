// The call trace in rashost trace's format: names of routines and breaks,
// the lines of the module's log of file operations and routine calls, and a
// bounded list of lines.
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
    // Lines the module made (room() of them at most) and those it counted.
    addAll(lines, skipped) {
      for (const line of lines) this.lines.push(line);
      this.count += lines.length + skipped;
    }
    room() {
      return this.keep ? Math.max(0, Math.min(0x7fffffff, this.limit - this.lines.length)) : -1;
    }
  }

  // The module's log of file operations and output routine calls (see
  // webhost.cpp): records of [kind | words << 8, phase, callTag, payload].
  const PHASES = ['setup', 'open', 'section', 'read', 'close'];
  const phaseText = (phase, tag) => (PHASES[phase] === 'read' ? 'read ' + tag : PHASES[phase]);
  const prefix = (tag) => (tag === 0 ? 'section: ' : 'read ' + tag + ': ');

  function logLine(w, i) {
    const kind = w[i] & 0xff;
    const phase = w[i + 1];
    const tag = w[i + 2];
    const p = i + 3;
    const call = (id, args, u) => prefix(tag) + routineName(id) + '(' + args.join(', ') + ')' +
      userText(w[u], w[u + 1]);
    switch (kind) {
      case 1: return phaseText(phase, tag) + ': file read(' + (w[p] >>> 0) + ') -> ' + w[p + 1] + ', status ' + w[p + 2];
      case 2: return phaseText(phase, tag) + ': file seek(' + (w[p] >>> 0) + ', ' + w[p + 1] + ') -> status ' + w[p + 2];
      case 3: return phaseText(phase, tag) + ': file tell -> status ' + w[p] +
        (w[p] === 0 ? ', position ' + w[p + 1] : '');
      case 4: return prefix(tag) + 'RtnBreak(' + breakName(w[p]) + ', ' + w[p + 1] + ')' +
        (w[p] === Break.ScanLine ? ' -> ' + w[p + 2] : '') + userText(w[p + 3], w[p + 4]);
      case 5: return call(Rtn.SectionType, [w[p], w[p + 1], w[p + 2]], p + 3);
      case 6: {
        let text = '(null)';
        if (w[p]) {
          const f = w.slice(p + 1, p + 11);
          text = '(' + f[0] + ', 0x' + (f[1] >>> 0).toString(16) + ', ' + Array.from(f.slice(2)).join(', ') + ')';
          const r = new Uint8Array(Int32Array.from(w.slice(p + 11, p + 14)).buffer);
          if (r.some((b) => b !== 0)) text += ' reserved3' + Array.from(r, (b) => ' ' + b.toString(16).padStart(2, '0')).join('');
        }
        return prefix(tag) + 'RtnImageInfo' + text + userText(w[p + 14], w[p + 15]);
      }
      case 7: return call(Rtn.PaletteBegin, [], p);
      case 8: return call(Rtn.PaletteEntry, [w[p], w[p + 1], w[p + 2]], p + 3);
      case 9: return call(Rtn.PaletteEnd, [], p);
      case 10: return prefix(tag) + 'RtnScanLine(' + w[p] + ' bytes' +
        (w[p + 1] ? ', fnv1a ' + hex32(w[p + 2]) : '') + ')' + userText(w[p + 3], w[p + 4]);
      default: return 'log record ' + kind;
    }
  }

  // Every line of a log.
  function logLines(words) {
    const out = [];
    for (let i = 0; i < words.length; i += words[i] >>> 8) out.push(logLine(words, i));
    return out;
  }

  return { Rtn, Break, hex32, fnv1a32, routineName, breakName, userText, Trace, logLines, PHASES };
});
