// The call trace as the page keeps it: the lines the module makes with the
// shared trace code (host/core/trace_lines), at most so many of them, the
// rest counted.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // The lines of one stream: kept only when asked for, at most `limit` of
  // them, the rest counted.
  class Trace {
    constructor(keep, limit) {
      this.keep = keep;
      this.limit = limit === undefined ? Infinity : limit;
      this.lines = [];
      this.count = 0;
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

  return { Trace };
});
