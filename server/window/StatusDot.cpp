/*
 * Paints a fixed 9-pixel dot in colour_, and repaints only when setColour gets a different colour.
 */
#include "server/window/StatusDot.h"

#include <QPainter>

namespace quendra::server {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(9, 9);
}

void StatusDot::setColour(const QColor& colour) {
    if (colour_ != colour) {
        colour_ = colour;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    // With no pen, the ellipse is fill only and covers the whole widget rect.
    painter.drawEllipse(rect());
}

} // namespace quendra::server
