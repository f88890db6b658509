/*
 * Animates a busy indicator of twelve spokes. A timer advances step_ every 80 ms and repaints, and
 * paintEvent shades each spoke by how far it trails that step. The timer runs only between
 * showEvent and hideEvent.
 */
#include "shell/Spinner.h"

#include <QPainter>

namespace quendra::shell {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    // Screen readers otherwise meet a nameless graphic.
    setAccessibleName(QStringLiteral("Working"));
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(QPalette::WindowText);
    QPen pen(color, side / 9.0, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (step_ - i + spokes) % spokes;
        // Age 0 gives alpha 1.0 and age 11 gives 0.25, so the faintest spoke still shows.
        color.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (spokes - 1)));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // Each spoke runs from 25% to 45% of the side out from the centre, 30 degrees apart.
        painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        painter.restore();
    }
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

} // namespace quendra::shell
