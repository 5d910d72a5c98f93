#pragma once

#include <QString>

#include <string>

namespace orv::core {

// Narrows text to out when every character is ASCII, reusing out's capacity; false (and out
// unspecified) when one is not. URLs in their encoded form nearly always are.
bool asciiInto(const QString &text, std::string &out);

} // namespace orv::core
