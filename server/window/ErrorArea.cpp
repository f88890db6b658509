/*
 * Wraps a word-wrapped label in a scroll area whose height follows the text up to a fixed number
 * of lines. heightForWidth caps the label's wrapped height at maximumTextHeight_, and both size
 * hints use it. Each text change, and each change of the vertical scroll bar's range, moves the
 * view to the bottom.
 */
#include "server/window/ErrorArea.h"

#include "server/window/Appearance.h"

#include <QLabel>
#include <QScrollBar>
#include <algorithm>

namespace quendra::server {

ErrorArea::ErrorArea(int visibleLines, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    label_ = appearance::label(QString(), appearance::TextStyle::callout);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    appearance::setTextColour(*label_, appearance::red());
    appearance::makeSelectable(*label_);
    setWidget(label_);
    // The area takes the window's background, like any other text of it.
    label_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    // With visibleLines 4 and a 17-pixel line spacing, the cap is 68 pixels of text; anything
    // taller scrolls.
    maximumTextHeight_ = visibleLines * label_->fontMetrics().lineSpacing();
    // Scrolling again on rangeChanged catches the new maximum once the label's new height has been
    // laid out.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ErrorArea::showEnd);
}

void ErrorArea::setText(const QString& text) {
    // Unchanged text returns early, so a repeated update neither relayouts nor pulls a
    // user-scrolled view back to the end.
    if (label_->text() == text) {
        return;
    }
    label_->setText(text);
    updateGeometry();
    showEnd();
}

int ErrorArea::heightForWidth(int width) const {
    const int frame = 2 * frameWidth();
    // The frame is taken off the width before asking the label and added back after the cap. For
    // example, 300 wide with a 1-pixel frame asks for the label's height at 298, caps it at 68,
    // then adds 2.
    return std::min(label_->heightForWidth(width - frame), maximumTextHeight_) + frame;
}

QSize ErrorArea::sizeHint() const {
    const int width = QScrollArea::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize ErrorArea::minimumSizeHint() const {
    return {QScrollArea::minimumSizeHint().width(), heightForWidth(width())};
}

void ErrorArea::showEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

} // namespace quendra::server
