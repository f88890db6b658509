#include "client/shell/AppIcon.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QSet>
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

// The icns picture types whose size their type fixes (the types of the
// PNG pictures an icon set holds).
constexpr std::array pictureTypes{
    PictureType{"icp4", 16},  PictureType{"icp5", 32},  PictureType{"icp6", 64},
    PictureType{"ic07", 128}, PictureType{"ic08", 256}, PictureType{"ic09", 512},
    PictureType{"ic10", 1024}, PictureType{"ic11", 32}, PictureType{"ic12", 64},
    PictureType{"ic13", 256}, PictureType{"ic14", 512},
};

// The side of a picture of that type; 0 when the type does not fix it.
int sideOf(const QByteArray& type) {
    const std::string_view name(type.constData(), static_cast<size_t>(type.size()));
    for (const PictureType& known : pictureTypes) {
        if (known.type == name) {
            return known.side;
        }
    }
    return 0;
}

// Reads the pictures of the file into an icon; with `everySize` false,
// pictures larger than a window icon and repeats of a size already read
// are passed over unread.
QIcon readIcon(const QString& file, bool everySize) {
    // The format is named, so that Qt loads only the one image plugin
    // instead of asking each of them whether it reads the file.
    QImageReader reader(file, "icns");
    QIcon icon;
    QSet<int> sides;
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) {
            break;
        }
        const int side = sideOf(reader.subType());
        if (!everySize && side != 0 && (side > largestSide || sides.contains(side))) {
            continue;
        }
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
            sides.insert(image.width());
        }
    }
    return icon;
}

} // namespace

QIcon appIcon(const std::optional<std::filesystem::path>& resources) {
    if (!resources) {
        return {};
    }
    const QString file = QFile::decodeName((*resources / "Quendra.icns").c_str());
    if (!QFile::exists(file)) {
        return {};
    }
    // QIcon(file) is not null even when nothing in the file can be read, so
    // the pictures are read one by one. A file that holds only larger
    // pictures still gives its icon.
    QIcon icon = readIcon(file, false);
    if (icon.isNull()) {
        icon = readIcon(file, true);
    }
    return icon;
}

} // namespace quendra::shell
