#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "host/core/account.h"

#ifdef RASHOST_HAVE_TIFF
#include "write_tiff.h"
#endif

#ifdef RASHOST_HAVE_PNG
#include <png.h>

#include "host/png/strips.h"
#endif

namespace rashost {

namespace {
std::atomic<unsigned> createMode{0644};
constexpr size_t kBufferSize = size_t(1) << 20;
// Each write(2) but the last ends at a multiple of this in the file: the
// page cache takes whole aligned pages and folios faster than writes that
// start and end inside them.
constexpr uint64_t kWriteAlign = uint64_t(1) << 16;
}  // namespace

void setCreateMode(unsigned mode) { createMode = mode; }

// ---------------------------------------------------------------- signals

namespace {

// The temporary files in flight: each folder's descriptor and the name in
// it.  A file is created and entered under the lock, so the signal thread,
// which takes the lock and keeps it, finds every one that exists and no new
// one appears after; a folder's descriptor is closed only once its files
// are forgotten.
struct Temporary {
    int dir;
    std::string name;
};
std::mutex temporariesMutex;
std::vector<Temporary> &temporaries() {
    static std::vector<Temporary> names;
    return names;
}

void forgetTemporary(int dir, const std::string &name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    auto &names = temporaries();
    auto it = std::find_if(names.begin(), names.end(), [&](const Temporary &t) {
        return t.dir == dir && t.name == name;
    });
    if (it != names.end()) names.erase(it);
}

}  // namespace

TemporariesRemovedOnSignals::TemporariesRemovedOnSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaddset(&set_, sig);
            if (!wake_) wake_ = sig;
        }
    }
    if (!wake_ || pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) {
        wake_ = 0;
        return;
    }
    thread_ = std::thread([this]() {
        int sig = 0;
        while (sigwait(&set_, &sig) != 0) {
        }
        if (stopping_.load()) return;
        temporariesMutex.lock();  // kept: nothing is created from now on
        for (const Temporary &t : temporaries()) unlinkat(t.dir, t.name.c_str(), 0);
        // End by the same signal, so that the caller sees it.
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(128 + sig);
    });
}

