#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quendra::shell {

// Starts `program` (an explicit path, no shell, no PATH search) with
// `arguments` after argv[0], detached from us: in a session of its own,
// with its standard streams on /dev/null, default signal dispositions, an
// empty signal mask and no descriptor of ours except `inherited`, whose
// number it finds in the environment variable `variable` (the rest of the
// environment is ours). A second fork hands it to init, so nobody has to
// wait for it and it outlives us. Returns once it runs the program; throws
// std::system_error with the exec's error when the program cannot be
// started.
void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   int inherited, const std::string& variable);

} // namespace quendra::shell
