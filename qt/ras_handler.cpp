// The Qt image handler for Sun raster files, a host of zavov_ras.so.
//
// Reading: QImageReader hands over a device positioned at the file.  The
// decode context (host/core/decode_context.h) drives the filter over a file
// handle on the device (a sequential device, a socket say, is read into
// memory first) and decides, by the shared file account, what the file is
// and how it ended, in the words of rashost and the GTK loader; its picture
// builder turns the lines into rows of a QImage (RGB888), keeps to the
// height, pads the lines the data did not hold and repaints a pad-last
// image.  A refusal
// is logged (category "ras", "FILE: sentence") and the read fails; the
// notes on a picture shown go on the image as the text "ras::notes", one a
// line.  Asked for a smaller ScaledSize, the image is made at that size and
// the builder reduces each line into it as it comes; any other size is
// made from the full picture by QImage::scaled.  No image beyond the limit
// (1 GiB, RAS_PIXBUF_LIMIT_MIB, the loader's) is made.
//
// Size and ImageFormat come from the header without decoding.
//
// Writing: through the encoder, so that an image gives the bytes `rashost
// convert` writes from the same pixels.  The encoding is the sub-type
// (QImageWriter::setSubType: portable, the default; rle; raw) or the text
// "encoding" (QImageWriter::setText); the text "alpha" keeps the alpha as
// depth 32 ("keep") or drops it ("drop", the default).
//
// The handler keeps no state outside each read, so images may be read in
// several threads at once.
#include "qt/ras_handler.h"

#include <QFileDevice>
#include <QImage>
#include <QIODevice>
#include <QLoggingCategory>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/decode_context.h"
#include "host/core/encoder.h"
#include "host/system/loader.h"
#include "host/core/picture_limit.h"
#include "host/core/pixels.h"
#include "zavov_ras.h"

#ifndef RAS_FILTER_RELATIVE
#define RAS_FILTER_RELATIVE "zavov_ras.so"
#endif

Q_LOGGING_CATEGORY(rasLog, "ras")

namespace rasqt {

namespace {

// The filter: $RAS_FILTER, else the installed one, else the build tree's,
// loaded once for the process.
const ras::Filter &sharedFilter() {
    return ras::moduleFilter(reinterpret_cast<const void *>(&sharedFilter), RAS_FILTER_RELATIVE);
}

// A file handle over a random-access QIODevice, its positions counted from
// where the file begins in it.
struct DeviceFile {
    HostFile base;  // must stay first: &base is the handle
    QIODevice *device = nullptr;
    qint64 start = 0;
    qint64 pos = 0;

    static DeviceFile *owner(HostFile *f) { return reinterpret_cast<DeviceFile *>(f); }

    static int32_t read(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
        DeviceFile *f = owner(file);
        *got = 0;
        if (f->device->pos() != f->start + f->pos && !f->device->seek(f->start + f->pos))
            return -1;
        qint64 done = 0;
        while (done < count) {
            qint64 n = f->device->read(reinterpret_cast<char *>(buf) + done, qint64(count) - done);
            if (n < 0) {
                *got = int32_t(done);
                f->pos += done;
                return -1;
            }
            if (n == 0) break;
            done += n;
        }
        f->pos += done;
        *got = int32_t(done);
        return 0;
    }
    static int32_t seek(HostFile *file, uint32_t, int32_t offset) {
        if (offset < 0) return -1;
        owner(file)->pos = offset;
        return 0;
    }
    static int32_t tell(HostFile *file, int32_t *pos) {
        *pos = int32_t(owner(file)->pos);
        return 0;
    }
};
const HostFileOps kDeviceFileOps = {nullptr, DeviceFile::read, nullptr, DeviceFile::seek,
                                    DeviceFile::tell};

// The name a message gives the file: the device's file name, if any.
QString deviceName(QIODevice *device) {
    if (auto *f = qobject_cast<QFileDevice *>(device))
        if (!f->fileName().isEmpty()) return f->fileName();
    return QStringLiteral("Sun raster image");
}

// One read of a file: the decode context over the device, the image.
class Read : private ras::RowTarget {
public:
    Read(QIODevice *device, QSize asked) : device_(device), asked_(asked) {}

