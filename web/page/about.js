// The panel beside the picture: a summary in plain words, the colour map as
// swatches with their values written out, and behind disclosures what the
// filter reported and the call trace, for host authors.
(function (root) {
  'use strict';

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function fileSize(n) {
    if (n < 1000) return n + (n === 1 ? ' byte' : ' bytes');
    if (n < 1e6) return (n / 1e3).toFixed(1) + ' kB';
    if (n < 1e9) return (n / 1e6).toFixed(1) + ' MB';
    return (n / 1e9).toFixed(2) + ' GB';
  }

  // What the depth means for this file's pixels.
  function depthMeaning(d) {
    const depth = d.imageInfo ? d.imageInfo.bitsPerPixel : d.header ? d.header.depth : 0;
    const entries = d.palette ? d.palette.length : 0;
    if (depth <= 8 && entries)
      return entries + (entries === 1 ? ' colour' : ' colours') + ' from a colour map';
    switch (depth) {
      case 1: return 'bilevel';
      case 4: return '16 gray levels';
      case 8: return '256 gray levels';
      case 24: return 'true colour';
      case 32: return d.padVaries ? 'true colour with alpha' : 'true colour';
      default: return 'depth ' + depth;
    }
  }

  // "W × H pixels (, shown reduced to w × h), what the depth means,
  // compressed (run-length) or uncompressed, file size", or null when the
  // file has no header to describe.
  function summaryFacts(d) {
    if (!d.described || !d.width || !d.height) return null;
    const h = d.header;
    const w = d.imageWidth || d.width, ht = d.imageHeight || d.height;
    const reduced = w !== d.width || ht !== d.height;
    return w + ' × ' + ht + ' pixels, ' + (reduced ? 'shown reduced to ' + d.width + ' × ' + d.height + ', ' : '') +
      depthMeaning(d) + ', ' + (h.type === 2 ? 'compressed (run-length)' : 'uncompressed') + ', ' +
      fileSize(d.fileSize);
  }

  const hexBytes = (h) => [h.magic, h.width, h.height, h.depth].map((w) => (w >>> 0).toString(16).padStart(8, '0'))
    .join('').slice(0, 2 * Math.min(16, h.bytes)).replace(/(..)(?!$)/g, '$1 ');

  // The records, as the filter reported them.
  function records(d) {
    const rows = [['file', d.name + ', ' + d.fileSize + ' bytes']];
    if (d.header && !d.recognised)
      rows.push(['first bytes', (d.header.bytes ? hexBytes(d.header) : 'none') + ' (no magic number 0x59a66a95)']);
    if (!d.described) return rows;
    const h = d.header;
    rows.push(['header', h.width + ' × ' + h.height + ', depth ' + h.depth + ', length ' + h.length +
      ', type ' + h.type + ' (' + h.typeName + '), map type ' + h.mapType +
      ', map length ' + h.mapLength]);
    if (d.fileInfo)
      rows.push(['FileInfo', 'fileKind ' + d.fileInfo.fileKind + ', fileFlags 0x' +
        d.fileInfo.fileFlags.toString(16) + ', formatName "' + d.fileInfo.formatName + '"']);
    if (d.sectionType) rows.push(['section type', d.sectionType.join(', ')]);
    const ii = d.imageInfo;
    rows.push(['ImageInfo', ii
      ? 'recordSize ' + ii.recordSize + ', imageFlags 0x' + ii.imageFlags.toString(16) + ', imageWidth ' +
        ii.imageWidth + ', imageHeight ' + ii.imageHeight + ', unitWidth ' + ii.unitWidth +
        ', unitHeight ' + ii.unitHeight + ', bitsPerPixel ' + ii.bitsPerPixel + ', planeCount ' + ii.planeCount
      : 'none']);
    rows.push(['palette', d.palette ? d.palette.length + ' entries' : 'none']);
    if (ii && ii.bitsPerPixel === 32 && d.state)
      rows.push(['pad byte', (d.padLast ? 'last' : 'first') +
        (d.padOption === 'auto' ? ' (detected)' : ' (forced)')]);
    rows.push(['lines', d.linesDelivered + ' delivered, ' + d.readCalls + ' VwStreamRead calls, ' +
      d.stops + ' stops']);
    return rows;
  }

  const hex2 = (v) => v.toString(16).padStart(2, '0');
  const SWATCHES_A_TASK = 32;
  const MAX_SWATCHES = 256;

  class About {
    constructor(els) {
      Object.assign(this, els);  // summary, palette, swatches, portability, readers, info, trace
    }

    clear() {
      this.summary.textContent = '';
      this.swatches.textContent = '';
      this.palette.hidden = true;
      this.readers.textContent = '';
      this.measured.textContent = '';
      this.portability.hidden = true;
      this.info.textContent = '';
      this.trace.textContent = '';
    }

    // While the file is read or decoded.
    progress(name, text) {
      this.summary.textContent = '';
      this.summary.append(el('h2', name), el('p', text, 'timing'));
    }

    // Once the image is described, and again when it is finished (ms: the
    // time it took to show it).
    describe(d, ms) {
      this.summary.textContent = '';
      this.summary.append(el('h2', d.name));
      const facts = summaryFacts(d);
      if (facts) this.summary.append(el('p', facts, 'facts'));
      if (ms !== undefined && d.state !== 'error')
        this.summary.append(el('p', 'shown in ' + ms.toFixed(0) + ' ms', 'timing'));
      else if (ms === undefined)
        this.summary.append(el('p', 'Decoding …', 'timing'));
      this.info.textContent = '';
      for (const [label, text] of records(d)) this.info.append(el('dt', label), el('dd', text));

    }

    // The swatches, once the picture is shown, SWATCHES_A_TASK of them a
    // task (laying out a long colour map at once takes longer than a task
    // should).  `next` waits for the next task; `stale` tells that another
    // file has taken over.
    async showPalette(palette, next, stale) {
      this.swatches.textContent = '';
      this.palette.hidden = !palette || palette.length === 0;
      if (this.palette.hidden) return;
      // No pixel names an entry beyond the 256th (depth 8 at most).
      const shown = Math.min(palette.length, MAX_SWATCHES);
      for (let from = 0; from < shown; from += SWATCHES_A_TASK) {
        if (from) {
          await next();
          if (stale()) return;
        }
        // One element an entry: its chip is drawn from --c.
        const items = palette.slice(from, Math.min(shown, from + SWATCHES_A_TASK)).map(([r, g, b], k) => {
          const i = from + k;
          const li = document.createElement('li');
          li.style.setProperty('--c', 'rgb(' + r + ',' + g + ',' + b + ')');
          li.textContent = String(i).padStart(3, '\u2007') + ' #' + hex2(r) + hex2(g) + hex2(b);
          li.title = i + ': red ' + r + ', green ' + g + ', blue ' + b;
          return li;
        });
        this.swatches.append(...items);
      }
      if (palette.length > shown)
        this.swatches.append(el('li', '… and ' + (palette.length - shown) + ' more, which no pixel can name', 'more'));
    }

    // Where other readers of the format read this file differently.
    // measured: the readers the points were measured with.
    showPortability(notes, measured) {
      this.readers.textContent = '';
      for (const note of notes) this.readers.append(el('li', note.text));
      this.measured.textContent = measured ? measured.charAt(0).toUpperCase() + measured.slice(1) + '.' : '';
      this.portability.hidden = notes.length === 0;
    }

    showTrace(d) {
      let text = d.traceLines.join('\n');
      if (d.traceCount > d.traceLines.length)
        text += '\n... ' + (d.traceCount - d.traceLines.length) + ' more lines (trace=all shows them)';
      this.trace.textContent = text;
    }
  }

  root.PageAbout = About;
})(this);
