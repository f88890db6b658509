#include "client/shell/AppIcon.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace quendra::shell {

QIcon appIcon(const std::optional<std::filesystem::path>& resources) {
    if (!resources) {
        return {};
    }
    const QString file = QFile::decodeName((*resources / "Quendra.icns").c_str());
    if (!QFile::exists(file)) {
        return {};
    }
    // QIcon(file) is not null even when nothing in the file can be read, so
    // the pictures are read one by one.
    QImageReader reader(file);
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

} // namespace quendra::shell
