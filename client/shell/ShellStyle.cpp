/*
 * Substitutes the style's own pixmap for the two tool bar extension icons and defers every other
 * icon to the proxied style.
 */
#include "client/shell/ShellStyle.h"

namespace quendra::shell {

QIcon ShellStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                               const QWidget* widget) const {
    // Only these two icons are rebuilt from standardPixmap; any other request goes through
    // QProxyStyle unchanged.
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton) {
        return QIcon(standardPixmap(icon, option, widget));
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace quendra::shell
