// A window with a menu bar and a tool bar shows without loading an image
// plugin, and the overflow buttons' icons are still the platform style's.
#include "shell/DeferredIconStyle.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <gtest/gtest.h>

namespace quendra::shell {
namespace {

// Looks for any path under an imageformats folder in the process's own memory map, which is where
// Qt's image plugins are loaded from. If the map cannot be opened, the expectation fails and the
// check returns false.
bool anImagePluginIsLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    return maps.readAll().contains("/imageformats/");
}

TEST(DeferredIconStyle, AWindowWithMenusShowsWithoutImagePlugins) {
    QApplication::setStyle(new DeferredIconStyle);
    {
        QMainWindow window;
        window.menuBar()
            ->addMenu(QStringLiteral("Quendra Client"))
            ->addAction(QStringLiteral("Quit"));
        window.addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Connect"));
        window.show();
        QApplication::processEvents();
        // Grabbing paints the whole window into a pixmap, so every part has been drawn before the
        // map is read.
        window.grab();
        EXPECT_FALSE(anImagePluginIsLoaded());
    }

    // Drawn, each is the picture the platform style gives.
    const auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    // A new style made from the base style's name draws the icons without the deferral, for
    // comparison.
    std::unique_ptr<QStyle> platform(QStyleFactory::create(proxy->baseStyle()->name()));
    ASSERT_NE(platform, nullptr);
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        SCOPED_TRACE(which);
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            option.direction = direction;
            const QIcon deferred = QApplication::style()->standardIcon(which, &option);
            const QIcon expected = platform->standardIcon(which, &option);
            // The platform icon must draw at 16 pixels, so two empty images cannot pass as equal.
            ASSERT_FALSE(expected.pixmap(16).isNull());
            EXPECT_FALSE(deferred.isNull());
            EXPECT_EQ(deferred.pixmap(16).toImage(), expected.pixmap(16).toImage());
        }
    }
}

} // namespace
} // namespace quendra::shell

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