    // The picture, or false with the reason in error().
    bool run(QImage *out);
    const std::string &error() const { return error_; }

private:
    bool prepare(ras::DecodeContext &context);
    bool withinLimit(uint32_t width, uint32_t height);

    uint8_t *row(uint32_t y) override { return image_.scanLine(int(y)); }
    bool rowDone(uint32_t) override { return true; }

    bool refuse(const ras::Message &m) { return fail(ras::text(m)); }
    bool fail(const std::string &why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    QIODevice *device_;
    QSize asked_;
    DeviceFile deviceFile_{{&kDeviceFileOps}};
    QByteArray bytes_;  // a sequential device's bytes
    QImage image_;
    QSize final_;  // the size QImage::scaled makes of the picture, if any
    std::string error_;
};

bool Read::run(QImage *out) {
    const ras::Filter &filter = sharedFilter();
    if (!filter.loaded()) return refuse(ras::Message(ras::Code::FilterNotLoaded, {}, {filter.error()}));
    ras::DecodeContext context(filter.rtns());
    if (device_->isSequential()) {
        bytes_ = device_->readAll();
        context.setBytes(reinterpret_cast<const uint8_t *>(bytes_.constData()),
                         size_t(bytes_.size()));
    } else {
        deviceFile_.device = device_;
        deviceFile_.start = device_->pos();
        qint64 size = device_->size() - deviceFile_.start;
        QByteArray head = device_->peek(qint64(ras::kHeaderBytes));
        context.setFile(&deviceFile_.base, size > 0 ? uint64_t(size) : 0,
                        ras::readHeader(reinterpret_cast<const uint8_t *>(head.constData()),
                                        size_t(head.size())));
    }
    for (;;) {
        switch (context.step()) {
        case ras::Progress::Described:
            if (!prepare(context)) return false;
            break;
        case ras::Progress::Ended: {
            if (final_.isValid() && final_ != image_.size())
                image_ = image_.scaled(final_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            std::vector<ras::Message> notes = context.account().notes;
            if (!notes.empty())
                image_.setText(QStringLiteral("ras::notes"),
                               QString::fromStdString(ras::text(notes, "\n")));
            *out = image_;
            return true;
        }
        case ras::Progress::Failed: return refuse(context.account().refusal);
        case ras::Progress::NeedBytes:  // not with the whole file
        case ras::Progress::Stopped: return refuse(ras::Message(ras::Code::StreamStopped));
        case ras::Progress::Paused: break;
        }
    }
}

// Makes the image for the size asked: a smaller one is made at that size
// and each line reduced into it as it comes; any other size gets the full
// picture, scaled once it is whole.  Either way no image beyond the limit
// is made.
bool Read::prepare(ras::DecodeContext &context) {
    const ras::Description d = context.facts().description();
    // A size that is not valid or empty asks for none (the image's own).
    const bool asked = asked_.isValid() && !asked_.isEmpty();
    const ras::ViewerPicture v =
        ras::viewerPicture(d, asked ? asked_.width() : 0, asked ? asked_.height() : 0);
    const uint32_t pw = v.width, ph = v.height, aw = v.askedWidth, ah = v.askedHeight;
    if (!withinLimit(pw, ph) || !withinLimit(aw, ah)) return false;
    if (!v.scaled && (aw != d.width || ah != d.height)) final_ = QSize(int(aw), int(ah));

    image_ = QImage(int(pw), int(ph), QImage::Format_RGB888);
    if (image_.isNull()) return refuse(ras::Message{ras::Code::OutOfMemory, {pw, ph}});
    const ras::Status begun = context.beginPicture(v.request, this);
    return begun.ok() || refuse(begun.message());
}

// Refuses an image of more than the limit (host/core/picture_limit.h):
// rows of 3 bytes a pixel brought up to a multiple of 4, as QImage lays
// them out (and GdkPixbuf, so that the loader's limit is the same).
bool Read::withinLimit(uint32_t width, uint32_t height) {
    uint64_t limit = 0;
    const ras::Status set = ras::pictureLimitMiB(&limit);
    if (!set.ok()) return refuse(set.message());
    ras::Message m =
        ras::checkPictureSize(width, height, (uint64_t(width) * 3 + 3) / 4 * 4, limit);
    return !m || refuse(m);
}

// The encoding and alpha of a write: the sub-type (the encoding, in any
// case), then the texts; the image's other texts are no options.
ras::Status writeOptions(const QByteArray &subType, const QString &description,
                         ras::EncodeOptions *options) {
    if (!subType.isEmpty() && !ras::parseEncoding(subType.toLower().toStdString(), &options->encoding))
        return ras::Message(ras::Code::EncodingOption, {},
                            {subType.toStdString(), ras::encodingChoice()});
    const QStringList pairs = description.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        int colon = pair.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString key = pair.left(colon).trimmed();
        if (key != QLatin1String("encoding") && key != QLatin1String("alpha")) continue;
        const ras::Status taken = ras::saveOption(key.toStdString(),
                                                  pair.mid(colon + 1).trimmed().toStdString(), options);
        if (!taken.ok()) return taken;
    }
    return {};
}

// Whether a colour table is opaque black and opaque white, in either order.
bool isBlackAndWhite(const QVector<QRgb> &table) {
    if (table.size() != 2) return false;
    QRgb a = table[0], b = table[1];
    auto black = [](QRgb c) { return c == qRgb(0, 0, 0); };
    auto white = [](QRgb c) { return c == qRgb(255, 255, 255); };
    return (black(a) && white(b)) || (white(a) && black(b));
}

}  // namespace

bool RasHandler::canRead(QIODevice *device) {
    if (!device) return false;
    QByteArray head = device->peek(4);
    if (head.size() < 4) return false;
    ras::SunHeader h = ras::readHeader(reinterpret_cast<const uint8_t *>(head.constData()), 4);
    return ras::hasMagic(h);
}

bool RasHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("ras");
    return true;
}

bool RasHandler::read(QImage *image) {
    Read r(device(), scaledSize_);
    if (r.run(image)) return true;
    qCWarning(rasLog, "%s: %s", qUtf8Printable(deviceName(device())), r.error().c_str());
    return false;
}

bool RasHandler::write(const QImage &input) {
    ras::EncodeOptions options;
    std::string why;
    auto failed = [&] {
        qCWarning(rasLog, "%s: %s", qUtf8Printable(deviceName(device())),
                  ras::text(ras::Message(ras::Code::SaveFailed, {}, {why})).c_str());
        return false;
    };
    const ras::Status taken = writeOptions(subType_, description_, &options);
    if (!taken.ok()) {
        why = ras::text(taken);
        return failed();
    }
    if (input.isNull()) {
        why = ras::text(ras::Message(ras::Code::SaveEmptyImage));
        return failed();
    }

    // The rows the encoder takes: gray, indexed (with the colour table),
    // RGB, or RGBA where the image has alpha.
    QImage img;
    ras::SourceImage source;
    source.width = uint32_t(input.width());
    source.height = uint32_t(input.height());
    const QImage::Format format = input.format();
    if (format == QImage::Format_Grayscale8) {
        img = input;
        source.kind = ras::SourceKind::Gray;
    } else if ((format == QImage::Format_Mono || format == QImage::Format_MonoLSB) &&
               isBlackAndWhite(input.colorTable())) {
        // Bilevel rows, 1 black: depth 1 without a colour map.
        img = input.convertToFormat(QImage::Format_Mono);
        source.kind = ras::SourceKind::Bit;
        if (qGray(img.colorTable()[0]) == 0) {
            const int bytes = (img.width() + 7) / 8;
            for (int y = 0; y < img.height(); y++) {
                uchar *line = img.scanLine(y);
                for (int x = 0; x < bytes; x++) line[x] = uchar(~line[x]);
            }
        }
    } else if ((format == QImage::Format_Mono || format == QImage::Format_MonoLSB ||
                format == QImage::Format_Indexed8) &&
               !input.colorTable().isEmpty() && input.colorTable().size() <= 256) {
        const bool bit = format != QImage::Format_Indexed8;
        img = bit ? input.convertToFormat(QImage::Format_Mono) : input;
        source.kind = ras::SourceKind::Index;
        source.indexBits = bit ? 1 : 8;
        bool opaque = true;
        for (QRgb c : img.colorTable()) {
            source.palette.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
            source.paletteAlpha.push_back(uint8_t(qAlpha(c)));
            opaque = opaque && qAlpha(c) == 255;
        }
        if (opaque) source.paletteAlpha.clear();
    } else if (input.hasAlphaChannel()) {
        img = input.convertToFormat(QImage::Format_RGBA8888);
        source.kind = ras::SourceKind::Rgba;
    } else {
        img = input.convertToFormat(QImage::Format_RGB888);
        source.kind = ras::SourceKind::Rgb;
    }
    auto row = [&](uint32_t y) { return img.constScanLine(int(y)); };

    ras::SunEncoder encoder;
    ras::Status planned = encoder.init(source, options);
    if (planned.ok() && encoder.needsCount())
        for (uint32_t y = 0; y < source.height; y++) encoder.count(row(y));
    if (planned.ok()) planned = encoder.choose();
    if (!planned.ok()) {
        why = ras::text(planned);
        return failed();
    }
    constexpr size_t kChunk = size_t(1) << 16;
    std::vector<uint8_t> buf(std::max(kChunk, encoder.headerBytes()) + encoder.maxRowBytes() +
                             ras::SunEncoder::kTailBytes);
    auto put = [&](size_t n) {
        if (device()->write(reinterpret_cast<const char *>(buf.data()), qint64(n)) == qint64(n))
            return true;
        why = ras::text(ras::Message(ras::Code::SaveWriteError, {},
                                     {device()->errorString().toStdString()}));
        return false;
    };
    size_t used = encoder.headerBytes();
    encoder.header(buf.data());
    for (uint32_t y = 0; y < source.height; y++) {
        used += encoder.putRow(row(y), buf.data() + used);
        if (used >= kChunk) {
            if (!put(used)) return failed();
            used = 0;
        }
    }
    used += encoder.finish(buf.data() + used);
    if (!put(used)) return failed();
    return true;
}

bool RasHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ScaledSize || option == ImageFormat ||
           option == SubType || option == SupportedSubTypes || option == Description;
}

