/*
 * Draws the empty-state card: a fixed-size symbol label beside a title and a wrapped description,
 * over a rounded fill that follows the palette. applyStyle sets the title font, the description
 * colour and the icon from the current font and palette. changeEvent reruns it, so a theme or font
 * switch restyles the card.
 */
#include "client/window/EmptyStatePanel.h"

#include "client/window/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quendra::client {
namespace {

constexpr int symbolSize = 40;

} // namespace

EmptyStatePanel::EmptyStatePanel(ClientSymbols symbols, QWidget* parent)
    : QFrame(parent), symbols_(std::move(symbols)), symbol_(new QLabel(this)),
      title_(new QLabel(QStringLiteral("Add your server"), this)),
      description_(new QLabel(QStringLiteral("Download a configured client from the Quendra "
                                             "Server console. Keep Connection.quendraclient "
                                             "beside the app for first launch, or import it "
                                             "below."),
                              this)) {
    // Symbol beside the text keeps the card low, so the window's content
    // still fits at its smallest size.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(16);
    symbol_->setAlignment(Qt::AlignCenter);
    // Fixed in both directions, so the icon rendered at 40 by 40 always fills the label exactly.
    symbol_->setFixedSize(symbolSize, symbolSize);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    description_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(description_);
    layout->addLayout(texts, 1);
    // Maximum vertically: the card never grows past its size hint, so any extra window height goes
    // to other widgets.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    applyStyle();
}

void EmptyStatePanel::applyStyle() {
    title_->setFont(style::headline(font()));
    style::setTextColor(*description_, style::secondary(palette()));
    const QIcon icon =
        symbols_ ? symbols_(QStringLiteral("server.rack"), style::secondary(palette())) : QIcon();
    // With no symbol source, or a null icon, the label is hidden and the text takes the whole row.
    symbol_->setVisible(!icon.isNull());
    // Rendered at the widget's device pixel ratio, so the symbol stays sharp on high-density
    // screens.
    symbol_->setPixmap(icon.pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF()));
}

void EmptyStatePanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        applyStyle();
    }
}

void EmptyStatePanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by half a pixel so the one-pixel outline falls on pixel centres and is not clipped at
    // the widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QColor back = palette().color(QPalette::Window);
    // A dark palette gets a card 25 percent lighter than the window; a light one gets a card 4
    // percent darker.
    painter.fillPath(card, style::isDark(palette()) ? back.lighter(125) : back.darker(104));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(card);
    QFrame::paintEvent(event);
}

} // namespace quendra::client
