#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#ifdef RASHOST_HAVE_PNG
#include <png.h>
#endif

namespace rashost {

namespace {
std::atomic<unsigned> createMode{0644};
constexpr size_t kBufferSize = size_t(1) << 20;
}  // namespace

void setCreateMode(unsigned mode) { createMode = mode; }

// ---------------------------------------------------------------- OutFile

OutFile::~OutFile() { abandon(); }

void OutFile::fail(const std::string &what, int err) {
    if (error_.empty()) error_ = err ? what + ": " + strerror(err) : what;
}

bool OutFile::open(const std::string &path) {
    path_ = path;
    if (!buf_) {
        buf_.reset(new uint8_t[kBufferSize]);
        capacity_ = kBufferSize;
    }
    used_ = 0;
    if (path == "-") {
        isStdout_ = true;
        fd_ = STDOUT_FILENO;
        return true;
    }
    // The temporary file lives in the target's directory, so the final
    // rename stays within one file system.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = dir + "." + base + ".XXXXXX";
    std::vector<char> name(temp_.begin(), temp_.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        fail("cannot create a file in " + (dir.empty() ? std::string(".") : dir), errno);
        return false;
    }
    temp_ = name.data();
    fchmod(fd_, createMode.load());
    return true;
}

bool OutFile::flush() {
    size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write error", errno);
            used_ = 0;
            return false;
        }
        done += size_t(n);
    }
    used_ = 0;
    return true;
}

bool OutFile::write(const void *data, size_t size) {
    if (failed() || fd_ < 0) return false;
    written_ += size;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (used_ + size > capacity_) {
        if (!flush()) return false;
        if (size >= capacity_) {  // large pieces go straight out
            size_t done = 0;
            while (done < size) {
                ssize_t n = ::write(fd_, p + done, size - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail("write error", errno);
                    return false;
                }
                done += size_t(n);
            }
            return true;
        }
    }
    memcpy(buf_.get() + used_, p, size);
    used_ += size;
    return true;
}

uint8_t *OutFile::reserve(size_t size) {
    if (failed() || fd_ < 0) return nullptr;
    if (used_ + size > capacity_) {
        if (!flush()) return nullptr;
        if (size > capacity_) {  // a row larger than the buffer
            buf_.reset(new uint8_t[size]);
            capacity_ = size;
        }
    }
    return buf_.get() + used_;
}

void OutFile::advance(size_t size) {
    used_ += size;
    written_ += size;
}

