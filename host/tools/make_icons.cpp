// Makes the application icons from the brand mark: the hicolor PNGs of a Linux desktop and the
// Windows .ico (BMP entries up to 64 pixels, as older shells expect, and a PNG one at 256).
// Usage: make_icons <mark.png> <output folder>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QtEndian>
#include <cstdio>

namespace {

// Each linuxSizes entry becomes hicolor/NxN/apps/cobaltine.png. Each windowsSizes entry becomes
// one .ico image, in this order, because ico() reads an entry's size back from this array by its
// index.
const int linuxSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
const int windowsSizes[] = {16, 20, 24, 32, 48, 64, 256};

// Halves first, so small sizes keep the detail that one big smooth step blurs away.
QImage scaled(QImage image, int size) {
    // For a 1024-pixel mark and size 48, the loop halves to 512, 256, 128 and 64, and stops
    // because 64 < 96. One smooth step then goes from 64 to 48. For size 512 it halves once and
    // the final scale leaves 512 as it is.
    while (image.width() >= 2 * size)
        image = image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    // dib() needs ARGB32: it reads four bytes a pixel as QRgb, and on a little-endian machine
    // those bytes lie in the BGRA order a DIB stores.
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// Appends the value little-endian whatever the host's byte order. The template argument chooses 2
// or 4 bytes, since sizeof fixes the width.
template <typename T> void put(QByteArray& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 32-bit DIB: the header (height doubled for the mask), BGRA rows bottom-up, then the AND mask.
QByteArray dib(const QImage& image) {
    // The image is square, as scaled() makes it, so the width stands for both sides.
    const int size = image.width();
    QByteArray out;
    put<quint32>(out, 40);
    put<qint32>(out, size);
    put<qint32>(out, size * 2);
    put<quint16>(out, 1);
    put<quint16>(out, 32);
    put<quint32>(out, 0);
    put<quint32>(out, 0);
    put<qint32>(out, 0);
    put<qint32>(out, 0);
    put<quint32>(out, 0);
    put<quint32>(out, 0);
    for (int y = size - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), size * 4);
    // Each mask row is padded to a multiple of 4 bytes. 16 or 24 pixels take (16+31)/32*4 = 4
    // bytes, and 48 pixels take 8.
    const int maskRow = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            if (qAlpha(pixels[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

QByteArray ico(const QImage& mark) {
    QList<QByteArray> entries;
    for (int size : windowsSizes) {
        const QImage image = scaled(mark, size);
        entries << (size >= 256 ? png(image) : dib(image));
    }
    QByteArray out;
    put<quint16>(out, 0);
    put<quint16>(out, 1);
    put<quint16>(out, quint16(entries.size()));
    // The first image starts after the 6-byte header and one 16-byte entry per image. With seven
    // entries that is 6 + 112 = 118.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const int size = windowsSizes[i];
        // The one-byte width and height cannot hold 256, so 0 stands for it.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        put<quint16>(out, 1);
        put<quint16>(out, 32);
        put<quint32>(out, quint32(entries[i].size()));
        put<quint32>(out, offset);
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        out.append(entry);
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons <mark.png> <output folder>\n");
        // Exit code 2 means wrong usage; 1 means an unreadable mark or a failed write.
        return 2;
    }
    const QImage mark(QString::fromLocal8Bit(argv[1]));
    if (mark.isNull()) {
        std::fprintf(stderr, "make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (int size : linuxSizes) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        // mkpath also succeeds when the folder already exists, so a rerun into the same folder
        // overwrites the PNGs.
        if (!out.mkpath(folder) || !scaled(mark, size).save(out.filePath(folder + "/cobaltine.png"))) {
            std::fprintf(stderr, "make_icons: cannot write the %d pixel icon\n", size);
            return 1;
        }
    }
    QSaveFile file(out.filePath(QStringLiteral("cobaltine.ico")));
    // QSaveFile replaces cobaltine.ico only on commit, so a failed write leaves any earlier file
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(ico(mark)) < 0 || !file.commit()) {
        std::fprintf(stderr, "make_icons: cannot write cobaltine.ico\n");
        return 1;
    }
    return 0;
}
