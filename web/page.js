// The page: a file picked or dropped is decoded by the JavaScript host in
// time slices and painted on the canvas as its lines arrive.
//
// When a file is finished, document.body.dataset.state is 'done' (shown
// completely), 'partial' (the data ended early: the picture so far, the note
// in #message) or 'error' (nothing to show, the reason in #message); while
// it decodes it is 'decoding'.  dataset.longestSlice holds the longest slice
// in milliseconds (its calls into the filter and the painting after them;
// dataset.longestStep the calls alone, dataset.stepMs all calls together),
// dataset.slices their number, dataset.decodeMs the time
// from the file's bytes to the finished picture.
//
// The query string takes options for scripting and tests: stop-every=N
// answers 1 to every Nth BreakScanLine as rashost's --stop-every does;
// slice=MS sets the slice length (default 8); trace=all shows the whole call
// trace (by default the first lines only); pad=first|last forces where the
// pad byte of a 32-bit pixel lies.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const drop = $('drop');
  const input = $('file');
  const canvas = $('picture');
  const frame = $('frame');
  const message = $('message');
  const info = $('info');
  const swatches = $('swatches');
  const traceBox = $('trace');
  const saveButton = $('save');
  const zoomButton = $('zoom');
  const ctx = canvas.getContext('2d');

  const params = new URLSearchParams(location.search);
  const options = {
    stopEvery: Math.max(0, parseInt(params.get('stop-every') || '0', 10) || 0),
    sliceMs: params.has('slice') ? Number(params.get('slice')) : 8,
    traceLimit: params.get('trace') === 'all' ? Infinity : 2000,
    pad: ['first', 'last'].includes(params.get('pad')) ? params.get('pad') : 'auto',
  };

  let filter = null;
  let current = null;      // the Decode under way
  let generation = 0;      // bumped by each new file
  let fileName = 'picture';

  function setState(state) {
    body.dataset.state = state;
  }

  function showMessage(text) {
    message.textContent = text;
  }

  function decodeBase64(b64) {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function showInfo(d) {
    info.textContent = '';
    for (const [label, text] of d.describe()) {
      const dt = document.createElement('dt');
      dt.textContent = label;
      const dd = document.createElement('dd');
      dd.textContent = text;
      info.append(dt, dd);
    }
    if (d.naturalKind) {
      const dt = document.createElement('dt');
      dt.textContent = 'pixels';
      const dd = document.createElement('dd');
      dd.textContent = d.naturalKind;
      info.append(dt, dd);
    }
  }

  function showPalette(d) {
    swatches.textContent = '';
    if (!d.palette) return;
    d.palette.forEach(([r, g, b], i) => {
      const s = document.createElement('span');
      s.style.background = 'rgb(' + r + ',' + g + ',' + b + ')';
      s.title = i + ': ' + r + ', ' + g + ', ' + b;
      swatches.append(s);
    });
  }

  function showTrace(d) {
    let text = d.traceLines.join('\n');
    if (d.traceCount > d.traceLines.length)
      text += '\n... ' + (d.traceCount - d.traceLines.length) + ' more lines (trace=all shows them)';
    traceBox.textContent = text;
  }

  // Rows decoded but not painted yet.  Painting marks the canvas for the
  // next frame, which then copies the whole canvas for the screen: on a
  // large picture that copy costs more than the rows themselves, so the
  // rows go to the canvas at most every PAINT_MS, and at the end.
  const PAINT_MS = 60;
  let dirtyFrom = 0;
  let dirtyTo = 0;
  let lastPaint = 0;

  function paintSome(d, y0, y1, force) {
    if (dirtyTo <= dirtyFrom) dirtyFrom = y0;
    dirtyTo = y1;
    const t = performance.now();
    if (!force && t - lastPaint < PAINT_MS) return;
    paint(d, dirtyFrom, dirtyTo);
    dirtyFrom = dirtyTo;
    lastPaint = t;
  }

  function paint(d, y0, y1) {
    if (y1 <= y0 || canvas.width !== d.width) return;
    const bytes = d.rgba(y0, y1);
    const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
    ctx.putImageData(new ImageData(pixels, d.width, y1 - y0), 0, y0);
  }

  async function open(file) {
    const mine = ++generation;
    if (current) current.cancel();
    current = null;
    fileName = file.name || 'picture';
    setState('decoding');
    showMessage('Reading ' + fileName + ' …');
    saveButton.disabled = true;
    info.textContent = '';
    swatches.textContent = '';
    traceBox.textContent = '';
    canvas.width = 0;
    canvas.height = 0;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      if (mine !== generation) return;
      showMessage(fileName + ': cannot be read (' + e.message + ')');
      setState('error');
      return;
    }
    if (mine !== generation) return;
    showMessage('Decoding ' + fileName + ' …');
    const t0 = performance.now();
    const d = await RasHost.decodeAsync(filter, bytes, {
      name: fileName, stopEvery: options.stopEvery, sliceMs: options.sliceMs, trace: true,
      traceLimit: options.traceLimit, pad: options.pad,
    }, {
      onCreate(decode) { current = decode; },
      onStart(decode) {
        dirtyFrom = dirtyTo = 0;
        lastPaint = performance.now();
        showInfo(decode);
        showPalette(decode);
        if (decode.pixels) {
          canvas.width = decode.width;
          canvas.height = decode.height;
        }
      },
      onSlice(decode, y0, y1) { paintSome(decode, y0, y1, false); },
    });
    if (mine !== generation) {
      d.release();
      return;
    }
    current = null;
    // What is left to paint: every row when the pad byte turned out to be
    // last, else the rows held back and those padded at the end; up to
    // 16 MB of them per task.
    if (d.pixels) {
      const from = d.repainted ? 0 : dirtyTo > dirtyFrom ? dirtyFrom : d.linesShown;
      const step = Math.max(1, Math.floor((16 << 20) / d.rowBytes));
      for (let y = from; y < d.height; y += step) {
        paint(d, y, Math.min(d.height, y + step));
        if (y + step < d.height) await RasHost.nextTask();
        if (mine !== generation) {
          d.release();
          return;
        }
      }
    }
    const ms = performance.now() - t0;
    showInfo(d);
    showTrace(d);
    body.dataset.longestSlice = d.longestSlice.toFixed(2);
    body.dataset.longestStep = d.longestStep.toFixed(2);
    body.dataset.stepMs = d.stepMs.toFixed(1);
    body.dataset.slices = String(d.slices);
    body.dataset.decodeMs = ms.toFixed(1);
    if (d.state === 'error') {
      canvas.width = 0;
      canvas.height = 0;
      showMessage(fileName + ': ' + d.message);
    } else {
      showMessage(d.message ? fileName + ': ' + d.message
        : fileName + ': ' + d.width + ' x ' + d.height + ', shown in ' + ms.toFixed(0) + ' ms');
      saveButton.disabled = false;
    }
    d.release();
    setState(d.state);
  }

  // ---- Input: the picker, the drop zone, the keyboard ----

  input.addEventListener('change', () => {
    if (input.files && input.files[0]) open(input.files[0]);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.target === drop && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      input.click();
    }
  });
  for (const type of ['dragenter', 'dragover']) {
    drop.addEventListener(type, (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
  }
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files[0]) open(files[0]);
  });
  // A file dropped beside the zone is not opened by the browser instead.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  zoomButton.addEventListener('click', () => {
    const actual = frame.classList.toggle('actual');
    frame.classList.toggle('fit', !actual);
    zoomButton.setAttribute('aria-pressed', String(actual));
    zoomButton.textContent = actual ? 'Zoom: 100 %' : 'Zoom: fit to window';
  });

  saveButton.addEventListener('click', () => {
    canvas.toBlob((blob) => {
      if (!blob) return;
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = fileName.replace(/\.[^.]*$/, '') + '.png';
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  });

  // ---- Start: the module is inlined, so this works from file:// too ----

  RasHost.loadFilter(decodeBase64(RAS_WASM_BASE64)).then((f) => {
    filter = f;
    input.disabled = false;
    zoomButton.disabled = false;
    body.dataset.filter = f.buildStamp();
    showMessage('Ready: drop a Sun raster file or choose one.');
    setState('ready');
  }, (e) => {
    showMessage('The decoder cannot be started: ' + e.message);
    setState('error');
  });
})();
