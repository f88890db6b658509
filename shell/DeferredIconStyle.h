#pragma once

#include <QProxyStyle>

namespace quendra::shell {

// The app's style, drawing as the platform's does, with the icons of the
// menu bar's and tool bars' overflow buttons read only when one is drawn.
// Every menu bar makes that button at once though it rarely shows, and the
// style's picture of it is a file that Qt's own readers do not know by
// name: reading it loads every image plugin and the libraries behind them
// before the first window can show.
class DeferredIconStyle final : public QProxyStyle {
    Q_OBJECT
public:
    DeferredIconStyle();

    [[nodiscard]] QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                     const QWidget* widget) const override;
};

} // namespace quendra::shell
