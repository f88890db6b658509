/*
 * Tests the bundle helpers, which read a value from the top-level dictionary of an Info.plist
 * text, read it from a bundle folder on disk, and walk up from a path to the nearest enclosing
 * bundle. The text cases call infoValueIn directly. The disk cases build minimal bundles in a
 * temporary folder with makeBundle, so that identifier, infoValue and containing read real files.
 * containing only counts a folder that has Contents/MacOS, and makeBundle creates that folder for
 * every bundle it makes.
 */
#include "core/Bundle.h"

#include "tests/support/TestFiles.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Wraps a body of key and value elements in the XML declaration, the doctype, the plist element
// and the top-level dict element, so each row supplies only the dictionary's contents. The body is
// pasted in unescaped.
std::string plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
           body + "</dict></plist>\n";
}

// Contents/MacOS is what makes containing accept the folder. The stream is a temporary, so the
// Info.plist is flushed and closed at the end of this statement, before anything reads it.
void makeBundle(const fs::path& bundle, const std::string& info) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << info;
}

TEST(Bundle, InfoValueReadsTheTopLevelDictionary) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> identifier;
    };
    // The rows pin down the lookup rules. Only a key element directly inside the top-level dict
    // counts, and the value after it must be a string element. Unparsable text, text that is not a
    // property list, and empty text all give nullopt rather than an error.
    const Row rows[] = {
        {"plain",
         plist("<key>CFBundleIdentifier</key><string>com.fernwick.quendra.client</string>"),
         "com.fernwick.quendra.client"},
        {"after other keys, with comments and white space",
         plist("<key>CFBundleName</key>\n  <string>Quendra</string>\n  <!-- note -->\n"
               "<key>LSUIElement</key><true/><key>CFBundleIdentifier</key>\n"
               "  <string>com.example.app</string>"),
         "com.example.app"},
        {"a key inside a nested dictionary does not count",
         plist("<key>Nested</key><dict><key>CFBundleIdentifier</key><string>inner</string>"
               "</dict><key>CFBundleIdentifier</key><string>outer</string>"),
         "outer"},
        {"a key's text in a value position does not count",
         plist("<key>Name</key><string>CFBundleIdentifier</string>"), std::nullopt},
        {"not a text", plist("<key>CFBundleIdentifier</key><integer>4</integer>"), std::nullopt},
        {"missing", plist("<key>CFBundleName</key><string>x</string>"), std::nullopt},
        {"malformed", "<plist><dict><key>CFBundleIdentifier</key><string>x</dict>", std::nullopt},
        {"not a property list", "{\"CFBundleIdentifier\": \"x\"}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bundle::infoValueIn(row.text, "CFBundleIdentifier"), row.identifier);
    }
}

TEST(Bundle, IdentifierComesFromTheBundlesInfoPlist) {
    const test::TemporaryFolder folder;
    const fs::path app = folder.path() / "Quendra Client.app";
    makeBundle(app, plist("<key>CFBundleIdentifier</key><string>com.fernwick.quendra.client"
                          "</string><key>CFBundleExecutable</key><string>QuendraClient</string>"));
    EXPECT_EQ(bundle::identifier(app), "com.fernwick.quendra.client");
    EXPECT_EQ(bundle::infoValue(app, "CFBundleExecutable"), "QuendraClient");
    // A bundle that does not exist gives nullopt rather than throwing.
    EXPECT_EQ(bundle::identifier(folder.path() / "Missing.app"), std::nullopt);

    // An endless or huge file is not read to its end.
    const fs::path huge = folder.path() / "Huge.app";
    // The file is a valid plist with the key present, but its 2 MiB value makes it larger than the
    // reader will take, so the result is nullopt.
    makeBundle(huge, plist("<key>CFBundleIdentifier</key><string>" +
                           std::string(2 * 1024 * 1024, 'a') + "</string>"));
    EXPECT_EQ(bundle::identifier(huge), std::nullopt);
}

TEST(Bundle, ContainingFindsTheNearestBundle) {
    const test::TemporaryFolder folder;
    const fs::path client = folder.path() / "Quendra Client.app";
    const fs::path uninstaller = client / "Contents/Resources/Uninstall Quendra.app";
    makeBundle(client, plist(""));
    // The uninstaller is nested inside the client's Resources folder. This checks that containing
    // stops at the innermost bundle, not the outermost.
    makeBundle(uninstaller, plist(""));
    // A folder named like a bundle without Contents/MacOS is passed over.
    fs::create_directories(folder.path() / "Plain.app/inner");

    EXPECT_EQ(bundle::containing(client / "Contents/MacOS/QuendraClient"), client);
    EXPECT_EQ(bundle::containing(uninstaller / "Contents/MacOS/QuendraUninstaller"), uninstaller);
    EXPECT_EQ(bundle::containing(folder.path() / "Plain.app/inner/program"), std::nullopt);
    // A path with no bundle above it gives nullopt.
    EXPECT_EQ(bundle::containing("/usr/bin/env"), std::nullopt);
    // resources and programs are plain joins under Contents, and the checked paths do not depend
    // on what is on disk.
    EXPECT_EQ(bundle::resources(client), client / "Contents/Resources");
    EXPECT_EQ(bundle::programs(client), client / "Contents/MacOS");
}

} // namespace
} // namespace quendra
