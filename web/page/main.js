// The page: a file chosen, dropped or opened from the drop area is decoded by
// the JavaScript host in time slices and painted as its lines arrive.
//
// When a file is finished, document.body.dataset.state is 'done' (shown
// completely), 'partial' (the data ended early: the picture so far, the note
// in #message) or 'error' (nothing to show, the reason in #message); while
// it decodes it is 'decoding'.  #message holds rashost's words alone, after
// the file's name; #summary says what the file is.  dataset.longestSlice
// holds the longest slice in milliseconds (its calls into the filter and the
// painting after them; dataset.longestStep the calls alone, dataset.stepMs
// all calls together), dataset.slices their number, dataset.decodeMs the
// time from the file's bytes to the finished picture.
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
  const dropHelp = $('drop-help');
  const input = $('file');
  const message = $('message');
  const saveButton = $('save');
  const zoomButtons = [...document.querySelectorAll('#zoom button')];

  const view = new PageView({
    stage: $('stage'), view: $('view'), canvas: $('picture'), about: $('about'),
    header: document.querySelector('header'), zoomButtons,
  });
  const about = new PageAbout({
    summary: $('summary'), palette: $('palette'), swatches: $('swatches'), info: $('info'),
    trace: $('trace'),
  });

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

  // kind: 'error', 'note' or '' (nothing to say).
  function showMessage(text, kind) {
    message.textContent = text;
    message.dataset.kind = kind || '';
  }

  function decodeBase64(b64) {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  // On a touch screen there is nothing to drop a file from.
  const coarse = window.matchMedia('(pointer: coarse)');
  function prompt() {
    dropHelp.textContent = coarse.matches ? 'Tap here to choose a Sun raster file'
      : 'Drop a Sun raster file here, or click to choose one';
  }
  prompt();
  if (coarse.addEventListener) coarse.addEventListener('change', prompt);

  // Rows decoded but not painted yet.  Painting marks the canvas for the
  // next frame, which then copies the whole canvas for the screen: on a
  // large picture that copy costs more than the rows themselves, so the
  // rows go to the canvas at most every PAINT_MS, and at the end.
  const PAINT_MS = 60;
  let dirtyFrom = 0;
  let dirtyTo = 0;
  let lastPaint = 0;

  function paintSome(d, y0, y1) {
    if (dirtyTo <= dirtyFrom) dirtyFrom = y0;
    dirtyTo = y1;
    const t = performance.now();
    if (t - lastPaint < PAINT_MS) return;
    view.paint(d.rgba(dirtyFrom, dirtyTo), dirtyFrom, dirtyTo);
    dirtyFrom = dirtyTo;
    lastPaint = t;
  }

  async function open(file) {
    if (!filter) return;
    const mine = ++generation;
    if (current) current.cancel();
    current = null;
    fileName = file.name || 'picture';
    setState('decoding');
    showMessage('');
    saveButton.disabled = true;
    about.clear();
    about.progress(fileName, 'Reading …');
    view.show(0, 0);
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      if (mine !== generation) return;
      showMessage(fileName + ': cannot be read (' + e.message + ')', 'error');
      setState('error');
      return;
    }
    if (mine !== generation) return;
    const t0 = performance.now();
    const d = await RasHost.decodeAsync(filter, bytes, {
      name: fileName, stopEvery: options.stopEvery, sliceMs: options.sliceMs, trace: true,
      traceLimit: options.traceLimit, pad: options.pad,
    }, {
      onCreate(decode) { current = decode; },
      onStart(decode) {
        dirtyFrom = dirtyTo = 0;
        lastPaint = performance.now();
        about.describe(decode);
        if (decode.pixels) view.show(decode.width, decode.height);
      },
      onSlice(decode, y0, y1) { paintSome(decode, y0, y1); },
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
        const y1 = Math.min(d.height, y + step);
        view.paint(d.rgba(y, y1), y, y1);
        if (y1 < d.height) await RasHost.nextTask();
        if (mine !== generation) {
          d.release();
          return;
        }
      }
    }
    const ms = performance.now() - t0;
    about.describe(d, ms);
    about.showTrace(d);
    body.dataset.longestSlice = d.longestSlice.toFixed(2);
    body.dataset.longestStep = d.longestStep.toFixed(2);
    body.dataset.stepMs = d.stepMs.toFixed(1);
    body.dataset.slices = String(d.slices);
    body.dataset.decodeMs = ms.toFixed(1);
    if (d.state === 'error') {
      view.show(0, 0);
      showMessage(fileName + ': ' + d.message, 'error');
    } else {
      showMessage(d.message ? fileName + ': ' + d.message : '', 'note');
      saveButton.disabled = false;
    }
    d.release();
    setState(d.state);
  }

  // ---- Input: the chooser, the drop area, the keyboard ----

  function choose() {
    if (!input.disabled) input.click();
  }
  input.addEventListener('change', () => {
    if (input.files && input.files[0]) open(input.files[0]);
    input.value = '';
  });
  drop.addEventListener('click', choose);
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose();
    }
  });
  // A file dropped anywhere on the page is opened; the drop area shows that
  // it takes it.
  let dragDepth = 0;
  window.addEventListener('dragenter', (e) => {
    e.preventDefault();
    if (dragDepth++ === 0) body.classList.add('dragging');
  });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('dragleave', () => {
    if (--dragDepth <= 0) {
      dragDepth = 0;
      body.classList.remove('dragging');
    }
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    dragDepth = 0;
    body.classList.remove('dragging');
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files[0]) open(files[0]);
  });
  // Keys of an image viewer: F fits, 1 and 2 zoom, O opens.
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.target.closest('input, textarea')) return;
    const zoom = { f: 'fit', F: 'fit', 1: '1', 2: '2' }[e.key];
    if (zoom && !zoomButtons[0].disabled) view.setZoom(zoom);
    else if (e.key === 'o' || e.key === 'O') choose();
  });

  saveButton.addEventListener('click', () => {
    view.canvas.toBlob((blob) => {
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
    drop.removeAttribute('aria-disabled');
    for (const b of zoomButtons) b.disabled = false;
    body.dataset.filter = f.buildStamp();
    setState('ready');
  }, (e) => {
    showMessage('The decoder cannot be started: ' + e.message, 'error');
    setState('error');
  });
})();
