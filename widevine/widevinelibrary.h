#pragma once

#include <QString>

// Where an installed Widevine module lives. The installer that downloads it comes later; at
// start-up only the installed library is looked up.
namespace orv::core {

// dataDir() + "/WidevineCdm".
QString widevineRoot();
// The trimmed content of root + "/aktuell" when it is a dotted version number, else empty.
QString installedWidevineVersion();
// The library of the installed version when that file exists, else empty.
QString installedWidevineLibrary();

} // namespace orv::core