TemporariesRemovedOnSignals::~TemporariesRemovedOnSignals() {
    if (!wake_) return;
    // The thread ends when woken with the flag set; a signal that came
    // meanwhile acts once the mask is lifted.
    stopping_ = true;
    pthread_kill(thread_.native_handle(), wake_);
    thread_.join();
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

// ---------------------------------------------------------------- OutFile

namespace {

// Writes all of data; 0, or the errno of the failure.
int writeAll(int fd, const uint8_t *data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

}  // namespace

OutFile::~OutFile() { abandon(); }

void OutFile::fail(const std::string &what, int err) {
    if (error_.empty()) error_ = err ? what + ": " + strerror(err) : what;
}

namespace {

// A name for a temporary file not yet in use, made of the prefix, eight
// letters and the suffix of place.h.
std::string temporaryName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t n = counter.fetch_add(1) * 0x9e3779b97f4a7c15ull;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    static const uint64_t pid = uint64_t(getpid());
    n ^= pid << 32 ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20;
    n ^= n >> 29;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = kTemporaryPrefix;
    for (int i = 0; i < 8; i++) {
        name += letters[n % 36];
        n /= 36;
    }
    return name + kTemporarySuffix;
}

}  // namespace

bool OutFile::open(const std::string &path, bool makeFolders, const std::string &beneath) {
    path_ = path;
    if (!buf_) {
        buf_.reset(new uint8_t[kBufferSize]);
        capacity_ = kBufferSize;
    }
    used_ = 0;
    offset_ = 0;
    if (path == "-") {
        isStdout_ = true;
        fd_ = STDOUT_FILENO;
        off_t at = lseek(fd_, 0, SEEK_CUR);  // a pipe has no offset
        offset_ = at > 0 ? uint64_t(at) : 0;
        start_ = offset_;
        written_ = 0;
        struct stat st;
        int flags = fcntl(fd_, F_GETFL);
        stdoutSeekable_ = at >= 0 && flags >= 0 && !(flags & O_APPEND) &&
                          fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }
    // The temporary file lives in the target's folder, so the final rename
    // stays within one file system.  The folders are made only for an
    // output about to be written, so that an input that fails leaves no
    // empty folder behind.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    dir_ = openFolder(path, beneath, false, &base_);
    if (dir_ < 0 && errno == ENOENT && makeFolders) dir_ = openFolder(path, beneath, true, &base_);
    if (dir_ < 0) {
        int err = errno;
        std::string where = dir.empty() ? std::string(".") : dir;
        if (err == ELOOP)
            fail("cannot create a file in " + where +
                     ": a folder on its way is a symbolic link, which is not followed",
                 0);
        else
            fail("cannot create a file in " + where, err);
        return false;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = temporaryName();
        {
            std::lock_guard<std::mutex> lock(temporariesMutex);
            fd_ = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         0600);
            if (fd_ >= 0) temporaries().push_back({dir_, name});
        }
        if (fd_ >= 0) {
            temp_ = name;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int err = errno;
        close(dir_);
        dir_ = -1;
        fail("cannot create a file in " + (dir.empty() ? std::string(".") : dir), err);
        return false;
    }
    fchmod(fd_, createMode.load());
    start_ = 0;
    written_ = 0;
    return true;
}

void OutFile::expectSize(uint64_t size) {
    // Blocks set aside beyond the end of the file; the size grows only with
    // the writes.  File systems that cannot do this simply refuse.
    if (fd_ >= 0 && !isStdout_ && size > 0)
        (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
}

bool OutFile::flush() {
    if (failed()) {
        used_ = 0;
        return false;
    }
    // Up to the last aligned offset in the buffer; the bytes after it move
    // to the front and go out with the next write.
    size_t n = used_;
    uint64_t end = offset_ + used_;
    uint64_t aligned = end - end % kWriteAlign;
    if (aligned > offset_) n = size_t(aligned - offset_);
    if (int err = writeAll(fd_, buf_.get(), n)) {
        fail("write error", err);
        used_ = 0;
        return false;
    }
    memmove(buf_.get(), buf_.get() + n, used_ - n);
    offset_ += n;
    used_ -= n;
    return true;
}

bool OutFile::write(const void *data, size_t size) {
    if (failed() || fd_ < 0) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size) {
        if (used_ == capacity_ && !flush()) return false;
        size_t n = std::min(size, capacity_ - used_);
        memcpy(buf_.get() + used_, p, n);
        advance(n);
        p += n;
        size -= n;
    }
    return true;
}

bool OutFile::rewrite(uint64_t at, const void *data, size_t size) {
    if (failed() || !canRewrite()) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t pos = start_ + at;
    // The part already flushed goes to the file, the rest into the buffer.
    while (size && pos < offset_) {
        size_t n = size_t(std::min<uint64_t>(size, offset_ - pos));
        ssize_t done = pwrite(fd_, p, n, off_t(pos));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            fail("write error", done < 0 ? errno : EIO);
            return false;
        }
        p += done;
        pos += uint64_t(done);
        size -= size_t(done);
    }
    if (size) memcpy(buf_.get() + (pos - offset_), p, size);
    return true;
}

uint8_t *OutFile::reserve(size_t size) {
    if (failed() || fd_ < 0) return nullptr;
    if (used_ + size > capacity_) {
        if (!flush()) return nullptr;
        if (used_ + size > capacity_) {  // a row larger than the buffer
            size_t grown = used_ + size;
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
            memcpy(bigger.get(), buf_.get(), used_);
            buf_ = std::move(bigger);
            capacity_ = grown;
        }
    }
    return buf_.get() + used_;
}

void OutFile::advance(size_t size) {
    used_ += size;
    written_ += size;
}

