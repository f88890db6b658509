/*
 * Checks serverConfirmed against a table of exit codes and outputs: a confirmation needs exit code
 * 0 and output that is exactly one JSON object whose ok member is the boolean true. Surrounding
 * whitespace is allowed, but extra lines, wrapping arrays and non-boolean values are not.
 */
#include "core/ServerConfirmation.h"

#include <gtest/gtest.h>

namespace quendra {
namespace {

TEST(ServerConfirmationTest, OnlyStatusZeroWithOkTrueConfirms) {
    struct Case {
        int code;
        const char* output;
        bool confirmed;
    };
    const Case cases[] = {
        {0, "{\"ok\":true}\n", true},
        {0, "{\"state\":\"revoked\",\"ok\":true}", true},
        {0, "  {\"ok\": true}  \n\n", true},
        {1, "{\"ok\":true}\n", false},
        {255, "{\"ok\":true}\n", false},
        {0, "{\"ok\":false}\n", false},
        {0, "{\"ok\":\"true\"}\n", false},
        {0, "{\"ok\":1}\n", false},
        {0, "{\"ok\":null}\n", false},
        {0, "{}\n", false},
        {0, "[{\"ok\":true}]\n", false},
        {0, "true\n", false},
        {0, "{\"ok\":true}\n{\"ok\":true}\n", false},
        {0, "welcome\n{\"ok\":true}\n", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        // Streaming the code and output makes a failing row name itself in the report.
        EXPECT_EQ(serverConfirmed({.code = c.code, .output = c.output, .error = ""}), c.confirmed)
            << c.code << " " << c.output;
    }
}

} // namespace
} // namespace quendra
