#include "server/window/Symbols.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>

namespace quendra::server {

QIcon themeSymbol(const QString& name) {
    static const QHash<QString, QStringList> names{
        {QStringLiteral("brain.head.profile"),
         {QStringLiteral("avatar-default-symbolic"), QStringLiteral("avatar-default")}},
        {QStringLiteral("externaldrive"),
         {QStringLiteral("drive-harddisk-symbolic"), QStringLiteral("drive-harddisk")}},
        {QStringLiteral("gearshape.2"),
         {QStringLiteral("emblem-system-symbolic"), QStringLiteral("emblem-system")}},
        {QStringLiteral("sparkles"),
         {QStringLiteral("starred-symbolic"), QStringLiteral("starred")}},
        {QStringLiteral("doc.text.magnifyingglass"),
         {QStringLiteral("edit-find-symbolic"), QStringLiteral("edit-find")}},
        {QStringLiteral("folder"), {QStringLiteral("folder-symbolic"), QStringLiteral("folder")}},
        {QStringLiteral("externaldrive.badge.timemachine"),
         {QStringLiteral("document-save-symbolic"), QStringLiteral("document-save")}},
        {QStringLiteral("laptopcomputer"),
         {QStringLiteral("computer-symbolic"), QStringLiteral("computer")}},
        {QStringLiteral("laptopcomputer.and.arrow.down"),
         {QStringLiteral("folder-download-symbolic"), QStringLiteral("folder-download")}},
        {QStringLiteral("server.rack"),
         {QStringLiteral("network-server-symbolic"), QStringLiteral("network-server")}},
    };
    const QStringList candidates = names.value(name);
    for (const QString& candidate : candidates) {
        if (QIcon::hasThemeIcon(candidate)) {
            return QIcon::fromTheme(candidate);
        }
    }
    // Without a desktop theme Qt knows only hicolor, which has none of
    // these; Adwaita's symbolic shapes are the ones meant for tinting.
    for (const QString& root : QIcon::themeSearchPaths()) {
        for (const QString& context :
             {QStringLiteral("status"), QStringLiteral("devices"), QStringLiteral("places"),
              QStringLiteral("actions"), QStringLiteral("emblems")}) {
            const QString file = QStringLiteral("%1/Adwaita/scalable/%2/%3.svg")
                                     .arg(root, context, candidates.value(0));
            if (QFileInfo::exists(file)) {
                return QIcon(file);
            }
        }
    }
    return {};
}

QPixmap tintedSymbol(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio) {
    if (icon.isNull()) {
        return {};
    }
    QPixmap shape = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPixmap tinted(shape.size());
    tinted.setDevicePixelRatio(shape.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    return tinted;
}

QIcon tintedIcon(const QIcon& icon, const QColor& colour) {
    if (icon.isNull()) {
        return {};
    }
    QColor faint = colour;
    faint.setAlphaF(0.35f);
    QIcon result;
    for (const int size : {16, 24, 32}) {
        result.addPixmap(tintedSymbol(icon, size, colour, 1.0), QIcon::Normal);
        result.addPixmap(tintedSymbol(icon, size, faint, 1.0), QIcon::Disabled);
    }
    return result;
}

} // namespace quendra::server
