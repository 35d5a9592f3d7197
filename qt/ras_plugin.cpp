// The Qt image plugin: the format names of ras.json (each paired with one
// MIME type, as Qt 5's metadata wants: image/x-sun-raster for the names Sun
// raster files go by, image/x-cmu-raster under a name of its own, since
// Sun raster files are still served and typed so), read by the magic
// number and written through the encoder.
#include <QImageIOPlugin>

#include "qt/ras_handler.h"

namespace rasqt {

class RasPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "ras.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override {
        static const QByteArrayList keys = {"ras", "sun",  "im1", "im8",
                                            "im24", "im32", "rs", "x-cmu-raster"};
        if (keys.contains(format.toLower())) return CanRead | CanWrite;
        if (!format.isEmpty() || !device || !device->isOpen()) return {};
        Capabilities caps;
        if (device->isReadable() && RasHandler::canRead(device)) caps |= CanRead;
        if (device->isWritable()) caps |= CanWrite;
        return caps;
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override {
        auto *handler = new RasHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("ras") : format);
        return handler;
    }
};

}  // namespace rasqt

#include "ras_plugin.moc"
