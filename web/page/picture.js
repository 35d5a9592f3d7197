// canvas#picture: the picture at full resolution, for Save as PNG and for
// the zoomed views.  A canvas of a large picture takes long to allocate and
// clear (48 MB for 4000 x 3000), more than a task of the page may take on a
// slow processor, so the picture is painted in a worker on an
// OffscreenCanvas, its rows sent in parts, and handed to canvas#picture as
// an ImageBitmap, which takes it over without a copy.  Without workers (or
// OffscreenCanvas) the page paints it itself, in one go.
(function (root) {
  'use strict';

  // The worker's whole source, run from a blob: URL so that it works from
  // file:// too.
  const WORKER = `
    let canvas = null, ctx = null;
    onmessage = (e) => {
      const m = e.data;
      if (m.begin) {
        canvas = new OffscreenCanvas(m.width, m.height);
        ctx = canvas.getContext('2d');
      } else if (m.rows) {
        ctx.putImageData(new ImageData(new Uint8ClampedArray(m.rows, 0, m.width * m.count * 4), m.width, m.count), 0, m.y);
        // The buffer goes back to be filled again.
        postMessage({ spare: m.rows }, [m.rows]);
      } else if (m.end) {
        const bitmap = canvas.transferToImageBitmap();
        canvas = ctx = null;
        postMessage({ id: m.id, bitmap }, [bitmap]);
      }
    };`;

  class Picture {
    constructor(canvas) {
      this.canvas = canvas;
      this.ctx = canvas.getContext('bitmaprenderer');
      this.worker = null;
      this.id = 0;
      if (typeof Worker === 'function' && typeof OffscreenCanvas === 'function') {
        try {
          this.worker = new Worker(URL.createObjectURL(new Blob([WORKER], { type: 'text/javascript' })));
        } catch (e) {
          this.worker = null;
        }
      }
      // Buffers for the rows sent, back from the worker: a new buffer for
      // every part costs an allocation and a clear of its size each time,
      // and the collections they bring, which make a task long on a slow
      // processor.
      this.spare = [];
      if (this.worker) {
        this.worker.addEventListener('message', (e) => {
          if (e.data.spare && this.spare.length < 4) this.spare.push(e.data.spare);
        });
      }
    }

    // A picture of this size begins; canvas#picture is emptied.
    begin(width, height) {
      this.id++;
      this.width = width;
      this.height = height;
      this.ctx.transferFromImageBitmap(null);
      this.canvas.width = width;
      this.canvas.height = height;
      if (this.worker) this.worker.postMessage({ begin: true, width, height });
      else this.rowsKept = new Uint8ClampedArray(width * height * 4);
    }

    // Rows y0 .. y1 - 1 of RGBA bytes (copied: the view may be of memory
    // that changes), sent in a buffer the worker gave back when there is
    // one.
    rows(rgba, y0, y1) {
      if (y1 <= y0) return;
      if (!this.worker) {
        this.rowsKept.set(rgba, y0 * this.width * 4);
        return;
      }
      let buffer = this.spare.pop();
      while (buffer && buffer.byteLength < rgba.length) buffer = this.spare.pop();
      if (!buffer) buffer = new ArrayBuffer(rgba.length);
      new Uint8Array(buffer, 0, rgba.length).set(rgba);
      this.worker.postMessage({ rows: buffer, width: this.width, count: y1 - y0, y: y0 }, [buffer]);
    }

    // Every row is sent: resolves once canvas#picture shows the picture
    // (false when another picture began meanwhile).
    async end() {
      const id = this.id;
      let bitmap;
      if (this.worker) {
        bitmap = await new Promise((resolve) => {
          const take = (e) => {
            if (e.data.id !== id) return;
            this.worker.removeEventListener('message', take);
            resolve(e.data.bitmap);
          };
          this.worker.addEventListener('message', take);
          this.worker.postMessage({ end: true, id });
        });
      } else {
        bitmap = await createImageBitmap(new ImageData(this.rowsKept, this.width, this.height),
          { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        this.rowsKept = null;
      }
      if (id !== this.id) {
        bitmap.close();
        return false;
      }
      // The canvas has the picture's size since begin(); setting it again,
      // even to the same values, would make and clear a bitmap of that size
      // (hundreds of MB for the largest pictures) in this task.
      if (this.canvas.width !== this.width) this.canvas.width = this.width;
      if (this.canvas.height !== this.height) this.canvas.height = this.height;
      this.ctx.transferFromImageBitmap(bitmap);
      return true;
    }

    clear() {
      this.id++;
      this.ctx.transferFromImageBitmap(null);
      this.canvas.width = 0;
      this.canvas.height = 0;
    }
  }

  root.PagePicture = Picture;
})(this);
