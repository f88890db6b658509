#include "shell/AppIcon.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSet>
#include <QtEndian>
#include <array>
#include <string_view>

namespace quendra::shell {
namespace {

// Desktops show a window's icon at most at this size (app switchers); the
// window system gets every picture of the icon, so larger ones would only
// cost memory, decoding and a window property of megabytes on each window.
constexpr int largestSide = 256;

struct PictureType {
    std::string_view type;
    int side;
};

// The icns types of PNG pictures, whose type fixes their size.
constexpr std::array pictureTypes{
    PictureType{"icp4", 16},   PictureType{"icp5", 32},  PictureType{"icp6", 64},
    PictureType{"ic07", 128},  PictureType{"ic08", 256}, PictureType{"ic09", 512},
    PictureType{"ic10", 1024}, PictureType{"ic11", 32},  PictureType{"ic12", 64},
    PictureType{"ic13", 256},  PictureType{"ic14", 512},
};

// The side of a picture of that type; 0 when the type does not fix it.
int sideOf(QByteArrayView type) {
    for (const PictureType& known : pictureTypes) {
        if (QByteArrayView(known.type.data(), static_cast<qsizetype>(known.type.size())) == type) {
            return known.side;
        }
    }
    return 0;
}

quint32 bigEndianAt(const QByteArray& bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Qt's own PNG reader. Told the format, QImage::fromData still asks every
// image plugin (loading each) whether it reads PNG before it uses its own.
QImage decodePng(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The PNG pictures of window-icon size in an icns file, one of each size,
// decoded by Qt's own PNG reader: the icns image plugin hands each picture
// to QImage without naming its format, which loads every image plugin to
// ask whether it reads it.
QIcon windowSizes(const QByteArray& file) {
    QIcon icon;
    QSet<int> sides;
    if (file.size() < 8 || !file.startsWith("icns")) {
        return icon;
    }
    const qsizetype end = std::min<qsizetype>(file.size(), bigEndianAt(file, 4));
    qsizetype at = 8;
    while (at + 8 <= end) {
        const QByteArrayView type(file.constData() + at, 4);
        const quint32 length = bigEndianAt(file, at + 4);
        if (length < 8 || length > static_cast<quint64>(end - at)) {
            break;
        }
        const int side = sideOf(type);
        const QByteArray data = file.mid(at + 8, length - 8);
        at += length;
        if (side == 0 || side > largestSide || sides.contains(side) ||
            !data.startsWith("\x89PNG")) {
            continue;
        }
        const QImage image = decodePng(data);
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
            sides.insert(side);
        }
    }
    return icon;
}

// Every picture Qt's icns image plugin reads from the file.
QIcon everySize(const QString& file) {
    QImageReader reader(file, "icns");
    QIcon icon;
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) {
            break;
        }
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace

QIcon appIcon(const std::optional<std::filesystem::path>& resources) {
    if (!resources) {
        return {};
    }
    const QString path = QFile::decodeName((*resources / "Quendra.icns").c_str());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A file without PNG pictures of those sizes (older picture types, or
    // only large pictures) still gives its icon, through the plugin.
    QIcon icon = windowSizes(file.readAll());
    if (icon.isNull()) {
        icon = everySize(path);
    }
    return icon;
}

} // namespace quendra::shell
