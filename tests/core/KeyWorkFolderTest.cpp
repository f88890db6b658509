/*
 * Tests that a KeyWorkFolder makes its folder under XDG_RUNTIME_DIR only when that names an
 * absolute, existing folder of mode 0700, and otherwise under TMPDIR, with mode 0700 and a name of
 * "quendra-keygen-" plus a canonical UUID. The folder and everything in it are gone once the
 * object is destroyed. sweepAbandonedKeyWorkFolders must remove such folders in either place while
 * keeping the live instance's folder, links, plain files and names that only look similar. The
 * fixture points both variables at fresh folders inside a TemporaryFolder, so each test starts
 * from empty runtime and tmp folders.
 */
#include "core/KeyWorkFolder.h"

#include "core/Uuid.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

using test::modeOf;
using test::writeFile;

// The key text starts with test::privateKeyMarker, so the files written carry the leading line a
// private key would.
const std::string key = test::privateKeyMarker + "\nsecret\n";

// Builds a name in exactly the form the sweep treats as its own, and each call gives a distinct
// folder.
std::string keyWorkName() {
    return "quendra-keygen-" + newUuid();
}

class KeyWorkFolderTest : public ::testing::Test {
protected:
    // The chmod to 0700 makes runtime_ a folder the code accepts, so the fixture's default case
    // lands there; tmp_ is only created.
    KeyWorkFolderTest() {
        fs::create_directory(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        fs::create_directory(tmp_);
    }

    // Members initialize in declaration order. root_ must come first because runtime_ and tmp_ are
    // built from its path, and the ScopedEnv members read those paths. Destruction reverses the
    // order, so the variables are restored before the folder is removed.
    test::TemporaryFolder root_;
    const fs::path runtime_ = root_.path() / "runtime";
    const fs::path tmp_ = root_.path() / "tmp";
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.c_str()};
    ScopedEnv tmpEnv_{"TMPDIR", tmp_.c_str()};
};

TEST_F(KeyWorkFolderTest, LivesInTheRuntimeFolderWhenThatIsOursAloneElseInTheTemporaryFolder) {
    const fs::path notAFolder = root_.path() / "file";
    writeFile(notAFolder, "");
    const fs::path open = root_.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    // Each case gives an XDG_RUNTIME_DIR value and the parent the folder must land in. nullptr
    // unsets the variable; an empty value, a relative name, a plain file, a 0755 folder and a
    // missing path all fall back to tmp_.
    const struct {
        const char* runtime;
        fs::path place;
    } cases[] = {
        {runtime_.c_str(), runtime_},
        {nullptr, tmp_},
        {"", tmp_},
        {"runtime", tmp_},
        {notAFolder.c_str(), tmp_},
        {open.c_str(), tmp_},
        {"/nonexistent", tmp_},
    };
    for (const auto& c : cases) {
        // nullptr cannot be streamed into the trace, hence "(unset)".
        SCOPED_TRACE(c.runtime == nullptr ? "(unset)" : c.runtime);
        // Overrides the fixture's value for this iteration only.
        const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", c.runtime);
        fs::path made;
        {
            // The inner block ends the KeyWorkFolder's life, so its destructor runs before the
            // existence check after the block.
            const KeyWorkFolder work;
            made = work.path();
            EXPECT_EQ(made.parent_path(), c.place);
            EXPECT_TRUE(made.filename().string().starts_with("quendra-keygen-"));
            // substr(15) skips the 15-character "quendra-keygen-" prefix, leaving only the UUID.
            EXPECT_TRUE(isCanonicalUuid(made.filename().string().substr(15)));
            EXPECT_EQ(modeOf(made), 0700U);
            // Files inside show that removal is recursive and not just the removal of an empty
            // folder.
            writeFile(made / "key", key);
            writeFile(made / "key.pub", "ssh-ed25519 AAAA");
        }
        EXPECT_FALSE(fs::exists(made));
    }
}

// Only folders a program that has ended left behind go; a live owner's
// folder, and anything that is merely named like one, stay.
TEST_F(KeyWorkFolderTest, SweepRemovesOnlyAbandonedFoldersOfOurs) {
    // This folder's owner is still running during the sweep, so its folder must survive.
    const KeyWorkFolder live;
    writeFile(live.path() / "key", key);

    const fs::path abandonedHere = runtime_ / keyWorkName();
    const fs::path abandonedInTmp = tmp_ / keyWorkName();
    const fs::path emptyAbandoned = runtime_ / keyWorkName();
    for (const auto& folder : {abandonedHere, abandonedInTmp}) {
        writeFile(folder / "key", key);
        writeFile(folder / "key.pub", "ssh-ed25519 AAAA");
    }
    // A matching folder with nothing in it must also be removed.
    fs::create_directory(emptyAbandoned);

    // A link named like a key work folder, to a folder that is not one.
    const fs::path target = root_.path() / "elsewhere";
    writeFile(target / "key", key);
    const fs::path link = runtime_ / keyWorkName();
    // The link's name matches the pattern, but the sweep must neither remove it nor follow it into
    // target.
    fs::create_directory_symlink(target, link);
    // Besides the link and its target, the entries cover a prefix without a UUID, a UUID with a
    // trailing character, a bare UUID, and a different prefix.
    const std::vector<fs::path> kept{
        link,
        target / "key",
        runtime_ / "quendra-keygen-not-a-uuid" / "key",
        runtime_ / (keyWorkName() + "x") / "key",
        runtime_ / newUuid() / "key",
        tmp_ / ("quendra-" + newUuid()) / "key",
    };
    for (const auto& file : kept) {
        // The link already exists, and writing through it would only land in target.
        if (file != link) {
            writeFile(file, key);
        }
    }
    // A regular file with a matching name must be left in place.
    const fs::path file = runtime_ / keyWorkName();
    writeFile(file, key);

    sweepAbandonedKeyWorkFolders();
    EXPECT_FALSE(fs::exists(abandonedHere));
    EXPECT_FALSE(fs::exists(abandonedInTmp));
    EXPECT_FALSE(fs::exists(emptyAbandoned));
    EXPECT_TRUE(fs::exists(live.path() / "key"));
    for (const auto& path : kept) {
        // symlink_status checks the link itself, not whatever it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(file));
}

} // namespace
} // namespace quendra
