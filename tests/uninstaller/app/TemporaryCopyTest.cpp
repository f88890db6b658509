// Which folder the uninstaller removes when it quits: only the one an app
// made for its copy, directly in the temporary directory.
#include "uninstaller/app/TemporaryCopy.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quendra;

namespace {

// A fixed 36-character identifier (8-4-4-4-12 hex digits with four hyphens); the cases below bend
// it by one character or one rule at a time.
constexpr const char* uuid = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

TEST(TemporaryCopyTest, OnlyAFolderNamedForACopyDirectlyInTheTemporaryDirectory) {
    test::TemporaryFolder root;
    const fs::path temporary = root.path() / "tmp";
    fs::create_directories(temporary);
    // One row per candidate folder: the name is printed with any failed expectation, so a bad row
    // can be told apart.
    struct Case {
        const char* name;
        fs::path folder;
        bool recognised;
    };
    // "too short" drops the last digit (35 characters) and "too long" adds one (37), so only
    // exactly 36 passes.
    const Case cases[] = {
        {"the launcher's copy", temporary / (std::string("Quendra-Uninstall-") + uuid), true},
        {"lower-case digits", temporary / "Quendra-Uninstall-1b4e28ba-2fa1-11d2-883f-0016d3cca427",
         true},
        {"too short", temporary / "Quendra-Uninstall-1B4E28BA-2FA1-11D2-883F-0016D3CCA42", false},
        {"too long", temporary / "Quendra-Uninstall-1B4E28BA-2FA1-11D2-883F-0016D3CCA4270", false},
        {"a missing hyphen", temporary / "Quendra-Uninstall-1B4E28BA2FA1-11D2-883F-0016D3CCA427",
         false},
        {"a letter beyond f", temporary / "Quendra-Uninstall-1B4E28BA-2FA1-11D2-883F-0016D3CCA42G",
         false},
        {"the prefix in another case", temporary / (std::string("quendra-uninstall-") + uuid),
         false},
        {"one level down", temporary / "inner" / (std::string("Quendra-Uninstall-") + uuid), false},
        {"outside the temporary directory",
         root.path() / (std::string("Quendra-Uninstall-") + uuid), false},
        {"the temporary directory itself", temporary, false},
    };
    // create_directories also makes every parent, such as "inner" and the copy beside the
    // temporary directory, so each bundle exists where the case puts it.
    for (const auto& [name, folder, recognised] : cases) {
        const fs::path bundle = folder / "Uninstall Quendra.app";
        fs::create_directories(bundle);
        const auto found = temporaryCopyFolder(bundle, temporary);
        EXPECT_EQ(found.has_value(), recognised) << name;
        // Only a recognised case with a result is compared, so a wrong miss is reported once above
        // and no empty optional is read.
        if (recognised && found) {
            EXPECT_EQ(*found, folder) << name;
        }
    }
}

TEST(TemporaryCopyTest, LinksAreResolvedOnBothSides) {
    test::TemporaryFolder root;
    const fs::path real = root.path() / "real";
    const fs::path folder = real / (std::string("Quendra-Uninstall-") + uuid);
    fs::create_directories(folder / "Uninstall Quendra.app");
    fs::create_directory_symlink(real, root.path() / "linked");
    // The temporary directory named through a link, the bundle through its
    // real path, and the other way round.
    EXPECT_EQ(temporaryCopyFolder(folder / "Uninstall Quendra.app", root.path() / "linked"),
              std::optional(folder));
    // The bundle is named through the link and the temporary directory by its real path, yet the
    // real folder comes back.
    EXPECT_EQ(temporaryCopyFolder(
                  root.path() / "linked" / folder.filename() / "Uninstall Quendra.app", real),
              std::optional(folder));
    // A copy folder that is itself a link to somewhere else is judged where
    // it leads.
    fs::create_directory_symlink(root.path() / "elsewhere",
                                 real / "Quendra-Uninstall-2B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    // The link's target holds a real bundle, so only where the link leads can make this case fail.
    fs::create_directories(root.path() / "elsewhere/Uninstall Quendra.app");
    EXPECT_FALSE(temporaryCopyFolder(
        real / "Quendra-Uninstall-2B4E28BA-2FA1-11D2-883F-0016D3CCA427/Uninstall Quendra.app",
        real));
}

} // namespace
