// Thumbnails with QImage. Videos get a drawn poster frame, since decoding one needs a media stack.
#include "server_impl.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace cobaltine::devserver {

namespace {
// The poster is 16:9, so size 256 gives 256×144 by integer division. A play triangle of
// half-height r = height / 5 is centred on it.
QImage videoPoster(int size) {
    QImage img(size, size * 9 / 16, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, img.width(), img.height());
    g.setColorAt(0, QColor(20, 30, 60));
    g.setColorAt(1, QColor(60, 20, 70));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    double cx = img.width() / 2.0, cy = img.height() / 2.0, r = img.height() / 5.0;
    triangle.moveTo(cx - r * 0.6, cy - r);
    triangle.lineTo(cx + r, cy);
    triangle.lineTo(cx - r * 0.6, cy + r);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(255, 255, 255, 220));
    return img;
}
} // namespace

// Returns JPEG bytes, or an empty string if the picture cannot be decoded or encoded. `size`
// bounds the longer side, and a "video/" mime prefix selects the poster.
std::string makeThumbnail(const std::string& file, const std::string& mime, int size) {
    QImage img;
    if (mime.rfind("video/", 0) == 0) {
        img = videoPoster(size);
    } else {
        QImageReader reader(QString::fromStdString(file));
        reader.setAutoTransform(true);
        // Never decode a picture larger than needed: big photos are read scaled down.
        QSize full = reader.size();
        // Decoding is capped at twice the target and then smoothed down. For example, 4000×3000
        // with size 200 decodes at 400×300 and ends as 200×150.
        if (full.isValid() && (full.width() > size * 2 || full.height() > size * 2))
            reader.setScaledSize(full.scaled(size * 2, size * 2, Qt::KeepAspectRatio));
        img = reader.read();
        if (img.isNull()) return {};
        if (img.width() > size || img.height() > size)
            img = img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Converting to RGB32 drops any alpha channel before encoding at quality 85.
    if (!img.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85)) return {};
    return out.toStdString();
}

} // namespace cobaltine::devserver
