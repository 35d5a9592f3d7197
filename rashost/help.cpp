/*
 * Holds the command line help as two string literals and writes them to standard output, the usage
 * summary first and the details after it. The text is fixed when the program is built and nothing
 * checks it against the code that parses options or converts files, so a change of behaviour there
 * needs a matching edit here.
 */
#include "help.h"

#include <stdio.h>

#ifndef RASHOST_LIBDIR
// The value is joined to the literals around it in kHelp, so a build that sets it has to supply a
// quoted string; a bare word would not compile. It is printed after "../" and before
// "/zavov_ras.so", so it should be a relative path without slashes at its ends: "lib64" gives
// "../lib64/zavov_ras.so". In this file it changes only the printed text, not where a library is
// looked for.
#define RASHOST_LIBDIR "lib"
#endif

namespace rashost {
namespace {

// The adjacent literals form one string, so each line needs its own \n; one left out would run two
// lines together. The continuation lines are indented to stand under the first "rashost" after
// "usage: ".
const char kUsage[] =
    "usage: rashost convert [options] IN.ras OUT\n"
    "       rashost convert -o DIR [options] IN.ras...\n"
    "       rashost convert -o DIR --files-from LIST [-0] [--tree ROOT] [options]\n"
    "       rashost info [--json] [options] IN.ras...\n"
    "       rashost trace [options] IN.ras\n"
    "       (IN.ras '-' is standard input)\n"
    "       rashost --version | --help\n";

// Opens with an empty line to set it off from kUsage, which is printed just before. Several
// statements repeat values defined elsewhere and have to change with them: the exit statuses 0 to
// 6 are those of ExitCode, and the 64 MiB for standard input is Input::kStdinInMemory, 64 << 20
// bytes. The option descriptions start in a fixed column, so a longer option name means moving its
// description or breaking the line.
const char kHelp[] =
    "\n"
    "rashost loads the Sun raster filter zavov_ras.so the way a viewing host does\n"
    "(dlopen, VwGetRtns, a HostFile over the open file) and shows what comes out.\n"
    "\n"
    "Commands:\n"
    "  convert IN.ras OUT     write the image as PNG, PBM, PGM, PPM, PNM or PAM, chosen\n"
    "                         by OUT's extension or by --format; OUT '-' is standard\n"
    "                         output (PNG unless --format says otherwise)\n"
    "  convert -o DIR IN...   convert many files into DIR (PNG unless --format), one\n"
    "                         filter instance per file, on several threads\n"
    "  info IN.ras...         print what the filter told the host: FileInfo, the\n"
    "                         section type, ImageInfo, the palette, and the lines\n"
    "                         delivered against imageHeight\n"
    "  trace IN.ras           print every call between host and filter in order: file\n"
    "                         operations, output routines with their arguments and\n"
    "                         user values (scan lines as length and FNV-1a checksum),\n"
    "                         and the entry points the host called with their results\n"
    "\n"
    "Options:\n"
    "  --format F             png, pbm, pgm, ppm, pnm (the image's own kind) or pam\n"
    "  -o, --output-dir DIR   convert into DIR, created when missing\n"
    "  -j, --jobs N           files converted at once (default: the number of cores)\n"
    "  --files-from LIST      convert -o: the names of further inputs, one a line, read\n"
    "                         as they come ('-': standard input)\n"
    "  -0, --null             --files-from: the names end with NUL bytes, as find\n"
    "                         -print0 writes them\n"
    "  --tree ROOT            convert -o: each output goes under DIR at its input's\n"
    "                         path relative to ROOT (ROOT/a/x.ras -> DIR/a/x.png),\n"
    "                         folders made as needed; an input outside ROOT fails\n"
    "  --update               convert -o: skip an input whose output exists and is not\n"
    "                         older than it (counted as skipped)\n"
    "  --report FILE          convert -o: append one JSON object per input to FILE\n"
    "                         ('-': standard output): input, output, status\n"
    "                         (converted, partial, skipped, failed), message, notes,\n"
    "                         portability, bytesRead, bytesWritten, ms\n"
    "  --json                 info: one JSON object per file, one per line\n"
    "  --pad first|last|auto  where the pad byte of a 32-bit pixel lies (default auto:\n"
    "                         decided from the pixels of the whole image, see below)\n"
    "  --alpha                keep a varying pad byte as alpha: RGBA in PNG and PAM\n"
    "                         (the other formats have no alpha and drop it)\n"
    "  --stop-every N         answer 1 to every Nth BreakScanLine and call VwStreamRead\n"
    "                         again; the output does not change\n"
    "  --filter PATH          the filter library to load\n"
    "  --version, --help\n"
    "\n"
    "The filter is, in this order: --filter PATH, $RAS_FILTER, then beside the\n"
    "program: ../" RASHOST_LIBDIR "/zavov_ras.so, ../zavov_ras.so and zavov_ras.so\n"
    "(installed and build trees), else zavov_ras.so on the dynamic loader's path.\n"
    "\n"
    "Pixels: depth 1 (no colour map: 1 black, 0 white; with one: an index), depth 4\n"
    "(two pixels a byte, the high nibble first: an index into the colour map;\n"
    "without one 16 gray levels, 0 black, 15 white), depth 8 (an index into the\n"
    "colour map; without one a gray level), depth 24 (blue, green, red; red, green,\n"
    "blue in type 3 files), depth 32 (the same and a pad byte, first or last).  An\n"
    "index beyond the colour map is black.  The pad byte is last when every pixel's\n"
    "last byte has one value while its first byte and each of its two middle bytes\n"
    "vary; otherwise it is first, the common layout.  --pad forces either; info\n"
    "shows the layout used.  A colour-mapped image of depth 1, 4 or 8 becomes an\n"
    "indexed PNG of that bit depth with the map as its palette (a gray map: a gray\n"
    "PNG).  Width and height come from ImageInfo: missing lines are padded with\n"
    "zero bytes, extra lines dropped, and both noted on stderr.  A lossy target (a\n"
    "colour image as PGM or PBM, a gray one as PBM) is refused.  Standard input is\n"
    "held in memory up to 64 MiB ($RASHOST_STDIN_MEMORY bytes when set), beyond\n"
    "that in a temporary file in $TMPDIR (else /tmp) that has no name, so nothing\n"
    "is left behind.  An interrupted conversion (SIGINT, SIGTERM, SIGHUP) removes\n"
    "its temporary output files and ends by the same signal.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  convert -o: at least one file failed (each is reported; the rest convert)\n"
    "  2  usage error\n"
    "  3  input error: file missing or unreadable, not Sun raster, too short for its\n"
    "     header or colour map, a colour map of more than 65535 entries per colour,\n"
    "     a width or height beyond 65535, refused by the filter, empty, or of a\n"
    "     depth without pixels (info: the same, as info describes the file)\n"
    "  4  output error: the output cannot be written (nothing is left behind)\n"
    "  5  the filter cannot be loaded or does not end the stream\n"
    "  6  convert: written, but the data ended early (the rest is padded; noted on\n"
    "     stderr); convert -o: some files so, none failed\n"
    "info and trace are diagnostics: a file whose data ends early is no error there.\n"
    "info also names what other readers of the format get wrong about the file\n"
    "(portability), and the format's PRONOM identifier and MIME type.\n";

}  // namespace

// Goes to standard output, not stderr, so that the help can be piped into a pager. It only prints
// and returns; the exit status is left to the caller.
void printHelp() {
    // fputs adds no newline, unlike puts, so the spacing comes from the literals alone. It also
    // takes the text as it is, so a percent sign added to the help needs no doubling, as it would
    // in a printf format.
    fputs(kUsage, stdout);
    fputs(kHelp, stdout);
}

}  // namespace rashost
