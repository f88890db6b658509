/*
 * Tests that newUuid gives canonical upper-case version 4 identifiers that do not repeat over 64
 * draws. It also tests that isCanonicalUuid accepts the 8-4-4-4-12 hyphenated hex form in either
 * case and refuses the other forms listed.
 */
#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quendra {
namespace {

TEST(Uuid, NewUuidsAreCanonicalUpperCaseVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newUuid();
        EXPECT_TRUE(isCanonicalUuid(id)) << id;
        EXPECT_EQ(id, asciiUpper(id));
        // Index 14 is the first character of the third group, where the version digit sits.
        EXPECT_EQ(id[14], '4');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64U);
}

TEST(Uuid, CanonicalForm) {
    EXPECT_TRUE(isCanonicalUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(isCanonicalUuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    const char* refused[] = {
        "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
        "0f8fad5b-d9cb-469f-a165_70867728950e", "",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(isCanonicalUuid(text)) << text;
    }
}

} // namespace
} // namespace quendra
