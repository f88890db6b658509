#include "core/ConnectionProfile.h"

#include "ProfileSamples.h"
#include "core/ClientError.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quendra {
namespace {

const std::string kProfile = "Invalid Quendra connection profile";
const std::string kIdentity = "Invalid server identity in profile";
const std::string kKey = "Invalid enrollment key";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A bootstrap key padded with Base64 body text to exactly `characters`.
std::string bootstrapOfLength(std::size_t characters) {
    const std::size_t frame = samples::bootstrapKey("").size();
    return samples::bootstrapKey(std::string(characters - frame, 'A'));
}

// The outcome of validate: "" when it passes, else the message.
std::string outcome(const ConnectionProfile& profile) {
    try {
        profile.validate();
        return "";
    } catch (const ClientError& error) {
        return error.message();
    }
}

struct Row {
    const char* name;
    std::function<void(ConnectionProfile&)> change;
    std::string expected;
};

TEST(ConnectionProfile, ValidationRules) {
    const std::string combined = "e\u0301"; // one character, two code points
    const Row rows[] = {
        {"the sample", [](auto&) {}, ""},
        {"version 2", [](auto& p) { p.version = 2; }, kProfile},
        {"upper-case id", [](auto& p) { p.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, kProfile},
        {"id without hyphens", [](auto& p) { p.id = "0f8fad5bd9cb469fa16570867728950e"; },
         kProfile},
        {"path in id", [](auto& p) { p.id = "../../../../../../../../../../etc/x"; }, kProfile},
        {"host of 253", [](auto& p) { p.host = std::string(253, 'h'); }, ""},
        {"host of 254", [](auto& p) { p.host = std::string(254, 'h'); }, kProfile},
        {"empty host", [](auto& p) { p.host = ""; }, kProfile},
        {"host with a trailing line feed", [](auto& p) { p.host += "\n"; }, kProfile},
        {"host with a line feed inside", [](auto& p) { p.host = "a\nb"; }, kProfile},
        {"host starting with -", [](auto& p) { p.host = "-oProxyCommand"; }, kProfile},
        {"host starting with .", [](auto& p) { p.host = ".example.net"; }, kProfile},
        {"host with a space", [](auto& p) { p.host = "a b"; }, kProfile},
        {"bare IPv6", [](auto& p) { p.host = "fe80::1"; }, ""},
        {"bracketed IPv6", [](auto& p) { p.host = "[fe80::1]"; }, kProfile},
        {"user of 64", [](auto& p) { p.user = "_" + std::string(63, 'u'); }, ""},
        {"user of 65", [](auto& p) { p.user = std::string(65, 'u'); }, kProfile},
        {"user starting with a digit", [](auto& p) { p.user = "1robin"; }, kProfile},
        {"user with a trailing line feed", [](auto& p) { p.user += "\n"; }, kProfile},
        {"user with @", [](auto& p) { p.user = "a@b"; }, kProfile},
        {"port 0", [](auto& p) { p.port = 0; }, kProfile},
        {"port 1", [](auto& p) { p.port = 1; }, ""},
        {"port 65535", [](auto& p) { p.port = 65535; }, ""},
        {"port 65536", [](auto& p) { p.port = 65536; }, kProfile},
        {"empty label", [](auto& p) { p.label = ""; }, ""},
        {"label of 100 combined", [&](auto& p) { p.label = repeat(combined, 100); }, ""},
        {"label of 101 combined", [&](auto& p) { p.label = repeat(combined, 101); }, kProfile},
        {"label of 101 ASCII", [](auto& p) { p.label = std::string(101, 'l'); }, kProfile},
        {"bad label before bad key",
         [](auto& p) {
             p.label = std::string(101, 'l');
             p.hostKey = "";
         },
         kProfile},
        {"key with two spaces",
         [](auto& p) { p.hostKey = "ssh-ed25519  " + samples::hostKey().substr(12); }, ""},
        {"key with outer spaces", [](auto& p) { p.hostKey = " " + p.hostKey + " "; }, ""},
        {"key with a comment", [](auto& p) { p.hostKey += " robin@studio"; }, kIdentity},
        {"key with a tab",
         [](auto& p) { p.hostKey = "ssh-ed25519\t" + samples::hostKey().substr(12); }, kIdentity},
        {"RSA key",
         [](auto& p) {
             p.hostKey = "ssh-rsa " +
                         base64Encode(std::string("\0\0\0\x07ssh-rsa", 11) + std::string(40, 'r'));
         },
         kIdentity},
        {"RSA type on an Ed25519 blob",
         [](auto& p) { p.hostKey = "ssh-rsa " + samples::hostKey().substr(12); }, kIdentity},
        {"line break in Base64", [](auto& p) { p.hostKey.insert(30, "\n"); }, kIdentity},
        {"52-byte blob",
         [](auto& p) { p.hostKey = "ssh-ed25519 " + base64Encode(samples::ed25519Blob() + "x"); },
         kIdentity},
        {"50-byte blob",
         [](auto& p) {
             p.hostKey = "ssh-ed25519 " + base64Encode(samples::ed25519Blob().substr(0, 50));
         },
         kIdentity},
        {"blob naming another type",
         [](auto& p) {
             std::string blob = samples::ed25519Blob();
             blob[14] = '4';
             p.hostKey = "ssh-ed25519 " + base64Encode(blob);
         },
         kIdentity},
        {"Base64 without padding", [](auto& p) { p.hostKey.pop_back(); }, kIdentity},
        {"bootstrap", [](auto& p) { p.bootstrap = samples::bootstrapKey(); }, ""},
        {"bootstrap of 8191", [](auto& p) { p.bootstrap = bootstrapOfLength(8191); }, ""},
        {"bootstrap of 8192", [](auto& p) { p.bootstrap = bootstrapOfLength(8192); }, kKey},
        {"empty bootstrap", [](auto& p) { p.bootstrap = ""; }, kKey},
        {"bootstrap after a blank line",
         [](auto& p) { p.bootstrap = "\n" + samples::bootstrapKey(); }, kKey},
        {"bootstrap without end marker",
         [](auto& p) { p.bootstrap = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"; }, kKey},
        {"bootstrap end marker in the begin line",
         [](auto& p) {
             p.bootstrap = "-----BEGIN OPENSSH PRIVATE KEY----------END OPENSSH PRIVATE KEY-----\n";
         },
         kKey},
        {"bootstrap of another format",
         [](auto& p) {
             p.bootstrap = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
         },
         kKey},
        {"text after the end marker",
         [](auto& p) { p.bootstrap = samples::bootstrapKey() + "trailing words\n"; }, ""},
        {"expires in the past", [](auto& p) { p.expires = 1; }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile profile = samples::profile();
        row.change(profile);
        const ConnectionProfile before = profile;
        EXPECT_EQ(outcome(profile), row.expected);
        EXPECT_EQ(profile, before);
    }
}

TEST(ConnectionProfile, EndpointAndExpiry) {
    ConnectionProfile profile = samples::profile();
    profile.host = "fe80::1";
    profile.port = 65535;
    EXPECT_EQ(profile.endpoint(), "robin@fe80::1:65535");

    EXPECT_TRUE(profile.keyUsableAt(profile.expires - 1));
    EXPECT_FALSE(profile.keyUsableAt(profile.expires));

    EXPECT_FALSE(profile.isEnrolled());
    profile.enrolled = false;
    EXPECT_FALSE(profile.isEnrolled());
    profile.enrolled = true;
    EXPECT_TRUE(profile.isEnrolled());
}

} // namespace
} // namespace quendra
