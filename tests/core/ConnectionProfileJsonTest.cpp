/*
 * Tests the JSON form of ConnectionProfile. encode writes the eight required members in a fixed
 * order, and bootstrap and enrolled only when they are set. decode accepts extra members, null for
 * the optional members, and whole numbers written with a fraction or exponent. It refuses wrong
 * types, missing required members, keys in another case, out-of-range numbers and invalid text
 * with json::DecodingError. sampleWith and renamed build each input by editing the sample profile.
 */
#include "ProfileSamples.h"
#include "core/ConnectionProfile.h"

#include <gtest/gtest.h>
#include <string>

namespace quendra {
namespace {

// The sample profile as a JSON object, with one member replaced (or, for a
// replacement of "<drop>", removed) and an optional extra member.
std::string sampleWith(const std::string& key, const std::string& replacement) {
    // Both optional members are set first, so dropping or nulling one shows against an expected
    // profile that has them.
    json::Value object = samples::profile().toJson();
    object["bootstrap"] = samples::bootstrapKey();
    object["enrolled"] = false;
    if (replacement == "<drop>") {
        object.erase(key);
    } else {
        object[key] = json::parse(replacement, true);
    }
    return json::compactPlain(object);
}

// The full sample's text with one piece of text replaced.
std::string renamed(const std::string& from, const std::string& to) {
    std::string text = sampleWith("enrolled", "true");
    // Only the first occurrence is replaced. A piece of text not found would make replace throw
    // std::out_of_range.
    return text.replace(text.find(from), from.size(), to);
}

TEST(ConnectionProfileJson, WritesTheRequiredKeysInOrderAndOptionalOnesWhenPresent) {
    ConnectionProfile profile = samples::profile();
    profile.label = "Büro/Home \"A\"";
    const std::string key = samples::hostKey();
    std::string escapedKey = key;
    // Puts a backslash before every '/', as the encoder escapes it. The step of two skips past the
    // inserted backslash and the slash just found.
    for (std::size_t at = escapedKey.find('/'); at != std::string::npos;
         at = escapedKey.find('/', at + 2)) {
        escapedKey.insert(at, "\\");
    }
    const std::string required =
        R"({"version":1,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","label":"Büro\/Home \"A\"",)"
        R"("host":"studio.example.net","user":"robin","port":22,"hostKey":")" +
        escapedKey + R"(","expires":1700000000)";
    EXPECT_EQ(profile.encode(), required + "}");
    // Eight members: version, id, label, host, user, port, hostKey and expires.
    EXPECT_EQ(profile.toJson().size(), 8U);

    profile.bootstrap = "-----BEGIN/x";
    profile.enrolled = false;
    EXPECT_EQ(profile.encode(), required + R"(,"bootstrap":"-----BEGIN\/x","enrolled":false})");
}

TEST(ConnectionProfileJson, RoundTrips) {
    ConnectionProfile plain = samples::profile();
    ConnectionProfile full = samples::profile();
    full.label = "Ünïcode ✓ e\u0301 / \\ \"\n";
    full.bootstrap = samples::bootstrapKey();
    full.enrolled = true;
    // The extremes of int64 must survive the round trip exactly, which a trip through double would
    // not allow.
    full.expires = INT64_MIN;
    full.port = INT64_MAX;
    for (const auto& profile : {plain, full}) {
        EXPECT_EQ(ConnectionProfile::decode(profile.encode()), profile);
    }
}

TEST(ConnectionProfileJson, ReadsLeniently) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(ConnectionProfile&)> expect;
    };
    const Case cases[] = {
        {"extra keys", sampleWith("extra", R"({"nested":[1,2]})"),
         [](auto&) {
         }},
        {"null enrolled", sampleWith("enrolled", "null"),
         [](auto& p) {
             p.enrolled.reset();
         }},
        {"null bootstrap", sampleWith("bootstrap", "null"),
         [](auto& p) {
             p.bootstrap.reset();
         }},
        {"absent options", sampleWith("bootstrap", "<drop>"),
         [](auto& p) {
             p.bootstrap.reset();
         }},
        {"port written 22.0", sampleWith("port", "22.0"),
         [](auto&) {
         }},
        {"expires written 1.7e9", sampleWith("expires", "1.7e9"),
         [](auto&) {
         }},
        {"escaped slash", sampleWith("label", R"("a\/b")"),
         [](auto& p) {
             p.label = "a/b";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionProfile expected = samples::profile();
        expected.bootstrap = samples::bootstrapKey();
        expected.enrolled = false;
        c.expect(expected);
        EXPECT_EQ(ConnectionProfile::decode(c.text), expected);
    }
}

TEST(ConnectionProfileJson, Refusals) {
    const std::pair<const char*, std::string> refused[] = {
        {"no hostKey", sampleWith("hostKey", "<drop>")},
        {"no version", sampleWith("version", "<drop>")},
        {"no label", sampleWith("label", "<drop>")},
        {"null id", sampleWith("id", "null")},
        {"null port", sampleWith("port", "null")},
        {"port as text", sampleWith("port", R"("22")")},
        {"port 1.5", sampleWith("port", "1.5")},
        {"expires 1e30", sampleWith("expires", "1e30")},
        {"expires 2^63", sampleWith("expires", "9223372036854775808")},
        {"version true", sampleWith("version", "true")},
        {"host as number", sampleWith("host", "5")},
        {"label as array", sampleWith("label", R"(["a"])")},
        {"enrolled as text", sampleWith("enrolled", R"("true")")},
        {"enrolled as 1", sampleWith("enrolled", "1")},
        {"bootstrap as object", sampleWith("bootstrap", "{}")},
        {"key in another case", renamed("hostKey", "HostKey")},
        {"array", "[" + samples::profile().encode() + "]"},
        {"scalar", "5"},
        {"empty", ""},
        {"truncated", samples::profile().encode().substr(0, 40)},
        {"invalid UTF-8", renamed("Studio Mac", "Studio \xff")},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ConnectionProfile::decode(text), json::DecodingError);
    }
}

} // namespace
} // namespace quendra
