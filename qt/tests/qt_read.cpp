// qt_read: files read through QImageReader, as a Qt program reads them, for
// the plugin's tests (qt/tests/clients.py).
//
//   qt_read [--auto] [--scaled WxH] [--size] OUT_DIR FILE...
//
// For each FILE one line on standard output, tab-separated:
//   ok <tab> WxH <tab> NOTES        the picture, its pixels as rows of RGB
//                                   in OUT_DIR/<n>.rgb (n from 0)
//   refused <tab> - <tab> SENTENCE  what the plugin logged, without "FILE: "
// NOTES is the text "ras::notes" with " | " between the notes, "-" for
// none.  The format is "ras" unless --auto (Qt chooses by the name and the
// contents); --scaled asks for that size (QImageReader::setScaledSize);
// --size prints "size <tab> WxH <tab> -" from QImageReader::size() instead of
// reading.
//
//   qt_read --write OUT IN [SUBTYPE [KEY VALUE]...]
//
// IN read through Qt and written to OUT as Sun raster by QImageWriter, with
// the sub-type and the texts given; the pixels written to OUT.rgb.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

QString lastMessage;

void onMessage(QtMsgType, const QMessageLogContext &, const QString &text) { lastMessage = text; }

bool writeRgb(const QImage &in, const QString &path) {
    QImage rgb = in.convertToFormat(QImage::Format_RGB888);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (int y = 0; y < rgb.height(); y++)
        f.write(reinterpret_cast<const char *>(rgb.constScanLine(y)), qint64(rgb.width()) * 3);
    return true;
}

QString oneLine(QString s) { return s.replace(QLatin1Char('\n'), QLatin1String(" | ")); }

int writeFile(int argc, char **argv) {
    if (argc < 4) return 2;
    QImage image(QString::fromLocal8Bit(argv[3]));
    if (image.isNull()) {
        fprintf(stderr, "qt_read: cannot read %s\n", argv[3]);
        return 1;
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[2]), "ras");
    if (argc > 4) writer.setSubType(argv[4]);
    for (int i = 5; i + 1 < argc; i += 2)
        writer.setText(QString::fromLocal8Bit(argv[i]), QString::fromLocal8Bit(argv[i + 1]));
    if (!writer.write(image)) {
        fprintf(stderr, "qt_read: %s\n", qUtf8Printable(lastMessage));
        return 1;
    }
    return writeRgb(image, QString::fromLocal8Bit(argv[2]) + QLatin1String(".rgb")) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    qInstallMessageHandler(onMessage);
    if (argc > 1 && strcmp(argv[1], "--write") == 0) return writeFile(argc, argv);
    bool autoFormat = false, sizeOnly = false;
    QSize scaled;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--auto") == 0) autoFormat = true;
        else if (strcmp(argv[i], "--size") == 0) sizeOnly = true;
        else if (strcmp(argv[i], "--scaled") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            if (sscanf(argv[++i], "%dx%d", &w, &h) != 2) return 2;
            scaled = QSize(w, h);
        } else {
            return 2;
        }
    }
    if (i >= argc) return 2;
    const QString out = QString::fromLocal8Bit(argv[i++]);
    for (int n = 0; i < argc; i++, n++) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QImageReader reader(path, autoFormat ? QByteArray() : QByteArray("ras"));
        if (sizeOnly) {
            QSize s = reader.size();
            printf("size\t%dx%d\t-\n", s.width(), s.height());
            continue;
        }
        if (scaled.isValid()) reader.setScaledSize(scaled);
        lastMessage.clear();
        QImage image = reader.read();
        if (image.isNull()) {
            QString m = lastMessage;
            const QString prefix = path + QLatin1String(": ");
            if (m.startsWith(prefix)) m = m.mid(prefix.size());
            printf("refused\t-\t%s\n", qUtf8Printable(m.isEmpty() ? reader.errorString() : m));
            continue;
        }
        QString notes = image.text(QStringLiteral("ras::notes"));
        printf("ok\t%dx%d\t%s\n", image.width(), image.height(),
               notes.isEmpty() ? "-" : qUtf8Printable(oneLine(notes)));
        if (!writeRgb(image, out + QLatin1Char('/') + QString::number(n) + QLatin1String(".rgb")))
            return 1;
    }
    return 0;
}
