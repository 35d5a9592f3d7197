// What the tests of the browser viewer share: where things are, rashost as
// the reference, PAM pictures as RGBA, the files to try.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set (make check-web sets it)');
  return v;
}

const env = {
  rashost: need('RASHOST'),
  filter: need('RAS_FILTER'),
  web: need('RAS_WEB'),
  corpus: need('RAS_CORPUS'),
  samples: need('RAS_SAMPLES'),
  pictures: need('RAS_PICTURES'),
  edge: need('RAS_EDGE'),
  manifest: need('RAS_MANIFEST'),
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'rasweb-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

function rashost(args, cwd) {
  return spawnSync(env.rashost, args, {
    cwd, env: Object.assign({}, process.env, { RAS_FILTER: env.filter }),
    encoding: 'buffer', maxBuffer: 1 << 30,
  });
}

// A netpbm PAM picture (as rashost writes it) as RGBA bytes.
function pamToRgba(buf) {
  const head = {};
  let pos = 0;
  for (;;) {
    const nl = buf.indexOf(10, pos);
    const line = buf.subarray(pos, nl).toString('latin1');
    pos = nl + 1;
    if (line === 'ENDHDR') break;
    const [key, ...rest] = line.split(' ');
    head[key] = rest.join(' ');
  }
  const w = +head.WIDTH, h = +head.HEIGHT, depth = +head.DEPTH;
  const type = head.TUPLTYPE;
  const out = new Uint8Array(w * h * 4);
  const data = buf.subarray(pos);
  for (let i = 0; i < w * h; i++) {
    const o = 4 * i;
    if (type === 'BLACKANDWHITE') {
      out[o] = out[o + 1] = out[o + 2] = data[i] ? 255 : 0;
      out[o + 3] = 255;
    } else if (depth === 1 || depth === 2) {
      out[o] = out[o + 1] = out[o + 2] = data[depth * i];
      out[o + 3] = depth === 2 ? data[2 * i + 1] : 255;
    } else {
      out[o] = data[depth * i];
      out[o + 1] = data[depth * i + 1];
      out[o + 2] = data[depth * i + 2];
      out[o + 3] = depth === 4 ? data[4 * i + 3] : 255;
    }
  }
  return { width: w, height: h, rgba: out };
}

// rashost convert IN OUT.pam: the picture, or null with the status and the
// message when it refuses the file.  A file whose data ends early is written
// with status 6 and a note on stderr.
let counter = 0;
function reference(file, options) {
  const out = path.join(scratch, 'ref-' + counter++ + '.pam');
  const r = rashost(['convert', ...(options || []), file, out]);
  const stderr = r.stderr.toString();
  const partial = r.status === 6;
  if (r.status !== 0 && r.status !== 6) return { status: r.status, stderr, picture: null };
  const picture = pamToRgba(fs.readFileSync(out));
  fs.rmSync(out);
  return { status: r.status, stderr, partial, picture };
}

// rashost trace's lines for a file (run in its folder, as the golden traces
// are made).
function referenceTrace(file, stopEvery) {
  const args = ['trace'];
  if (stopEvery) args.push('--stop-every', String(stopEvery));
  args.push(path.basename(file));
  const r = rashost(args, path.dirname(file));
  const text = r.stdout.toString();
  return text ? text.replace(/\n$/, '').split('\n') : [];
}

// A picture of the project's generator (kind: colour, palette, gray, ...),
// encoded by netpbm's pnmtorast (encoder: -standard, -rle).
function made(kind, w, h, encoder) {
  const pic = spawnSync(env.pictures, [kind, String(w), String(h)], { maxBuffer: 1 << 30 });
  if (pic.status !== 0) throw new Error('pictures ' + kind + ' failed');
  const ras = spawnSync('pnmtorast', [encoder || '-standard'], { input: pic.stdout, maxBuffer: 1 << 30 });
  if (ras.status !== 0) throw new Error('pnmtorast failed');
  return scratchFile(kind + '-' + w + 'x' + h + (encoder === '-rle' ? '-rle' : '') + '.ras', ras.stdout);
}

// FNV-1a, 32 bits, of a picture's bytes.
function fnv1a32(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    h ^= bytes[i];
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

// Writes bytes to a scratch file and gives its path.
function scratchFile(name, bytes) {
  const p = path.join(scratch, name);
  fs.writeFileSync(p, bytes);
  return p;
}

function samples() {
  return fs.readdirSync(env.samples).filter((f) => f.endsWith('.ras')).sort()
    .map((f) => path.join(env.samples, f));
}

// The files of the differential corpus (tests/diff/make-corpus.sh): those of the
// encoders (ras/) and those written by the picture generator for the
// comparison with Pillow (pil/: depth 4, the pad byte last).
function corpus() {
  const files = [];
  for (const sub of ['ras', 'pil']) {
    const dir = path.join(env.corpus, sub);
    if (!fs.existsSync(dir)) throw new Error('no differential corpus in ' + dir);
    for (const f of fs.readdirSync(dir).sort()) if (f.endsWith('.ras')) files.push(path.join(dir, f));
  }
  if (files.length < 200) throw new Error('the corpus in ' + env.corpus + ' holds only ' + files.length + ' files');
  return files;
}

// The header words of a file, for making cut variants.
function mapEnd(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const mapLength = bytes.length >= 32 ? dv.getInt32(28, false) : 0;
  return 32 + Math.max(0, mapLength);
}

// A Sun raster header (and whatever follows) written by hand.
function header(words, rest) {
  const b = Buffer.alloc(32);
  words.forEach((w, i) => b.writeInt32BE(w | 0, 4 * i));
  return Buffer.concat([b, Buffer.from(rest || [])]);
}

module.exports = {
  env, scratch, rashost, pamToRgba, reference, referenceTrace, scratchFile, made, samples, corpus, fnv1a32,
  mapEnd, header,
};
