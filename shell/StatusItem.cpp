#include "shell/StatusItem.h"

#include "shell/Symbols.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace quendra::shell {
namespace {

// Tray slots are square; the symbol takes the share a 17-point symbol
// takes of a 22-point menu bar.
constexpr qreal symbolShare = 17.0 / 22.0;

// A tray's panel is dark on some desktops and light on others, and the
// app's palette tells nothing of which: the glyph is light, and a dark rim
// around it makes a dark badge of its shape where the panel is light.
constexpr QRgb glyphColor = 0xffffffff;
constexpr QRgb rimColor = 0xff1c1c1e;
// The rim's width in parts of the tray slot: 2 pixels in a 22-pixel slot,
// which also fills the narrow gaps between the glyph's lines.
constexpr qreal rimShare = 2.0 / 22.0;

// The area `glyph` covers, grown by `radius` pixels all round, in `color`.
// Each pixel takes the strongest cover within reach, softened over the
// last pixel so the rim's edge is smooth; a glyph pixel half covered counts
// as covered, so the hairlines of a small glyph get as dark a rim as bold
// lines do. Each drawn pixel spreads its cover over the disc around it.
QImage rim(const QImage& glyph, qreal radius, QRgb color) {
    struct Reach {
        int dx;
        int dy;
        qreal weight;
    };
    std::vector<Reach> disc;
    const int reach = qCeil(radius + 0.5);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const qreal weight = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            if (weight > 0) {
                disc.push_back({dx, dy, weight});
            }
        }
    }
    const QImage source = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    std::vector<qreal> cover(std::size_t(width) * std::size_t(height), 0.0);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const qreal drawn = std::min(1.0, qAlpha(line[x]) / 127.5);
            if (drawn == 0) {
                continue;
            }
            for (const Reach& to : disc) {
                const int tx = x + to.dx;
                const int ty = y + to.dy;
                if (tx >= 0 && tx < width && ty >= 0 && ty < height) {
                    qreal& here = cover[std::size_t(ty) * std::size_t(width) + std::size_t(tx)];
                    here = std::max(here, drawn * to.weight);
                }
            }
        }
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const qreal here = cover[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            line[x] = qPremultiply(
                qRgba(qRed(color), qGreen(color), qBlue(color), qRound(here * qAlpha(color))));
        }
    }
    return result;
}

QIcon drawTrayIcon(const QString& symbol) {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(statusSymbolImage(symbol, side)));
    }
    return icon;
}

} // namespace

QImage statusSymbolImage(const QString& symbol, int side) {
    const int inner = qRound(side * symbolShare);
    QImage glyph(side, side, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        painter.drawImage((side - inner) / 2, (side - inner) / 2,
                          symbolImage(symbol, inner, QColor(glyphColor)));
    }
    QImage image = rim(glyph, std::max(1.0, side * rimShare), rimColor);
    QPainter painter(&image);
    painter.drawImage(0, 0, glyph);
    painter.end();
    return image;
}

std::unique_ptr<StatusItem> StatusItem::create(const QString& symbol, const QString& tooltip,
                                               std::unique_ptr<QMenu> menu, QObject* parent) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    return std::unique_ptr<StatusItem>(new StatusItem(symbol, tooltip, std::move(menu), parent));
}

StatusItem::StatusItem(const QString& symbol, const QString& tooltip, std::unique_ptr<QMenu> menu,
                       QObject* parent)
    : QObject(parent), menu_(std::move(menu)) {
    tray_.setToolTip(tooltip);
    tray_.setContextMenu(menu_.get());
    tray_.setIcon(drawTrayIcon(symbol));
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showMenu();
                }
            });
    tray_.show();
}

StatusItem::~StatusItem() {
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

void StatusItem::showMenu() {
    QTimer::singleShot(0, this, &StatusItem::popUp);
}

void StatusItem::popUp() {
    const QRect item = tray_.geometry();
    // Until the tray has embedded the icon, Qt reports an empty place or a
    // placeholder at the screen's origin.
    if (item.isEmpty() || item.topLeft() == QPoint(0, 0)) {
        menu_->popup(QCursor::pos());
        return;
    }
    const QScreen* screen = QGuiApplication::screenAt(item.center());
    const bool lowerHalf = screen != nullptr && item.center().y() > screen->geometry().center().y();
    if (lowerHalf) {
        menu_->popup(QPoint(item.left(), item.top() - menu_->sizeHint().height()));
    } else {
        menu_->popup(item.bottomLeft() + QPoint(0, 1));
    }
}

} // namespace quendra::shell
