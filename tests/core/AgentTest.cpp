/*
 * Checks that Agent has exactly five cases in picker order. Each display name serves as both raw
 * value and id, only an exact display name converts back, and agents compare and hash by case.
 */
#include "core/Agent.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace quendra {
namespace {

TEST(Agent, ListsTheKindsInPickerOrderWithTheirNames) {
    const char* names[] = {"ChatGPT Desktop / Codex", "Claude Desktop", "Claude Code", "Hermes",
                           "Other MCP agent"};
    ASSERT_EQ(Agent::allCases.size(), std::size(names));
    for (std::size_t i = 0; i < Agent::allCases.size(); ++i) {
        const Agent agent = Agent::allCases[i];
        EXPECT_EQ(agent.rawValue(), names[i]);
        EXPECT_EQ(agent.id(), names[i]);
        EXPECT_EQ(Agent::fromRawValue(names[i]), agent);
    }
    EXPECT_EQ(Agent::allCases[0], Agent::codex);
    EXPECT_EQ(Agent::allCases[4], Agent::other);
}

TEST(Agent, OnlyTheExactDisplayNameMakesAnAgent) {
    for (const char* text : {"", "claude desktop", "Claude Desktop ", "Codex", "codex", "Other"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Agent::fromRawValue(text).has_value());
    }
}

TEST(Agent, ComparesAndHashesByCase) {
    std::unordered_set<Agent> seen(Agent::allCases.begin(), Agent::allCases.end());
    // Inserting an agent that is already present leaves five elements, so equal cases hash alike
    // and compare equal.
    seen.insert(Agent::hermes);
    EXPECT_EQ(seen.size(), 5U);
    // Two distinct cases must compare unequal.
    EXPECT_NE(Agent(Agent::claude), Agent(Agent::claudeCode));
}

} // namespace
} // namespace quendra
