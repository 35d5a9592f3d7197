// libFuzzer target: the Qt 5 plugin of this build through QImageReader, as
// a Qt program reads an image: the format named and found by the contents,
// the size asked for or not (chosen by the last byte and the length, so
// that the seeds are whole files), the image's
// size checked against what was asked.  The memory limit is lowered so that
// a header's huge picture is refused rather than made.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("QT_PLUGIN_PATH", RAS_QT_PLUGIN_PATH, 1);
    setenv("RAS_FILTER", RAS_FILTER_PATH, 0);
    setenv("RAS_PIXBUF_LIMIT_MIB", "64", 1);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = uint8_t(data[size - 1] ^ size);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, (mode & 1) ? QByteArray("ras") : QByteArray());
    QSize asked;
    if (mode & 2) {
        asked = QSize(1 + (mode >> 2 & 7) * 9, 1 + (mode >> 5) * 13);
        reader.setScaledSize(asked);
    }
    (void)reader.size();
    QImage image = reader.read();
    if (!image.isNull() && asked.isValid() && image.size() != asked) abort();
    return 0;
}
