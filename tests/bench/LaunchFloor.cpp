// The floor the apps' launches are measured against: a bare Qt Widgets
// main window with a few labels and buttons, and a tray icon with a menu.
// It does nothing else, so its launch and memory are what Qt itself costs.
#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

QIcon trayIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 128, 128));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(3, 3, 16, 16);
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Launch Floor"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    auto* heading = new QLabel(QStringLiteral("Launch Floor"));
    QFont large = heading->font();
    large.setPointSizeF(large.pointSizeF() * 1.8);
    large.setBold(true);
    heading->setFont(large);
    column->addWidget(heading);
    column->addWidget(new QLabel(QStringLiteral("A bare Qt Widgets window.")));
    column->addWidget(new QLabel(QStringLiteral("Nothing happens here.")));
    auto* row = new QHBoxLayout;
    row->addWidget(new QPushButton(QStringLiteral("Import…")));
    row->addWidget(new QPushButton(QStringLiteral("Connect")));
    row->addStretch();
    column->addLayout(row);
    column->addWidget(new QPushButton(QStringLiteral("Open")));
    column->addStretch();
    window.setCentralWidget(content);
    window.resize(700, 665);

    QMenu menu;
    menu.addAction(QStringLiteral("Open"), &window, &QWidget::show);
    menu.addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    QSystemTrayIcon tray(trayIcon());
    tray.setToolTip(QStringLiteral("Launch Floor"));
    tray.setContextMenu(&menu);
    tray.show();

    window.show();
    return QApplication::exec();
}
