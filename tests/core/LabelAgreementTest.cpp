// The server side's `create` and the client's profile check count a label's
// characters each in their own way: the client with ICU's grapheme clusters,
// the server side with Python's standard library, which has none. A label the
// server takes but the client refuses makes a download that can never be
// imported, so the server's count must never be the lower one.
#include "ProfileSamples.h"
#include "core/ClientError.h"
#include "core/Command.h"
#include "core/ConnectionProfile.h"
#include "core/Json.h"
#include "core/Unicode.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace quendra {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct Label {
    const char* name;
    std::string text;
    bool serverAccepts;
};

std::vector<Label> labels() {
    const std::string acute = "\u0301";
    return {
        {"100 letters", std::string(100, 'x'), true},
        {"101 letters", std::string(101, 'x'), false},
        {"letters with accents", repeat("e" + acute, 100), true},
        {"a mark at the start", acute + std::string(99, 'x'), true},
        {"private-use characters with marks", repeat("\uE000" + acute, 100), true},
        {"hearts with their emoji selector", repeat("\u2764\uFE0F", 100), true},
        // After a control character a mark stands alone: 120 characters.
        {"marks after an unassigned ignorable", repeat("\u2065" + acute, 60), false},
        {"marks after U+FFF0", repeat("\uFFF0" + acute, 60), false},
        {"marks after an unassigned tag", repeat("\U000E0080" + acute, 60), false},
        {"marks after zero-width spaces", repeat("\u200B" + acute, 60), false},
        {"marks after line separators", repeat("\u2028" + acute, 60), false},
        {"marks after tabs", repeat("\t" + acute, 60), false},
        // Counted higher than the client counts them: refused early, never late.
        {"marks after an unassigned letter", repeat("\u0378" + acute, 60), false},
        {"line ends", repeat("\r\n", 60), false},
        {"marks after a zero-width non-joiner", repeat("a\u200C" + acute, 50), true},
        {"marks after a prepended mark", repeat("\u0600" + acute, 50), true},
        {"families", repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 30), true},
        {"families beyond the server's count",
         repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 34), false},
        {"flags", repeat("\U0001F1E9\U0001F1EA", 50), true},
        {"skin tones", repeat("\U0001F44D\U0001F3FD", 50), true},
        {"tag flags",
         repeat("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", 14),
         true},
        {"Hangul jamo", repeat("\u1100\u1161\u11A8", 33), true},
        {"Devanagari conjuncts", repeat("\u0915\u094D\u0937\u093F", 25), true},
    };
}

struct ServerVerdict {
    std::size_t count = 0;
    bool accepted = false;
};

// The server side's count and verdict for each label, from its own code.
std::vector<ServerVerdict> serverVerdicts(const std::vector<Label>& cases) {
    static const char* const script = R"(
import json, sys
sys.path.insert(0, sys.argv[1])
from app.services.access_inputs import InputError, character_count, label
for text in json.loads(sys.stdin.buffer.read()):
    try:
        label(text)
        accepted = 1
    except InputError:
        accepted = 0
    print(character_count(text), accepted)
)";
    json::Value texts = json::Value::array();
    for (const auto& each : cases) {
        texts.push_back(each.text);
    }
    CommandOptions options;
    options.input = json::compactPlain(texts);
    options.timeout = 300;
    const CommandResult result =
        command("/usr/bin/python3",
                {"-B", "-E", "-s", "-c", script, QUENDRA_SOURCE_DIR "/serverside/payload"},
                std::move(options));
    if (result.code != 0) {
        ADD_FAILURE() << result.error;
        return {};
    }
    std::vector<ServerVerdict> verdicts;
    std::istringstream lines(result.output);
    for (ServerVerdict verdict; lines >> verdict.count >> verdict.accepted;) {
        verdicts.push_back(verdict);
    }
    return verdicts;
}

bool clientAccepts(const std::string& text) {
    ConnectionProfile profile = samples::profile();
    profile.label = text;
    try {
        profile.validate();
        return true;
    } catch (const ClientError&) {
        return false;
    }
}

TEST(LabelAgreement, WhatTheServerTakesTheClientTakes) {
    const std::vector<Label> cases = labels();
    const std::vector<ServerVerdict> verdicts = serverVerdicts(cases);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_GE(verdicts[i].count, unicode::characterCount(cases[i].text));
        EXPECT_EQ(verdicts[i].accepted, cases[i].serverAccepts);
        if (verdicts[i].accepted) {
            EXPECT_TRUE(clientAccepts(cases[i].text));
        }
    }
}

} // namespace
} // namespace quendra
