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
// reading.  --threads N reads the files in N threads at once, each all of
// them, and fails unless every thread got what the first did (the
// first's lines and pixels are the output).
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
#include <QStringList>
#include <QThreadStorage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The last message each thread logged.
QThreadStorage<QString> lastMessage;

void onMessage(QtMsgType, const QMessageLogContext &, const QString &text) {
    lastMessage.setLocalData(text);
}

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
        fprintf(stderr, "qt_read: %s\n", qUtf8Printable(lastMessage.localData()));
        return 1;
    }
    return writeRgb(image, QString::fromLocal8Bit(argv[2]) + QLatin1String(".rgb")) ? 0 : 1;
}

}  // namespace

// One file's outcome: its line (without the newline) and the picture.
struct Outcome {
    QString line;
    QImage image;
};

Outcome readOne(const QString &path, bool autoFormat, QSize scaled, bool sizeOnly) {
    QImageReader reader(path, autoFormat ? QByteArray() : QByteArray("ras"));
    if (sizeOnly) {
        QSize s = reader.size();
        return {QStringLiteral("size\t%1x%2\t-").arg(s.width()).arg(s.height()), {}};
    }
    if (scaled.isValid()) reader.setScaledSize(scaled);
    lastMessage.setLocalData(QString());
    QImage image = reader.read();
    if (image.isNull()) {
        QString m = lastMessage.localData();
        const QString prefix = path + QLatin1String(": ");
        if (m.startsWith(prefix)) m = m.mid(prefix.size());
        return {QLatin1String("refused\t-\t") + (m.isEmpty() ? reader.errorString() : m), {}};
    }
    QString notes = image.text(QStringLiteral("ras::notes"));
    return {QStringLiteral("ok\t%1x%2\t%3")
                .arg(image.width())
                .arg(image.height())
                .arg(notes.isEmpty() ? QStringLiteral("-") : oneLine(notes)),
            image.convertToFormat(QImage::Format_RGB888)};
}

int main(int argc, char **argv) {
    qInstallMessageHandler(onMessage);
    if (argc > 1 && strcmp(argv[1], "--write") == 0) return writeFile(argc, argv);
    bool autoFormat = false, sizeOnly = false;
    int threads = 1;
    QSize scaled;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--auto") == 0) autoFormat = true;
        else if (strcmp(argv[i], "--size") == 0) sizeOnly = true;
        else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
        else if (strcmp(argv[i], "--scaled") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            if (sscanf(argv[++i], "%dx%d", &w, &h) != 2) return 2;
            scaled = QSize(w, h);
        } else {
            return 2;
        }
    }
    if (i >= argc || threads < 1) return 2;
    const QString out = QString::fromLocal8Bit(argv[i++]);
    QStringList paths;
    for (; i < argc; i++) paths << QString::fromLocal8Bit(argv[i]);

    std::vector<std::vector<Outcome>> got(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++)
        running.emplace_back([&, t] {
            for (const QString &p : paths) got[size_t(t)].push_back(readOne(p, autoFormat, scaled, sizeOnly));
        });
    for (std::thread &t : running) t.join();
    int status = 0;
    for (int t = 1; t < threads; t++)
        for (int n = 0; n < paths.size(); n++)
            if (got[size_t(t)][size_t(n)].line != got[0][size_t(n)].line ||
                got[size_t(t)][size_t(n)].image != got[0][size_t(n)].image) {
                fprintf(stderr, "qt_read: thread %d read %s otherwise\n", t, qUtf8Printable(paths[n]));
                status = 1;
            }
    for (int n = 0; n < paths.size(); n++) {
        const Outcome &o = got[0][size_t(n)];
        printf("%s\n", qUtf8Printable(o.line));
        if (!o.image.isNull() &&
            !writeRgb(o.image, out + QLatin1Char('/') + QString::number(n) + QLatin1String(".rgb")))
            return 1;
    }
    return status;
}
