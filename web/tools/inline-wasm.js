// Writes ras.wasm into a classic script as base64, so that the page needs no
// fetch of a separate file (which file:// does not allow).
//
//   node web/tools/inline-wasm.js ras.wasm ras-wasm.js
'use strict';
const fs = require('fs');
const [input, output] = process.argv.slice(2);
const b64 = fs.readFileSync(input).toString('base64');
fs.writeFileSync(output, '// ras.wasm, inlined as base64 (made by web/tools/inline-wasm.js).\n' +
  'var RAS_WASM_BASE64 = "' + b64 + '";\n');
