#include "shell/StatusItem.h"

#include "shell/Symbols.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTimer>

namespace quendra::shell {
namespace {

// Tray slots are square; the symbol takes the share a 17-point symbol
// takes of a 22-point menu bar.
constexpr qreal symbolShare = 17.0 / 22.0;

QIcon drawTrayIcon(const QString& symbol, const QColor& color) {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        const int inner = qRound(side * symbolShare);
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.drawImage((side - inner) / 2, (side - inner) / 2,
                          symbolImage(symbol, inner, color));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

std::unique_ptr<StatusItem> StatusItem::create(const QString& symbol, const QString& tooltip,
                                               std::unique_ptr<QMenu> menu, QObject* parent) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    return std::unique_ptr<StatusItem>(new StatusItem(symbol, tooltip, std::move(menu), parent));
}

StatusItem::StatusItem(QString symbol, const QString& tooltip, std::unique_ptr<QMenu> menu,
                       QObject* parent)
    : QObject(parent), symbol_(std::move(symbol)), menu_(std::move(menu)) {
    tray_.setToolTip(tooltip);
    tray_.setContextMenu(menu_.get());
    redraw();
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showMenu();
                }
            });
    qGuiApp->installEventFilter(this);
    tray_.show();
}

StatusItem::~StatusItem() {
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

void StatusItem::redraw() {
    tray_.setIcon(drawTrayIcon(symbol_, QGuiApplication::palette().color(QPalette::WindowText)));
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        redraw();
    }
    return QObject::eventFilter(watched, event);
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
