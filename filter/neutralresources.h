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

// The content type and bytes of a stand-in by its file name (the path of its address without
// the "/"); false for a file the browser does not ship.
bool neutralResourceContent(std::string_view file, QByteArray &mimeType, QByteArray &body);

} // namespace orv::core
