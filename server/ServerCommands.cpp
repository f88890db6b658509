/*
 * Builds the interpreter path, argument lists, backup file name and MCP shell line by joining
 * strings onto the resources and data folders, so a trailing slash on either gives a doubled
 * slash. Argument lists go to a process as they are, while the MCP line passes through a shell, so
 * every path in it is quoted.
 */
#include "server/ServerCommands.h"

namespace quendra::server {

QString interpreterPath(const QString& resources) {
    return resources + QStringLiteral("/runtime/python/bin/python3");
}

// Arguments only: the program is interpreterPath, and each option is followed by its value.
QStringList serverRunArguments(const QString& resources, const QString& data) {
    return {resources + QStringLiteral("/server.py"),
            QStringLiteral("run"),
            QStringLiteral("--data"),
            data,
            QStringLiteral("--runtime"),
            resources + QStringLiteral("/runtime"),
            QStringLiteral("--payload"),
            resources + QStringLiteral("/payload")};
}

QStringList backupArguments(const QString& resources, const QString& data,
                            const QString& destination) {
    return {resources + QStringLiteral("/server.py"),
            QStringLiteral("backup"),
            QStringLiteral("--data"),
            data,
            QStringLiteral("--destination"),
            destination};
}

QString defaultBackupFileName(const QDateTime& now) {
    // The date is taken after converting to UTC, so a late evening west of UTC can already name
    // the next day.
    return QStringLiteral("Quendra-") + now.toUTC().date().toString(Qt::ISODate) +
           QStringLiteral(".tar.gz");
}

QString shellQuoted(const QString& text) {
    QString quoted = text;
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen): it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString mcpCommandLine(const QString& resources, const QString& data) {
    const QString runtime = resources + QStringLiteral("/runtime");
    const QString payload = resources + QStringLiteral("/payload");
    // The cd and the variable assignments apply to this one command; PATH holds only the bundled
    // git and system folders, and the HF_HUB_OFFLINE and TRANSFORMERS_OFFLINE flags keep the model
    // libraries offline.
    return QStringLiteral("cd ") + shellQuoted(payload) +
           QStringLiteral(" && HF_HUB_OFFLINE=1 TRANSFORMERS_OFFLINE=1 PATH=") +
           shellQuoted(runtime + QStringLiteral("/git/bin:/usr/bin:/bin")) +
           QStringLiteral(" PYTHONDONTWRITEBYTECODE=1 QUENDRA_STATE_DIR=") + shellQuoted(data) +
           QStringLiteral(" QUENDRA_CONFIG=") + shellQuoted(data + QStringLiteral("/config.json")) +
           QStringLiteral(" QUENDRA_ENV_FILE=") +
           shellQuoted(data + QStringLiteral("/unused.env")) + QStringLiteral(" HF_HOME=") +
           shellQuoted(data + QStringLiteral("/model-cache")) + u' ' +
           shellQuoted(interpreterPath(resources)) + u' ' +
           shellQuoted(payload + QStringLiteral("/mcp_server.py"));
}

} // namespace quendra::server
