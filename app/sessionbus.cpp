/*
 * Finds the session bus address from the environment or the user bus socket and, when there is
 * none, blocks bus autolaunch through the environment.
 */
#include "app/sessionbus.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace orv::core {

QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address.startsWith(QLatin1String("autolaunch:")) ? QString() : address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return {};
    const QString socket = runtime + QStringLiteral("/bus");
    struct stat status
    { };
    // Only an existing socket counts; a missing or ordinary file gives no address.
    if (::stat(QFile::encodeName(socket).constData(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    return QStringLiteral("unix:path=") + socket;
}

bool preventSessionBusLaunch()
{
    // An existing address is left untouched.
    if (!sessionBusAddress().isEmpty())
        return false;
    return qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

} // namespace orv::core
