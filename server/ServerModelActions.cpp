// The model's actions besides running the server: backup, the MCP command
// line and the two folders.
#include "server/ChildProcess.h"
#include "server/ErrorOutput.h"
#include "server/ServerCommands.h"
#include "server/ServerModel.h"

#include <QDateTime>
#include <QDir>

namespace quendra::server {

void ServerModel::backup() {
    if (process_ != nullptr) {
        setError(QStringLiteral("Stop the server before creating a consistent database backup."));
        return;
    }
    if (backupProcess_ != nullptr) {
        // One backup at a time: a second would write the same data folder
        // into another archive while the first still reads it.
        return;
    }
    const std::optional<QString> destination =
        platform_->chooseSaveFile(defaultBackupFileName(QDateTime::currentDateTimeUtc()));
    if (!destination || destination->isEmpty()) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);

    // The app's own environment and current folder; the error output is
    // collected while the backup runs, so a long one cannot stall it.
    auto* process = new QProcess(this);
    process->setProgram(interpreterPath(resources_));
    process->setArguments(backupArguments(resources_, data_, *destination));
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process, path = *destination](int exitCode, QProcess::ExitStatus exitStatus) {
                backupEnded(process, path, exitCode, exitStatus);
            });
    if (const auto reason = launchChild(*process)) {
        delete process;
        setBusy(false);
        setError(reason);
        return;
    }
    backupProcess_ = process;
}

void ServerModel::backupEnded(QProcess* process, const QString& destination, int exitCode,
                              QProcess::ExitStatus exitStatus) {
    if (process != backupProcess_) {
        return;
    }
    const QByteArray errorOutput = process->readAllStandardError();
    process->disconnect(this);
    process->deleteLater();
    backupProcess_ = nullptr;

    setBusy(false);
    if (exitedWithSuccess(exitCode, exitStatus)) {
        // Warnings on a successful backup are not shown.
        setLastBackup(destination);
    } else {
        setError(backupErrorText(errorOutput));
    }
}

void ServerModel::copyMCP() {
    platform_->copyText(mcpCommandLine(resources_, data_));
}

void ServerModel::revealData() {
    // A folder that cannot be made is not reported; the file manager shows
    // what it can.
    QDir().mkpath(data_);
    platform_->openFolder(data_);
}

void ServerModel::revealLogs() {
    platform_->openFolder(data_ + QStringLiteral("/logs"));
}

} // namespace quendra::server
