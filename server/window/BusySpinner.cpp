/*
 * Paints a 16 by 16 three-quarter circle in faded window text that a timer turns by 30 degrees
 * every 80 ms. The timer runs only between showEvent and hideEvent, so it stops while the widget
 * is hidden.
 */
#include "server/window/BusySpinner.h"

#include <QPainter>
#include <QTimer>

namespace quendra::server {

// Twelve 30-degree steps make a full turn, about once every 960 ms.
BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(16, 16);
    setAccessibleName(QStringLiteral("Working"));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle within 0 to 330.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
    // The 2-pixel inset keeps the 2-pixel round-capped pen inside the widget's bounds.
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arcs in sixteenths of a degree.
    painter.drawArc(circle, -angle_ * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

} // namespace quendra::server
