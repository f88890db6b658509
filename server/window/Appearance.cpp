/*
 * Derives the server windows' colours, fonts and widget styling from the current palettes and the
 * application font, so each window takes its look from these helpers rather than from fixed
 * values. The accent, success, warning and failure colours read the application palette, while the
 * lesser text, faded line and card colours read the palette of the widget passed in. Fonts scale
 * the application font by text style. Cards get a style sheet rule scoped to the widget's object
 * name, with a fill worked out once from its palette when the card is made.
 */
#include "server/window/Appearance.h"

#include "shell/ButtonStyles.h"
#include "shell/Palette.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace quendra::server::appearance {
namespace {

// The colour is taken by value, so the caller's colour keeps its alpha; setAlphaF takes a float,
// hence the cast.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// alpha() gives the 0–255 integer, in the same range as the other three channels; for example
// cardFill's 0.06 comes out as about 15.
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

// These four read the application palette, so a widget with a palette of its own does not change
// them.
QColor teal() {
    return shell::palette::accent(QApplication::palette());
}

QColor green() {
    return shell::palette::success(QApplication::palette());
}

QColor orange() {
    return shell::palette::warning(QApplication::palette());
}

QColor red() {
    return shell::palette::failure(QApplication::palette());
}

QColor secondary(const QWidget& widget) {
    return shell::palette::secondaryText(widget.palette());
}

// Window text at 38% opacity, worked out from the widget's palette each call.
QColor tertiary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.38);
}

// The same window text at only 6% opacity, the fill that makeCard paints.
QColor cardFill(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.06);
}

QFont font(TextStyle style, bool bold) {
    QFont font = QApplication::font();
    // A font set in pixels reports a non-positive point size, so 10 pt stands in as the base for
    // the scaling below.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::largeTitle:
        font.setPointSizeF(base * 2.0);
        break;
    case TextStyle::headline:
        font.setPointSizeF(base * 1.1);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        font.setPointSizeF(base * 0.95);
        break;
    case TextStyle::caption:
        // Caption never drops below 8 pt: a 9 pt base gives 7.65, raised to 8, while a 13 pt base
        // gives 11.05.
        font.setPointSizeF(std::max(base * 0.85, 8.0));
        break;
    }
    // Bold is applied after the switch, so it replaces headline's DemiBold.
    if (bold) {
        font.setWeight(QFont::Bold);
    }
    return font;
}

// Plain text keeps any markup characters in the text from being read as rich text; the colour is
// left to setTextColour.
QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font(style));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Both text roles are set, so the colour holds whichever of the two the label paints with.
void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

void makeSelectable(QLabel& label) {
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setCursor(Qt::IBeamCursor);
}

void makeProminent(QPushButton& button) {
    shell::styleButton(button, shell::ButtonStyle::filled, button.palette());
}

void makeBordered(QPushButton& button) {
    shell::styleButton(button, shell::ButtonStyle::plain, button.palette());
}

// A window with no layout is left as it is.
void fitMinimumHeight(QWidget& window, int minimumHeight) {
    QLayout* layout = window.layout();
    if (layout == nullptr) {
        return;
    }
    // Layouts holding wrapped labels report a height for a given width; for example a 650 minimum
    // against a layout needing 720 at the minimum width gives 720.
    const int needed = layout->hasHeightForWidth()
                           ? layout->totalHeightForWidth(window.minimumWidth())
                           : layout->totalMinimumSize().height();
    window.setMinimumHeight(std::max(minimumHeight, needed));
}

// A plain QWidget paints a style sheet background only with WA_StyledBackground; the #name
// selector keeps the rule off the card's children, and an unnamed widget is named "card" so the
// selector matches.
void makeCard(QWidget& widget, int radius) {
    widget.setAttribute(Qt::WA_StyledBackground);
    widget.setObjectName(widget.objectName().isEmpty() ? QStringLiteral("card")
                                                       : widget.objectName());
    widget.setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: %3px; }")
                             .arg(widget.objectName(), rgba(cardFill(widget)))
                             .arg(radius));
}

} // namespace quendra::server::appearance
