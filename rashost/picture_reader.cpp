/*
 * Picks the reader for an input from its contents alone: Sun raster by the magic in the input's
 * header, PNG by its whole signature, and P1 to P7 as PNM or PAM.
 */
#include "picture_reader.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace rashost {

std::unique_ptr<PictureReader> openPicture(const ras::Filter &filter, const Input &input,
                                           const ReadOptions &options, Error *error) {
    uint8_t head[8] = {};
    ssize_t n;
    do n = pread(input.fd(), head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return error->fail(kExitInput, ras::Message(ras::Code::CannotRead, {}, {strerror(errno)})), nullptr;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (ras::hasMagic(input.header())) return openSunRaster(filter, input, options, error);
    // A short file leaves the tail of head zero, so n is checked before the bytes are compared.
    if (n == 8 && memcmp(head, kPng, 8) == 0) return openPng(input, error);
    if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return openPnm(input, error);
    error->fail(kExitInput, n == 0 ? ras::Code::FileEmpty : ras::Code::NotAPictureRead);
    return nullptr;
}

}  // namespace rashost
