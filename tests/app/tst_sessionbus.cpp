/*
 * Tests sessionBusAddress, which uses DBUS_SESSION_BUS_ADDRESS when it names a bus and otherwise
 * looks for a listening bus socket in an absolute XDG_RUNTIME_DIR. It also tests
 * preventSessionBusLaunch, which sets that variable to disabled: when no bus is found and no
 * address is set. SocketFile makes the real listening socket the lookup must find. Both tests set
 * the two variables and unset them again afterwards, so one row's environment does not reach the
 * next.
 */
#include "app/sessionbus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace orv::core;

namespace {

// A listening Unix socket at path, as the user bus has; closed with the object.
class SocketFile
{
public:
    explicit SocketFile(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // sun_path must also hold the terminating zero from the zeroed address, so a path filling
        // it completely is refused.
        if (m_fd < 0 || native.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // listen turns it into an accepting socket, which a plain file named bus never is.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd, 1) == 0;
    }
    ~SocketFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that two objects can never close the same descriptor.
    SocketFile(const SocketFile &) = delete;
    SocketFile &operator=(const SocketFile &) = delete;
    bool ok() const { return m_ok; }

private:
    // -1 until socket() succeeds, and the destructor closes only a valid descriptor.
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

class TestSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void address_data();
    void address();
    void noBusDisablesLaunching();
};

void TestSessionBus::address_data()
{
    QTest::addColumn<QString>("variable"); // DBUS_SESSION_BUS_ADDRESS, "-" for unset
    QTest::addColumn<QString>("runtime"); // "socket", "file", "empty", "relative"
    QTest::addColumn<QString>("expected"); // "socket" for the runtime socket's address

    QTest::newRow("address set") << "unix:path=/run/user/1000/bus"
                                 << "socket"
                                 << "unix:path=/run/user/1000/bus";
    // An autolaunch address counts as no bus, and the empty runtime folder gives nothing to fall
    // back on.
    QTest::newRow("autolaunch is no bus") << "autolaunch:"
                                          << "empty"
                                          << "";
    QTest::newRow("user bus socket") << "-"
                                     << "socket"
                                     << "socket";
    // An empty variable is handled like an unset one.
    QTest::newRow("empty variable, user bus socket") << ""
                                                     << "socket"
                                                     << "socket";
    QTest::newRow("no socket") << "-"
                               << "empty"
                               << "";
    // A regular file named bus is not taken for a socket.
    QTest::newRow("a file named bus") << "-"
                                      << "file"
                                      << "";
    QTest::newRow("relative runtime folder") << "-"
                                             << "relative"
                                             << "";
}

void TestSessionBus::address()
{
    QFETCH(QString, variable);
    QFETCH(QString, runtime);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("bus"));
    // The object lives until the function ends, so the socket is still listening during the
    // lookup.
    std::unique_ptr<SocketFile> socket;
    if (runtime == QLatin1String("socket")) {
        socket = std::make_unique<SocketFile>(socketPath);
        QVERIFY(socket->ok());
    } else if (runtime == QLatin1String("file")) {
        QFile file(socketPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray runtimeDir = runtime == QLatin1String("relative")
        ? QByteArray("run/user")
        : QFile::encodeName(dir.path());
    // Changing the current folder makes the relative name resolve inside the temporary folder.
    if (runtime == QLatin1String("relative"))
        QDir::setCurrent(dir.path());

    qputenv("XDG_RUNTIME_DIR", runtimeDir);
    if (variable == QLatin1String("-"))
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", variable.toUtf8());
    // The variables are unset right after this call, so only this lookup sees the row's values.
    const QString address = sessionBusAddress();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(address,
        expected == QLatin1String("socket") ? QStringLiteral("unix:path=") + socketPath : expected);
}

void TestSessionBus::noBusDisablesLaunching()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With no variable and an empty runtime folder, the variable is set to disabled: and the call
    // returns true.
    QVERIFY(preventSessionBusLaunch());
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
    QVERIFY(!preventSessionBusLaunch()); // set once

    // A bus the desktop set is left alone.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    QVERIFY(!preventSessionBusLaunch());
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("unix:path=/run/user/1000/bus"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(TestSessionBus)
#include "tst_sessionbus.moc"
