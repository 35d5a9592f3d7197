// The host side of the browser build: what the JavaScript host needs beside
// the filter's own entry points, compiled into the same WebAssembly module.
//
// WebAssembly checks the signature of every call through a function table,
// so each file operation and each output routine the filter calls is a C
// function here with exactly the contract's signature; each passes its
// arguments on to a JavaScript function imported from the module "host".
// The rest wraps the shared pixel rules (host/pixels) for JavaScript: one
// WebImage per image turns delivered lines into RGBA rows for the canvas.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/pixels.h"
#include "zavov_ras.h"

// wasm32: 4-byte pointers, so the header's pinned 32-bit layout applies here.
static_assert(sizeof(void *) == 4 && sizeof(RasProc) == RAS_PROC_SIZE_I386,
              "the browser build keeps the 32-bit contract layout");

#define WEB_IMPORT(name) __attribute__((import_module("host"), import_name(#name)))
#define WEB_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

// ---- Imported from JavaScript ----------------------------------------------

WEB_IMPORT(file_read) int32_t jsFileRead(HostFile *file, uint8_t *buf, uint32_t count,
                                          int32_t *got);
WEB_IMPORT(file_seek) int32_t jsFileSeek(HostFile *file, uint32_t origin, int32_t offset);
WEB_IMPORT(file_tell) int32_t jsFileTell(HostFile *file, int32_t *pos);
WEB_IMPORT(rtn_break) int32_t jsBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2);
WEB_IMPORT(rtn_section_type) void jsSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1,
                                                uint32_t u2);
WEB_IMPORT(rtn_image_info) void jsImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2);
WEB_IMPORT(rtn_palette_begin) void jsPaletteBegin(uint32_t u1, uint32_t u2);
WEB_IMPORT(rtn_palette_entry) void jsPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1,
                                                  uint32_t u2);
WEB_IMPORT(rtn_palette_end) void jsPaletteEnd(uint32_t u1, uint32_t u2);
WEB_IMPORT(rtn_scan_line) void jsScanLine(const uint8_t *line, uint32_t u1, uint32_t u2);

}  // extern "C"

namespace {

// ---- The file handle -----------------------------------------------------------

int32_t fileRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    return jsFileRead(file, buf, count, got);
}
int32_t fileSeek(HostFile *file, uint32_t origin, int32_t offset) {
    return jsFileSeek(file, origin, offset);
}
int32_t fileTell(HostFile *file, int32_t *pos) { return jsFileTell(file, pos); }

const HostFileOps kWebFileOps = {nullptr, fileRead, nullptr, fileSeek, fileTell};

// ---- The output routines, one per id, each with its own signature ---------------

int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    return jsBreak(kind, zero, u1, u2);
}
void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
    jsSectionType(kind, a, b, u1, u2);
}
void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) { jsImageInfo(info, u1, u2); }
void onPaletteBegin(uint32_t u1, uint32_t u2) { jsPaletteBegin(u1, u2); }
void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
    jsPaletteEntry(r, g, b, u1, u2);
}
void onPaletteEnd(uint32_t u1, uint32_t u2) { jsPaletteEnd(u1, u2); }
void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) { jsScanLine(line, u1, u2); }

// ---- One image's pixels --------------------------------------------------------------

struct WebImage {
    ras::ImageLayout layout;
    ras::LineConverter converter;
    ras::PadDetector pad;
    std::string why;
};

}  // namespace

