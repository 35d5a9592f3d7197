// The Qt image handler for Sun raster files, a host of zavov_ras.so: reads
// through QImageReader (the whole picture, or straight at the ScaledSize
// asked) and writes through QImageWriter with the host layer's encoder.
#pragma once

#include <QImageIOHandler>
#include <QSize>
#include <QByteArray>
#include <QString>

namespace rasqt {

class RasHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;
    bool write(const QImage &image) override;

    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;

    // Whether the device's next bytes are the Sun raster magic number (the
    // device is peeked, not read).
    static bool canRead(QIODevice *device);

private:
    QSize scaledSize_;
    QByteArray subType_;      // an encoding: portable, rle, raw
    QString description_;     // QImageWriter::setText: "encoding: rle\n\nalpha: keep"
};

}  // namespace rasqt
