// The shown picture: #view, sized to what is shown in the space under the
// header, and the zoom control (fit to window, 100 %, 200 %).  In fit mode a
// picture is shrunk to the space there is but never enlarged; it is drawn
// smoothly when shrunk and with square pixels only when enlarged on request.
// canvas#picture holds the picture at full resolution.
(function (root) {
  'use strict';

  const PADDING = 8;  // #stage's padding, px

  class View {
    constructor(els) {
      Object.assign(this, els);  // stage, view, canvas, about, zoomButtons
      this.zoom = 'fit';
      this.width = 0;
      this.height = 0;
      this.ctx = this.canvas.getContext('2d');
      const relayout = () => this.layout();
      window.addEventListener('resize', relayout);
      if (typeof ResizeObserver === 'function') new ResizeObserver(relayout).observe(this.header);
      for (const b of this.zoomButtons) b.addEventListener('click', () => this.setZoom(b.dataset.zoom));
      this.layout();
    }

    // A new picture of this size, not painted yet (0 x 0: none).
    show(width, height) {
      this.width = width;
      this.height = height;
      this.canvas.width = width;
      this.canvas.height = height;
      if (width && height) document.body.dataset.shown = '';
      else delete document.body.dataset.shown;
      this.layout();
    }

    // Rows y0 .. y1 - 1 of RGBA bytes onto the canvas.
    paint(rgba, y0, y1) {
      if (y1 <= y0 || !this.width) return;
      const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
      this.ctx.putImageData(new ImageData(pixels, this.width, y1 - y0), 0, y0);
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
      this.view.classList.toggle('shrunk', scale < 1);
      // Beside the panel the stage takes the whole height; below it, in fit
      // mode, only what the picture needs.
      const stageHeight = beside || this.zoom !== 'fit' || !this.width
        ? space.height : Math.min(space.height, h);
      this.stage.style.height = stageHeight + 2 * PADDING + 'px';
      this.about.style.maxHeight = beside ? stageHeight + 2 * PADDING + 'px' : '';
    }
  }

  root.PageView = View;
})(this);
