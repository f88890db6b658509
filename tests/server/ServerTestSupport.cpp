#include "ServerTestSupport.h"

#include "tests/support/Waits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace quendra::server::test {
namespace {

// Throws if the path cannot be made. Empty permissions leave the folder's mode as created, and the
// result of setPermissions is not checked.
void makeFolder(const QString& path, QFile::Permissions permissions = {}) {
    if (!QDir().mkpath(path)) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    if (permissions) {
        QFile::setPermissions(path, permissions);
    }
}

} // namespace

bool FakeBundle::isStandIn(qint64 pid) const {
    // Guards against a reused process id: only our stand-in is killed.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) &&
           cmdline.readAll().contains(QFile::encodeName(resources_ + QStringLiteral("/server.py")));
}

// QTemporaryDir replaces the XXXXXX with a unique name and removes the whole tree when this object
// is destroyed.
PrivateFolders::PrivateFolders() : root_(QStringLiteral("/tmp/quendra-server-test-XXXXXX")) {
    if (!root_.isValid()) {
        throw std::runtime_error("cannot create the test folder");
    }
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"HOME", "home"},
                   {"TMPDIR", "tmp"},
                   {"XDG_RUNTIME_DIR", "runtime"},
                   {"XDG_DATA_HOME", "home/.local/share"},
                   {"XDG_CONFIG_HOME", "home/.config"},
                   {"XDG_CACHE_HOME", "home/.cache"}};
    // mkpath also creates parents such as home/.local, but only the last folder of each path gets
    // owner-only access.
    for (const auto& [variable, folder] : folders) {
        const QString path = root_.filePath(QString::fromLatin1(folder));
        makeFolder(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Overwrites the process environment for every later test, and the old values are not
        // restored.
        qputenv(variable, QFile::encodeName(path));
    }
}

// Builds the bundle layout under folder. The data folder is only stored here, not created.
FakeBundle::FakeBundle(const QString& folder, const QString& data)
    : resources_(folder + QStringLiteral("/Quendra Server.app/Contents/Resources")), data_(data) {
    makeFolder(folder + QStringLiteral("/Quendra Server.app/Contents/MacOS"));
    makeFolder(resources_ + QStringLiteral("/runtime/python/bin"));
    makeFolder(resources_ + QStringLiteral("/runtime/git/bin"));
    makeFolder(resources_ + QStringLiteral("/payload"));
    // FAKE_SERVER_SCRIPT is a path fixed at build time, and QFile::copy fails if the target
    // already exists.
    if (!QFile::copy(QStringLiteral(FAKE_SERVER_SCRIPT),
                     resources_ + QStringLiteral("/server.py"))) {
        throw std::runtime_error("cannot copy the stand-in server");
    }
    // Run last, so the interpreter link exists once construction succeeds.
    restoreInterpreter();
}

FakeBundle::~FakeBundle() {
    killLeftovers();
}

QString FakeBundle::interpreter() const {
    return resources_ + QStringLiteral("/runtime/python/bin/python3");
}

void FakeBundle::removeInterpreter() {
    // Lets a test simulate a missing interpreter. QFile::link does not overwrite, so
    // restoreInterpreter throws if the link is still there.
    QFile::remove(interpreter());
}

void FakeBundle::restoreInterpreter() {
    // Like the runtime's virtual environment: a link to Debian's Python.
    if (!QFile::link(QStringLiteral("/usr/bin/python3"), interpreter())) {
        throw std::runtime_error("cannot link the interpreter");
    }
}

// Appends, so commands sent in several calls queue up in order. Each value becomes one compact
// JSON line, and a value that is not an object becomes an empty object.
void FakeBundle::send(const QJsonArray& commands) const {
    QFile file(data_ + QStringLiteral("/commands"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw std::runtime_error("cannot write the commands");
    }
    QByteArray lines;
    for (const QJsonValue& command : commands) {
        lines += QJsonDocument(command.toObject()).toJson(QJsonDocument::Compact) + '\n';
    }
    file.write(lines);
}

bool FakeBundle::waitForFile(const QString& name, int milliseconds) const {
    const QString path = data_ + u'/' + name;
    QDeadlineTimer deadline(milliseconds);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired()) {
            return false;
        }
        // qWait keeps the event loop running, so model signals are still delivered while polling
        // every 10 ms.
        QTest::qWait(10);
    }
    return true;
}

