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
// time from the file read (its parts copied into the module as they came)
// to the view complete, dataset.doneMs to canvas#picture filled too, when
// the state follows.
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
    stage: $('stage'), view: $('view'), canvas: $('picture'), shown: $('shown'), about: $('about'),
    header: document.querySelector('header'), zoomButtons,
  });
  const about = new PageAbout({
    summary: $('summary'), palette: $('palette'), swatches: $('swatches'), portability: $('portability'),
    readers: $('readers'), info: $('info'),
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

  // What is painted of the view while the file decodes: at most every
  // PAINT_MS, since each paint costs the browser a frame of the canvas.
  const PAINT_MS = 60;
  // Rows of canvas#picture put in one task: small enough that a task stays
  // short on a slow processor.
  const FILL_BYTES = 2 << 20;

  function painter(d) {
    let painted = 0;
    let last = performance.now();
    return {
      // The view's rows made since the last paint; with force, whatever
      // the time.
      paint(force) {
        const t = performance.now();
        if (!force && t - last < PAINT_MS) return;
        const rows = d.viewRows;
        if (rows > painted) view.paintView(d.viewRgba(painted, rows), painted, rows);
        painted = rows;
        last = t;
      },
      // The view painted again from its first row (the pad byte turned out
      // to be last).
      restart() { painted = 0; },
    };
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
    const d0 = new RasHost.Decode(filter, file.size, {
      name: fileName, stopEvery: options.stopEvery, sliceMs: options.sliceMs, trace: true,
      traceLimit: options.traceLimit, pad: options.pad, view: view.viewLimit(),
    });
    current = d0;
    // The file is read in parts, each copied into the module as it comes:
    // no task holds the whole file.
    try {
      const reader = file.stream().getReader();
      let since = performance.now();
      for (;;) {
        const { done, value } = await reader.read();
        if (mine !== generation) {
          reader.cancel();
          d0.release();
          return;
        }
        if (done || !d0.put(value)) break;
        // Parts that come at once are copied in tasks of a slice's length.
        if (performance.now() - since > options.sliceMs) {
          await RasHost.nextTask();
          since = performance.now();
        }
      }
    } catch (e) {
      if (mine !== generation) return;
      d0.release();
      showMessage(fileName + ': cannot be read (' + e.message + ')', 'error');
      setState('error');
      return;
    }
    const t0 = performance.now();
    let paints = null;
    const d = await RasHost.decodeAsync(filter, d0, { buildLater: true }, {
      onCreate(decode) { current = decode; },
      onStart(decode) {
        paints = painter(decode);
        about.describe(decode);
        if (decode.building) view.show(decode.width, decode.height, decode.viewWidth, decode.viewHeight, fileName);
      },
      onSlice() { paints.paint(false); },
    });
    if (mine !== generation) {
      d.release();
      return;
    }
    current = null;
    const stale = () => {
      if (mine === generation) return false;
      d.release();
      return true;
    };
    let ms = performance.now() - t0;
    if (d.building && d.state !== 'error') {
      // The view complete: the rest of its rows, or all of them again when
      // the pad byte turned out to be last.
      if (d.repainted) paints.restart();
      paints.paint(true);
      ms = performance.now() - t0;
      await RasHost.nextTask();
      if (stale()) return;
      // Then canvas#picture, FILL_BYTES of rows a task.
      if (await fill(d, stale)) return;
      if (!(await view.filled()) || stale()) return;
    }
    about.describe(d, ms);
    about.showPortability(d.portability);
    await RasHost.nextTask();
    if (stale()) return;
    await about.showPalette(d.palette, RasHost.nextTask, () => mine !== generation);
    await RasHost.nextTask();
    if (stale()) return;
    about.showTrace(d);
    body.dataset.longestSlice = d.longestSlice.toFixed(2);
    body.dataset.longestStep = d.longestStep.toFixed(2);
    body.dataset.stepMs = d.stepMs.toFixed(1);
    body.dataset.slices = String(d.slices);
    body.dataset.decodeMs = ms.toFixed(1);
    body.dataset.doneMs = (performance.now() - t0).toFixed(1);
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

  // canvas#picture's rows, built from the lines the module kept and sent
  // FILL_BYTES of them a task.  True when another file took over meanwhile.
  async function fill(d, stale) {
    const step = Math.max(1, Math.floor(FILL_BYTES / d.rowBytes));
    for (let y = 0; y < d.height;) {
      const built = d.build(step);
      const y1 = Math.min(d.height, y + step, built ? d.height : d.rows);
      view.paint(d.rgba(y, y1), y, y1);
      y = y1;
      await RasHost.nextTask();
      if (stale()) return true;
    }
    return false;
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
    $('picture').toBlob((blob) => {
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
