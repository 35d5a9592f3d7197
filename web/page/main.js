// The page: files chosen, dropped, opened from the drop area or by address
// (?url=) are decoded by the JavaScript host in time slices and painted as
// their lines arrive; several files are kept in order and each is decoded
// when it is shown.
//
// When a file is finished, document.body.dataset.state is 'done' (shown
// completely), 'partial' (the data ended early: the picture so far, the
// padding marked, the note in #message) or 'error' (not shown: "Could not
// open NAME: reason" in #message, the picture shown before it kept); while
// it decodes it is 'decoding', #busy says "Opening NAME …" and
// progress#progress runs over reading and decoding together, at its maximum
// once #view is complete.  A note in #message is rashost's words after
// "NAME: "; #summary says what the file is.  dataset.longestSlice holds the
// longest slice in milliseconds (its calls into the filter and the painting
// after them; dataset.longestStep the calls alone, dataset.stepMs all calls
// together), dataset.slices their number, dataset.decodeMs the time from the
// file read (its parts copied into the module as they came) to the view
// complete, dataset.doneMs to canvas#picture filled too, when the state
// follows; dataset.firstPixelsMs the time from the file chosen to the first
// rows painted.
//
// The query string takes options for scripting and tests: url=ADDRESS opens
// that file; stop-every=N answers 1 to every Nth BreakScanLine as rashost's
// --stop-every does; slice=MS sets the slice length (default 8); trace=all
// shows the whole call trace (by default the first lines only);
// pad=first|last forces where the pad byte of a 32-bit pixel lies.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const drop = $('drop');
  const dropHelp = $('drop-help');
  const input = $('file');
  const message = $('message');
  const saveButton = $('save');
  const copyButton = $('copy');
  const busy = $('busy');
  const busyText = $('busy-text');
  const progress = $('progress');
  const toastBox = $('toast');
  const keys = $('keys');
  const zoomButtons = [...document.querySelectorAll('#zoom button[data-zoom]')];
  const zoomControls = [...document.querySelectorAll('#zoom button')];
  const TITLE = document.title;

  const view = new PageView({
    stage: $('stage'), stageBox: $('stage-box'), view: $('view'), canvas: $('picture'), shown: $('shown'),
    mark: $('padding-mark'), about: $('about'), header: document.querySelector('header'), level: $('level'),
    zoomButtons, zoomIn: $('zoom-in'), zoomOut: $('zoom-out'),
  });
  const about = new PageAbout({
    summary: $('summary'), palette: $('palette'), swatches: $('swatches'), portability: $('portability'),
    readers: $('readers'), measured: $('measured'), info: $('info'),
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
  let readersMeasured = '';
  let current = null;      // the Decode under way
  let generation = 0;      // bumped by each new file
  let files = [];          // the files chosen or dropped together, in order
  let index = 0;           // the one shown
  let shownName = '';      // the file whose picture is shown

  function setState(state) {
    body.dataset.state = state;
  }

  // kind: 'error', 'note' or '' (nothing to say).
  function showMessage(text, kind) {
    message.textContent = text;
    message.dataset.kind = kind || '';
  }

  // A word on what a button did, for a few seconds.
  let toastTimer = 0;
  function toast(text) {
    toastBox.textContent = text;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { toastBox.textContent = ''; }, 3000);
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
    dropHelp.textContent = coarse.matches ? 'Choose files'
      : 'Drop Sun raster files here, or click to choose';
  }
  prompt();
  if (coarse.addEventListener) coarse.addEventListener('change', prompt);

  // What is painted of the view while the file decodes: at most every
  // PAINT_MS, since each paint costs the browser a frame of the canvas.
  const PAINT_MS = 60;
  // Rows of canvas#picture put in one task: small enough that a task stays
  // short on a slow processor.
  const FILL_BYTES = 1 << 20;
  // The most of the file read at once.
  const READ_BYTES = 1 << 20;
  // progress#progress: reading takes the first part, decoding the rest.
  const READ_PART = 0.3;

  function setProgress(fraction) {
    progress.value = Math.round(progress.max * Math.min(1, Math.max(0, fraction)));
  }

  let chosenAt = 0;    // when the file under way was chosen
  let firstPixels = 0; // ms from then to its first rows painted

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
        if (rows > painted) {
          view.paintView(d.viewRgba(painted, rows), painted, rows);
          if (!painted && !firstPixels) firstPixels = t - chosenAt;
        }
        painted = rows;
        last = t;
        if (d.viewHeight) setProgress(READ_PART + (1 - READ_PART) * rows / d.viewHeight);
      },
      // The view painted again from its first row (the pad byte turned out
      // to be last).
      restart() { painted = 0; },
    };
  }

  function enableTools(on) {
    saveButton.disabled = !on;
    copyButton.disabled = !on || !(navigator.clipboard && window.ClipboardItem);
  }

  // The file could not be opened: the picture shown before stays.
  function failed(name, reason) {
    busy.hidden = true;
    if (!body.hasAttribute('data-shown')) document.title = TITLE;
    showMessage('Could not open ' + name + ': ' + reason, 'error');
    setState('error');
  }

  async function open(file) {
    if (!filter) return;
    const mine = ++generation;
    if (current) current.cancel();
    current = null;
    const name = file.name || 'picture';
    chosenAt = performance.now();
    // The room for the view, read before the page changes (reading it
    // after would lay the page out in this task).
    const viewLimit = view.viewLimit();
    firstPixels = 0;
    setState('decoding');
    showMessage('');
    busyText.textContent = 'Opening ' + name + ' …';
    progress.value = 0;
    busy.hidden = false;
    about.clear();
    about.progress(name, 'Reading …');
    const d0 = new RasHost.Decode(filter, file.size, {
      name, stopEvery: options.stopEvery, sliceMs: options.sliceMs, trace: true,
      traceLimit: options.traceLimit, pad: options.pad, view: viewLimit,
    });
    current = d0;
    // The file is read in parts, each copied into the module as it comes:
    // no task holds the whole file.
    try {
      // Into one buffer of our own where the browser reads files that way:
      // a new buffer for every part makes garbage of the whole file, and
      // collecting it makes long tasks.
      const stream = file.stream();
      let reader = null;
      let buffer = null;
      try {
        reader = stream.getReader({ mode: 'byob' });
        buffer = new ArrayBuffer(READ_BYTES);
      } catch (e) {
        reader = stream.getReader();
      }
      let since = performance.now();
      let read = 0;
      for (;;) {
        const { done, value } = buffer ? await reader.read(new Uint8Array(buffer, 0, READ_BYTES))
          : await reader.read();
        if (buffer && value) buffer = value.buffer;
        if (mine !== generation) {
          reader.cancel();
          d0.release();
          return;
        }
        if (done || !d0.put(value)) break;
        read += value.length;
        // Parts that come at once are copied in tasks of a slice's length.
        if (performance.now() - since > options.sliceMs) {
          if (file.size) setProgress(READ_PART * read / file.size);
          await RasHost.nextTask();
          since = performance.now();
        }
      }
    } catch (e) {
      if (mine !== generation) return;
      d0.release();
      failed(name, 'it cannot be read (' + e.message + ')');
      return;
    }
    setProgress(READ_PART);
    const t0 = performance.now();
    let paints = null;
    let began = false;
    const d = await RasHost.decodeAsync(filter, d0, { buildLater: true }, {
      onCreate(decode) { current = decode; },
      onStart(decode) {
        paints = painter(decode);
        // The panel's facts in a task of their own, after the stage's.
        RasHost.nextTask().then(() => {
          if (mine === generation && !decode.state) about.describe(decode);
        });
        if (decode.building) {
          // The new picture takes the stage, in Fit.
          began = true;
          shownName = name;
          enableTools(false);
          view.show(decode.width, decode.height, decode.viewWidth, decode.viewHeight, name,
            { width: decode.imageWidth, height: decode.imageHeight });
          document.title = name + ' (' + decode.imageWidth + ' × ' + decode.imageHeight + ')';
        }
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
      setProgress(1);
      if (d.state === 'partial' && d.imageHeight) view.markPadding(Math.min(d.linesDelivered, d.imageHeight) / d.imageHeight);
      ms = performance.now() - t0;
      await RasHost.nextTask();
      if (stale()) return;
      // Then canvas#picture, FILL_BYTES of rows a task.
      if (await fill(d, stale)) return;
      if (!(await view.filled()) || stale()) return;
      // The stage laid out again took this task; the panel takes the next.
      await RasHost.nextTask();
      if (stale()) return;
    }
    busy.hidden = true;
    about.describe(d, ms);
    about.showPortability(d.portability, readersMeasured);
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
    body.dataset.firstPixelsMs = firstPixels.toFixed(1);
    const state = d.state;
    if (state === 'error') {
      // A picture begun and given up is not kept.
      if (began) {
        view.show(0, 0);
        shownName = '';
      }
      d.release();
      failed(name, d.message);
      return;
    }
    showMessage(d.message ? name + ': ' + d.message : '', 'note');
    enableTools(true);
    d.release();
    setState(state);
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

  // ---- Several files ----

  const filesBox = $('files');
  const prevButton = $('prev');
  const nextButton = $('next');
  const count = $('count');

  function showFiles() {
    filesBox.hidden = files.length < 2;
    count.textContent = (index + 1) + ' of ' + files.length;
    prevButton.disabled = index <= 0;
    nextButton.disabled = index >= files.length - 1;
  }

  function openFiles(list) {
    if (!list.length || !filter) return;
    files = list;
    index = 0;
    showFiles();
    open(files[0]);
  }

  function go(step) {
    const i = index + step;
    if (i < 0 || i >= files.length) return false;
    index = i;
    showFiles();
    open(files[i]);
    return true;
  }
  prevButton.addEventListener('click', () => go(-1));
  nextButton.addEventListener('click', () => go(1));

  // ---- Open by address ----

  async function openAddress(address) {
    let url;
    try {
      url = new URL(address, location.href);
    } catch (e) {
      failed(address, 'it is not an address');
      return;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop() || '') || url.hostname || 'picture';
    setState('decoding');
    busyText.textContent = 'Opening ' + name + ' …';
    progress.removeAttribute('value');
    busy.hidden = false;
    let blob;
    try {
      const response = await fetch(url);
      if (!response.ok) {
        failed(name, 'the server answered ' + response.status + (response.statusText ? ' ' + response.statusText : ''));
        return;
      }
      blob = await response.blob();
    } catch (e) {
      failed(name, 'the browser may not fetch ' + url.href + ' from this page (' + e.message + ')');
      return;
    }
    openFiles([new File([blob], name)]);
  }

  // ---- Save and copy ----

  function pictureBlob() {
    return new Promise((resolve, reject) => $('picture').toBlob((b) => (b ? resolve(b) : reject(new Error('no picture'))), 'image/png'));
  }
  const pngName = () => (shownName || 'picture').replace(/\.[^.]*$/, '') + '.png';

  saveButton.addEventListener('click', () => {
    pictureBlob().then((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = pngName();
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, () => {});
  });

  async function copyPicture() {
    if (copyButton.disabled) return;
    try {
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': pictureBlob() })]);
      toast('Copied ' + shownName + ' as PNG');
    } catch (e) {
      toast('Could not copy the picture: ' + e.message);
    }
  }
  copyButton.addEventListener('click', copyPicture);

  // ---- The panel and the full screen ----

  const panelButton = $('panel-toggle');
  function setPanel(shown) {
    body.classList.toggle('no-panel', !shown);
    panelButton.setAttribute('aria-expanded', String(shown));
    try { localStorage.setItem('ras-viewer-panel', shown ? 'shown' : 'hidden'); } catch (e) { /* no storage */ }
    view.layout();
  }
  let panelKept = null;
  try { panelKept = localStorage.getItem('ras-viewer-panel'); } catch (e) { /* no storage */ }
  if (panelKept === 'hidden') setPanel(false);
  panelButton.addEventListener('click', () => setPanel(body.classList.contains('no-panel')));

  const fullButton = $('fullscreen');
  if (!document.fullscreenEnabled) fullButton.hidden = true;
  function toggleFullscreen() {
    if (!document.fullscreenEnabled) return;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }
  fullButton.addEventListener('click', toggleFullscreen);
  document.addEventListener('fullscreenchange', () => {
    fullButton.setAttribute('aria-pressed', String(!!document.fullscreenElement));
    view.layout();
  });

  // ---- Input: the chooser, the drop area, the keyboard ----

  function choose() {
    if (!input.disabled) input.click();
  }
  input.addEventListener('change', () => {
    if (input.files && input.files.length) openFiles([...input.files]);
    input.value = '';
  });
  drop.addEventListener('click', choose);
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose();
    }
  });
  // Files dropped anywhere on the page are opened; the drop area shows that
  // it takes them.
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
    const list = e.dataTransfer && e.dataTransfer.files;
    if (list && list.length) openFiles([...list]);
  });

  // The keys of an image viewer (listed in #keys).  Letters are taken
  // unless a text field has the focus; the arrows and the page keys only
  // when no control has it, so that they still work the controls.
  const PAN_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'];
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.altKey) return;
    const t = e.target;
    if (t.closest && t.closest('input, textarea, select, [contenteditable]')) return;
    if (e.ctrlKey || e.metaKey) {
      // Ctrl+C copies the picture when no text is selected.
      const selected = String(window.getSelection ? window.getSelection() : '');
      if ((e.key === 'c' || e.key === 'C') && !selected && !copyButton.disabled) {
        e.preventDefault();
        copyPicture();
      }
      return;
    }
    const free = t === document.body || t === document.documentElement || t.id === 'stage' || t.id === 'view';
    if (PAN_KEYS.includes(e.key)) {
      if (!free || !body.hasAttribute('data-shown')) return;
      if (view.keyPan(e.key)) e.preventDefault();
      else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && go(e.key === 'ArrowLeft' ? -1 : 1)) e.preventDefault();
      return;
    }
    const picture = body.hasAttribute('data-shown');
    let done = true;
    switch (e.key) {
      case '+': case '=': if (picture) view.step(1); break;
      case '-': case '_': if (picture) view.step(-1); break;
      case '0': case 'f': case 'F': if (picture) view.setZoom('fit'); break;
      case '1': case '2': if (picture) view.setZoom(e.key); break;
      case 'o': case 'O': choose(); break;
      case 'i': case 'I': setPanel(body.classList.contains('no-panel')); break;
      case 'm': case 'M': toggleFullscreen(); break;
      case '?': keys.open = !keys.open; break;
      case 'Escape': if (keys.open) keys.open = false; else done = false; break;
      default: done = false;
    }
    if (done) e.preventDefault();
  });

  // ---- Start: the module is inlined, so this works from file:// too ----

  RasHost.loadFilter(decodeBase64(RAS_WASM_BASE64)).then(async (f) => {
    filter = f;
    if (f.x.web_readers_measured) readersMeasured = f.text(f.x.web_readers_measured());
    input.disabled = false;
    drop.removeAttribute('aria-disabled');
    for (const b of zoomControls) b.disabled = false;
    body.dataset.filter = f.buildStamp();
    // A few small pictures first, in slices, so that the first file runs
    // on the module's compiled code; a file chosen meanwhile stops them.
    // The page is 'ready' after them.
    await RasHost.warmUp(f, () => generation !== 0);
    if (generation !== 0) return;
    setState('ready');
    if (params.get('url')) openAddress(params.get('url'));
  }, (e) => {
    showMessage('The decoder cannot be started: ' + e.message, 'error');
    setState('error');
  });
})();