// Returns an empty object on a timeout, a failed open or JSON that is not an object.
QJsonObject FakeBundle::waitForRecord(const QString& name, int milliseconds) const {
    if (!waitForFile(name, milliseconds)) {
        return {};
    }
    QFile file(data_ + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool FakeBundle::killLeftovers() const {
    bool found = false;
    for (const QString& name :
         {QStringLiteral("launch.json"), QStringLiteral("backup-launch.json")}) {
        QFile file(data_ + u'/' + name);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // toInteger gives 0 for a missing or non-numeric pid, which the pid > 0 check skips.
        const auto pid = QJsonDocument::fromJson(file.readAll()).object().value(u"pid").toInteger();
        if (pid > 0 && processAlive(pid) && isStandIn(pid)) {
            found = true;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    return found;
}

ModelSession::ModelSession(const QString& folder, const QString& data) : bundle(folder, data) {
    // bundle is initialised first, so its Resources folder exists before the model is built on it
    // with a FakePlatform made from the platform member.
    model =
        std::make_unique<ServerModel>(bundle.resources(), std::make_unique<FakePlatform>(platform));
}

ModelSession::~ModelSession() {
    bundle.killLeftovers();
}

bool ModelSession::finish() {
    if (model && model->active()) {
        model->stop();
        QDeadlineTimer deadline(quendra::test::conditionWait);
        while (model->active() && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
    }
    return !bundle.killLeftovers();
}

ModelSession& Sessions::open(const QString& dataName, const QString& suffix) {
    // The counter gives every session its own folder, session-1, session-2 and so on, inside the
    // private root.
    const QString folder = folders_->path(QStringLiteral("session-%1").arg(++count_));
    const QString data = folder + u'/' + dataName;
    // suffix goes only into the variable, so the model can be given a differently spelled path for
    // the same data folder the bundle uses.
    qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data + suffix));
    // Replacing session_ destroys any earlier session without calling finish.
    session_ = std::make_unique<ModelSession>(folder, data);
    return *session_;
}

// With no open session it returns true and still unsets the variable.
bool Sessions::close() {
    bool clean = true;
    if (session_) {
        clean = session_->finish();
        session_.reset();
    }
    qunsetenv("QUENDRA_MAC_DATA");
    return clean;
}

QJsonObject writeOut(const QString& text, int repeat) {
    return {{QStringLiteral("write"), QStringLiteral("stdout")},
            {QStringLiteral("text"), text},
            {QStringLiteral("repeat"), repeat}};
}

QJsonObject writeErr(const QString& text) {
    return {{QStringLiteral("write"), QStringLiteral("stderr")}, {QStringLiteral("text"), text}};
}

QJsonObject writeErrHex(const QString& hex) {
    return {{QStringLiteral("write"), QStringLiteral("stderr")}, {QStringLiteral("hex"), hex}};
}

QJsonObject pause(double seconds) {
    return {{QStringLiteral("sleep"), seconds}};
}

QJsonObject exitWith(int status) {
    return {{QStringLiteral("exit"), status}};
}

QJsonObject endBySignal(int signal) {
    return {{QStringLiteral("signal"), signal}};
}

QJsonObject touch(const QString& name) {
    return {{QStringLiteral("touch"), name}};
}

QJsonObject awaitFile(const QString& name) {
    return {{QStringLiteral("await"), name}};
}

QJsonObject onTerm(const QJsonArray& commands) {
    return {{QStringLiteral("on_term"), commands}};
}

// Builds one compact JSON line ending in a newline, holding the message and, only when services
// are given, an object mapping each service name to its state.
QString statusLine(const QString& message, const ServiceStates& services) {
    QJsonObject record{{QStringLiteral("message"), message}};
    if (!services.isEmpty()) {
        QJsonObject states;
        for (auto it = services.begin(); it != services.end(); ++it) {
            states.insert(it.key(), it.value());
        }
        record.insert(QStringLiteral("services"), states);
    }
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) + u'\n';
}

// Every service named by serviceOrder gets the same state.
ServiceStates allServices(const QString& state) {
    ServiceStates services;
    for (const QString& key : ServerModel::serviceOrder()) {
        services.insert(key, state);
    }
    return services;
}

// Non-string values become empty strings under toString.
QMap<QString, QString> asMap(const QJsonObject& object) {
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QMap<QString, QString> asMap(const QProcessEnvironment& environment) {
    QMap<QString, QString> map;
    for (const QString& name : environment.keys()) {
        map.insert(name, environment.value(name));
    }
    return map;
}

// A missing /proc entry counts as not alive.
bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    // "pid (name) state ...": a zombie has ended.
    const QByteArray line = stat.readAll();
    const auto close = line.lastIndexOf(')');
    // The state letter follows ") ", and searching for the last ')' copes with a name that itself
    // contains parentheses. Without any ')' the process counts as alive.
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

} // namespace quendra::server::test
