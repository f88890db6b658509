/*
 * Builds the window's layout once. A header row holds the symbol on the left and, beside it, the
 * heading at twice the font size in bold above the tagline in a dimmed colour. content_ goes below
 * the header, and a stretch after it keeps everything at the top.
 */
#include "shell/BareWindow.h"

#include "shell/Palette.h"
#include "shell/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

namespace quendra::shell {

BareWindow::BareWindow(const QString& title, const QString& symbol, const QString& heading,
                       const QString& tagline, QWidget* parent)
    : QMainWindow(parent), content_(new QVBoxLayout) {
    setWindowTitle(title);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* mark = new QLabel(central);
    const int side = 40;
    // Drawn at 80 pixels with ratio 2, so it shows as 40 logical pixels and stays sharp on
    // double-density screens.
    QImage image = symbolImage(symbol, side * 2, QColor(0x30, 0xb0, 0xc7));
    image.setDevicePixelRatio(2);
    mark->setPixmap(QPixmap::fromImage(image));
    header->addWidget(mark, 0, Qt::AlignTop);

    auto* names = new QVBoxLayout;
    auto* name = new QLabel(heading, central);
    QFont large = name->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    name->setFont(large);
    auto* line = new QLabel(tagline, central);
    QPalette dimmed = line->palette();
    dimmed.setColor(QPalette::WindowText, palette::secondaryText(dimmed));
    line->setPalette(dimmed);
    names->addWidget(name);
    names->addWidget(line);
    header->addLayout(names, 1);
    layout->addLayout(header);
    // content_ was made without a parent; adding it here gives it one.
    layout->addLayout(content_);
    layout->addStretch(1);
    setCentralWidget(central);
}

} // namespace quendra::shell
