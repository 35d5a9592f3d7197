/*
 * host.c - a complete viewing host for zavov_ras.so in plain C.
 *
 *   cc -o host host.c $(pkg-config --cflags zavov_ras) -ldl \
 *      -DRAS_FILTERDIR="\"$(pkg-config --variable=filterdir zavov_ras)\""
 *   ./host IN.ras OUT.pnm
 *
 * finds the installed filter in the directory that pkg-config names (a
 * 32-bit host: cc -m32, with PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig).  Built without RAS_FILTERDIR
 * it loads ./zavov_ras.so; RAS_FILTER=path/to/zavov_ras.so overrides both.
 *
 * It recognises the file by its magic number, loads the filter with dlopen,
 * drives one instance record through the entry points and writes the image
 * as PGM (depths 1 and 8 without a colour map) or PPM (everything else).
 * One file at a time, so the output routines keep their state in globals.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zavov_ras.h"

#ifdef RAS_FILTERDIR
#define FILTER_PATH RAS_FILTERDIR "/zavov_ras.so"
#else
#define FILTER_PATH "./zavov_ras.so"
#endif

typedef struct { HostFile base; FILE *fp; } StdioFile; /* base first */

static int32_t file_read(HostFile *h, uint8_t *buf, uint32_t count, int32_t *got) {
    *got = (int32_t)fread(buf, 1, count, ((StdioFile *)h)->fp);
    return 0;
}
static int32_t file_seek(HostFile *h, uint32_t origin, int32_t offset) {
    (void)origin; /* the filter seeks from the start only */
    return fseek(((StdioFile *)h)->fp, offset, SEEK_SET) == 0 ? 0 : -1;
}
static int32_t file_tell(HostFile *h, int32_t *pos) {
    long p = ftell(((StdioFile *)h)->fp);
    if (p < 0) return -1;
    *pos = (int32_t)p;
    return 0;
}
static const HostFileOps file_ops = {NULL, file_read, NULL, file_seek, file_tell};

static FILE *out;
static int width, height, depth, rgb_order, map_size, ended, described, lines;
static uint8_t map[256][3], *row;

static void on_image_info(const ImageInfo *ii, uint32_t u1, uint32_t u2) {
    (void)u1; (void)u2;
    width = ii->imageWidth, height = ii->imageHeight, depth = ii->bitsPerPixel;
    described = 1;
}
static void on_palette_entry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
    (void)u1; (void)u2; /* components arrive sign-extended: keep the low 8 bits */
    if (map_size < 256) memcpy(map[map_size], (uint8_t[3]){(uint8_t)r, (uint8_t)g, (uint8_t)b}, 3);
    map_size++;
}
static int gray_out(void) { return map_size == 0 && depth <= 8; }
static void on_line(const uint8_t *in, uint32_t u1, uint32_t u2) {
    int x, v;
    (void)u1; (void)u2;
    if (lines++ >= height) return; /* lines beyond the height are dropped */
    for (x = 0; x < width; x++) {
        uint8_t *o = row + (gray_out() ? x : 3 * x);
        switch (depth) {
        case 1: v = (in[x >> 3] >> (7 - (x & 7))) & 1;
            if (gray_out()) { o[0] = v ? 0 : 255; continue; } /* 1 is black */
            memcpy(o, map[v], 3); continue;
        case 8: if (gray_out()) o[0] = in[x]; else memcpy(o, map[in[x]], 3); continue;
        case 24: case 32: {
            const uint8_t *p = in + x * (depth / 8) + (depth == 32); /* skip pad */
            o[0] = p[rgb_order ? 0 : 2], o[1] = p[1], o[2] = p[rgb_order ? 2 : 0];
        } }
    }
    fwrite(row, 1, (size_t)width * (gray_out() ? 1 : 3), out);
}
static int32_t on_break(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero; (void)u1; (void)u2;
    if (kind == BreakFileEnd) ended = 1;
    return 0; /* never stop: one VwStreamRead decodes the whole image */
}

int main(int argc, char **argv) {
    const char *lib = getenv("RAS_FILTER") ? getenv("RAS_FILTER") : FILTER_PATH;
    StdioFile file = {{&file_ops}, NULL};
    uint8_t head[32];
    FilterRtns f;
    FileInfo info;
    RasProc *proc;
    uint32_t local;
    void *dl;
    FilterRtns *(*get_rtns)(FilterRtns *, uint16_t);
    if (argc != 3) { fprintf(stderr, "usage: host IN.ras OUT.pnm\n"); return 2; }
    if (!(file.fp = fopen(argv[1], "rb")) || fread(head, 1, 32, file.fp) != 32 ||
        memcmp(head, "\x59\xa6\x6a\x95", 4) != 0) {
        fprintf(stderr, "host: %s: not a readable Sun raster file\n", argv[1]);
        return 1;
    }
    rgb_order = head[23] == 3; /* type 3 stores red, green, blue */
    if (!(dl = dlopen(lib, RTLD_NOW | RTLD_LOCAL))) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    *(void **)&get_rtns = dlsym(dl, "VwGetRtns"); /* POSIX's way to a function */
    if (!get_rtns) return 1;
    get_rtns(&f, RAS_RTNS_VERSION); /* all 32 slots written */

    if (!(proc = f.AllocProc())) return 1;
    f.LocalUp(0, &local, proc);
    f.SetSoRtn(RtnBreak, (RasRoutine)on_break, proc);
    f.SetSoRtn(RtnImageInfo, (RasRoutine)on_image_info, proc);
    f.SetSoRtn(RtnPaletteEntry, (RasRoutine)on_palette_entry, proc);
    f.SetSoRtn(RtnScanLine, (RasRoutine)on_line, proc);
    f.SetUser(0, 0, proc);
    if (f.StreamOpen(&file.base, RAS_FILE_ID, 0, &info, proc) != RAS_OPEN_ACCEPTED) return 1;
    f.StreamSection(&file.base, proc);
    if (!described || width <= 0 || height <= 0 ||
        (depth != 1 && depth != 8 && depth != 24 && depth != 32)) /* refused, or no pixels */
        fprintf(stderr, "host: %s: no image to show\n", argv[1]);
    else if (!(out = fopen(argv[2], "wb")))
        perror(argv[2]);
    else {
        row = calloc((size_t)width, 3);
        fprintf(out, "P%c\n%d %d\n255\n", gray_out() ? '5' : '6', width, height);
        while (!ended) f.StreamRead(&file.base, proc);
        memset(row, 0, (size_t)width * 3); /* a file cut short: black lines */
        for (; lines < height; lines++) fwrite(row, 1, (size_t)width * (gray_out() ? 1 : 3), out);
    }
    f.StreamClose(&file.base, proc);
    f.FreeProc(proc);
    if (out && fclose(out) != 0) { perror(argv[2]); return 1; }
    return out ? 0 : 1;
}
