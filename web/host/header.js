// What a file's own 32-byte header says, read without the filter: the page
// needs the type (the filter's description has none) and decides from the
// file's size whether the header and the colour map are there at all.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.RasHost = Object.assign(root.RasHost || {}, factory());
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const SUN_MAGIC = 0x59a66a95;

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

  function isSunRaster(h) {
    return h.bytes >= 4 && h.magic === SUN_MAGIC;
  }

  function typeName(type) {
    return type === 2 ? 'byte-encoded' : type === 3 ? 'plain, red green blue' : 'plain';
  }

  // Why the file cannot hold its header or colour map, decided from its
  // size; '' when it can.
  function cutShort(h, fileSize) {
    if (h.bytes < 32) return 'the header is cut short (' + h.bytes + ' of 32 bytes)';
    // Three arrays of mapLength / 3 bytes; what is left over belongs to the
    // image data.
    const map = h.mapLength > 0 ? 3 * Math.floor(h.mapLength / 3) : 0;
    if (map && fileSize < 32 + map)
      return 'the colour map is cut short (' + (fileSize - 32) + ' of ' + map + ' bytes)';
    return '';
  }

  return { readHeader, isSunRaster, typeName, cutShort };
});