bool OutFile::commit() {
    if (fd_ < 0) return false;
    bool ok = !failed() && flush();
    if (isStdout_) {
        fd_ = -1;
        return ok;
    }
    if (close(fd_) != 0 && ok) {
        fail("write error", errno);
        ok = false;
    }
    fd_ = -1;
    if (ok && rename(temp_.c_str(), path_.c_str()) != 0) {
        fail("cannot rename the output into place", errno);
        ok = false;
    }
    if (!ok) unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void OutFile::abandon() {
    if (fd_ >= 0 && !isStdout_) {
        close(fd_);
        unlink(temp_.c_str());
    } else if (fd_ >= 0) {
        flush();
    }
    fd_ = -1;
    temp_.clear();
}

// ---------------------------------------------------------------- formats

namespace {

struct FormatName {
    Format format;
    const char *name;
};
constexpr FormatName kFormats[] = {
    {Format::Png, "png"}, {Format::Pbm, "pbm"}, {Format::Pgm, "pgm"},
    {Format::Ppm, "ppm"}, {Format::Pnm, "pnm"}, {Format::Pam, "pam"},
};

}  // namespace

bool parseFormat(std::string_view name, Format *format) {
    std::string lower(name);
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatName &f : kFormats) {
        if (lower == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

bool formatFromPath(std::string_view path, Format *format) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return parseFormat(path.substr(dot + 1), format);
}

const char *formatName(Format format) {
    for (const FormatName &f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

bool formatAvailable(Format format) {
#ifdef RASHOST_HAVE_PNG
    (void)format;
    return true;
#else
    return format != Format::Png;
#endif
}

PixelKind rowKindFor(Format format, PixelKind natural) {
    switch (format) {
    case Format::Pbm: return PixelKind::Bit;
    case Format::Pgm: return PixelKind::Gray;
    case Format::Ppm: return PixelKind::Rgb;
    default: return natural;
    }
}

// ---------------------------------------------------------------- writers

namespace {

// PBM, PGM and PPM: the binary forms P4, P5 and P6, whose rows are exactly
// the rows of the three kinds.
class PnmWriter : public ImageWriter {
public:
    explicit PnmWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, PixelKind kind) override {
        rowBytes_ = kind == PixelKind::Bit ? (size_t(width) + 7) / 8
                    : kind == PixelKind::Gray ? size_t(width) : size_t(width) * 3;
        char head[64];
        int n = kind == PixelKind::Bit
                    ? snprintf(head, sizeof head, "P4\n%u %u\n", width, height)
                    : snprintf(head, sizeof head, "P%c\n%u %u\n255\n",
                               kind == PixelKind::Gray ? '5' : '6', width, height);
        return out_->write(head, size_t(n));
    }
    // The rows are the file's rows: they are converted into the output
    // buffer.
    uint8_t *nextRow() override { return out_->reserve(rowBytes_); }
    bool putRow() override {
        out_->advance(rowBytes_);
        return !out_->failed();
    }
    bool finish() override { return !out_->failed(); }
    std::string error() const override { return out_->error(); }

private:
    OutFile *out_;
    size_t rowBytes_ = 0;
};

// PAM: BLACKANDWHITE (one byte per pixel, 0 black, 1 white), GRAYSCALE or
// RGB, maxval 1 or 255.
class PamWriter : public ImageWriter {
public:
    explicit PamWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, PixelKind kind) override {
        width_ = width;
        kind_ = kind;
        const char *tuple = kind == PixelKind::Bit ? "BLACKANDWHITE"
                            : kind == PixelKind::Gray ? "GRAYSCALE" : "RGB";
        int depth = kind == PixelKind::Rgb ? 3 : 1;
        int maxval = kind == PixelKind::Bit ? 1 : 255;
        char head[160];
        int n = snprintf(head, sizeof head,
                         "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                         width, height, depth, maxval, tuple);
        rowBytes_ = kind == PixelKind::Bit ? width : kind == PixelKind::Gray ? size_t(width)
                                                                                 : size_t(width) * 3;
        if (kind == PixelKind::Bit) packed_.resize((size_t(width) + 7) / 8);
        return out_->write(head, size_t(n));
    }
    // Gray and colour rows are the file's rows; bilevel rows are unpacked
    // to a byte per pixel.
    uint8_t *nextRow() override {
        return kind_ == PixelKind::Bit ? packed_.data() : out_->reserve(rowBytes_);
    }
    bool putRow() override {
        if (kind_ == PixelKind::Bit) {
            uint8_t *o = out_->reserve(rowBytes_);
            if (!o) return false;
            const uint8_t *row = packed_.data();
            for (uint32_t x = 0; x < width_; x++) o[x] = ((row[x >> 3] << (x & 7)) & 0x80) ? 0 : 1;
        }
        out_->advance(rowBytes_);
        return !out_->failed();
    }
    bool finish() override { return !out_->failed(); }
    std::string error() const override { return out_->error(); }

private:
    OutFile *out_;
    uint32_t width_ = 0;
    size_t rowBytes_ = 0;
    PixelKind kind_ = PixelKind::Gray;
    std::vector<uint8_t> packed_;
};

#ifdef RASHOST_HAVE_PNG
// PNG through libpng: 1-bit gray for bilevel rows (inverted, since PNG's 0
// is black), 8-bit gray, 8-bit RGB.  libpng reports errors by longjmp, so
// every method that calls it sets the jump point first and keeps no object
// with a destructor alive across the calls.
class PngWriter : public ImageWriter {
public:
    explicit PngWriter(OutFile *out) : out_(out) {}
    ~PngWriter() override {
        if (png_) png_destroy_write_struct(&png_, &info_);
    }

    bool begin(uint32_t width, uint32_t height, PixelKind kind) override {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (!png_) return fail("out of memory");
        info_ = png_create_info_struct(png_);
        if (!info_) return fail("out of memory");
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, this, onWrite, onFlush);
        int bits = kind == PixelKind::Bit ? 1 : 8;
        int color = kind == PixelKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, width, height, bits, color, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Fast compression with the Sub filter alone: on photographs and
        // on expanded palettes alike this is several times faster than
        // zlib's default level with adaptive filtering, for files a few
        // percent larger.
        png_set_compression_level(png_, 1);
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png_, info_);
        if (kind == PixelKind::Bit) png_set_invert_mono(png_);
        row_.resize(kind == PixelKind::Bit ? (size_t(width) + 7) / 8
                    : kind == PixelKind::Gray ? size_t(width) : size_t(width) * 3);
        return true;
    }
    uint8_t *nextRow() override { return png_ && !failed_ ? row_.data() : nullptr; }
    bool putRow() override {
        if (!png_ || failed_) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, row_.data());
        return true;
    }
    bool finish() override {
        if (!png_ || failed_) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return !out_->failed();
    }
    std::string error() const override {
        return out_->failed() ? out_->error() : message_;
    }

private:
    bool fail(const char *why) {
        failed_ = true;
        if (message_.empty()) message_ = why;
        return false;
    }
    static void onError(png_structp png, png_const_charp msg) {
        auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
        self->fail(msg);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onWrite(png_structp png, png_bytep data, png_size_t size) {
        auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
        if (!self->out_->write(data, size)) png_error(png, "write failed");
    }
    static void onFlush(png_structp) {}

    OutFile *out_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<uint8_t> row_;
    bool failed_ = false;
    std::string message_;
};
#endif

}  // namespace

std::unique_ptr<ImageWriter> makeWriter(Format format, OutFile *out) {
    switch (format) {
    case Format::Png:
#ifdef RASHOST_HAVE_PNG
        return std::make_unique<PngWriter>(out);
#else
        return nullptr;
#endif
    case Format::Pam: return std::make_unique<PamWriter>(out);
    default: return std::make_unique<PnmWriter>(out);
    }
}

}  // namespace rashost
