#pragma once

#include "core/Base64.h"
#include "core/ConnectionProfile.h"

#include <string>

// Valid building blocks for profile tests.
namespace quendra::samples {

inline std::string ed25519Blob(char fill = 'k') {
    return std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, fill);
}

inline std::string hostKey(char fill = 'k') {
    return "ssh-ed25519 " + base64Encode(ed25519Blob(fill));
}

inline std::string bootstrapKey(const std::string& body = "b3BlbnNzaC1rZXktdjEAAAAA/+x=") {
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "\n-----END OPENSSH PRIVATE KEY-----\n";
}

inline ConnectionProfile profile(std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") {
    return ConnectionProfile{
        .version = 1,
        .id = std::move(id),
        .label = "Studio Mac",
        .host = "studio.example.net",
        .user = "robin",
        .port = 22,
        .hostKey = hostKey(),
        .expires = 1'700'000'000,
        .bootstrap = std::nullopt,
        .enrolled = std::nullopt,
    };
}

} // namespace quendra::samples
