// The shown picture: #view, sized to what is shown in the space under the
// header, and the zoom control (fit to window, 100 %, 200 %).  In fit mode a
// picture is shrunk to the space there is but never enlarged; it is drawn
// smoothly when shrunk and with square pixels only when enlarged on request.
// While the file decodes, canvas#shown shows it, painted as the lines
// arrive at the size shown in fit mode (the module reduces the lines), so
// that the browser never draws the whole picture for a frame; a picture
// shrunk to fit stays there.  canvas#picture (page/picture.js) holds the
// picture at full resolution once it is filled, for the zoomed views.
(function (root) {
  'use strict';

  const PADDING = 8;  // #stage's padding, px

  class View {
    constructor(els) {
      Object.assign(this, els);  // stage, view, canvas, shown, about, header, zoomButtons
      this.zoom = 'fit';
      this.width = 0;
      this.height = 0;
      this.picture = new root.PagePicture(this.canvas);
      this.shownCtx = this.shown.getContext('2d');
      this.hasShown = false;
      this.complete = false;  // canvas#picture is filled
      const relayout = () => this.layout();
      window.addEventListener('resize', relayout);
      if (typeof ResizeObserver === 'function') new ResizeObserver(relayout).observe(this.header);
      for (const b of this.zoomButtons) b.addEventListener('click', () => this.setZoom(b.dataset.zoom));
      this.layout();
    }

    // The largest view worth making for a picture: the space in fit mode,
    // in the screen's own pixels.
    viewLimit() {
      const space = this.space();
      const dpr = window.devicePixelRatio || 1;
      return { width: Math.max(1, Math.floor(space.width * dpr)), height: Math.max(1, Math.floor(space.height * dpr)) };
    }

    // A new picture of this size, not painted yet (0 x 0: none), and the
    // size of its view.
    show(width, height, viewWidth, viewHeight, label) {
      this.width = width;
      this.height = height;
      if (width && height) this.picture.begin(width, height);
      else this.picture.clear();
      this.reducedView = viewWidth < width || viewHeight < height;
      this.shown.width = width ? viewWidth : 0;
      this.shown.height = height ? viewHeight : 0;
      this.complete = false;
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

    setZoom(zoom) {
      this.zoom = zoom === '1' || zoom === '2' ? Number(zoom) : 'fit';
      for (const b of this.zoomButtons)
        b.setAttribute('aria-pressed', String(b.dataset.zoom === String(this.zoom)));
      this.layout();
    }

    // The space under the header: the stage's width, and the window's
    // height below the stage's top as it lies at scroll 0.
    space() {
      const top = this.stage.getBoundingClientRect().top + window.scrollY;
      return {
        width: Math.max(1, this.stage.clientWidth - 2 * PADDING),
        height: Math.max(120, Math.floor(window.innerHeight - top) - 2 * PADDING),
      };
    }

    layout() {
      const space = this.space();
      // The panel beside the stage (a wide window) or below it.
      const beside = this.about.offsetTop < this.stage.offsetTop + this.stage.offsetHeight &&
        this.about.offsetLeft > this.stage.offsetLeft;
      let scale = 1;
      if (this.zoom === 'fit') {
        if (this.width && this.height)
          scale = Math.min(1, space.width / this.width, space.height / this.height);
      } else {
        scale = this.zoom;
      }
      const w = Math.max(1, Math.round(this.width * scale));
      const h = Math.max(1, Math.round(this.height * scale));
      this.scale = scale;
      this.view.style.width = w + 'px';
      this.view.style.height = h + 'px';
      this.view.classList.toggle('enlarged', scale > 1);
      // The view made at the size shown, while the picture is shrunk to fit
      // or until canvas#picture is filled.
      const useShown = !this.complete || (this.reducedView && this.zoom === 'fit' && scale < 1);
      this.shown.hidden = !useShown;
      this.canvas.hidden = useShown;
      if (useShown && this.complete) this.redrawShown(w, h);
      // Beside the panel the stage takes the whole height; below it, in fit
      // mode, only what the picture needs.
      const stageHeight = beside || this.zoom !== 'fit' || !this.width
        ? space.height : Math.min(space.height, h);
      this.stage.style.height = stageHeight + 2 * PADDING + 'px';
      this.about.style.maxHeight = beside ? stageHeight + 2 * PADDING + 'px' : '';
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
