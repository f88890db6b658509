#pragma once

#include <QProxyStyle>

namespace quendra::shell {

// The desktop's style, with the overflow arrow of menu bars and tool bars
// taken from the style's built-in pictures. Qt's own lookup of that icon
// reads a PNG file, and finding a reader for it loads every image plugin
// with its libraries, at the launch of every app that has a menu bar.
class ShellStyle final : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace quendra::shell
