#include "core/Bundle.h"

#include "core/ProcessTable.h"
#include "core/ReadFile.h"

#include <pugixml.hpp>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra::bundle {
namespace {

// Info.plist files are a few kilobytes; anything far larger is not one.
constexpr std::size_t maximumPlistSize = 1024 * 1024;

bool isBundle(const fs::path& folder) {
    std::error_code error;
    return folder.filename().string().ends_with(".app") &&
           fs::is_directory(programs(folder), error);
}

} // namespace

std::optional<fs::path> containing(const fs::path& executable) {
    for (fs::path folder = executable.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (isBundle(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> own() {
    const auto executable = process::ownExecutable();
    return executable ? containing(*executable) : std::nullopt;
}

fs::path resources(const fs::path& bundle) {
    return bundle / "Contents" / "Resources";
}

fs::path programs(const fs::path& bundle) {
    return bundle / "Contents" / "MacOS";
}

std::optional<std::string> infoValueIn(std::string_view plist, std::string_view key) {
    pugi::xml_document document;
    const auto parsed =
        document.load_buffer(plist.data(), plist.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        return std::nullopt;
    }
    const pugi::xml_node dictionary = document.child("plist").child("dict");
    // A dictionary is a flat run of <key> elements, each followed by its
    // value element.
    for (pugi::xml_node node = dictionary.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element || std::string_view(node.name()) != "key") {
            continue;
        }
        pugi::xml_node value = node.next_sibling();
        while (value && value.type() != pugi::node_element) {
            value = value.next_sibling();
        }
        if (std::string_view(node.child_value()) == key) {
            if (!value || std::string_view(value.name()) != "string") {
                return std::nullopt;
            }
            return std::string(value.child_value());
        }
        if (!value) {
            break;
        }
        node = value;
    }
    return std::nullopt;
}

std::optional<std::string> infoValue(const fs::path& bundle, std::string_view key) {
    std::string text;
    try {
        text = readFilePrefix(bundle / "Contents" / "Info.plist", maximumPlistSize + 1);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    if (text.size() > maximumPlistSize) {
        return std::nullopt;
    }
    return infoValueIn(text, key);
}

std::optional<std::string> identifier(const fs::path& bundle) {
    return infoValue(bundle, "CFBundleIdentifier");
}

} // namespace quendra::bundle
