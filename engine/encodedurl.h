#pragma once

#include <QUrl>

#include <string>

namespace orv::app {

// The fully encoded form of a URL, as QUrl::toEncoded gives it, written into a buffer that keeps
// its capacity between calls: the request path encodes every request this way.
void encodeUrlInto(const QUrl &url, std::string &out);

} // namespace orv::app
