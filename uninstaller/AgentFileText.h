#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Line handling shared by the agent file readers. The readers hand back the
// lines they keep exactly as they were read, so a rewritten file differs from
// the original only by whole lines.
namespace quendra::agentfile {

// The lines between line feeds; a carriage return stays part of its line and
// a final line feed gives a last empty line, so joinLines restores the text.
std::vector<std::string_view> splitLines(std::string_view text);

std::string joinLines(const std::vector<std::string_view>& lines);

// Spaces (every space separator) and tabs removed at both ends.
std::string trimmed(std::string_view text);

// The strings of a JSON array that holds only strings; nothing for any other
// text.
std::optional<std::vector<std::string>> stringArray(std::string_view text);

} // namespace quendra::agentfile
