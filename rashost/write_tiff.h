// Writing TIFF through libtiff: baseline TIFF 6.0 in strips, each strip
// written as its rows come, so that memory stays a strip and a row.
//
// The picture keeps its kind: bilevel rows as 1-bit WhiteIsZero, gray as
// 8-bit BlackIsZero, indexed rows as a palette picture of 4 or 8 bits (one
// bit indices are widened to four: baseline palettes have 4 or 8) with its
// colour map as 16-bit values v x 257, RGB as 8-bit samples, RGBA with the
// fourth sample unassociated alpha (ExtraSamples 2).  XResolution and
// YResolution are 1 with ResolutionUnit 1 (none), as a Sun raster file
// has no resolution; Software names rashost and its version, and nothing
// else varies between runs.  Strips are stored uncompressed, or LZW or
// Deflate (code 8, which is not baseline) compressed, 8-bit gray and colour
// samples then with the horizontal predictor (Predictor 2).
//
// libtiff writes the directory last and then goes back to the header, so
// the output is written to the OutFile and its first bytes written again
// (OutFile::rewrite); standard output that cannot go back (a pipe) is
// spooled through an unnamed temporary file first.  A picture whose data
// may pass the 4 GiB that classic TIFF offsets reach is written as BigTIFF.
#pragma once

#include <memory>

#include "output.h"

namespace rashost {

// note() says when begin() chose BigTIFF.
class Input;
struct Error;
class PictureReader;

// A reader of the TIFFs rashost writes (picture_reader.h), for --verify: bilevel,
// 8-bit gray, palettes of 4 or 8 bits, RGB and RGBA, in strips, by libtiff.
// Other TIFFs are refused as input errors.
std::unique_ptr<PictureReader> openTiff(const Input &input, Error *error);

std::unique_ptr<ImageWriter> makeTiffWriter(OutFile *out, TiffCompression compression);

// Whether a picture of these rows is written as BigTIFF.
bool needsBigTiff(uint32_t width, uint32_t height, const RowFormat &rows,
                  TiffCompression compression);

}  // namespace rashost
