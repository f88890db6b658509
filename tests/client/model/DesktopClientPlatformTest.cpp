// The desktop side of the client model's platform layer, on a real X
// display (run under tests/support/with-display): the clipboard, the browser opener, the
// open panel and the bundle's folders. Hiding is the app shell's (tests/shell).
#include "client/model/DesktopClientPlatform.h"

#include "core/ReadFile.h"
#include "tests/support/FileDialogs.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waits.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quendra::client {
namespace {

class DesktopClientPlatformTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder_;
    // The platform is built on a bundle path inside the temporary folder; its second argument is
    // an empty callback that nothing here relies on.
    DesktopClientPlatform platform_{folder_.path() / "Downloads/Quendra Client.app", [] {
                                    }};
};

TEST_F(DesktopClientPlatformTest, FoldersOfTheBundle) {
    // Resources lie in Contents/Resources inside the bundle; the bundle folder is the one that
    // holds the .app.
    EXPECT_EQ(platform_.resourcesFolder(),
              folder_.path() / "Downloads/Quendra Client.app/Contents/Resources");
    EXPECT_EQ(platform_.bundleFolder(), folder_.path() / "Downloads");
}

TEST_F(DesktopClientPlatformTest, CopyReplacesTheClipboard) {
    // Older text goes in first, so a copy that did nothing would fail the check.
    QGuiApplication::clipboard()->setText(QStringLiteral("older"));
    const QString snippet = QStringLiteral("{\n  \"mcpServers\": {}\n}");
    platform_.copyText(snippet);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), snippet);
}

TEST_F(DesktopClientPlatformTest, BrowserOpensOnlyWhenAnOpenerCanStart) {
    // Qt remembers the first opener it finds, so the failure comes first.
    const fs::path empty = folder_.path() / "empty-bin";
    fs::create_directory(empty);
    const QString url = QStringLiteral("http://127.0.0.1:4242/_quendra_open/ABC");
    {
        // An empty PATH with BROWSER and DEFAULT_BROWSER unset leaves no opener to start.
        const ScopedEnv path("PATH", empty.c_str());
        const ScopedEnv browser("BROWSER", nullptr);
        const ScopedEnv defaultBrowser("DEFAULT_BROWSER", nullptr);
        EXPECT_FALSE(platform_.openInBrowser(url));
    }

    const fs::path bin = folder_.path() / "bin";
    const fs::path record = folder_.path() / "opened";
    fs::create_directory(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << ".part' && /bin/mv '"
        << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const ScopedEnv path("PATH", bin.c_str());
    EXPECT_TRUE(platform_.openInBrowser(url));
    // The opener may run after openInBrowser returns, so the test waits for the record.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, quendra::test::conditionWait));
    EXPECT_EQ(readFile(record), url.toStdString());
}

TEST_F(DesktopClientPlatformTest, OpenPanelOffersConnectionFiles) {
    const fs::path file = folder_.path() / "Connection.quendraclient";
    std::ofstream(file) << "{}";

    QStringList filters;
    // The first panel is rejected after its filters are read: cancelling gives nullopt, and the
    // single filter must name *.quendraclient.
    test::whenFileDialogShows([&filters](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        dialog.reject();
    });
    EXPECT_EQ(platform_.chooseConnectionFile(), std::nullopt);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_NE(filters.front().indexOf(QStringLiteral("*.quendraclient")), -1);

    const QString wanted = QString::fromStdString(file.string());
    test::whenFileDialogShows([&wanted](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        // Accepts only once the wanted file is selected, which must be an existing single file.
        test::acceptOnceSelected(dialog, wanted);
    });
    EXPECT_EQ(platform_.chooseConnectionFile(), wanted);
}

// The desktop's file type takes the extension in any case, and so does the
// panel's filter.
TEST_F(DesktopClientPlatformTest, OpenPanelListsConnectionFilesInAnyCase) {
    // Three spellings of the extension plus one other file; only the three may be listed.
    for (const char* name : {"Connection.quendraclient", "CONNECTION.QUENDRACLIENT",
                             "Studio.QuendraClient", "notes.txt"}) {
        std::ofstream(folder_.path() / name) << "{}";
    }
    QStringList listed;
    const QString folder = QString::fromStdString(folder_.path().string());
    test::whenFileDialogShows([&listed, folder](QFileDialog& dialog) {
        dialog.setDirectory(folder);
        // Names are read straight from the dialog's list view, found as a child named listView.
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        const auto names = [view] {
            QStringList found;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                found << view->model()->index(row, 0, root).data().toString();
            }
            return found;
        };
        // The folder is listed in the background, in one batch.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return names().contains(QStringLiteral("Connection.quendraclient")); }, 20000));
        listed = names();
        dialog.reject();
    });
    EXPECT_EQ(platform_.chooseConnectionFile(), std::nullopt);
    // Sorted so the check does not depend on listing order; the all-capitals name sorts first.
    listed.sort();
    EXPECT_EQ(listed, QStringList({"CONNECTION.QUENDRACLIENT", "Connection.quendraclient",
                                   "Studio.QuendraClient"}));
}

} // namespace
} // namespace quendra::client

int main(int argc, char** argv) {
    // The clipboard and the file dialog need a QApplication before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
