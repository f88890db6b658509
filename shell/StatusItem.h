#pragma once

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

namespace quendra::shell {

// The item's symbol as the tray shows it, `side` pixels square: a light
// glyph inside a dark rim, so that it reads on a dark panel and on a light
// one alike (the app's palette tells nothing of the panel's colour).
[[nodiscard]] QImage statusSymbolImage(const QString& symbol, int side);

// The app's item in the desktop's tray, standing in for a menu-bar status
// item: its symbol (statusSymbolImage) with a tooltip and a menu, which a
// click opens. Desktops without a tray (stock GNOME) get none.
class StatusItem : public QObject {
    Q_OBJECT

public:
    // None when the desktop has no tray. The item owns `menu`.
    static std::unique_ptr<StatusItem> create(const QString& symbol, const QString& tooltip,
                                              std::unique_ptr<QMenu> menu,
                                              QObject* parent = nullptr);
    ~StatusItem() override;

    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    [[nodiscard]] QMenu* menu() const { return menu_.get(); }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return tray_; }

public Q_SLOTS:
    // Pops the menu up at the item, on the next turn of the event loop (so a
    // menu command that asked for it has finished first): below the item,
    // or above it when the item sits in the lower half of its screen; at the
    // mouse pointer while the tray has not told where the item is.
    void showMenu();

private:
    StatusItem(const QString& symbol, const QString& tooltip, std::unique_ptr<QMenu> menu,
               QObject* parent);
    void popUp();

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon tray_;
};

} // namespace quendra::shell