std::string OutFile::temporaryPath() const {
    if (temp_.empty()) return "";
    size_t slash = path_.rfind('/');
    return (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + temp_;
}

bool OutFile::sync() {
    if (failed() || fd_ < 0) return false;
    if (int err = writeAll(fd_, buf_.get(), used_)) {
        fail("write error", err);
        return false;
    }
    offset_ += used_;
    used_ = 0;
    return true;
}

bool OutFile::commit() {
    if (fd_ < 0) return false;
    bool ok = !failed();
    if (ok && used_) {
        if (int err = writeAll(fd_, buf_.get(), used_)) {
            fail("write error", err);
            ok = false;
        }
    }
    used_ = 0;
    if (isStdout_) {
        fd_ = -1;
        return ok;
    }
    if (ok && haveMark_) putMark(fd_, mark_);
    if (close(fd_) != 0 && ok) {
        fail("write error", errno);
        ok = false;
    }
    fd_ = -1;
    // A link at the output's name is replaced, not written through.
    if (ok && renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) {
        fail("cannot rename the output into place", errno);
        ok = false;
    }
    if (!ok) unlinkat(dir_, temp_.c_str(), 0);
    forgetTemporary(dir_, temp_);
    close(dir_);
    dir_ = -1;
    temp_.clear();
    return ok;
}

void OutFile::abandon() {
    if (fd_ >= 0 && isStdout_ && !failed() && used_) {
        // What was made still goes out: standard output cannot be taken back.
        writeAll(fd_, buf_.get(), used_);
    }
    used_ = 0;
    if (fd_ >= 0 && !isStdout_) {
        close(fd_);
        unlinkat(dir_, temp_.c_str(), 0);
        forgetTemporary(dir_, temp_);
        close(dir_);
        dir_ = -1;
    }
    fd_ = -1;
    temp_.clear();
}

// ---------------------------------------------------------------- TIFF

bool parseTiffCompression(std::string_view name, TiffCompression *compression) {
    if (name == "none") *compression = TiffCompression::None;
    else if (name == "lzw") *compression = TiffCompression::Lzw;
    else if (name == "deflate") *compression = TiffCompression::Deflate;
    else return false;
    return true;
}

int pngBits(const RowFormat &rows) {
    return rows.kind == PixelKind::Bit                                  ? 1
           : rows.kind == PixelKind::Index || rows.kind == PixelKind::Gray ? rows.bits
                                                                           : 8;
}

ras::png::RowShape pngRowShape(uint32_t width, uint32_t height, const RowFormat &rows) {
    const size_t samples = rows.kind == PixelKind::Rgba ? 4 : rows.kind == PixelKind::Rgb ? 3 : 1;
    const size_t bits = size_t(pngBits(rows));
    ras::png::RowShape shape;
    shape.width = width;
    shape.height = height;
    shape.rowBytes = (size_t(width) * samples * bits + 7) / 8;
    shape.bpp = unsigned(std::max<size_t>(1, samples * bits / 8));
    return shape;
}

// ---------------------------------------------------------------- writers

namespace {

// PBM, PGM and PPM: the binary forms P4, P5 and P6, whose rows are exactly
// the rows of the three kinds.
class PnmWriter : public ImageWriter {
public:
    explicit PnmWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        rowBytes_ = kind == PixelKind::Bit ? (size_t(width) + 7) / 8
                    : kind == PixelKind::Gray ? size_t(width) : size_t(width) * 3;
        char head[64];
        int n = kind == PixelKind::Bit
                    ? snprintf(head, sizeof head, "P4\n%u %u\n", width, height)
                    : snprintf(head, sizeof head, "P%c\n%u %u\n255\n",
                               kind == PixelKind::Gray ? '5' : '6', width, height);
        out_->expectSize(uint64_t(n) + uint64_t(rowBytes_) * height);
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

// PAM: BLACKANDWHITE (one byte per pixel, 0 black, 1 white), GRAYSCALE,
// RGB or RGB_ALPHA, maxval 1 or 255.
class PamWriter : public ImageWriter {
public:
    explicit PamWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        width_ = width;
        kind_ = kind;
        const char *tuple = kind == PixelKind::Bit    ? "BLACKANDWHITE"
                            : kind == PixelKind::Gray ? "GRAYSCALE"
                            : kind == PixelKind::Rgba ? "RGB_ALPHA"
                                                      : "RGB";
        int depth = kind == PixelKind::Rgb ? 3 : kind == PixelKind::Rgba ? 4 : 1;
        int maxval = kind == PixelKind::Bit ? 1 : 255;
        char head[160];
        int n = snprintf(head, sizeof head,
                         "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                         width, height, depth, maxval, tuple);
        rowBytes_ = size_t(width) * size_t(depth);
        if (kind == PixelKind::Bit) packed_.resize((size_t(width) + 7) / 8);
        out_->expectSize(uint64_t(n) + uint64_t(rowBytes_) * height);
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
constexpr uint64_t kSmallPicture = 1000000;

// PNG: libpng writes the signature, IHDR, PLTE and IEND; the image data is
// the strip encoder's stream, each strip one IDAT chunk.  Bilevel rows are
// 1-bit gray, inverted (PNG's 0 is black); gray rows of rows.bits bits;
// RGB and RGBA of 8; indexed rows at rows.bits with their colours as PLTE.
// libpng reports errors by longjmp, so every method that calls it sets the
// jump point first and keeps no object with a destructor alive across the
// calls.
class PngWriter : public ImageWriter {
public:
    PngWriter(OutFile *out, const PngSettings &settings) : out_(out), settings_(settings) {}
    ~PngWriter() override {
        encoder_.reset();  // before the rows it may still be reading
        if (png_) png_destroy_write_struct(&png_, &info_);
    }

    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (!png_) return fail("out of memory");
        info_ = png_create_info_struct(png_);
        if (!info_) return fail("out of memory");
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, this, onWrite, onFlush);
        const ras::png::RowShape shape = pngRowShape(width, height, rows);
        const int bits = pngBits(rows);
        int color = kind == PixelKind::Rgb     ? PNG_COLOR_TYPE_RGB
                    : kind == PixelKind::Rgba  ? PNG_COLOR_TYPE_RGB_ALPHA
                    : kind == PixelKind::Index ? PNG_COLOR_TYPE_PALETTE
                                               : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, width, height, bits, color, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (kind == PixelKind::Index) {
            if (rows.palette.empty() || rows.palette.size() > (size_t(1) << bits))
                return fail("the palette does not fit the bit depth");
            png_color plte[256];
            for (size_t i = 0; i < rows.palette.size(); i++)
                plte[i] = {rows.palette[i].r, rows.palette[i].g, rows.palette[i].b};
            png_set_PLTE(png_, info_, plte, int(rows.palette.size()));
            if (!rows.paletteAlpha.empty())
                png_set_tRNS(png_, info_, rows.paletteAlpha.data(), int(rows.paletteAlpha.size()),
                             nullptr);
        }
        png_write_info(png_, info_);
        invert_ = kind == PixelKind::Bit;
        rowBytes_ = shape.rowBytes;
        // A small picture: the threads would cost more than they save.
        const bool small = uint64_t(width) * height < kSmallPicture;
        encoder_ = std::make_unique<ras::png::StripEncoder>(
            shape, settings_.stream, small ? nullptr : settings_.pool,
            [this](const uint8_t *data, size_t size) { return writeIdat(data, size); },
            settings_.inFlight);
        return true;
    }
    uint8_t *nextRow() override { return png_ && !failed_ ? encoder_->nextRow() : nullptr; }
    bool putRow() override {
        if (!png_ || failed_) return false;
        if (invert_) {
            uint8_t *row = encoder_->nextRow();
            for (size_t i = 0; i < rowBytes_; i++) row[i] = uint8_t(~row[i]);
        }
        if (!encoder_->putRow()) return encoderFailed();
        return true;
    }
    bool finish() override {
        if (!png_ || failed_) return false;
        if (!encoder_->finish()) return encoderFailed();
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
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
    bool encoderFailed() {
        return fail(*encoder_->error() ? encoder_->error() : "write failed");
    }
    bool writeIdat(const uint8_t *data, size_t size) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IDAT"), data, size);
        return !out_->failed();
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
    PngSettings settings_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::unique_ptr<ras::png::StripEncoder> encoder_;
    size_t rowBytes_ = 0;
    bool invert_ = false;
    bool failed_ = false;
    std::string message_;
};
#endif

}  // namespace

std::unique_ptr<ImageWriter> makeWriter(Format format, OutFile *out, const PngSettings &png,
                                        TiffCompression tiff) {
    switch (format) {
    case Format::Tiff:
#ifdef RASHOST_HAVE_TIFF
        return makeTiffWriter(out, tiff);
#else
        (void)tiff;
        return nullptr;
#endif
    case Format::Png:
#ifdef RASHOST_HAVE_PNG
        return std::make_unique<PngWriter>(out, png);
#else
        (void)png;
        return nullptr;
#endif
    case Format::Pam: return std::make_unique<PamWriter>(out);
    case Format::Ras: return nullptr;  // write_ras.h
    default: return std::make_unique<PnmWriter>(out);
    }
}

}  // namespace rashost
