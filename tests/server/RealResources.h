#pragma once

#include <QString>

// The packaged server side in an app bundle of the test's own, for the tests
// that run the real client-access module.
namespace quendra::server::test {

// `<folder>/Quendra Server.app/Contents/Resources` with links to the
// packaged runtime, payload and server script, a small client app archive
// of its own as Quendra-Client-Universal.zip, and a host key that downloads
// pin (named to the module by QUENDRA_SSH_HOST_KEY_FILE, which this sets).
// Throws std::runtime_error when something cannot be made.
QString makeRealResources(const QString& folder);

} // namespace quendra::server::test
