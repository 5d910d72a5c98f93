#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

// The browser's own neutral stand-ins for blocked requests that "redirect=" rules name: an empty
// script, an empty page, a transparent image and the like, so that a page which insists on the
// resource keeps working without loading it.
namespace orv::core {

// The scheme the stand-ins are served under; its handler answers NeutralScheme://r/<file>.
inline constexpr char NeutralScheme[] = "orv-neutral";

// The address that serves the named resource ("noopjs", "1x1.gif", ...); null for a name the
// browser does not ship. Thread-safe.
const std::string *neutralResourceUrl(std::string_view name);

// The address the browser redirects one blocked request to: the stand-in's address as
// neutralResourceUrl gives it, with a fresh random key (128 bits, hexadecimal) before the file,
// NeutralScheme://r/<key>/<file>. The scheme serves a stand-in only under a key handed out for
// it, so a page cannot load one on its own, and each redirect has a key of its own that tells
// nothing about another. Empty for an address that names no stand-in. Thread-safe.
std::string admitNeutralResource(std::string_view url);
// The file of a path "/<key>/<file>" whose key one of the latest redirects was given for that
// file; empty for any other path. Thread-safe.
std::string admittedNeutralFile(std::string_view path);

// The content type and bytes of a stand-in by its file name (the path of its address without
// the "/"); false for a file the browser does not ship.
bool neutralResourceContent(std::string_view file, QByteArray &mimeType, QByteArray &body);

} // namespace orv::core