extern "C" {

// Memory for the host's own records and buffers (FilterRtns, FileInfo, the
// file's bytes, the pixels).
WEB_EXPORT(web_alloc) void *webAlloc(uint32_t size) { return std::calloc(1, size ? size : 1); }
WEB_EXPORT(web_free) void webFree(void *p) { std::free(p); }

// A file handle: a HostFile whose operations call the host's JavaScript.
// JavaScript tells its files apart by the handle's address.
WEB_EXPORT(web_file_new) HostFile *webFileNew() {
    HostFile *file = static_cast<HostFile *>(std::calloc(1, sizeof(HostFile)));
    if (file) file->ops = &kWebFileOps;
    return file;
}
WEB_EXPORT(web_file_free) void webFileFree(HostFile *file) { std::free(file); }

// The address (function table index) of the routine for an output routine id,
// 0 for an id the filter never calls.
WEB_EXPORT(web_routine) RasRoutine webRoutine(int32_t id) {
    switch (id) {
    case RtnBreak: return reinterpret_cast<RasRoutine>(&onBreak);
    case RtnSectionType: return reinterpret_cast<RasRoutine>(&onSectionType);
    case RtnImageInfo: return reinterpret_cast<RasRoutine>(&onImageInfo);
    case RtnPaletteBegin: return reinterpret_cast<RasRoutine>(&onPaletteBegin);
    case RtnPaletteEntry: return reinterpret_cast<RasRoutine>(&onPaletteEntry);
    case RtnPaletteEnd: return reinterpret_cast<RasRoutine>(&onPaletteEnd);
    case RtnScanLine: return reinterpret_cast<RasRoutine>(&onScanLine);
    default: return nullptr;
    }
}

// Sizes and offsets of the records, for the JavaScript that reads them.
WEB_EXPORT(web_layout) uint32_t webLayout(int32_t what) {
    switch (what) {
    case 2: return sizeof(FilterRtns);
    case 3: return sizeof(FileInfo);
    case 4: return offsetof(RasProc, lineSize);
    case 5: return offsetof(RasProc, lineBufSize);
    case 6: return offsetof(RasProc, lineBuf);
    case 7: return sizeof(ImageInfo);
    default: return 0;
    }
}

WEB_EXPORT(web_image_new) WebImage *webImageNew() { return new WebImage; }
WEB_EXPORT(web_image_free) void webImageFree(WebImage *image) { delete image; }

WEB_EXPORT(web_image_palette_add) void webImagePaletteAdd(WebImage *image, uint32_t r, uint32_t g,
                                                          uint32_t b) {
    image->layout.hasPalette = true;
    image->layout.palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
}

// Prepares the conversion into RGBA rows.  padLast: the pad byte of a 32-bit
// image is last; alpha: keep it as alpha.  1 on success, else 0 with the
// reason in web_image_why.
WEB_EXPORT(web_image_init) int32_t webImageInit(WebImage *image, uint32_t width, uint32_t height,
                                                int32_t depth, int32_t type, int32_t padLast,
                                                int32_t alpha) {
    image->layout.width = width;
    image->layout.height = height;
    image->layout.depth = depth;
    image->layout.type = type;
    image->why.clear();
    if (!ras::LineConverter::depthSupported(depth)) {
        image->why = ras::LineConverter::depthError(depth);
        return 0;
    }
    ras::PixelOptions options;
    options.pad = padLast ? ras::PadLayout::Last : ras::PadLayout::First;
    options.alpha = alpha != 0;
    return image->converter.init(image->layout, ras::PixelKind::Rgba, options, &image->why) ? 1
                                                                                             : 0;
}

WEB_EXPORT(web_image_why) const char *webImageWhy(WebImage *image) { return image->why.c_str(); }
WEB_EXPORT(web_image_line_bytes) uint32_t webImageLineBytes(WebImage *image) {
    return uint32_t(image->converter.lineBytes());
}
WEB_EXPORT(web_image_row_bytes) uint32_t webImageRowBytes(WebImage *image) {
    return uint32_t(image->converter.rowBytes());
}
// The kind a file writer would choose: 0 bits, 1 gray, 2 colour; 3 when the
// image is best kept as colour-map indices.
WEB_EXPORT(web_image_natural_kind) int32_t webImageNaturalKind(WebImage *image) {
    if (ras::LineConverter::indexable(image->layout)) return 3;
    switch (ras::LineConverter::naturalKind(image->layout)) {
    case ras::PixelKind::Bit: return 0;
    case ras::PixelKind::Gray: return 1;
    default: return 2;
    }
}

WEB_EXPORT(web_image_convert) void webImageConvert(WebImage *image, const uint8_t *line,
                                                   uint8_t *row) {
    image->converter.convert(line, row);
}

// Where the pad byte of a 32-bit image lies, decided over the lines added.
WEB_EXPORT(web_pad_add) void webPadAdd(WebImage *image, const uint8_t *line) {
    image->pad.add(line, image->layout.width);
}
WEB_EXPORT(web_pad_last) int32_t webPadLast(WebImage *image) {
    return image->pad.layout() == ras::PadLayout::Last ? 1 : 0;
}
WEB_EXPORT(web_pad_varies) int32_t webPadVaries(WebImage *image) {
    return image->pad.padVaries() ? 1 : 0;
}

// For painting a 32-bit image with the pad first while it decodes, then
// repainting the rows if the whole image puts the pad last.
WEB_EXPORT(web_keep_first_bytes) void webKeepFirstBytes(WebImage *image, const uint8_t *line,
                                                        uint8_t *out) {
    ras::keepFirstBytes(line, image->layout.width, out);
}
WEB_EXPORT(web_repaint_pad_last) void webRepaintPadLast(WebImage *image, uint8_t *row,
                                                        const uint8_t *firstBytes,
                                                        int32_t alpha) {
    ras::repaintPadLast(row, ras::PixelKind::Rgba, image->layout.type, alpha != 0, firstBytes,
                        image->layout.width);
}

}  // extern "C"
