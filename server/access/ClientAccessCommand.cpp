#include "server/access/ClientAccessCommand.h"

#include "core/Process.h"
#include "core/Unicode.h"
#include "server/ChildProcess.h"
#include "server/ServerCommands.h"
#include "server/ServerModel.h"

#include <QProcess>
#include <QTimer>
#include <memory>

namespace quendra::server {
namespace {

// Marks the processes that runClientAccess owns, so that awaiting them
// leaves every other child of the owner alone.
const char* const commandMarker = "quendraClientAccess";

QString decodedErrorOutput(const QByteArray& bytes) {
    return QString::fromStdString(unicode::repairUtf8(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

} // namespace

ClientAccessCommand ClientAccessCommand::forServer(const ServerModel& server,
                                                   const QStringList& command) {
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("app.services.client_access"),
                          command.value(0), QStringLiteral("--data"), server.data()};
    arguments.append(command.mid(1));
    return {interpreterPath(server.resources()), arguments, server.payload()};
}

QProcessEnvironment clientAccessEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONNOUSERSITE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    return environment;
}

void runClientAccess(QObject* owner, const ClientAccessCommand& command,
                     std::function<void(ClientAccessResult)> done) {
    auto* process = new QProcess(owner);
    process->setProperty(commandMarker, true);
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setWorkingDirectory(command.workingFolder);
    process->setProcessEnvironment(clientAccessEnvironment());
    // The module reads nothing; it must not wait on the app's terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    // The child starts with default signal dispositions, an empty mask and
    // none of our descriptors, whatever the app's own state.
    process->setChildProcessModifier(quendra::resetChildState);

    // QProcess drains both pipes as data arrives, so a module that fills
    // one of them while the other is quiet never stalls.
    auto callback = std::make_shared<std::function<void(ClientAccessResult)>>(std::move(done));
    QObject::connect(process, &QProcess::finished, owner,
                     [process, callback](int exitCode, QProcess::ExitStatus exitStatus) {
                         const QByteArray output = process->readAllStandardOutput();
                         const QByteArray errorOutput = process->readAllStandardError();
                         process->disconnect();
                         process->deleteLater();
                         if (exitStatus == QProcess::NormalExit && exitCode == 0) {
                             (*callback)(output);
                         } else {
                             (*callback)(ClientAccessError{clientAccessErrorDomain, 1,
                                                           decodedErrorOutput(errorOutput)});
                         }
                     });
    process->start();
    if (!process->waitForStarted(-1)) {
        const ClientAccessError failure{
            QStringLiteral("QProcess"), int(process->error()),
            launchErrorText(process->errorString(), command.program, command.workingFolder)};
        process->disconnect();
        process->deleteLater();
        QTimer::singleShot(0, owner, [callback, failure] { (*callback)(failure); });
    }
}

void awaitClientAccess(QObject* owner) {
    for (QProcess* process : owner->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (process->property(commandMarker).toBool()) {
            process->disconnect();
            process->waitForFinished(-1);
        }
    }
}

} // namespace quendra::server
