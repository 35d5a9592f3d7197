// The shown picture: #view in #stage, sized to the zoom, and the ways to
// zoom and move it.  In Fit a picture is shrunk to the stage but never
// enlarged; it is drawn smoothly at 100 % and below and with square pixels
// above.  Zooming keeps the picture's point under the pointer (or the
// pinch's centre, or the stage's centre for the keys) where it is, held for
// the whole gesture; a picture larger than the stage is moved by dragging
// (a press that moves 4 px or more), a finger, the wheel and the keys.
//
// While the file decodes, canvas#shown shows it, painted as the lines
// arrive at the size shown in Fit (the module reduces the lines), so that
// the browser never draws the whole picture for a frame; a picture shrunk
// to fit stays there.  canvas#picture (page/picture.js) holds the picture at
// full resolution once it is filled, for the zoomed views.
(function (root) {
  'use strict';

  const PADDING = 8;       // #stage's padding, px
  const DRAG_PX = 4;       // a press that moves this far is a drag
  const MAX_SCALE = 16;    // 1600 %
  const LADDER = [0.05, 0.1, 0.125, 1 / 6, 0.25, 1 / 3, 0.5, 2 / 3, 1, 1.5, 2, 3, 4, 6, 8, 12, 16];
  const GESTURE_MS = 400;  // wheel events this close are one gesture
  const EPS = 1e-6;

  class View {
    constructor(els) {
      // stage, stageBox, view, canvas, shown, mark, about, header, level,
      // zoomButtons (Fit, 100 %, 200 %), zoomIn, zoomOut
      Object.assign(this, els);
      this.fit = true;
      this.scale = 1;
      this.width = 0;
      this.height = 0;
      this.picture = new root.PagePicture(this.canvas);
      this.shownCtx = this.shown.getContext('2d');
      this.complete = false;  // canvas#picture is filled
      this.reduced = null;    // { width, height }: the file's size, when the picture is smaller
      this.onChange = null;   // called after each zoom or layout
      const relayout = () => this.layout();
      window.addEventListener('resize', relayout);
      if (typeof ResizeObserver === 'function') new ResizeObserver(relayout).observe(this.header);
      for (const b of this.zoomButtons) b.addEventListener('click', () => this.setZoom(b.dataset.zoom));
      this.zoomIn.addEventListener('click', () => this.step(1));
      this.zoomOut.addEventListener('click', () => this.step(-1));
      this.stage.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
      this.pointers = new Map();
      this.press = null;
      this.pinch = null;
      for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'])
        this.stage.addEventListener(type, (e) => this.pointer(e));
      this.stage.addEventListener('scroll', () => this.changed());
      this.layout();
    }

    // The largest view worth making for a picture: the space in Fit, in the
    // screen's own pixels.
    viewLimit() {
      const space = this.space();
      const dpr = window.devicePixelRatio || 1;
      return { width: Math.max(1, Math.floor(space.width * dpr)), height: Math.max(1, Math.floor(space.height * dpr)) };
    }

    // A new picture of this size, not painted yet (0 x 0: none), the size
    // of its view, and the file's own size when the picture is reduced.
    // It opens in Fit.
    show(width, height, viewWidth, viewHeight, label, fileSize) {
      this.width = width;
      this.height = height;
      if (width && height) this.picture.begin(width, height);
      else this.picture.clear();
      this.reducedView = viewWidth < width || viewHeight < height;
      this.reduced = fileSize && (fileSize.width !== width || fileSize.height !== height) ? fileSize : null;
      this.shown.width = width ? viewWidth : 0;
      this.shown.height = height ? viewHeight : 0;
      this.complete = false;
      this.fit = true;
      this.markPadding(null);
      this.view.setAttribute('aria-label', label || 'the picture');
      if (width && height) document.body.dataset.shown = '';
      else delete document.body.dataset.shown;
      this.layout();
    }

    // Rows y0 .. y1 - 1 of the view, RGBA bytes, onto canvas#shown.
    paintView(rgba, y0, y1) {
      const width = this.shown.width;
      if (y1 <= y0 || !width) return;
      const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
      this.shownCtx.putImageData(new ImageData(pixels, width, y1 - y0), 0, y0);
    }

    // Rows of the picture at full resolution, for canvas#picture.
    paint(rgba, y0, y1) { this.picture.rows(rgba, y0, y1); }

    // Every row is painted: resolves once canvas#picture holds the picture
    // (false when another one began meanwhile).
    async filled() {
      if (!(await this.picture.end())) return false;
      this.complete = true;
      this.layout();
      return true;
    }

    // The band over the padding of a picture whose data ended early: from
    // `fraction` of its height down (null: none).
    markPadding(fraction) {
      this.mark.hidden = fraction === null || fraction >= 1;
      if (!this.mark.hidden) this.mark.style.top = (100 * fraction).toFixed(4) + '%';
    }

    // ---- Zoom ----

    // The scale of Fit: the picture in the space, never enlarged.
    fitScale() {
      if (!this.width || !this.height) return 1;
      const space = this.space();
      return Math.min(1, space.width / this.width, space.height / this.height);
    }

    // 'fit', or a scale ('1', '2', 1.5, ...), around the stage's centre.
    setZoom(zoom) {
      if (zoom === 'fit') this.zoomTo(0, true);
      else this.zoomTo(Number(zoom), false);
    }

    // One level up (1) or down (-1) the ladder, around the stage's centre.
    step(direction) {
      const fit = this.fitScale();
      const levels = [fit, ...LADDER.filter((l) => l > fit + EPS && l <= MAX_SCALE)];
      const now = this.scale;
      let next;
      if (direction > 0) next = levels.find((l) => l > now * (1 + EPS));
      else next = levels.slice().reverse().find((l) => l < now * (1 - EPS));
      if (next === undefined) return;
      this.zoomTo(next, next === fit);
    }

    // The stage's centre, in the window's coordinates.
    centre() {
      const r = this.stage.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }

    // The picture's point (in its pixels) under a point of the window.
    pointAt(at) {
      const r = this.view.getBoundingClientRect();
      return { u: (at.x - r.left) * this.width / r.width, v: (at.y - r.top) * this.height / r.height };
    }

    // Zooms to `scale` (or Fit) keeping the picture's point `held` (by
    // default the one there now) under `at` (by default the stage's
    // centre).
    zoomTo(scale, fit, at, held) {
      if (!this.width) {
        this.fit = fit;
        this.layout();
        return;
      }
      const where = at || this.centre();
      const point = held || this.pointAt(where);
      this.fit = !!fit;
      if (!this.fit) this.scale = Math.min(MAX_SCALE, Math.max(this.fitScale(), scale));
      this.layout();
      const r = this.view.getBoundingClientRect();
      this.stage.scrollLeft += r.left + point.u * r.width / this.width - where.x;
      this.stage.scrollTop += r.top + point.v * r.height / this.height - where.y;
      this.changed();
    }

    // Ctrl+wheel (and a trackpad's pinch, which the browser sends as one)
    // zooms smoothly around the pointer; the plain wheel scrolls.
    wheel(e) {
      if (!(e.ctrlKey || e.metaKey) || !this.width) return;
      e.preventDefault();
      const at = { x: e.clientX, y: e.clientY };
      const t = performance.now();
      const g = this.gesture;
      // The same gesture: the point held is the one of its first event.
      const same = g && t - g.t < GESTURE_MS && Math.abs(g.at.x - at.x) < 2 && Math.abs(g.at.y - at.y) < 2;
      const held = same ? g.held : this.pointAt(at);
      const unit = e.deltaMode === 1 ? 0.05 : e.deltaMode === 2 ? 1 : 0.0025;
      const scale = this.scale * Math.exp(-e.deltaY * unit);
      const fit = this.fitScale();
      this.zoomTo(scale, scale <= fit + EPS, at, held);
      this.gesture = { t, at: same ? g.at : at, held };
    }

    // A click: 100 % at the click from Fit (one step up when Fit is 100 %
    // already), Fit again from 100 % or more.
    click(at) {
      const fit = this.fitScale();
      if (this.fit && fit >= 1 - EPS) this.zoomTo(LADDER.find((l) => l > 1 + EPS), false, at);
      else if (this.fit || this.scale < 1 - EPS) this.zoomTo(1, false, at);
      else this.zoomTo(0, true, at);
    }

    // Whether the picture is larger than the stage.
    movable() {
      const s = this.stage;
      return s.scrollWidth > s.clientWidth + 1 || s.scrollHeight > s.clientHeight + 1;
    }

    // Moves the picture (scrolls the stage) by a key; true when the key is
    // one of them and the picture is larger than the stage.
    keyPan(key) {
      if (!this.movable()) return false;
      const s = this.stage;
      const line = 48, page = Math.max(line, s.clientHeight * 0.9);
      switch (key) {
        case 'ArrowLeft': s.scrollLeft -= line; break;
        case 'ArrowRight': s.scrollLeft += line; break;
        case 'ArrowUp': s.scrollTop -= line; break;
        case 'ArrowDown': s.scrollTop += line; break;
        case 'PageUp': s.scrollTop -= page; break;
        case 'PageDown': s.scrollTop += page; break;
        case 'Home': s.scrollTop = 0; s.scrollLeft = 0; break;
        case 'End': s.scrollTop = s.scrollHeight; break;
        default: return false;
      }
      return true;
    }

    // Mouse, pen and fingers: one drags (or clicks), two pinch.
    pointer(e) {
      if (!this.width) return;
      const at = { x: e.clientX, y: e.clientY };
      const s = this.stage;
      if (e.type === 'pointerdown') {
        if (e.pointerType === 'mouse' && e.button !== 0) return;
        try { s.setPointerCapture(e.pointerId); } catch (err) { /* not ours */ }
        this.pointers.set(e.pointerId, at);
        if (this.pointers.size === 1) {
          this.press = { id: e.pointerId, at, left: s.scrollLeft, top: s.scrollTop, winY: window.scrollY,
            moved: false, onPicture: this.view.contains(e.target) };
        } else if (this.pointers.size === 2) {
          const [a, b] = [...this.pointers.values()];
          const centre = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
          this.pinch = { dist: Math.hypot(a.x - b.x, a.y - b.y) || 1, scale: this.scale, held: this.pointAt(centre) };
          if (this.press) this.press.moved = true;
        }
        return;
      }
      if (!this.pointers.has(e.pointerId)) return;
      if (e.type === 'pointermove') {
        this.pointers.set(e.pointerId, at);
        if (this.pinch && this.pointers.size >= 2) {
          const [a, b] = [...this.pointers.values()];
          const centre = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
          const scale = this.pinch.scale * Math.hypot(a.x - b.x, a.y - b.y) / this.pinch.dist;
          this.zoomTo(scale, scale <= this.fitScale() + EPS, centre, this.pinch.held);
          return;
        }
        const p = this.press;
        if (!p || p.id !== e.pointerId) return;
        const dx = at.x - p.at.x, dy = at.y - p.at.y;
        if (!p.moved && Math.hypot(dx, dy) >= DRAG_PX) {
          p.moved = true;
          s.classList.add('dragging');
        }
        if (!p.moved) return;
        if (this.movable()) {
          s.scrollLeft = p.left - dx;
          s.scrollTop = p.top - dy;
        } else if (e.pointerType !== 'mouse') {
          // A finger on a picture that fits moves the page.
          window.scrollTo(window.scrollX, p.winY - dy);
        }
        return;
      }
      // pointerup, pointercancel
      this.pointers.delete(e.pointerId);
      const p = this.press;
      if (this.pointers.size < 2) this.pinch = null;
      if (p && p.id === e.pointerId) {
        this.press = null;
        s.classList.remove('dragging');
        if (e.type === 'pointerup' && !p.moved && p.onPicture) this.click(at);
      } else if (p && this.pointers.size === 0) {
        this.press = null;
        s.classList.remove('dragging');
      }
    }

    // ---- Layout ----

    // The space of Fit: the stage's width, and the window's height below
    // the stage's top as it lies at scroll 0.
    space() {
      const top = this.stageBox.getBoundingClientRect().top + window.scrollY;
      return {
        width: Math.max(1, this.stageBox.clientWidth - 2 * PADDING),
        height: Math.max(120, Math.floor(window.innerHeight - top) - 2 * PADDING),
      };
    }

    layout() {
      const space = this.space();
      // The panel beside the stage (a wide window) or below it.
      const beside = this.about.hidden || getComputedStyle(this.about).display === 'none' ||
        (this.about.offsetTop < this.stageBox.offsetTop + this.stageBox.offsetHeight &&
         this.about.offsetLeft > this.stageBox.offsetLeft);
      const fitScale = this.fitScale();
      if (this.fit) this.scale = fitScale;
      const scale = this.scale;
      const w = Math.max(1, Math.round(this.width * scale));
      const h = Math.max(1, Math.round(this.height * scale));
      this.view.style.width = w + 'px';
      this.view.style.height = h + 'px';
      this.view.classList.toggle('enlarged', scale > 1 + EPS);
      // The view made at the size shown, in Fit or until canvas#picture is
      // filled.
      const useShown = !this.complete || (this.reducedView && this.fit);
      this.shown.hidden = !useShown;
      this.canvas.hidden = useShown;
      if (useShown && this.complete) this.redrawShown(w, h);
      // Beside the panel the stage takes the whole height; below it, in Fit,
      // only what the picture needs.
      const stageHeight = beside || !this.fit || !this.width ? space.height : Math.min(space.height, h);
      this.stageBox.style.height = stageHeight + 2 * PADDING + 'px';
      this.about.style.maxHeight = beside ? stageHeight + 2 * PADDING + 'px' : '';
      this.showLevel(fitScale);
      this.changed();
    }

    // The level, and the buttons pressed.
    showLevel(fitScale) {
      const pct = (s) => {
        const p = s * 100;
        return (p < 10 ? p.toFixed(1).replace(/\.0$/, '') : Math.round(p)) + ' %';
      };
      let text = this.fit ? 'Fit · ' + pct(this.scale) : pct(this.scale);
      let title = 'The zoom level';
      if (this.reduced) {
        if (!this.fit) text += ' (reduced)';
        title = 'Of the picture reduced to ' + this.width + ' × ' + this.height + '; the file\'s is ' +
          this.reduced.width + ' × ' + this.reduced.height;
      }
      if (!this.width) text = 'Fit';
      this.level.textContent = text;
      this.level.title = title;
      const pressed = (b) => (b.dataset.zoom === 'fit' ? this.fit
        : !this.fit && Math.abs(this.scale - Number(b.dataset.zoom)) < EPS);
      for (const b of this.zoomButtons) b.setAttribute('aria-pressed', String(!!this.width && pressed(b)));
      if (this.width) {
        this.zoomIn.disabled = this.scale >= MAX_SCALE - EPS;
        this.zoomOut.disabled = this.fit || this.scale <= fitScale + EPS;
      }
    }

    changed() {
      const movable = !!this.width && this.movable();
      this.stage.classList.toggle('movable', movable);
      this.stage.classList.toggle('zoomable', !!this.width);
      if (this.onChange) this.onChange();
    }

    // The window changed size: the view drawn again, from the picture, at
    // the size it is shown now.
    redrawShown(w, h) {
      const dpr = window.devicePixelRatio || 1;
      const vw = Math.min(this.width, Math.round(w * dpr));
      const vh = Math.min(this.height, Math.round(h * dpr));
      if (Math.abs(vw - this.shown.width) <= 1 && Math.abs(vh - this.shown.height) <= 1) return;
      this.shown.width = vw;
      this.shown.height = vh;
      this.shownCtx.imageSmoothingEnabled = true;
      this.shownCtx.imageSmoothingQuality = 'high';
      this.shownCtx.drawImage(this.canvas, 0, 0, vw, vh);
    }
  }

  root.PageView = View;
})(this);
