#pragma once

#include "userdata/searchengineinfo.h"

#include <QString>
#include <QUrl>

#include <optional>

// Turns what the user typed into the address box (or an address handed over by a second start)
// into exactly one thing to load: a local file, an address, or a search. Purely textual plus a
// look at the local file system; nothing goes to the network.
namespace orv::core {

// An existing local file or folder (typed as a path or a "file://" URL) opens as that file;
// anything else goes through resolveAddress.
QString resolveInput(const QString &text, const SearchEngineInfo &engine);
// The address the text names, or the engine's search URL for it; empty for blank text.
QString resolveAddress(const QString &text, const SearchEngineInfo &engine);
// The address when the (already trimmed) text is one, else nothing.
std::optional<QString> parseAsAddress(const QString &text);
// The URL fully encoded, with "/" as path when it has a host and no path.
QString normalizeUrl(QUrl url);

} // namespace orv::core
