#pragma once

#include "tests/support/Contrast.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

// How well a window's texts read as it draws them: measured from its
// pixels, so that whatever the text sits on (the window, a card, a panel)
// and however its colour came about (a palette role, a colour with alpha)
// counts as the user sees it.
namespace quendra::test {

struct DrawnText {
    QColor text;
    QColor background;
    double ratio = 0;
};

// The colour most pixels of `area` have is the background; the pixel that
// stands out most against it is the text at its full strength (glyph
// stems cover whole pixels). Nothing drawn: a ratio of 0.
inline DrawnText drawnText(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    DrawnText found;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            found.background = QColor::fromRgb(it.key());
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor colour = QColor::fromRgb(it.key());
        if (const double ratio = contrast(colour, found.background);
            colour != found.background && ratio > found.ratio) {
            found.text = colour;
            found.ratio = ratio;
        }
    }
    return found;
}

// The window's shown, enabled text labels that read at less than `minimum`
// to one against their background (a disabled control's text is exempt
// from the rule), each as "'text' 3.84:1 (#text on #background)".
inline QStringList faintTexts(QWidget& window, double minimum = 4.5) {
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    QStringList problems;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisibleTo(&window) || !label->isEnabled() ||
            label->visibleRegion().isEmpty()) {
            continue;
        }
        const QRect shown =
            label->visibleRegion().boundingRect().intersected(label->contentsRect());
        const QRect area(label->mapTo(&window, shown.topLeft()) * scale, shown.size() * scale);
        const DrawnText drawn = drawnText(image, area);
        if (drawn.ratio > 0 && drawn.ratio < minimum) {
            problems.append(QStringLiteral("'%1' %2:1 (%3 on %4)")
                                .arg(label->text())
                                .arg(drawn.ratio, 0, 'f', 2)
                                .arg(drawn.text.name(), drawn.background.name()));
        }
    }
    return problems;
}

} // namespace quendra::test
