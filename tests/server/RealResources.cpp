/*
 * Builds a throwaway server app bundle for tests. It links the packaged runtime, payload and
 * server.py into the bundle's Resources. It zips a stub client app into the archive the server
 * hands out, and makes an SSH host key. run executes a helper program and turns a timeout, a crash
 * or a nonzero exit into std::runtime_error carrying the program's stderr, so any failed step
 * stops the setup.
 */
#include "RealResources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace quendra::server::test {
namespace {

void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // 120000 ms is a two-minute limit for each helper program.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
}

} // namespace

QString makeRealResources(const QString& folder) {
    // QUENDRA_SERVER_RESOURCES is a build-time path to the packaged server side; the bundle points
    // back into it.
    const QString packaged = QStringLiteral(QUENDRA_SERVER_RESOURCES);
    const QString resources = folder + QStringLiteral("/Quendra Server.app/Contents/Resources");
    if (!QDir().mkpath(resources) ||
        !QDir().mkpath(folder + QStringLiteral("/client/Quendra Client.app/Contents/MacOS"))) {
        throw std::runtime_error("cannot create the test bundle");
    }
    for (const QString& name :
         {QStringLiteral("runtime"), QStringLiteral("payload"), QStringLiteral("server.py")}) {
        // QFile::link makes symbolic links, so the packaged files are shared rather than copied,
        // and the call fails if the name already exists.
        if (!QFile::link(packaged + u'/' + name, resources + u'/' + name)) {
            throw std::runtime_error("cannot link " + name.toStdString());
        }
    }

    QFile program(folder +
                  QStringLiteral("/client/Quendra Client.app/Contents/MacOS/Quendra Client"));
    // The client executable is only a shebang line; the archive needs a program file, not a
    // working client.
    if (!program.open(QIODevice::WriteOnly) || program.write("#!/bin/sh\n") < 0) {
        throw std::runtime_error("cannot write the client app");
    }
    program.close();
    // The mode is set after close() and before zipping, so the archived file carries owner execute
    // permission.
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // `python3 -m zipfile -c <zip> <dir>` writes the archive, with "Quendra Client.app" as its
    // top-level folder.
    run(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-c"),
         resources + QStringLiteral("/Quendra-Client-Universal.zip"),
         folder + QStringLiteral("/client/Quendra Client.app")});

    const QString hostKey = folder + QStringLiteral("/host_key");
    // `-N ""` gives an empty passphrase and -q silences output. The result is host_key and
    // host_key.pub.
    run(QStringLiteral("/usr/bin/ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
         QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKey});
    // Only the public half is named to the module.
    qputenv("QUENDRA_SSH_HOST_KEY_FILE", QFile::encodeName(hostKey + QStringLiteral(".pub")));
    return resources;
}

} // namespace quendra::server::test