QVariant RasHandler::option(ImageOption option) const {
    switch (option) {
    case Size:
    case ImageFormat: {
        QIODevice *d = device();
        if (!d || d->isSequential()) return {};
        QByteArray head = d->peek(qint64(ras::kHeaderBytes));
        ras::SunHeader h = ras::readHeader(reinterpret_cast<const uint8_t *>(head.constData()),
                                           size_t(head.size()));
        qint64 size = d->size() - d->pos();
        if (ras::screen(h, size > 0 ? uint64_t(size) : 0) || h.width <= 0 || h.height <= 0)
            return {};
        if (option == ImageFormat) return QImage::Format_RGB888;
        return QSize(h.width, h.height);
    }
    case ScaledSize: return scaledSize_;
    case SubType:
        return subType_.isEmpty() ? QByteArray(ras::encodingName(ras::Encoding::Portable)) : subType_;
    case SupportedSubTypes: {
        QList<QByteArray> names;
        for (ras::Encoding e : ras::kEncodings) names << QByteArray(ras::encodingName(e));
        return QVariant::fromValue(names);
    }
    default: return {};
    }
}

void RasHandler::setOption(ImageOption option, const QVariant &value) {
    if (option == ScaledSize) scaledSize_ = value.toSize();
    else if (option == SubType) subType_ = value.toByteArray();
    else if (option == Description) description_ = value.toString();
}

}  // namespace rasqt
