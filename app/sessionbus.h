#pragma once

#include <QString>

// The desktop's D-Bus session bus, found without ever starting one. Asking the bus libraries
// for "the session bus" when the desktop set none makes them launch a private bus daemon
// (dbus-launch) that outlives the program.
namespace orv::core {

// DBUS_SESSION_BUS_ADDRESS when it is set (an "autolaunch:" address counts as none), else the
// user bus socket XDG_RUNTIME_DIR + "/bus" as a "unix:path=" address (which the bus libraries
// find on their own). Empty when there is no bus.
QString sessionBusAddress();

// When there is no session bus, sets DBUS_SESSION_BUS_ADDRESS to "disabled:", so that neither
// Qt nor the web engine nor a library launches a bus daemon: no bus then means no keyring, no
// accessibility bus and no file-manager calls. Called at start before the application object
// exists. True when it set the variable.
bool preventSessionBusLaunch();

} // namespace orv::core
